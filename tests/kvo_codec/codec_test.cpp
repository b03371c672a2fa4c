// kvo encode / kvo decode: round trips over every type of the library, and
// one clean error line for each kind of malformed input or unusable file.
#include "support/tool_run.hpp"
#include "support/fixture.hpp"
#include "common/bundle_lookup.hpp"

#include <dlfcn.h>
#include <libxml/parser.h>
#include <fcntl.h>
#include <sys/stat.h>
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

using namespace kvo_run;

// The XML and text forms of a fresh instance, made in this process through
// the type's exported functions; empty when the library lacks them.
struct Forms {
    // The two are filled independently: if one conversion fails, that string stays empty while the
    // other may still hold its form.
    std::string xml, text;
};
// Nothing of the type is known at compile time: its four functions are found by pasting a suffix
// to the type's name, and the instance is handled through an untyped pointer.
Forms fresh_forms(const std::string &type) {
    using create_fn = void *(*)(ozm_handle_t *, uint32_t);
    using destroy_fn = void (*)(ozm_handle_t *, uint32_t, void *);
    using cr_fn = uint32_t (*)(ozm_handle_t *, void *, char *, uint32_t);
    // dlsym searches the global scope of the running process, so a library that is not loaded
    // there yields null. The casts are unchecked: the aliases above must match the exported
    // signatures, or the calls below are undefined.
    auto create = reinterpret_cast<create_fn>(dlsym(RTLD_DEFAULT, (type + "_create").c_str()));
    auto destroy = reinterpret_cast<destroy_fn>(dlsym(RTLD_DEFAULT, (type + "_destroy").c_str()));
    auto toxml = reinterpret_cast<cr_fn>(dlsym(RTLD_DEFAULT, (type + "_toxml_cr").c_str()));
    auto print = reinterpret_cast<cr_fn>(dlsym(RTLD_DEFAULT, (type + "_print_cr").c_str()));
    Forms f;
    // One missing function is enough to give up, before any instance exists that would need
    // destroying. The empty xml is what the caller takes as the sign to skip the type.
    if (!create || !destroy || !toxml || !print) return f;
    kvotest::Handle h;
    void *inst = create(h, 1);
    char buf[4096];
    uint32_t n = toxml(h, inst, buf, sizeof buf);
    // All ones is the failure return and leaves the string empty. Any other value is used as the
    // length of the text, so buf needs no terminator and a stale tail from an earlier call is not
    // picked up.
    if (n != 0xFFFFFFFFu) f.xml.assign(buf, n);
    n = print(h, inst, buf, sizeof buf);
    if (n != 0xFFFFFFFFu) f.text.assign(buf, n);
    // The instance goes back with the handle and the count of 1 it was created with, while h is
    // still alive; both strings are copies by then.
    destroy(h, 1, inst);
    return f;
}

std::vector<std::string> library_types() {
    // A direct reference keeps the library linked (and its bundle registered)
    // although everything else is looked up by name.
    EXPECT_EQ(process_id_sizeof(), 16u);
    // The names are copied into strings of their own, in the order in which each_type visits the
    // types.
    std::vector<std::string> names;
    kvo_bundle::each_type([&](const ozm_type_info_t &t) { names.push_back(t.type_name); });
    return names;
}

using Codec = Tool;

// The expected digits are fixed here by hand, so a change of the byte layout is caught even if
// encode and decode change together and still agree with each other.
TEST_F(Codec, EncodeAndDecodeAKnownValue) {
    Result r = kvo("encode process_id", "<process_id><PROCESS_MAX/></process_id>\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // One variant byte 00, then the value in four bytes, high byte first: PROCESS_MAX travels as
    // 4.
    EXPECT_EQ(r.out, "0000000004\n");
    // Blanks and line breaks between the digits, before the first and after the last, carry no
    // meaning to the hex reader.
    r = kvo("decode process_id", " 00 00\n0000 04 ");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "process_id@process_id:PROCESS_MAX\n");
    r = kvo("decode process_id --xml", "0000000004");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "<process_id><PROCESS_MAX/></process_id>\n");

    r = kvo("encode channel_state",
            "<channel_state><CHANNEL_STATE_NEED_FLUSH/><CHANNEL_STATE_WRITE_SELECT/></channel_state>");
    ASSERT_EQ(r.status, 0) << r.err;
    // Variant 00, a four-byte jump of 5, then one byte in which the two flags combine to 0x12. A
    // jump counts from its own first byte: it starts at offset 1, so 1 + 5 = 6 is where the form
    // ends.
    EXPECT_EQ(r.out, "000000000512\n");
    // A longer form of a later variant is skipped through its jump.
    r = kvo("decode channel_state", "00 00000007 01 ffff");
    // The jump of 7 at offset 1 puts the end at offset 8. Only the byte 01 at offset 5 is read as
    // flags; the two ff bytes behind it are stepped over, and this is no failure.
    ASSERT_EQ(r.status, 0) << r.err;
    // The blank before the newline belongs to the expected output: the text form of a flag type
    // has one after the name.
    EXPECT_EQ(r.out, "channel_state@channel_state:CHANNEL_STATE_CONNECTED \n");
}

// The example of the main job: an ip_address of kind IPV6_ADDRESS, its
// complete ipv6_addr form nested in the union's, and back to text.
TEST_F(Codec, Ipv6AddressExample) {
    // The path is set in single quotes because the command line goes through a shell, which would
    // split a source directory holding blanks.
    const std::string file = std::string("'") + KVO_SOURCE_DIR + "/examples/ip_address_v6.xml'";
    Result enc = kvo("encode ip_address " + file);
    ASSERT_EQ(enc.status, 0) << enc.err;
    // The outer jump 0x29 is 41 and starts at offset 2, so the form is 43 bytes: 6 of frame, 5 for
    // the type, 22 for the nested address and 10 for the length. The address has its own jump of
    // 0x14, its 4 bytes plus 16 of content.
    EXPECT_EQ(enc.out,
              "000000000029" "0000000002" "000000000014" "20010db8000000000000000000000001"
              "000000000008" "00000080\n");
    // The status of a pipeline is that of its last command, so this checks decode; encode was
    // checked alone just above. The first address byte 0x20 has to come out as 32.
    Result text = run(tool() + " encode ip_address " + file + " | " + tool() + " decode ip_address", "");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("  type@addr_type:IPV6_ADDRESS\n  type.v6@ipv6_addr: {\n    addr[0]: 32\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  length@addr_length: {\n    length: 128\n  }\n}\n"), std::string::npos) << text.out;
}

// Two things are compared: the bytes after a trip through XML and back, and the tool's text output
// against what the library prints in this process for the same fresh instance.
TEST_F(Codec, EveryTypeRoundTripsThroughTheTool) {
    size_t covered = 0;
    for (const std::string &type : library_types()) {
        SCOPED_TRACE(type);
        Forms f = fresh_forms(type);
        if (f.xml.empty()) continue;  // not exported by this build
        // The same type runs without and with --tracked. Both ends of a trip must be given the
        // same mode, as a tracked form carries state bytes besides the members.
        for (const char *mode : {"", " --tracked"}) {
            Result enc = kvo("encode " + type + mode, f.xml);
            ASSERT_EQ(enc.status, 0) << enc.err << " for " << f.xml;
            // Success is not enough: a fresh instance must also encode without a single note on
            // standard error.
            ASSERT_EQ(enc.err, "");
            Result back = kvo("decode " + type + mode + " --xml", enc.out);
            ASSERT_EQ(back.status, 0) << back.err;
            Result again = kvo("encode " + type + mode, back.out);
            ASSERT_EQ(again.status, 0) << again.err;
            // The bytes are compared and not the two XML texts, so a difference in the layout of
            // the XML does not count, while a lost or altered member does.
            EXPECT_EQ(again.out, enc.out);
            Result text = run(tool() + " encode " + type + mode + " | " + tool() + " decode " + type + mode,
                              f.xml);
            ASSERT_EQ(text.status, 0) << text.err;
            // The tool ends its text with a newline, which the library's print may leave out, so
            // one is added if missing. The test for empty comes first because back() on an empty
            // string is undefined.
            std::string want = f.text.empty() || f.text.back() == '\n' ? f.text : f.text + "\n";
            EXPECT_EQ(text.out, want);
        }
        ++covered;
    }
    // Types without the exported functions are skipped above, so without this floor the test would
    // pass even if every lookup failed.
    EXPECT_GE(covered, 18u);  // at least the enumerations and the flag type
}

// Types whose fresh instances are empty: round trips of instances with content.
TEST_F(Codec, CountedMembersRoundTripThroughTheTool) {
    // Each row gives its type real content. The hex username 0a01ff is three bytes, hence "len:
    // 3"; the lengths of eth0 and g1 appear as 4 and 2 though the XML does not state them. The
    // password's line gives its character count in place of its text.
    struct Case {
        const char *type;
        const char *xml;
        const char *line;  // a line of the decoded text form
    } cases[] = {
        {"ozm_vstring", "<ozm_vstring><vstring>hello &amp; bye</vstring></ozm_vstring>", "  vstring: \"hello & bye\""},
        {"ozm_username_vstring", "<ozm_username_vstring><username encoding=\"hex\">0a01ff</username></ozm_username_vstring>",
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
    // Every row runs in both modes, and the text form is decoded from the same bytes that the XML
    // trip started with.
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
            // The newline added to the expected line pins its end: "  len: 3" alone would also be
            // found in "  len: 30".
            EXPECT_NE(text.out.find(std::string(c.line) + "\n"), std::string::npos) << text.out;
        }
    }
}

TEST_F(Codec, BinaryInAndOut) {
    Result r = kvo("encode ozm_boolean --binary", "<ozm_boolean><OZM_TRUE/></ozm_boolean>");
    ASSERT_EQ(r.status, 0) << r.err;
    // The explicit length is needed: built from the literal alone, the string would end at its
    // first zero byte and be empty. Five bytes exactly also means that no newline follows in
    // binary mode.
    EXPECT_EQ(r.out, std::string("\0\0\0\0\1", 5));
    const std::string file = temp_path("bin");
    spit(file, r.out);
    r = kvo("decode ozm_boolean --binary '" + file + "'");
    // The file is removed before the assertion, which would otherwise leave the test early and the
    // file behind.
    std::remove(file.c_str());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ozm_boolean@ozm_boolean:OZM_TRUE\n");
}

// Raw bytes go to a file or a pipe, never to a terminal.
TEST_F(Codec, BinaryOutputIsRefusedOnATerminal) {
    // A pseudo-terminal stands in for the user's terminal, so the test does not depend on where it
    // runs. O_NOCTTY keeps it from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    // The slave side can be opened only after the master has been granted and unlocked, so these
    // steps must come before the fork.
    ASSERT_EQ(unlockpt(master), 0);
    const std::string err = temp_path("tty_err"), in = temp_path("tty_in");
    spit(in, "<ozm_boolean><OZM_TRUE/></ozm_boolean>");
    // ptsname returns a pointer to storage that later calls may overwrite, so the name is copied
    // at once.
    const std::string slave = ptsname(master);
    const pid_t pid = fork();
    // The child makes only plain system calls and leaves through _exit, so the stdio buffers and
    // exit handlers it inherited from the test process are not run a second time.
    if (pid == 0) {
        const int s = open(slave.c_str(), O_RDWR);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int i = open(in.c_str(), O_RDONLY);
        // 99 means the setup failed and 98 that the tool could not be started. Both differ from
        // the 1 expected below, so neither can pass for a refusal.
        if (s < 0 || e < 0 || i < 0) _exit(99);
        dup2(i, 0);
        // Standard output alone is the terminal. Standard error goes to a file, so that the
        // message can be read back after the child has ended.
        dup2(s, 1);
        dup2(e, 2);
        // The arguments are variadic, so the list's end has to be a null of pointer type, which
        // the cast provides.
        execl(KVO_TOOL_FILE, "kvo", "encode", "ozm_boolean", "--binary", static_cast<char *>(nullptr));
        _exit(98);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The master stays open until the child has ended: closing it earlier would hang up the
    // terminal under the running tool.
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(slurp(err), "kvo: encode: refusing to write raw bytes to a terminal (use -o FILE or a pipe)\n");

    const std::string out = temp_path("tty_out");
    // The same command with -o succeeds, and its raw bytes go to the file while standard output
    // stays empty.
    Result r = kvo("encode ozm_boolean --binary -o '" + out + "' '" + in + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(out), std::string("\0\0\0\0\1", 5));
    std::remove(out.c_str());
    std::remove(in.c_str());
    std::remove(err.c_str());
}

TEST_F(Codec, MalformedInputIsOneErrorLine) {
    // Offsets in hex errors count characters, blanks included: in "00 0g000000" the g is at 4.
    // Offsets in form errors count bytes: in "000000000901" the jump 9 at offset 1 claims 1 + 9 =
    // 10 of 6 bytes. With object flag 0xff, 9 bytes of ra data push the timestamp's jump to offset
    // 11, leaving 3 of the 14 bytes for its 4.
    struct Case {
        const char *args;
        // In these rows 2 goes with a command line that is itself wrong, such as an unknown option
        // or a missing argument; an unknown type, a bad input or an unusable file gives 1.
        int status;
        // A std::string and not a character pointer, because some inputs hold zero bytes and are
        // built with an explicit length: "<timestamp/>" is 12 characters, so the zero after it is
        // at offset 12 of 17.
        std::string input;
        // The part of the message that matters to the row; where the wording comes from a parser,
        // the row stops before it, as in "XML does not parse: ".
        const char *what;
    } cases[] = {
        {"decode process_id", 1, "00 0g000000", "bad hex character 'g' at offset 4"},
        {"decode process_id", 1, "000", "odd number of hex digits: the last one, at offset 2"},
        {"decode process_id", 1, "0000", "byte run too short for a process_id form: 2 bytes"},
        {"decode process_id --strict", 1, "00000000010203", "2 trailing bytes after the process_id form, from offset 5"},
        {"decode timestamp", 1, std::string("\0\0\0\0", 4), "bad hex character 0x00 at offset 0 (raw bytes? use --binary)"},
        {"decode channel_state", 1, "000000000901", "the channel_state form claims 10 of 6 bytes"},
        {"decode process_id", 1, "  \n", "no bytes to decode"},
        {"decode no_such_type", 1, "00", "unknown type 'no_such_type'"},
        {"encode no_such_type", 1, "<x/>", "unknown type 'no_such_type'"},
        {"encode no_such_type --lenient", 1, "<x/>", "unknown type 'no_such_type'"},
        {"encode process_id", 1, "<process_id>\n<PROCESS_PYR/>\n", "XML does not parse: "},
        {"encode process_id", 1, "<pak_direction><EGRESS_DIRECTION/></pak_direction>",
         "the root element is <pak_direction>, not <process_id>"},
        {"encode process_id /nonexistent/file", 1, "", "cannot open '/nonexistent/file': No such file or directory"},
        {"encode timestamp", 1, "<!DOCTYPE timestamp [<!ENTITY a \"1\">]><timestamp><second>&a;</second></timestamp>",
         "XML does not parse: document type declarations are not accepted"},
        {"encode timestamp /tmp", 1, "", "'/tmp' is a directory"},
        {"decode timestamp /tmp", 1, "", "'/tmp' is a directory"},
        {"dump timestamp /", 1, "", "'/' is a directory"},
        {"encode timestamp", 1, "", "<stdin>: the document is empty"},
        {"encode timestamp", 1, " \n\t\n", "<stdin>: the document is empty"},
        {"encode timestamp --lenient", 1, "", "<stdin>: the document is empty"},
        {"dump timestamp", 1, "", "no bytes to dump"},
        {"dump timestamp", 1, "0x00", "bad hex character 'x' at offset 1"},
        {"dump no_such_type", 1, "00", "unknown type 'no_such_type'"},
        // The type is known before the input is read.
        {"dump no_such_type", 1, "", "dump: unknown type 'no_such_type' (see kvo types)"},
        {"decode no_such_type /nonexistent/file", 1, "", "decode: unknown type 'no_such_type' (see kvo types)"},
        {"encode no_such_type", 1, "", "encode: unknown type 'no_such_type' (see kvo types)"},
        {"encode timestamp -o", 2, "<timestamp/>", "option '-o' needs a file"},
        {"encode timestamp", 1, std::string("<timestamp/>\0<x/>", 17), "a zero byte at offset 12: no XML document holds one"},
        {"encode timestamp --lenient", 1, std::string("<time\0", 6), "a zero byte at offset 5"},
        {"encode timestamp /dev/zero", 1, "", "/dev/zero: the document is larger than 16 MiB"},  // endless input
        {"schema ip_address >/dev/full", 1, "", "cannot write the output"},
        {"dump timestamp >/dev/full", 1, "00000000000c0000000500000000", "cannot write the output"},
        {"describe no_such_type", 1, "", "unknown type 'no_such_type'"},
        {"schema", 2, "", "usage: kvo schema TYPE"},
        {"describe timestamp extra", 2, "", "usage: kvo describe TYPE"},
        {"encode timestamp -o /nonexistent/dir/out", 1, "<timestamp/>", "cannot create '/nonexistent/dir/out'"},
        {"manifest /tmp", 1, "", "manifest: '/tmp' is a directory"},
        // A damaged form names the piece the reader stopped in, as kvo dump does.
        {"decode timestamp", 1, "00ff0000000c0000000500000006",
         "byte run too short for a timestamp form: 14 bytes, stopped at offset 11: the form ends inside /timestamp "
         "(variant jump): 4 bytes needed, 3 left; the object flag 0xff at offset 1 has bits no writer sets (0xd7) "
         "(error 90 (message too long))"},
        {"decode timestamp", 1, "0000000000ff0000000500000006",
         "the timestamp form claims 257 of 14 bytes: the variant jump of /timestamp at offset 2 ends at offset 257 "
         "(error 90 (message too long))"},
        {"decode process_id", 1, "0000", "stopped at offset 1: the form ends inside /process_id (value): 4 bytes needed, 1 left (error 90 (message too long))"},
        {"encode timestamp --lenient", 1, "<timestamp><second>4294967296</second></timestamp>",
         "cannot read the timestamp document: invalid value '4294967296' at /timestamp/second, error 22 (invalid argument)"},
        {"encode timestamp", 1, "<t:timestamp xmlns:t=\"urn:x\"><second>5</second></t:timestamp>",
         "<stdin>: the root element is <t:timestamp> in namespace 'urn:x', not <timestamp> (no namespace)"},
        {"encode timestamp --lenient", 1, "<timestamp xmlns=\"urn:x\"/>",
         "<stdin>: the root element is <timestamp> in namespace 'urn:x', not <timestamp> (no namespace)"},
        {"decode process_id --frobnicate", 2, "", "unknown option '--frobnicate'"},
        {"decode", 2, "", "usage: kvo decode TYPE"},
        {"manifest --frobnicate", 2, "", "manifest: unknown option '--frobnicate'"},
        // What the user or the document wrote is quoted on the message's one line.
        {"encode 'time\nstamp'", 1, "", "unknown type 'time\\nstamp'"},
        {"decode timestamp '--x\ty'", 2, "", "unknown option '--x\\ty'"},
        {"encode timestamp '/nonexistent/a\nb'", 1, "", "cannot open '/nonexistent/a\\nb'"},
        {"encode timestamp", 1, "<t:timestamp xmlns:t=\"u&#10;v\"/>", "in namespace 'u\\nv'"},
        {"encode timestamp", 1, "<timestamp><t:x xmlns:t=\"u&#13;v\"/></timestamp>", "Element '{u\\rv}x'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // The arguments pass through a shell, so a row can quote names with a newline or a tab in
        // them, or send the output to /dev/full, where each write fails for lack of space.
        Result r = kvo(c.args, c.input);
        expect_error(r, c.what);
        EXPECT_EQ(r.status, c.status);
    }
    // A file the user may not read (as root every file is readable).
    const std::string locked = temp_path("locked");
    spit(locked, "<timestamp/>");
    // Mode 0 does not hinder the removal below, which depends on the permissions of the directory
    // and not on those of the file.
    chmod(locked.c_str(), 0);
    if (access(locked.c_str(), R_OK) != 0)
        expect_error(kvo("encode timestamp '" + locked + "'"), "cannot open '" + locked + "': Permission denied");
    std::remove(locked.c_str());
    // The parser's reason names the line.
    Result r = kvo("encode process_id", "<process_id>\n<PROCESS_PYR/>\n");
    EXPECT_NE(r.err.find("line"), std::string::npos) << r.err;
}

// "-o -" is standard output, as FILE "-" is standard input.
TEST_F(Codec, OutputDashIsStandardOutput) {
    // The command runs in a directory of its own, so that the listing by ls -A shows nothing but
    // what the tool may have created there.
    const std::string dir = temp_path("dash_dir");
    Result r = run("mkdir -p '" + dir + "' && cd '" + dir + "' && " + tool() + " encode timestamp -o - && ls -A", 
                   "<timestamp><second>5</second></timestamp>");
    EXPECT_EQ(r.status, 0) << r.err;
    // The hex line is the whole output. Had the tool taken "-" as a file name, the digits would be
    // missing and ls would print "-" instead.
    EXPECT_EQ(r.out, "00000000000c0000000500000000\n");  // and no file named "-"
    run("rm -rf '" + dir + "'", "");
}

// --verbose shows the library's trace lines, each on a line of its own
// starting "kvo: ", and with --lenient what the check would have refused;
// without it a successful run is quiet.
TEST_F(Codec, VerboseShowsTracesAndWhatWasPassedOver) {
    // Two elements are used because reading them makes the library enlarge the instance, which is
    // what it traces.
    const std::string grows = "<kvo_bytestr><bytes>1</bytes><bytes>2</bytes></kvo_bytestr>";
    Result quiet = kvo("encode kvo_bytestr", grows);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    Result loud = kvo("encode --verbose kvo_bytestr", grows);
    EXPECT_EQ(loud.status, 0) << loud.err;
    EXPECT_EQ(loud.out, quiet.out);
    // The "(ERR)" is part of the library's own trace text; the run still succeeds, with the same
    // bytes as the quiet one.
    EXPECT_EQ(loud.err, "kvo: encode: trace: ozm_kvo_comm_type: (ERR): Reallocating resource for kvo_bytestr\n");
    // The misspelt element is on the second line of the document, which is the 2 after <stdin> in
    // the note. --lenient passes it over, and --verbose reports that.
    Result lenient = kvo("encode --lenient --verbose timestamp", "<timestamp>\n<secnd>5</secnd>\n</timestamp>");
    EXPECT_EQ(lenient.status, 0) << lenient.err;
    EXPECT_EQ(lenient.err,
              "kvo: encode: <stdin>:2: /timestamp/secnd: note: Element 'secnd': This element is not expected.\n");
    EXPECT_EQ(kvo("encode --lenient timestamp", "<timestamp><secnd>5</secnd></timestamp>").err, "");
}

// decode --xml writes well-formed XML whatever the form holds: a value that
// is no enumerator becomes a comment naming it; PROCESS_MAX is no stranger.
TEST_F(Codec, DecodedXmlIsAlwaysWellFormed) {
    // In the ip_address row the kind is 10, which selects no union member, so the length follows
    // the kind directly: 6 + 5 + 10 = 21 bytes, as the jump 0x13 at offset 2 says. A process_id of
    // 4 or of 0x10 reads as PROCESS_MAX, so those rows have a null warning.
    const struct {
        const char *type, *hex, *xml, *warning;
    } cases[] = {
        {"addr_type", "0000000009", "<addr_type><!-- 9 is not a value of addr_type --></addr_type>\n",
         "value 9 is not a value of addr_type"},
        {"ip_address", "00 00 00000013 00 0000000a 00 00 00000008 00000018",
         "<ip_address><type><!-- 10 is not a value of addr_type --></type><length><length>24</length></length>"
         "</ip_address>\n",
         "value 10 is not a value of addr_type"},
        {"process_id", "0000000004", "<process_id><PROCESS_MAX/></process_id>\n", nullptr},
        {"process_id", "0000000010", "<process_id><PROCESS_MAX/></process_id>\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hex);
        Result r = kvo(std::string("decode --xml ") + c.type, c.hex);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.xml);
        // The tool's output is given to libxml2 as an independent judge; the result is null if the
        // text is not well-formed. The flags stop the parser from printing its own messages.
        xmlDocPtr d = xmlReadMemory(r.out.data(), static_cast<int>(r.out.size()), nullptr, nullptr,
                                    XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        EXPECT_NE(d, nullptr) << "not well-formed";
        // xmlFreeDoc accepts null, so a failed expectation above does no further harm.
        xmlFreeDoc(d);
        if (c.warning) {
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
            // A form without warnings must also pass --strict, which turns warnings into errors.
            EXPECT_EQ(kvo(std::string("decode --strict ") + c.type, c.hex).status, 0);
        }
    }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// __has_feature is asked about in an #if nested in the test for its existence: a preprocessor
// without it could not parse the call, even behind a && in the same condition.
#define KVO_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(KVO_TEST_SANITIZED)
constexpr bool sanitized = true;  // the sanitizers' shadow memory needs more address space than any limit
#else
constexpr bool sanitized = false;
#endif

// Input that is no hex is refused at its first bad character, before the
// rest is read (an endless input was read to the 1 GiB limit first): it
// holds no memory.
TEST_F(Codec, EndlessBadHexStopsAtOnce) {
    // ulimit applies to the shell started for this run and the tool in it, not to the test
    // process. Its unit is KiB, so the tool has about 400 MB of address space and would fail early
    // if it collected the endless input.
    Result r = run(std::string(sanitized ? "" : "ulimit -v 400000; ") + tool() + " decode timestamp /dev/urandom", "");
    EXPECT_EQ(r.status, 1) << r.err;
    // The bytes are random, so the character and its offset differ from run to run and just the
    // start of the message is fixed.
    EXPECT_EQ(r.err.rfind("kvo: decode: /dev/urandom: bad hex character ", 0), 0u) << r.err;
}

// A document up to the 16 MiB limit is read whatever it holds, a 15 MiB
// comment included.
TEST_F(Codec, LargeDocumentsWithinTheLimitAreRead) {
    // 15u << 20 is 15,728,640 characters, which with the tags stays below the limit of 16,777,216.
    const std::string doc = "<timestamp><!--" + std::string(15u << 20, 'c') + "--><second>5</second></timestamp>";
    // The tool reads the document with the runtime's parser first.
    char msg[256] = "";
    ozm_xml_doc_t parsed = ozm_xml_parse(doc.data(), doc.size(), msg, sizeof msg);
    // Whether so long a comment is accepted depends on the parser at hand. If it refuses the
    // document, the tool cannot do better, and the test is skipped with the parser's reason.
    if (parsed == nullptr) GTEST_SKIP() << "the runtime's parser refuses it: " << msg;
    ozm_xml_free(parsed);
    Result r = kvo("encode timestamp", doc);
    EXPECT_EQ(r.status, 0) << r.err;
    // The same bytes as for the document without the comment: the second is 5 and the
    // microseconds, not given, are 0.
    EXPECT_EQ(r.out, "00000000000c0000000500000000\n");
}

}  // namespace
