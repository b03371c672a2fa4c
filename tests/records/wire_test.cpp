// The marshalled form of every scalar record: exact bytes, the room rule for
// state bytes, the variant jump, and unmarshal of short and damaged runs.
#include "records/record_api.hpp"
#include "records/record_cases.hpp"

#include <memory>

using kvotest::Exact;
using namespace rectest::names;

namespace {

// Marshals into a 256-byte buffer and shrinks it to the byte count returned, so a refused marshal
// yields an empty vector. Nothing is checked here: the caller sets the slot to 0 beforehand and
// reads it afterwards.
std::vector<uint8_t> marshal(const Record &r, ozm_handle_t *h, void *inst, uint32_t *slot) {
    std::vector<uint8_t> buf(256);
    const uint32_t n = r.marshal(h, 1, buf.data(), inst, static_cast<int32_t>(buf.size()), slot);
    buf.resize(n);
    return buf;
}

class Wire : public kvotest::RecordTest<rectest::records> {
  protected:
    // The length of a form of n bytes: exact, except that the characters of
    // time_second count a state byte each on a tracked handle.
    uint32_t len_of(size_t n) const {
        return static_cast<uint32_t>(n) + (tracked && r.fields[0].width == 9 ? 9 : 0);
    }
};

// Writes a filled instance, compares the bytes with an independently built form, then reads them
// into a second instance and compares field by field.
TEST_P(Wire, ExactFormAndRoundTrip) {
    Inst src(r, h);
    rectest::fill(r, h, src, 1);
    uint32_t slot = 0;
    // A fill leaves 2 as the state byte (the room rule test sees it arrive), so 0x5A on field 0
    // shows that the form carries this field's own byte and not a constant.
    if (tracked) r.fields[0].flag_set(h, 1, src, 0x5A, &slot);
    const auto form = marshal(r, h, src, &slot);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(kvotest::hex(form), kvotest::hex(rectest::expected_form(r, src, tracked)));
    EXPECT_EQ(r.len(h, 1, src), len_of(form.size()));

    Inst dst(r, h);
    Exact in(form, form.size());
    EXPECT_EQ(r.unmarshal(h, 1, in.get(), dst, static_cast<int32_t>(form.size()), 0, &slot), form.size());
    EXPECT_EQ(slot, 0u);
    for (size_t i = 0; i < r.fields.size(); ++i) {
        EXPECT_EQ(rectest::field_value(r.fields[i], dst), rectest::field_value(r.fields[i], src)) << i;
        if (tracked) { EXPECT_EQ(rectest::state_byte(r, dst, i), rectest::state_byte(r, src, i)) << i; }
    }
    // The form's second byte carries the flags: 0x08 says that state bytes follow the fields, and
    // it is set only when tracked.
    EXPECT_EQ(hdr(dst)->flags, tracked ? 0x08 : 0x00);
    EXPECT_EQ(hdr(dst)->ti, r.ti);
}

TEST_P(Wire, MarshalNeverWritesPastTheBuffer) {
    Inst src(r, h);
    rectest::fill(r, h, src, 2);
    uint32_t slot = 0;
    const auto form = marshal(r, h, src, &slot);
    // Tries each size from 0 to the full form. The block has no spare room for these sizes, so
    // ASan reports an overrun even where the returned count looks right. In between, only n <=
    // size is required, because where a cut marshal stops depends on the fields.
    for (size_t size = 0; size <= form.size(); ++size) {
        SCOPED_TRACE(size);
        Exact buf(size);
        // Sizes that are too small leave a code in the slot, so it is cleared for each round.
        slot = 0;
        const uint32_t n = r.marshal(h, 1, buf.get(), src, static_cast<int32_t>(size), &slot);
        EXPECT_LE(n, size);
        if (size == 0) { EXPECT_EQ(slot, 12u); }
        if (size == form.size()) { EXPECT_EQ(n, size); }
    }
    slot = 0;
    uint8_t one = 0;
    // A negative size counts as no room, just like 0: nothing is written and the slot gets 12.
    EXPECT_EQ(r.marshal(h, 1, &one, src, -4, &slot), 0u);
    EXPECT_EQ(slot, 12u);
}

TEST_P(Wire, UnmarshalOfEveryPrefixAndDamagedRunsStaysInside) {
    Inst src(r, h);
    rectest::fill(r, h, src, 3);
    uint32_t slot = 0;
    const auto form = marshal(r, h, src, &slot);
    Inst dst(r, h);
    // Strict prefixes only, since the full form is covered by the round trip. The same dst takes
    // them all, so each one lands on what the shorter ones left behind.
    for (size_t size = 0; size < form.size(); ++size) {
        SCOPED_TRACE(size);
        Exact in(form, size);
        slot = 0;
        EXPECT_LE(r.unmarshal(h, 1, in.get(), dst, static_cast<int32_t>(size), 0, &slot), size);
        if (size == 0) { EXPECT_EQ(slot, 12u); }
    }
    TraceCapture quiet;
    // Puts the edge values of a signed byte at every position in turn; a 14-byte form gives 56
    // damaged runs. Positions 2 to 5 hold the big-endian jump, so these runs also include lengths
    // far too large and lengths too small.
    for (size_t pos = 0; pos < form.size(); ++pos) {
        for (uint8_t v : {uint8_t(0x00), uint8_t(0x7F), uint8_t(0x80), uint8_t(0xFF)}) {
            auto bad = form;
            bad[pos] = v;
            Exact in(bad, bad.size());
            slot = 0;
            // Taken afresh for each run because dst is reused and earlier runs may have changed
            // its state and ra bits.
            const uint8_t flags = hdr(dst)->flags;
            EXPECT_LE(r.unmarshal(h, 1, in.get(), dst, static_cast<int32_t>(bad.size()), 0, &slot), bad.size());
            // Only the state and ra bits can come from the wire.
            EXPECT_EQ(hdr(dst)->flags & ~0x28, flags & ~0x28);
        }
    }
}

TEST(RecordWire, RoomRuleForTheLastStateByte) {
    for (const Record &r : rectest::records()) {
        SCOPED_TRACE(r.name);
        Handle h(Mode::tracked);
        Inst src(r, h);
        rectest::fill(r, h, src, 4);
        const size_t last = r.fields.size() - 1;
        uint32_t slot = 0;
        const auto form = marshal(r, h, src, &slot);
        // A buffer that ends right after the last field: its state byte is
        // left out, and the marshal says it did not fit.
        const int32_t size = static_cast<int32_t>(form.size() - 1);
        // For timestamp the tracked form has 16 bytes: 6 of header, then twice 4 of value and 1 of
        // state. The buffer gets 15, and the marshal returns 15 with 90 in the slot.
        Exact buf(static_cast<size_t>(size));
        EXPECT_EQ(r.marshal(h, 1, buf.get(), src, size, &slot), static_cast<uint32_t>(size));
        EXPECT_EQ(slot, 90u);
        // A reader given such a run (a peer's form without its last state
        // byte, the jump one less) takes what is there.
        slot = 0;
        memcpy(buf.get(), form.data(), static_cast<size_t>(size));
        // The jump counts from offset 2, itself included, so a 15-byte timestamp run needs 13
        // where the full form has 14. Left at 14 it would reach past the run, which is refused
        // with 90. Only the low byte is changed, so it must not be 0.
        buf.get()[5] = static_cast<uint8_t>(buf.get()[5] - 1);

        Inst dst(r, h);
        // A marker that no fill writes: it has to survive, because the run holds no state byte for
        // the last field.
        rectest::state_byte(r, dst, last) = 0x33;
        EXPECT_EQ(r.unmarshal(h, 1, buf.get(), dst, size, 0, &slot), static_cast<uint32_t>(size));
        EXPECT_EQ(rectest::state_byte(r, dst, last), 0x33);
        // With a single field, field 0 is the last one and holds the marker, so it is checked only
        // when another field follows it.
        if (last > 0) { EXPECT_EQ(rectest::state_byte(r, dst, 0), 2); }
    }
}

// A run from a writer that knows more fields: the known ones are read, the rest is stepped over,
// and the whole length counts as consumed.
TEST_P(Wire, LongerFormIsSkippedThroughTheJump) {
    Inst src(r, h);
    rectest::fill(r, h, src, 5);
    uint32_t slot = 0;
    auto form = marshal(r, h, src, &slot);
    const size_t short_size = form.size();
    form.insert(form.end(), {0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
    form[5] = static_cast<uint8_t>(form[5] + 5);  // the jump grows by the 5 unknown bytes
    Exact in(form, form.size());
    Inst dst(r, h);
    TraceCapture trace;
    EXPECT_EQ(r.unmarshal(h, 1, in.get(), dst, static_cast<int32_t>(form.size()), 0, &slot), form.size());
    EXPECT_EQ(slot, 0u);
    // The trace names where reading stopped and where the jump leads. An untracked timestamp grows
    // from 14 to 19 bytes, giving read_len 14 and a jump of 17.
    EXPECT_EQ(trace.count("(info): offset_jump read_len " + std::to_string(short_size) +
                          " offset_jump_base 2 _ozm_variant_jump " + std::to_string(form.size() - 2)),
              1u);
    for (size_t i = 0; i < r.fields.size(); ++i)
        EXPECT_EQ(rectest::field_value(r.fields[i], dst), rectest::field_value(r.fields[i], src));

    // A jump past the end of the run is refused, and never counted.
    form[5] = static_cast<uint8_t>(form[5] + 1);
    // A new block is needed because the first one holds a copy made before the jump was raised.
    Exact over(form, form.size());
    slot = 0;
    EXPECT_LE(r.unmarshal(h, 1, over.get(), dst, static_cast<int32_t>(form.size()), 0, &slot), form.size());
    EXPECT_EQ(slot, 90u);
    EXPECT_EQ(h->stored_error, 90u);
}

// Below variant 0 the form is the header alone: variant -2 is the byte fe, and the jump of 4
// covers just itself. Tracking sets the flag but adds no state bytes, so the length is 6 on every
// handle.
TEST_P(Wire, NegativeVariantCarriesNoFields) {
    Inst src(r, h);
    rectest::fill(r, h, src, 6);
    hdr(src)->variant = -2;
    uint32_t slot = 0;
    const auto form = marshal(r, h, src, &slot);
    EXPECT_EQ(kvotest::hex(form), tracked ? "fe 08 00 00 00 04" : "fe 00 00 00 00 04");
    EXPECT_EQ(r.len(h, 1, src), 6u);

    Inst dst(r, h);
    // Another fill seed than src's, so that a field wrongly taken from src would differ from the
    // value kept.
    rectest::fill(r, h, dst, 7);
    const uint64_t kept = rectest::field_value(r.fields[0], dst);
    EXPECT_EQ(r.unmarshal(h, 1, form.data(), dst, static_cast<int32_t>(form.size()), 0, &slot), 6u);
    EXPECT_EQ(hdr(dst)->variant, -2);
    EXPECT_EQ(rectest::field_value(r.fields[0], dst), kept);
    hdr(dst)->variant = 0;
}

TEST_P(Wire, VariantAboveTheDomainIsLowered) {
    Inst src(r, h);
    rectest::fill(r, h, src, 8);
    // Set after the fill, so the instance is filled under the handle's normal domain and only the
    // marshal meets the lower variant.
    ozm_handle_set_domain_variant(h, r.name, -1);
    // The epoch error in the slot ends the form...
    uint32_t slot = 0;
    EXPECT_EQ(marshal(r, h, src, &slot).size(), 0u);
    EXPECT_EQ(slot, 43u);
    // ...and where the runtime keeps it out of the slot, the form is written
    // in the domain's variant: no fields.
    ozm_handle_set_epoch_to_slot(h, 0);
    // Still holds 43 from the refused marshal; without the reset the check for 0 below would fail.
    slot = 0;
    auto form = marshal(r, h, src, &slot);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(h->stored_error, 43u);
    ASSERT_EQ(form.size(), 6u);
    // Variant -1 as a signed byte, the domain's and not the instance's 0.
    EXPECT_EQ(form[0], 0xFF);

    std::vector<uint8_t> buf(256);
    slot = 0;
    // The clone form ignores the domain: it keeps the instance's variant 0.
    const uint32_t n = r.marshal_for_clone(h, 1, buf.data(), src, 256, &slot);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(len_of(n), r.len(h, 1, src));
    EXPECT_EQ(buf[0], 0x00);
}

// The names become part of the test names, so record names must be unique and hold only letters,
// digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Records, Wire, testing::ValuesIn(Wire::cases()), Wire::case_name);

TEST(RecordWire, UntrackedInstanceThroughATrackedHandleWritesZeroStateBytes) {
    const Record &r = rectest::record("timestamp");
    Handle h(Mode::no_block);
    Inst inst(r, h);
    uint32_t slot = 0;
    timestamp_set_all(h, 1, inst, 0x01020304, 0x0A0B0C0D, &slot);
    // Switched on only after the instance was made without state. The form then has flag 0x08 and
    // a 00 after each of the two values, and its jump of 14 counts those bytes too.
    ozm_handle_set_tracking(h, OZM_TRACKING_ON);
    EXPECT_EQ(kvotest::hex(marshal(r, h, inst, &slot)),
              "00 08 00 00 00 0e 01 02 03 04 00 0a 0b 0c 0d 00");
    EXPECT_EQ(slot, 0u);
    // Back to the mode the instance was made in before it is destroyed at scope end.
    ozm_handle_set_tracking(h, OZM_TRACKING_NO_BLOCK);
}

TEST(RecordWire, RaDataTravels) {
    const Record &r = rectest::record("if_handle");
    Handle h(Mode::tracked);
    Inst src(r, h), dst(r, h);
    // Set on src alone, so the 0x20 bit found in dst at the end can only have come through the
    // form; 0x08 comes from tracking.
    ozm_handle_set_ra_data(h, src, 0x1122334455667788ull, 3);
    uint32_t slot = 0;
    const auto form = marshal(r, h, src, &slot);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(form[1], 0x28);
    EXPECT_GT(form.size(), r.len(h, 1, src));  // ra data is not counted by len
    EXPECT_EQ(r.unmarshal(h, 1, form.data(), dst, static_cast<int32_t>(form.size()), 0, &slot), form.size());
    EXPECT_EQ(hdr(dst)->flags & 0x28, 0x28);
}

TEST(RecordWire, UnmarshalKeepsTheInstanceFlags) {
    const Record &r = rectest::record("acl_index");
    Handle h(Mode::no_block);
    Inst src(r, h), dst(r, h);
    // Sets 0x02 in dst, while the untracked form carries flags 00. Unmarshal must merge the wire's
    // bits rather than copy the byte, or the mark would be lost.
    r.set_instance_embedded(h, 1, dst);
    uint32_t slot = 0;
    const auto form = marshal(r, h, src, &slot);
    r.unmarshal(h, 1, form.data(), dst, static_cast<int32_t>(form.size()), 0, &slot);
    EXPECT_EQ(hdr(dst)->flags, 0x02);
    // Null arguments: 22, nothing read.
    EXPECT_EQ(r.unmarshal(h, 1, form.data(), nullptr, 6, 0, &slot), 0u);
    EXPECT_EQ(slot, 22u);
    slot = 0;
    uint8_t buf[16];
    EXPECT_EQ(r.marshal(h, 1, buf, nullptr, 16, &slot), 0u);
    EXPECT_EQ(slot, 22u);
}

TEST(RecordWire, StatCountersEncodeSixtyFourBits) {
    const Record &r = rectest::record("stat_counters");
    Handle h(Mode::no_block);
    Inst inst(r, h);
    uint32_t slot = 0;
    // Two 8-byte values, high byte first, plus the jump's own 4 bytes make the jump 20 (0x14).
    stat_counters_set_all(h, 1, inst, 0x0102030405060708ull, 0xF0E0D0C0B0A09080ull, &slot);
    EXPECT_EQ(kvotest::hex(marshal(r, h, inst, &slot)),
              "00 00 00 00 00 14 01 02 03 04 05 06 07 08 f0 e0 d0 c0 b0 a0 90 80");
}

TEST(RecordWire, RandomRunsStayInside) {
    uint32_t seed = 12345;
    // A generator with a fixed seed, so every run of the test sees the same bytes. The
    // multiplication wraps as unsigned arithmetic may, and the comma returns bits 16 to 23 of the
    // new seed. One sequence serves all records and modes, so adding a record changes the bytes
    // for those after it.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0xFF; };
    TraceCapture quiet;
    for (const Record &r : rectest::records()) {
        for (Mode mode : kvotest::all_modes) {
            Handle h(mode);
            Inst dst(r, h);
            for (int round = 0; round < 300; ++round) {
                // Sizes run from 1 to 48.
                const size_t size = 1 + next() % 48;
                Exact in(size);
                for (size_t i = 0; i < size; ++i) in.get()[i] = static_cast<uint8_t>(next());
                uint32_t slot = 0;
                EXPECT_LE(r.unmarshal(h, 1, in.get(), dst, static_cast<int32_t>(size), next(), &slot), size);
            }
            // The random bytes may have left any variant in the header, so it is put back to 0
            // before dst is destroyed.
            hdr(dst)->variant = 0;
        }
    }
}

TEST(RecordWireDeath, TrackedHandleUntrackedInstance) {
    const Record &r = rectest::record("timestamp");
    // The handle and instance are made inside the statement, so they exist only in the process
    // that dies. The six-byte form is well-formed and has no flags set: what is fatal is the
    // tracked handle meeting an instance made without tracking.
    EXPECT_DEATH(
        {
            Handle h(Mode::no_block);
            void *inst = r.create(h, 1);
            const uint8_t form[] = "\0\0\0\0\0\4";
            ozm_handle_set_tracking(h, OZM_TRACKING_ON);
            uint32_t slot = 0;
            r.unmarshal(h, 1, form, inst, 6, 0, &slot);
        },
        "\\(FATAL\\): OZM handle and object state tracking mis-match");
}

}  // namespace
