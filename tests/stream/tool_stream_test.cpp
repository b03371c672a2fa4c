// The tool's many-form commands: a mixed-type record file through kvo pack
// and kvo cat --xml gives back every document; a stream of forms through
// kvo decode --each, cut at each form boundary and inside a form.
#include "support/tool_run.hpp"

namespace {

using namespace kvo_run;
using StreamTool = Tool;

TEST_F(StreamTool, PackThenCatGivesBackEveryDocument) {
    const char *docs[] = {
        "<ip_address><type><IPV4_ADDRESS/></type><type-v4><addr>3232235521</addr></type-v4><length><length>24</length></length></ip_address>",
        "<vrf_info><table_id>7</table_id><vrf_id>3</vrf_id><name><len>3</len><str>red</str></name></vrf_info>",
        "<channel_state><CHANNEL_STATE_CONNECTED/><CHANNEL_STATE_READ_SELECT/></channel_state>",
        "<proto_l4_l7><PROTO_L4_L7_SSH/></proto_l4_l7>",
        "<kvo_bytestr><len>2</len><bytes>1</bytes><bytes>2</bytes></kvo_bytestr>",
    };
    std::string files, expect;
    for (size_t i = 0; i < std::size(docs); ++i) {
        const std::string f = temp_path("doc" + std::to_string(i) + ".xml");
        spit(f, docs[i]);
        files += " '" + f + "'";
    }
    const std::string out = temp_path("mixed.kvor");
    Result p = kvo("pack '" + out + "'" + files);
    ASSERT_EQ(p.status, 0) << p.err;
    Result c = kvo("cat --xml '" + out + "'");
    EXPECT_EQ(c.status, 0) << c.err;
    std::istringstream lines(c.out);
    std::string line;
    for (const char *d : docs) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line.rfind("offset ", 0), 0u) << line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, d);
    }
    EXPECT_FALSE(std::getline(lines, line)) << line;
    // Cut inside the last record: the others are listed, then the fault with its offset.
    const std::string whole = slurp(out);
    spit(out, whole.substr(0, whole.size() - 3));
    Result cut = kvo("cat '" + out + "'");
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find("record at offset"), std::string::npos) << cut.err;
    EXPECT_EQ(std::count(cut.out.begin(), cut.out.end(), '@') >= 4, true) << cut.out;
    std::remove(out.c_str());
}

TEST_F(StreamTool, DecodeEachReadsEveryFormUpToTheFault) {
    const std::string ts = "00000000000c0000000500000000", cs = "000000000509";
    struct Case {
        std::string type, input;
        int status;
        size_t instances;
        std::string fault;
    } const cases[] = {
        {"timestamp", "", 0, 0, ""},  // a stream of no forms
        {"timestamp", ts, 0, 1, ""},
        {"timestamp", ts + ts + ts, 0, 3, ""},
        {"timestamp", ts + ts + ts.substr(0, 10), 1, 2, "form 3 at offset 28: cut after 5 bytes, at least 6 needed"},
        {"timestamp", ts + "0000ffffffff", 1, 1, "form 2 at offset 14: the variant jump points past the longest form"},
        {"channel_state", cs + cs, 0, 2, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type + " " + c.input);
        Result r = kvo("decode --each " + c.type, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '@')), c.instances) << r.out;
        if (!c.fault.empty()) {
            EXPECT_NE(r.err.find(c.fault), std::string::npos) << r.err;
        }
    }
}

// Every form of a stream is written as well-formed XML, a value outside its
// enumeration as a comment (the warning says it too).
TEST_F(StreamTool, DecodeEachXmlStaysWellFormed) {
    Result r = kvo("decode --each --xml addr_type", "0000000009" "0000000002");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "<addr_type><!-- 9 is not a value of addr_type --></addr_type>\n"
                     "<addr_type><IPV6_ADDRESS/></addr_type>\n");
    EXPECT_NE(r.err.find("value 9 is not a value of addr_type"), std::string::npos) << r.err;
}

// A <list> is checked instance by instance: the first fault is named with
// the line it is on, and nothing is written.
TEST_F(StreamTool, EncodeListNamesTheLineOfTheFirstFault) {
    const std::string one = "<timestamp><second>5</second></timestamp>";
    struct Case {
        std::string input, fault;
    } const cases[] = {
        {"<list>\n" + one + "\n<other/>\n" + one + "\n</list>\n", "line 3: <other> in the <list>, not <timestamp>"},
        {"<list>\n" + one + "\n\n  hello\n</list>\n", "line 4: text in the <list>"},
        {"<list>" + one + "<![CDATA[ ]]>\n</list>", "line 1: text in the <list>"},
        {"<list>\n" + one + "\n<timestamp>\n<second>x</second></timestamp>\n</list>\n",
         "<stdin>:4: /timestamp/second: Element 'second': 'x' is not a number"},
        {"<list>\n" + one + "\n<timestamp><second>5</second><second>6</second></timestamp>\n</list>\n",
         "<stdin>:3: /timestamp/second[2]: Element 'second': This element is not expected. (instance 2)"},
        {"<list>\n" + one + "\n<timestamp><microsec state=\" 1\">7</microsec></timestamp>\n</list>\n",
         "<stdin>:3: /timestamp/microsec: Element 'microsec', attribute 'state'"},
        {"<list>\n" + one + "\n<timestamp><second>5</second>\n</list>\n", "XML does not parse: malformed XML at line 4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        Result r = kvo("encode timestamp", c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.fault), std::string::npos) << r.err;
    }
    // White space, comments and numbers in any form the check takes.
    Result ok = kvo("encode timestamp", "<list>\n<!-- two -->\n" + one +
                                            "\n<timestamp><second> 0x10 </second><microsec state=\"1\">7</microsec></timestamp>\n</list>\n");
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "00000000000c0000000500000000\n00000000000c0000001000000007\n");
}

}  // namespace
