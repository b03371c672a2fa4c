// The byte-array member, tested once over its four records: whole and element
// access with their state flags, the state-flag operations, the marshalled
// form with its trailing state bytes, compare, hash and the text forms.
#include "support/fixture.hpp"

#include <kvo_comm/addresses.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using kvotest::Handle;
using kvotest::Mode;
using kvotest::TraceCapture;

namespace {

// One row per record type: its generated functions behind a uniform set of pointers, so that a
// single test body can run over the four records. The signatures must match the generated ones
// exactly, since the table is filled without casts.
struct Arr {
    const char *name;
    // `n` is the element count. `base` is the instance size without state bytes, and so also the
    // offset at which the state area starts in a tracked instance.
    uint32_t n, base;
    ozm_type_info_t *ti;
    void *(*create)(ozm_handle_t *, uint32_t);
    void (*destroy)(ozm_handle_t *, uint32_t, void *);
    uint32_t (*size_of)(ozm_handle_t *);
    void (*get_mem)(ozm_handle_t *, uint32_t, void *, uint8_t *, int32_t, uint32_t *);
    uint8_t *(*get)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *);
    uint8_t (*get_value)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *);
    void (*set_mem)(ozm_handle_t *, uint32_t, void *, const uint8_t *, int32_t, uint32_t *);
    uint32_t (*set_mem_cr)(ozm_handle_t *, void *, const uint8_t *, int32_t);
    void (*set)(ozm_handle_t *, uint32_t, void *, uint32_t, const uint8_t *, uint32_t *);
    void (*set_value)(ozm_handle_t *, uint32_t, void *, uint32_t, uint8_t, uint32_t *);
    uint8_t (*whole_get)(ozm_handle_t *, uint32_t, void *, uint32_t *);
    uint8_t (*flag_get)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *);
    void (*flag_get_arr)(ozm_handle_t *, uint32_t, void *, uint8_t **, uint32_t *);
    void (*whole_set)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *);
    void (*flag_set)(ozm_handle_t *, uint32_t, void *, uint32_t, uint8_t, uint32_t *);
    void (*flag_set_arr)(ozm_handle_t *, uint32_t, void *, const uint8_t *, uint32_t, uint32_t *);
    uint32_t (*len)(ozm_handle_t *, uint32_t, const void *);
    uint32_t (*marshal)(ozm_handle_t *, uint32_t, uint8_t *, const void *, int32_t, uint32_t *);
    uint32_t (*unmarshal)(ozm_handle_t *, uint32_t, const uint8_t *, void *, int32_t, uint32_t, uint32_t *);
    int32_t (*compare)(const void *, const void *);
    uint32_t (*hash)(const void *, uint32_t);
    uint32_t (*backpropagate)(ozm_handle_t *, uint32_t, void *, uint32_t);
    uint32_t (*print_cr)(ozm_handle_t *, const void *, char *, uint32_t);
    uint32_t (*toxml_cr)(ozm_handle_t *, void *, char *, uint32_t);
    void (*from_xml)(ozm_handle_t *, uint32_t, const char *, ozm_xml_doc_t, void *, uint32_t *, char *, int32_t);
    int32_t (*is_valid_cr)(ozm_handle_t *, void *, uint32_t);
    void (*fill)(ozm_handle_t *, uint32_t, void *, uint32_t);
};

// Fills the row by position, so the order here has to follow the field order of Arr. Several
// neighbouring fields share a signature (print_cr and toxml_cr differ in one const), so not every
// swap would be caught by the compiler. #T supplies the name, which the tests also expect in the
// printed form.
#define ARR(T, N, BASE)                                                                                     \
    Arr {                                                                                                   \
        #T, N, BASE, &_##T##_type_info_internal, T##_create, T##_destroy, T##_sizeof, T##_addr_get_mem,     \
            T##_addr_get, T##_addr_get_value, T##_addr_set_mem, T##_addr_set_mem_cr, T##_addr_set,          \
            T##_addr_set_value, T##_addr_state_flag_whole_get, T##_addr_state_flag_get,                     \
            T##_addr_state_flag_get_arr, T##_addr_state_flag_whole_set, T##_addr_state_flag_set,            \
            T##_addr_state_flag_set_arr, T##_len, T##_marshal, T##_unmarshal, T##_compare, T##_hash,        \
            T##_type_type_backpropagate, T##_print_cr, T##_toxml_cr, T##_from_xml, T##_is_valid_cr,         \
            T##_set_all_state_tracking_flag                                                                 \
    }

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of Arr.
// Without it a failing test would show the parameter as raw bytes.
void PrintTo(const Arr &a, std::ostream *os) { *os << a.name; }

// An instance uses 11 + n bytes and the rest up to the base is slop: en_address uses 17 of 32,
// ipv6_maddr 43 of 56. Later tests pick arrays[0] and arrays[2] by position, so new rows belong at
// the end.
const Arr arrays[] = {ARR(en_address, 6, 32), ARR(ipv4_maddr, 8, 32), ARR(ipv6_addr, 16, 40),
                      ARR(ipv6_maddr, 32, 56)};

// Owns one instance for the length of a scope. It keeps a reference to the row and the raw handle,
// so both must outlive it: declare the Handle first. A copy would destroy the same instance twice.
struct Inst {
    const Arr &a;
    ozm_handle_t *h;
    void *p;
    Inst(const Arr &arr, ozm_handle_t *handle) : a(arr), h(handle), p(arr.create(handle, 1)) {}
    ~Inst() { a.destroy(h, 1, p); }
    // The elements follow the 11-byte header directly; being bytes, they need no alignment
    // padding.
    uint8_t *addr() const { return static_cast<uint8_t *>(p) + 11; }
    // Points into the block only when the instance was created on a tracked handle. One created
    // with tracking off ends at `base`, so this must not be read there.
    uint8_t *state() const { return static_cast<uint8_t *>(p) + a.base; }  // whole flag, then elements
    bool modified() const { return ozm_get_instance_modified(p, 1, 0) != 0; }
    void clear_mark() const { ozm_set_instance_modified(p, 1, 0, 0); }
};

// Byte i is seed + 7 * i modulo 256, so seed 1 gives 1, 8, 15. As 7 is odd, no value repeats
// within 256 bytes, and a shifted or swapped copy cannot compare equal.
std::vector<uint8_t> pattern(uint32_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + 7 * i);
    return v;
}

class Array : public testing::TestWithParam<Arr> {
  protected:
    const Arr &a = GetParam();
};

// Becomes the last part of the test name. googletest accepts only letters, digits and underscores
// there and needs the names to be unique, which the type names satisfy.
std::string arr_name(const testing::TestParamInfo<Arr> &i) { return i.param.name; }

TEST_P(Array, SizesAndMemberIndex) {
    Handle off(Mode::off), on(Mode::tracked);
    EXPECT_EQ(a.size_of(off), a.base);
    // Tracking adds one flag for the whole member and one for each element: 32 + 6 + 1 = 39 bytes
    // for en_address.
    EXPECT_EQ(a.size_of(on), a.base + a.n + 1);
    EXPECT_EQ(a.ti->varinfo->records[0].used_length + a.ti->varinfo->records[0].alloc_slop, a.base);
    // The record has a single member, so index 0 is valid and 1 is already out of range.
    EXPECT_EQ(a.is_valid_cr(on, nullptr, 0), 1);
    EXPECT_EQ(a.is_valid_cr(on, nullptr, 1), 0);
}

TEST_P(Array, WholeWriteAndRead) {
    Handle h(Mode::tracked);
    Inst x(a, h);
    uint32_t slot = 0;
    const auto first = pattern(a.n, 1);
    a.set_mem(h, 1, x.p, first.data(), static_cast<int32_t>(a.n), &slot);
    // Undo what the first write left, so that the checks below see the second write alone. The 9
    // is a sentinel: a whole write that also touched element flags would overwrite it.
    x.state()[0] = 0;
    x.state()[1] = 9;
    x.clear_mark();

    // A shorter write replaces only its elements and marks the whole member.
    const auto part = pattern(a.n - 2, 100);
    a.set_mem(h, 1, x.p, part.data(), static_cast<int32_t>(a.n - 2), &slot);
    ASSERT_EQ(slot, 0u);
    EXPECT_EQ(memcmp(x.addr(), part.data(), a.n - 2), 0);
    EXPECT_EQ(x.addr()[a.n - 1], first[a.n - 1]);
    EXPECT_EQ(x.state()[0], 2);
    EXPECT_EQ(x.state()[1], 9);  // element flags untouched
    EXPECT_TRUE(x.modified());

    // One byte more than the member holds; the 0xEE at the end shows that the read stops after n
    // bytes.
    std::vector<uint8_t> out(a.n + 1, 0xEE);
    a.get_mem(h, 1, x.p, out.data(), static_cast<int32_t>(a.n), &slot);
    EXPECT_EQ(memcmp(out.data(), x.addr(), a.n), 0);
    EXPECT_EQ(out[a.n], 0xEE);

    // Counts above n (and negative ones) are refused without a change.
    const std::vector<uint8_t> big(a.n + 1, 0x55);
    const std::vector<uint8_t> before(x.addr(), x.addr() + a.n);
    for (int32_t bad : {static_cast<int32_t>(a.n + 1), -1}) {
        // The slot is reset before each call, since a 22 left by the previous one would satisfy
        // the next check by itself.
        slot = 0;
        a.set_mem(h, 1, x.p, big.data(), bad, &slot);
        EXPECT_EQ(slot, 22u) << bad;
        slot = 0;
        std::fill(out.begin(), out.end(), 0xEE);
        a.get_mem(h, 1, x.p, out.data(), bad, &slot);
        EXPECT_EQ(slot, 22u) << bad;
        EXPECT_EQ(out[0], 0xEE);
    }
    EXPECT_EQ(std::vector<uint8_t>(x.addr(), x.addr() + a.n), before);
}

TEST_P(Array, ElementWritesFlagsAndMark) {
    Handle h(Mode::tracked);
    Inst x(a, h);
    uint32_t slot = 0;
    // Writing by value does three things besides storing the byte: it sets the whole flag, sets
    // the element's own flag and marks the instance. The neighbour's flag stays 0.
    a.set_value(h, 1, x.p, 2, 0xAB, &slot);
    ASSERT_EQ(slot, 0u);
    EXPECT_EQ(x.addr()[2], 0xAB);
    EXPECT_EQ(x.state()[0], 2);
    EXPECT_EQ(x.state()[1 + 2], 2);
    EXPECT_EQ(x.state()[1 + 1], 0);
    EXPECT_TRUE(x.modified());
    // Returns 1 because the instance was marked, and clears the mark on the way. The pointer write
    // below therefore starts from an unmarked instance, and its own call returns 0.
    EXPECT_EQ(a.backpropagate(h, 1, x.p, 0), 1u);
    EXPECT_FALSE(x.modified());

    // The element write by pointer marks the flags but not the instance.
    const uint8_t v = 0xCD;
    memset(x.state(), 0, a.n + 1);
    a.set(h, 1, x.p, 3, &v, &slot);
    EXPECT_EQ(x.addr()[3], 0xCD);
    EXPECT_EQ(x.state()[0], 2);
    EXPECT_EQ(x.state()[1 + 3], 2);
    EXPECT_FALSE(x.modified());
    EXPECT_EQ(a.backpropagate(h, 1, x.p, 0), 0u);
    a.set(h, 1, x.p, 4, nullptr, &slot);  // nothing at all
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(x.state()[1 + 4], 0);

    EXPECT_EQ(*a.get(h, 1, x.p, 2, &slot), 0xAB);
    EXPECT_EQ(a.get_value(h, 1, x.p, 3, &slot), 0xCD);
    EXPECT_EQ(slot, 0u);
}

TEST_P(Array, IndexAtOrAboveCountIsNotFound) {
    Handle h(Mode::tracked);
    Inst x(a, h);
    // Copies the whole block, from the start of the header to the last element flag (base + n + 1
    // bytes), so a stray write to slop or flags shows as well as one to the elements.
    auto bytes = [&] { return std::vector<uint8_t>(x.addr() - 11, x.state() + a.n + 1); };
    const auto before = bytes();
    const uint8_t v = 1;
    // Each operation must report 2 and change nothing. The array setter is here with n - 1 and n +
    // 1 because it takes exactly n flags, neither fewer nor more. `before` is longer than n + 1
    // bytes, so it can serve as the source for both.
    const std::vector<std::function<void(uint32_t *)>> ops = {
        [&](uint32_t *s) { EXPECT_EQ(a.get(h, 1, x.p, a.n, s), nullptr); },
        [&](uint32_t *s) { EXPECT_EQ(a.get_value(h, 1, x.p, a.n, s), 0); },
        [&](uint32_t *s) { a.set(h, 1, x.p, a.n, &v, s); },
        [&](uint32_t *s) { a.set_value(h, 1, x.p, a.n, 1, s); },
        [&](uint32_t *s) { EXPECT_EQ(a.flag_get(h, 1, x.p, a.n, s), 0); },
        [&](uint32_t *s) { a.flag_set(h, 1, x.p, a.n, 1, s); },
        [&](uint32_t *s) { a.flag_set_arr(h, 1, x.p, before.data(), a.n - 1, s); },
        [&](uint32_t *s) { a.flag_set_arr(h, 1, x.p, before.data(), a.n + 1, s); },
    };
    for (size_t i = 0; i < ops.size(); ++i) {
        uint32_t slot = 0;
        ops[i](&slot);
        EXPECT_EQ(slot, 2u) << i;
    }
    EXPECT_EQ(bytes(), before);
}

TEST_P(Array, StateFlagOperations) {
    Handle h(Mode::tracked);
    Inst x(a, h);
    uint32_t slot = 0;
    // The value is passed as 32 bits but a flag is one byte, so 0x1F7 is stored as 0xF7.
    a.whole_set(h, 1, x.p, 0x1F7, &slot);
    EXPECT_EQ(a.whole_get(h, 1, x.p, &slot), 0xF7);

    const auto flags = pattern(a.n, 3);
    h.rec().clear_logs();
    a.flag_set_arr(h, 1, x.p, flags.data(), a.n, &slot);
    ASSERT_EQ(slot, 0u);
    EXPECT_TRUE(h.rec().writes.empty());
    EXPECT_EQ(a.whole_get(h, 1, x.p, &slot), 0xF7);
    uint8_t *arr = nullptr;
    // Hands out a pointer into the instance, not a copy. It points at element 0's flag, which is
    // why the whole flag is found at arr[-1].
    a.flag_get_arr(h, 1, x.p, &arr, &slot);
    ASSERT_EQ(arr, x.state() + 1);
    EXPECT_EQ(std::vector<uint8_t>(arr, arr + a.n), flags);
    EXPECT_EQ(arr[-1], 0xF7);

    // The last element's flag is the final byte of the state area. Setting an element flag
    // directly leaves the whole flag alone, unlike an element write, which sets both.
    a.flag_set(h, 1, x.p, a.n - 1, 0x42, &slot);
    EXPECT_EQ(a.flag_get(h, 1, x.p, a.n - 1, &slot), 0x42);
    EXPECT_EQ(a.whole_get(h, 1, x.p, &slot), 0xF7);
    EXPECT_EQ(slot, 0u);

    // All n + 1 bytes take the fill, without write-log calls.
    h.rec().clear_logs();
    a.fill(h, 1, x.p, 5);
    EXPECT_EQ(std::vector<uint8_t>(x.state(), x.state() + a.n + 1), std::vector<uint8_t>(a.n + 1, 5));
    EXPECT_TRUE(h.rec().writes.empty());
}

TEST_P(Array, TrackedHandleInstanceNotStateTracked) {
    // Created with tracking off, so the block has no state bytes even after the handle is
    // switched. The test therefore looks at the elements and the mark, and never at x.state().
    Handle h(Mode::off);
    Inst x(a, h);
    h.set_mode(Mode::tracked);
    TraceCapture tc;
    const auto data = pattern(a.n, 1);
    uint32_t slot = 0;
    a.set_mem(h, 1, x.p, data.data(), static_cast<int32_t>(a.n), &slot);
    EXPECT_EQ(slot, 22u);
    EXPECT_EQ(x.addr()[0], 0);  // refused before anything is written
    EXPECT_TRUE(tc.contains("(ERR): The object is not state tracked"));

    slot = 0;
    // The order differs from set_mem: the element is stored first, then the missing state area is
    // reported, and the mark is not reached. A caller that gets 22 here cannot assume the old
    // value is still in place.
    a.set_value(h, 1, x.p, 1, 0x77, &slot);
    EXPECT_EQ(slot, 22u);
    EXPECT_EQ(x.addr()[1], 0x77);  // the element keeps its new value
    EXPECT_FALSE(x.modified());

    // A block with marker 0xDDDD: the state-flag operations fail silently.
    h.set_mode(Mode::off);
    tc.clear();
    slot = 0;
    EXPECT_EQ(a.whole_get(h, 1, x.p, &slot), 0);
    EXPECT_EQ(slot, 22u);
    slot = 0;
    a.flag_set(h, 1, x.p, 0, 1, &slot);
    EXPECT_EQ(slot, 22u);
    EXPECT_TRUE(tc.lines().empty());
}

// The form: frame, the n element bytes, then (tracked) the whole-member flag
// and the n element flags. A short buffer keeps as many flags as fit.
TEST_P(Array, MarshalledFormAndShortBuffer) {
    for (Mode mode : {Mode::off, Mode::tracked}) {
        const bool tracked = mode == Mode::tracked;
        Handle h(mode);
        Inst x(a, h);
        uint32_t slot = 0;
        const auto data = pattern(a.n, 0x10);
        a.set_mem(h, 1, x.p, data.data(), static_cast<int32_t>(a.n), &slot);
        if (tracked) {
            const auto flags = pattern(a.n, 0x60);
            a.flag_set_arr(h, 1, x.p, flags.data(), a.n, &slot);
        }
        // The jump counts its own four bytes and what follows, but not the two bytes before it.
        // For a tracked en_address that is 4 + 6 + 7 = 17 in a form of 23 bytes. The largest, for
        // ipv6_maddr, is 4 + 32 + 33 = 69, so the three high bytes are 0.
        const uint32_t jump = 4 + a.n + (tracked ? a.n + 1 : 0);
        std::vector<uint8_t> want = {0, static_cast<uint8_t>(tracked ? 0x08 : 0), 0, 0, 0,
                                     static_cast<uint8_t>(jump)};
        for (uint8_t b : data) want.push_back(b);
        if (tracked)
            for (uint32_t i = 0; i <= a.n; ++i) want.push_back(x.state()[i]);

        std::vector<uint8_t> buf(256);
        const uint32_t n = a.marshal(h, 1, buf.data(), x.p, 256, &slot);
        ASSERT_EQ(slot, 0u);
        buf.resize(n);
        EXPECT_EQ(kvotest::hex(buf), kvotest::hex(want)) << kvotest::mode_name(mode);
        EXPECT_EQ(a.len(h, 1, x.p), n);
        // An untracked form ends with the elements, so there are no flags to cut.
        if (!tracked) continue;

        // Four bytes of room after the elements: the whole flag and three
        // element flags are written, and the rest does not fit.
        const int32_t cut = static_cast<int32_t>(6 + a.n + 4);
        // Allocated at exactly the cut size, so that a memory checker can notice a write past the
        // end.
        std::unique_ptr<uint8_t[]> shortbuf(new uint8_t[cut]);
        EXPECT_EQ(a.marshal(h, 1, shortbuf.get(), x.p, cut, &slot), static_cast<uint32_t>(cut));
        EXPECT_EQ(slot, 90u);
        // The frame is left out of the comparison; only the elements and the four flags that fit
        // are checked.
        EXPECT_EQ(memcmp(shortbuf.get() + 6, want.data() + 6, cut - 6), 0);

        // A peer's form cut there (its jump says so) is read as far as it goes.
        slot = 0;
        memcpy(shortbuf.get(), want.data(), static_cast<size_t>(cut));
        // The jump again leaves out the first two bytes. For en_address the cut is 6 + 6 + 4 = 16
        // and the jump 14.
        shortbuf.get()[5] = static_cast<uint8_t>(cut - 2);
        Inst y(a, h);
        // Fill the flags with a value the form does not supply at the checked places. After the
        // read, the first four bytes match the source, and state()[4], the flag of element 3, must
        // still be 0xEE.
        memset(y.state(), 0xEE, a.n + 1);
        EXPECT_EQ(a.unmarshal(h, 1, shortbuf.get(), y.p, cut, 0, &slot), static_cast<uint32_t>(cut));
        EXPECT_EQ(memcmp(y.addr(), data.data(), a.n), 0);
        EXPECT_EQ(memcmp(y.state(), x.state(), 4), 0);
        EXPECT_EQ(y.state()[4], 0xEE);
        EXPECT_EQ(y.state()[a.n], 0xEE);
    }
}

TEST_P(Array, CompareAndHash) {
    Handle h;
    Inst x(a, h), y(a, h);
    uint32_t slot = 0;
    // The instances differ in the last element only, so the comparison has to walk through all n
    // bytes to find it. The result is the byte difference, -5 here, not just a sign. A null
    // instance sorts before a real one.
    a.set_value(h, 1, x.p, a.n - 1, 0x30, &slot);
    a.set_value(h, 1, y.p, a.n - 1, 0x35, &slot);
    EXPECT_EQ(a.compare(x.p, y.p), 0x30 - 0x35);  // the difference of the first differing bytes
    EXPECT_EQ(a.compare(y.p, x.p), 0x35 - 0x30);
    EXPECT_EQ(a.compare(nullptr, x.p), -1);
    EXPECT_EQ(a.compare(x.p, nullptr), 1);
    EXPECT_EQ(a.compare(nullptr, nullptr), 0);
    EXPECT_EQ(a.hash(nullptr, 7), 7u);
    // The hash covers the n element bytes and nothing else, so header, mark and state flags do not
    // influence it. A null instance gives back the seed.
    EXPECT_EQ(a.hash(x.p, 7), SuperFastHash(reinterpret_cast<const char *>(x.addr()), static_cast<int>(a.n), 7));
}

TEST_P(Array, PrintAndXml) {
    Handle h(Mode::tracked);
    Inst x(a, h);
    uint32_t slot = 0;
    a.set_value(h, 1, x.p, 1, 200, &slot);
    std::string want = std::string(a.name) + "@" + a.name + ": {\n";
    for (uint32_t i = 0; i < a.n; ++i)
        want += "  addr[" + std::to_string(i) + "]: " + (i == 1 ? "200" : "0") + "\n";
    want += "}\n";
    std::vector<char> text(4096);
    // The returned count leaves out the terminating zero.
    EXPECT_EQ(a.print_cr(h, x.p, text.data(), 4096), want.size());
    EXPECT_EQ(std::string(text.data()), want);

    // Every element is a child "addr" with its own flag.
    ASSERT_NE(a.toxml_cr(h, x.p, text.data(), 4096), 0xFFFFFFFFu);
    const std::string xml = text.data();
    // The state attribute appears only for a nonzero flag: element 1 was written and carries 2,
    // its neighbours have none.
    EXPECT_NE(xml.find("<addr>0</addr><addr state=\"2\">200</addr><addr>0</addr>"), std::string::npos) << xml;
    size_t children = 0;
    // Counts start tags only: in "</addr>" a slash follows the bracket, and the root tag begins
    // with the type name, so neither matches.
    for (size_t at = xml.find("<addr"); at != std::string::npos; at = xml.find("<addr", at + 1)) ++children;
    EXPECT_EQ(children, a.n);

    // Children 1 to 3 only: elements 0 to 2 are read, the others kept.
    Inst y(a, h);
    const auto keep = pattern(a.n, 9);
    a.set_mem(h, 1, y.p, keep.data(), static_cast<int32_t>(a.n), &slot);
    ozm_xml_doc_t doc = kvotest::parse_xml("<x><addr>1</addr><addr>2</addr><addr>3</addr></x>");
    // XML paths count children from 1, so child k fills element k - 1. The missing fourth child
    // ends the reading without an error, which is why the slot stays 0.
    a.from_xml(h, 1, "/x", doc, y.p, &slot, nullptr, 0);
    ozm_xml_free(doc);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(std::vector<uint8_t>(y.addr(), y.addr() + 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(std::vector<uint8_t>(y.addr() + 3, y.addr() + a.n), std::vector<uint8_t>(keep.begin() + 3, keep.end()));
}

INSTANTIATE_TEST_SUITE_P(Addresses, Array, testing::ValuesIn(arrays), arr_name);

TEST(ArrayCr, SetMemThroughStoredError) {
    Handle h;
    Inst x(arrays[0], h);
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    // The _cr form has no slot: it returns the error and also leaves it stored on the handle,
    // where it blocks later calls.
    EXPECT_EQ(en_address_addr_set_mem_cr(h, x.p, data, 6), 0u);
    EXPECT_EQ(memcmp(x.addr(), data, 6), 0);
    // One more than the record holds, and one more than `data` holds, so the count has to be
    // refused before the bytes are read.
    EXPECT_EQ(en_address_addr_set_mem_cr(h, x.p, data, 7), 22u);
    // Pending: nothing happens and the error stays.
    const uint8_t other[6] = {};
    // The arguments are valid this time; 22 comes from the stored error. Had the call gone
    // through, the zeros would have replaced the elements.
    EXPECT_EQ(en_address_addr_set_mem_cr(h, x.p, other, 6), 22u);
    EXPECT_EQ(memcmp(x.addr(), data, 6), 0);
}

}  // namespace

// Element paths are cut at 255 characters like every formatted path: with a
// path that leaves room for "/addr[9]" but not "/addr[10]", elements 0 to 8
// are read and the cut path of the tenth ends the walk with its error (not a
// missing element, so it stays).
TEST(ArrayXml, ElementPathsCutAtTheirBuffer) {
    const Arr &a = arrays[2];  // ipv6_addr, 16 elements
    Handle h;
    Inst y(a, h);
    uint32_t slot = 0;
    const auto keep = pattern(a.n, 9);
    a.set_mem(h, 1, y.p, keep.data(), static_cast<int32_t>(a.n), &slot);
    // 1 + 246 + 8 = 255. "/addr[10]" is one character longer, so the cut removes its closing
    // bracket and leaves a malformed path.
    const std::string root(246, 'r');  // "/" root "/addr[9]" is 255 characters
    std::string xml = "<" + root + ">";
    // Values 100 to 115 never equal the kept byte at the same index (9 + 7 * i), so each element
    // shows whether it was read.
    for (uint32_t i = 0; i < a.n; ++i) xml += "<addr>" + std::to_string(100 + i) + "</addr>";
    xml += "</" + root + ">";
    ozm_xml_doc_t doc = kvotest::parse_xml(xml.c_str());
    a.from_xml(h, 1, ("/" + root).c_str(), doc, y.p, &slot, nullptr, 0);
    ozm_xml_free(doc);
    EXPECT_EQ(slot, 22u);
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(y.addr()[i], 100 + i) << i;
    EXPECT_EQ(std::vector<uint8_t>(y.addr() + 9, y.addr() + a.n), std::vector<uint8_t>(keep.begin() + 9, keep.end()));
}

// The element flags the XML writer puts in the start tags come from where the
// instance's state area is: after the base part, or at its registered sttr
// offset; an instance without state tracking on a tracked handle is refused
// at the first element.
TEST(ArrayXml, ElementFlagsFromTheStateArea) {
    Handle h(Mode::tracked);
    Inst x(arrays[0], h);  // en_address: base 32, used 17, slop bytes 17 to 31
    uint8_t *after_base = x.state();
    // Offset 20 lies in the slop, and the seven flags end at byte 26, before the area at 32. Both
    // areas exist at once with different marks, element 2 with 5 and element 4 with 7, so the
    // output tells which one the writer used.
    uint8_t *at_offset = static_cast<uint8_t *>(x.p) + 20;
    after_base[1 + 2] = 5;
    at_offset[1 + 4] = 7;
    std::vector<char> text(4096);
    uint32_t slot = 0;
    // Cuts out the text from the first "<addr" to the end of the last "</addr>" (7 characters), so
    // the root tag does not matter to the comparison.
    auto children = [&] {
        const std::string xml(text.data());
        return xml.substr(xml.find("<addr"), xml.rfind("</addr>") + 7 - xml.find("<addr"));
    };
    en_address_to_xml(h, 1, "a", text.data(), x.p, 4096, 0, &slot);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(children(), "<addr>0</addr><addr>0</addr><addr state=\"5\">0</addr><addr>0</addr><addr>0</addr>"
                          "<addr>0</addr>");

    // From here on the registered offset takes precedence: the 7 appears and the 5, though still
    // in memory, does not.
    ASSERT_EQ(ozmlib_update_sttr_offset(h, 1, x.p, 20), 0);
    en_address_to_xml(h, 1, "a", text.data(), x.p, 4096, 0, &slot);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(children(), "<addr>0</addr><addr>0</addr><addr>0</addr><addr>0</addr><addr state=\"7\">0</addr>"
                          "<addr>0</addr>");

    Handle off(Mode::off);
    Inst y(arrays[0], off);
    off.set_mode(Mode::tracked);
    TraceCapture tc;
    en_address_to_xml(off, 1, "a", text.data(), y.p, 4096, 0, &slot);
    EXPECT_EQ(slot, 22u);
    EXPECT_TRUE(tc.contains("(ERR): The object is non state tracked"));
    // The refusal comes before the first child is written, so the text holds no element at all.
    EXPECT_EQ(std::string(text.data()).find("<addr"), std::string::npos);
}
