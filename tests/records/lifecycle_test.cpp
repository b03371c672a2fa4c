// Instances of every scalar record: create, initialise, size, destroy, on
// every kind of handle.
#include "records/record_api.hpp"
#include "records/record_cases.hpp"

using kvotest::Counts;
using kvotest::Handle;
using kvotest::Mode;
using kvotest::TraceCapture;
using rectest::hdr;
using rectest::Record;

namespace {

class Lifecycle : public kvotest::RecordTest<rectest::records> {};

TEST_P(Lifecycle, CreateZeroesCountsAndLogsTheHeader) {
    const Counts before = kvotest::counts(*r.ti);
    h.rec().clear_logs();
    void *inst = r.create(h, 7);
    ASSERT_NE(inst, nullptr);
    const uint32_t size = r.base + (tracked ? r.state : 0);
    EXPECT_EQ(r.size_of(h), size);
    ASSERT_EQ(h.rec().allocs.size(), 1u);
    EXPECT_EQ(h.rec().allocs[0].first, size);

    EXPECT_EQ(hdr(inst)->ti, r.ti);
    EXPECT_EQ(hdr(inst)->variant, 0);
    EXPECT_EQ(hdr(inst)->creation_variant, 0);
    EXPECT_EQ(hdr(inst)->flags, tracked ? 0x08 : 0x00);
    const auto *b = static_cast<const uint8_t *>(inst);
    // The first 11 bytes are the header checked above: an 8-byte type info pointer, two variant
    // bytes and the flags. All that follows, state bytes included, must be zero.
    for (uint32_t i = 11; i < size; ++i) EXPECT_EQ(b[i], 0) << "byte " << i;

    // Header stores in order, each announced before it is made.
    std::vector<std::pair<const void *, uint32_t>> want = {
        {&hdr(inst)->creation_variant, 1}, {&hdr(inst)->variant, 1}, {&hdr(inst)->ti, 8}, {&hdr(inst)->flags, 1}};
    // On a tracked handle the flags are announced twice, which makes five writes instead of four;
    // the extra store goes with the state bit 0x08.
    if (tracked) want.push_back({&hdr(inst)->flags, 1});
    ASSERT_EQ(h.rec().writes.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(h.rec().writes[i].addr, want[i].first) << i;
        EXPECT_EQ(h.rec().writes[i].len, want[i].second) << i;
        EXPECT_EQ(h.rec().writes[i].oid, 7u) << i;
    }
    Counts after = kvotest::counts(*r.ti);
    EXPECT_EQ(after.created, before.created + 1);
    EXPECT_EQ(after.live, before.live + 1);

    r.destroy(h, 7, inst);
    after = kvotest::counts(*r.ti);
    EXPECT_EQ(after.destroyed, before.destroyed + 1);
    EXPECT_EQ(after.live, before.live);
    h.expect_no_leaks();
}

TEST_P(Lifecycle, PositiveDomainVariantsCreateVariantZero) {
    ozm_handle_set_domain_variant(h, r.name, 3);
    rectest::Inst inst(r, h);
    EXPECT_EQ(hdr(inst)->variant, 0);
    EXPECT_EQ(hdr(inst)->creation_variant, 0);
}

INSTANTIATE_TEST_SUITE_P(Records, Lifecycle, testing::ValuesIn(Lifecycle::cases()), Lifecycle::case_name);

// ---- behaviour that does not depend on the record: told on a few -------------

class Frame : public testing::TestWithParam<size_t> {
  protected:
    const Record &r = rectest::records()[GetParam()];
};

// Turns the index into the record's name for use in the test name. gtest accepts only letters,
// digits and underscores there, and the names within one instantiation must be unique.
std::string record_name(const testing::TestParamInfo<size_t> &i) { return rectest::records()[i.param].name; }

TEST_P(Frame, PerHandleTypeInfoCopy) {
    Handle h(Mode::tracked, true);
    rectest::Inst inst(r, h);
    ASSERT_NE(hdr(inst)->ti, nullptr);
    // The second constructor argument gives the handle its own copy of the type info, so the
    // header's pointer differs from r.ti while the digest text is equal. Code that compares these
    // pointers to recognise a type would fail on such a handle.
    EXPECT_NE(hdr(inst)->ti, r.ti);
    EXPECT_STREQ(hdr(inst)->ti->digest_text, r.ti->digest_text);
}

TEST_P(Frame, CreateFailures) {
    Handle h(Mode::tracked);
    // fail_at picks an allocation by its running number, so 1 fails the very first. Plain create
    // reports this only through its null result and leaves the handle's stored error at 0.
    h.rec().fail_at = 1;
    EXPECT_EQ(r.create(h, 1), nullptr);
    EXPECT_EQ(h->stored_error, 0u);

    // _cr form: the error sink instance, and 12 in the handle.
    h.rec().fail_at = h.rec().alloc_calls + 1;
    void *sink = r.create_cr(h);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(h->stored_error, 12u);
    const auto *b = static_cast<const uint8_t *>(sink);
    for (uint32_t i = 0; i < r.base; ++i) EXPECT_EQ(b[i], 0);

    // Pending error: the same sink, no allocation.
    const uint32_t calls = h.rec().alloc_calls;
    // Error 12 is still stored from the failed create, and that alone makes create_cr hand out the
    // sink again without trying to allocate.
    EXPECT_EQ(r.create_cr(h), sink);
    EXPECT_EQ(h.rec().alloc_calls, calls);
    EXPECT_EQ(h->cr_mode, 0u);

    // Stores into the sink are refused, so it stays zero-filled.
    ozm_clear_last_error(h);
    uint32_t slot = 0;
    r.fields[0].set(h, 1, sink, 77, &slot);
    EXPECT_EQ(slot, 22u);
    uint8_t form[64];
    // A real instance on a second handle supplies a filled byte form and a valid source, so the
    // refusals below are due to the sink being the destination.
    Handle other(Mode::no_block);
    void *full = r.create(other, 1);
    rectest::fill(r, other, full, 1);
    slot = 0;
    const uint32_t n = r.marshal(other, 1, form, full, sizeof form, &slot);
    EXPECT_EQ(r.unmarshal(h, 1, form, sink, static_cast<int32_t>(n), 0, &slot), 0u);
    EXPECT_EQ(slot, 22u);
    slot = 0;
    r.set(h, 1, sink, full, &slot);
    EXPECT_EQ(slot, 22u);
    r.destroy(other, 1, full);
    for (uint32_t i = 0; i < r.base; ++i) EXPECT_EQ(b[i], 0);

    // Destroying the sink or null changes nothing.
    const Counts before = kvotest::counts(*r.ti);
    h.rec().clear_logs();
    r.destroy(h, 1, sink);
    r.destroy_cr(h, sink);
    r.destroy(h, 1, nullptr);
    r.destroy_cr(h, nullptr);
    const Counts after = kvotest::counts(*r.ti);
    EXPECT_EQ(after.destroyed, before.destroyed);
    EXPECT_TRUE(h.rec().writes.empty());
    EXPECT_TRUE(h.rec().releases.empty());
}

TEST_P(Frame, CreateCrUsesTheCrObjectId) {
    Handle h(Mode::no_block);
    // create_cr takes no object id, so it uses the one kept in the handle: 42 must show up in the
    // first announced store.
    ozm_handle_set_cr_oid(h, 42);
    h.rec().clear_logs();
    void *inst = r.create_cr(h);
    ASSERT_NE(inst, nullptr);
    ASSERT_FALSE(h.rec().writes.empty());
    EXPECT_EQ(h.rec().writes[0].oid, 42u);
    r.destroy_cr(h, inst);
    h.expect_no_leaks();
}

TEST_P(Frame, CreateAndCloneRegisterTheTraceModule) {
    Handle h(Mode::no_block);
    const uint32_t before = zumlog_registration_count("ozm_kvo_comm_type");
    void *a = r.create(h, 1);
    void *b = r.create_cr(h);
    void *c = r.clone_cr(h, a);
    // create, create_cr and clone_cr register the module once each, hence + 3; create_internal
    // leaves the count where it is.
    EXPECT_EQ(zumlog_registration_count("ozm_kvo_comm_type"), before + 3);
    void *d = r.create_internal(h, 1);
    EXPECT_EQ(zumlog_registration_count("ozm_kvo_comm_type"), before + 3);
    for (void *p : {a, b, c, d}) r.destroy(h, 1, p);
    h.expect_no_leaks();
}

INSTANTIATE_TEST_SUITE_P(Records, Frame, testing::ValuesIn(std::vector<size_t>{0, 3, 6}), record_name);

// ---- initialise ------------------------------------------------------------------

TEST(RecordInitialize, SkipCountLogWritesAndNesting) {
    const Record &r = rectest::record("timestamp");
    for (Mode mode : kvotest::all_modes) {
        SCOPED_TRACE(kvotest::mode_name(mode));
        Handle h(mode);
        // Caller-owned memory in place of an allocation: zeroed, aligned for the type info pointer
        // at the start of the header, and with room at offset 32 for the base passed further down.
        alignas(8) uint8_t mem[64] = {};
        uint32_t slot = 0;

        // skip_count: header written, nothing counted, nesting not examined.
        Counts before = kvotest::counts(*r.ti);
        h.rec().clear_logs();
        r.initialize(h, 1, mem, r.ti, 0, 1, 0x04, nullptr, &slot);
        EXPECT_EQ(slot, 0u);
        EXPECT_TRUE(h.rec().writes.empty());
        EXPECT_EQ(hdr(mem)->ti, r.ti);
        // The flags passed in are kept and a tracked handle adds its state bit: 0x04 | 0x08 =
        // 0x0C.
        EXPECT_EQ(hdr(mem)->flags, mode == Mode::tracked ? 0x0C : 0x04);
        EXPECT_EQ(kvotest::counts(*r.ti).created, before.created);

        // Nested without a state-tracking base: 22 on a tracked handle only,
        // after the instance has been counted.
        memset(mem, 0, sizeof mem);
        TraceCapture trace;
        // Here the instance is nested (1), counted (0) and has no base. The count goes up before
        // the base is checked, so a caller that gets 22 still owes a matching destroy.
        r.initialize(h, 1, mem, r.ti, 1, 0, 0x04, nullptr, &slot);
        Counts after = kvotest::counts(*r.ti);
        EXPECT_EQ(after.created, before.created + 1);
        if (mode == Mode::tracked) {
            EXPECT_EQ(slot, 22u);
            EXPECT_EQ(h->stored_error, 22u);
            EXPECT_TRUE(trace.contains("(ERR): sttr_base can not be NULL in NESTED case"));
        } else {
            EXPECT_EQ(slot, 0u);
        }
        // A nested instance with a base succeeds.
        slot = 0;
        memset(mem, 0, sizeof mem);
        r.initialize(h, 1, mem, r.ti, 1, 0, 0x04, mem + 32, &slot);
        EXPECT_EQ(slot, 0u);
        // Two counted initialisations in this pass need two counted destroys. The last argument 0
        // keeps them from releasing mem, which is on the stack and never came from the handle's
        // allocator.
        r.destroy_internal(h, 1, mem, 0);
        r.destroy_internal(h, 1, mem, 0);
    }
}

TEST(RecordInitialize, PendingErrorDoesNothing) {
    const Record &r = rectest::record("if_handle");
    Handle h(Mode::tracked);
    alignas(8) uint8_t mem[32] = {};
    uint32_t slot = 5;
    // Nested without a base would give 22 on this tracked handle; that 5 survives shows the
    // pending error is looked at first. The type info pointer is still null from the zeroed
    // memory, so not even the header was written.
    r.initialize(h, 1, mem, r.ti, 1, 0, 0, nullptr, &slot);
    EXPECT_EQ(slot, 5u);
    EXPECT_EQ(hdr(mem)->ti, nullptr);
}

TEST(RecordInitialize, CountedInitialiseClearsADomainError) {
    const Record &r = rectest::record("timestamp");
    Handle h(Mode::no_block);
    ozm_handle_set_domain_error(h, "timestamp", 2);
    rectest::Inst inst(r, h);
    ASSERT_NE(inst.p, nullptr);  // the domain's error does not survive counting
}

// ---- destroy ----------------------------------------------------------------------

TEST(RecordDestroy, OidMappingStillReferenced) {
    const Record &r = rectest::record("timestamp");
    Handle h(Mode::tracked);
    void *inst = r.create(h, 1);
    // The third argument leaves one reference outstanding, the fourth sets no error. The first
    // destroy uses up that reference and returns with the instance intact; the second finds none
    // left, removes the mapping and releases the memory.
    ozm_handle_map_oid(h, inst, 1, 0);
    const Counts before = kvotest::counts(*r.ti);
    TraceCapture trace;
    h.rec().clear_logs();
    r.destroy(h, 1, inst);
    EXPECT_TRUE(trace.contains("(info): timestamp destroy: Object has references and will be cleaned up"));
    EXPECT_EQ(trace.lines().size(), 1u);
    const Counts after = kvotest::counts(*r.ti);
    EXPECT_EQ(after.destroyed, before.destroyed);
    EXPECT_EQ(after.live, before.live);
    EXPECT_TRUE(h.rec().releases.empty());
    EXPECT_EQ(hdr(inst)->ti, r.ti);

    // The last reference goes: destroyed now.
    r.destroy(h, 1, inst);
    EXPECT_TRUE(trace.contains("(debug): timestamp destroy: Successfully removed OID mapping"));
    EXPECT_EQ(kvotest::counts(*r.ti).destroyed, before.destroyed + 1);
    h.expect_no_leaks();
}

TEST(RecordDestroy, OidMappingFailureKeepsTheInstance) {
    const Record &r = rectest::record("acl_index");
    Handle h(Mode::no_block);
    void *inst = r.create(h, 1);
    // No reference is left this time, but removing the mapping fails with 12. Destroy has to stop
    // there, since releasing the memory would leave the mapping pointing at a dead instance.
    ozm_handle_map_oid(h, inst, 0, 12);
    TraceCapture trace;
    r.destroy(h, 1, inst);
    EXPECT_TRUE(trace.contains("(ERR): acl_index destroy: Failed to remove oid mapping for object. Error "));
    EXPECT_EQ(h->stored_error, 12u);
    EXPECT_EQ(hdr(inst)->ti, r.ti);
    ozm_handle_map_oid(h, inst, 0, 0);
    ozm_clear_last_error(h);
    r.destroy(h, 1, inst);
    h.expect_no_leaks();
}

TEST(RecordDestroy, HdMappingFailureKeepsTheMemory) {
    const Record &r = rectest::record("ipv4_addr");
    Handle h(Mode::no_block);
    void *inst = r.create(h, 1);
    ozm_handle_set_ra_data(h, inst, 0x1122, 1);
    ozm_handle_set_hd_mapping(h, 1);
    // Makes the runtime's removal call fail with 90. Destroy reaches it once, stores the error and
    // keeps the memory, so this test has no leak check at its end.
    ozm_handle_set_hd_mapping_error(h, 90);
    TraceCapture trace;
    r.destroy(h, 1, inst);
    EXPECT_TRUE(trace.contains("(ERR): ipv4_addr destroy: Failed to remove oid mapping for object"));
    EXPECT_EQ(h->stored_error, 90u);
    EXPECT_TRUE(h.rec().releases.empty());
    ozm_runtime_stats_t st;
    ozm_handle_get_stats(h, &st);
    EXPECT_EQ(st.hd_mapping_destroy_calls, 1u);
    // The memory stays with the runtime; the test handle frees it.
}

TEST(RecordDestroy, WithoutReleaseCountsOnly) {
    const Record &r = rectest::record("stat_counters");
    Handle h(Mode::tracked);
    void *inst = r.create(h, 1);
    const Counts before = kvotest::counts(*r.ti);
    h.rec().clear_logs();
    r.destroy_internal(h, 1, inst, 0);
    const Counts after = kvotest::counts(*r.ti);
    EXPECT_EQ(after.destroyed, before.destroyed + 1);
    EXPECT_EQ(after.live, before.live - 1);
    EXPECT_EQ(hdr(inst)->ti, r.ti);
    EXPECT_TRUE(h.rec().releases.empty());
    // The counter hook saw +1 on destroyed, then -1 on live.
    ASSERT_EQ(h.rec().counters.size(), 2u);
    EXPECT_EQ(h.rec().counters[0].delta, 1);
    EXPECT_EQ(h.rec().counters[1].delta, -1);
    // The memory still belongs to the handle, so a full destroy has to follow to release it.
    r.destroy(h, 1, inst);
}

TEST(RecordDestroy, NegativeVariantCountsOnRecordZero) {
    const Record &r = rectest::record("ozm_binidx");
    Handle h(Mode::no_block);
    void *inst = r.create(h, 1);
    // A count record is chosen by variant, and -3 is no valid index. Destroy falls back to record
    // zero, the one for variant 0 that the create was counted on.
    hdr(inst)->variant = -3;
    const Counts before = kvotest::counts(*r.ti);
    r.destroy(h, 1, inst);
    EXPECT_EQ(kvotest::counts(*r.ti).destroyed, before.destroyed + 1);
    h.expect_no_leaks();
}

// ---- small operations ---------------------------------------------------------------

TEST(RecordMisc, EmbeddedOidCountReferencesOffsets) {
    const Record &r = rectest::record("timestamp");
    Handle h(Mode::tracked);
    rectest::Inst inst(r, h);
    TraceCapture trace;
    h.rec().clear_logs();
    r.set_instance_embedded(h, 1, inst);
    EXPECT_EQ(hdr(inst)->flags, 0x0A);
    ASSERT_EQ(h.rec().writes.size(), 1u);
    EXPECT_EQ(h.rec().writes[0].addr, &hdr(inst)->flags);
    r.set_instance_embedded(h, 1, nullptr);
    EXPECT_TRUE(trace.contains("(ERR): Invalid object pointer passed in to set instance flag"));

    uint32_t slot = 0;
    EXPECT_EQ(r.get_oid_count(h, 1, inst, &slot), 0u);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(r.get_oid_count(h, 1, nullptr, &slot), 0u);
    EXPECT_EQ(slot, 22u);
    EXPECT_TRUE(trace.contains("(ERR): Invalid object passed in to get object oid count"));
    // The slot still holds 22 from the null call, so this call takes the pending-error path even
    // though inst is valid.
    r.get_oid_count(h, 1, inst, &slot);
    EXPECT_TRUE(trace.contains("(ERR): Error already present in call to get object oid count"));

    slot = 0;
    int a = 1, b = 2;
    r.get_object_references(h, 1, inst, &a, &b, &slot);
    EXPECT_EQ(slot, 0u);
    r.get_object_references(h, 1, nullptr, &a, &b, &slot);
    EXPECT_EQ(slot, 22u);
    EXPECT_TRUE(trace.contains("(ERR): Cannot get table references. Invalid object passed on"));
    r.get_object_references(h, 1, inst, &a, &b, &slot);
    EXPECT_TRUE(trace.contains("(ERR): Error present in call to get table references from object"));

    uint32_t x = 0;
    EXPECT_EQ(r.offset_update(h, 1, inst, 99), 0);
    EXPECT_EQ(r.offset_remove(h, 1, inst, &x), 0);
    EXPECT_EQ(r.get(h, 1, inst), inst.p);
    EXPECT_EQ(r.get(h, 1, nullptr), nullptr);

    ozm_runtime_stats_t st;
    ozm_handle_get_stats(h, &st);
    slot = 0;
    // The call's effect is not visible in the instance here, so the handle's call counter, read
    // before and after, shows that it reaches the runtime exactly once.
    r.adjust_variant(h, 1, inst, &slot);
    ozm_runtime_stats_t st2;
    ozm_handle_get_stats(h, &st2);
    EXPECT_EQ(st2.adjust_variant_calls, st.adjust_variant_calls + 1);
}

TEST(RecordMisc, IsValidCr) {
    for (const Record &r : rectest::records()) {
        SCOPED_TRACE(r.name);
        const uint32_t last = static_cast<uint32_t>(r.fields.size()) - 1;
        for (int8_t d : {int8_t(-1), int8_t(0), int8_t(1)}) {
            Handle h(Mode::no_block);
            ozm_handle_set_domain_variant(h, r.name, d);
            EXPECT_EQ(r.is_valid_cr(h, nullptr, 0), 1);
            EXPECT_EQ(r.is_valid_cr(h, nullptr, last), 1);
            // Indexes 0 and last name real fields and are accepted for all three variants. One
            // past the end is accepted only for a positive variant: with two fields last is 1, and
            // index 2 passes for d = 1 but not for -1 or 0.
            EXPECT_EQ(r.is_valid_cr(h, nullptr, last + 1), d > 0 ? 1 : 0);
        }
    }
}

// ---- fatal paths -------------------------------------------------------------------

using RecordDeath = testing::Test;

TEST(RecordDeath, CorruptedMarker) {
    const Record &r = rectest::record("timestamp");
    // EXPECT_DEATH runs the block in a child process, so the damaged handle never reaches the
    // parent. The text is a regular expression, hence the escaped parentheses. Merely asking for
    // the size already checks the marker.
    EXPECT_DEATH(
        {
            Handle h(Mode::no_block);
            ozm_handle_set_sttr_marker(h, 0x1234);
            r.size_of(h);
        },
        "\\(FATAL\\): Corrupted OZM Handle");
    // The marker is damaged only after the create, so it is the field setter that has to notice
    // it.
    EXPECT_DEATH(
        {
            Handle h(Mode::tracked);
            void *inst = r.create(h, 1);
            ozm_handle_set_sttr_marker(h, 0x1234);
            uint32_t slot = 0;
            timestamp_second_set_value(h, 1, inst, 1, &slot);
        },
        "\\(FATAL\\): Corrupted OZM Handle");
}

TEST(RecordDeath, CorruptedTypeInfo) {
    const Record &r = rectest::record("if_handle");
    // The header's type info pointer is cleared after a normal create. Destroy counts on the type
    // info, so it ends the process instead of following a null pointer.
    EXPECT_DEATH(
        {
            Handle h(Mode::no_block);
            void *inst = r.create(h, 1);
            hdr(inst)->ti = nullptr;
            r.destroy(h, 1, inst);
        },
        "\\(FATAL\\): tinfo is null or corrupted");
}

}  // namespace
