// time_second: nine characters behind the header, with their own accessors.
#include "records/record_api.hpp"

using kvotest::Handle;
using kvotest::Mode;
using rectest::hdr;
using rectest::Inst;

namespace {

// The field occupies bytes 11 to 19 of the instance. A full value has no room for a terminating
// zero, so the checks build their strings with an explicit length.
const char *time_of(void *inst) { return static_cast<const char *>(inst) + 11; }

TEST(TimeSecond, SetLengths) {
    Handle h(Mode::tracked);
    Inst inst(rectest::record("time_second"), h);
    uint32_t slot = 0;
    // With the field full of 'x', a zero in its ninth byte can only have been written by the
    // setter.
    memset(static_cast<char *>(inst.p) + 11, 'x', 9);

    h.rec().clear_logs();
    time_second_time_set(h, 1, inst, "12:34:56", 8, &slot);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(std::string(time_of(inst), 9), std::string("12:34:56\0", 9));
    EXPECT_EQ(rectest::state_byte(rectest::record("time_second"), inst, 0), 2);
    EXPECT_EQ(ozm_get_instance_modified(inst, 1, 0), 0);  // time_set never marks
    // Two writes are logged for this call: the eight characters, then one zero behind them.
    EXPECT_TRUE(h.rec().logged(time_of(inst), 8));
    EXPECT_TRUE(h.rec().logged(time_of(inst) + 8, 1));

    time_second_time_set(h, 1, inst, "123456789", 9, &slot);
    EXPECT_EQ(std::string(time_of(inst), 9), "123456789");
    EXPECT_EQ(static_cast<const char *>(inst.p)[20], 0);  // nothing written past the field

    // A text shorter than the length is padded with zero bytes.
    time_second_time_set(h, 1, inst, "ab", 5, &slot);
    // With length 5 the setter writes "ab", three zeros of padding and a terminating zero, six
    // bytes in all. The last three characters of the earlier value stay.
    EXPECT_EQ(std::string(time_of(inst), 9), std::string("ab\0\0\0\0", 6) + "789");

    // Ten is one more than the field holds and -1 is below zero. Both are refused before a write
    // is logged.
    for (int32_t bad : {10, -1}) {
        h.rec().clear_logs();
        time_second_time_set(h, 1, inst, "0123456789", bad, &slot);
        EXPECT_EQ(slot, 22u);
        EXPECT_TRUE(h.rec().writes.empty());
        slot = 0;
    }
    EXPECT_EQ(std::string(time_of(inst), 2), "ab");

    // A stored error blocks the _cr form: it returns that error and leaves the field alone. The
    // same call goes through once the error is cleared.
    ozm_store_err(h, 28);
    EXPECT_EQ(time_second_time_set_cr(h, inst, "zz", 2), 28u);
    EXPECT_EQ(std::string(time_of(inst), 2), "ab");
    ozm_clear_last_error(h);
    EXPECT_EQ(time_second_time_set_cr(h, inst, "zz", 2), 0u);
    EXPECT_EQ(std::string(time_of(inst), 2), "zz");
}

TEST(TimeSecond, GetBufferSizes) {
    Handle h(Mode::no_block);
    Inst inst(rectest::record("time_second"), h);
    uint32_t slot = 0;
    time_second_time_set(h, 1, inst, "123456789", 9, &slot);

    // The nine characters need a tenth byte for the terminator. Size 9 therefore yields eight
    // characters and error 28, and size 1 just the terminator.
    struct {
        uint32_t size;
        const char *want;
        uint32_t err;
    } cases[] = {{10, "123456789", 0}, {40, "123456789", 0}, {9, "12345678", 28}, {1, "", 28}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<char> buf(c.size, 'Q');
        slot = 0;
        time_second_time_get(h, 1, inst, buf.data(), c.size, &slot);
        EXPECT_EQ(slot, c.err);
        EXPECT_STREQ(buf.data(), c.want);
    }
    // Size 0 leaves no room even for a terminator, so the error is 22 rather than 28 and the byte
    // is untouched.
    char one = 'Q';
    slot = 0;
    time_second_time_get(h, 1, inst, &one, 0, &slot);
    EXPECT_EQ(slot, 22u);
    EXPECT_EQ(one, 'Q');

    // With a negative variant the instance has no time field to reach, so getter and setter both
    // report 43.
    hdr(inst)->variant = -1;
    char buf[16];
    slot = 0;
    time_second_time_get(h, 1, inst, buf, sizeof buf, &slot);
    EXPECT_EQ(slot, 43u);
    slot = 0;
    time_second_time_set(h, 1, inst, "x", 1, &slot);
    EXPECT_EQ(slot, 43u);
    hdr(inst)->variant = 0;
}

TEST(TimeSecond, CompareHashLength) {
    Handle h(Mode::tracked);
    const auto &r = rectest::record("time_second");
    Inst a(r, h), b(r, h);
    uint32_t slot = 0;
    time_second_time_set(h, 1, a, "12:00:01", 8, &slot);
    time_second_time_set(h, 1, b, "12:00:05", 8, &slot);
    // The result is the difference of the first characters that differ, here -4, not merely a
    // sign.
    EXPECT_EQ(time_second_compare(a, b), '1' - '5');
    EXPECT_EQ(time_second_compare(b, a), '5' - '1');
    // The hash runs over all nine bytes, so the zero padding counts too.
    EXPECT_EQ(time_second_hash(a, 17), SuperFastHash(time_of(a), 9, 17));

    // The length counts ten state bytes where the form carries one.
    const uint32_t c = char_len(h, 1, time_of(a));
    // Six header bytes and ten state bytes make the 16; the marshalled form has six and one. With
    // one byte per character that is 25 against 16.
    EXPECT_EQ(time_second_len(h, 1, a), 16 + 9 * c);
    uint8_t buf[64];
    EXPECT_EQ(time_second_marshal(h, 1, buf, a, sizeof buf, &slot), 7 + 9 * c);
    EXPECT_EQ(time_second_len(h, 1, nullptr), 6u);

    // get_all and set_all carry no fields.
    ozm_set_instance_modified(a, 1, 0, 0);
    time_second_get_all(h, 1, a, &slot);
    time_second_set_all(h, 1, a, &slot);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(ozm_get_instance_modified(a, 1, 0), 0);
    EXPECT_EQ(std::string(time_of(a), 8), "12:00:01");
}

TEST(TimeSecond, TextForms) {
    Handle h(Mode::no_block);
    const auto &r = rectest::record("time_second");
    Inst a(r, h), b(r, h);
    uint32_t slot = 0;
    time_second_time_set(h, 1, a, "23:59:59", 8, &slot);
    char buf[512];
    const uint32_t n = time_second_toxml_cr(h, a, buf, sizeof buf);
    ASSERT_NE(n, 0xFFFFFFFFu);
    ozm_xml_doc_t doc = kvotest::parse_xml(std::string(buf, n));
    char msg[64];
    time_second_from_xml(h, 1, "/time_second", doc, b, &slot, msg, sizeof msg);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(time_second_compare(a, b), 0);
    ozm_xml_free(doc);

    const uint32_t p = time_second_print_cr(h, a, buf, sizeof buf);
    const std::string text(buf, p);
    EXPECT_NE(text.find("23:59:59"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  time"), std::string::npos) << text;
}

}  // namespace
