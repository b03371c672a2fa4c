// Clone, copy, length, compare, hash and the text forms of the scalar records.
#include "records/record_api.hpp"
#include "records/record_cases.hpp"

#include <memory>

using kvotest::Counts;
using namespace rectest::names;

namespace {

class Ops : public kvotest::RecordTest<rectest::records> {
  protected:
    // Reads memory through the field offsets instead of the getters, so a fault in a getter cannot
    // hide a difference. State bytes are compared only when tracked, since they lie past the end
    // of an untracked instance.
    void expect_same_values(void *a, void *b) {
        for (size_t i = 0; i < r.fields.size(); ++i) {
            EXPECT_EQ(rectest::field_value(r.fields[i], a), rectest::field_value(r.fields[i], b)) << i;
            if (tracked) { EXPECT_EQ(rectest::state_byte(r, a, i), rectest::state_byte(r, b, i)) << i; }
        }
    }
};

TEST_P(Ops, CloneCarriesValuesAndStateFlags) {
    Inst src(r, h);
    rectest::fill(r, h, src, 1);
    if (tracked) r.set_all_state_tracking_flag(h, 1, src, 6);
    // Taken once src exists, so the differences checked below count the clone alone.
    const Counts before = kvotest::counts(*r.ti);
    void *copy = r.clone_cr(h, src);
    ASSERT_NE(copy, nullptr);
    expect_same_values(copy, src);
    EXPECT_EQ(hdr(copy)->variant, 0);
    // The whole byte is compared: the copy may carry the state bit 0x08 and nothing else, even
    // though fill() has just modified the source.
    EXPECT_EQ(hdr(copy)->flags, tracked ? 0x08 : 0x00);
    const Counts after = kvotest::counts(*r.ti);
    EXPECT_EQ(after.created, before.created + 1);
    EXPECT_EQ(after.live, before.live + 1);

    // copy_cr into an instance the caller holds.
    Inst dst(r, h);
    // -5 is a marker: copy_cr must bring over values and state bytes but leave the creation
    // variant of the destination as it was. It goes back to 0 before dst is destroyed.
    hdr(dst)->creation_variant = -5;
    r.copy_cr(h, src, dst);
    EXPECT_EQ(h->stored_error, 0u);
    expect_same_values(dst, src);
    EXPECT_EQ(hdr(dst)->creation_variant, -5);
    hdr(dst)->creation_variant = 0;

    // clone with the caller's buffer.
    uint8_t buf[128];
    // A non-null start value means that clone has to overwrite the pointer and cannot rely on
    // finding null there.
    void *c2 = reinterpret_cast<void *>(1);
    uint32_t slot = 0;
    r.clone(h, 1, src, &c2, buf, sizeof buf, &slot);
    EXPECT_EQ(slot, 0u);
    ASSERT_NE(c2, nullptr);
    expect_same_values(c2, src);
    // No Inst owns the two clones, so they are destroyed by hand, while the handle is still alive.
    r.destroy(h, 1, c2);
    r.destroy(h, 1, copy);
}

TEST_P(Ops, CloneFailures) {
    Inst src(r, h);
    uint8_t buf[128];
    void *dst = nullptr;
    uint32_t slot = 0;
    r.clone(h, 1, src, nullptr, buf, sizeof buf, &slot);
    EXPECT_EQ(slot, 2u);
    slot = 0;
    r.clone(h, 1, src, &dst, nullptr, 64, &slot);
    EXPECT_EQ(slot, 2u);

    // A buffer too small for the form: no instance is made.
    const Counts before = kvotest::counts(*r.ti);
    slot = 0;
    // The shortest form is 10 bytes, 6 of frame plus one 4-byte field without a state byte, so 7
    // is too small for each record in the table. Only a non-zero code is required here, not a
    // particular one.
    r.clone(h, 1, src, &dst, buf, 7, &slot);
    EXPECT_NE(slot, 0u);
    EXPECT_EQ(dst, nullptr);
    EXPECT_EQ(kvotest::counts(*r.ti).created, before.created);

    // Creation fails: 12.
    h.rec().fail_at = h.rec().alloc_calls + 1;
    slot = 0;
    r.clone(h, 1, src, &dst, buf, sizeof buf, &slot);
    EXPECT_EQ(slot, 12u);
    EXPECT_EQ(dst, nullptr);
    h.rec().fail_at = 0;

    // Pending error: the _cr forms do nothing.
    Inst other(r, h);
    // The _cr forms take no slot; they look at the error stored in the handle. With 28 pending
    // they return null, nothing or 0 and keep the 28. It must be cleared before the last case, or
    // that call would be skipped too.
    ozm_store_err(h, 28);
    EXPECT_EQ(r.clone_cr(h, src), nullptr);
    r.copy_cr(h, src, other);
    EXPECT_EQ(r.len_cr(h, src), 0u);
    EXPECT_EQ(h->stored_error, 28u);
    ozm_clear_last_error(h);

    // copy_cr without a destination: 2, and nothing is made.
    r.copy_cr(h, src, nullptr);
    EXPECT_EQ(h->stored_error, 2u);
    ozm_clear_last_error(h);
}

TEST_P(Ops, LengthCountsFieldsAndStateFlags) {
    Inst inst(r, h);
    uint32_t fields = 0;
    for (const auto &f : r.fields) fields += f.width;
    // The 6 is one variant byte, one flag byte and a 4-byte jump. Tracking adds one byte per
    // field, except for the 9-character record, which counts 10. So timestamp gives 6 + 8 + 2 = 16
    // tracked and 14 untracked, and time_second gives 6 + 9 + 10 = 25 tracked.
    const uint32_t state = tracked ? (r.fields[0].width == 9 ? 10 : static_cast<uint32_t>(r.fields.size())) : 0;
    EXPECT_EQ(r.len(h, 1, inst), 6 + fields + state);
    EXPECT_EQ(r.len_cr(h, inst), 6 + fields + state);
    // With variant -1 there is no body to count, which leaves the 6 frame bytes.
    hdr(inst)->variant = -1;
    EXPECT_EQ(r.len(h, 1, inst), 6u);
    hdr(inst)->variant = 0;
}

TEST_P(Ops, PrintFrame) {
    Inst inst(r, h);
    rectest::fill(r, h, inst, 2);
    char buf[1024];
    const uint32_t n = r.print_cr(h, inst, buf, sizeof buf);
    ASSERT_NE(n, 0xFFFFFFFFu);
    const std::string text(buf, n);
    // rfind with position 0 can match only at the start, so this is a prefix test. print_cr uses
    // the type name as the item name, hence the name on both sides of the @.
    EXPECT_EQ(text.rfind(std::string(r.name) + "@" + r.name + ": {\n", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "}\n") << text;
    size_t at = 0;
    for (const auto &f : r.fields) {
        // Each search starts just after the previous hit, so the fields must appear in table order
        // and not merely somewhere in the text.
        const size_t p = text.find(std::string("\n  ") + f.name, at);
        EXPECT_NE(p, std::string::npos) << f.name << " in " << text;
        at = p + 1;
    }

    // Here the indent is 4 and the item is named "x". The tail compared below is 7 characters: a
    // newline, four spaces, the brace and a newline.
    const uint32_t m = r.print(h, 1, buf, 4, "x", inst, sizeof buf, &h->stored_error);
    const std::string indented(buf, m);
    EXPECT_EQ(indented.rfind(std::string("    x@") + r.name + ": {\n", 0), 0u);
    EXPECT_EQ(indented.substr(indented.size() - 7), "\n    }\n") << indented;

    // Every room: the text stays inside the buffer.
    for (uint32_t room = 0; room <= n + 1; ++room) {
        std::unique_ptr<char[]> small(new char[room ? room : 1]);
        uint32_t slot = 0;
        EXPECT_LE(r.print(h, 1, small.get(), 0, r.name, inst, room, &slot), room);
    }

    hdr(inst)->variant = -1;
    // With variant -1 only the opening line is printed: no fields and no closing brace.
    const uint32_t k = r.print_cr(h, inst, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, k), std::string(r.name) + "@" + r.name + ": {\n");
    hdr(inst)->variant = 0;

    ozm_store_err(h, 22);
    // The 'Z' shows that a call refused for a pending error leaves the buffer alone as well as
    // returning 0xFFFFFFFF.
    buf[0] = 'Z';
    EXPECT_EQ(r.print_cr(h, inst, buf, sizeof buf), 0xFFFFFFFFu);
    EXPECT_EQ(r.toxml_cr(h, inst, buf, sizeof buf), 0xFFFFFFFFu);
    EXPECT_EQ(buf[0], 'Z');
    ozm_clear_last_error(h);
}

TEST_P(Ops, XmlRoundTrip) {
    Inst src(r, h);
    rectest::fill(r, h, src, 3);
    char buf[2048];
    const uint32_t n = r.toxml_cr(h, src, buf, sizeof buf);
    ASSERT_NE(n, 0xFFFFFFFFu);
    const std::string text(buf, n);
    // The tag is searched without its closing bracket because a tracked field may carry a state
    // attribute after the name.
    for (const auto &f : r.fields) EXPECT_NE(text.find(std::string("<") + f.name), std::string::npos) << text;

    ozm_xml_doc_t doc = kvotest::parse_xml(text);
    ASSERT_NE(doc, nullptr);
    Inst dst(r, h);
    uint32_t slot = 0;
    char msg[128] = "";
    r.from_xml(h, 1, (std::string("/") + r.name).c_str(), doc, dst, &slot, msg, sizeof msg);
    EXPECT_EQ(slot, 0u) << msg;
    for (size_t i = 0; i < r.fields.size(); ++i)
        EXPECT_EQ(rectest::field_value(r.fields[i], dst), rectest::field_value(r.fields[i], src)) << i;

    // A path that names no element: 2.
    r.from_xml(h, 1, "/nothing", doc, dst, &slot, msg, sizeof msg);
    EXPECT_EQ(slot, 2u);
    // The document must outlive both from_xml calls, which read from it; the loop below only
    // writes text.
    ozm_xml_free(doc);

    // Every room: the text stays inside the buffer.
    for (uint32_t room = 0; room <= n + 1; ++room) {
        std::unique_ptr<char[]> small(new char[room ? room : 1]);
        // Reset on each pass, so an error from a short room cannot turn the following calls into
        // no-ops.
        slot = 0;
        EXPECT_LE(r.to_xml(h, 1, r.name, small.get(), src, room, 0, &slot), room);
    }
}

INSTANTIATE_TEST_SUITE_P(Records, Ops, testing::ValuesIn(Ops::cases()), Ops::case_name);

// ---- compare and hash --------------------------------------------------------------

TEST(RecordCompare, NullRulesAndFieldOrder) {
    Handle h(Mode::tracked);
    for (const Record &r : rectest::records()) {
        SCOPED_TRACE(r.name);
        Inst a(r, h), b(r, h);
        EXPECT_EQ(r.compare(nullptr, nullptr), 0);
        EXPECT_EQ(r.compare(nullptr, a), -1);
        EXPECT_EQ(r.compare(a, nullptr), 1);
        EXPECT_EQ(r.compare(a, b), 0);
        // Headers and state flags take no part.
        r.set_all_state_tracking_flag(h, 1, a, 9);
        hdr(a)->flags |= 0x02;
        EXPECT_EQ(r.compare(a, b), 0);
        EXPECT_EQ(r.hash(a, 11), r.hash(b, 11));
        // A null instance adds nothing to the hash, so the seed comes back unchanged.
        EXPECT_EQ(r.hash(nullptr, 7), 7u);
    }
}

TEST(RecordCompare, ScalarFieldsDecideInOrder) {
    Handle h(Mode::no_block);
    uint32_t slot = 0;
    const Record &ts = rectest::record("timestamp");
    Inst a(ts, h), b(ts, h);
    // The first field decides: 1 < 2 gives -1 although the second fields, 9 and 0, point the other
    // way.
    timestamp_set_all(h, 1, a, 1, 9, &slot);
    timestamp_set_all(h, 1, b, 2, 0, &slot);
    EXPECT_EQ(timestamp_compare(a, b), -1);
    EXPECT_EQ(timestamp_compare(b, a), 1);
    timestamp_set_all(h, 1, b, 1, 9, &slot);
    EXPECT_EQ(timestamp_compare(a, b), 0);
    // Read as signed, 0xFFFFFFFF would be -1 and a would compare greater; the expected -1 holds
    // only for an unsigned comparison.
    timestamp_set_all(h, 1, b, 0xFFFFFFFF, 0, &slot);  // unsigned
    EXPECT_EQ(timestamp_compare(a, b), -1);

    const uint32_t second = 5, microsec = 6;
    timestamp_set_all(h, 1, a, second, microsec, &slot);
    // The hash is a chain in field order: the seed goes into the hash of second, and that result
    // seeds the hash of microsec.
    EXPECT_EQ(timestamp_hash(a, 3), u_int32_hash(&microsec, u_int32_hash(&second, 3)));

    const Record &sc = rectest::record("stat_counters");
    Inst x(sc, h), y(sc, h);
    // The low 32 bits of x are 0 and those of y are 0xFFFFFFFF, so a comparison cut to 32 bits
    // would give the opposite answer, as would looking at the second field first.
    stat_counters_set_all(h, 1, x, 0x100000000ull, 0, &slot);
    stat_counters_set_all(h, 1, y, 0xFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, &slot);
    EXPECT_EQ(stat_counters_compare(x, y), 1);
    EXPECT_EQ(stat_counters_compare(y, x), -1);
    const uint64_t bc = 0x100000000ull, pc = 0;
    EXPECT_EQ(stat_counters_hash(x, 1), u_int64_hash(&pc, u_int64_hash(&bc, 1)));
}

}  // namespace

namespace {

TEST(RecordXml, StateFlagsPartialDocumentsAndMissingStateBytes) {
    Handle h(Mode::tracked);
    Inst inst(rectest::record("timestamp"), h);
    uint32_t slot = 0;
    timestamp_set_all(h, 1, inst, 5, 6, &slot);
    // set_all left both state bytes at 0, so after this one field has a flag and the other has
    // none, which covers both forms of the tag.
    timestamp_microsec_state_flag_set(h, 1, inst, 3, &slot);
    char buf[512];
    std::string text(buf, timestamp_toxml_cr(h, inst, buf, sizeof buf));
    EXPECT_NE(text.find("<second>"), std::string::npos) << text;  // flag 0: no attribute
    EXPECT_NE(text.find("<microsec state=\"3\">"), std::string::npos) << text;

    // Untracked: every field gets 0.
    Handle u(Mode::off);
    Inst plain(rectest::record("timestamp"), u);
    timestamp_set_all(u, 1, plain, 5, 6, &slot);
    text.assign(buf, timestamp_toxml_cr(u, plain, buf, sizeof buf));
    EXPECT_EQ(text.find("state="), std::string::npos) << text;

    // Only microsec present: second keeps its value, no error.
    ozm_xml_doc_t doc = kvotest::parse_xml("<timestamp><microsec>9</microsec></timestamp>");
    char msg[64];
    timestamp_from_xml(h, 1, "/timestamp", doc, inst, &slot, msg, sizeof msg);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(timestamp_second_get_value(h, 1, inst, &slot), 5u);
    EXPECT_EQ(timestamp_microsec_get_value(h, 1, inst, &slot), 9u);
    ozm_xml_free(doc);

    // A tracked handle and an instance without state bytes: the field loop
    // ends after the first field with 22.
    ozm_handle_set_tracking(u, OZM_TRACKING_ON);
    TraceCapture trace;
    slot = 0;
    text.assign(buf, timestamp_to_xml(u, 1, "t", buf, plain, sizeof buf, 0, &slot));
    EXPECT_EQ(slot, 22u);
    EXPECT_TRUE(trace.contains("(ERR): The object is non state tracked"));
    EXPECT_EQ(text.find("<second"), std::string::npos) << text;
    ozm_handle_set_tracking(u, OZM_TRACKING_OFF);
}

TEST(RecordDeathMore, MissingVariantInfo) {
    // The statement runs in a child process, so the damaged instance never reaches the other
    // tests. Only a copy of the type info loses its varinfo; the shared one stays whole.
    EXPECT_DEATH(
        {
            Handle h(Mode::no_block);
            void *inst = timestamp_create(h, 1);
            static ozm_type_info_t copy;
            copy = _timestamp_type_info_internal;
            copy.varinfo = nullptr;
            rectest::hdr(inst)->ti = &copy;
            timestamp_destroy(h, 1, inst);
        },
        "\\(FATAL\\): varinfo is NULL");
}

}  // namespace
