// Allocation failures: every operation that allocates runs with its k-th
// allocation failing, for k = 1, 2, ... until it completes without a failure.
// Each failure must be reported (error 12, a null result or the error sink
// instance), leak nothing, and leave every instance sound and destroyable.
#include "tests/hardening/hardening.hpp"

#include <functional>

namespace {

using namespace hard;
using kvotest::Handle;

// Everything one run of an operation needs, made while allocation works.
struct Env {
    Env(const TypeOps &type, kvotest::Mode m) : t(type), h(m) {}
    // The body runs before the members are destroyed, so h is still alive for these calls. Entries
    // that are null, or that the test set to null after destroying them itself, are skipped. What
    // is left is freed here when a run ends early, such as after a prepare that returned false.
    ~Env() {
        for (void *p : owned)
            if (p) t.destroy(h, oid, p);
    }
    // Accepts null as well, so the result of a create can be passed straight through and tested by
    // the caller.
    void *keep(void *p) {
        owned.push_back(p);
        return p;
    }
    const TypeOps &t;
    Handle h;
    std::vector<void *> owned;  // destroyed at the end, also after a failure
    // Does not own: the pointer is also in owned. While it stays null, the check of the instance
    // after the run is skipped, so an operation opts in by setting it.
    void *inst = nullptr;       // the instance the operation works on
    void *src = nullptr;
    std::vector<uint8_t> form;
    std::string xml;
    // Stays 0 unless unmarshal_into ran.
    uint32_t consumed = 0;  // what an unmarshal returned
};

// The split matters for counting: prepare runs before the failure is armed, so only the
// allocations made in run are numbered by k.
struct Op {
    const char *name;
    // Prepares the run; false when the operation does not apply to the type.
    std::function<bool(Env &)> prepare;
    // Runs it and returns what it reported: 0 for success, else the error.
    std::function<uint32_t(Env &)> run;
};

bool fresh(Env &e) { return (e.inst = e.keep(e.t.create(e.h, oid))) != nullptr; }
// Every sample goes into owned so that it is destroyed with the run, but only the first one is
// worked on. A type without samples gives false, and the operation is left out for it.
bool with_sample(Env &e) {
    auto s = samples(e.t, e.h);
    for (void *p : s) e.keep(p);
    e.src = s.empty() ? nullptr : s.front();
    return e.src != nullptr;
}

// The error travels back as the result and the byte count through e.consumed, because the test
// judges the two separately. slot starts at 0, so an untouched slot reads as success.
uint32_t unmarshal_into(Env &e, uint32_t opt) {
    kvofuzz::Bytes in(e.form.data(), e.form.size());
    uint32_t slot = 0;
    e.consumed = e.t.unmarshal(e.h, oid, in.data(), e.inst, static_cast<int32_t>(in.size()), opt, &slot);
    return slot;
}

// The path handed over is the root element, "/timestamp" for the type timestamp. The document is
// freed whether or not the read failed, and msg is dropped because only the error number is
// judged.
uint32_t from_xml_into(Env &e) {
    ozm_xml_doc_t doc = kvotest::parse_xml(e.xml);
    uint32_t slot = 0;
    char msg[128] = "";
    e.t.from_xml(e.h, oid, ("/" + e.t.name).c_str(), doc, e.inst, &slot, msg, sizeof msg);
    ozm_xml_free(doc);
    return slot;
}

// F is chosen by the caller and cannot be deduced, so it must match the signature of the named
// function. Each prepare tests the result, or the table entry behind it, before run calls through
// it without a test.
template <typename F> F fn(const TypeOps &t, const char *op) { return kvofuzz::resolve<F>(t.name, op); }

using text_set_fn = void (*)(ozm_handle_t *, uint32_t, void *, const char *, uint32_t, uint32_t *);
using bytes_mem_fn = void (*)(ozm_handle_t *, uint32_t, void *, const uint8_t *, uint32_t, uint32_t *);
using bytes_set_fn = void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, const uint8_t *, uint32_t *);
using bytes_value_fn = void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint8_t, uint32_t *);

// The text member's write of each type that has one.
const char *text_setter(const std::string &type) {
    static const std::pair<const char *, const char *> all[] = {
        {"ozm_vstring", "vstring_set"},       {"ozm_password_vstring", "password_set"},
        {"ozm_username_vstring", "username_set"}, {"ozm_aes_password_vstring", "password_set"},
        {"ozm_aes_vstring", "aes_string_set"}, {"acl_handle", "name_set"},
        {"kvo_handle_name", "name_set"},       {"if_name", "name_set"},
        {"route_map_name", "str_set"},         {"vrf_name", "str_set"},
        {"rg_name", "str_set"},
    };
    for (const auto &[t, op] : all)
        if (type == t) return op;
    // Null makes the prepare of both text operations false before any instance is made.
    return nullptr;
}

// The names are more than labels: the test picks out operations by the prefixes "unmarshal" and
// "from_xml", to skip them without input and to check the returned count. A renamed or new entry
// has to keep to that.
std::vector<Op> ops() {
    std::vector<Op> v;
    // create has no error slot, so a null result is turned into 12 here. inst stays unset, as a
    // failed run has nothing to exercise.
    v.push_back({"create", [](Env &) { return true; },
                 [](Env &e) -> uint32_t { return e.keep(e.t.create(e.h, oid)) ? 0 : 12; }});
    // The result is never null, so success cannot be told from the pointer. The error is read from
    // the handle instead, which the test clears just before the run.
    v.push_back({"create_cr",
                 [](Env &e) { return fn<void *(*)(ozm_handle_t *)>(e.t, "create_cr") != nullptr; },
                 [](Env &e) -> uint32_t {
                     void *p = e.keep(fn<void *(*)(ozm_handle_t *)>(e.t, "create_cr")(e.h));
                     EXPECT_NE(p, nullptr) << "create_cr gives the error sink, never null";
                     return e.h->stored_error;
                 }});
    // dst is null after a failure and keep takes that. The expectation ties both results together:
    // an error with an instance, or neither of them, is a fault.
    v.push_back({"clone", [](Env &e) { return e.t.clone && with_sample(e); },
                 [](Env &e) -> uint32_t {
                     std::vector<uint8_t> buf(4096);
                     void *dst = nullptr;
                     uint32_t slot = 0;
                     e.t.clone(e.h, oid, e.src, &dst, buf.data(), static_cast<uint32_t>(buf.size()), &slot);
                     EXPECT_EQ(slot != 0, dst == nullptr) << "a clone gives an instance exactly when it succeeds";
                     e.keep(dst);
                     return slot;
                 }});
    // The lookups come first in the condition, so no instances are made for a type that lacks the
    // functions. Without a slot parameter the error is again read from the handle, and the
    // destination is exercised afterwards.
    v.push_back({"copy_cr",
                 [](Env &e) {
                     return e.t.clone && fn<void (*)(ozm_handle_t *, void *, void *)>(e.t, "copy_cr") &&
                            with_sample(e) && fresh(e);
                 },
                 [](Env &e) -> uint32_t {
                     fn<void (*)(ozm_handle_t *, void *, void *)>(e.t, "copy_cr")(e.h, e.src, e.inst);
                     return e.h->stored_error;
                 }});
    // The target already holds values here, unlike the plain "unmarshal" below, so a failure
    // strikes while old content is being replaced. opt is captured by value because the lambda
    // outlives the loop variable.
    for (uint32_t opt : {0u, 1u}) {
        v.push_back({opt ? "unmarshal into a sample, option word 1" : "unmarshal into a sample", with_sample,
                     [opt](Env &e) -> uint32_t {
                         e.inst = e.src;
                         return unmarshal_into(e, opt);
                     }});
    }
    v.push_back({"unmarshal", fresh, [](Env &e) { return unmarshal_into(e, 0); }});
    v.push_back({"from_xml", fresh, from_xml_into});
    v.push_back({"from_xml into a sample", with_sample, [](Env &e) {
                     e.inst = e.src;
                     return from_xml_into(e);
                 }});
    // The length is passed apart from the text and must match it: the literal has exactly 20
    // characters.
    v.push_back({"text write", [](Env &e) { return text_setter(e.t.name) && fresh(e); },
                 [](Env &e) -> uint32_t {
                     uint32_t slot = 0;
                     fn<text_set_fn>(e.t, text_setter(e.t.name))(e.h, oid, e.inst, "a text of 20 chars..", 20,
                                                                  &slot);
                     return slot;
                 }});
    // Writes 3 characters over a sample's text, so the failure meets an instance that already has
    // content. It must still pass the exercise afterwards.
    v.push_back({"text rewrite", [](Env &e) { return text_setter(e.t.name) && with_sample(e); },
                 [](Env &e) -> uint32_t {
                     uint32_t slot = 0;
                     fn<text_set_fn>(e.t, text_setter(e.t.name))(e.h, oid, e.src, "xyz", 3, &slot);
                     e.inst = e.src;
                     return slot;
                 }});
    v.push_back({"byte write", [](Env &e) { return fn<bytes_mem_fn>(e.t, "bytes_set_mem") && with_sample(e); },
                 [](Env &e) -> uint32_t {
                     const uint8_t data[5] = {9, 8, 7, 6, 5};
                     uint32_t slot = 0;
                     fn<bytes_mem_fn>(e.t, "bytes_set_mem")(e.h, oid, e.src, data, 5, &slot);
                     e.inst = e.src;
                     return slot;
                 }});
    // 9 is a position and not a length: only the single byte b lies behind the pointer.
    v.push_back({"byte growth", [](Env &e) { return fn<bytes_set_fn>(e.t, "bytes_set") && with_sample(e); },
                 [](Env &e) -> uint32_t {
                     const uint8_t b = 7;
                     uint32_t slot = 0;
                     fn<bytes_set_fn>(e.t, "bytes_set")(e.h, oid, e.src, 9, &b, &slot);
                     e.inst = e.src;
                     return slot;
                 }});
    // The arguments are position 3, then value 7. fresh has already set inst, so run need not.
    v.push_back({"byte growth on a fresh instance",
                 [](Env &e) { return fn<bytes_value_fn>(e.t, "bytes_set_value") && fresh(e); },
                 [](Env &e) -> uint32_t {
                     uint32_t slot = 0;
                     fn<bytes_value_fn>(e.t, "bytes_set_value")(e.h, oid, e.inst, 3, 7, &slot);
                     return slot;
                 }});
    return v;
}

class AllocationFailure : public ::testing::TestWithParam<Case> {};

TEST_P(AllocationFailure, EveryAllocationPointFailsCleanly) {
    const TypeOps &t = *GetParam().t;
    const kvotest::Mode mode = GetParam().mode;
    // Forms and document are made once, before any failure is armed, and copied into each Env.
    const auto forms = sample_forms(t, mode);
    const std::string xml = sample_xml(t, mode);
    uint32_t points = 0;
    for (const Op &op : ops()) {
        const std::string name = op.name;
        if ((name.find("unmarshal") == 0 && forms.empty()) || (name.find("from_xml") == 0 && xml.empty()))
            continue;
        // The loop normally ends at the first run that makes fewer than k allocations; 1000 is
        // only a cap. With three allocations, k = 1, 2 and 3 each hit, k = 4 completes and must
        // report 0, and points grows by 3.
        for (uint32_t k = 1; k < 1000; ++k) {
            SCOPED_TRACE(name + ", allocation " + std::to_string(k) + " fails");
            // A new handle and new instances for each k, so the damage of one failure cannot carry
            // over into the next run.
            Env e(t, mode);
            if (!forms.empty()) e.form = forms.front();
            e.xml = xml;
            // Leaves the loop over k, since whether an operation applies does not depend on k.
            if (!op.prepare(e)) break;
            kvotest::Recorder &rec = e.h.rec();
            // Two operations return the handle's stored error, so anything prepare left there
            // would be taken for theirs.
            ozm_clear_last_error(e.h);
            rec.alloc_calls = 0;
            rec.fail_at = k;
            const uint32_t err = op.run(e);
            // Read before the checks below, which may allocate and raise the counter past k.
            const bool hit = rec.alloc_calls >= k;
            // Disarmed before exercise and destroy, so that the failure cannot strike in the
            // checks themselves.
            rec.fail_at = 0;
            ozm_clear_last_error(e.h);
            if (hit)
                EXPECT_EQ(err, 12u) << "a failed allocation must be reported";
            else
                EXPECT_EQ(err, 0u);
            // A form whose text or bytes found no block was not read, and the
            // count a caller walks a stream by must not step over it. (The
            // union skips a member it cannot make and reads on.)
            if (hit && name.find("unmarshal") == 0 && t.name != "ip_address") {
                EXPECT_EQ(e.consumed, 0u) << "an unmarshal that could not allocate returned a count";
            }
            if (e.inst) {
                EXPECT_EQ(exercise(t, e.h, e.inst), "");
            }
            // Every instance destroyed, the handle must hold no block.
            for (void *&p : e.owned) {
                if (p) t.destroy(e.h, oid, p);
                // p is a reference into owned, so this keeps ~Env from destroying the instance a
                // second time. The instances go here and not in ~Env because the leak check needs
                // the handle alive and emptied.
                p = nullptr;
            }
            e.h.expect_no_leaks();
            // Comes after all checks, so the run without a failure is checked like the others.
            if (!hit) break;
            ++points;
        }
    }
    RecordProperty("allocation_points", static_cast<int>(points));
}

INSTANTIATE_TEST_SUITE_P(EveryType, AllocationFailure, ::testing::ValuesIn(cases()), case_name);

// Per-handle type info: the metadata allocation of the k-th copy fails.
TEST(AllocationFailure, PerHandleTypeInfoInstallation) {
    const ozm_bundle_node_t *b = kvofuzz::bundle();
    ASSERT_NE(b, nullptr);
    // The bundle's type list ends with a null entry; n is the number of copies a full installation
    // makes.
    int n = 0;
    while (b->types[n]) ++n;
    for (int k = 1; k <= n; ++k) {
        SCOPED_TRACE("copy " + std::to_string(k) + " cannot be allocated");
        Handle h(kvotest::Mode::tracked, true);
        h.rec().meta_fail_at = static_cast<uint32_t>(k);
        uint32_t slot = 0;
        kvo_comm_typeinfo_initialize(h, oid, &slot);
        EXPECT_EQ(slot, 12u);
        EXPECT_EQ(h->stored_error, 12u);
        EXPECT_EQ(h.rec().meta_calls, static_cast<uint32_t>(k)) << "the walk stops at the failure";
        // The copies made so far stay; a later installation completes the rest.
        h.rec().meta_fail_at = 0;
        slot = 0;
        kvo_comm_typeinfo_initialize(h, oid, &slot);
        EXPECT_EQ(slot, 0u);
        // The failed attempt counts as a call too. With n = 10 and k = 3 the first pass makes 3
        // calls and 2 copies, the second makes the 8 missing ones, and 3 + 8 = n + 1.
        EXPECT_EQ(h.rec().meta_calls, static_cast<uint32_t>(n) + 1) << "only the missing copies are made";
        // Every type then makes instances through its copy.
        for (const TypeOps &t : kvofuzz::types()) {
            if (!t.available) continue;
            void *p = t.create(h, oid);
            ASSERT_NE(p, nullptr) << t.name;
            // The first word of an instance is the pointer to its type info, which shows whether
            // the copy or the static record is in use.
            const auto *ti = *static_cast<ozm_type_info_t *const *>(p);
            EXPECT_NE(ti, t.ti) << t.name << " uses the handle's copy";
            EXPECT_EQ(ti->single_threaded, 1u) << t.name;
            t.destroy(h, oid, p);
        }
        h.expect_no_leaks();
    }
}

// An instance made while the copies cannot be installed falls back to the
// static record and stays fully usable.
TEST(AllocationFailure, InstancesWithoutPerHandleCopies) {
    for (const TypeOps &t : kvofuzz::types()) {
        if (!t.available) continue;
        SCOPED_TRACE(t.name);
        Handle h(kvotest::Mode::tracked, true);
        // Set before the first instance is made on this handle, so the failure meets the
        // installation that making the samples sets off.
        h.rec().meta_fail_at = 1;
        auto s = samples(t, h);
        ASSERT_FALSE(s.empty());
        for (void *p : s) {
            EXPECT_EQ(*static_cast<ozm_type_info_t *const *>(p), t.ti);
            EXPECT_EQ(exercise(t, h, p), "");
            t.destroy(h, oid, p);
        }
        h.expect_no_leaks();
    }
}

}  // namespace
