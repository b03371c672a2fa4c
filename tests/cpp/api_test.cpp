// The C++ API over every type of each family: round trips, ownership moves,
// errors surfaced with their number and message, and no block left behind
// (the handle's recorder counts them; ASan counts the rest). The coverage of
// every member is checked at compile time by the generated assertions.
#include "support/fills.hpp"
#include "support/fixture.hpp"

#include <kvo_comm/kvo_comm.hpp>

#include "cpp_coverage.inc"

#include <functional>
#include <sstream>
#include <unordered_set>

using kvotest::Handle;
using kvotest::Mode;

namespace {

// Only declared, so a type that is not a kvo::type_list has no ::type and fails to compile instead
// of giving a suite with no tests.
template <class L>
struct gtest_types;
// Unpacks the library's own list of types into the testing::Types that TYPED_TEST_SUITE takes. A
// type added to kvo::record_types or kvo::enum_types is therefore tested with no edit here.
template <class... T>
struct gtest_types<kvo::type_list<T...>> {
    using type = testing::Types<T...>;
};

// A C++ instance given a value for every member (through the C fills).
template <class T>
T rich(const kvo::handle &h) {
    // EXPECT rather than ASSERT: the ASSERT macros return from the function without a value, which
    // a function returning T does not allow.
    auto made = T::create(h);
    EXPECT_TRUE(made) << made.error();
    T t = std::move(*made);
    uint32_t slot = 0;
    // The fill is found by the type's own name and gets the raw C handle and instance, so it
    // writes straight into what t owns. It takes slot by address, and the check below wants it
    // still 0 afterwards.
    kvotest::fills().at(std::string(T::type_name()))(h.get(), t.raw(), &slot);
    EXPECT_EQ(slot, 0u) << T::type_name();
    return t;
}

// A recording handle wrapped for the C++ API; nothing may be left on it.
template <class T>
class Records : public testing::Test {
  protected:
    // Runs once the test body has returned, so the instances local to the body are already
    // destroyed and whatever the recorder still counts is a real leak.
    void TearDown() override { rec.expect_no_leaks(); }
    Handle rec;
    // Declared after rec because it is initialised from rec.get(). Members are destroyed in
    // reverse order, so the wrapper also goes before the handle it wraps. Keep the two in this
    // order.
    const kvo::handle h = kvo::handle::wrap(rec.get());
};
TYPED_TEST_SUITE(Records, gtest_types<kvo::record_types>::type);

// Takes one filled instance through each form it can have (bytes, XML, clone, text) and compares
// what comes back with the source. It makes a handle per mode that hides the fixture's rec, which
// stays unused here.
TYPED_TEST(Records, RoundTrips) {
    using T = TypeParam;
    for (Mode mode : {Mode::no_block, Mode::tracked}) {
        SCOPED_TRACE(kvotest::mode_name(mode));
        Handle rec(mode);
        {
            // The block around this code matters: instances free their memory when they leave it,
            // and only then can expect_no_leaks() below give a true count.
            const kvo::handle h = kvo::handle::wrap(rec.get());
            T src = rich<T>(h);
            auto bytes = src.marshal();
            ASSERT_TRUE(bytes) << bytes.error();
            EXPECT_LE(bytes->size(), src.marshalled_len());  // on a tracked handle an upper bound

            // Bytes are read into a new instance, so nothing left over in src can make the
            // comparison pass.
            auto back = T::from_bytes(h, *bytes);
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(*back, src);
            // ip_address's hash also counts the references that are not live
            // (the fill leaves one), which neither == nor the form carries.
            if constexpr (!std::is_same_v<T, kvo::ip_address>) {
                // Equal objects must hash equal, both through the member with a seed and through
                // std::hash, or unordered containers would lose them.
                EXPECT_EQ(back->hash(7), src.hash(7));
                EXPECT_EQ(std::hash<T>{}(*back), std::hash<T>{}(src));
            }
            // Writing the copy again must give the same bytes. This also catches a difference that
            // == does not look at; hex keeps a failure readable.
            EXPECT_EQ(kvotest::hex(back->marshal().value()), kvotest::hex(*bytes));

            auto xml = src.to_xml();
            ASSERT_TRUE(xml) << xml.error();
            // from_xml fills an existing instance instead of making one, so it starts from an
            // empty object that can hold only what the XML brought.
            T read(h);
            ASSERT_TRUE(read.from_xml(*xml)) << *xml;
            EXPECT_EQ(read, src) << *xml;

            auto copy = src.clone();
            ASSERT_TRUE(copy) << copy.error();
            // Different raw pointers show that the clone is an instance of its own. Sharing one
            // would have both objects destroy it at the end of the block.
            EXPECT_NE(copy->raw(), src.raw());
            EXPECT_EQ(*copy, src);

            auto text = src.print();
            ASSERT_TRUE(text) << text.error();
            EXPECT_NE(text->find(T::type_name()), std::string::npos) << *text;
            std::ostringstream os;
            os << src;
            // The stream operator must give the same text as print(), not a second format that
            // could drift from it.
            EXPECT_EQ(os.str(), *text);

            // A caller's buffer of the form's length, or an error when one byte short.
            std::vector<uint8_t> room(src.marshalled_len());
            // This overload writes into the caller's memory and returns the number of bytes
            // written. The buffer has the upper bound's size, so it is cut to that number before
            // it is compared.
            auto n = src.marshal(std::span<uint8_t>(room));
            ASSERT_TRUE(n) << n.error();
            room.resize(*n);
            EXPECT_EQ(room, *bytes);
            // Exactly the form's bytes (fewer than the length on a tracked handle for texts).
            auto exact = src.marshal(std::span<uint8_t>(room));
            // Success here shows that the room is checked against the bytes really written, not
            // against marshalled_len(), which may be larger on a tracked handle.
            ASSERT_TRUE(exact) << exact.error();
            EXPECT_EQ(*exact, room.size());
            auto short_by_one = src.marshal(std::span<uint8_t>(room.data(), room.size() - 1));
            ASSERT_FALSE(short_by_one);
            // 90 is the number kvo_strerror names "message too long". The message carries the name
            // of the call that failed, as in "timestamp_marshal: message too long (error 90)".
            EXPECT_EQ(short_by_one.code(), 90u);
            EXPECT_NE(short_by_one.error().message().find(std::string(T::type_name()) + "_marshal"),
                      std::string::npos)
                << short_by_one.error();
        }
        rec.expect_no_leaks();
    }
}

// Ra data (which the runtime attaches to an instance) travels in the form but
// is not counted by its length: every call that sizes from the length grows.
TYPED_TEST(Records, RaDataTravels) {
    using T = TypeParam;
    for (Mode mode : {Mode::no_block, Mode::tracked}) {
        SCOPED_TRACE(kvotest::mode_name(mode));
        Handle rec(mode);
        {
            const kvo::handle h = kvo::handle::wrap(rec.get());
            T src = rich<T>(h);
            // Measured before the ra data is attached, as the base for the exact growth checked
            // below.
            const size_t plain = src.marshal().value().size();
            // Set with the C call on the raw instance, so src itself knows nothing of the change
            // and has to find the extra bytes when it marshals.
            ozm_handle_set_ra_data(h.get(), src.raw(), 0x1122334455667788u, 3);
            std::vector<uint8_t> bytes;
            // The vector overload sizes the caller's vector itself. It starts empty here and must
            // end at the full form, nine bytes more than marshalling gave before.
            auto made = src.marshal(bytes);
            ASSERT_TRUE(made) << made.error();
            ASSERT_EQ(bytes.size(), plain + 9);
            // Bit 0x20 of the form's second byte must be set once ra data is present.
            EXPECT_EQ(bytes[1] & 0x20, 0x20);

            auto back = T::from_bytes(h, bytes);
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(*back, src);
            EXPECT_EQ(kvotest::hex(back->marshal().value()), kvotest::hex(bytes));  // its ra data came along
            auto copy = src.clone();
            ASSERT_TRUE(copy) << copy.error();
            EXPECT_EQ(*copy, src);
            EXPECT_TRUE(src.print());
            EXPECT_TRUE(src.to_xml());

            // The caller's bytes: the whole form fits, one byte less is
            // refused, and so is the length's worth where it is shorter.
            std::vector<uint8_t> room(bytes.size());
            auto n = src.marshal(std::span<uint8_t>(room));
            ASSERT_TRUE(n) << n.error();
            EXPECT_EQ(room, bytes);
            // marshalled_len() leaves the ra data out, but on a tracked handle it can also exceed
            // the form. With a plain form of 40 bytes and a length of 40, the full form is 49, and
            // both 40 and 48 must be refused. With a length of 52 the first size would fit, so the
            // check below skips it and only 48 is tried.
            for (size_t size : {size_t{src.marshalled_len()}, bytes.size() - 1}) {
                SCOPED_TRACE(size);
                if (size < bytes.size()) {
                    EXPECT_EQ(src.marshal(std::span<uint8_t>(room.data(), size)).code(), 90u);
                }
            }
        }
        rec.expect_no_leaks();
    }
}

// Feeds each type bytes and XML that must be refused, and checks that the result carries the
// number and a message naming the type, so a caller can tell which call failed.
TYPED_TEST(Records, ErrorsAreSurfaced) {
    using T = TypeParam;
    // this-> is required: h belongs to a base class that depends on the type parameter, and a
    // plain h would not be looked up there.
    const kvo::handle &h = this->h;
    T src = rich<T>(h);
    const auto bytes = src.marshal().value();

    auto cut = T::from_bytes(h, std::span<const uint8_t>(bytes.data(), bytes.size() - 1));
    ASSERT_FALSE(cut);
    // Only a number other than zero is asked for, since which check notices the missing last byte
    // depends on the type's last member.
    EXPECT_NE(cut.code(), 0u);
    EXPECT_NE(cut.error().message().find(std::string(T::type_name()) + "_unmarshal"), std::string::npos);

    std::vector<uint8_t> longer = bytes;
    // One extra byte after a complete form is an error, so from_bytes takes exactly one form and
    // does not ignore what follows it.
    longer.push_back(0);
    auto trailing = T::from_bytes(h, longer);
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.code(), 22u);

    T read(h);
    // An opening tag that is never closed: malformed XML, which must be told apart from
    // well-formed XML with another root (2, further down).
    auto bad = read.from_xml("<" + std::string(T::type_name()) + ">");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.code(), 22u);
    // The library's number also has to compare equal to the standard error condition, so callers
    // can use std::errc without knowing the numbers.
    EXPECT_EQ(bad.error().error_code(), std::errc::invalid_argument);
    using namespace std::string_literals;
    // The s suffix keeps the whole literal, zero byte included. As a plain C string it would end
    // at the zero, leaving a valid empty element and nothing to refuse.
    EXPECT_EQ(read.from_xml("<" + std::string(T::type_name()) + "/>\0<x/>"s).code(), 22u);  // no zero byte
    // Another root: the reader finds nothing and says so only by its number.
    auto other = read.from_xml("<not_" + std::string(T::type_name()) + "/>");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.code(), 2u);
    EXPECT_NE(other.error().message().find("no element /" + std::string(T::type_name())), std::string::npos)
        << other.error();
}

// Follows one raw pointer through move construction, move assignment, release and adopt. The same
// address at each stop shows that ownership was handed on and nothing was copied.
TYPED_TEST(Records, OwnershipMoves) {
    using T = TypeParam;
    const kvo::handle &h = this->h;
    T a = rich<T>(h);
    void *inst = a.raw();
    T b = std::move(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.raw(), inst);
    auto gone = a.marshal();  // an empty object reports, never crashes
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.code(), 22u);
    EXPECT_NE(gone.error().message().find(T::type_name()), std::string::npos);

    T c(h);
    // c already owns an instance at this point. If the assignment only overwrote the pointer, that
    // instance would remain on the recorder and TearDown would report it.
    c = std::move(b);  // c's own instance is destroyed
    EXPECT_EQ(c.raw(), inst);
    // After release() no object owns raw until adopt() takes it in the next line. Code placed
    // between the two that can leave the function would leak it.
    void *raw = c.release();
    T d = T::adopt(h.get(), h.oid(), raw);
    EXPECT_EQ(d.raw(), inst);
    // Copies have to be asked for with clone(), which can fail and say so; a copy constructor
    // could not return a result. The noexcept move lets standard containers relocate instances
    // without a failure halfway.
    static_assert(!std::is_copy_constructible_v<T> && std::is_nothrow_move_constructible_v<T>);
    // No instance on a temporary handle: it would be freed first.
    static_assert(!std::is_constructible_v<T, kvo::handle &&> && std::is_constructible_v<T, kvo::handle &>);
}

// Holds no handle, unlike Records: the test makes its own in tracked mode and checks it after its
// inner block.
template <class T>
class Enums : public testing::Test {};
TYPED_TEST_SUITE(Enums, gtest_types<kvo::enum_types>::type);

// Takes each enumerator through the C number, the wire number, the bytes and the XML. One instance
// t is set again and again, so each pass also shows that a new value replaces the last one.
TYPED_TEST(Enums, EveryValueRoundTrips) {
    using T = TypeParam;
    using E = typename T::value_type;
    Handle rec(Mode::tracked);
    {
        const kvo::handle h = kvo::handle::wrap(rec.get());
        T t(h);
        size_t index = 0;
        for (E e : kvo::enum_traits<E>::values) {
            SCOPED_TRACE(kvo::to_string(e));
            ASSERT_TRUE(t.set_value(e));
            EXPECT_EQ(t.value().value(), e);
            // Two separate mappings are checked: from_value() undoes the C enumeration's number
            // and from_wire() the number used in the marshalled form. The two numbers need not be
            // equal, as process_id shows below.
            EXPECT_EQ(kvo::from_value<E>(kvo::to_underlying(e)), e);
            EXPECT_EQ(kvo::from_wire<E>(kvo::to_wire(e)), e);
            auto bytes = t.marshal().value();
            // Equality, where the records' test allows a smaller form: for an enumeration the
            // length is exact even on a tracked handle.
            EXPECT_EQ(bytes.size(), t.marshalled_len());
            auto back = T::from_bytes(h, bytes);
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(back->value().value(), e);
            auto copy = t.clone();
            ASSERT_TRUE(copy) << copy.error();
            EXPECT_EQ(*copy, t);
            T read(h);
            ASSERT_TRUE(read.from_xml(t.to_xml().value()));
            EXPECT_EQ(read.value().value(), e);
            std::ostringstream os;
            os << e;
            // names runs parallel to values, and index moves on only here, at the end of a pass.
            // An ASSERT that fails earlier leaves the whole test, so the two cannot get out of
            // step.
            EXPECT_EQ(os.str(), kvo::enum_traits<E>::names[index++]);
        }
        // A value the enumeration does not have is refused, with its number.
        const auto past = static_cast<E>(1000);
        // The conversion reports an unknown number with an empty optional, while the setter
        // reports it as an error: 43, "variant mismatch".
        EXPECT_FALSE(kvo::from_value<E>(1000));
        auto r = t.set_value(past);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.code(), 43u);
    }
    rec.expect_no_leaks();
}

// process_id is the case where the C number and the wire number differ, so mixing up the two
// conversions shows here even if it passes for an enumeration whose numbers agree.
TEST(Enums, WireFormsFollowTheLibrary) {
    for (auto e : kvo::enum_traits<kvo::process_id>::values)
        EXPECT_EQ(kvo::to_wire(e), process_id_map_to_internal_value(kvo::to_underlying(e)));
    // PROCESS_MAX travels as 4, yet 4 is no C value of the enumeration: from_wire(4) finds it and
    // from_value(4) gives nothing.
    EXPECT_EQ(kvo::to_wire(kvo::process_id::PROCESS_MAX), 4u);
    EXPECT_EQ(kvo::from_wire<kvo::process_id>(4), kvo::process_id::PROCESS_MAX);
    EXPECT_EQ(kvo::from_value<kvo::process_id>(4), std::nullopt);
}

TEST(Flags, ValuesAndInstances) {
    using kvo::channel_state;
    using bit = kvo::channel_state_bit;
    // constexpr, so the flag arithmetic below is checked by static_assert and a mistake in it
    // stops the build.
    constexpr channel_state f = channel_state(bit::CHANNEL_STATE_CONNECTED) | bit::CHANNEL_STATE_READ_SELECT;
    static_assert(f.to_wire() == (KVO_CHANNEL_STATE_MASK(KVO_CHANNEL_STATE_CHANNEL_STATE_CONNECTED) |
                                  KVO_CHANNEL_STATE_MASK(KVO_CHANNEL_STATE_CHANNEL_STATE_READ_SELECT)));
    // from_wire() drops bits that have no flag: 0xFF comes out as 0x1F, the five lowest bits.
    // is_valid() does not drop but refuses, and 0x20 is the first bit beyond those five.
    static_assert(channel_state::from_wire(0xFFu).to_wire() == 0x1Fu && !channel_state::is_valid(0x20u));
    static_assert((~f).test(bit::CHANNEL_STATE_NEED_FLUSH) && !(~f).test(bit::CHANNEL_STATE_CONNECTED));

    for (Mode mode : {Mode::no_block, Mode::tracked}) {
        Handle rec(mode);
        {
            const kvo::handle h = kvo::handle::wrap(rec.get());
            kvo::channel_state_instance s(h);
            ASSERT_TRUE(s.set_value(f));
            EXPECT_EQ(s.value().value(), f);
            EXPECT_TRUE(s.test(bit::CHANNEL_STATE_READ_SELECT).value());
            // Turning one flag off must leave the others alone: of the two flags set above,
            // CHANNEL_STATE_CONNECTED has to remain.
            ASSERT_TRUE(s.set(bit::CHANNEL_STATE_READ_SELECT, false));
            EXPECT_EQ(s.value().value(), channel_state(bit::CHANNEL_STATE_CONNECTED));
            auto back = kvo::channel_state_instance::from_bytes(h, s.marshal().value());
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(*back, s);
            auto copy = s.clone();
            ASSERT_TRUE(copy);
            EXPECT_EQ(copy->value().value(), s.value().value());
            kvo::channel_state_instance read(h);
            ASSERT_TRUE(read.from_xml(s.to_xml().value()));
            EXPECT_EQ(read, s);
        }
        rec.expect_no_leaks();
    }
}

// ---- accessors of each member kind --------------------------------------------

TEST(Accessors, ScalarsAndStateFlags) {
    // Tracked mode, because the state flags read below are part of what is tested.
    Handle rec(Mode::tracked);
    {
        const kvo::handle h = kvo::handle::wrap(rec.get());
        kvo::timestamp ts(h);
        ASSERT_TRUE(ts.set_second(5));
        ASSERT_TRUE(ts.set_microsec(250));
        EXPECT_EQ(ts.second().value(), 5u);
        EXPECT_EQ(ts.microsec().value(), 250u);
        EXPECT_EQ(ts.second_state().value(), 2u);  // written by a setter
        // The flag can be written on its own, so a caller can mark a member as not set again.
        ASSERT_TRUE(ts.set_second_state(0));
        EXPECT_EQ(ts.second_state().value(), 0u);

        kvo::stat_counters sc(h);
        // 2^40 does not fit in 32 bits, so an accessor that narrowed the value on the way in or
        // out would give 0 here.
        ASSERT_TRUE(sc.set_byte_cnt(uint64_t{1} << 40));
        EXPECT_EQ(sc.byte_cnt().value(), uint64_t{1} << 40);
    }
    rec.expect_no_leaks();
}

TEST(Accessors, TextsCharsAndRanges) {
    Handle rec;
    {
        const kvo::handle h = kvo::handle::wrap(rec.get());
        kvo::if_name n(h);
        ASSERT_TRUE(n.set_name("GigabitEthernet0/1"));
        EXPECT_EQ(n.name().value(), "GigabitEthernet0/1");
        // Setting the text also sets the length member: "GigabitEthernet0/1" has 18 characters.
        EXPECT_EQ(n.name_len().value(), 18u);
        // 256 is the first length a u8 cannot hold; cut to eight bits it would be 0. The refusal
        // must come before anything is written, so the old name is read again afterwards.
        auto too_long = n.set_name(std::string(256, 'x'));  // the length member is a u8
        ASSERT_FALSE(too_long);
        EXPECT_EQ(too_long.code(), 22u);
        EXPECT_EQ(n.name().value(), "GigabitEthernet0/1");
        EXPECT_EQ(kvo::if_name::name_len_min(), if_name_name_len_min());
        // The C++ range functions have to agree with the C ones, and the first length above the
        // maximum must be out of range.
        EXPECT_EQ(kvo::if_name::name_len_in_range(kvo::if_name::name_len_max() + 1), false);

        kvo::ozm_vstring v(h);
        const std::string big(5000, 'q');  // larger than any first guess
        ASSERT_TRUE(v.set_vstring(big));
        EXPECT_EQ(v.vstring().value(), big);
        // An empty text after a long one: it must replace the old text, and the old text's memory
        // must not be left for the leak check to find.
        ASSERT_TRUE(v.set_vstring(""));
        EXPECT_EQ(v.vstring().value(), "");

        kvo::time_second t(h);
        ASSERT_TRUE(t.set_time("12:34:56"));
        EXPECT_EQ(t.time().value(), "12:34:56");

        // A text ends at its first zero byte: one that holds a zero byte is
        // refused, not cut, and the member keeps its text.
        using namespace std::string_view_literals;
        // The sv suffix keeps the zero bytes, giving views of 5, 1 and 3 characters. The last has
        // its zero at the very end, where cutting would lose nothing visible, and it is refused
        // too.
        for (auto r : {n.set_name("eth\0x"sv), v.set_vstring("\0"sv), t.set_time("12\0"sv)}) EXPECT_EQ(r.code(), 22u);
        EXPECT_EQ(n.name().value(), "GigabitEthernet0/1");
        EXPECT_EQ(n.name_len().value(), 18u);
    }
    rec.expect_no_leaks();
}

TEST(Accessors, ByteArraysAsSpans) {
    Handle rec(Mode::tracked);
    {
        const kvo::handle h = kvo::handle::wrap(rec.get());
        kvo::ipv6_addr a(h);
        std::array<uint8_t, 16> in{};
        // Gives each position its own value, 0x20 to 0x2F, so bytes that are swapped or shifted
        // cannot compare equal.
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(0x20 + i);
        ASSERT_TRUE(a.set_addr(in));
        auto out = a.addr().value();
        // The array's length is part of the span's type, so callers get 16 as a compile-time
        // constant rather than a size to check.
        static_assert(decltype(out)::extent == 16);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));
        ASSERT_TRUE(a.set_addr_at(3, 0xEE));
        EXPECT_EQ(a.addr_at(3).value(), 0xEE);
        EXPECT_EQ(a.addr_state(3).value(), 2u);
        EXPECT_EQ(a.addr_states().value().size(), 16u);
        EXPECT_FALSE(a.addr_at(16));  // past the end: refused

        kvo::kvo_bytestr b(h);
        EXPECT_TRUE(b.bytes().value().empty());
        // Holds a zero and 0xFF on purpose: unlike a text, a byte string has to keep zero bytes
        // and everything after them.
        const uint8_t raw[] = {0, 1, 0xFF, 0x7F};
        ASSERT_TRUE(b.set_bytes(raw));
        auto got = b.bytes().value();
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), std::vector<uint8_t>(std::begin(raw), std::end(raw)));
        EXPECT_EQ(b.bytes_states().value().size(), 4u);
    }
    rec.expect_no_leaks();
}

// A number a member (or an index, or a state flag) cannot hold is refused,
// not stored cut: nothing changes.
TEST(Accessors, NumbersOutOfTheMembersRange) {
    Handle rec(Mode::tracked);
    {
        const kvo::handle h = kvo::handle::wrap(rec.get());
        kvo::vrf_info info(h);
        kvo::timestamp ts(h);
        kvo::ipv6_addr a(h);
        kvo::stat_counters sc(h);
        // Known values go in first. Each refused call below must leave them as they are, which the
        // reads after the loop confirm.
        ASSERT_TRUE(info.set_vrf_id(7) && ts.set_second(5) && a.set_addr_at(0, 9) && sc.set_byte_cnt(3));
        const int run_time = 70000;  // a u16 would store 4464
        // Cut to 32 bits this is 0: a setter that narrowed it would store 0 as the second, and an
        // index would land on byte 0, which holds 9.
        const int64_t past_u32 = int64_t{1} << 32;
        struct Case {
            const char *what;
            kvo::result<void> r;
            uint32_t code;
        } cases[] = {
            {"u16 member, 70000", info.set_vrf_id(run_time), 22},
            {"u16 member, -1", info.set_vrf_id(-1), 22},
            {"u32 member, 2^32", ts.set_second(past_u32), 22},
            {"u32 member, -1", ts.set_second(-1), 22},
            {"u64 member, -1", sc.set_byte_cnt(int64_t{-1}), 22},
            {"byte, 256", a.set_addr_at(0, 256), 22},
            {"byte at index 2^32 (index 0 when cut)", a.set_addr_at(past_u32, 1), 2},
            {"element flag, 300", a.set_addr_state(0, 300), 22},
            {"whole flag, 256", a.set_addr_state(256), 22},
            {"member flag, -1", ts.set_second_state(-1), 22},
        };
        // The calls themselves ran, in order, while the array was being built. This loop only
        // compares the codes they returned, so the members checked next have already been through
        // every case.
        for (const Case &c : cases) EXPECT_EQ(c.r.code(), c.code) << c.what;
        EXPECT_EQ(info.vrf_id().value(), 7u);
        EXPECT_EQ(ts.second().value(), 5u);
        EXPECT_EQ(ts.second_state().value(), 2u);
        EXPECT_EQ(a.addr_at(0).value(), 9u);
        EXPECT_EQ(a.addr_state(0).value(), 2u);
        EXPECT_EQ(sc.byte_cnt().value(), 3u);
        // Reading checks the index as writing does: past the end is 2, "not found", while a value
        // that does not fit is 22.
        EXPECT_EQ(a.addr_at(past_u32).code(), 2u);
        // The edges are taken.
        EXPECT_TRUE(info.set_vrf_id(65535) && ts.set_second(uint64_t{0xFFFFFFFF}) && a.set_addr_at(15, 255) &&
                    sc.set_byte_cnt(~uint64_t{0}) && a.set_addr_state(15, 255) && ts.set_second(true));
        EXPECT_EQ(info.vrf_id().value(), 65535u);
        // && runs left to right, so set_second(true) came after the largest u32 and its 1 is what
        // remains.
        EXPECT_EQ(ts.second().value(), 1u);
    }
    rec.expect_no_leaks();
}

// A name longer than its range's maximum (what len_max() reports) is refused;
// the library itself would store it.
TEST(Accessors, NamesOverTheirLimit) {
    // The three types name their setters and getters differently, so each case wraps them in
    // functions and one loop can test them all. The lambdas capture by reference, which holds
    // because the objects are declared before the table.
    Handle rec;
    {
        const kvo::handle h = kvo::handle::wrap(rec.get());
        kvo::vrf_name v(h);
        kvo::if_name i(h);
        kvo::acl_handle a(h);
        struct Case {
            const char *type;
            std::function<kvo::result<void>(std::string_view)> set;
            std::function<std::string()> get;
            uint32_t max;
        } cases[] = {
            {"vrf_name", [&](std::string_view t) { return v.set_str(t); }, [&] { return v.str().value(); },
             kvo::vrf_name::len_max()},
            {"if_name", [&](std::string_view t) { return i.set_name(t); }, [&] { return i.name().value(); },
             kvo::if_name::name_len_max()},
            {"acl_handle", [&](std::string_view t) { return a.set_name(t); }, [&] { return a.name().value(); },
             kvo::acl_handle::name_len_max()},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.type);
            // Tests both sides of the limit: a name of exactly max characters is stored, one more
            // is refused, and the stored name is still the longest one afterwards.
            const std::string longest(c.max, 'n');
            ASSERT_TRUE(c.set(longest));
            EXPECT_EQ(c.get(), longest);
            auto over = c.set(std::string(c.max + 1, 'o'));
            ASSERT_FALSE(over);
            EXPECT_EQ(over.code(), 22u);
            EXPECT_EQ(c.get(), longest);
        }
        // Fixes the limits as numbers too. The loop takes its maximum from the library, so it
        // would go on passing if a limit changed by accident.
        EXPECT_EQ(kvo::vrf_name::len_max(), 256u);
        EXPECT_EQ(kvo::if_name::name_len_max(), 64u);
    }
    rec.expect_no_leaks();
}

// An enumeration's or the flag type's XML needs its element; an enumeration
// also needs an enumerator in it. The flag type reads an element with no
// flag in it as no flag to turn on.
TEST(Xml, EnumerationsAndFlagsNeedTheirElement) {
    Handle rec;
    {
        const kvo::handle h = kvo::handle::wrap(rec.get());
        using bit = kvo::channel_state_bit;
        kvo::addr_type_instance e(h);
        kvo::channel_state_instance f(h);
        // The starting values differ from those in the XML of the cases below, so a failed read
        // that still wrote something would show in the two checks after the loop.
        ASSERT_TRUE(e.set_value(kvo::addr_type::IPV6_ADDRESS) && f.set(bit::CHANNEL_STATE_NEED_FLUSH));
        struct Case {
            const char *what;
            kvo::result<void> r;
            const char *says;
        } cases[] = {
            {"enumeration, another root", e.from_xml("<other><IPV4_ADDRESS/></other>"), "no element /addr_type"},
            {"enumeration, a path to nothing", e.from_xml("<m><t><IPV4_ADDRESS/></t></m>", "m/u"), "no element /m/u"},
            {"enumeration, no enumerator", e.from_xml("<addr_type><IPV5/></addr_type>"),
             "no enumerator element under /addr_type"},
            {"flags, another root", f.from_xml("<other><CHANNEL_STATE_CONNECTED/></other>"),
             "no element /channel_state"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_FALSE(c.r);
            // All of these are well-formed XML that lacks what was looked for, so they give 2 and
            // not the 22 of malformed text. The message tells the cases apart by the path it
            // names.
            EXPECT_EQ(c.r.code(), 2u);
            EXPECT_NE(c.r.error().message().find(c.says), std::string::npos) << c.r.error();
        }
        EXPECT_EQ(e.value().value(), kvo::addr_type::IPV6_ADDRESS);
        EXPECT_EQ(f.value().value(), kvo::channel_state(bit::CHANNEL_STATE_NEED_FLUSH));

        // The second argument is the path to the element, and it replaces the type's own name as
        // the root: here the enumerator is looked for under /m/t.
        ASSERT_TRUE(e.from_xml("<m><t><IPV4_ADDRESS/></t></m>", "m/t"));
        EXPECT_EQ(e.value().value(), kvo::addr_type::IPV4_ADDRESS);
        ASSERT_TRUE(f.from_xml("<channel_state></channel_state>"));  // what no flags write
        ASSERT_TRUE(f.from_xml("<channel_state><CHANNEL_STATE_CONNECTED/></channel_state>"));
        // Reading adds flags and clears none: CHANNEL_STATE_NEED_FLUSH, set before the XML was
        // read, is still on beside the one the XML named.
        EXPECT_EQ(f.value().value(), bit::CHANNEL_STATE_NEED_FLUSH | kvo::channel_state(bit::CHANNEL_STATE_CONNECTED));
    }
    rec.expect_no_leaks();
}

TEST(Errors, NamesOfTheNumbers) {
    const std::pair<uint32_t, std::string_view> names[] = {
        {0, "no error"},  {2, "not found"},         {12, "no memory"},        {22, "invalid argument"},
        {28, "no space"}, {43, "variant mismatch"}, {90, "message too long"}, {5, "unknown error"},
    };
    // 5 stands for the numbers the library has no name for; they give "unknown error".
    for (auto [err, name] : names) EXPECT_EQ(kvo_strerror(err), name) << err;

    // The C++ messages use them.
    Handle rec;
    {
        const kvo::handle h = kvo::handle::wrap(rec.get());
        kvo::timestamp ts(h);
        uint8_t tiny[4];
        // Four bytes are too few for a timestamp, which gives a result whose complete message can
        // be compared, with call name, text and number.
        auto r = ts.marshal(std::span<uint8_t>(tiny));
        EXPECT_EQ(r.error().message(), "timestamp_marshal: message too long (error 90)");
        kvo::addr_type_instance e(h);
        EXPECT_EQ(e.set_value(static_cast<kvo::addr_type>(99)).error().message(),
                  "addr_type_set_value: variant mismatch (error 43)");
    }
    rec.expect_no_leaks();
}

// What cpp.md says of results: value_or, printing, an error taken from a temporary.
TEST(Results, ValueOrAndPrinting) {
    Handle rec;
    {
        const kvo::handle h = kvo::handle::wrap(rec.get());
        kvo::timestamp ts(h);
        ASSERT_TRUE(ts.set_second(5));
        kvo::ipv6_addr a(h);
        ASSERT_TRUE(a.set_addr_at(0, 0xFE));
        kvo::timestamp gone(h);
        // reset() leaves gone without an instance, so each call on it fails and serves as the
        // error side of the checks below.
        gone.reset();
        EXPECT_EQ(ts.second().value_or(9u), 5u);
        EXPECT_EQ(gone.second().value_or(9u), 9u);
        const kvo::error_info e = gone.second().error();  // a copy out of the temporary
        EXPECT_EQ(e.code(), 22u);

        std::ostringstream os;
        // Operands of << are evaluated left to right, so the second is read as 5 before
        // set_second(6) runs. A successful result with no value prints nothing, hence the bare
        // space before the bar, and the byte 0xFE prints as the number 254, not as a character.
        os << ts.second() << ' ' << a.addr_at(0) << ' ' << gone.second() << ' ' << ts.set_second(6) << '|'
           << gone.set_second(1);
        EXPECT_EQ(os.str(), "5 254 <" + e.message() + "> |<" + gone.set_second(1).error().message() + ">");
        std::ostringstream text;
        text << kvo::timestamp::create(h) << ts.print();
        // A result that holds an instance prints as that instance, and one that holds a text
        // prints the text with nothing added around it.
        EXPECT_EQ(text.str(), kvo::timestamp(h).print().value() + ts.print().value());
    }
    rec.expect_no_leaks();
}

// No view of a temporary's member: it would dangle.
template <class T>
concept lends_from_rvalue = requires(T &&t) { std::move(t).name(); } || requires(T &&t) { std::move(t).v4(); };

// What a const parent (or a read-only view) lends only reads.
template <class P>
concept writes_through_member = requires(P &p) { p.name()->set_str("x"); } ||
                                requires(P &p) { p.v4()->set_addr(1u); } ||
                                requires(P &p) { p.type()->set_value(kvo::addr_type::IPV4_ADDRESS); };
// One writer that compiles is enough to satisfy this, so the negated assertions below rule out all
// five at once. P may itself be const or a view, and p then offers only what that type allows.
template <class P>
concept writes_itself = requires(P &p, std::span<const uint8_t> b) { p.unmarshal(b); } ||
                        requires(P &p) { p.from_xml(""); } || requires(P &p) { p.detach_v4(); } ||
                        requires(P &p) { p.set_str("x"); } || requires(P &p) { p.set_table_id(1u); };
static_assert(writes_through_member<kvo::vrf_info> && writes_through_member<kvo::ip_address> &&
              writes_through_member<kvo::vrf_info_view>);
// Constness has to reach through the view a member lends. Otherwise a const record could be
// changed by way of its own name() or v4().
static_assert(!writes_through_member<const kvo::vrf_info> && !writes_through_member<const kvo::ip_address> &&
              !writes_through_member<const kvo::vrf_info_view> && !writes_through_member<kvo::vrf_info_const_view> &&
              !writes_through_member<kvo::ip_address_const_view>);
static_assert(writes_itself<kvo::vrf_name> && writes_itself<kvo::vrf_name_view> && writes_itself<kvo::ip_address>);
// Without these a read-only view could still be overwritten as a whole, by unmarshal or from_xml,
// even though its members lend nothing that writes.
static_assert(!writes_itself<kvo::vrf_name_const_view> && !writes_itself<kvo::vrf_info_const_view> &&
              !writes_itself<kvo::ip_address_const_view>);
// Any instance or view converts to a read-only view, a temporary does not.
static_assert(std::is_convertible_v<const kvo::vrf_name &, kvo::vrf_name_const_view> &&
              std::is_convertible_v<kvo::vrf_name_view, kvo::vrf_name_const_view> &&
              !std::is_constructible_v<kvo::vrf_name_const_view, kvo::vrf_name &&>);

TEST(Ownership, EmbeddedMembersAreViews) {
    Handle rec;
    {
        const kvo::handle h = kvo::handle::wrap(rec.get());
        kvo::vrf_info info(h);
        ASSERT_TRUE(info.set_table_id(100));
        auto name = info.name();
        ASSERT_TRUE(name) << name.error();
        ASSERT_TRUE(name->set_str("blue"));  // writes into info's own member
        // Read through a second view taken from info, which shows that the first one wrote into
        // the parent and not into a copy.
        EXPECT_EQ(info.name().value().str().value(), "blue");

        kvo::vrf_name other(h);
        ASSERT_TRUE(other.set_str("red"));
        ASSERT_TRUE(info.set_name(std::move(other)));  // moves the text in
        EXPECT_EQ(info.name().value().str().value(), "red");
        auto whole = info.clone().value();
        EXPECT_EQ(whole, info);
        static_assert(!lends_from_rvalue<kvo::vrf_info> && !lends_from_rvalue<kvo::ip_address>);
        // Needs both a hash and == on the view type, so this line also fails to compile if either
        // is missing.
        std::unordered_set<kvo::vrf_name::view> views{info.name().value()};  // views hash too
        EXPECT_EQ(views.size(), 1u);

        // Through a const reference name() gives the read-only view, which must still compare and
        // hash like the writable view of the same member. A lookup may then use either kind.
        const kvo::vrf_info &ro = info;
        auto seen = ro.name();  // read-only: reads, compares, hashes, clones
        ASSERT_TRUE(seen) << seen.error();
        EXPECT_EQ(seen->str().value(), "red");
        EXPECT_EQ(*seen, info.name().value());
        EXPECT_EQ(std::hash<kvo::vrf_name::const_view>{}(*seen), std::hash<kvo::vrf_name::view>{}(*info.name()));
        EXPECT_EQ(seen->clone().value().str().value(), "red");
        const kvo::vrf_info_const_view whole_ro = info;
        EXPECT_EQ(whole_ro.marshal().value(), info.marshal().value());
    }
    rec.expect_no_leaks();
}

TEST(Ownership, UnionMembersMoveExplicitly) {
    for (Mode mode : {Mode::no_block, Mode::tracked}) {
        SCOPED_TRACE(kvotest::mode_name(mode));
        Handle rec(mode);
        {
            const kvo::handle h = kvo::handle::wrap(rec.get());
            kvo::ip_address ip(h);
            // A fresh union holds no member, and its type says so. The type is what decides which
            // member may be lent, and asking for another gives 2.
            EXPECT_EQ(ip.type_value().value(), kvo::addr_type::ADDRESS_NONE);
            EXPECT_EQ(ip.v4().code(), 2u);  // nothing to lend

            kvo::ipv4_addr v4(h);
            ASSERT_TRUE(v4.set_addr(0x0A000001));
            // Kept so that the view lent further down can be shown to point at this very instance:
            // set_v4 takes it over and does not copy it.
            void *given = v4.raw();
            ASSERT_TRUE(ip.set_v4(std::move(v4)));
            EXPECT_TRUE(v4.empty());  // ownership went to the union
            EXPECT_EQ(ip.type_value().value(), kvo::addr_type::IPV4_ADDRESS);
            // The embedded enumeration is lent as a view, so there are two results to unwrap: the
            // first for the view, the second for the value read through it.
            EXPECT_EQ(ip.type().value().value().value(), kvo::addr_type::IPV4_ADDRESS);  // the embedded enumeration
            auto lent = ip.v4();
            ASSERT_TRUE(lent);
            EXPECT_EQ(lent->raw(), given);
            EXPECT_EQ(lent->addr().value(), 0x0A000001u);

            // A replacement: the union's old member is destroyed, not leaked.
            kvo::ipv4_addr next(h);
            ASSERT_TRUE(next.set_addr(0x0A000002));
            ASSERT_TRUE(ip.set_v4(std::move(next)));
            EXPECT_EQ(ip.v4().value().addr().value(), 0x0A000002u);

            auto bytes = ip.marshal().value();
            auto back = kvo::ip_address::from_bytes(h, bytes);
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(*back, ip);

            // Taken out: an owned object; the union lends nothing any more.
            auto out = ip.detach_v4();
            ASSERT_TRUE(out) << out.error();
            EXPECT_EQ(out->addr().value(), 0x0A000002u);
            // Detaching also sets the type back, so the union does not claim a member it no longer
            // has, and a second detach finds nothing.
            EXPECT_EQ(ip.type_value().value(), kvo::addr_type::ADDRESS_NONE);
            EXPECT_EQ(ip.detach_v4().code(), 2u);
        }
        rec.expect_no_leaks();
    }
}

// A temporary lends nothing, but gives values (compile_checks.py holds what
// does not compile).
TEST(Ownership, TemporariesGiveValues) {
    Handle rec(Mode::tracked);
    {
        const kvo::handle h = kvo::handle::wrap(rec.get());
        // The created result is a temporary that lives to the end of the full expression, long
        // enough for marshal() to return bytes of its own.
        EXPECT_EQ(kvo::timestamp::create(h)->marshal().value().size(), kvo::timestamp(h).marshalled_len());
        EXPECT_EQ(kvo::vrf_name::create(h)->str().value(), "");
        EXPECT_EQ(kvo::addr_type_instance::create(h)->value().value(), kvo::addr_type::ADDRESS_NONE);

        kvo::ip_address ip(h);
        kvo::ipv6_addr v6(h);
        ASSERT_TRUE(v6.set_addr_at(15, 0x42));
        ASSERT_TRUE(ip.set_v6(std::move(v6)));
        const auto bytes = ip.marshal().value();
        auto taken = kvo::ip_address::from_bytes(h, bytes)->detach_v6();  // owned: outlives the union
        ASSERT_TRUE(taken) << taken.error();
        EXPECT_EQ(taken->addr_at(15).value(), 0x42u);
        // A view does not own: a span from a temporary view points into ip.
        auto span = ip.v6().value().addr().value();
        // Both the result and the view it held are gone by now; the span stays valid because ip
        // still owns the bytes. It must not be used once ip has been destroyed or given another
        // member.
        EXPECT_EQ(span[15], 0x42u);
    }
    rec.expect_no_leaks();
}

// Memory taken from one handle must go back to that same handle. A member moved across would be
// freed through the wrong one, so the setters compare handles before they take anything.
TEST(Ownership, MembersFromAnotherHandleAreRefused) {
    Handle rec, other_rec;
    {
        const kvo::handle h = kvo::handle::wrap(rec.get());
        const kvo::handle other = kvo::handle::wrap(other_rec.get());
        kvo::ip_address ip(h);
        kvo::ipv6_addr foreign(other);
        auto r = ip.set_v6(std::move(foreign));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.code(), 22u);
        // std::move only offers the object; the setter empties it on success. After a refusal the
        // caller still owns the member and destroys it as usual.
        EXPECT_FALSE(foreign.empty());  // still the caller's
        kvo::ipv6_addr none(h);
        none.reset();
        EXPECT_EQ(ip.set_v6(std::move(none)).code(), 22u);
        // An embedded record's set moves the source's text block in: one
        // from another handle (another allocator) is refused as well.
        kvo::vrf_info info(h);
        kvo::vrf_name name(other);
        ASSERT_TRUE(name.set_str("blue"));
        auto e = info.set_name(std::move(name));
        ASSERT_FALSE(e);
        EXPECT_EQ(e.code(), 22u);
        EXPECT_EQ(name.str().value(), "blue");
        // Neither side of the refused move has changed: name keeps "blue" and info's own name is
        // still empty.
        EXPECT_EQ(info.name()->str().value(), "");
    }
    // Each recorder is checked by itself: a block freed through the other handle would leave this
    // one out of balance.
    rec.expect_no_leaks();
    other_rec.expect_no_leaks();
}

TEST(Handle, OwnedAndMoved) {
    // Declared before h and the instances, so it is destroyed last. It owns the raw handle after
    // the move, and ts still needs that handle when it is destroyed.
    kvo::handle moved;
    kvo::handle h;
    ASSERT_TRUE(h.valid());
    // Turned on before the instance is made, and it must survive the move: the state flag read
    // below is only kept when the handle tracks.
    h.set_tracking(OZM_TRACKING_ON);
    ozm_handle_t *raw = h.get();
    moved = std::move(h);  // instances made through it outlive neither handle
    EXPECT_FALSE(h.valid());
    EXPECT_EQ(moved.get(), raw);
    auto ts = kvo::timestamp::create(moved);
    ASSERT_TRUE(ts);
    ASSERT_TRUE(ts->set_second(1));
    EXPECT_EQ(ts->second_state().value(), 2u);
    // Using the handle that was moved from is an ordinary error, 22, and not a crash, just as with
    // an instance that was moved from.
    auto none = kvo::timestamp::create(h);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.code(), 22u);
}

}  // namespace
