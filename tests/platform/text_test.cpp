// Bounded text helpers, print codecs and XML markup.
#include "support/fixture.hpp"

#include <cstring>
#include <string>

namespace {

using kvotest::Handle;

// Runs a text helper into a buffer of `room` bytes (with a guard byte after
// it) and checks the bound, the terminator and the error it reports.
template <class F> std::string bounded(Handle &h, uint32_t room, F run, uint32_t &written, uint32_t &slot) {
    // The byte at buf[room] is the guard, so room must stay below 128. The tests here go up to 99.
    char buf[128];
    memset(buf, '#', sizeof buf);
    // Both are cleared first because a pending error makes the helpers write nothing, and a cut in
    // one case would otherwise spoil the next.
    slot = 0;
    h->stored_error = 0;
    written = run(buf, room, &slot);
    EXPECT_EQ(buf[room], '#') << "wrote past the room";
    // With no room there is no place for a terminator, so only the guard, which is then byte 0,
    // can be checked. Callers compare written and slot themselves.
    if (room == 0) return "";
    EXPECT_EQ(buf[written], '\0') << "not terminated";
    return std::string(buf, written);
}

TEST(Text, HelpersStayInsideTheRoom) {
    Handle h;
    const std::string full = "  count: 12\n";  // 12 characters
    auto run = [&](char *buf, uint32_t room, uint32_t *slot) {
        uint32_t v = 12;
        return u_int32_print(h, 0, buf, 2, "count", &v, room, slot);
    };
    // The terminator takes one byte of the room. The 12 characters need 13: room 12 keeps 11 and
    // reports 28, room 1 holds only the terminator, and room 0 holds nothing at all.
    struct Case {
        uint32_t room;
        std::string text;
        uint32_t err;
    } cases[] = {
        {0, "", 28}, {1, "", 28}, {12, full.substr(0, 11), 28}, {13, full, 0}, {40, full, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.room);
        uint32_t n, slot;
        EXPECT_EQ(bounded(h, c.room, run, n, slot), c.text);
        EXPECT_EQ(n, c.text.size());
        EXPECT_EQ(slot, c.err);
        EXPECT_EQ(h->stored_error, c.err);
    }

    // The same rules for the formatter and the indent.
    uint32_t n, slot;
    auto fmt = [&](char *buf, uint32_t room, uint32_t *s) {
        return ozm_snprintf(h, 0, buf, room, s, "%s@%s: {\n", "a", "timestamp");
    };
    // The text has 15 characters, so 16 is the exact fit. Room 5 keeps the first four, a@ti, and
    // reports 28.
    EXPECT_EQ(bounded(h, 16, fmt, n, slot), "a@timestamp: {\n");
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(bounded(h, 5, fmt, n, slot), "a@ti");
    EXPECT_EQ(slot, 28u);
    auto space = [&](char *buf, uint32_t room, uint32_t *s) { return ozm_print_space(h, 0, buf, 4, room, s); };
    EXPECT_EQ(bounded(h, 5, space, n, slot), "    ");
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(bounded(h, 4, space, n, slot), "   ");
    EXPECT_EQ(slot, 28u);
    // An indent of 0 needs no character, so even room 0 is not a cut and the slot stays 0.
    auto none = [&](char *buf, uint32_t room, uint32_t *s) { return ozm_print_space(h, 0, buf, 0, room, s); };
    EXPECT_EQ(bounded(h, 0, none, n, slot), "");
    EXPECT_EQ(slot, 0u) << "nothing to write is no cut";

    // A pending error: nothing written.
    char buf[8] = "xxxxxxx";
    // Any nonzero slot counts as pending; the call returns 0 and leaves the first byte as it was.
    slot = 9;
    EXPECT_EQ(ozm_snprintf(h, 0, buf, sizeof buf, &slot, "abc"), 0u);
    EXPECT_EQ(buf[0], 'x');
}

// ozm_snprintf formats plain formats itself; at every room it must write,
// return and report what the vsnprintf rule gives. Each case hands its own
// literal format through; with no arguments after it, clang would take the
// forwarded format for an unchecked one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
TEST(Text, FormatterMatchesSnprintfAtEveryRoom) {
    Handle h;
    // Runs one format through snprintf and ozm_snprintf at each room from 0 to one past its
    // length. For a two-character format that is 0 to 3, where 3 is the first that fits. The
    // formatted text must leave room for that inside the 128-byte buffers.
    auto sweep = [&](const char *f, auto... args) {
        const int full = snprintf(nullptr, 0, f, args...);
        for (uint32_t room = 0; room <= static_cast<uint32_t>(full) + 1; ++room) {
            SCOPED_TRACE(std::string(f) + " room " + std::to_string(room));
            char want[128], got[128];
            memset(want, '#', sizeof want);
            memset(got, '#', sizeof got);
            // At room 0 the reference buffer stays all guard bytes, which is what ozm_snprintf
            // must leave behind too.
            if (room) snprintf(want, room, f, args...);
            uint32_t slot = 0;
            const uint32_t n = ozm_snprintf(h, 0, got, room, &slot, f, args...);
            // The result is the number of characters written, not the full length snprintf would
            // return: for 24 characters in room 10 it is 9.
            const uint32_t expect = static_cast<uint32_t>(full) < room ? static_cast<uint32_t>(full)
                                    : room ? room - 1 : 0;
            EXPECT_EQ(n, expect);
            // Compares all 128 bytes, not just the text, so a stray write beyond the terminator
            // shows up as well.
            EXPECT_EQ(std::string(got, sizeof got), std::string(want, sizeof want));
            EXPECT_EQ(slot, static_cast<uint32_t>(full) >= room && full > 0 ? 28u : 0u);
        }
    };
    sweep("%s@%s: {\n", "type.v6", "ipv6_addr");
    sweep("}\n");
    // The smallest int is written as a subtraction because its magnitude does not fit in an int
    // literal. Together with the largest unsigned value it covers the longest output of %d and %u.
    sweep("%d/%u/%d", -2147483647 - 1, 4294967295u, 0);
    const char *volatile none = nullptr;  // hidden from the compiler's format checks
    // A null string argument must come out just as the platform's snprintf prints it, since that
    // is the reference.
    sweep("%s", static_cast<const char *>(none));
    sweep("%s: %#x %5d%%", "other", 255, 7);  // not plain: vsnprintf itself
    uint32_t slot = 0;
    EXPECT_EQ(ozm_snprintf(h, 0, nullptr, 10, &slot, "abc"), 0u);
    EXPECT_EQ(slot, 28u) << "no buffer has no room";
}
#pragma GCC diagnostic pop

TEST(Text, PrintCodecs) {
    Handle h;
    char buf[256];
    uint32_t slot = 0;
    uint64_t big = 18446744073709551615ull;
    uint8_t small = 255;
    u_int64_print(h, 0, buf, 0, "n", &big, sizeof buf, &slot);
    EXPECT_STREQ(buf, "n: 18446744073709551615\n");
    u_int8_print(h, 0, buf, 1, "b", &small, sizeof buf, &slot);
    EXPECT_STREQ(buf, " b: 255\n");

    // Built from single characters, so sizeof is exactly 8 with no terminator added, and the NUL
    // in the middle is data.
    const char text[] = {'a', '"', 'b', '\\', '\n', '\0', '\x7f', 'z'};
    uint32_t n = var_string_print(h, 0, buf, 2, "vstring", text, sizeof buf, sizeof text, &slot);
    // Quote and backslash get a backslash, while unprintable bytes become \x and two hex digits.
    // The NUL turns into \x00, so the printed text has no real NUL and strlen can equal the
    // returned count.
    EXPECT_STREQ(buf, R"(  vstring: "a\"b\\\x0a\x00\x7fz")"
                      "\n");
    EXPECT_EQ(n, strlen(buf));
    // This codec stops at the first NUL or at the capacity, whichever comes first: zz after the
    // NUL is dropped here, and in the next call only 9 of the 12 characters are printed.
    null_string_print(h, 0, buf, 0, "time", "12:30\0zz", sizeof buf, 9, &slot);
    EXPECT_STREQ(buf, "time: \"12:30\"\n");
    null_string_print(h, 0, buf, 0, "time", "123456789ABC", sizeof buf, 9, &slot);
    EXPECT_STREQ(buf, "time: \"123456789\"\n") << "stops at the capacity";
    EXPECT_EQ(slot, 0u);
}

// The number codecs write a line or element that fits in one go and cut
// one that does not piece by piece: both must give the same text at every
// room, cut where the bounded rules cut, with 28 exactly when cut.
TEST(Text, NumberCodecsAtEveryRoom) {
    Handle h;
    // The values sit where the digit count changes, such as 9 and 10 or 99 and 100, and the states
    // do the same. State 0 must leave the attribute out, and a null name must act like an empty
    // one.
    struct Case {
        uint64_t value;
        const char *name;
        uint32_t indent;
        uint8_t state;
    } cases[] = {
        {0, "len", 2, 0},    {9, "bytes[9]", 0, 1},  {10, "b", 16, 2},           {99, "", 3, 10},
        {100, "x", 17, 99},  {255, nullptr, 1, 100}, {255, "bytes[65534]", 4, 255},
        {18446744073709551615ull, "a_name_longer_than_sixteen", 2, 0},
    };
    for (const Case &c : cases) {
        const std::string name = c.name ? c.name : "";
        const std::string digits = std::to_string(c.value);
        const std::string line = std::string(c.indent, ' ') + name + ": " + digits + "\n";
        const std::string attr = c.state ? " state=\"" + std::to_string(c.state) + "\"" : "";
        const std::string element = "<" + name + attr + ">" + digits + "</" + name + ">";
        auto print = [&](char *buf, uint32_t room, uint32_t *slot) {
            // Values above 255 take the 64-bit codec and the others the 8-bit one, so the value
            // alone picks the codec and both are covered.
            if (c.value > 0xFF) return u_int64_print(h, 0, buf, c.indent, c.name, &c.value, room, slot);
            const uint8_t v = static_cast<uint8_t>(c.value);
            return u_int8_print(h, 0, buf, c.indent, c.name, &v, room, slot);
        };
        auto to_xml = [&](char *buf, uint32_t room, uint32_t *slot) {
            if (c.value > 0xFF) return u_int64_to_xml(h, 0, c.name, buf, &c.value, room, c.state, slot);
            const uint8_t v = static_cast<uint8_t>(c.value);
            return u_int8_to_xml(h, 0, c.name, buf, &v, room, c.state, slot);
        };
        // Room 99 is past the longest text: the 26-character name with a 20-digit value makes an
        // element of 1 + 26 + 1 + 20 + 2 + 26 + 1 = 77 characters, uncut from room 78 on. Every
        // case is thus seen both cut and whole.
        for (uint32_t room = 0; room < 100; ++room) {
            SCOPED_TRACE(testing::Message() << c.value << " at room " << room);
            uint32_t n, slot;
            // A cut line is simply a prefix of the full one, one character shorter than the room,
            // even if the cut falls inside the name or the digits.
            const std::string want_line = room ? line.substr(0, room - 1) : "";
            EXPECT_EQ(bounded(h, room, print, n, slot), want_line);
            EXPECT_EQ(n, want_line.size());
            EXPECT_EQ(slot, want_line.size() < line.size() ? 28u : 0u);
            const std::string want_element = room ? element.substr(0, room - 1) : "";
            EXPECT_EQ(bounded(h, room, to_xml, n, slot), want_element);
            EXPECT_EQ(n, want_element.size());
            EXPECT_EQ(slot, want_element.size() < element.size() ? 28u : 0u);
        }
    }
}

TEST(Text, XmlMarkup) {
    Handle h;
    char buf[256];
    uint32_t slot = 0;
    // The count is that of the characters, 11 for the tag, without the terminator.
    EXPECT_EQ(start_tag(h, 0, buf, "timestamp", sizeof buf, 0, &slot), 11u);
    EXPECT_STREQ(buf, "<timestamp>");
    start_tag(h, 0, buf, "t", sizeof buf, 3, &slot);
    EXPECT_STREQ(buf, "<t state=\"3\">");
    end_tag(h, 0, buf, "t", sizeof buf, &slot);
    EXPECT_STREQ(buf, "</t>");
    uint32_t v = 123;
    u_int32_to_xml(h, 0, "second", buf, &v, sizeof buf, 0, &slot);
    EXPECT_STREQ(buf, "<second>123</second>");
    u_int32_to_xml(h, 0, "second", buf, &v, sizeof buf, 2, &slot);
    EXPECT_STREQ(buf, "<second state=\"2\">123</second>");
    // Markup that is already complete is copied as it is. The length of 12 ends exactly after the
    // closing tag, so the text behind it is not printed.
    EXPECT_EQ(xml_enum_print(h, 0, buf, "<x>KVO_A</x>trailing", sizeof buf, 12, &slot), 12u);
    EXPECT_STREQ(buf, "<x>KVO_A</x>");

    var_string_to_xml(h, 0, "s", buf, "a&b<c>\"d'", sizeof buf, 9, 0, &slot);
    EXPECT_STREQ(buf, "<s>a&amp;b&lt;c&gt;&quot;d&apos;</s>");
    // A value with bytes that XML text cannot carry is written in hex as a whole, so the plain A
    // becomes 41 too. The literal is split because A would otherwise be read as part of the hex
    // escape.
    var_string_to_xml(h, 0, "s", buf, "\0\xff" "A", sizeof buf, 3, 2, &slot);
    EXPECT_STREQ(buf, "<s encoding=\"hex\" state=\"2\">00ff41</s>");
    null_string_to_xml(h, 0, "time", buf, "ab\0cd", sizeof buf, 9, 0, &slot);
    EXPECT_STREQ(buf, "<time>ab</time>");
    // A null pointer is fine with length 0 and gives an empty element, not an error.
    var_string_to_xml(h, 0, "s", buf, nullptr, sizeof buf, 0, 0, &slot);
    EXPECT_STREQ(buf, "<s></s>");
    EXPECT_EQ(slot, 0u);

    // Cut markup reports 28.
    EXPECT_EQ(start_tag(h, 0, buf, "timestamp", 5, 0, &slot), 4u);
    // Room 5 leaves four characters and the terminator, so the tag is cut inside its name.
    EXPECT_STREQ(buf, "<tim");
    EXPECT_EQ(slot, 28u);
}

}  // namespace
