// Hostile XML through the runtime's parser and through kvo encode: entity
// expansion, external entities and a DOCTYPE, very deep nesting, huge values
// and attributes, invalid encodings. Each is refused with a clear one-line
// reason, reads no file and asks for no network.
#include "tests/hardening/hardening.hpp"
#include "tools/kvo/codec.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

// Creates the marker file on the first call and returns the same path afterwards; the process id
// in the name keeps parallel test processes apart. The documents below refer to this file, and the
// tests search each message or result for its content, so finding the word SECRET means that the
// file was read.
std::string secret_file() {
    static const std::string path = [] {
        std::string p = ::testing::TempDir() + "kvo_hostile_secret_" + std::to_string(getpid());
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is handed to a caller.
        std::ofstream(p) << "SECRET";
        return p;
    }();
    return path;
}

// Reserves the final length up front, so the long documents are built without regrowing; an n of 0
// gives an empty string.
std::string repeat(const std::string &s, size_t n) {
    std::string r;
    r.reserve(s.size() * n);
    while (n--) r += s;
    return r;
}

// Each of the entities l1 to l9 is ten references to the one before it, and l0 is three
// characters. Expanding l9 would therefore give ten to the ninth copies of l0, about 3 GB of text,
// from a document of less than a kilobyte.
std::string laughs(const std::string &root) {
    std::string d = "<?xml version=\"1.0\"?><!DOCTYPE " + root + " [<!ENTITY l0 \"lol\">";
    for (int i = 1; i <= 9; ++i)
        d += "<!ENTITY l" + std::to_string(i) + " \"" + repeat("&l" + std::to_string(i - 1) + ";", 10) + "\">";
    return d + "]><" + root + "><vstring>&l9;</vstring></" + root + ">";
}

// The label in what is more than trace text: the tests compare it with "xinclude" to pick out the
// one document that need not be refused, so renaming that entry changes which checks it gets.
struct Hostile {
    const char *what;
    std::string doc;
    // An empty reason accepts any message, because find of an empty string returns 0 and not npos.
    const char *reason;  // part of the message
};

std::vector<Hostile> hostile_documents() {
    std::vector<Hostile> v;
    // This entry and the next three expect the same reason: the declaration itself is what gets
    // refused, whatever its entities or its external subset refer to.
    v.push_back({"billion laughs", laughs("ozm_vstring"), "document type declarations are not accepted"});
    v.push_back({"external entity",
                 "<!DOCTYPE ozm_vstring [<!ENTITY x SYSTEM \"file://" + secret_file() +
                     "\">]><ozm_vstring><vstring>&x;</vstring></ozm_vstring>",
                 "document type declarations are not accepted"});
    v.push_back({"parameter entity",
                 "<!DOCTYPE ozm_vstring [<!ENTITY % p SYSTEM \"file://" + secret_file() +
                     "\"> %p;]><ozm_vstring/>",
                 "document type declarations are not accepted"});
    // The host address comes from a block reserved for documentation, so the document names no
    // real server.
    v.push_back({"external DTD over the network",
                 "<!DOCTYPE ozm_vstring SYSTEM \"http://192.0.2.1/x.dtd\"><ozm_vstring/>",
                 "document type declarations are not accepted"});
    // To a parser that does not process XInclude this is an ordinary element in a namespace, so
    // the document is well-formed and the tests check just that the file's content stays out of
    // the result.
    v.push_back({"xinclude",
                 "<ozm_vstring xmlns:xi=\"http://www.w3.org/2001/XInclude\"><vstring><xi:include href=\"file://" +
                     secret_file() + "\" parse=\"text\"/></vstring></ozm_vstring>",
                 ""});
    // The 5000 inner elements are all closed again, so depth is the one thing to object to.
    v.push_back({"very deep nesting", "<ozm_vstring>" + repeat("<d>", 5000) + repeat("</d>", 5000) + "</ozm_vstring>",
                 "depth"});
    std::string crowded = "<ozm_vstring";
    // The names a0 to a99999 differ from each other, so the document cannot be turned down for a
    // duplicate attribute before the limit on their number applies.
    for (int i = 0; i < 100000; ++i) crowded += " a" + std::to_string(i) + "=\"\"";
    v.push_back({"100,000 attributes on the root", crowded + "><vstring>x</vstring></ozm_vstring>",
                 "element with more than 1024 attributes at line 1"});
    // The value alone is 17 * 1,048,576 = 17,825,792 bytes, one MiB past the cap before the tags
    // are counted.
    v.push_back({"larger than the document cap",
                 "<ozm_vstring><vstring>" + std::string(17u << 20, 'A') + "</vstring></ozm_vstring>", "16 MiB"});
    // C3 opens a two-byte sequence, but 28 is not a continuation byte, and FF does not occur in
    // UTF-8 at all.
    v.push_back({"invalid UTF-8", "<ozm_vstring><vstring>\xC3\x28\xFF</vstring></ozm_vstring>", "line 1"});
    v.push_back({"UTF-8 declared as UTF-16",
                 "<?xml version=\"1.0\" encoding=\"UTF-16\"?><ozm_vstring><vstring>x</vstring></ozm_vstring>", ""});
    v.push_back({"unknown encoding",
                 "<?xml version=\"1.0\" encoding=\"X-NO-SUCH\"?><ozm_vstring><vstring>x</vstring></ozm_vstring>",
                 ""});
    v.push_back({"NUL inside", std::string("<ozm_vstring><vstring>a\0b</vstring></ozm_vstring>", 46), ""});
    v.push_back({"unterminated", "<ozm_vstring><vstring>x", ""});
    return v;
}

TEST(HostileXml, RefusedByTheParserWithAReason) {
    for (const Hostile &c : hostile_documents()) {
        SCOPED_TRACE(c.what);
        // Starts out empty, so the check further down that there is a message cannot pass on
        // leftover bytes.
        char msg[256] = "";
        ozm_xml_doc_t doc = ozm_xml_parse(c.doc.data(), c.doc.size(), msg, sizeof msg);
        if (std::string(c.what) == "xinclude") {
            // Well-formed; the include is never processed.
            ASSERT_NE(doc, nullptr) << msg;
            char value[64];
            uint32_t needed = 0;
            xml_get_element_value(doc, "/ozm_vstring/vstring", value, sizeof value, &needed);
            EXPECT_EQ(std::string(value).find("SECRET"), std::string::npos);
            ozm_xml_free(doc);
            continue;
        }
        EXPECT_EQ(doc, nullptr);
        // The pointer is null when the refusal worked; the call is there to release a document
        // that was accepted against the expectation above, which does not end the test.
        ozm_xml_free(doc);
        EXPECT_NE(std::string(msg), "");
        EXPECT_NE(std::string(msg).find(c.reason), std::string::npos) << msg;
        EXPECT_EQ(std::string(msg).find('\n'), std::string::npos) << msg;
        EXPECT_EQ(std::string(msg).find("SECRET"), std::string::npos) << msg;
    }
}

TEST(HostileXml, RefusedByKvoEncode) {
    for (const Hostile &c : hostile_documents()) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> out;
        std::string err;
        const bool ok = kvo_tool::encode_xml("ozm_vstring", c.doc.data(), c.doc.size(), {}, out, err);
        if (std::string(c.what) == "xinclude") {
            // Read as text without the include: the include element is no text.
            if (ok) {
                // The encoded form is binary, so it is searched as a string of known length; a
                // zero byte does not end the search early.
                const std::string bytes(out.begin(), out.end());
                EXPECT_EQ(bytes.find("SECRET"), std::string::npos);
            }
            // A refusal is acceptable here too: when ok is false, nothing more is asked of this
            // document.
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), std::string::npos) << err;
        EXPECT_EQ(err.find("SECRET"), std::string::npos) << err;
    }
}

// Huge values in well-formed documents: taken when the member can hold them,
// refused with a reason when it cannot.
TEST(HostileXml, HugeValues) {
    // The default form_size fits the first case, whose 8 MiB value has to come back in a form
    // longer than 8 MiB. The two timestamp cases that succeed set 8 instead, since their 15 MiB of
    // comment or attribute does not belong in the form.
    struct {
        const char *type;
        std::string doc;
        bool ok;
        size_t form_size = 8u << 20;  // when read: the form is longer
    } cases[] = {
        {"ozm_vstring", "<ozm_vstring><vstring>" + std::string(8u << 20, 'v') + "</vstring></ozm_vstring>", true},
        {"if_name", "<if_name><name>" + std::string(1000, 'n') + "</name></if_name>", false},
        {"timestamp", "<timestamp><second>" + std::string(1u << 20, '9') + "</second></timestamp>", false},
        {"kvo_bytestr", "<kvo_bytestr><bytes>" + std::string(100000, '1') + "</bytes></kvo_bytestr>", false},
        {"en_address", "<en_address><addr>256</addr></en_address>", false},
        // Within the 16 MiB cap, a comment or an ignored attribute may take nearly all of it.
        {"timestamp", "<timestamp><!--" + std::string(15u << 20, 'c') + "--><second>5</second></timestamp>", true, 8},
        {"timestamp", "<timestamp note=\"" + std::string(15u << 20, 'a') + "\"><second>5</second></timestamp>", true,
         8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        // A type that is not in the table, or is marked unavailable, is passed over rather than
        // counted as a failure.
        if (kvofuzz::find_type(c.type) == nullptr || !kvofuzz::find_type(c.type)->available) continue;
        std::vector<uint8_t> out;
        std::string err;
        const bool ok = kvo_tool::encode_xml(c.type, c.doc.data(), c.doc.size(), {}, out, err);
        EXPECT_EQ(ok, c.ok) << err;
        if (!ok) {
            EXPECT_NE(err, "");
            EXPECT_EQ(err.find('\n'), std::string::npos) << err;
        } else {
            EXPECT_GT(out.size(), c.form_size);
        }
    }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KVO_TEST_SANITIZED 1  // clang says it this way
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(KVO_TEST_SANITIZED)
// The address and thread sanitizers reserve huge ranges of address space for their shadow memory,
// which the RLIMIT_AS set in the test below would not leave room for, so that test is skipped.
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// The kvo binary under an address-space limit: a refused document stays
// within it (exit status 1 and one line, not a crash).
TEST(HostileXml, KvoEncodeStaysWithinAMemoryLimit) {
    if (sanitized || std::string(KVO_TOOL_FILE).empty()) GTEST_SKIP() << "needs the plain kvo binary";
    const std::string input = ::testing::TempDir() + "kvo_hostile_" + std::to_string(getpid());
    for (const Hostile &c : hostile_documents()) {
        // This document may be encoded successfully, so an exit status of 1 cannot be demanded for
        // it.
        if (std::string(c.what) == "xinclude") continue;
        SCOPED_TRACE(c.what);
        // Binary mode keeps the bytes as they are, and the stream is closed at the end of the
        // statement, before the fork, so the child reads a complete file.
        std::ofstream(input, std::ios::binary) << c.doc;
        const std::string errfile = input + ".err";
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Soft and hard limit are both 256 MiB. The limit survives exec, so setting it in the
            // child confines the kvo binary and leaves the test process as it was.
            rlimit lim{256u << 20, 256u << 20};
            setrlimit(RLIMIT_AS, &lim);
            // The statuses 99 and 98 differ from the expected 1, so a failed redirection or exec
            // is not mistaken for a refusal. _exit skips the exit handlers and stdio buffers that
            // the child inherited from the test process.
            if (!freopen(errfile.c_str(), "w", stderr) || !freopen("/dev/null", "w", stdout)) _exit(99);
            execl(KVO_TOOL_FILE, "kvo", "encode", "ozm_vstring", input.c_str(), static_cast<char *>(nullptr));
            _exit(98);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child that aborts or crashes when memory runs out ends by a signal, which shows here
        // and not as an exit status.
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        std::ifstream in(errfile);
        std::string line, rest;
        std::getline(in, line);
        // With a single line in the file this read fails and leaves rest empty, which is what the
        // check for one line relies on.
        std::getline(in, rest);
        EXPECT_NE(line.find("encode:"), std::string::npos) << line;
        EXPECT_EQ(rest, "") << "one line";
        unlink(errfile.c_str());
    }
    unlink(input.c_str());
}

}  // namespace
