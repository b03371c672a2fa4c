// Faults the fuzzers and sweeps found, each kept as the smallest case that
// shows it (the inputs themselves replay from fuzz/regressions).
#include "tests/hardening/hardening.hpp"

#include <algorithm>

namespace {

using namespace hard;

// A marshal whose domain lookup fails must not report success because the ra
// data lookup that follows succeeded: the pieces before it were not written.
TEST(Regression, RaDataLookupKeepsAnEarlierError) {
    for (const TypeOps &t : kvofuzz::types()) {
        if (!t.available || t.kind != Kind::record) continue;
        SCOPED_TRACE(t.name);
        kvotest::Handle h;
        void *inst = t.create(h, oid);
        ASSERT_NE(inst, nullptr);
        ozm_handle_set_ra_data(h, inst, 0x1122334455667788u, 5);
        ozm_handle_set_domain_error(h, t.name.c_str(), 22);
        std::vector<uint8_t> buf(256);
        uint32_t slot = 0;
        t.marshal(h, oid, buf.data(), inst, static_cast<int32_t>(buf.size()), &slot);
        EXPECT_EQ(slot, 22u);
        t.destroy(h, oid, inst);
    }
}

using set_fn = void (*)(ozm_handle_t *, uint32_t, void *, void *, uint32_t *);
using embed_fn = void (*)(ozm_handle_t *, uint32_t, void *);
using create_cr_fn = void *(*)(ozm_handle_t *);

// Instance size on a handle: a record counts its state bytes on a tracked one.
uint32_t size_of(const TypeOps &t, ozm_handle_t *h) {
    if (t.kind == Kind::record) return kvofuzz::resolve<uint32_t (*)(ozm_handle_t *)>(t.name, "sizeof")(h);
    return kvofuzz::resolve<uint32_t (*)()>(t.name, "sizeof")();
}

std::vector<uint8_t> raw(const void *p, uint32_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    return {b, b + n};
}

std::vector<uint8_t> form_of(const TypeOps &t, ozm_handle_t *h, void *inst) {
    kvofuzz::Faults f(t.name);
    return kvofuzz::marshal_form(f, t, h, inst).bytes;
}

// The error sink a _cr create hands out with an error pending stays
// zero-filled: its embedded flag and a whole-instance set into it are refused
// with 22. A whole-instance set takes only an instance of its own type as
// source (through the handle's type info copy or not): the sink, or an
// instance of another type, is refused with 22 and the destination is kept as
// it was, so destroying it afterwards is sound.
TEST(Regression, ErrorSinksStayZeroAndSetTakesOnlyItsOwnType) {
    const TypeOps *big = nullptr, *other_big = nullptr;  // foreign sources of at least the type's size
    for (const TypeOps &t : kvofuzz::types()) {
        if (t.name == "ip_address") big = &t;
        if (t.name == "vrf_info") other_big = &t;
    }
    ASSERT_TRUE(big && other_big);
    for (const TypeOps &t : kvofuzz::types()) {
        if (!t.available) continue;
        const auto set = kvofuzz::resolve<set_fn>(t.name, "set");
        const auto embed = kvofuzz::resolve<embed_fn>(t.name, "set_instance_embedded");
        const auto create_cr = kvofuzz::resolve<create_cr_fn>(t.name, "create_cr");
        ASSERT_TRUE(set && embed && create_cr) << t.name;
        const TypeOps &f = &t == big ? *other_big : *big;
        for (bool tracked_copies : {false, true}) {
            SCOPED_TRACE(t.name + (tracked_copies ? ", tracked, per-handle type info" : ", untracked"));
            kvotest::Handle h(tracked_copies ? kvotest::Mode::tracked : kvotest::Mode::no_block, tracked_copies);
            const uint32_t size = size_of(t, h);
            auto s = samples(t, h);
            ASSERT_FALSE(s.empty());
            void *real = s.front();
            void *foreign = f.create(h, oid);
            ASSERT_NE(foreign, nullptr);

            h->stored_error = 12;
            void *sink = create_cr(h);
            ASSERT_NE(sink, nullptr);
            ozm_clear_last_error(h);
            kvotest::Handle plain;
            const std::vector<uint8_t> zero(size_of(t, plain), 0);
            ASSERT_EQ(raw(sink, static_cast<uint32_t>(zero.size())), zero);

            embed(h, oid, sink);
            EXPECT_EQ(h->stored_error, 22u) << "the embedded flag of the sink";
            ozm_clear_last_error(h);
            if (auto update = kvofuzz::resolve<int (*)(ozm_handle_t *, uint32_t, void *, uint32_t)>(
                    t.name, "offset_update")) {
                update(h, oid, sink, 0x1000);
            }
            uint32_t slot = 0;
            set(h, oid, sink, real, &slot);
            EXPECT_EQ(slot, 22u) << "a set into the sink";
            EXPECT_EQ(raw(sink, static_cast<uint32_t>(zero.size())), zero) << "the sink was written";

            const std::vector<uint8_t> before = raw(real, size);
            const std::vector<uint8_t> form = form_of(t, h, real);
            for (void *src : {sink, foreign}) {
                slot = 0;
                set(h, oid, real, src, &slot);
                EXPECT_EQ(slot, 22u) << (src == sink ? std::string("the sink") : f.name) << " as source";
                EXPECT_EQ(raw(real, size), before) << "the destination changed";
            }
            EXPECT_EQ(form_of(t, h, real), form);

            void *copy = t.create(h, oid);
            ASSERT_NE(copy, nullptr);
            slot = 0;
            set(h, oid, copy, real, &slot);
            EXPECT_EQ(slot, 0u) << "an instance of the type itself";
            EXPECT_EQ(form_of(t, h, copy), form);

            t.destroy(h, oid, copy);
            f.destroy(h, oid, foreign);
            for (void *p : s) t.destroy(h, oid, p);
            h.expect_no_leaks();
        }
    }
}

// A member set whose source is an instance of another type (an embedded
// enumeration or record, a union member) takes only an instance of the
// member's type: the member type's error sink or a foreign instance is refused
// with 22 before the parent changes at all (no value, no state flag, no
// modified mark), and the union never comes to own such an instance.
TEST(Regression, MemberSetsTakeOnlyTheMembersType) {
    struct Case {
        const char *parent, *member, *member_type;
    };
    const Case cases[] = {
        {"ip_address", "type", "addr_type"},   {"ip_address", "length", "addr_length"},
        {"ip_address", "v4", "ipv4_addr"},     {"ip_address", "v6m", "ipv6_maddr"},
        {"vrf_info", "name", "vrf_name"},      {"rg_info_new", "name", "rg_name"},
    };
    auto type = [](const char *name) -> const TypeOps & {
        for (const TypeOps &t : kvofuzz::types())
            if (t.name == name) return t;
        throw std::runtime_error(name);
    };
    for (const Case &k : cases) {
        const TypeOps &p = type(k.parent), &m = type(k.member_type);
        // A foreign source of at least the member type's size.
        const TypeOps &f = type(std::string(k.member_type) == "ipv6_maddr" ? "ip_address" : "ipv6_maddr");
        const auto set = kvofuzz::resolve<set_fn>(k.parent, (std::string(k.member) + "_set").c_str());
        const auto create_cr = kvofuzz::resolve<create_cr_fn>(k.member_type, "create_cr");
        ASSERT_TRUE(set && create_cr) << k.parent << "_" << k.member << "_set";
        for (bool tracked : {false, true}) {
            SCOPED_TRACE(std::string(k.parent) + "_" + k.member + "_set" + (tracked ? ", tracked" : ""));
            kvotest::Handle h(tracked ? kvotest::Mode::tracked : kvotest::Mode::no_block);
            void *parent = p.create(h, oid);
            void *foreign = f.create(h, oid);
            ASSERT_TRUE(parent && foreign);
            h->stored_error = 12;
            void *sink = create_cr(h);
            ozm_clear_last_error(h);
            const uint32_t size = size_of(p, h);
            const std::vector<uint8_t> before = raw(parent, size);
            for (void *src : {sink, foreign}) {
                uint32_t slot = 0;
                set(h, oid, parent, src, &slot);
                EXPECT_EQ(slot, 22u) << (src == sink ? "the member type's sink" : "a foreign instance");
                EXPECT_EQ(raw(parent, size), before) << "the parent changed";
            }
            void *own = m.create(h, oid);
            ASSERT_NE(own, nullptr);
            uint32_t slot = 0;
            set(h, oid, parent, own, &slot);
            EXPECT_EQ(slot, 0u) << "an instance of the member's type";
            // A union member now belongs to the union; an embedded one was copied.
            if (std::string(k.parent) != "ip_address" || std::string(k.member) == "type" ||
                std::string(k.member) == "length")
                m.destroy(h, oid, own);
            f.destroy(h, oid, foreign);
            p.destroy(h, oid, parent);
            h.expect_no_leaks();
        }
    }
}

}  // namespace
