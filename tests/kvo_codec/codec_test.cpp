// kvo encode / kvo decode: round trips over every type of the library, and
// one clean error line for each kind of malformed input.
#include "support/fixture.hpp"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Result {
    int status = -1;  // exit status; -1 when killed by a signal
    std::string out, err;
};

std::string temp_path(const std::string &name) {
    return ::testing::TempDir() + "kvo_codec_" + std::to_string(getpid()) + "_" + name;
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const std::string &path, const std::string &data) {
    std::ofstream(path, std::ios::binary) << data;
}

std::string tool() { return std::string("'") + KVO_TOOL_FILE + "'"; }

// Runs a shell command line with input on stdin.
Result run(const std::string &line, const std::string &input) {
    const std::string in = temp_path("in"), out = temp_path("out"), err = temp_path("err");
    spit(in, input);
    const std::string cmd = "(" + line + ") <'" + in + "' >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(cmd.c_str());
    Result r;
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = slurp(out);
    r.err = slurp(err);
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

Result kvo(const std::string &args, const std::string &input = "") { return run(tool() + " " + args, input); }

size_t line_count(const std::string &s) {
    std::istringstream in(s);
    size_t n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
}

// The XML and text forms of a fresh instance, made in this process through
// the type's exported functions; empty when the library lacks them.
struct Forms {
    std::string xml, text;
};
Forms fresh_forms(const std::string &type) {
    using create_fn = void *(*)(ozm_handle_t *, uint32_t);
    using destroy_fn = void (*)(ozm_handle_t *, uint32_t, void *);
    using cr_fn = uint32_t (*)(ozm_handle_t *, void *, char *, uint32_t);
    auto create = reinterpret_cast<create_fn>(dlsym(RTLD_DEFAULT, (type + "_create").c_str()));
    auto destroy = reinterpret_cast<destroy_fn>(dlsym(RTLD_DEFAULT, (type + "_destroy").c_str()));
    auto toxml = reinterpret_cast<cr_fn>(dlsym(RTLD_DEFAULT, (type + "_toxml_cr").c_str()));
    auto print = reinterpret_cast<cr_fn>(dlsym(RTLD_DEFAULT, (type + "_print_cr").c_str()));
    Forms f;
    if (!create || !destroy || !toxml || !print) return f;
    kvotest::Handle h;
    void *inst = create(h, 1);
    char buf[4096];
    uint32_t n = toxml(h, inst, buf, sizeof buf);
    if (n != 0xFFFFFFFFu) f.xml.assign(buf, n);
    n = print(h, inst, buf, sizeof buf);
    if (n != 0xFFFFFFFFu) f.text.assign(buf, n);
    destroy(h, 1, inst);
    return f;
}

std::vector<std::string> library_types() {
    // A direct reference keeps the library linked (and its bundle registered)
    // although everything else is looked up by name.
    EXPECT_EQ(process_id_sizeof(), 16u);
    std::vector<std::string> names;
    for (const ozm_bundle_node_t *b = ozm_module_tot_root.first; b != nullptr; b = b->link.next)
        if (strcmp(b->name, "kvo_comm") == 0)
            for (int i = 0; b->types[i] != nullptr; ++i) names.push_back(b->types[i]->type_name);
    return names;
}

class Codec : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string(KVO_TOOL_FILE).empty()) GTEST_SKIP() << "tool not built";
    }
    static void expect_error(const Result &r, const std::string &what) {
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(line_count(r.err), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("kvo: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(what), std::string::npos) << r.err;
    }
};

TEST_F(Codec, EncodeAndDecodeAKnownValue) {
    Result r = kvo("encode process_id", "<process_id><PROCESS_MAX/></process_id>\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0000000004\n");
    r = kvo("decode process_id", " 00 00\n0000 04 ");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "process_id@process_id:PROCESS_MAX\n");
    r = kvo("decode process_id --xml", "0000000004");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "<process_id><PROCESS_MAX/></process_id>\n");

    r = kvo("encode channel_state",
            "<channel_state><CHANNEL_STATE_NEED_FLUSH/><CHANNEL_STATE_WRITE_SELECT/></channel_state>");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "000000000512\n");
    // A longer form of a later variant is skipped through its jump.
    r = kvo("decode channel_state", "00 00000007 01 ffff");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "channel_state@channel_state:CHANNEL_STATE_CONNECTED \n");
}

// The example of the main job: an ip_address of kind IPV6_ADDRESS, its
// complete ipv6_addr form nested in the union's, and back to text.
TEST_F(Codec, Ipv6AddressExample) {
    const std::string file = std::string("'") + KVO_SOURCE_DIR + "/examples/ip_address_v6.xml'";
    Result enc = kvo("encode ip_address " + file);
    ASSERT_EQ(enc.status, 0) << enc.err;
    EXPECT_EQ(enc.out,
              "000000000029" "0000000002" "000000000014" "20010db8000000000000000000000001"
              "000000000008" "00000080\n");
    Result text = run(tool() + " encode ip_address " + file + " | " + tool() + " decode ip_address", "");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("  type@addr_type:IPV6_ADDRESS\n  type.v6@ipv6_addr: {\n    addr[0]: 32\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  length@addr_length: {\n    length: 128\n  }\n}\n"), std::string::npos) << text.out;
}

TEST_F(Codec, EveryTypeRoundTripsThroughTheTool) {
    size_t covered = 0;
    for (const std::string &type : library_types()) {
        SCOPED_TRACE(type);
        Forms f = fresh_forms(type);
        if (f.xml.empty()) continue;  // not exported by this build
        for (const char *mode : {"", " --tracked"}) {
            Result enc = kvo("encode " + type + mode, f.xml);
            ASSERT_EQ(enc.status, 0) << enc.err << " for " << f.xml;
            ASSERT_EQ(enc.err, "");
            Result back = kvo("decode " + type + mode + " --xml", enc.out);
            ASSERT_EQ(back.status, 0) << back.err;
            Result again = kvo("encode " + type + mode, back.out);
            ASSERT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(again.out, enc.out);
            Result text = run(tool() + " encode " + type + mode + " | " + tool() + " decode " + type + mode,
                              f.xml);
            ASSERT_EQ(text.status, 0) << text.err;
            std::string want = f.text.empty() || f.text.back() == '\n' ? f.text : f.text + "\n";
            EXPECT_EQ(text.out, want);
        }
        ++covered;
    }
    EXPECT_GE(covered, 18u);  // at least the enumerations and the flag type
}

// Types whose fresh instances are empty: round trips of instances with content.
TEST_F(Codec, CountedMembersRoundTripThroughTheTool) {
    struct Case {
        const char *type;
        const char *xml;
        const char *line;  // a line of the decoded text form
    } cases[] = {
        {"ozm_vstring", "<ozm_vstring><vstring>hello &amp; bye</vstring></ozm_vstring>", "  vstring: \"hello & bye\""},
        {"ozm_username_vstring", "<ozm_username_vstring><username encoding=\"hex\">0001ff</username></ozm_username_vstring>",
         "  len: 3"},
        {"ozm_aes_password_vstring",
         "<ozm_aes_password_vstring><version>7</version><password>pw</password></ozm_aes_password_vstring>",
         "  password: (2 characters, not shown)"},
        {"ozm_aes_vstring", "<ozm_aes_vstring><version>65535</version><aes_string>k</aes_string></ozm_aes_vstring>",
         "  version: 65535"},
        {"if_name", "<if_name><name>eth0</name></if_name>", "  name_len: 4"},
        {"vrf_name", "<vrf_name><str>blue</str></vrf_name>", "  str: \"blue\""},
        {"rg_name", "<rg_name><str>g1</str></rg_name>", "  len: 2"},
        {"kvo_bytestr", "<kvo_bytestr><bytes>1</bytes><bytes>255</bytes></kvo_bytestr>", "  bytes[1]: 255"},
    };
    for (const Case &c : cases) {
        for (const char *mode : {"", " --tracked"}) {
            SCOPED_TRACE(std::string(c.type) + mode);
            Result enc = kvo(std::string("encode ") + c.type + mode, c.xml);
            ASSERT_EQ(enc.status, 0) << enc.err;
            Result back = kvo(std::string("decode ") + c.type + mode + " --xml", enc.out);
            ASSERT_EQ(back.status, 0) << back.err;
            Result again = kvo(std::string("encode ") + c.type + mode, back.out);
            ASSERT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(again.out, enc.out) << back.out;
            Result text = kvo(std::string("decode ") + c.type + mode, enc.out);
            ASSERT_EQ(text.status, 0) << text.err;
            EXPECT_NE(text.out.find(std::string(c.line) + "\n"), std::string::npos) << text.out;
        }
    }
}

TEST_F(Codec, BinaryInAndOut) {
    Result r = kvo("encode ozm_boolean --binary", "<ozm_boolean><OZM_TRUE/></ozm_boolean>");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("\0\0\0\0\1", 5));
    const std::string file = temp_path("bin");
    spit(file, r.out);
    r = kvo("decode ozm_boolean --binary '" + file + "'");
    std::remove(file.c_str());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ozm_boolean@ozm_boolean:OZM_TRUE\n");
}

TEST_F(Codec, MalformedInputIsOneErrorLine) {
    struct Case {
        const char *args;
        const char *input;
        const char *what;
    } cases[] = {
        {"decode process_id", "00 0g000000", "bad hex character 'g' at offset 4"},
        {"decode process_id", "000", "odd number of hex digits: the last one, at offset 2"},
        {"decode process_id", "0000", "byte run too short for a process_id form: 2 bytes"},
        {"decode process_id", "00000000010203", "2 trailing bytes after the process_id form, from offset 5"},
        {"decode channel_state", "000000000901", "byte run too short for a channel_state form"},
        {"decode process_id", "  \n", "no bytes to decode"},
        {"decode no_such_type", "00", "unknown type 'no_such_type'"},
        {"encode no_such_type", "<x/>", "unknown type 'no_such_type'"},
        {"encode process_id", "<process_id>\n<PROCESS_PYR/>\n", "XML does not parse: "},
        {"encode process_id", "<pak_direction><EGRESS_DIRECTION/></pak_direction>",
         "the root element is not <process_id>"},
        {"encode process_id /nonexistent/file", "", "cannot open '/nonexistent/file'"},
        {"decode process_id --frobnicate", "", "unknown option '--frobnicate'"},
        {"decode", "", "usage: kvo decode TYPE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        expect_error(kvo(c.args, c.input), c.what);
    }
    // The parser's reason names the line.
    Result r = kvo("encode process_id", "<process_id>\n<PROCESS_PYR/>\n");
    EXPECT_NE(r.err.find("line"), std::string::npos) << r.err;
}

}  // namespace
