// The flag type: five bits, a marshalled form with a variant jump.
#include "enums/enum_api.hpp"

#include <cstring>
#include <memory>

namespace kvotest {
namespace {

// Bit numbers, not masks: bit 3 reads back as 1 << 3 = 8 and bit 4 as 16. Bit 2 is the one of the
// five without a name here.
constexpr uint32_t CONNECTED = 0, NEED_FLUSH = 1, READ_SELECT = 3, WRITE_SELECT = 4;

// The flag byte sits at offset 11 of the 24-byte instance. The reference lets a test read or plant
// flags directly, without going through the library's setters, their logging or their modified
// mark.
uint8_t &bits(void *p) { return static_cast<uint8_t *>(p)[11]; }

// h must stay declared ahead of p, because p's initializer uses it, and the destructor hands p
// back while h is still alive. slot is shared by the calls of a test, so a test that expects an
// error puts it back to 0 before checking the next call.
struct ChannelState : ::testing::Test {
    Handle h;
    void *p = channel_state_create(h, 1);
    uint32_t slot = 0;
    ~ChannelState() override { channel_state_destroy(h, 1, p); }

    // The string is built from the returned length, so it doesn't rely on a terminator. A local
    // error slot keeps the test's own slot untouched.
    std::string print(void *inst) {
        char buf[256];
        uint32_t s = 0;
        uint32_t n = channel_state_print(h, 1, buf, 1, "c", inst, sizeof buf, &s);
        EXPECT_EQ(s, 0u);
        return std::string(buf, n);
    }
    std::string to_xml(void *inst) {
        char buf[256];
        uint32_t s = 0;
        uint32_t n = channel_state_to_xml(h, 1, "c", buf, inst, sizeof buf, 3, &s);
        EXPECT_EQ(s, 0u);
        return std::string(buf, n);
    }
};

TEST_F(ChannelState, LifecycleAndSizes) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(h.rec().allocs.at(0).first, 24u);
    EXPECT_EQ(inst_ti(p), &_channel_state_type_info_internal);
    EXPECT_EQ(h.rec().counters.at(0).counter,
              &_channel_state_type_info_internal.varinfo->records[0].created);
    EXPECT_EQ(channel_state_sizeof(), 24u);
    EXPECT_EQ(channel_state_len(h, 1, p), 6u);
    EXPECT_EQ(channel_state_len_cr(h, p), 6u);
    // With an error pending on the handle, the _cr form answers 0 instead of 6, so the error has
    // to go before the following checks.
    h->stored_error = 2;
    EXPECT_EQ(channel_state_len_cr(h, p), 0u);
    h->stored_error = 0;

    // Makes the very next allocation fail. The create still returns a non-null instance, a
    // stand-by of 24 zero bytes that callers can hold without a null check.
    h.rec().fail_at = h.rec().alloc_calls + 1;
    void *sink = channel_state_create_cr(h);
    ASSERT_NE(sink, nullptr);
    static const uint8_t zero[24] = {};
    EXPECT_EQ(memcmp(sink, zero, 24), 0);
    // The sink takes no store, also after the error is cleared.
    ozm_clear_last_error(h);
    h.rec().fail_at = 0;
    // p gets a flag so that its wire form and its copy are not zero; a store that reached the sink
    // would then show up in the memcmp below.
    channel_state_set_value(h, 1, p, WRITE_SELECT, 1, &slot);
    uint8_t wire[16];
    const uint32_t n = channel_state_marshal(h, 1, wire, p, sizeof wire, &slot);
    ozm_xml_doc_t doc = parse_xml("<c><CHANNEL_STATE_CONNECTED/></c>");
    // One error slot for each way to store: by bit, by copy, from wire, from XML and through the
    // _cr form. All five must report 22, and the unmarshal consumes nothing.
    uint32_t s[5] = {};
    channel_state_set_value(h, 1, sink, CONNECTED, 1, &s[0]);
    channel_state_set(h, 1, sink, p, &s[1]);
    EXPECT_EQ(channel_state_unmarshal(h, 1, wire, sink, static_cast<int32_t>(n), 0, &s[2]), 0u);
    channel_state_from_xml(h, 1, "/c", doc, sink, &s[3], nullptr, 0);
    ozm_xml_free(doc);
    s[4] = channel_state_set_cr(h, sink, NEED_FLUSH, 1);
    for (uint32_t e : s) EXPECT_EQ(e, 22u);
    EXPECT_EQ(memcmp(sink, zero, 24), 0);
    // Cleared first because a pending error makes other _cr calls give up, which could also
    // explain an empty release list. What is tested is that destroying the sink releases no
    // memory.
    ozm_clear_last_error(h);
    channel_state_destroy_cr(h, sink);
    EXPECT_TRUE(h.rec().releases.empty());

    TraceCapture tc;
    EXPECT_EQ(channel_state_backpropagate(h, 1, nullptr), 0u);
    EXPECT_TRUE(tc.contains("(info): backpropagate: Null pointer to channel_state flag"));
}

TEST_F(ChannelState, BitsSetGetAndClear) {
    channel_state_set_value(h, 1, p, CONNECTED, 1, &slot);
    // Drops the record of the first store, so that the single write expected below belongs to
    // READ_SELECT: 0x01 | 0x08 = 0x09.
    h.rec().clear_logs();
    channel_state_set_value(h, 1, p, READ_SELECT, 1, &slot);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(bits(p), 0x09);
    ASSERT_EQ(h.rec().writes.size(), 1u);
    EXPECT_EQ(h.rec().writes[0].addr, &bits(p));
    // A set flag is returned as its mask and not as 1, so callers should test for nonzero.
    EXPECT_EQ(channel_state_get_value(h, 1, p, READ_SELECT, &slot), 8u);
    EXPECT_EQ(channel_state_get_value(h, 1, p, CONNECTED, &slot), 1u);
    EXPECT_EQ(channel_state_get_value(h, 1, p, NEED_FLUSH, &slot), 0u);
    // The first call reports the change and uses it up; the second finds nothing new and returns
    // 0.
    EXPECT_EQ(channel_state_backpropagate(h, 1, p), 1u);
    EXPECT_EQ(channel_state_backpropagate(h, 1, p), 0u);

    channel_state_set_value(h, 1, p, CONNECTED, 0, &slot);
    EXPECT_EQ(bits(p), 0x08);
    // Any nonzero value means on: 7 turns on bit 4 alone and doesn't spill into other bits. The
    // byte goes from 0x08 to 0x18.
    EXPECT_EQ(channel_state_set_cr(h, p, WRITE_SELECT, 7), 0u);
    EXPECT_EQ(channel_state_get_cr(h, p, WRITE_SELECT), 16u);

    // Bit numbers above 4: epoch error on instances of variant 0.
    channel_state_set_value(h, 1, p, 5, 1, &slot);
    EXPECT_EQ(slot, 43u);
    slot = 0;
    EXPECT_EQ(channel_state_get_value(h, 1, p, 5, &slot), 0u);
    EXPECT_EQ(slot, 43u);
    EXPECT_EQ(channel_state_set_cr(h, p, 9, 1), 43u);
    EXPECT_EQ(channel_state_get_cr(h, p, WRITE_SELECT), 0u);  // error pending
    EXPECT_EQ(bits(p), 0x18);

    // On a null instance the two directions differ: a read reports 43, a write 22.
    slot = 0;
    EXPECT_EQ(channel_state_get_value(h, 1, nullptr, 0, &slot), 0u);
    EXPECT_EQ(slot, 43u);
    slot = 0;
    channel_state_set_value(h, 1, nullptr, 0, 1, &slot);
    EXPECT_EQ(slot, 22u);
}

TEST_F(ChannelState, LaterVariantMarksUnknownBitsModifiedOnly) {
    // Has to come before the create, so that q is made under variant 1; p was made earlier by the
    // fixture.
    ozm_handle_set_domain_variant(h, "channel_state", 1);
    void *q = channel_state_create(h, 1);
    h.rec().clear_logs();
    // Bit 7 is unknown here but may exist in a later variant, so there is no error. The byte stays
    // 0 and no write is logged, yet the instance counts as modified.
    channel_state_set_value(h, 1, q, 7, 1, &slot);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(bits(q), 0);
    EXPECT_TRUE(h.rec().writes.empty());
    EXPECT_NE(ozm_get_instance_modified(q, 0, 1), 0);
    channel_state_destroy(h, 1, q);
}

TEST_F(ChannelState, SetCompareHashValidity) {
    void *q = channel_state_create(h, 2);
    static_cast<uint8_t *>(p)[20] = 0x77;  // beyond the flags: copied by set only
    bits(p) = 0x11;
    h.rec().clear_logs();
    channel_state_set(h, 2, q, p, &slot);
    // Offset 11 plus 13 bytes reaches the end of the 24, so the flag byte and the 0x77 at offset
    // 20 are both covered. The log entry spans the whole instance.
    EXPECT_EQ(memcmp(static_cast<uint8_t *>(q) + 11, static_cast<uint8_t *>(p) + 11, 13), 0);
    EXPECT_TRUE(h.rec().logged(q, 24));
    EXPECT_EQ(channel_state_compare(p, q), 0);
    // The result is the difference of the flag bytes: 0x11 - 0x01 = 16, and -16 the other way
    // round. A null sorts before an instance, and two nulls are equal.
    bits(q) = 0x01;
    EXPECT_EQ(channel_state_compare(p, q), 16);
    EXPECT_EQ(channel_state_compare(q, p), -16);
    EXPECT_EQ(channel_state_compare(nullptr, nullptr), 0);
    EXPECT_EQ(channel_state_compare(nullptr, p), -1);
    EXPECT_EQ(channel_state_compare(p, nullptr), 1);
    EXPECT_EQ(channel_state_hash(nullptr, 5), 5u);
    // Only the one flag byte is hashed, with 5 as the seed; a null instance gives the seed back
    // unchanged.
    EXPECT_EQ(channel_state_hash(p, 5), SuperFastHash(reinterpret_cast<char *>(&bits(p)), 1, 5));

    EXPECT_EQ(channel_state_in_range(4), 1u);
    EXPECT_EQ(channel_state_in_range(5), 0u);
    EXPECT_EQ(channel_state_is_valid_cr(h, 4), 1u);
    EXPECT_EQ(channel_state_is_valid_cr(h, 5), 0u);
    EXPECT_EQ(channel_state_is_valid_cr(h, 0xFFFFFFFFu), 0u);
    // Under a later variant bit 5 may be real, so the check that takes a handle now accepts it.
    // channel_state_in_range takes no handle and cannot make that distinction.
    ozm_handle_set_domain_variant(h, "channel_state", 1);
    EXPECT_EQ(channel_state_is_valid_cr(h, 5), 1u);
    channel_state_destroy(h, 2, q);
}

TEST_F(ChannelState, PrintAndXmlForms) {
    EXPECT_EQ(print(p), " c@channel_state:\n");
    EXPECT_EQ(to_xml(p), "<c></c>");
    bits(p) = 0x09;
    EXPECT_EQ(print(p), " c@channel_state:CHANNEL_STATE_CONNECTED CHANNEL_STATE_READ_SELECT \n");
    EXPECT_EQ(to_xml(p), "<c><CHANNEL_STATE_CONNECTED/><CHANNEL_STATE_READ_SELECT/></c>");

    // Each of the five flag reads fails on a null instance and leaves ERR in its place, while the
    // call's own slot stays 0.
    std::string errs;
    for (int i = 0; i < 5; ++i) errs += "<error>ERR</error>";
    EXPECT_EQ(print(nullptr), " c@channel_state:ERR ERR ERR ERR ERR \n");
    EXPECT_EQ(to_xml(nullptr), "<c>" + errs + "</c>");
    EXPECT_EQ(h->stored_error, 43u);  // left by the epoch error calls
    // Left in place, this error would make the print_cr below return 0xFFFFFFFF.
    h->stored_error = 0;

    char buf[128];
    uint32_t n = channel_state_print_cr(h, p, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n),
              "channel_state@channel_state:CHANNEL_STATE_CONNECTED CHANNEL_STATE_READ_SELECT \n");
    n = channel_state_toxml_cr(h, p, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n),
              "<channel_state><CHANNEL_STATE_CONNECTED/><CHANNEL_STATE_READ_SELECT/></channel_state>");
    EXPECT_EQ(channel_state_toxml_cr(h, p, buf, 10), 0xFFFFFFFFu);  // cut: 28 pending
    // The buffer is large enough this time; the call fails only because the error of the cut XML
    // is still pending.
    EXPECT_EQ(channel_state_print_cr(h, p, buf, sizeof buf), 0xFFFFFFFFu);
}

TEST_F(ChannelState, XmlRoundTripOfEveryCombination) {
    void *q = channel_state_create(h, 1);
    for (uint32_t combo = 0; combo < 32; ++combo) {
        bits(p) = static_cast<uint8_t>(combo);
        ozm_xml_doc_t doc = parse_xml(to_xml(p));
        // Reading XML never turns a flag off, so flags of the previous combination would otherwise
        // remain in q.
        bits(q) = 0;
        channel_state_from_xml(h, 1, "/c", doc, q, &slot, nullptr, 0);
        EXPECT_EQ(slot, 0u);
        // Flags not there are no error; a read that finds none reports 2.
        EXPECT_EQ(h->stored_error, combo ? 0u : 2u) << combo;
        EXPECT_EQ(bits(q), combo);
        ozm_xml_free(doc);
    }
    channel_state_destroy(h, 1, q);
}

TEST_F(ChannelState, FromXmlOnlyTurnsFlagsOn) {
    bits(p) = 0x01;
    ozm_xml_doc_t doc = parse_xml("<c><CHANNEL_STATE_WRITE_SELECT/></c>");
    h.rec().clear_logs();
    channel_state_from_xml(h, 1, "/c", doc, p, &slot, nullptr, 0);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(bits(p), 0x11);
    EXPECT_TRUE(h.rec().logged(&bits(p), 1));
    EXPECT_NE(ozm_get_instance_modified(p, 0, 1), 0);
    ozm_xml_free(doc);

    // A failing lookup stops the walk; flags turned on before stay on.
    doc = parse_xml("<c><CHANNEL_STATE_CONNECTED/><CHANNEL_STATE_NEED_FLUSH>" + std::string(300, 'y') +
                    "</CHANNEL_STATE_NEED_FLUSH><CHANNEL_STATE_READ_SELECT/></c>");
    // The walk goes up by bit: CONNECTED sets 0x01, the 300 characters under NEED_FLUSH fail with
    // 28, and READ_SELECT is not reached. The byte ends as 0x01, not 0x09.
    bits(p) = 0;
    char msg[64] = "";
    channel_state_from_xml(h, 1, "/c", doc, p, &slot, msg, sizeof msg);
    EXPECT_EQ(slot, 28u);
    EXPECT_STREQ(msg, "Failed xpath: /c");
    EXPECT_EQ(bits(p), 0x01);
    ozm_xml_free(doc);
}

TEST_F(ChannelState, MarshalWritesTheJump) {
    bits(p) = 0x12;
    uint8_t buf[6];
    ASSERT_EQ(channel_state_marshal(h, 1, buf, p, 6, &slot), 6u);
    EXPECT_EQ(slot, 0u);
    // Byte 0 is the variant, the next four are the jump, high byte first, and the last holds the
    // flags. The jump counts itself and the flags, 4 + 1 = 5, so the form ends at 1 + 5 = 6.
    EXPECT_EQ(hex(buf, 6), "00 00 00 00 05 12");

    void *q = channel_state_create(h, 1);
    // A heap block of exactly six bytes, so that a read past the form leaves the allocation and a
    // memory checker can notice it.
    auto exact = std::make_unique<uint8_t[]>(6);
    memcpy(exact.get(), buf, 6);
    EXPECT_EQ(channel_state_unmarshal(h, 1, exact.get(), q, 6, 0, &slot), 6u);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(bits(q), 0x12);
    channel_state_destroy(h, 1, q);

    // No room at all is its own error, 12; room for part of the form gives 90, and the returned
    // length never exceeds the room.
    EXPECT_EQ(channel_state_marshal(h, 1, buf, p, 0, &slot), 0u);
    EXPECT_EQ(slot, 12u);
    for (int32_t room = 1; room < 6; ++room) {
        SCOPED_TRACE(room);
        auto out = std::make_unique<uint8_t[]>(static_cast<size_t>(room));
        slot = 0;
        EXPECT_LE(channel_state_marshal(h, 1, out.get(), p, room, &slot), static_cast<uint32_t>(room));
        EXPECT_EQ(slot, 90u);
        EXPECT_EQ(h->stored_error, 90u);
    }
}

TEST_F(ChannelState, UnmarshalSkipsWhatALongerFormAppends) {
    TraceCapture tc;
    const uint8_t form[] = {0x00, 0x00, 0x00, 0x00, 0x09, 0x04, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
    auto exact = std::make_unique<uint8_t[]>(sizeof form);
    memcpy(exact.get(), form, sizeof form);
    // The jump of 9 starts at offset 1, so the form ends at 1 + 9 = 10. After the 6 known bytes
    // the four from 0xaa to 0xdd are skipped, and 0xee is left for whatever follows.
    EXPECT_EQ(channel_state_unmarshal(h, 1, exact.get(), p, sizeof form, 0, &slot), 10u);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(bits(p), 0x04);
    EXPECT_TRUE(tc.contains("(info): offset_jump read_len 6 offset_jump_base 1 _ozm_variant_jump 9"));
}

TEST_F(ChannelState, UnmarshalOfShortOrLyingFormsStaysInTheBuffer) {
    // consumed is the count of whole fields read before the error. Three bytes hold the variant
    // and a cut jump, which gives 1; a jump beyond the end is not followed, so the count stays at
    // 6.
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t consumed;
    } cases[] = {
        {{0x00}, 1},                                 // no jump
        {{0x00, 0x00, 0x00}, 1},                     // jump cut
        {{0x00, 0x00, 0x00, 0x00, 0x05}, 5},         // no flag byte
        {{0x00, 0x00, 0x00, 0x00, 0x09, 0x01}, 6},   // jump past the end
        {{0x00, 0xff, 0xff, 0xff, 0xff, 0x01}, 6},   // jump of 4 GiB
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(hex(c.bytes));
        auto exact = std::make_unique<uint8_t[]>(c.bytes.size());
        memcpy(exact.get(), c.bytes.data(), c.bytes.size());
        slot = 0;
        EXPECT_EQ(channel_state_unmarshal(h, 1, exact.get(), p, static_cast<int32_t>(c.bytes.size()), 0,
                                          &slot),
                  c.consumed);
        EXPECT_EQ(slot, 90u);
    }
    // A jump shorter than the form changes nothing.
    const uint8_t short_jump[] = {0x00, 0x00, 0x00, 0x00, 0x02, 0x08};
    slot = 0;
    // A jump of 2 would end at 1 + 2 = 3, before the 6 bytes already read. The position does not
    // move back, and the flag byte is still stored.
    EXPECT_EQ(channel_state_unmarshal(h, 1, short_jump, p, 6, 0, &slot), 6u);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(bits(p), 0x08);
}

}  // namespace
}  // namespace kvotest
