// kvo::format, the bounded formatter behind every field path and label: its
// quick path for literal text, %s, %d and %u must give exactly what vsnprintf
// gives, at every room.
#include "bundle/kvo_core.cpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Each case hands its own literal format through; with no arguments after it,
// clang would take the forwarded format for an unchecked one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
template <class... A>
void expect_like_snprintf(const char *fmt, A... args) {
    const int full = snprintf(nullptr, 0, fmt, args...);
    for (uint32_t room = 1; room <= static_cast<uint32_t>(full) + 2; ++room) {
        std::string want(room + 4, '#'), got(room + 4, '#');
        const int n = snprintf(want.data(), room, fmt, args...);
        const uint32_t expect = static_cast<uint32_t>(n) < room ? static_cast<uint32_t>(n) : room - 1;
        EXPECT_EQ(kvo::format(got.data(), room, fmt, args...), expect) << fmt << " room " << room;
        EXPECT_EQ(got, want) << fmt << " room " << room;  // the bytes past the terminator too
    }
    char one = '#';
    EXPECT_EQ(kvo::format(&one, 0, fmt, args...), 0u);
    EXPECT_EQ(one, '#');
}
#pragma GCC diagnostic pop

TEST(Format, QuickPathMatchesSnprintf) {
    expect_like_snprintf("%s/second", "/timestamp");
    expect_like_snprintf("%s/addr[%d]", "/ip_address/type-v6", 16);
    expect_like_snprintf("%s/bytes[%d]", "/kvo_bytestr", 65535);
    expect_like_snprintf("%s[%u]", "addr", 4294967295u);
    expect_like_snprintf("%d|%d|%d", -2147483647 - 1, 0, -7);
    const char *volatile none = nullptr;  // hidden from the compiler's format checks
    expect_like_snprintf("%s", static_cast<const char *>(none));
    expect_like_snprintf("plain");
    expect_like_snprintf("");
    expect_like_snprintf("%s%s", "", "");
    const std::string long_path(300, 'p');  // paths are cut at the room
    expect_like_snprintf("%s/microsec", long_path.c_str());
}

// join and format_after build the paths of field reads without a pattern
// walk: the same bytes and result as snprintf at every room, arguments taken
// as they are (a '%' in a piece is text), a pattern with more than one
// conversion handed to format.
TEST(Format, PathBuildersMatchSnprintf) {
    const std::string long_path(300, 'p');
    const char *volatile none = nullptr;
    struct Join {
        const char *a, *b, *c;
    };
    for (const Join &j : {Join{"/ip_address", "/", "addr["}, Join{"", "", ""}, Join{"/a%d", "/", "%s"},
                          Join{long_path.c_str(), "/", "bytes"}, Join{none, "/", "x"}}) {
        const char *a = j.a ? j.a : "(null)";
        const int full = snprintf(nullptr, 0, "%s%s%s", a, j.b, j.c);
        for (uint32_t room = 0; room <= static_cast<uint32_t>(full) + 2; ++room) {
            std::string want(room + 4, '#'), got(room + 4, '#');
            const int n = room ? snprintf(want.data(), room, "%s%s%s", a, j.b, j.c) : 0;
            const uint32_t expect = room == 0 ? 0 : static_cast<uint32_t>(n) < room ? static_cast<uint32_t>(n) : room - 1;
            EXPECT_EQ(kvo::join(got.data(), room, j.a, kvo::lit_piece(j.b, strlen(j.b)), j.c), expect) << a << " room " << room;
            EXPECT_EQ(got, want) << a << " room " << room;
        }
    }
    // format_after against format (checked against snprintf above); "x%s" and
    // "%s/a%%b" are not plain "%s<text>" and go to format.
    for (const char *pattern : {"%s/second", "%s", "%s/a%%b", "x%s"}) {
        for (const char *head : {"/timestamp", "", "/50%", long_path.c_str()}) {
            const uint32_t full = static_cast<uint32_t>(strlen(head) + strlen(pattern));
            for (uint32_t room = 0; room <= full; ++room) {
                std::string want(room + 4, '#'), got(room + 4, '#');
                const uint32_t expect = room ? kvo::format(want.data(), room, pattern, head) : 0;
                EXPECT_EQ(kvo::format_after(got.data(), room, pattern, head), expect) << pattern << " room " << room;
                EXPECT_EQ(got, want) << pattern << " " << head << " room " << room;
            }
        }
    }
}

TEST(Format, OtherConversionsStillWork) {
    expect_like_snprintf("%s: %02x %%", "v", 10);
    expect_like_snprintf("(ERR): error in %s create: %s", "timestamp", "Cannot allocate memory");
    expect_like_snprintf("%5d|%-3s|", 42, "a");
}

}  // namespace

namespace {

// memdiff hands out the difference of the first differing bytes, whatever
// the C library's memcmp would return; every position of a difference, in
// every word and in the tail, gives that byte's difference.
TEST(Memdiff, FirstDifferingByteDecides) {
    uint8_t a[41], b[41];
    for (size_t i = 0; i < sizeof a; ++i) a[i] = b[i] = static_cast<uint8_t>(i * 37 + 1);
    EXPECT_EQ(kvo::memdiff(a, b, sizeof a), 0);
    EXPECT_EQ(kvo::memdiff(nullptr, nullptr, 0), 0);
    for (size_t at = 0; at < sizeof a; ++at) {
        for (int delta : {1, -1, 200, -200}) {
            uint8_t c[41];
            memcpy(c, a, sizeof c);
            c[at] = static_cast<uint8_t>(a[at] + delta);
            c[sizeof c - 1] ^= 0x55;  // a later difference must not matter (unless it is the first)
            const int want = int(a[at]) - int(c[at]);
            EXPECT_EQ(kvo::memdiff(a, c, sizeof a), want) << at << " " << delta;
            EXPECT_EQ(kvo::memdiff(c, a, sizeof a), -want) << at << " " << delta;
            EXPECT_EQ(kvo::memdiff(a, c, at), 0) << "only the bytes before the difference";
        }
    }
}

}  // namespace
