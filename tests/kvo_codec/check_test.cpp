// kvo encode's document check: each kind of content the type does not read,
// or cannot hold, is refused with its line and path (and the limit), and
// accepted with --lenient exactly where the library's reader accepts it;
// kvo describe and kvo schema, the check's rules as users see them.
#include "support/tool_run.hpp"

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <string>
#include <vector>

namespace {

using namespace kvo_run;
using Check = Tool;

// Builds n sibling elements back to back, so repeat("addr", 2) gives <addr>1</addr><addr>1</addr>.
// The name is used for both the opening and the closing tag, so it cannot carry attributes, and
// the value goes in unescaped. An n of 0 or less gives an empty string.
std::string repeat(const std::string &element, int n, const std::string &value = "1") {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<" + element + ">" + value + "</" + element + ">";
    return s;
}

// Each row is encoded twice from the same document. The strict run must refuse it with the row's
// place and message, and the --lenient run shows whether the library's reader takes it. A new kind
// of refusal needs both answers, since the two do not follow from each other: a name of 65 bytes
// passes --lenient while one of 300 does not, though both exceed the limit of 64.
TEST_F(Check, ContentTheTypeDoesNotReadOrHoldIsRefusedWithItsPath) {
    struct Case {
        const char *what;
        const char *type;
        std::string doc;
        const char *where;    // "LINE: PATH:" of the first problem
        // Looked for anywhere in the error output, so a short but distinctive piece is enough.
        const char *message;  // part of its text
        // Decides both the exit status and whether there is output in the --lenient run.
        bool lenient_ok;      // the library's own reader takes the document
    } cases[] = {
        {"misspelled member", "timestamp", "<timestamp>\n  <secnd>5</secnd>\n</timestamp>",
         ":2: /timestamp/secnd:", "not expected", true},
        {"unknown enumerator", "addr_type", "<addr_type><BOGUS/></addr_type>",
         ":1: /addr_type/BOGUS:", "Expected is one of ( ADDRESS_NONE,", true},
        {"enumerator written as text", "ip_address", "<ip_address><type>IPV6_ADDRESS</type></ip_address>",
         ":1: /ip_address/type:", "Character content", true},
        {"second enumerator", "process_id", "<process_id><PROCESS_PYR/><PROCESS_QUV/></process_id>",
         ":1: /process_id/PROCESS_QUV:", "not expected", true},
        {"unknown flag", "channel_state", "<channel_state><CHANNEL_STATE_CONNECTED/><NEED_FLUSH/></channel_state>",
         ":1: /channel_state/NEED_FLUSH:", "not expected", true},
        {"union member that is not live", "ip_address",
         "<ip_address>\n<type><IPV4_ADDRESS/></type>\n<type-v6><addr>1</addr></type-v6>\n</ip_address>",
         ":3: /ip_address/type-v6:", "live only when type is IPV6_ADDRESS", true},
        {"union member without its selector", "ip_address",
         "<ip_address><type-v4><addr>1</addr></type-v4></ip_address>",
         ":1: /ip_address/type-v4:", "type is ADDRESS_NONE", true},
        {"element under an unknown member", "vrf_info", "<vrf_info><name><str>a</str><colour/></name></vrf_info>",
         ":1: /vrf_info/name/colour:", "not expected", true},
        {"repeated element", "timestamp", "<timestamp><second>1</second><second>2</second></timestamp>",
         ":1: /timestamp/second[2]:", "not expected", true},
        {"excess array element", "en_address", "<en_address>" + repeat("addr", 7) + "</en_address>",
         ":1: /en_address/addr[7]:", "not expected", true},
        {"unknown attribute", "timestamp", "<timestamp><second unit=\"ms\">1</second></timestamp>",
         ":1: /timestamp/second:", "attribute 'unit'", true},
        {"stray text", "timestamp", "<timestamp>5<second>1</second></timestamp>",
         ":1: /timestamp:", "Character content", true},
        {"written length that disagrees", "ozm_vstring",
         "<ozm_vstring><len>5</len><vstring>abc</vstring></ozm_vstring>",
         ":1: /ozm_vstring/len:", "says 5, but vstring has 3 bytes", true},
        {"name longer than its limit", "if_name", "<if_name><name>" + std::string(65, 'e') + "</name></if_name>",
         ":1: /if_name/name:", "65 bytes, more than the limit of 64", true},
        {"name longer than any the reader takes", "if_name",
         "<if_name><name>" + std::string(300, 'e') + "</name></if_name>",
         ":1: /if_name/name:", "300 bytes, more than the limit of 64", false},
        {"hex text longer than its limit", "vrf_name",
         "<vrf_name><str encoding=\"hex\">" + std::string(2 * 257, 'a') + "</str></vrf_name>",
         ":1: /vrf_name/str:", "257 bytes, more than the limit of 256", true},
        {"characters beyond their field", "time_second", "<time_second><time>12:00:00.5</time></time_second>",
         ":1: /time_second/time:", "10 bytes, more than the limit of 9", false},
        {"byte string too long", "kvo_bytestr", "<kvo_bytestr>" + repeat("bytes", 65536) + "</kvo_bytestr>",
         ":1: /kvo_bytestr/bytes[65536]:", "65536 elements, more than the limit of 65535", false},
        {"zero byte in a text", "ozm_username_vstring",
         "<ozm_username_vstring><username encoding=\"hex\">4100ff</username></ozm_username_vstring>",
         ":1: /ozm_username_vstring/username:", "character 2 is a zero byte", true},
        {"bad hex text", "ozm_vstring", "<ozm_vstring><vstring encoding=\"hex\">4g</vstring></ozm_vstring>",
         ":1: /ozm_vstring/vstring:", "needs pairs of hex digits", false},
        {"number out of range", "vrf_info", "<vrf_info><vrf_id>70000</vrf_id></vrf_info>",
         ":1: /vrf_info/vrf_id:", "'70000' is not a number from 0 to 65535", false},
        {"hex number out of range", "vrf_info", "<vrf_info><vrf_id>0x10000</vrf_id></vrf_info>",
         ":1: /vrf_info/vrf_id:", "'0x10000' is not a number from 0 to 65535", false},
        {"byte out of range", "ipv4_maddr", "<ipv4_maddr><addr>256</addr></ipv4_maddr>",
         ":1: /ipv4_maddr/addr:", "'256' is not a number from 0 to 255", false},
        {"negative number", "timestamp", "<timestamp><second>-1</second></timestamp>", ":1: /timestamp/second:",
         "Element 'second': '-1' is not a number from 0 to 4294967295 (decimal, or hex after 0x)", false},
        {"hex prefix without digits", "timestamp", "<timestamp><second>0x</second></timestamp>",
         ":1: /timestamp/second:", "'0x' is not a number", false},
        {"missing required text", "rg_name", "<rg_name/>", ":1: /rg_name:", "Missing child element", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Result strict = kvo(std::string("encode ") + c.type, c.doc);
        EXPECT_EQ(strict.status, 1);
        // A refused document must leave standard output empty, so that a caller piping it on never
        // receives part of a form.
        EXPECT_EQ(strict.out, "");
        // rfind with position 0 can match only at the very start, which makes this a "starts with"
        // test. The expected problem therefore has to be the first thing the tool reports, with
        // nothing printed before it.
        EXPECT_EQ(strict.err.rfind(std::string("kvo: encode: <stdin>") + c.where, 0), 0u) << strict.err;
        EXPECT_NE(strict.err.find(c.message), std::string::npos) << strict.err;
        Result lenient = kvo(std::string("encode --lenient ") + c.type, c.doc);
        EXPECT_EQ(lenient.status, c.lenient_ok ? 0 : 1) << lenient.err;
        // Output is present exactly when the document is accepted. The bytes themselves are not
        // compared here; AcceptedDocuments does that for documents that pass the strict check.
        EXPECT_EQ(lenient.out.empty(), !c.lenient_ok);
    }
}

// Checking goes on after the first problem. The three documents cover two bad values, a mix of
// problem kinds whose reports must come out in line order, and more problems than are listed one
// by one.
TEST_F(Check, EveryProblemOfADocumentHasItsLine) {
    Result r = kvo("encode timestamp", "<timestamp>\n<second>-1</second>\n<microsec>x</microsec>\n</timestamp>\n");
    EXPECT_EQ(r.status, 1);
    // One line per problem: -1 is below the range of second, and x is not a number. Both lie
    // inside a record whose structure is otherwise right.
    EXPECT_EQ(line_count(r.err), 2u) << r.err;
    EXPECT_NE(r.err.find("<stdin>:2: /timestamp/second:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("<stdin>:3: /timestamp/microsec:"), std::string::npos) << r.err;
    // Problems of every kind in one document, each reported, in line order.
    r = kvo("encode vrf_info", "<vrf_info>\n<colour/>\n<vrf_id>70000</vrf_id>\n<name><str>a</str><size/></name>\n"
                               "<table_id>1</table_id><table_id>2</table_id>\n</vrf_info>\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(line_count(r.err), 4u) << r.err;
    // Carries the position of the last match into the next search, which is what checks the order:
    // a report printed before its predecessor is not found. After a miss the position is npos, so
    // the places that follow fail as well; read the first failure.
    size_t at = 0;
    for (const char *where : {"<stdin>:2: /vrf_info/colour:", "<stdin>:3: /vrf_info/vrf_id:",
                              "<stdin>:4: /vrf_info/name/size:", "<stdin>:5: /vrf_info/table_id[2]:"}) {
        at = r.err.find(where, at);
        EXPECT_NE(at, std::string::npos) << where << "\n" << r.err;
    }
    // Up to 20, then how many more.
    r = kvo("encode timestamp", "<timestamp>" + repeat("secnd", 25) + "</timestamp>");
    // 25 unknown elements give 20 reported lines plus one closing line that counts the other 25 -
    // 20 = 5.
    EXPECT_EQ(line_count(r.err), 21u) << r.err;
    EXPECT_NE(r.err.find("kvo: encode: <stdin>: 5 more problems\n"), std::string::npos) << r.err;
}

// A value quoted in a problem stays on its line.
TEST_F(Check, ProblemsStayOnOneLine) {
    // The space between 5 and 6 is what makes this value wrong. Line breaks and blanks around a
    // number are accepted, as the 7 on its own line in AcceptedDocuments shows.
    Result r = kvo("encode timestamp", "<timestamp><second>\n 5 6\n</second></timestamp>");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(line_count(r.err), 1u) << r.err;
    // The doubled backslash looks for a backslash followed by the letter n, not for a real line
    // break. The quoted value must show its line breaks in that escaped form, or the report would
    // spread over three lines.
    EXPECT_NE(r.err.find("'\\n 5 6\\n'"), std::string::npos) << r.err;
}

// What the tool's own writers produce, with state attributes and hex texts,
// and members in any order, passes the check.
TEST_F(Check, AcceptedDocuments) {
    // These rows run without --lenient, so each document has to pass the full check and then give
    // the exact bytes listed.
    const struct {
        const char *type;
        const char *doc;
        // The whole output without its final newline, in lower-case digits. Members come out in
        // the type's order, not the document's: the first row writes microsec 2 before second 1,
        // yet its form ends in 00000001 00000002.
        const char *hex;
    } cases[] = {
        {"timestamp", "<timestamp><microsec>2</microsec><second state=\"2\">1</second></timestamp>",
         "00000000000c0000000100000002"},
        {"timestamp", "<timestamp>\n  <second>\n    7\n  </second>\n</timestamp>\n", "00000000000c0000000700000000"},
        {"vrf_info", "<vrf_info><name/></vrf_info>", "0000000000120000000000000000000000060000"},
        {"ozm_username_vstring",
         "<ozm_username_vstring><len>3</len><username encoding=\"hex\">0a01ff</username></ozm_username_vstring>",
         "00000000000b000000030a01ff"},
        {"ip_address", "<ip_address><type><IPV4_ADDRESS/></type><type-v4><addr>5</addr></type-v4></ip_address>",
         "00000000001d00000000010000000000080000000500000000000800000000"},
        {"channel_state", "<channel_state><CHANNEL_STATE_WRITE_SELECT/><CHANNEL_STATE_CONNECTED/></channel_state>",
         "000000000511"},
        {"kvo_bytestr", "<kvo_bytestr><len>2</len><bytes>1</bytes><bytes state=\"2\">2</bytes></kvo_bytestr>",
         "00000000000800020102"},
        // Numbers in hex, as the library reads them.
        {"timestamp", "<timestamp><second>0x05</second><microsec> 0XfA\n</microsec></timestamp>",
         "00000000000c00000005000000fa"},
        {"kvo_bytestr", "<kvo_bytestr><len>0x2</len><bytes>0xff</bytes><bytes>0x00</bytes></kvo_bytestr>",
         "000000000008" "0002ff00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        Result r = kvo(std::string("encode ") + c.type, c.doc);
        EXPECT_EQ(r.status, 0) << r.err;
        // Comparing the complete output also fails on a missing newline or on extra text around
        // the form.
        EXPECT_EQ(r.out, std::string(c.hex) + "\n");
    }
}

// The schema kvo schema prints is the one encode applies: a document it
// refuses fails that schema in libxml2 too, one it takes passes.
TEST_F(Check, SchemaIsUsableOnItsOwn) {
    Result xsd = kvo("schema ip_address");
    ASSERT_EQ(xsd.status, 0) << xsd.err;
    // The parser context reads from the memory of xsd.out, so that string has to stay alive and
    // unchanged until xmlSchemaParse has run.
    xmlSchemaParserCtxtPtr pc = xmlSchemaNewMemParserCtxt(xsd.out.data(), static_cast<int>(xsd.out.size()));
    xmlSchemaPtr schema = xmlSchemaParse(pc);
    // A null schema means libxml2 could not parse the printed text; the text is shown, and the
    // checks below cannot run without it.
    ASSERT_NE(schema, nullptr) << xsd.out;
    xmlSchemaValidCtxtPtr vc = xmlSchemaNewValidCtxt(schema);
    xmlSchemaSetValidErrors(vc, nullptr, nullptr, nullptr);
    // Validates one document with the shared context vc. xmlSchemaValidateDoc returns 0 for a
    // valid document, a positive code for an invalid one and -1 for an internal error, so the last
    // two both read as false. Text that is not well-formed XML gives false too, so a document
    // meant to be refused must be well formed to test the schema itself.
    auto valid = [&](const std::string &doc) {
        xmlDocPtr d = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr,
                                    XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        const int r = xmlSchemaValidateDoc(vc, d);
        xmlFreeDoc(d);
        return r == 0;
    };
    EXPECT_TRUE(valid("<ip_address><type><IPV6_ADDRESS/></type><type-v6>" + repeat("addr", 16) +
                      "</type-v6><length><length>128</length></length></ip_address>"));
    // IPV6 is well formed but no enumerator; the accepted spelling is IPV6_ADDRESS, as in the
    // document above.
    EXPECT_FALSE(valid("<ip_address><type><IPV6/></type></ip_address>"));
    // 4294967296 is one past the largest 4-byte value. The next two lines test the same boundary
    // in hex: 0xFFFFFFFF is 4294967295 and passes, 0x100000000 is one more and fails.
    EXPECT_FALSE(valid("<ip_address><length><length>4294967296</length></length></ip_address>"));
    EXPECT_TRUE(valid("<ip_address><length><length>0xFFFFFFFF</length></length></ip_address>"));
    EXPECT_FALSE(valid("<ip_address><length><length>0x100000000</length></length></ip_address>"));
    // The validation context refers to the schema, so it is freed first.
    xmlSchemaFreeValidCtxt(vc);
    xmlSchemaFree(schema);
    xmlSchemaFreeParserCtxt(pc);
}

// Checks chosen lines of the description, not the full text. The process_id row shows why value
// and wire are separate columns: <PROCESS_MAX/> has the value 16 but 4 on the wire.
TEST_F(Check, DescribeListsMembersAndEnumerators) {
    const struct {
        const char *type;
        // Matched together with the newline that ends the line, so nothing may follow the text
        // given. The blanks that pad the columns count too: a change of column width breaks these
        // rows.
        std::vector<std::string> lines;  // each a whole line of the output
    } cases[] = {
        {"ip_address",
         {"ip_address: record; a fresh instance marshals to 21 bytes",
          "/ip_address/type                enumeration  addr_type",
          "/ip_address/type-v4             record       ipv4_addr; live when type is IPV4_ADDRESS",
          "/ip_address/type-v6m/addr       array        32 elements addr[1]..addr[32], each 0 to 255",
          "/ip_address/length/length       number       0 to 4294967295, 4 bytes"}},
        {"if_name",
         {"/if_name/name_len               length       the count of name, 1 byte; written, taken from what it "
          "counts when read",
          "/if_name/name                   text         at most 64 bytes; required"}},
        // Inside another record a text may be missing: not required there.
        {"vrf_info", {"/vrf_info/name/str              text         at most 256 bytes"}},
        {"kvo_bytestr", {"/kvo_bytestr/bytes              byte string  up to 65535 elements, each 0 to 255"}},
        {"process_id", {"value  wire  element", "   16     4  <PROCESS_MAX/>"}},
        {"channel_state", {"bit mask  element", "  4 0x10  <CHANNEL_STATE_WRITE_SELECT/>"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        Result r = kvo(std::string("describe ") + c.type);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string &l : c.lines) EXPECT_NE(r.out.find(l + "\n"), std::string::npos) << l << "\n" << r.out;
    }
    Result r = kvo("describe proto_l4_l7");
    // Fixes the length of a whole listing at 204 lines, so a line lost or added shows up here even
    // though no single line is compared.
    EXPECT_EQ(line_count(r.out), 2u + 202u);
}

}  // namespace
