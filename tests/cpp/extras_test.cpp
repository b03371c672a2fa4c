// The C++ API's ordering, enumerator names, member visitation, address text
// forms and printable results (<kvo_comm/cpp_extras.hpp>).
#include <kvo_comm/cpp_extras.hpp>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace {

// Checks the C++ helpers against fixed expected values, covering address text, ordering,
// enumerator names, member visitation and stream output. The address tests use `v6` to build
// expected bytes from 16-bit groups, and the tests on instances each create their own handle. That
// handle is declared before the instances made on it, so it is destroyed after them.
std::array<uint8_t, 16> v6(std::initializer_list<uint16_t> groups) {
    std::array<uint8_t, 16> a{};
    int i = 0;
    // The comma operator fixes the order, high byte first: 0x2001 becomes 0x20, 0x01. At most
    // eight groups fit; with fewer, the remaining bytes stay zero.
    for (uint16_t g : groups) a[i++] = uint8_t(g >> 8), a[i++] = uint8_t(g);
    return a;
}

TEST(CppExtras, Ipv6TextIsTheRecommendedForm) {
    const struct {
        std::array<uint8_t, 16> addr;
        const char *text;
    } table[] = {
        {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
        {v6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
        {v6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
        {v6({0xfe80, 0, 0, 0, 0, 0, 0, 0}), "fe80::"},
        {v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},   // one zero group stays
        {v6({1, 0, 0, 2, 0, 0, 0, 3}), "1:0:0:2::3"},                    // the longest run
        {v6({1, 0, 0, 2, 3, 0, 0, 4}), "1::2:3:0:0:4"},                  // the first of equal runs
        {v6({0xABCD, 0x0EF0, 0, 0, 0, 0, 0, 0x00FF}), "abcd:ef0::ff"},
    };
    for (const auto &c : table) {
        EXPECT_EQ(kvo::ipv6_text(c.addr), c.text);
        // The same row is read back, so a row's text must be exactly what `ipv6_text` writes.
        // Other accepted spellings belong in the next test.
        EXPECT_EQ(kvo::parse_ipv6(c.text), c.addr) << c.text;
    }
}

TEST(CppExtras, AddressParsingRefusesWhatIsNoAddress) {
    EXPECT_EQ(kvo::parse_ipv6("2001:DB8:0:0:0:0:0:1"), v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}));
    // The dotted tail fills the last two groups: 192.0 gives 0xc000 and 2.1 gives 0x0201.
    EXPECT_EQ(kvo::parse_ipv6("::ffff:192.0.2.1"), v6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x201}));
    for (const char *bad : {"", ":", ":::", "1::2::3", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", "12345::", "::g",
                            ":1::", "1::2:", "1:2:3:4:5:6:7::8:9", "::1.2.3", "1.2.3.4::"})
        EXPECT_FALSE(kvo::parse_ipv6(bad)) << bad;
    // The first octet lands in the highest byte of the integer, so 10 becomes 0x0A000000.
    EXPECT_EQ(kvo::parse_ipv4("10.0.0.1"), 0x0A000001u);
    EXPECT_EQ(kvo::parse_ipv4("255.255.255.255"), 0xFFFFFFFFu);
    EXPECT_EQ(kvo::ipv4_text(0xC0000201u), "192.0.2.1");
    for (const char *bad : {"", "10.0.0", "10.0.0.1.2", "256.0.0.1", "01.0.0.1", "1..2.3", "a.b.c.d", "1.2.3.4 "})
        EXPECT_FALSE(kvo::parse_ipv4(bad)) << bad;
}

TEST(CppExtras, InstancesOrderByTheLibraryCompareAndServeAsKeys) {
    kvo::handle h;
    std::vector<kvo::timestamp> ts;
    for (uint32_t s : {3u, 1u, 2u}) {
        kvo::timestamp t(h);
        ASSERT_TRUE(t.set_second(s));
        ts.push_back(std::move(t));
    }
    // The seconds were added as 3, 1, 2, so this compares 1 < 2, 3 > 2 and a value with itself.
    EXPECT_TRUE(ts[1] < ts[2] && ts[0] > ts[2] && ts[1] <= ts[1]);
    std::map<kvo::timestamp, int> m;
    for (auto &t : ts) {
        // Read before the move below, which hands the instance over to the map as its key.
        const uint32_t s = t.second().value();
        m.emplace(std::move(t), static_cast<int>(s));
    }
    std::vector<int> order;
    for (const auto &[k, v] : m) order.push_back(v);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(CppExtras, EnumeratorsFromTheirNames) {
    EXPECT_EQ(kvo::from_string<kvo::addr_type>("IPV6_ADDRESS"), kvo::addr_type::IPV6_ADDRESS);
    EXPECT_EQ(kvo::from_string<kvo::process_id>("PROCESS_MAX"), kvo::process_id::PROCESS_MAX);
    EXPECT_FALSE(kvo::from_string<kvo::addr_type>("ipv6_address"));
    EXPECT_FALSE(kvo::from_string<kvo::addr_type>(""));
    for (auto e : kvo::enum_traits<kvo::encap_type>::values)
        EXPECT_EQ(kvo::from_string<kvo::encap_type>(kvo::to_string(e)), e);
}

TEST(CppExtras, VisitMembersGivesNameKindAndValue) {
    kvo::handle h;
    kvo::ip_address a(h);
    kvo::ipv4_addr four(h);
    ASSERT_TRUE(kvo::from_text(four, "10.0.0.1"));
    ASSERT_TRUE(a.set_type_value(kvo::addr_type::IPV4_ADDRESS));
    ASSERT_TRUE(a.set_v4(std::move(four)));
    std::vector<std::string> seen;
    // The value's type differs between members, hence the generic parameter. A failed ASSERT here
    // returns from the lambda only, not from the test.
    kvo::visit_members(kvo::ip_address::const_view(a), [&](std::string_view name, kvo::member_kind kind, auto &&r) {
        ASSERT_TRUE(r) << name;
        seen.push_back(std::string(name) + ":" + std::to_string(static_cast<int>(kind)));
        // Compiled only for members that `to_text` accepts, here the IPv4 address; the others are
        // just recorded in `seen`.
        if constexpr (requires { kvo::to_text(*r); }) {
            EXPECT_EQ(kvo::to_text(*r).value(), "10.0.0.1");
        }
    });
    // Only the live reference is visited.
    EXPECT_EQ(seen, (std::vector<std::string>{"type:6", "v4:7", "length:6"}));

    kvo::if_name n(h);
    ASSERT_TRUE(n.set_name("eth0"));
    std::ostringstream out;
    kvo::visit_members(kvo::if_name::const_view(n), [&](std::string_view name, kvo::member_kind, auto &&r) {
        // Streams the result itself, not the value inside it.
        out << name << '=' << r << ';';
    });
    EXPECT_EQ(out.str(), "name_len=4;name=eth0;");
}

TEST(CppExtras, ResultsPrint) {
    kvo::handle h;
    kvo::timestamp t(h);
    std::ostringstream out;
    out << t.set_second(5) << '|' << t.second() << '|' << kvo::ip_address(h).detach_v4();
    // The successful set prints nothing, so the text starts at the first bar. Only the first 20
    // characters are compared, which leaves the rest of the error text open.
    EXPECT_EQ(out.str().substr(0, 20), "|5|<ip_address_v4_ge");
}

}  // namespace
