// Field access, state flags and the whole-instance set of every scalar record.
#include "records/record_api.hpp"
#include "records/record_cases.hpp"

using namespace rectest::names;

namespace {

// Reads the modified mark only; the tests clear that mark with ozm_set_instance_modified before
// the call under test, so a later true can come from that call alone.
bool modified(void *inst) { return ozm_get_instance_modified(inst, 1, 0) != 0; }

// The base supplies r (the record under test), h (its handle), mode and tracked. Expectations
// branch on tracked because state bytes exist only then: state_byte() reads at r.base + i, which
// lies past an untracked instance.
class Fields : public kvotest::RecordTest<rectest::records> {};

TEST_P(Fields, SetWritesValueFlagAndMark) {
    Inst inst(r, h);
    for (size_t i = 0; i < r.fields.size(); ++i) {
        SCOPED_TRACE(r.fields[i].name);
        const rectest::Field &f = r.fields[i];
        // Clearing the mark, the log and the slot on each pass ties the checks below to this one
        // setter; state bytes are left alone so they can accumulate.
        ozm_set_instance_modified(inst, 1, 0, 0);
        const uint64_t before = rectest::field_value(f, inst);
        h.rec().clear_logs();
        uint32_t slot = 0;
        f.set(h, 1, inst, 0x01020304u + i, &slot);
        EXPECT_EQ(slot, 0u);
        EXPECT_NE(rectest::field_value(f, inst), before);
        EXPECT_EQ(modified(inst), f.width != 9);  // the character setter never marks
        if (tracked) {
            // Fields are set in order, so after field i the bytes 0..i hold 2, left by their
            // setters, and the later ones still hold 0. A setter that touched a neighbour's byte
            // would show up here.
            for (size_t j = 0; j < r.fields.size(); ++j)
                EXPECT_EQ(rectest::state_byte(r, inst, j), j <= i ? 2 : 0) << j;
            // The state flag is announced after the value's own store.
            ASSERT_FALSE(h.rec().writes.empty());
            EXPECT_EQ(h.rec().writes.back().addr, &rectest::state_byte(r, inst, i));
            EXPECT_EQ(h.rec().writes.back().len, 1u);
            EXPECT_EQ(f.flag_get(h, 1, inst, &slot), 2);
            EXPECT_EQ(slot, 0u);
        } else {
            // State bytes would start at r.base, so a logged store at or past that address would
            // land outside an untracked instance.
            for (const auto &w : h.rec().writes)
                EXPECT_LT(static_cast<const uint8_t *>(w.addr), static_cast<uint8_t *>(inst.p) + r.base);
            TraceCapture trace;
            EXPECT_EQ(f.flag_get(h, 1, inst, &slot), 0);
            EXPECT_EQ(slot, 22u);
            // The error is left in the handle too, yet the next pass expects its setter to succeed
            // with a new zero slot: for these calls the slot decides whether an error is pending,
            // not stored_error.
            EXPECT_EQ(h->stored_error, 22u);
            // Marker 0xDDDD answers 22 quietly; without a block the instance's
            // own (missing) state bit is reported.
            EXPECT_EQ(trace.contains("(ERR): The object is non state tracked"), mode == Mode::no_block);
        }
    }
}

TEST_P(Fields, StateFlagSetAndFill) {
    Inst inst(r, h);
    uint32_t slot = 0;
    TraceCapture trace;
    h.rec().clear_logs();
    // 0x1FF does not fit a state byte; 0xFF, its low eight bits, is what must be stored. The last
    // field is used so that the address checked is the far end of the state bytes.
    r.fields.back().flag_set(h, 1, inst, 0x1FF, &slot);
    if (tracked) {
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(rectest::state_byte(r, inst, r.fields.size() - 1), 0xFF);
        EXPECT_TRUE(modified(inst));
        EXPECT_TRUE(h.rec().logged(&rectest::state_byte(r, inst, r.fields.size() - 1), 1));
    } else {
        EXPECT_EQ(slot, 22u);
        EXPECT_EQ(trace.contains("(ERR): The object is not state tracked"), mode == Mode::no_block);
    }

    h.rec().clear_logs();
    // The bulk fill stores 5 in the state bytes but logs no write, unlike the single flag setter
    // above. It is also called untracked, where the loop below does not run and only the empty log
    // is checked.
    r.set_all_state_tracking_flag(h, 1, inst, 5);
    EXPECT_TRUE(h.rec().writes.empty());
    for (size_t j = 0; j < r.fields.size() && tracked; ++j) EXPECT_EQ(rectest::state_byte(r, inst, j), 5);
}

TEST_P(Fields, NegativeVariantRefusesFieldOperations) {
    Inst inst(r, h);
    rectest::fill(r, h, inst, 1);
    // A variant of -1 makes the single-field setters answer 43 before they store anything, hence
    // the comparison with the value read beforehand.
    hdr(inst)->variant = -1;
    for (const auto &f : r.fields) {
        SCOPED_TRACE(f.name);
        const uint64_t before = rectest::field_value(f, inst);
        uint32_t slot = 0;
        f.set(h, 1, inst, 77, &slot);
        EXPECT_EQ(slot, 43u);
        EXPECT_EQ(rectest::field_value(f, inst), before);
        if (tracked) {
            slot = 0;
            f.flag_set(h, 1, inst, 9, &slot);
            EXPECT_EQ(slot, 43u);
        }
    }
    // Put back before inst goes out of scope, because its destruction works on the same header.
    hdr(inst)->variant = 0;
}

TEST_P(Fields, WholeInstanceSet) {
    Inst dst(r, h), src(r, h);
    rectest::fill(r, h, src, 3);
    // 7 differs from the 2 that the setters in fill() leave, so finding 7 in dst proves the bytes
    // were copied from src and not produced by a field setter.
    if (tracked) r.set_all_state_tracking_flag(h, 1, src, 7);
    // Gives the source a header bit that dst lacks, so the flags comparison can tell a copied
    // header from an untouched one.
    hdr(src)->flags |= 0x02;
    ozm_set_instance_modified(dst, 1, 0, 0);
    h.rec().clear_logs();
    uint32_t slot = 0;
    r.set(h, 1, dst, src, &slot);
    EXPECT_EQ(slot, 0u);
    // The header and fields come from the source; the modified mark stays.
    EXPECT_EQ(hdr(dst)->ti, hdr(src)->ti);
    // Bit 0x80 is masked out of the source, so the equality also requires it to be clear in dst.
    EXPECT_EQ(hdr(dst)->flags, hdr(src)->flags & 0x7F);
    // With 8-byte pointers ti fills bytes 0 to 7, variant is byte 8, creation_variant byte 9 and
    // flags byte 10. This compares bytes 8 and 9; the next line goes on from 11 up to r.base,
    // leaving out flags, which was checked with its mask.
    EXPECT_EQ(memcmp(static_cast<uint8_t *>(dst.p) + 8, static_cast<uint8_t *>(src.p) + 8, 2), 0);
    EXPECT_EQ(memcmp(static_cast<uint8_t *>(dst.p) + 11, static_cast<uint8_t *>(src.p) + 11, r.base - 11), 0);
    for (size_t j = 0; j < r.fields.size() && tracked; ++j) EXPECT_EQ(rectest::state_byte(r, dst, j), 7);
    EXPECT_FALSE(modified(dst));
    // One write covering the base part is logged for the whole copy. The state bytes are copied as
    // well, but they are not part of the logged length.
    ASSERT_EQ(h.rec().writes.size(), 1u);
    EXPECT_EQ(h.rec().writes[0].addr, dst.p);
    EXPECT_EQ(h.rec().writes[0].len, r.base);

    // The same instance: nothing is copied.
    h.rec().clear_logs();
    r.set(h, 1, dst, dst, &slot);
    EXPECT_TRUE(h.rec().writes.empty());

    // Null on either side: 22, nothing touched.
    r.set(h, 1, dst, nullptr, &slot);
    EXPECT_EQ(slot, 22u);
    // Without this reset the 22 from the previous call would satisfy the next check whatever the
    // call did.
    slot = 0;
    r.set(h, 1, nullptr, src, &slot);
    EXPECT_EQ(slot, 22u);
}

INSTANTIATE_TEST_SUITE_P(Records, Fields, testing::ValuesIn(Fields::cases()), Fields::case_name);

// A tracked handle working on an instance that was made without state bytes.
TEST(RecordFields, TrackedHandleUntrackedInstance) {
    for (const Record &r : rectest::records()) {
        SCOPED_TRACE(r.name);
        Handle h(Mode::no_block);
        Inst inst(r, h);
        // Tracking is switched on after the instance was made, which is what leaves a tracked
        // handle with an instance that has no room for state bytes.
        ozm_handle_set_tracking(h, OZM_TRACKING_ON);
        TraceCapture trace;
        uint32_t slot = 0;
        const uint64_t before = rectest::field_value(r.fields[0], inst);
        // The value is stored first and the state flag is tried second. The flag step fails with
        // 22, so the new value remains while the modified mark is not set.
        r.fields[0].set(h, 1, inst, 12345, &slot);
        EXPECT_EQ(slot, 22u);
        EXPECT_TRUE(trace.contains("(ERR): The object is not state tracked"));
        EXPECT_NE(rectest::field_value(r.fields[0], inst), before);  // the value stays written
        EXPECT_FALSE(modified(inst));

        // Whole-instance set from a state-tracked source: the values are
        // copied, but the destination keeps its own state bit (it has no
        // state bytes to write), so 22 is reported and nothing is written
        // past its memory.
        Handle t(Mode::tracked);
        Inst src(r, t);
        rectest::fill(r, t, src, 9);
        slot = 0;
        r.set(h, 1, inst, src, &slot);
        EXPECT_EQ(slot, 22u);
        // Bit 0x08 says that an instance has state bytes. Taking it over from src would make later
        // calls read and write beyond the end of inst.
        EXPECT_EQ(hdr(inst)->flags & 0x08, 0);
        EXPECT_EQ(rectest::field_value(r.fields[0], inst), rectest::field_value(r.fields[0], src));
        ozm_handle_set_tracking(h, OZM_TRACKING_NO_BLOCK);
        slot = 0;
        r.set(h, 1, inst, src, &slot);  // without a block: also no state bit taken over
        EXPECT_EQ(hdr(inst)->flags & 0x08, 0);
    }
}

TEST(RecordFields, GetAllSetAll) {
    Handle h(Mode::tracked);
    {
        const Record &r = rectest::record("timestamp");
        Inst inst(r, h);
        uint32_t slot = 0;
        timestamp_set_all(h, 1, inst, 1, 2, &slot);
        EXPECT_EQ(slot, 0u);
        // Unlike the single-field setters, which leave 2, set_all leaves the state bytes at 0
        // while still setting the modified mark.
        EXPECT_EQ(rectest::state_byte(r, inst, 0), 0);
        EXPECT_EQ(rectest::state_byte(r, inst, 1), 0);
        EXPECT_TRUE(modified(inst));
        uint32_t a = 0, b = 0;
        timestamp_get_all(h, 1, inst, &a, &b, &slot);
        EXPECT_EQ(a, 1u);
        EXPECT_EQ(b, 2u);
        EXPECT_EQ(timestamp_second_get_value(h, 1, inst, &slot), 1u);
        EXPECT_EQ(*timestamp_microsec_get(h, 1, inst, &slot), 2u);
        timestamp_get_all(h, 1, inst, nullptr, &b, &slot);  // a null output is skipped
        EXPECT_EQ(slot, 0u);

        hdr(inst)->variant = -1;
        // 99 is neither stored value, so it shows whether the outputs were written. With variant
        // -1, get_all and set_all do nothing and report no error, whereas a single setter answers
        // 43.
        a = b = 99;
        timestamp_get_all(h, 1, inst, &a, &b, &slot);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(a, 99u);
        EXPECT_EQ(b, 99u);
        timestamp_set_all(h, 1, inst, 5, 6, &slot);
        EXPECT_EQ(slot, 0u);
        hdr(inst)->variant = 0;
        // Still 1 and not 5: the set_all made under variant -1 stored nothing.
        EXPECT_EQ(timestamp_second_get_value(h, 1, inst, &slot), 1u);
        EXPECT_EQ(timestamp_second_get(h, 1, nullptr, &slot), nullptr);
    }
    {
        Inst inst(rectest::record("stat_counters"), h);
        uint32_t slot = 0;
        // The bytes of both constants differ from one another, so a swapped half or a value cut to
        // 32 bits would not compare equal.
        stat_counters_set_all(h, 1, inst, 0x1122334455667788ull, 0x99AABBCCDDEEFF00ull, &slot);
        uint64_t a = 0, b = 0;
        stat_counters_get_all(h, 1, inst, &a, &b, &slot);
        EXPECT_EQ(a, 0x1122334455667788ull);
        EXPECT_EQ(b, 0x99AABBCCDDEEFF00ull);
        uint64_t v = 0x0102030405060708ull;
        stat_counters_pkt_cnt_set(h, 1, inst, &v, &slot);
        EXPECT_EQ(stat_counters_pkt_cnt_get_value(h, 1, inst, &slot), v);
        EXPECT_EQ(stat_counters_pkt_cnt_state_flag_get(h, 1, inst, &slot), 2);
        EXPECT_EQ(slot, 0u);
    }
}

TEST(RecordFields, PendingErrorChangesNothing) {
    const Record &r = rectest::record("ozm_binidx");
    Handle h(Mode::tracked);
    Inst inst(r, h);
    // A non-zero slot on entry means an earlier call failed. The setters and getters below must
    // then return at once, keep the 28 and log no write.
    uint32_t slot = 28;
    h.rec().clear_logs();
    ozm_binidx_val_set_value(h, 1, inst, 5, &slot);
    ozm_binidx_seq_num_state_flag_set(h, 1, inst, 5, &slot);
    ozm_binidx_set_all(h, 1, inst, 5, 6, &slot);
    EXPECT_EQ(ozm_binidx_val_get(h, 1, inst, &slot), nullptr);
    EXPECT_EQ(ozm_binidx_seq_num_state_flag_get(h, 1, inst, &slot), 0);
    EXPECT_EQ(slot, 28u);
    EXPECT_TRUE(h.rec().writes.empty());
    // Under the pending error the value getter returns 0, where the pointer getter above returns
    // null.
    EXPECT_EQ(ozm_binidx_val_get_value(h, 1, inst, &slot), 0u);
}

TEST(RecordFields, Backpropagate) {
    const Record &r = rectest::record("addr_length");
    Handle h(Mode::no_block);
    Inst inst(r, h);
    uint32_t slot = 0;
    addr_length_length_set_value(h, 1, inst, 3, &slot);
    ASSERT_TRUE(modified(inst));
    // Returns 1 when the mark was set and clears it in the same call, which is why repeating the
    // call gives 0.
    EXPECT_EQ(r.backpropagate(h, 1, inst, 0), 1u);
    EXPECT_FALSE(modified(inst));
    EXPECT_EQ(r.backpropagate(h, 1, inst, 0), 0u);
    TraceCapture trace;
    EXPECT_EQ(r.backpropagate(h, 1, nullptr, 0), 0u);
    EXPECT_TRUE(trace.contains("(info): backpropagate: Null pointer to addr_length type"));
}

}  // namespace
