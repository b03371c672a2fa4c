// process_id alone has a gap in its values: PROCESS_MAX is 16 and travels as 4.
#include "enums/enum_api.hpp"

#include <cstring>

namespace kvotest {
namespace {

// Pins down the behaviour peculiar to process_id: value 4 is its internal form of 16, accepted on
// input but without a name of its own. Each test gets a new handle and instance, and the shared
// slot starts at 0. A test that provokes an error has to mind that slot, since later calls see
// what is left in it. The tests follow the value through set, print, marshal and unmarshal, then
// turn to how from_xml picks an enumerator.
struct ProcessId : ::testing::Test {
    Handle h;
    // Declared after h because it is created with it. The destructor body destroys it while h
    // still exists.
    void *p = process_id_create(h, 1);
    uint32_t slot = 0;
    ~ProcessId() override { process_id_destroy(h, 1, p); }

    std::string print() {
        char buf[128];
        // A slot of its own, so printing works even when the shared one holds an error, as it does
        // after the refused 5.
        uint32_t s = 0;
        uint32_t n = process_id_print(h, 1, buf, 0, "p", p, sizeof buf, &s);
        return std::string(buf, n);
    }
};

TEST_F(ProcessId, InternalFormFourIsAcceptedButNoEnumerator) {
    for (uint32_t v : {4u, 16u}) {
        process_id_set_value(h, 1, p, v, &slot);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(*enum_value(p), v);
    }
    process_id_set_value(h, 1, p, 5, &slot);
    EXPECT_EQ(slot, 43u);
    EXPECT_EQ(*enum_value(p), 16u);
    EXPECT_EQ(print(), "p@process_id:PROCESS_MAX\n");
    for (uint32_t v : {4u, 7u}) {
        *enum_value(p) = v;
        EXPECT_EQ(print(), "p@process_id:Enum value out of range");
    }
    char buf[64];
    // The value is still 7 from the loop above.
    uint32_t n = process_id_toxml_cr(h, p, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), "<process_id><process_id value out of range/></process_id>");
}

TEST_F(ProcessId, SixteenTravelsAsFourAndComesBackAsSixteen) {
    EXPECT_EQ(process_id_map_to_internal_value(16), 4u);
    EXPECT_EQ(process_id_map_to_internal_value(4), 4u);
    // The user mapping leaves 4 alone, so the step back to 16 happens in unmarshal.
    EXPECT_EQ(process_id_map_to_user_value(4), 4u);
    for (uint32_t v : {4u, 16u}) {
        process_id_set_value(h, 1, p, v, &slot);
        uint8_t buf[5];
        ASSERT_EQ(process_id_marshal(h, 1, buf, p, 5, &slot), 5u);
        // Both 4 and 16 produce the same bytes, so after the round trip a stored 4 has become 16.
        EXPECT_EQ(hex(buf, 5), hex(enum_wire(0, 4)));
        *enum_value(p) = 0;
        EXPECT_EQ(process_id_unmarshal(h, 1, buf, p, 5, 0, &slot), 5u);
        EXPECT_EQ(*enum_value(p), 16u);
    }
    // Values above 4 are stored as read.
    for (uint32_t v : {7u, 16u}) {
        const auto wire = enum_wire(0, v);
        process_id_unmarshal(h, 1, wire.data(), p, 5, 0, &slot);
        EXPECT_EQ(*enum_value(p), v);
    }
    EXPECT_EQ(slot, 0u);
}

TEST_F(ProcessId, IsValidCr) {
    for (int32_t v : {5, 17}) EXPECT_EQ(process_id_is_valid_cr(h, v), 0u) << v;
    for (int32_t v : {16, 4, -1, 0}) EXPECT_EQ(process_id_is_valid_cr(h, v), 1u) << v;
}

TEST_F(ProcessId, FromXmlFirstEnumeratorInDeclarationOrderWins) {
    // The elements stand in the reverse of the order in which from_xml looks for them, and the
    // result follows the lookup.
    ozm_xml_doc_t doc = parse_xml("<process_id><PROCESS_QUV/><PROCESS_PYR/></process_id>");
    process_id_from_xml(h, 1, "/process_id", doc, p, &slot, nullptr, 0);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(*enum_value(p), 1u);
    ozm_xml_free(doc);

    doc = parse_xml("<process_id><PROCESS_MAX>ignored content</PROCESS_MAX></process_id>");
    process_id_from_xml(h, 1, "/process_id", doc, p, &slot, nullptr, 0);
    EXPECT_EQ(*enum_value(p), 16u);
    ozm_xml_free(doc);
}

TEST_F(ProcessId, FromXmlLookupFailureStopsTheWalk) {
    // Content longer than the 128-byte value buffer: 28, reported with the given path.
    std::string xml = "<process_id><PROCESS_PYR>" + std::string(200, 'x') +
                      "</PROCESS_PYR><PROCESS_QUV/></process_id>";
    ozm_xml_doc_t doc = parse_xml(xml);
    *enum_value(p) = 3;
    char msg[64];
    memset(msg, 0, sizeof msg);
    // PROCESS_PYR is looked up first and fails with 28. PROCESS_QUV is present too but is not
    // reached, so the value stays 3.
    process_id_from_xml(h, 1, "/process_id", doc, p, &slot, msg, sizeof msg);
    EXPECT_EQ(slot, 28u);
    EXPECT_EQ(h->stored_error, 28u);
    EXPECT_STREQ(msg, "Failed xpath: /process_id");
    EXPECT_EQ(*enum_value(p), 3u);

    // Without a message buffer only the slot tells; a short one is cut.
    slot = 0;
    process_id_from_xml(h, 1, "/process_id", doc, p, &slot, nullptr, 100);
    EXPECT_EQ(slot, 28u);
    slot = 0;
    memset(msg, 'z', sizeof msg);
    // Seven bytes hold the six letters of Failed and a terminator. The z fill would show a missing
    // one.
    process_id_from_xml(h, 1, "/process_id", doc, p, &slot, msg, 7);
    EXPECT_STREQ(msg, "Failed");
    ozm_xml_free(doc);
}

TEST_F(ProcessId, ElementPathIsCutAt255Characters) {
    // "/r/" and 247 letters make a 250-character path; with "/PROCESS_..."
    // appended and cut at 255 every enumerator's path reads ".../PROC".
    std::string inner(247, 'a');
    std::string path = "/r/" + inner;
    ASSERT_EQ(path.size(), 250u);
    // The element really is named PROC: 250 characters plus the five of /PROC make 255, so the cut
    // path finds it.
    ozm_xml_doc_t doc = parse_xml("<r><" + inner + "><PROC/></" + inner + "></r>");
    *enum_value(p) = 3;
    process_id_from_xml(h, 1, path.c_str(), doc, p, &slot, nullptr, 0);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(*enum_value(p), 0u);  // found as the first enumerator
    ozm_xml_free(doc);
}

}  // namespace
}  // namespace kvotest
