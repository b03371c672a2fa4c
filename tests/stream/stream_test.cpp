// Forms one after another: the length rule against what unmarshal consumes,
// streams of one type from memory, a descriptor and an std::istream, hostile
// lengths refused before any room is made, and record files of mixed types.
#include "support/fills.hpp"
#include "support/fixture.hpp"
#include "fuzz/records_entry.hpp"

#include <dirent.h>
#include <fstream>
#include <iterator>

#include <kvo_comm/kvo_comm.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace {

// An input stream over bytes that records the largest read asked of it: a
// reader makes room for exactly what it asks for, so a hostile length that
// made room for itself would show here.
class watched_buf : public std::streambuf {
  public:
    explicit watched_buf(std::string bytes) : b_(std::move(bytes)) {
        setg(b_.data(), b_.data(), b_.data() + b_.size());
    }
    std::streamsize largest = 0;

  protected:
    std::streamsize xsgetn(char *out, std::streamsize n) override {
        largest = std::max(largest, n);
        return std::streambuf::xsgetn(out, n);
    }

  private:
    std::string b_;
};

}  // namespace

using kvotest::Handle;
using kvotest::Mode;

namespace {

template <class... L>
struct all_of;
template <class... A, class... B, class... C>
struct all_of<kvo::type_list<A...>, kvo::type_list<B...>, kvo::type_list<C...>> {
    using type = testing::Types<A..., B..., C...>;
};
using every_type = all_of<kvo::record_types, kvo::enum_types, kvo::flag_types>::type;

std::vector<uint8_t> hex(const std::string &s) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < s.size();) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        v.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return v;
}

// An instance with a value in every member (enumerations: their last enumerator).
template <class T>
T rich(const kvo::handle &h) {
    T t(h);
    EXPECT_FALSE(t.empty());
    if constexpr (requires { typename T::value_type; }) {
        if constexpr (kvo::enumeration<typename T::value_type>) {
            EXPECT_TRUE(t.set_value(std::end(kvo::enum_traits<typename T::value_type>::values)[-1]));
            return t;
        }
    }
    uint32_t slot = 0;
    kvotest::fills().at(std::string(T::type_name()))(h.get(), t.raw(), &slot);
    EXPECT_EQ(slot, 0u);
    return t;
}

template <class T>
class EveryType : public testing::Test {};
TYPED_TEST_SUITE(EveryType, every_type);

// 0, 1 and 7 forms of the type, untracked and tracked, read back whole from
// memory, a stream and a descriptor; the length rule gives each form's size.
TYPED_TEST(EveryType, ConcatenationsReadBackWhole) {
    using T = TypeParam;
    for (Mode mode : {Mode::no_block, Mode::tracked}) {
        Handle rec(mode);
        const kvo::handle h = kvo::handle::wrap(rec.get());
        T src = rich<T>(h);
        auto one = src.marshal();
        ASSERT_TRUE(one) << one.error();
        const kvo::form_extent e = kvo::form_size<T>(*one);
        ASSERT_TRUE(e.complete()) << (e.why ? e.why : "");
        EXPECT_EQ(e.length, one->size());
        for (size_t count : {0u, 1u, 7u}) {
            SCOPED_TRACE(std::string(kvotest::mode_name(mode)) + ", forms: " + std::to_string(count));
            std::ostringstream os;
            kvo::form_writer w(os);
            for (size_t i = 0; i < count; ++i) ASSERT_TRUE(w.write(src));
            const std::string bytes = os.str();
            EXPECT_EQ(bytes.size(), count * one->size());

            char path[] = "/tmp/kvo_stream_XXXXXX";
            const int fd = mkstemp(path);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
            std::istringstream is(bytes);
            const std::span<const uint8_t> mem(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
            kvo::form_reader<T> readers[] = {{h, mem}, {h, is}, {h, fd}};
            for (kvo::form_reader<T> &r : readers) {
                T into(h);
                size_t n = 0;
                for (;; ++n) {
                    // Every other form into a reused instance.
                    if (n % 2) {
                        auto got = r.next_into(into);
                        ASSERT_TRUE(got) << got.error();
                        if (!*got) break;
                        EXPECT_TRUE(into == src);
                    } else {
                        auto got = r.next();
                        ASSERT_TRUE(got) << got.error();
                        if (!*got) break;
                        EXPECT_TRUE(**got == src);
                    }
                }
                EXPECT_EQ(n, count);
                EXPECT_EQ(r.count(), count);
                EXPECT_EQ(r.offset(), bytes.size());
            }
            close(fd);
            unlink(path);
        }
    }
}


// Three forms of one type, and every way to cut them: each prefix reads the
// forms it holds whole, then is cut (with the offset of the cut form) or ends
// cleanly on a boundary; the length rule says need-more up to each form's end
// and complete there.
struct Three {
    const char *type;
    std::vector<std::string> forms;  // hex
};

TEST(Stream, EveryCutPointOfThreeForms) {
    const Three cases[] = {
        {"ip_address",
         {"00 00 00 00 00 1d 00 00 00 00 01 00 00 00 00 00 08 c0 a8 00 01 00 00 00 00 00 08 00 00 00 18",
          "00 00 00 00 00 13 00 00 00 00 00 00 00 00 00 00 08 00 00 00 00",  // ADDRESS_NONE: no member
          "00 00 00 00 00 21 00 00 00 00 01 00 00 00 00 00 0c c0 a8 00 01 de ad be ef 00 00 00 00 00 08 00 00 00 18"}},
        {"timestamp",
         {"00 20 11 22 33 44 55 66 77 88 03 00 00 00 0c 00 00 00 05 00 00 00 fa",  // ra data
          "ff 00 00 00 00 04",                                                     // no fields
          "00 00 00 00 00 10 00 00 00 05 00 00 00 fa 00 00 00 2a"}},               // a newer writer's
        {"channel_state", {"00 00 00 00 05 09", "00 00 00 00 09 01 00 00 00 00", "00 00 00 00 00 03"}},
        {"process_id", {"00 00 00 00 04", "00 00 00 00 07", "ff 00 00 00 01"}},
    };
    for (const Three &c : cases) {
        SCOPED_TRACE(c.type);
        const ozm_type_info_t *ti = kvo::type_info(c.type);
        ASSERT_NE(ti, nullptr);
        std::vector<uint8_t> all;
        std::vector<size_t> ends;
        for (const std::string &f : c.forms) {
            const std::vector<uint8_t> b = hex(f);
            all.insert(all.end(), b.begin(), b.end());
            ends.push_back(all.size());
        }
        Handle rec;
        const kvo::handle h = kvo::handle::wrap(rec.get());
        for (size_t cut = 0; cut <= all.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            const std::span<const uint8_t> prefix(all.data(), cut);
            // The rule, form by form.
            size_t start = 0, whole = 0;
            for (size_t end : ends) {
                const kvo::form_extent e = kvo::form_size(prefix.subspan(std::min(start, cut)), ti);
                if (cut >= end) {
                    ASSERT_TRUE(e.complete());
                    EXPECT_EQ(e.length, end - start);
                    ++whole;
                } else {
                    ASSERT_EQ(e.status, kvo::form_status::need_more);
                    EXPECT_GE(e.more, 1u);
                    EXPECT_LE(cut + e.more, end);  // never more than the form needs
                    break;
                }
                start = end;
            }
            // The reader: the whole forms, then the end or the cut form's offset.
            size_t read = 0;
            std::string error;
            uint64_t at = 0;
            auto each = [&]<class T>() {
                kvo::form_reader<T> r(h, prefix);
                for (;;) {
                    auto got = r.next();
                    if (!got) {
                        error = got.error().message();
                        EXPECT_EQ(got.code(), kvo::stream_error::cut) << error;
                        break;
                    }
                    if (!*got) break;
                    ++read;
                }
                at = r.offset();
            };
            const std::string t = c.type;
            if (t == "ip_address") each.template operator()<kvo::ip_address>();
            if (t == "timestamp") each.template operator()<kvo::timestamp>();
            if (t == "channel_state") each.template operator()<kvo::channel_state_instance>();
            if (t == "process_id") each.template operator()<kvo::process_id_instance>();
            EXPECT_EQ(read, whole);
            const bool boundary = cut == 0 || std::find(ends.begin(), ends.end(), cut) != ends.end();
            EXPECT_EQ(error.empty(), boundary) << error;
            EXPECT_EQ(at, whole == 0 ? 0 : ends[whole - 1]);
        }
    }
}

// Lengths a peer may send to make a reader allocate: refused before the room
// is made (under the default limit of 1 MiB), with the offset of the form.
TEST(Stream, HostileLengthsAreRefusedWithoutAllocation) {
    struct Case {
        const char *what, *bytes;
        uint32_t code;
        uint64_t at;
    } const cases[] = {
        {"jump 2^32-1", "00 00 ff ff ff ff", kvo::stream_error::damaged, 0},  // longer than unmarshal takes
        {"jump 2^32-1 after ra data", "00 20 00 00 00 00 00 00 00 00 00 ff ff ff ff", kvo::stream_error::damaged, 0},
        {"jump 2^31 - 3", "00 00 7f ff ff fd", kvo::stream_error::too_long, 0},
        {"jump of 2 MiB", "00 00 00 20 00 00 00 00 00 05", kvo::stream_error::too_long, 0},
        {"jump past the stream", "00 00 00 00 03 e8 00 00 00 05", kvo::stream_error::cut, 0},
        {"second form hostile", "00 00 00 00 00 0c 00 00 00 05 00 00 00 fa 00 00 00 ff ff f0",
         kvo::stream_error::too_long, 14},
        {"members past the jump", "00 00 00 00 00 04 00 00 00 05", 90, 0},
    };
    Handle rec;
    const kvo::handle h = kvo::handle::wrap(rec.get());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> b = hex(c.bytes);
        const std::string s(b.begin(), b.end());
        for (int source = 0; source < 2; ++source) {
            watched_buf buf(s);
            std::istream is(&buf);
            kvo::form_reader<kvo::timestamp> r = source == 0 ? kvo::form_reader<kvo::timestamp>(h, is)
                                                              : kvo::form_reader<kvo::timestamp>(h, std::span<const uint8_t>(b));
            auto first = r.next();
            auto got = first && *first ? r.next() : std::move(first);
            ASSERT_FALSE(got);
            EXPECT_EQ(got.code(), c.code) << got.error();
            EXPECT_EQ(r.offset(), c.at);
            EXPECT_NE(got.error().message().find("at offset " + std::to_string(c.at)), std::string::npos)
                << got.error();
            EXPECT_LT(buf.largest, 4096);
            // Nothing after a fault is guessed.
            auto again = r.next();
            EXPECT_EQ(again.code(), c.code);
        }
    }
    // The C rule says the same.
    const std::vector<uint8_t> big = hex("00 20 00 00 00 00 00 00 00 00 00 ff ff ff ff");
    EXPECT_EQ(kvo_form_extent_of(&_timestamp_type_info_internal, big.data(), big.size()).status, KVO_FORM_DAMAGED);
    const std::vector<uint8_t> rec_hdr = hex("ff ff ff ff 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(kvo_records_extent(rec_hdr.data(), rec_hdr.size(), 1u << 20).status, KVO_FORM_DAMAGED);
}

// A record file of mixed types written and read back; an unknown digest is
// handed over as such and the reading goes on after it.
TEST(Records, MixedTypesAndAnUnknownOne) {
    Handle rec(Mode::tracked);
    const kvo::handle h = kvo::handle::wrap(rec.get());
    kvo::ip_address ip = rich<kvo::ip_address>(h);
    kvo::vrf_info vrf = rich<kvo::vrf_info>(h);
    kvo::channel_state_instance cs = rich<kvo::channel_state_instance>(h);
    kvo::proto_l4_l7_instance port = rich<kvo::proto_l4_l7_instance>(h);
    kvo::unknown_record odd;
    odd.digest.fill(0xab);
    odd.form = {1, 2, 3};
    std::ostringstream os;
    kvo::record_writer w(os);
    ASSERT_TRUE(w.write(ip));
    ASSERT_TRUE(w.write(odd));
    ASSERT_TRUE(w.write(vrf));
    ASSERT_TRUE(w.write(cs));
    ASSERT_TRUE(w.write(port));
    const std::string file = os.str();
    EXPECT_EQ(file.substr(0, 8), std::string("KVOR\0\1\0\0", 8));

    std::istringstream is(file);
    kvo::record_reader r(h, is);
    std::vector<kvo::record> got;
    for (;;) {
        auto n = r.next();
        ASSERT_TRUE(n) << n.error();
        if (!*n) break;
        got.push_back(std::move(**n));
    }
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].offset, 8u);
    EXPECT_TRUE(std::get<kvo::ip_address>(got[0].value) == ip);
    ASSERT_FALSE(got[1].known());
    EXPECT_EQ(std::get<kvo::unknown_record>(got[1].value).digest_text(), "abababababababababababababababab");
    EXPECT_EQ(std::get<kvo::unknown_record>(got[1].value).form, odd.form);
    EXPECT_EQ(got[2].type_name(), "vrf_info");
    EXPECT_TRUE(std::get<kvo::vrf_info>(got[2].value) == vrf);
    EXPECT_TRUE(std::get<kvo::channel_state_instance>(got[3].value) == cs);
    EXPECT_TRUE(std::get<kvo::proto_l4_l7_instance>(got[4].value) == port);
    EXPECT_EQ(r.offset(), file.size());
}

// Damaged and cut record files are read up to the fault, which is named with
// its offset.
TEST(Records, ReadUpToTheFault) {
    Handle rec;
    const kvo::handle h = kvo::handle::wrap(rec.get());
    const std::string head("KVOR\0\1\0\0", 8);
    const std::string ts_digest(reinterpret_cast<const char *>(_timestamp_type_info_internal.digest), 16);
    const std::vector<uint8_t> ts = hex("00 00 00 00 00 0c 00 00 00 05 00 00 00 fa");
    const std::string ts_form(ts.begin(), ts.end());
    const std::string good = std::string("\0\0\0\x0e", 4) + ts_digest + ts_form;
    struct Case {
        const char *what;
        std::string file;
        size_t records;
        uint32_t code;
        uint64_t at;
    } const cases[] = {
        {"an empty file", "", 0, kvo::stream_error::cut, 0},
        {"another magic", "KVOX\0\1\0\0", 0, kvo::stream_error::damaged, 0},
        {"version 2", std::string("KVOR\0\2\0\0", 8), 0, kvo::stream_error::damaged, 0},
        {"header only", head, 0, 0, 8},
        {"length above the form", head + good + std::string("\0\0\0\x0f", 4) + ts_digest + ts_form + "x", 1,
         kvo::stream_error::damaged, 42},
        {"length below the form", head + good + std::string("\0\0\0\x0d", 4) + ts_digest + ts_form.substr(0, 13), 1,
         kvo::stream_error::damaged, 42},
        {"hostile length", head + good + std::string("\xff\xff\xff\xff", 4) + ts_digest, 1, kvo::stream_error::damaged,
         42},
        {"cut in the digest", head + good + good.substr(0, 9), 1, kvo::stream_error::cut, 42},
        {"cut in the form", head + good + good.substr(0, 30), 1, kvo::stream_error::cut, 42},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        watched_buf buf(c.file);
        std::istream is(&buf);
        kvo::record_reader r(h, is);
        size_t n = 0;
        uint32_t code = 0;
        for (;;) {
            auto got = r.next();
            if (!got) {
                code = got.code();
                EXPECT_NE(got.error().message().find("offset " + std::to_string(c.at)), std::string::npos)
                    << got.error();
                break;
            }
            if (!*got) break;
            ++n;
        }
        EXPECT_LT(buf.largest, 4096);
        EXPECT_EQ(n, c.records);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(r.offset(), c.at);
    }
}

// The record file fuzz target's corpus and saved fault inputs, replayed.
TEST(Records, FuzzCorpusReplays) {
    size_t n = 0;
    for (const char *kind : {"corpus", "regressions"}) {
        const std::string dir = std::string(KVO_SOURCE_DIR) + "/fuzz/" + kind + "/records";
        if (DIR *d = opendir(dir.c_str())) {
            while (dirent *e = readdir(d)) {
                if (e->d_name[0] == '.') continue;
                std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
                const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), {}};
                EXPECT_EQ(kvofuzz::run_records(b.data(), b.size()), "") << e->d_name;
                ++n;
            }
            closedir(d);
        }
    }
    EXPECT_GE(n, 5u);
}

}  // namespace
