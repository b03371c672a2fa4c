// The address union: its sub-instances, member ownership (set, detach, the
// whole-instance set, copy-out cleanup, destroy), the live member in the
// marshalled, printed and XML forms, compare, hash and back-propagation.
#include "support/fixture.hpp"

#include "type_members.hpp"

#include <kvo_comm/addresses.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using kvotest::Handle;
using kvotest::Mode;
using kvotest::TraceCapture;

namespace {

constexpr uint32_t IPV4 = 1, IPV6 = 2, IPV4_MCAST = 3;

// Layout the runtime sees, from the catalog: `type`, the four references in
// member order, `length`, the state area after the base part. An embedded
// enumeration's value is the u32 after its 11-byte header.
constexpr const kvo::catalog::Record &layout = *kvo::catalog::record("ip_address");
constexpr uint32_t at(std::string_view member) { return kvo::catalog::member(layout, member)->offset; }
constexpr uint32_t enum_value_at = 12;
uint8_t *bytes(void *u) { return static_cast<uint8_t *>(u); }
uint32_t kind_of(void *u) {
    uint32_t k;
    memcpy(&k, bytes(u) + at("type") + enum_value_at, 4);
    return k;
}
void *ref(void *u, int i) { return *reinterpret_cast<void **>(bytes(u) + layout.members[1 + i].offset); }
void *length_sub(void *u) { return bytes(u) + at("length"); }
uint8_t *state(void *u) { return bytes(u) + layout.base_size; }

std::vector<uint8_t> be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}
// A record form: variant 0, object flag, variant jump, body.
std::vector<uint8_t> record_form(bool tracked, const std::vector<uint8_t> &body) {
    std::vector<uint8_t> out = {0, static_cast<uint8_t>(tracked ? 0x08 : 0)};
    auto j = be32(static_cast<uint32_t>(4 + body.size()));
    out.insert(out.end(), j.begin(), j.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
void append(std::vector<uint8_t> &a, const std::vector<uint8_t> &b) { a.insert(a.end(), b.begin(), b.end()); }

class Union : public testing::Test {
  protected:
    uint32_t slot = 0;

    void *v6(Handle &h, uint8_t seed) {
        void *p = ipv6_addr_create(h, 1);
        uint8_t b[16];
        for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(seed + i);
        ipv6_addr_addr_set_mem(h, 1, p, b, 16, &slot);
        return p;
    }
    void *v4(Handle &h, uint32_t value) {
        void *p = ipv4_addr_create(h, 1);
        ipv4_addr_addr_set_value(h, 1, p, value, &slot);
        return p;
    }
    void set_length(Handle &h, void *u, uint32_t len) {
        addr_length_length_set_value(h, 1, ip_address_length_get(h, 1, u, &slot), len, &slot);
    }
    std::vector<uint8_t> marshal(Handle &h, void *u, int32_t size = 512) {
        std::vector<uint8_t> buf(static_cast<size_t>(size));
        buf.resize(ip_address_marshal(h, 1, buf.data(), u, size, &slot));
        return buf;
    }
};

TEST_F(Union, NewInstanceAndItsSubInstances) {
    Handle off(Mode::off);
    EXPECT_EQ(ip_address_sizeof(off), 104u);
    Handle h(Mode::tracked);
    EXPECT_EQ(ip_address_sizeof(h), 111u);
    const auto len_before = kvotest::counts(_addr_length_type_info_internal);
    void *u = ip_address_create(h, 1);
    EXPECT_EQ(kind_of(u), 0u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ref(u, i), nullptr);
    EXPECT_EQ(bytes(u)[16 + 10] & 0x04, 0x04);  // both sub-instances are nested
    EXPECT_EQ(bytes(u)[64 + 10] & 0x04, 0x04);
    EXPECT_EQ(kvotest::counts(_addr_length_type_info_internal).live, len_before.live + 1);

    // The length sub-instance's own state byte is byte 6 of the union's.
    addr_length_length_state_flag_set(h, 1, length_sub(u), 0x66, &slot);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(state(u)[6], 0x66);
    ip_address_set_all_state_tracking_flag(h, 1, u, 3);
    EXPECT_EQ(std::vector<uint8_t>(state(u), state(u) + 7), std::vector<uint8_t>(7, 3));
    EXPECT_EQ(addr_length_length_state_flag_get(h, 1, length_sub(u), &slot), 3);

    EXPECT_EQ(ip_address_is_valid_cr(h, nullptr, 5), 1);
    EXPECT_EQ(ip_address_is_valid_cr(h, nullptr, 6), 0);
    ip_address_destroy(h, 1, u);
    EXPECT_EQ(kvotest::counts(_addr_length_type_info_internal).live, len_before.live);
    h.expect_no_leaks();
}

// A create that gives no union (its addr_type sub-instance cannot be
// initialised) leaves every usage counter as it was: the union's, which was
// counted before the sub-instances, and those of its sub-instances. The same
// through the _cr form and a clone.
TEST_F(Union, ACreateThatFailsCountsNothing) {
    for (Mode mode : {Mode::no_block, Mode::tracked}) {
        SCOPED_TRACE(kvotest::mode_name(mode));
        Handle h(mode);
        void *src = ip_address_create(h, 1);
        ASSERT_NE(src, nullptr);
        const ozm_type_info_t *tis[] = {&_ip_address_type_info_internal, &_addr_length_type_info_internal,
                                        &_addr_type_type_info_internal};
        std::vector<kvotest::Counts> before;
        for (const ozm_type_info_t *ti : tis) before.push_back(kvotest::counts(*ti));

        ozm_handle_set_domain_error(h, "addr_type", 22);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(ip_address_create(h, 1), nullptr);
        void *cr = ip_address_create_cr(h);
        EXPECT_TRUE(cr == nullptr || cr == ip_address_create_cr(h)) << "null or the error sink";
        ozm_clear_last_error(h);
        std::vector<uint8_t> buf(512);
        void *dst = nullptr;
        slot = 0;
        ip_address_clone(h, 1, src, &dst, buf.data(), static_cast<uint32_t>(buf.size()), &slot);
        EXPECT_EQ(dst, nullptr);
        EXPECT_NE(slot, 0u);
        for (size_t i = 0; i < before.size(); ++i) {
            const kvotest::Counts now = kvotest::counts(*tis[i]);
            EXPECT_EQ(now.created, before[i].created) << tis[i]->type_name;
            EXPECT_EQ(now.destroyed, before[i].destroyed) << tis[i]->type_name;
            EXPECT_EQ(now.live, before[i].live) << tis[i]->type_name;
        }
        ozm_handle_set_domain_error(h, "addr_type", 0);
        ip_address_destroy(h, 1, src);
        h.expect_no_leaks();
    }
}

TEST_F(Union, SettersMakeTheKindAndTheUnionOwnsEveryMember) {
    Handle h(Mode::tracked);
    void *u = ip_address_create(h, 1);
    void *a6 = v6(h, 1), *a4 = v4(h, 7);
    ip_address_v6_set(h, 1, u, a6, &slot);
    EXPECT_EQ(kind_of(u), IPV6);
    EXPECT_EQ(ip_address_v6_get(h, 1, u, &slot), a6);
    EXPECT_EQ(state(u)[3], 2);
    ip_address_v4_set(h, 1, u, a4, &slot);
    EXPECT_EQ(kind_of(u), IPV4);
    EXPECT_EQ(ip_address_v6_get(h, 1, u, &slot), a6);  // kept, not live
    EXPECT_EQ(state(u)[1], 2);
    EXPECT_EQ(slot, 0u);

    // Storing another member overwrites the reference without destroying
    // what it pointed to: the caller that replaces a member destroys it.
    const auto v6_counts = kvotest::counts(_ipv6_addr_type_info_internal);
    ip_address_v6_set(h, 1, u, v6(h, 50), &slot);
    EXPECT_EQ(kvotest::counts(_ipv6_addr_type_info_internal).destroyed, v6_counts.destroyed);
    EXPECT_EQ(ipv6_addr_addr_get_value(h, 1, a6, 0, &slot), 1);  // still alive
    ipv6_addr_destroy(h, 1, a6);

    const auto v4_counts = kvotest::counts(_ipv4_addr_type_info_internal);
    ip_address_destroy(h, 1, u);  // destroys the live and the kept member
    EXPECT_EQ(kvotest::counts(_ipv4_addr_type_info_internal).destroyed, v4_counts.destroyed + 1);
    EXPECT_EQ(slot, 0u);
    h.expect_no_leaks();
}

TEST_F(Union, SetOnATrackedHandleNeedsStateTrackedMembers) {
    Handle h(Mode::off);
    void *plain = v4(h, 1);  // made without state bytes
    void *loose = ip_address_create(h, 1);
    ip_address_v4_set(h, 1, loose, nullptr, &slot);  // untracked: a null member is stored
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(kind_of(loose), IPV4);
    ip_address_destroy(h, 1, loose);

    h.set_mode(Mode::tracked);
    void *u = ip_address_create(h, 1);
    TraceCapture tc;
    ip_address_v4_set(h, 1, u, nullptr, &slot);  // tracked: refused, nothing stored
    EXPECT_EQ(slot, 22u);
    EXPECT_EQ(kind_of(u), 0u);

    slot = 0;
    ip_address_v4_set(h, 1, u, plain, &slot);
    EXPECT_EQ(slot, 22u);
    EXPECT_TRUE(tc.contains("(ERR): The val object is not state tracked"));
    EXPECT_EQ(ref(u, 0), plain);  // stored before the test, and owned
    EXPECT_EQ(kind_of(u), IPV4);
    EXPECT_EQ(state(u)[1], 0);
    ip_address_destroy(h, 1, u);
    h.expect_no_leaks();
}

TEST_F(Union, DetachHandsTheLiveMemberBack) {
    Handle h(Mode::tracked);
    void *u = ip_address_create(h, 1);
    void *a6 = v6(h, 1);
    ip_address_v6_set(h, 1, u, a6, &slot);
    ozm_set_instance_modified(u, 1, 0, 0);
    EXPECT_EQ(ip_address_v4_get_detach(h, 1, u, &slot), nullptr);  // not live: nothing changes
    EXPECT_EQ(kind_of(u), IPV6);
    EXPECT_EQ(ip_address_v6_get_detach(h, 1, u, &slot), a6);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(ref(u, 2), nullptr);
    EXPECT_EQ(kind_of(u), 0u);
    EXPECT_EQ(state(u)[3], 0);
    EXPECT_NE(ozm_get_instance_modified(u, 1, 0), 0);
    ip_address_destroy(h, 1, u);
    ipv6_addr_destroy(h, 1, a6);  // the caller's now

    // A union without state bytes on a tracked handle: refused before
    // anything is detached, so the member keeps its owner.
    h.set_mode(Mode::off);
    void *w = ip_address_create(h, 1);
    void *b6 = v6(h, 2);
    ip_address_v6_set(h, 1, w, b6, &slot);
    h.set_mode(Mode::tracked);
    TraceCapture tc;
    EXPECT_EQ(ip_address_v6_get_detach(h, 1, w, &slot), nullptr);
    EXPECT_EQ(slot, 22u);
    EXPECT_EQ(ref(w, 2), b6);
    EXPECT_EQ(kind_of(w), IPV6);
    h.set_mode(Mode::off);
    ip_address_destroy(h, 1, w);
    h.expect_no_leaks();
}

TEST_F(Union, MarshalledFormOfAnIpv6Union) {
    for (Mode mode : {Mode::no_block, Mode::tracked}) {
        const bool tracked = mode == Mode::tracked;
        Handle h(mode);
        void *u = ip_address_create(h, 1);
        void *a6 = v6(h, 0x20);
        ip_address_v6_set(h, 1, u, a6, &slot);
        set_length(h, u, 64);
        ASSERT_EQ(slot, 0u);

        // Frame, the enumeration, [type flag, v4 and v4m flags], the complete
        // ipv6_addr form, [v6 and v6m flags], the complete addr_length form,
        // [length flag].
        std::vector<uint8_t> member;
        for (int i = 0; i < 16; ++i) member.push_back(static_cast<uint8_t>(0x20 + i));
        if (tracked) {
            member.push_back(2);  // whole-member flag of the set_mem
            member.insert(member.end(), 16, 0);
        }
        std::vector<uint8_t> length = be32(64);
        if (tracked) length.push_back(2);
        std::vector<uint8_t> body = {0};
        append(body, be32(IPV6));
        if (tracked) append(body, {0, 0, 0});
        append(body, record_form(tracked, member));
        const size_t after_member = 6 + body.size();
        if (tracked) append(body, {2, 0});
        append(body, record_form(tracked, length));
        if (tracked) body.push_back(0);
        const auto want = record_form(tracked, body);

        const auto form = marshal(h, u);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(kvotest::hex(form), kvotest::hex(want)) << kvotest::mode_name(mode);
        EXPECT_EQ(ip_address_len(h, 1, u), form.size());

        if (tracked) {
            // One byte of room after the member form: neither member flag (each
            // needs two); the byte that follows is addr_length's variant.
            const auto cut = marshal(h, u, static_cast<int32_t>(after_member + 1));
            EXPECT_NE(slot, 0u);
            ASSERT_EQ(cut.size(), after_member + 1);
            EXPECT_EQ(kvotest::hex(std::vector<uint8_t>(cut.begin() + 6, cut.begin() + after_member)),
                      kvotest::hex(std::vector<uint8_t>(want.begin() + 6, want.begin() + after_member)));
            EXPECT_EQ(cut[after_member], 0x00);
            slot = 0;
        }
        ip_address_destroy(h, 1, u);
        h.expect_no_leaks();
    }
}

TEST_F(Union, LiveMemberMissingFromTheForm) {
    Handle h;
    void *u = ip_address_create(h, 1);
    ip_address_type_set_value(h, 1, u, IPV4, &slot);
    ASSERT_EQ(slot, 0u);
    marshal(h, u);
    EXPECT_EQ(slot, 2u);
    slot = 0;
    ip_address_type_set_value(h, 1, u, 9, &slot);  // no such kind
    EXPECT_EQ(slot, 43u);
    EXPECT_EQ(kind_of(u), IPV4);
    ip_address_destroy(h, 1, u);
}

TEST_F(Union, UnmarshalCreatesOrReusesTheLiveMemberAndKeepsTheOthers) {
    Handle h(Mode::tracked);
    void *src = ip_address_create(h, 1);
    ip_address_v6_set(h, 1, src, v6(h, 0x40), &slot);
    set_length(h, src, 48);
    const auto form = marshal(h, src);

    void *fresh = ip_address_create(h, 1);
    EXPECT_EQ(ip_address_unmarshal(h, 1, form.data(), fresh, static_cast<int32_t>(form.size()), 0, &slot),
              form.size());
    ASSERT_EQ(slot, 0u);
    ASSERT_NE(ref(fresh, 2), nullptr);
    EXPECT_EQ(ip_address_compare(src, fresh), 0);
    EXPECT_EQ(std::vector<uint8_t>(state(fresh), state(fresh) + 7), std::vector<uint8_t>(state(src), state(src) + 7));

    void *target = ip_address_create(h, 1);
    void *held6 = v6(h, 1), *held4 = v4(h, 9);
    ip_address_v4_set(h, 1, target, held4, &slot);
    ip_address_v6_set(h, 1, target, held6, &slot);
    ip_address_unmarshal(h, 1, form.data(), target, static_cast<int32_t>(form.size()), 0, &slot);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(ref(target, 2), held6);  // reused
    EXPECT_EQ(ipv6_addr_addr_get_value(h, 1, held6, 0, &slot), 0x40);
    EXPECT_EQ(ref(target, 0), held4);  // not selected: left in place
    for (void *u : {src, fresh, target}) ip_address_destroy(h, 1, u);
    h.expect_no_leaks();
}

TEST_F(Union, UnmarshalOfBadFormsLeavesAConsistentUnion) {
    Handle h(Mode::tracked);
    void *src = ip_address_create(h, 1);
    ip_address_v6_set(h, 1, src, v6(h, 0x40), &slot);
    set_length(h, src, 48);
    const auto form = marshal(h, src);
    ip_address_destroy(h, 1, src);

    // The member cannot be created: 12, the reference stays null.
    void *u = ip_address_create(h, 1);
    h.rec().fail_at = h.rec().alloc_calls + 1;
    ip_address_unmarshal(h, 1, form.data(), u, static_cast<int32_t>(form.size()), 0, &slot);
    h.rec().fail_at = 0;
    EXPECT_EQ(slot, 12u);
    EXPECT_EQ(ref(u, 2), nullptr);
    EXPECT_EQ(kind_of(u), IPV6);
    ip_address_destroy(h, 1, u);

    // Every strict prefix, in a block of exactly that size: no read past it,
    // a count within it, and a union that destroys cleanly.
    for (size_t k = 1; k < form.size(); ++k) {
        std::unique_ptr<uint8_t[]> run(new uint8_t[k]);
        memcpy(run.get(), form.data(), k);
        void *t = ip_address_create(h, 1);
        slot = 0;
        EXPECT_LE(ip_address_unmarshal(h, 1, run.get(), t, static_cast<int32_t>(k), 0, &slot), k) << k;
        ip_address_destroy(h, 1, t);
    }
    // A nested form whose variant jump claims more than the outer run holds.
    auto bad = form;
    bad[6 + 5 + 3 + 2 + 3] = 0x7F;  // the ipv6_addr form's jump, low byte
    bad[6 + 5 + 3 + 2 + 2] = 0x7F;
    void *t = ip_address_create(h, 1);
    slot = 0;
    EXPECT_LE(ip_address_unmarshal(h, 1, bad.data(), t, static_cast<int32_t>(bad.size()), 0, &slot), bad.size());
    EXPECT_NE(slot, 0u);
    ip_address_destroy(h, 1, t);
    // A held member without state bytes cannot take the form's on a tracked
    // handle: 22 instead of the mismatch abort, and the member stays owned.
    h.set_mode(Mode::off);
    void *plain = ipv6_addr_create(h, 1);
    h.set_mode(Mode::tracked);
    void *holder = ip_address_create(h, 1);
    slot = 0;
    ip_address_v6_set(h, 1, holder, plain, &slot);  // stored, with 22
    slot = 0;
    TraceCapture tc;
    ip_address_unmarshal(h, 1, form.data(), holder, static_cast<int32_t>(form.size()), 0, &slot);
    EXPECT_EQ(slot, 22u);
    EXPECT_TRUE(tc.contains("(ERR): The val object is not state tracked"));
    EXPECT_EQ(ref(holder, 2), plain);
    ip_address_destroy(h, 1, holder);
    EXPECT_FALSE(h.rec().double_release);
    h.expect_no_leaks();
}

TEST_F(Union, CompareByKindThenLiveMemberThenLength) {
    Handle h;
    struct Side {
        uint32_t kind;
        uint32_t member;  // 0: none, else the ipv4 value or the ipv6 seed
        uint32_t length;
    };
    struct Case {
        Side a, b;
        int32_t want;
    };
    const Case cases[] = {
        {{IPV6, 0, 0}, {IPV4, 0, 0}, 1},                    // the difference of the kinds
        {{IPV4, 0, 0}, {IPV4_MCAST, 0, 0}, -2},
        {{IPV4, 5, 1}, {IPV4, 0x80000000, 0}, -1},         // ipv4 values as unsigned numbers
        {{IPV4, 5, 9}, {IPV4, 5, 1}, 1},                    // then the length
        {{0, 0, 3}, {0, 0, 4}, -1},                         // ADDRESS_NONE: length alone
        {{IPV6, 0, 7}, {IPV6, 0, 7}, 0},                    // both references null
        {{IPV6, 0, 8}, {IPV6, 0, 7}, 1},
        {{IPV6, 0x10, 7}, {IPV6, 0x13, 0}, 0x10 - 0x13},    // the first differing address byte
    };
    for (const Case &c : cases) {
        void *u[2];
        for (int s = 0; s < 2; ++s) {
            const Side &side = s ? c.b : c.a;
            u[s] = ip_address_create(h, 1);
            ip_address_type_set_value(h, 1, u[s], side.kind, &slot);
            if (side.member && side.kind == IPV4) ip_address_v4_set(h, 1, u[s], v4(h, side.member), &slot);
            if (side.member && side.kind == IPV6) ip_address_v6_set(h, 1, u[s], v6(h, static_cast<uint8_t>(side.member)), &slot);
            set_length(h, u[s], side.length);
        }
        ASSERT_EQ(slot, 0u);
        EXPECT_EQ(ip_address_compare(u[0], u[1]), c.want) << c.a.kind << "/" << c.b.kind << " " << c.a.length;
        for (void *x : u) ip_address_destroy(h, 1, x);
    }
    EXPECT_EQ(ip_address_compare(nullptr, nullptr), 0);

    // Kinds 2^31 apart (unmarshal stores any kind): the signs stay opposite.
    void *far[2] = {ip_address_create(h, 1), ip_address_create(h, 1)};
    const uint32_t kinds[2] = {0x80000000u, 0};
    for (int s = 0; s < 2; ++s)
        memcpy(static_cast<uint8_t *>(ip_address_type_get(h, 1, far[s], &slot)) + 12, &kinds[s], 4);
    EXPECT_GT(ip_address_compare(far[0], far[1]), 0);
    EXPECT_LT(ip_address_compare(far[1], far[0]), 0);
    for (void *x : far) ip_address_destroy(h, 1, x);
}

TEST_F(Union, HashCountsMembersThatAreNotLive) {
    Handle h;
    void *u = ip_address_create(h, 1);
    ip_address_v6_set(h, 1, u, v6(h, 1), &slot);
    const uint32_t before = ip_address_hash(u, 7);
    ip_address_v4_set(h, 1, u, v4(h, 3), &slot);
    ip_address_type_set_value(h, 1, u, IPV6, &slot);  // the same kind, one more reference
    EXPECT_EQ(slot, 0u);
    EXPECT_NE(ip_address_hash(u, 7), before);
    EXPECT_EQ(ip_address_hash(nullptr, 7), 7u);
    ip_address_destroy(h, 1, u);
}

TEST_F(Union, BackpropagateLeavesTheMembersAlone) {
    Handle h;
    void *u = ip_address_create(h, 1);
    void *a6 = v6(h, 1);
    ip_address_v6_set(h, 1, u, a6, &slot);
    ipv6_addr_addr_set_value(h, 1, a6, 0, 9, &slot);  // marks the member
    ozm_set_instance_modified(u, 1, 0, 0);
    EXPECT_EQ(ip_address_type_type_backpropagate(h, 1, u, 0), 0u);
    EXPECT_NE(ozm_get_instance_modified(a6, 1, 0), 0);

    set_length(h, u, 5);  // marks the length sub-instance only
    EXPECT_EQ(ip_address_type_type_backpropagate(h, 1, u, 0), 1u);
    EXPECT_EQ(ozm_get_instance_modified(length_sub(u), 1, 0), 0);
    ip_address_type_set_value(h, 1, u, IPV6, &slot);
    EXPECT_EQ(ip_address_type_type_backpropagate(h, 1, u, 0), 1u);
    EXPECT_EQ(ozm_get_instance_modified(u, 1, 0), 0);
    ip_address_destroy(h, 1, u);
}

TEST_F(Union, PrintAndXmlShowTheLiveMember) {
    Handle h(Mode::tracked);
    void *u = ip_address_create(h, 1);
    void *m = ipv4_maddr_create(h, 1);
    ipv4_maddr_addr_set_value(h, 1, m, 7, 0xE0, &slot);
    ip_address_v4m_set(h, 1, u, m, &slot);
    ip_address_v6_set(h, 1, u, v6(h, 1), &slot);  // not live: shown nowhere
    ip_address_type_set_value(h, 1, u, IPV4_MCAST, &slot);
    set_length(h, u, 24);
    ASSERT_EQ(slot, 0u);

    std::string want = "ip_address@ip_address: {\n  type@addr_type:IPV4_ADDRESS_MCAST\n  type.v4m@ipv4_maddr: {\n";
    for (int i = 0; i < 8; ++i) want += "    addr[" + std::to_string(i) + "]: " + (i == 7 ? "224" : "0") + "\n";
    want += "  }\n  length@addr_length: {\n    length: 24\n  }\n}\n";
    std::vector<char> text(8192);
    EXPECT_EQ(ip_address_print_cr(h, u, text.data(), 8192), want.size());
    EXPECT_EQ(std::string(text.data()), want);

    ASSERT_NE(ip_address_toxml_cr(h, u, text.data(), 8192), 0xFFFFFFFFu);
    const std::string xml = text.data();
    // The enumeration writes no state attribute.
    const size_t t = xml.find("<type>"), m4 = xml.find("<type-v4m state=\"2\">"), l = xml.find("<length>");
    EXPECT_TRUE(t != std::string::npos && m4 != std::string::npos && l != std::string::npos) << xml;
    EXPECT_TRUE(t < m4 && m4 < l) << xml;
    EXPECT_EQ(xml.find("type-v6"), std::string::npos);

    // Read back into a union that holds a v4m: a new member replaces the
    // reference and the one it held is destroyed.
    void *back = ip_address_create(h, 1);
    ip_address_v4m_set(h, 1, back, ipv4_maddr_create(h, 1), &slot);
    void *old = ref(back, 1);
    const auto before = kvotest::counts(_ipv4_maddr_type_info_internal);
    ozm_xml_doc_t doc = kvotest::parse_xml(xml);
    ip_address_from_xml(h, 1, "/ip_address", doc, back, &slot, nullptr, 0);
    EXPECT_EQ(slot, 0u);
    EXPECT_NE(ref(back, 1), old);
    EXPECT_EQ(kvotest::counts(_ipv4_maddr_type_info_internal).destroyed, before.destroyed + 1);
    EXPECT_EQ(ip_address_compare(u, back), 0);

    // Without a "type" child the kept kind still selects the member.
    void *kept = ip_address_create(h, 1);
    ip_address_type_set_value(h, 1, kept, IPV4_MCAST, &slot);
    ozm_xml_doc_t partial = kvotest::parse_xml("<u><type-v4m><addr>1</addr><addr>2</addr></type-v4m></u>");
    ip_address_from_xml(h, 1, "/u", partial, kept, &slot, nullptr, 0);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(h->stored_error, 0u);  // no "type", no "length": no error either
    ASSERT_NE(ref(kept, 1), nullptr);
    EXPECT_EQ(ipv4_maddr_addr_get_value(h, 1, ref(kept, 1), 1, &slot), 2);
    ozm_xml_free(doc);
    ozm_xml_free(partial);
    for (void *x : {u, back, kept}) ip_address_destroy(h, 1, x);
    EXPECT_FALSE(h.rec().double_release);
    h.expect_no_leaks();
}

TEST_F(Union, WholeInstanceSetMovesEveryMember) {
    Handle h(Mode::tracked);
    void *src = ip_address_create(h, 1), *dst = ip_address_create(h, 1);
    void *a6 = v6(h, 1), *a4 = v4(h, 2);
    ip_address_v4_set(h, 1, src, a4, &slot);
    ip_address_v6_set(h, 1, src, a6, &slot);
    set_length(h, src, 32);
    // The destination's own members are overwritten, not destroyed: they stay
    // their holder's to destroy.
    void *own6m = ipv6_maddr_create(h, 1), *own6 = v6(h, 9);
    ip_address_v6m_set(h, 1, dst, own6m, &slot);
    ip_address_v6_set(h, 1, dst, own6, &slot);
    const auto before = kvotest::counts(_ipv6_addr_type_info_internal);

    ip_address_set(h, 1, dst, src, &slot);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(kvotest::counts(_ipv6_addr_type_info_internal).destroyed, before.destroyed);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ref(src, i), nullptr) << i;
    EXPECT_EQ(ref(dst, 0), a4);
    EXPECT_EQ(ref(dst, 2), a6);
    EXPECT_EQ(ref(dst, 3), nullptr);
    EXPECT_EQ(kind_of(dst), IPV6);
    EXPECT_EQ(std::vector<uint8_t>(state(dst), state(dst) + 7), std::vector<uint8_t>(state(src), state(src) + 7));
    // The destination's length sub-instance finds its own state byte.
    addr_length_length_state_flag_set(h, 1, length_sub(dst), 0x44, &slot);
    EXPECT_EQ(state(dst)[6], 0x44);
    EXPECT_EQ(addr_length_length_get_value(h, 1, length_sub(dst), &slot), 32u);

    // A destination without state bytes: 22, yet the members still move.
    h.set_mode(Mode::off);
    void *plain = ip_address_create(h, 1);
    h.set_mode(Mode::tracked);
    slot = 0;
    ip_address_set(h, 1, plain, dst, &slot);
    EXPECT_EQ(slot, 22u);
    EXPECT_EQ(ref(dst, 2), nullptr);
    EXPECT_EQ(ref(plain, 2), a6);
    h.set_mode(Mode::off);
    for (void *u : {src, dst, plain}) ip_address_destroy(h, 1, u);
    ipv6_addr_destroy(h, 1, own6);
    ipv6_maddr_destroy(h, 1, own6m);
    EXPECT_FALSE(h.rec().double_release);
    h.expect_no_leaks();
}

TEST_F(Union, CopyOutCleanupGivesTheMembersToTheCopy) {
    Handle h;
    void *u = ip_address_create(h, 1), *copy = ip_address_create(h, 1);
    void *a6 = v6(h, 1);
    ip_address_v6_set(h, 1, u, a6, &slot);
    memcpy(copy, u, layout.base_size);
    ip_address_post_copyout_cleanup(h, 1, copy, u, &slot);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(ref(u, 2), nullptr);
    EXPECT_EQ(ref(copy, 2), a6);
    ip_address_destroy(h, 1, u);
    ip_address_destroy(h, 1, copy);
    EXPECT_FALSE(h.rec().double_release);
    h.expect_no_leaks();
}

}  // namespace
