// Behaviour every enumeration shares, run over all 17.
#include "enums/enum_api.hpp"

#include <cstring>
#include <functional>
#include <memory>
#include <numeric>

namespace kvotest {
namespace {

// Runs one set of behaviour checks against each enumeration in the table, so a difference between
// types shows up as a failure under that type's name. The test parameter is an index into the
// table, and the calls under test go through the entry it selects. Handle supplies the object
// handle together with a recorder of allocations, logged writes, counter changes and releases, and
// tests clear its logs to look at one call alone. Errors travel in two places, the caller's slot
// and the handle's stored_error. Many calls refuse to work while one of them is set, so the order
// of calls and resets inside a test matters.
class EnumFamily : public ::testing::TestWithParam<size_t> {
  protected:
    // A reference and not a copy, so the table behind enum_apis() has to outlive the test.
    const EnumApi &a = enum_apis()[GetParam()];

    // Declared values in declaration order.
    std::vector<uint32_t> declared() const {
        // Counting up from 0 fits the types without a gap. process_id jumps from 3 to 16, so its
        // values are listed by hand.
        if (std::string(a.name) == "process_id") return {0, 1, 2, 3, 16};
        std::vector<uint32_t> v(a.count);
        std::iota(v.begin(), v.end(), 0u);
        return v;
    }
    // The first value outside the value set.
    uint32_t first_rejected() const { return std::string(a.name) == "process_id" ? 5 : a.count; }

    std::string print(ozm_handle_t *h, void *inst, uint32_t indent = 0, const char *name = "nm") {
        char buf[256];
        // The fill makes a missing terminator visible: strlen would run on past n instead of
        // stopping at a chance zero byte.
        memset(buf, 0x5a, sizeof buf);
        uint32_t slot = 0;
        uint32_t n = a.print(h, 1, buf, indent, name, inst, sizeof buf, &slot);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(n, strlen(buf));
        return std::string(buf, n);
    }
    std::string to_xml(ozm_handle_t *h, void *inst, const char *name = "nm") {
        char buf[256];
        uint32_t slot = 0;
        uint32_t n = a.to_xml(h, 1, name, buf, inst, sizeof buf, 7, &slot);
        EXPECT_EQ(slot, 0u);
        // The text is cut by the returned length alone; unlike print, this helper does not check
        // for a terminator.
        return std::string(buf, n);
    }
};

// The end of Range is exclusive, giving indices 0 to 16. It has to match the table size: a longer
// table would leave its last rows untested, a shorter one would be indexed past its end. The type
// name becomes part of the test name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(All, EnumFamily, ::testing::Range<size_t>(0, 17),
                         [](const auto &info) { return std::string(enum_apis()[info.param].name); });

TEST_P(EnumFamily, CreateLogsTheHeaderAndCountsDestroyReleases) {
    for (Mode mode : all_modes) {
        SCOPED_TRACE(mode_name(mode));
        Handle h(mode);
        // The counters hang off the type info, not the handle, so they carry over between modes
        // and tests. Checks compare with this baseline instead of with 0.
        Counts before = counts(*a.ti);
        void *p = a.create(h, 7);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(h.rec().allocs.size(), 1u);
        EXPECT_EQ(h.rec().allocs[0].first, 16u);
        auto *b = static_cast<uint8_t *>(p);
        const auto &w = h.rec().writes;
        // Header layout as checked here: type info pointer in bytes 0 to 7, instance variant at 8,
        // creation variant at 9, flags at 10. The order of the log entries is checked as well as
        // their addresses.
        ASSERT_EQ(w.size(), 4u);
        EXPECT_EQ(w[0].addr, b + 9);  // creation variant, instance variant, type info, flags
        EXPECT_EQ(w[1].addr, b + 8);
        EXPECT_EQ(w[2].addr, b);
        EXPECT_EQ(w[2].len, 8u);
        EXPECT_EQ(w[3].addr, b + 10);
        for (const auto &e : w) EXPECT_EQ(e.oid, 7u);
        EXPECT_EQ(inst_ti(p), a.ti);
        EXPECT_EQ(inst_variant(p), 0);
        EXPECT_EQ(inst_flags(p), 0);
        // The value has to read 0 although none of the four logged writes belongs to it.
        EXPECT_EQ(*enum_value(p), 0u);
        ASSERT_EQ(h.rec().counters.size(), 1u);
        // Comparing addresses proves that the record for variant 0 was counted, not merely that
        // some counter moved.
        EXPECT_EQ(h.rec().counters[0].counter, &a.ti->varinfo->records[0].created);
        EXPECT_EQ(h.rec().counters[0].delta, 1);
        EXPECT_EQ(counts(*a.ti).created, before.created + 1);

        // Without this the create counter would still be in the log and the size check below would
        // see two entries.
        h.rec().clear_logs();
        a.destroy(h, 7, p);
        ASSERT_EQ(h.rec().counters.size(), 1u);
        EXPECT_EQ(h.rec().counters[0].counter, &a.ti->varinfo->records[0].destroyed);
        EXPECT_EQ(counts(*a.ti).destroyed, before.destroyed + 1);
        EXPECT_EQ(counts(*a.ti).live, before.live);
        EXPECT_EQ(h.rec().releases, std::vector<void *>{p});
        h.expect_no_leaks();
    }
}

// With the second Handle argument set, the instance must point at a type info other than the
// shared one, yet carrying the same type name.
TEST_P(EnumFamily, PerHandleTypeInfoIsTheHandlesCopy) {
    Handle h(Mode::no_block, true);
    void *p = a.create(h, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(inst_ti(p), a.ti);
    EXPECT_STREQ(inst_ti(p)->type_name, a.name);
    a.destroy(h, 1, p);
    h.expect_no_leaks();
}

TEST_P(EnumFamily, CreateFailuresAndTheErrorSink) {
    Handle h;
    // The very first allocation fails. Plain create then returns null, logs and counts nothing,
    // and leaves the handle's error at 0.
    h.rec().fail_at = 1;
    EXPECT_EQ(a.create(h, 1), nullptr);
    EXPECT_TRUE(h.rec().writes.empty());
    EXPECT_TRUE(h.rec().counters.empty());
    EXPECT_EQ(h->stored_error, 0u);

    // The allocation count runs on from the failed create, so 2 hits the next call. create_cr
    // answers with a sink instead of null and keeps error 12 in the handle.
    h.rec().fail_at = 2;
    void *sink = a.create_cr(h);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(h->stored_error, 12u);
    EXPECT_EQ(h->cr_mode, 0u);
    static const uint8_t zero[16] = {};
    // Sixteen bytes is the whole instance, header included, so the sink has not even a type info
    // pointer.
    EXPECT_EQ(memcmp(sink, zero, 16), 0);

    // A pending error: the same sink, no allocation.
    uint32_t calls = h.rec().alloc_calls;
    EXPECT_EQ(a.create_cr(h), sink);
    EXPECT_EQ(h.rec().alloc_calls, calls);
    EXPECT_EQ(h->stored_error, 12u);

    // Once the error is cleared, every store into the sink is refused, so the
    // next create_cr hands out a zero-filled one again.
    ozm_clear_last_error(h);
    // Turns the failures off, because the stores below need a genuine source instance.
    h.rec().fail_at = 0;
    void *real = a.create(h, 1);
    ASSERT_NE(real, nullptr);
    uint32_t slot = 0;
    a.set_value(h, 1, real, 1, &slot);
    // The document names a real enumerator, so from_xml finds a match and gets as far as trying to
    // store it.
    const std::string doc_text = std::string("<nm><") + a.last + "/></nm>";
    ozm_xml_doc_t doc = parse_xml(doc_text);
    const auto wire = enum_wire(0, 1);
    // Each entry resets the slot, makes its call and yields the slot. The reset keeps an error
    // from the entry before from being mistaken for this one's result.
    const std::vector<std::pair<const char *, std::function<uint32_t()>>> stores = {
        {"set_value", [&] { return slot = 0, a.set_value(h, 1, sink, 1, &slot), slot; }},
        {"set", [&] { return slot = 0, a.set(h, 1, sink, real, &slot), slot; }},
        {"unmarshal", [&] {
             slot = 0;
             EXPECT_EQ(a.unmarshal(h, 1, wire.data(), sink, static_cast<int32_t>(wire.size()), 0, &slot), 0u);
             return slot;
         }},
        {"from_xml", [&] { return slot = 0, a.from_xml(h, 1, "/nm", doc, sink, &slot, nullptr, 0), slot; }},
    };
    for (const auto &[name, store] : stores) {
        // The refusal must come as 22 and leave all sixteen bytes at zero; a single stored byte
        // would show in the comparison.
        EXPECT_EQ(store(), 22u) << name;
        EXPECT_EQ(memcmp(sink, zero, 16), 0) << name << " wrote into the sink";
    }
    ozm_xml_free(doc);
    a.destroy(h, 1, real);
    h.rec().clear_logs();

    // Both destroy forms have to recognise the sink: it was not allocated as an instance, so
    // nothing may be released or counted for it.
    a.destroy_cr(h, sink);
    a.destroy(h, 1, sink);
    EXPECT_TRUE(h.rec().releases.empty());
    EXPECT_TRUE(h.rec().counters.empty());
}

TEST_P(EnumFamily, CreateCrUsesTheCrObjectId) {
    Handle h;
    // create_cr takes no object id argument, so the id in the write log and the counter has to
    // come from the handle.
    ozm_handle_set_cr_oid(h, 42);
    void *p = a.create_cr(h);
    ASSERT_NE(p, nullptr);
    for (const auto &w : h.rec().writes) EXPECT_EQ(w.oid, 42u);
    EXPECT_EQ(h.rec().counters.at(0).oid, 42u);
    a.destroy_cr(h, p);
    h.expect_no_leaks();
}

TEST_P(EnumFamily, DomainErrorOnCreateIsTracedAndTheInstanceKept) {
    Handle h;
    TraceCapture tc;
    // An error set for this type's domain is reported in the trace only. The instance is still
    // returned and counted as created, so it has to be destroyed as usual.
    ozm_handle_set_domain_error(h, a.name, 5);
    void *p = a.create(h, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(tc.contains(std::string("(ERR): error in ") + a.name + " create " + strerror(5)));
    EXPECT_EQ(h.rec().counters.size(), 1u);
    a.destroy(h, 1, p);
}

TEST_P(EnumFamily, DestroyWithoutReleaseLeavesTheInstanceAlone) {
    Handle h;
    void *p = a.create(h, 1);
    h.rec().clear_logs();
    // A last argument of 0 leaves the instance whole: nothing counted, nothing released, type info
    // pointer intact. The second call with 1 does the real destroy, without which the leak check
    // would fail.
    a.destroy_internal(h, 1, p, 0);
    EXPECT_TRUE(h.rec().counters.empty());
    EXPECT_TRUE(h.rec().releases.empty());
    EXPECT_EQ(inst_ti(p), a.ti);
    a.destroy_internal(h, 1, p, 1);
    h.expect_no_leaks();
}

TEST_P(EnumFamily, InitializeTakesTheDomainVariantAndOrsFlags) {
    Handle h;
    ozm_handle_set_domain_variant(h, a.name, 1);
    // Plain memory stands in for an instance. It needs 8-byte alignment because the type info
    // pointer sits at offset 0.
    alignas(8) uint8_t raw[16] = {};
    // One flag is set beforehand so that the final check can tell OR from overwrite.
    raw[10] = OZM_IFLAG_EMBEDDED;
    uint32_t slot = 0;
    a.initialize(h, 1, raw, a.ti, 0, 0, OZM_IFLAG_NESTED, nullptr, &slot);
    EXPECT_EQ(slot, 0u);
    EXPECT_TRUE(h.rec().writes.empty());
    EXPECT_TRUE(h.rec().counters.empty());
    EXPECT_EQ(inst_ti(raw), a.ti);
    // The domain variant set on the handle, 1, must land in both the instance variant and the
    // creation variant at byte 9.
    EXPECT_EQ(inst_variant(raw), 1);
    EXPECT_EQ(static_cast<int8_t>(raw[9]), 1);
    EXPECT_EQ(inst_flags(raw), OZM_IFLAG_EMBEDDED | OZM_IFLAG_NESTED);

    // The fifth argument turns on write logging: with 0 above the log stayed empty, with 1 the
    // four header writes appear, flags last.
    a.initialize(h, 1, raw, a.ti, 1, 0, 0, nullptr, &slot);
    ASSERT_EQ(h.rec().writes.size(), 4u);
    EXPECT_EQ(h.rec().writes[3].addr, raw + 10);

    a.initialize(h, 1, nullptr, a.ti, 1, 0, 0, nullptr, &slot);
    EXPECT_EQ(slot, 22u);
}

TEST_P(EnumFamily, SetInstanceEmbeddedAndNullArguments) {
    Handle h;
    TraceCapture tc;
    void *p = a.create(h, 1);
    h.rec().clear_logs();
    a.set_instance_embedded(h, 1, p);
    EXPECT_EQ(inst_flags(p), OZM_IFLAG_EMBEDDED);
    // Only the flags byte may be logged, one byte at offset 10.
    EXPECT_TRUE(h.rec().logged(static_cast<uint8_t *>(p) + 10, 1));
    a.set_instance_embedded(h, 1, nullptr);
    EXPECT_TRUE(tc.contains("(ERR): Invalid object handle passed to set embedded flag"));

    uint32_t slot = 0;
    EXPECT_EQ(a.get_oid_count(h, 1, p, &slot), 0u);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(a.get_oid_count(h, 1, nullptr, &slot), 0u);
    EXPECT_EQ(slot, 22u);
    EXPECT_EQ(h->stored_error, 22u);
    EXPECT_TRUE(tc.contains("(ERR): Invalid object passed in to get object oid count"));
    // The slot still holds 22 from the null call. That is deliberate: a good instance now meets
    // the pending error and takes the other trace message.
    a.get_oid_count(h, 1, p, &slot);
    EXPECT_TRUE(tc.contains("(ERR): Error already present in call to get object oid count"));

    slot = 0;
    int x = 0;
    // Reset to 0 above so that the null check is reached; the next call then runs with the 22 left
    // in place. x serves as both output arguments and must stay 0 through both.
    a.get_object_references(h, 1, nullptr, &x, &x, &slot);
    EXPECT_EQ(slot, 22u);
    EXPECT_TRUE(tc.contains("(ERR): Cannot get table references. Invalid object passed on"));
    a.get_object_references(h, 1, p, &x, &x, &slot);
    EXPECT_TRUE(tc.contains("(ERR): Error present in call to get table references from object"));
    EXPECT_EQ(x, 0);

    slot = 0;
    EXPECT_EQ(a.get_value(h, 1, nullptr, &slot), 0u);
    EXPECT_EQ(slot, 22u);
    EXPECT_EQ(a.get(h, 1, p), p);
    a.destroy(h, 1, p);
}

TEST_P(EnumFamily, SetValueAcceptsTheValueSetOnly) {
    Handle h;
    void *p = a.create(h, 1);
    for (uint32_t v : declared()) {
        uint32_t slot = 0;
        h.rec().clear_logs();
        a.set_value(h, 1, p, v, &slot);
        EXPECT_EQ(slot, 0u) << v;
        EXPECT_EQ(a.get_value(h, 1, p, &slot), v);
        // A successful set logs the four value bytes and nothing of the header.
        ASSERT_EQ(h.rec().writes.size(), 1u);
        EXPECT_EQ(h.rec().writes[0].addr, enum_value(p));
        EXPECT_EQ(h.rec().writes[0].len, 4u);
        // The first call reports the change and uses it up, so a second call right after it
        // returns 0.
        EXPECT_EQ(a.backpropagate(h, 1, p), 1u);
        EXPECT_EQ(a.backpropagate(h, 1, p), 0u);
    }
    uint32_t keep = *enum_value(p);
    // The second value reads as -1 when taken as signed, so a signed test against the upper limit
    // would let it through. For process_id the first one is 5, not 4.
    for (uint32_t bad : {first_rejected(), 0xFFFFFFFFu}) {
        uint32_t slot = 0;
        h.rec().clear_logs();
        a.set_value(h, 1, p, bad, &slot);
        EXPECT_EQ(slot, 43u);
        EXPECT_EQ(h->stored_error, 43u);
        EXPECT_EQ(*enum_value(p), keep);
        EXPECT_TRUE(h.rec().writes.empty());
        // A refused value must not mark the instance as modified either.
        EXPECT_EQ(a.backpropagate(h, 1, p), 0u);
    }
    // A pending error: nothing happens.
    uint32_t slot = 9;
    a.set_value(h, 1, p, 0, &slot);
    EXPECT_EQ(*enum_value(p), keep);
    // The slot is cleared inside the argument; otherwise the error still in it would hide the null
    // check.
    a.set_value(h, 1, nullptr, 0, &(slot = 0));
    EXPECT_EQ(slot, 22u);
    a.destroy(h, 1, p);
}

TEST_P(EnumFamily, LaterVariantTakesAnyValue) {
    Handle h;
    // The value set is enforced at variant 0 only. With the domain at 1 the instance is created at
    // that variant, and process_id, for example, takes 105.
    ozm_handle_set_domain_variant(h, a.name, 1);
    void *p = a.create(h, 1);
    uint32_t slot = 0;
    a.set_value(h, 1, p, first_rejected() + 100, &slot);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(*enum_value(p), first_rejected() + 100);
    a.destroy(h, 1, p);
}

TEST_P(EnumFamily, SetCopiesTheWholeInstance) {
    Handle h;
    void *src = a.create(h, 1);
    void *dst = a.create(h, 2);
    uint32_t slot = 0;
    a.set_value(h, 1, src, declared().back(), &slot);
    a.set_instance_embedded(h, 1, src);
    // Adds the nested flag without logging, so the source carries two flags for the copy to bring
    // over.
    a.initialize(h, 1, src, a.ti, 0, 0, OZM_IFLAG_NESTED, nullptr, &slot);
    h.rec().clear_logs();
    a.set(h, 2, dst, src, &slot);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(*enum_value(dst), declared().back());
    // The mask leaves bit 0x80 out of the comparison; the modified state is asked for separately
    // below.
    EXPECT_EQ(inst_flags(dst) & 0x7f, OZM_IFLAG_EMBEDDED | OZM_IFLAG_NESTED);
    // The copy is logged as one range of 16 bytes, not field by field.
    EXPECT_TRUE(h.rec().logged(dst, 16));
    EXPECT_NE(ozm_get_instance_modified(dst, 0, 1), 0);

    // A source holding a value outside the set is refused.
    *enum_value(src) = first_rejected();
    // The bad value was stored directly, since set_value would have refused it. set checks the
    // source before copying, so the destination keeps its earlier value.
    a.set(h, 2, dst, src, &slot);
    EXPECT_EQ(slot, 43u);
    EXPECT_EQ(*enum_value(dst), declared().back());
    a.set(h, 2, dst, nullptr, &(slot = 0));
    EXPECT_EQ(slot, 22u);
    a.destroy(h, 1, src);
    a.destroy(h, 2, dst);
}

TEST_P(EnumFamily, BackpropagateOfNullIsTraced) {
    Handle h;
    TraceCapture tc;
    // Null gives 0 and an informational trace here; the call has no slot to report through.
    EXPECT_EQ(a.backpropagate(h, 1, nullptr), 0u);
    EXPECT_TRUE(tc.contains(std::string("(info): backpropagate: Null pointer to ") + a.name + " enum"));
}

TEST_P(EnumFamily, CompareHashAndSizes) {
    Handle h;
    void *x = a.create(h, 1);
    void *y = a.create(h, 1);
    uint32_t slot = 0;
    a.set_value(h, 1, y, declared().back(), &slot);
    // Compare returns the difference of the values. With x at 0 and y at the last value,
    // process_id gives -16 one way and 16 the other.
    EXPECT_EQ(a.compare(x, y), -static_cast<int32_t>(declared().back()));
    EXPECT_EQ(a.compare(y, x), static_cast<int32_t>(declared().back()));
    EXPECT_EQ(a.compare(x, x), 0);
    // A null instance equals another null and sorts before a real one.
    EXPECT_EQ(a.compare(nullptr, nullptr), 0);
    EXPECT_EQ(a.compare(nullptr, x), -1);
    EXPECT_EQ(a.compare(x, nullptr), 1);
    // Unmarshal stores any 32-bit value: the difference where it fits, else
    // still the right sign, so that swapping the sides flips the sign.
    const struct {
        uint32_t big, small;
        int64_t ab, ba;  // 0: only the sign is asked for
    } far[] = {
        {0x80000000u, 0, 0, INT32_MIN},  {0xFFFFFFFFu, 0, 0, 0},
        {0xFFFFFFFFu, 0x7FFFFFFFu, 0, INT32_MIN}, {0x7FFFFFFFu, 0, INT32_MAX, -INT32_MAX},
        {5, 3, 2, -2},
    };
    for (const auto &f : far) {
        SCOPED_TRACE(std::to_string(f.big) + " vs " + std::to_string(f.small));
        *enum_value(x) = f.big;
        *enum_value(y) = f.small;
        // For 0x80000000 against 0 the difference is 2147483648, one more than int32_t holds, so
        // only its sign is checked. The reverse, -2147483648, fits exactly and must come back as
        // INT32_MIN.
        const int32_t ab = a.compare(x, y), ba = a.compare(y, x);
        EXPECT_GT(ab, 0);
        EXPECT_LT(ba, 0);
        if (f.ab != 0) {
            EXPECT_EQ(ab, f.ab);
        }
        if (f.ba != 0) {
            EXPECT_EQ(ba, f.ba);
        }
    }
    *enum_value(x) = 0;
    *enum_value(y) = declared().back();
    // Null hands the seed back unchanged.
    EXPECT_EQ(a.hash(nullptr, 77), 77u);
    // Only the four value bytes are hashed, so instances that differ just in the header hash
    // alike.
    EXPECT_EQ(a.hash(y, 77), SuperFastHash(reinterpret_cast<const char *>(enum_value(y)), 4, 77));
    EXPECT_NE(a.hash(x, 77), a.hash(y, 77));
    EXPECT_EQ(a.size_of(), 16u);
    // One variant byte and four value bytes. The length through the handle drops to 0 once an
    // error is stored there.
    EXPECT_EQ(a.len(), 5u);
    EXPECT_EQ(a.len_cr(h), 5u);
    h->stored_error = 2;
    EXPECT_EQ(a.len_cr(h), 0u);
    // These two inputs pass through unchanged in all the types, process_id included.
    EXPECT_EQ(a.map_to_user_value(16), 16u);
    EXPECT_EQ(a.map_to_internal_value(3), 3u);
    a.destroy(h, 1, x);
    a.destroy(h, 1, y);
}

TEST_P(EnumFamily, IsValidCr) {
    Handle h;
    // For process_id this is 4, which is valid here although it is not a declared value.
    int32_t last = static_cast<int32_t>(first_rejected()) - 1;
    EXPECT_EQ(a.is_valid_cr(h, last), 1u);
    EXPECT_EQ(a.is_valid_cr(h, last + 1), 0u);
    // -1 passes this check, while set_value refuses the same bits as 0xFFFFFFFF.
    EXPECT_EQ(a.is_valid_cr(h, -1), 1u);
    EXPECT_EQ(a.is_valid_cr(h, 0x7FFFFFFF), 0u);
    // Raising the domain variant lifts the upper limit: the value refused above is now accepted.
    ozm_handle_set_domain_variant(h, a.name, 1);
    EXPECT_EQ(a.is_valid_cr(h, last + 1), 1u);
}

TEST_P(EnumFamily, MarshalRoundTripOfEveryValue) {
    Handle h(Mode::tracked);
    void *p = a.create(h, 1);
    void *q = a.create(h, 2);
    for (uint32_t v : declared()) {
        uint32_t slot = 0;
        a.set_value(h, 1, p, v, &slot);
        uint8_t buf[16];
        uint32_t n = a.marshal(h, 1, buf, p, sizeof buf, &slot);
        ASSERT_EQ(slot, 0u);
        ASSERT_EQ(n, 5u);
        // The wire carries the internal form, so 16 of process_id is expected as 4; elsewhere the
        // mapping leaves declared values as they are.
        EXPECT_EQ(hex(buf, n), hex(enum_wire(0, a.map_to_internal_value(v))));
        // An exact-size copy: reading past it is caught by ASan.
        auto exact = std::make_unique<uint8_t[]>(n);
        memcpy(exact.get(), buf, n);
        h.rec().clear_logs();
        EXPECT_EQ(a.unmarshal(h, 2, exact.get(), q, static_cast<int32_t>(n), 0, &slot), 5u);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(*enum_value(q), v);
        EXPECT_EQ(h.rec().writes.size(), 1u);  // only the value is logged
        EXPECT_EQ(a.compare(p, q), 0);
    }
    a.destroy(h, 1, p);
    a.destroy(h, 2, q);
}

TEST_P(EnumFamily, UnmarshalStoresAnyValueAndSetsTheHeader) {
    Handle h;
    alignas(8) uint8_t raw[16];
    // The fill shows which header bytes unmarshal leaves alone.
    memset(raw, 0xab, sizeof raw);
    // Four different value bytes, so a mix-up in byte order cannot go unnoticed.
    const auto wire = enum_wire(-1, 0x01020304);
    uint32_t slot = 0;
    EXPECT_EQ(a.unmarshal(h, 1, wire.data(), raw, 5, 0, &slot), 5u);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(inst_ti(raw), a.ti);
    EXPECT_EQ(inst_variant(raw), -1);
    EXPECT_EQ(raw[9], 0xab);  // creation variant and flags untouched
    EXPECT_EQ(raw[10], 0xab);
    EXPECT_EQ(*enum_value(raw), 0x01020304u);
    // A wire variant above 0 is read as 0.
    const auto later = enum_wire(3, 1);
    a.unmarshal(h, 1, later.data(), raw, 5, 0, &slot);
    EXPECT_EQ(inst_variant(raw), 0);
}

TEST_P(EnumFamily, ShortRoomsFailCleanly) {
    Handle h;
    void *p = a.create(h, 1);
    uint8_t buf[8] = {};
    uint32_t slot = 0;
    // No room at all, or a negative room, is error 12. A room of 1 to 4 bytes is too short for the
    // five-byte form and gives 90 instead.
    EXPECT_EQ(a.marshal(h, 1, buf, p, 0, &slot), 0u);
    EXPECT_EQ(slot, 12u);
    EXPECT_EQ(h->stored_error, 12u);
    slot = 0;
    EXPECT_EQ(a.unmarshal(h, 1, buf, p, -3, 0, &slot), 0u);
    EXPECT_EQ(slot, 12u);

    const auto wire = enum_wire(0, 1);
    for (int32_t room = 1; room < 5; ++room) {
        SCOPED_TRACE(room);
        // Heap blocks of exactly the given room let a memory checker catch an access beyond it.
        auto out = std::make_unique<uint8_t[]>(static_cast<size_t>(room));
        slot = 0;
        EXPECT_LT(a.marshal(h, 1, out.get(), p, room, &slot), 5u);
        EXPECT_EQ(slot, 90u);
        auto in = std::make_unique<uint8_t[]>(static_cast<size_t>(room));
        memcpy(in.get(), wire.data(), static_cast<size_t>(room));
        slot = 0;
        // Even on failure the count must not claim more bytes than were offered.
        EXPECT_LE(a.unmarshal(h, 1, in.get(), p, room, 0, &slot), static_cast<uint32_t>(room));
        EXPECT_EQ(slot, 90u);
    }
    slot = 0;
    EXPECT_EQ(a.marshal(h, 1, buf, nullptr, 8, &slot), 0u);
    EXPECT_EQ(slot, 22u);
    slot = 0;
    EXPECT_EQ(a.unmarshal(h, 1, buf, nullptr, 8, 0, &slot), 0u);
    EXPECT_EQ(slot, 22u);
    a.destroy(h, 1, p);
}

TEST_P(EnumFamily, WireVariantFollowsTheDomain) {
    Handle h;
    ozm_handle_set_domain_variant(h, a.name, 2);
    void *p = a.create(h, 1);
    ASSERT_EQ(inst_variant(p), 2);
    uint8_t buf[8];
    uint32_t slot = 0;
    ASSERT_EQ(a.marshal(h, 1, buf, p, 8, &slot), 5u);  // domain 2: no error, wire 0
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(buf[0], 0);

    // Domain below the instance: epoch error, written with the lowered variant.
    ozm_handle_set_epoch_to_slot(h, 0);
    ozm_handle_set_domain_variant(h, a.name, -1);
    ASSERT_EQ(a.marshal(h, 1, buf, p, 8, &slot), 5u);
    EXPECT_EQ(h->stored_error, 43u);
    EXPECT_EQ(buf[0], 0xff);
    ozm_handle_set_epoch_to_slot(h, 1);
    EXPECT_EQ(a.marshal(h, 1, buf, p, 8, &slot), 0u);
    EXPECT_EQ(slot, 43u);
    a.destroy(h, 1, p);
}

TEST_P(EnumFamily, PrintNamesEveryEnumerator) {
    Handle h;
    void *p = a.create(h, 1);
    std::vector<std::string> names;
    for (uint32_t v : declared()) {
        uint32_t slot = 0;
        a.set_value(h, 1, p, v, &slot);
        std::string line = print(h, p, 2);
        std::string head = std::string("  nm@") + a.name + ":";
        ASSERT_EQ(line.substr(0, head.size()), head);
        ASSERT_EQ(line.back(), '\n');
        // Drops the head and the newline, leaving the name. For process_id the head is 16
        // characters: two of indent, three for nm@, ten for the type name and the colon.
        names.push_back(line.substr(head.size(), line.size() - head.size() - 1));
    }
    // Only the first and last names are compared with the table; those between are checked for the
    // shape of the line.
    EXPECT_EQ(names.front(), a.first);
    EXPECT_EQ(names.back(), a.last);
    *enum_value(p) = first_rejected();
    // The out-of-range text ends without a newline, unlike the line for a known value.
    EXPECT_EQ(print(h, p), std::string("nm@") + a.name + ":Enum value out of range");

    char buf[128];
    *enum_value(p) = 0;
    // print_cr takes no name, so the type name stands on both sides of the @.
    uint32_t n = a.print_cr(h, p, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), std::string(a.name) + "@" + a.name + ":" + a.first + "\n");
    h->stored_error = 5;
    // Cleared so that the check on the first byte shows whether a refused call wrote anything.
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(a.print_cr(h, p, buf, sizeof buf), 0xFFFFFFFFu);
    EXPECT_EQ(buf[0], 0);
    a.destroy(h, 1, p);
}

TEST_P(EnumFamily, PrintIsBoundedByRoom) {
    Handle h;
    void *p = a.create(h, 1);
    std::string full = print(h, p);
    // Stops at full.size(), which is one byte short because the terminator needs a place too.
    // Hence every room tried here must give error 28.
    for (uint32_t room = 0; room < full.size() + 1; ++room) {
        auto buf = std::make_unique<char[]>(room + 1);
        uint32_t slot = 0;
        uint32_t n = a.print(h, 1, buf.get(), 0, "nm", p, room, &slot);
        // One byte is kept for the terminator. Room 0 is treated apart because 0 - 1 would wrap to
        // a huge unsigned limit.
        EXPECT_LE(n, room ? room - 1 : 0);
        EXPECT_EQ(slot, 28u) << room;
    }
    a.destroy(h, 1, p);
}

TEST_P(EnumFamily, XmlRoundTripOfEveryEnumerator) {
    Handle h;
    void *p = a.create(h, 1);
    void *q = a.create(h, 1);
    for (uint32_t v : declared()) {
        uint32_t slot = 0;
        a.set_value(h, 1, p, v, &slot);
        std::string xml = to_xml(h, p);
        ASSERT_EQ(xml.substr(0, 5), "<nm><");
        ASSERT_EQ(xml.substr(xml.size() - 7), "/></nm>");
        ozm_xml_doc_t doc = parse_xml(xml);
        *enum_value(q) = 0xdead;
        // The value was overwritten just before, so a match can only come from the document.
        a.from_xml(h, 1, "/nm", doc, q, &slot, nullptr, 0);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(h->stored_error, 0u) << xml;  // the enumerators before it missed
        EXPECT_EQ(*enum_value(q), v) << xml;
        ozm_xml_free(doc);
    }
    uint32_t slot = 0;
    a.set_value(h, 1, p, 0, &slot);
    EXPECT_EQ(to_xml(h, p), std::string("<nm><") + a.first + "/></nm>");
    *enum_value(p) = first_rejected();
    EXPECT_EQ(to_xml(h, p), std::string("<nm><") + a.name + " value out of range/></nm>");

    char buf[128];
    *enum_value(p) = 0;
    // Without a name argument the type name becomes the enclosing element.
    uint32_t n = a.toxml_cr(h, p, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n),
              std::string("<") + a.name + "><" + a.first + "/></" + a.name + ">");
    h->stored_error = 5;
    EXPECT_EQ(a.toxml_cr(h, p, buf, sizeof buf), 0xFFFFFFFFu);
    a.destroy(h, 1, p);
    a.destroy(h, 1, q);
}

TEST_P(EnumFamily, FromXmlWithoutAnEnumeratorLeavesTheValue) {
    Handle h;
    void *p = a.create(h, 1);
    *enum_value(p) = 1;
    ozm_xml_doc_t doc = parse_xml("<nm><SOMETHING_ELSE/></nm>");
    uint32_t slot = 0;
    a.from_xml(h, 1, "/nm", doc, p, &slot, nullptr, 0);
    EXPECT_EQ(slot, 0u);
    // A missing enumerator is no failure for the slot, which stays 0. The handle alone remembers
    // it as 2, and the value is left as it was.
    EXPECT_EQ(h->stored_error, 2u);
    EXPECT_EQ(*enum_value(p), 1u);
    a.from_xml(h, 1, "/nm", doc, nullptr, &slot, nullptr, 0);
    EXPECT_EQ(slot, 22u);
    ozm_xml_free(doc);
    a.destroy(h, 1, p);
}

// Names and values the rest of the system relies on.
TEST(EnumCatalog, SpotValues) {
    // Numbers and names are written out here instead of being taken from the enumerations, so
    // renumbering or renaming one of them fails this test.
    struct Case {
        const char *type;
        uint32_t value;
        const char *name;
    } cases[] = {
        {"proto_l4_l7", 41, "PROTO_L4_L7_SKINNY"},       {"proto_l4_l7", 59, "PROTO_L4_L7_QUELM_FNA"},
        {"proto_l4_l7", 128, "PROTO_L4_L7_HSRP"},        {"proto_l4_l7", 157, "PROTO_L4_L7_802_11_IAPP"},
        {"proto_l4_l7", 172, "PROTO_L4_L7_FTP_DATA"},    {"proto_l4_l7", 199, "PROTO_L4_L7_FTP64"},
        {"pak_direction", 1, "EGRESS_DIRECTION"},        {"addr_type", 3, "IPV4_ADDRESS_MCAST"},
        {"encap_type", 3, "KVO_ET_SNAP_DOT1Q"},          {"encap_type", 17, "KVO_ET_CRYPTO"},
        {"proto", 7, "PROTO_L2V4_MCAST"},                {"link_type", 4, "KVO_LINK_ILLEGAL"},
        {"arch_type", 5, "ARCH_X86_64"},                 {"ruk_obj_action", 2, "OZM_RUK_ACTION_DELETE"},
        {"object_status", 5, "OZM_RUK_STATUS_UPDATE_ERROR"},
        {"batch_state", 2, "OZM_RUK_BATCH_STATE_PENDING_ISSUE_END"},
        {"process_id", 16, "PROCESS_MAX"},               {"process_id", 3, "PROCESS_TARB"},
    };
    Handle h;
    for (const Case &c : cases) {
        const EnumApi &a = enum_api(c.type);
        void *p = a.create(h, 1);
        *enum_value(p) = c.value;
        char buf[128];
        uint32_t n = a.print_cr(h, p, buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n), std::string(c.type) + "@" + c.type + ":" + c.name + "\n");
        a.destroy(h, 1, p);
    }
}

TEST(EnumFamilyDeath, DestroyOfACorruptInstanceIsFatal) {
    // In this style the child process runs the test again from its start rather than going on from
    // a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Handle h;
    void *p = process_id_create(h, 1);
    // A copy is damaged, not the shared type info that other instances point to.
    ozm_type_info_t bad = _process_id_type_info_internal;
    bad.magic = 0;
    *static_cast<ozm_type_info_t **>(p) = &bad;
    // The fatal exit happens in the child process, so p is still alive here for the next check.
    EXPECT_DEATH(process_id_destroy(h, 1, p), "tinfo is null or corrupted");
    // The magic has to be valid again, or the first check would fire before varinfo is looked at.
    bad.magic = OZM_TYPE_INFO_MAGIC;
    bad.varinfo = nullptr;
    EXPECT_DEATH(process_id_destroy(h, 1, p), "varinfo is NULL");
    *static_cast<ozm_type_info_t **>(p) = &_process_id_type_info_internal;
    // The real type info pointer is back in place by now, so this last destroy can work.
    process_id_destroy(h, 1, p);
}

}  // namespace
}  // namespace kvotest
