// Faults the fuzzers and sweeps found, each kept as the smallest case that
// shows it (the inputs themselves replay from fuzz/regressions).
#include "tests/hardening/hardening.hpp"

#include <kvo_comm/kvo_comm_all.h>

#include <algorithm>
#include <functional>

namespace {

using namespace hard;

// A marshal whose domain lookup fails must not report success because the ra
// data lookup that follows succeeded: the pieces before it were not written.
TEST(Regression, RaDataLookupKeepsAnEarlierError) {
    for (const TypeOps &t : kvofuzz::types()) {
        if (!t.available || t.kind != Kind::record) continue;
        SCOPED_TRACE(t.name);
        // The handle is new for each type, so the ra data and the domain error set below do not
        // carry over to the next one.
        kvotest::Handle h;
        void *inst = t.create(h, oid);
        ASSERT_NE(inst, nullptr);
        ozm_handle_set_ra_data(h, inst, 0x1122334455667788u, 5);
        // The instance now has ra data to be found while the lookup of the type's domain fails
        // with 22. Since slot starts at 0, the 22 expected below can come only from the marshal,
        // and it has to survive the later lookup.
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
    // The sizeof function of a record takes the handle and that of the other kinds takes nothing,
    // so each branch resolves it with its own pointer type; a call through the wrong one would be
    // undefined behaviour.
    if (t.kind == Kind::record) return kvofuzz::resolve<uint32_t (*)(ozm_handle_t *)>(t.name, "sizeof")(h);
    return kvofuzz::resolve<uint32_t (*)()>(t.name, "sizeof")();
}

// Copies the instance's own bytes for a before and after comparison. Pointers inside it are
// compared as addresses and not followed, and n must not exceed the size of the instance.
std::vector<uint8_t> raw(const void *p, uint32_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    return {b, b + n};
}

// The counterpart of raw: the marshalled bytes show the content of an instance, including what it
// holds through pointers, so the two together tell a changed header or flag from a changed value.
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
    // Both must be found, since they are dereferenced below for each type in the table.
    ASSERT_TRUE(big && other_big);
    for (const TypeOps &t : kvofuzz::types()) {
        if (!t.available) continue;
        const auto set = kvofuzz::resolve<set_fn>(t.name, "set");
        const auto embed = kvofuzz::resolve<embed_fn>(t.name, "set_instance_embedded");
        const auto create_cr = kvofuzz::resolve<create_cr_fn>(t.name, "create_cr");
        ASSERT_TRUE(set && embed && create_cr) << t.name;
        // The type must not be its own foreign source, so ip_address is paired with vrf_info and
        // the rest with ip_address. As the source is at least as large as the type, a copy made in
        // spite of the mismatch would stay inside it and show up as changed bytes.
        const TypeOps &f = &t == big ? *other_big : *big;
        for (bool tracked_copies : {false, true}) {
            SCOPED_TRACE(t.name + (tracked_copies ? ", tracked, per-handle type info" : ", untracked"));
            kvotest::Handle h(tracked_copies ? kvotest::Mode::tracked : kvotest::Mode::no_block, tracked_copies);
            // Taken on this handle and not once per type, because a tracked handle makes a record
            // larger by its state bytes.
            const uint32_t size = size_of(t, h);
            auto s = samples(t, h);
            ASSERT_FALSE(s.empty());
            // The destination is a filled sample rather than a fresh instance, so that a refused
            // set has content it could damage.
            void *real = s.front();
            void *foreign = f.create(h, oid);
            ASSERT_NE(foreign, nullptr);

            // The pending error is what makes create_cr return the sink instead of a new instance.
            // It is cleared straight after the call, so that the 22 expected from the next
            // operation cannot be confused with it.
            h->stored_error = 12;
            void *sink = create_cr(h);
            ASSERT_NE(sink, nullptr);
            ozm_clear_last_error(h);
            kvotest::Handle plain;
            // The sink is measured on a separate default handle and not on h, whose size for a
            // record includes state bytes when it is tracked.
            const std::vector<uint8_t> zero(size_of(t, plain), 0);
            ASSERT_EQ(raw(sink, static_cast<uint32_t>(zero.size())), zero);

            // This operation has no slot to report through, so its refusal is read from the
            // handle's stored error, which is then cleared for the steps that follow.
            embed(h, oid, sink);
            EXPECT_EQ(h->stored_error, 22u) << "the embedded flag of the sink";
            ozm_clear_last_error(h);
            // The operation is looked up and called just when the type has it. Its return value is
            // not looked at; a write to the sink would show in the comparison with zeros after the
            // set.
            if (auto update = kvofuzz::resolve<int (*)(ozm_handle_t *, uint32_t, void *, uint32_t)>(
                    t.name, "offset_update")) {
                update(h, oid, sink, 0x1000);
            }
            uint32_t slot = 0;
            set(h, oid, sink, real, &slot);
            EXPECT_EQ(slot, 22u) << "a set into the sink";
            EXPECT_EQ(raw(sink, static_cast<uint32_t>(zero.size())), zero) << "the sink was written";

            // Two snapshots of the destination: the raw bytes are compared after each refused set,
            // and the form once after both, to show that content held outside the instance is
            // intact as well.
            const std::vector<uint8_t> before = raw(real, size);
            const std::vector<uint8_t> form = form_of(t, h, real);
            for (void *src : {sink, foreign}) {
                // Reset for each source, so the 22 from the sink cannot stand in for a missing 22
                // from the foreign instance.
                slot = 0;
                set(h, oid, real, src, &slot);
                EXPECT_EQ(slot, 22u) << (src == sink ? std::string("the sink") : f.name) << " as source";
                EXPECT_EQ(raw(real, size), before) << "the destination changed";
            }
            EXPECT_EQ(form_of(t, h, real), form);

            // The opposite case: a set that refused whatever it was given would pass the checks
            // above, so a source of the right type has to be taken and give the same form as the
            // original.
            void *copy = t.create(h, oid);
            ASSERT_NE(copy, nullptr);
            slot = 0;
            set(h, oid, copy, real, &slot);
            EXPECT_EQ(slot, 0u) << "an instance of the type itself";
            EXPECT_EQ(form_of(t, h, copy), form);

            // The copy, the foreign instance and the samples are destroyed, the destination among
            // them as the first sample. The sink is not, and the leak check has to hold all the
            // same.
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
    // The operation's name is put together from parent and member: ip_address and v4 give
    // ip_address_v4_set. Within this test the struct hides hard::Case.
    struct Case {
        const char *parent, *member, *member_type;
    };
    // The type, length and name members are embedded in the parent, so a set copies the source,
    // while v4 and v6m belong to the union, where a set hands the source over. Both ways of
    // storing a member are covered for that reason.
    const Case cases[] = {
        {"ip_address", "type", "addr_type"},   {"ip_address", "length", "addr_length"},
        {"ip_address", "v4", "ipv4_addr"},     {"ip_address", "v6m", "ipv6_maddr"},
        {"vrf_info", "name", "vrf_name"},      {"rg_info_new", "name", "rg_name"},
    };
    // A name that is not in the table throws, which fails the test; a misspelt entry is therefore
    // not passed over in silence. The result refers to the table's own element, not to a copy.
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
            // Same order as in the test above: set the error, take the member type's sink, clear
            // the error before a set is tried.
            h->stored_error = 12;
            void *sink = create_cr(h);
            ozm_clear_last_error(h);
            const uint32_t size = size_of(p, h);
            // One snapshot serves both sources, since neither may change the parent. On a tracked
            // handle the size includes the record's state bytes, so a state flag set before the
            // refusal would be noticed as well as a value.
            const std::vector<uint8_t> before = raw(parent, size);
            for (void *src : {sink, foreign}) {
                uint32_t slot = 0;
                set(h, oid, parent, src, &slot);
                EXPECT_EQ(slot, 22u) << (src == sink ? "the member type's sink" : "a foreign instance");
                EXPECT_EQ(raw(parent, size), before) << "the parent changed";
            }
            // Made after the refused sets and then accepted, which shows that the refusals came
            // from the type of the source and not from the state of the parent.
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
            // A member that the union took over is released together with its parent here. That is
            // why the condition above leaves v4 and v6m out: destroying them separately as well
            // would release them twice.
            p.destroy(h, oid, parent);
            h.expect_no_leaks();
        }
    }
}

// ---- an instance of another type --------------------------------------------------

// What an operation reported: its slot, or the handle's stored error for the
// operations without one.
using Run = std::function<uint32_t(ozm_handle_t *h, void *foreign, void *own)>;
// One signature for every operation, so the test can loop over a mixed list and expect the same
// number, 22, from each. The name is used just for the trace of a failure.
struct Op {
    std::string name;
    Run run;
};

// Shorthand for the lookup. Nothing but names is passed on, so F has to be written to match the
// library function exactly; a wrong parameter list would not be noticed when the pointer is
// resolved.
template <typename F> F fn(const std::string &type, const char *op) { return kvofuzz::resolve<F>(type, op); }

// The operations every type of t's kind has, each handed `foreign` where it
// takes an instance (own: an instance of t, where a second one is needed).
std::vector<Op> shared_ops(const TypeOps &t, const std::vector<uint8_t> &form, ozm_xml_doc_t doc) {
    using namespace kvo_sig;
    const std::string n = t.name;
    std::vector<Op> ops;
    // Adds an operation that reports through a slot. The slot starts at 0, so an operation that
    // does not object yields 0 and fails the comparison with 22. The call is captured by value
    // because the list outlives this function.
    auto slotted = [&](const char *op, std::function<void(ozm_handle_t *, void *, void *, uint32_t *)> call) {
        ops.push_back({op, [call](ozm_handle_t *h, void *f, void *own) {
                           uint32_t slot = 0;
                           call(h, f, own, &slot);
                           return slot;
                       }});
    };
    // Adds an operation that reports through the handle. Clearing the stored error first matters:
    // the operation before it in the list also left 22 there, and without the clear an operation
    // that reported nothing would seem to have refused.
    auto stored = [&](const char *op, std::function<void(ozm_handle_t *, void *, void *)> call) {
        ops.push_back({op, [call](ozm_handle_t *h, void *f, void *own) {
                           ozm_clear_last_error(h);
                           call(h, f, own);
                           return h->stored_error;
                       }});
    };
    uint8_t *buf = new uint8_t[4096];  // shared by the calls, freed with the table
    // Each lambda that writes output holds a share of the buffer, so it lives until the last of
    // them is gone, after this function has returned. The deleter has to be the array form because
    // the memory came from new[].
    std::shared_ptr<uint8_t> keep(buf, std::default_delete<uint8_t[]>());
    const bool record = t.kind == Kind::record;
    slotted("marshal", [&t, keep](ozm_handle_t *h, void *f, void *, uint32_t *s) { t.marshal(h, oid, keep.get(), f, 4096, s); });
    if (record) {
        // An enumeration's unmarshal writes a whole header into any 16 bytes.
        slotted("unmarshal", [&t, form](ozm_handle_t *h, void *f, void *, uint32_t *s) {
            t.unmarshal(h, oid, form.data(), f, static_cast<int32_t>(form.size()), 0, s);
        });
    }
    slotted("print", [&t, keep](ozm_handle_t *h, void *f, void *, uint32_t *s) {
        t.print(h, oid, reinterpret_cast<char *>(keep.get()), 0, "x", f, 4096, s);
    });
    slotted("to_xml", [&t, keep](ozm_handle_t *h, void *f, void *, uint32_t *s) {
        t.to_xml(h, oid, "x", reinterpret_cast<char *>(keep.get()), f, 4096, 0, s);
    });
    const std::string path = "/" + n;
    // The document is a sample of t itself and the path names its root element, so the XML gives
    // no cause for an error and the 22 has to come from the instance. The form handed to unmarshal
    // is a valid one for the same reason.
    slotted("from_xml", [&t, path, doc](ozm_handle_t *h, void *f, void *, uint32_t *s) {
        char msg[128];
        t.from_xml(h, oid, path.c_str(), doc, f, s, msg, sizeof msg);
    });
    // Without a handle: another type's instance compares and hashes as null.
    ops.push_back({"compare", [&t](ozm_handle_t *, void *f, void *own) {
                       // There is no error to read, so the result is translated into 22 when three
                       // things hold: the foreign instance sorts below the type's own, the own one
                       // sorts above it when the arguments are swapped, and it equals null.
                       return t.compare(f, own) < 0 && t.compare(own, f) > 0 && t.compare(f, nullptr) == 0 ? 22u : 0u;
                   }});
    // The second argument is the starting value, and getting it back unchanged is the outcome for
    // null. The 77 is arbitrary, chosen apart from 0 so that a hash of 0 does not pass.
    ops.push_back({"hash", [&t](ozm_handle_t *, void *f, void *) { return t.hash(f, 77) == 77 ? 22u : 0u; }});
    const auto set = fn<void (*)(ozm_handle_t *, uint32_t, void *, void *, uint32_t *)>(n, "set");
    // Here the foreign instance is the destination; the case where it is the source comes with the
    // record operations further down.
    slotted("set into it", [set](ozm_handle_t *h, void *f, void *own, uint32_t *s) { set(h, oid, f, own, s); });
    const auto get = fn<void *(*)(ozm_handle_t *, uint32_t, void *)>(n, "get");
    stored("get", [get](ozm_handle_t *h, void *f, void *) { EXPECT_EQ(get(h, oid, f), nullptr); });
    const auto embed = fn<void (*)(ozm_handle_t *, uint32_t, void *)>(n, "set_instance_embedded");
    stored("set_instance_embedded", [embed](ozm_handle_t *h, void *f, void *) { embed(h, oid, f); });
    const auto destroy = t.destroy;
    // The refusal must leave the instance alive: the operations after this one use it again, and
    // the test destroys it through its own type at the end.
    stored("destroy", [destroy](ozm_handle_t *h, void *f, void *) { destroy(h, oid, f); });
    const auto destroy_cr = fn<void (*)(ozm_handle_t *, void *)>(n, "destroy_cr");
    stored("destroy_cr", [destroy_cr](ozm_handle_t *h, void *f, void *) { destroy_cr(h, f); });
    const auto adjust = fn<int32_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(n, "adjust_variant");
    slotted("adjust_variant", [adjust](ozm_handle_t *h, void *f, void *, uint32_t *s) { adjust(h, oid, f, s); });
    const auto oids = fn<uint32_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(n, "get_oid_count");
    slotted("get_oid_count", [oids](ozm_handle_t *h, void *f, void *, uint32_t *s) { oids(h, oid, f, s); });
    const auto refs = fn<void (*)(ozm_handle_t *, uint32_t, void *, void *, void *, uint32_t *)>(n, "get_object_references");
    slotted("get_object_references", [refs](ozm_handle_t *h, void *f, void *, uint32_t *s) { refs(h, oid, f, nullptr, nullptr, s); });
    const auto print_cr = fn<uint32_t (*)(ozm_handle_t *, void *, char *, uint32_t)>(n, "print_cr");
    const auto toxml_cr = fn<uint32_t (*)(ozm_handle_t *, void *, char *, uint32_t)>(n, "toxml_cr");
    stored("print_cr", [print_cr, keep](ozm_handle_t *h, void *f, void *) {
        // Besides the stored error, the function returns the largest uint32_t in place of a
        // length, so a caller can tell the failure from an empty text of length 0.
        EXPECT_EQ(print_cr(h, f, reinterpret_cast<char *>(keep.get()), 4096), 0xFFFFFFFFu);
    });
    stored("toxml_cr", [toxml_cr, keep](ozm_handle_t *h, void *f, void *) {
        EXPECT_EQ(toxml_cr(h, f, reinterpret_cast<char *>(keep.get()), 4096), 0xFFFFFFFFu);
    });
    if (t.kind == Kind::enumeration) {
        const auto get_value = fn<uint32_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(n, "get_value");
        slotted("get_value", [get_value](ozm_handle_t *h, void *f, void *, uint32_t *s) { get_value(h, oid, f, s); });
        const auto set_value = fn<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *)>(n, "set_value");
        slotted("set_value", [set_value](ozm_handle_t *h, void *f, void *, uint32_t *s) { set_value(h, oid, f, 0, s); });
        const auto back = fn<uint32_t (*)(ozm_handle_t *, uint32_t, void *)>(n, "backpropagate");
        stored("backpropagate", [back](ozm_handle_t *h, void *f, void *) { EXPECT_EQ(back(h, oid, f), 0u); });
    }
    // These calls name channel_state directly instead of resolving by the type's name, so a
    // further type of this kind would need calls of its own to be covered.
    if (t.kind == Kind::flag) {
        slotted("get_value", [](ozm_handle_t *h, void *f, void *, uint32_t *s) { channel_state_get_value(h, oid, f, 1, s); });
        slotted("set_value", [](ozm_handle_t *h, void *f, void *, uint32_t *s) { channel_state_set_value(h, oid, f, 1, 1, s); });
        stored("set_cr", [](ozm_handle_t *h, void *f, void *) { channel_state_set_cr(h, f, 1, 1); });
        stored("get_cr", [](ozm_handle_t *h, void *f, void *) { channel_state_get_cr(h, f, 1); });
        stored("backpropagate", [](ozm_handle_t *h, void *f, void *) { EXPECT_EQ(channel_state_backpropagate(h, oid, f), 0u); });
    }
    // The operations from here on are looked up for records; for an enumeration or a flag the list
    // is complete at this point.
    if (!record) return ops;
    slotted("marshal_for_clone", [m = fn<marshal_fn>(n, "marshal_for_clone"), keep](ozm_handle_t *h, void *f, void *, uint32_t *s) {
        m(h, oid, keep.get(), f, 4096, s);
    });
    // dst starts as null and has to stay null, so a refused clone does not hand out a partly built
    // instance that the caller would then have to destroy.
    slotted("clone", [&t, keep](ozm_handle_t *h, void *f, void *, uint32_t *s) {
        void *dst = nullptr;
        t.clone(h, oid, f, &dst, keep.get(), 4096, s);
        EXPECT_EQ(dst, nullptr);
    });
    const auto clone_cr = fn<void *(*)(ozm_handle_t *, void *)>(n, "clone_cr");
    stored("clone_cr", [clone_cr](ozm_handle_t *h, void *f, void *) { EXPECT_EQ(clone_cr(h, f), nullptr); });
    // Mind the argument order: copy_cr takes the source first and the destination second, while
    // set takes the destination first. So "copy_cr from it" passes f before own, and "set from it"
    // passes own before f.
    const auto copy_cr = fn<void (*)(ozm_handle_t *, void *, void *)>(n, "copy_cr");
    stored("copy_cr from it", [copy_cr](ozm_handle_t *h, void *f, void *own) { copy_cr(h, f, own); });
    stored("copy_cr into it", [copy_cr](ozm_handle_t *h, void *f, void *own) { copy_cr(h, own, f); });
    slotted("set from it", [set](ozm_handle_t *h, void *f, void *own, uint32_t *s) { set(h, oid, own, f, s); });
    // A length of 0 goes with the stored error, so a caller that sizes a buffer by the result gets
    // no made-up length from a foreign header.
    stored("len", [&t](ozm_handle_t *h, void *f, void *) { EXPECT_EQ(t.len(h, oid, f), 0u); });
    const auto len_cr = fn<uint32_t (*)(ozm_handle_t *, const void *)>(n, "len_cr");
    stored("len_cr", [len_cr](ozm_handle_t *h, void *f, void *) { EXPECT_EQ(len_cr(h, f), 0u); });
    const auto back = fn<uint32_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t)>(n, "type_type_backpropagate");
    stored("type_type_backpropagate", [back](ozm_handle_t *h, void *f, void *) { EXPECT_EQ(back(h, oid, f, 0), 0u); });
    const auto all_flags = fn<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t)>(n, "set_all_state_tracking_flag");
    stored("set_all_state_tracking_flag", [all_flags](ozm_handle_t *h, void *f, void *) { all_flags(h, oid, f, 1); });
    const auto update = fn<int (*)(ozm_handle_t *, uint32_t, void *, uint32_t)>(n, "offset_update");
    // This operation and offset_remove return their status directly, so neither wrapper fits and
    // the return value itself is compared with 22.
    ops.push_back({"offset_update", [update](ozm_handle_t *h, void *f, void *) { return static_cast<uint32_t>(update(h, oid, f, 64)); }});
    const auto remove = fn<int (*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(n, "offset_remove");
    ops.push_back({"offset_remove", [remove](ozm_handle_t *h, void *f, void *) {
                       uint32_t x = 0;
                       return static_cast<uint32_t>(remove(h, oid, f, &x));
                   }});
    const auto cleanup = fn<void (*)(ozm_handle_t *, uint32_t, void *, void *, uint32_t *)>(n, "post_copyout_cleanup");
    // The foreign instance is passed for both pointer arguments, so whichever of them is looked at
    // first is of the wrong type.
    slotted("post_copyout_cleanup", [cleanup](ozm_handle_t *h, void *f, void *, uint32_t *s) { cleanup(h, oid, f, f, s); });
    return ops;
}

// Member operations, one of each kind of member (by the type they belong to).
std::vector<std::pair<std::string, std::vector<Op>>> member_ops() {
    // Unlike the helpers in shared_ops, these return the operation, so that it can stand directly
    // in the table below, and they leave out own, which the member operations do not need.
    auto slotted = [](const char *op, std::function<void(ozm_handle_t *, void *, uint32_t *)> call) {
        return Op{op, [call](ozm_handle_t *h, void *f, void *) {
                      uint32_t slot = 0;
                      call(h, f, &slot);
                      return slot;
                  }};
    };
    auto stored = [](const char *op, std::function<void(ozm_handle_t *, void *)> call) {
        return Op{op, [call](ozm_handle_t *h, void *f, void *) {
                      ozm_clear_last_error(h);
                      call(h, f);
                      return h->stored_error;
                  }};
    };
    // Static storage lets the lambdas use these without capturing them and keeps them valid after
    // this function returns. They serve as both input and output of the member calls, and arr
    // receives the pointer from the state flag array call.
    static uint8_t bytes[64];
    static char text[64];
    static uint8_t *arr;
    return {
        {"timestamp",
         {slotted("second_get", [](ozm_handle_t *h, void *f, uint32_t *s) { timestamp_second_get(h, oid, f, s); }),
          slotted("second_get_value", [](ozm_handle_t *h, void *f, uint32_t *s) { timestamp_second_get_value(h, oid, f, s); }),
          slotted("second_set", [](ozm_handle_t *h, void *f, uint32_t *s) {
              // The plain set takes the value by address, while second_set_value takes it
              // directly, so a variable is needed for the length of the call.
              const uint32_t v = 5;
              timestamp_second_set(h, oid, f, &v, s);
          }),
          slotted("second_set_value", [](ozm_handle_t *h, void *f, uint32_t *s) { timestamp_second_set_value(h, oid, f, 5, s); }),
          slotted("second_state_flag_get", [](ozm_handle_t *h, void *f, uint32_t *s) { timestamp_second_state_flag_get(h, oid, f, s); }),
          slotted("second_state_flag_set", [](ozm_handle_t *h, void *f, uint32_t *s) { timestamp_second_state_flag_set(h, oid, f, 2, s); }),
          slotted("get_all", [](ozm_handle_t *h, void *f, uint32_t *s) {
              uint32_t a = 0, b = 0;
              timestamp_get_all(h, oid, f, &a, &b, s);
          }),
          slotted("set_all", [](ozm_handle_t *h, void *f, uint32_t *s) { timestamp_set_all(h, oid, f, 1, 2, s); })}},
        {"time_second",
         {slotted("time_get", [](ozm_handle_t *h, void *f, uint32_t *s) { time_second_time_get(h, oid, f, text, sizeof text, s); }),
          slotted("time_set", [](ozm_handle_t *h, void *f, uint32_t *s) { time_second_time_set(h, oid, f, "ab", 2, s); }),
          stored("time_set_cr", [](ozm_handle_t *h, void *f) { time_second_time_set_cr(h, f, "ab", 2); })}},
        {"ozm_vstring",
         {slotted("vstring_get", [](ozm_handle_t *h, void *f, uint32_t *s) { ozm_vstring_vstring_get(h, oid, f, text, sizeof text, s); }),
          slotted("vstring_set", [](ozm_handle_t *h, void *f, uint32_t *s) { ozm_vstring_vstring_set(h, oid, f, "ab", 2, s); }),
          stored("vstring_set_cr", [](ozm_handle_t *h, void *f) { ozm_vstring_vstring_set_cr(h, f, "ab", 2); }),
          slotted("len_get_value", [](ozm_handle_t *h, void *f, uint32_t *s) { ozm_vstring_len_get_value(h, oid, f, s); }),
          slotted("vstring_state_flag_get", [](ozm_handle_t *h, void *f, uint32_t *s) { ozm_vstring_vstring_state_flag_get(h, oid, f, s); })}},
        {"kvo_bytestr",
         {slotted("bytes_get_mem", [](ozm_handle_t *h, void *f, uint32_t *s) { kvo_bytestr_bytes_get_mem(h, oid, f, bytes, 0, s); }),
          slotted("bytes_set_mem", [](ozm_handle_t *h, void *f, uint32_t *s) { kvo_bytestr_bytes_set_mem(h, oid, f, bytes, 3, s); }),
          slotted("bytes_get", [](ozm_handle_t *h, void *f, uint32_t *s) { kvo_bytestr_bytes_get(h, oid, f, 0, s); }),
          slotted("bytes_get_value", [](ozm_handle_t *h, void *f, uint32_t *s) { kvo_bytestr_bytes_get_value(h, oid, f, 0, s); }),
          slotted("bytes_set", [](ozm_handle_t *h, void *f, uint32_t *s) { kvo_bytestr_bytes_set(h, oid, f, 0, bytes, s); }),
          slotted("bytes_set_value", [](ozm_handle_t *h, void *f, uint32_t *s) { kvo_bytestr_bytes_set_value(h, oid, f, 0, 1, s); }),
          slotted("bytes_state_flag_whole_get", [](ozm_handle_t *h, void *f, uint32_t *s) { kvo_bytestr_bytes_state_flag_whole_get(h, oid, f, s); }),
          slotted("bytes_state_flag_set", [](ozm_handle_t *h, void *f, uint32_t *s) { kvo_bytestr_bytes_state_flag_set(h, oid, f, 0, 2, s); }),
          slotted("bytes_state_flag_get_arr", [](ozm_handle_t *h, void *f, uint32_t *s) { kvo_bytestr_bytes_state_flag_get_arr(h, oid, f, &arr, s); })}},
        {"en_address",
         {slotted("addr_get_mem", [](ozm_handle_t *h, void *f, uint32_t *s) { en_address_addr_get_mem(h, oid, f, bytes, 6, s); }),
          slotted("addr_set_mem", [](ozm_handle_t *h, void *f, uint32_t *s) { en_address_addr_set_mem(h, oid, f, bytes, 6, s); }),
          slotted("addr_get_value", [](ozm_handle_t *h, void *f, uint32_t *s) { en_address_addr_get_value(h, oid, f, 5, s); }),
          slotted("addr_set_value", [](ozm_handle_t *h, void *f, uint32_t *s) { en_address_addr_set_value(h, oid, f, 5, 1, s); }),
          slotted("addr_state_flag_get", [](ozm_handle_t *h, void *f, uint32_t *s) { en_address_addr_state_flag_get(h, oid, f, 5, s); }),
          slotted("addr_state_flag_set_arr", [](ozm_handle_t *h, void *f, uint32_t *s) { en_address_addr_state_flag_set_arr(h, oid, f, bytes, 6, s); })}},
        {"ip_address",
         {slotted("type_get_value", [](ozm_handle_t *h, void *f, uint32_t *s) { ip_address_type_get_value(h, oid, f, s); }),
          slotted("type_set_value", [](ozm_handle_t *h, void *f, uint32_t *s) { ip_address_type_set_value(h, oid, f, 2, s); }),
          slotted("length_get", [](ozm_handle_t *h, void *f, uint32_t *s) { ip_address_length_get(h, oid, f, s); }),
          slotted("v6_get", [](ozm_handle_t *h, void *f, uint32_t *s) { ip_address_v6_get(h, oid, f, s); }),
          slotted("v6_set", [](ozm_handle_t *h, void *f, uint32_t *s) { ip_address_v6_set(h, oid, f, nullptr, s); }),
          slotted("v6_get_detach", [](ozm_handle_t *h, void *f, uint32_t *s) { ip_address_v6_get_detach(h, oid, f, s); }),
          slotted("v6_state_flag_set", [](ozm_handle_t *h, void *f, uint32_t *s) { ip_address_v6_state_flag_set(h, oid, f, 2, s); })}},
        {"vrf_info",
         {slotted("name_get", [](ozm_handle_t *h, void *f, uint32_t *s) { vrf_info_name_get(h, oid, f, s); }),
          slotted("vrf_id_set_value", [](ozm_handle_t *h, void *f, uint32_t *s) { vrf_info_vrf_id_set_value(h, oid, f, 3, s); }),
          slotted("name_state_flag_get", [](ozm_handle_t *h, void *f, uint32_t *s) { vrf_info_name_state_flag_get(h, oid, f, s); })}},
    };
}

// Every operation that takes an instance, handed one of another type: 22 (in
// its slot, or for an operation without a slot in the handle's stored error;
// compare and hash take it as null), and nothing else: no byte of it
// written, no hook called, nothing read past its header. The foreign instance
// is a 16-byte enumeration for records, so that the address sanitizer sees
// a read of the record's fields in it; per-handle type info copies of the
// type's own instances are still its own.
TEST(Regression, InstancesOfAnotherTypeAreRefused) {
    const TypeOps *small = kvofuzz::find_type("addr_type"), *record = kvofuzz::find_type("timestamp");
    ASSERT_TRUE(small && record);
    // Built once, because the table does not depend on the type under test or on the handle; the
    // shared operations have to be rebuilt for each pass.
    const auto members = member_ops();
    for (const TypeOps &t : kvofuzz::types()) {
        if (!t.available) continue;
        // Records are given an addr_type, and the other kinds, addr_type itself included, are
        // given a timestamp. In either case the foreign instance is of a different type from t.
        const TypeOps &f = t.kind == Kind::record && &t != small ? *small : *record;
        for (bool copies : {false, true}) {
            kvotest::Mode mode = copies ? kvotest::Mode::tracked : kvotest::Mode::no_block;
            SCOPED_TRACE(t.name + " given a " + f.name + (copies ? ", tracked, per-handle type info" : ""));
            kvotest::Handle h(mode, copies);
            void *own = t.create(h, oid);
            void *foreign = f.create(h, oid);
            ASSERT_TRUE(own && foreign);
            // The buffer is sized by marshal_len and then cut to the length that marshal returned,
            // so unmarshal later gets exactly one complete form of this type.
            std::vector<uint8_t> form(t.marshal_len(h, own));
            uint32_t slot = 0;
            form.resize(t.marshal(h, oid, form.data(), own, static_cast<int32_t>(form.size()), &slot));
            ASSERT_EQ(slot, 0u);
            const std::string xml = sample_xml(t, mode);
            char msg[128];
            ozm_xml_doc_t doc = ozm_xml_parse(xml.data(), xml.size(), msg, sizeof msg);
            ASSERT_NE(doc, nullptr) << xml;
            // The list holds its own copy of the form but just the handle of the parsed document,
            // so doc must stay allocated until the last operation has run.
            std::vector<Op> ops = shared_ops(t, form, doc);
            // The member operations are appended for the type they belong to; a type without an
            // entry in the table is run through the shared ones alone.
            for (const auto &m : members)
                if (m.first == t.name) ops.insert(ops.end(), m.second.begin(), m.second.end());
            const uint32_t size = size_of(f, h);
            // Taken once, after the setup and before the first operation. Both instances have to
            // match these bytes after each operation, so one that wrote something is named by the
            // trace at the first mismatch.
            const std::vector<uint8_t> before = raw(foreign, size), own_before = raw(own, size_of(t, h));
            for (const Op &op : ops) {
                SCOPED_TRACE(t.name + "_" + op.name);
                // Cleared before each operation, so that a logged write or counter belongs to the
                // operation named in the trace and not to the setup or to an earlier one.
                h.rec().clear_logs();
                // Counted anew each time, as the two instances may hold blocks of their own; what
                // matters is that the number is the same after the operation as before it.
                const size_t live = h.rec().live.size();
                EXPECT_EQ(op.run(h, foreign, own), 22u);
                EXPECT_EQ(raw(foreign, size), before) << "the foreign instance changed";
                EXPECT_EQ(raw(own, size_of(t, h)), own_before) << "the type's own instance changed";
                EXPECT_TRUE(h.rec().writes.empty()) << "a write was logged";
                EXPECT_TRUE(h.rec().counters.empty()) << "a counter changed";
                EXPECT_EQ(h.rec().live.size(), live) << "a block was allocated or released";
            }
            // The from_xml operation was the user of this document, and the loop over the
            // operations is over, so it can be released.
            ozm_xml_free(doc);
            // The foreign instance has been through destroy and destroy_cr of the wrong type and
            // is destroyed here by its own. If either of those had released it after all, this
            // would be a second release; if it had lost track of a block, the leak check would
            // tell.
            f.destroy(h, oid, foreign);
            t.destroy(h, oid, own);
            h.expect_no_leaks();
        }
    }
}

}  // namespace
