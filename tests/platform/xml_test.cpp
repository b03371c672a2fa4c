// XML input: element values, node counts, the readers of the codecs, and the
// parser's refusal of hostile documents.
#include "support/fixture.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using kvotest::Handle;
using kvotest::parse_xml;

// Owns one parsed document for a scope: the destructor frees it, so a handle or node pointer taken
// from it must not be used after the scope ends.
struct Doc {
    ozm_xml_doc_t doc;
    explicit Doc(const std::string &text) : doc(parse_xml(text)) {}
    ~Doc() { ozm_xml_free(doc); }
    // Implicit, so that a Doc can be handed straight to the C calls and to libxml2 functions such
    // as xmlCopyDoc.
    operator ozm_xml_doc_t() const { return doc; }
};

// Reads one value and builds the string from the reported size, not up to a NUL, so embedded zero
// bytes survive. Values of up to 255 bytes fit, since the buffer must also hold the terminator. A
// failure gives an empty string, so a caller who must tell an empty value from a missing one
// passes rc.
std::string value_of(ozm_xml_doc_t doc, const char *path, uint32_t *rc = nullptr) {
    char buf[256];
    uint32_t needed = 0;
    uint32_t r = xml_get_element_value(doc, path, buf, sizeof buf, &needed);
    if (rc) *rc = r;
    return r == 0 ? std::string(buf, needed) : std::string();
}

TEST(XmlValue, FindsCountsAndReportsSizes) {
    Doc d("<timestamp><second> 12 </second><microsec>7</microsec>"
          "<x>a</x><x>b</x><x>c</x><ns:y xmlns:ns='u'>n</ns:y></timestamp>");
    EXPECT_EQ(value_of(d, "/timestamp/second"), " 12 ");
    EXPECT_EQ(value_of(d, "/timestamp/x[3]"), "c");
    EXPECT_EQ(value_of(d, "/timestamp/x"), "a") << "first match";
    EXPECT_EQ(value_of(d, "/timestamp/x[last()]"), "c") << "full XPath";

    // Starting from 99 shows that a count of zero is really written and not just left over.
    uint32_t count = 99;
    EXPECT_EQ(xml_get_element_nodecount(d, "/timestamp/x", &count), 0u);
    EXPECT_EQ(count, 3u);
    // Counting no matches succeeds with 0, whereas reading the value of the same path fails with
    // 2.
    EXPECT_EQ(xml_get_element_nodecount(d, "/timestamp/missing", &count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(xml_get_element_nodecount(d, "/timestamp/y", &count), 0u);
    EXPECT_EQ(count, 0u) << "a name test does not match a namespaced element";
    EXPECT_EQ(xml_get_element_nodecount(d, "//x", &count), 0u);
    EXPECT_EQ(count, 3u);

    // Two kinds of failure are told apart: 2 for a valid path that matches nothing, 22 for a path
    // that is malformed, empty or does not select nodes, as count() yields a number. Position 0 is
    // valid syntax, but positions start at 1, so x[0] gives 2.
    uint32_t rc = 0;
    struct Missing {
        const char *path;
        uint32_t rc;
    } missing[] = {
        {"/timestamp/hour", 2}, {"/timestamp/x[4]", 2}, {"/timestamp/x[0]", 2}, {"/other", 2},
        {"/timestamp/[", 22},   {"", 22},               {"count(/timestamp)", 22},
    };
    for (const auto &m : missing) {
        value_of(d, m.path, &rc);
        EXPECT_EQ(rc, m.rc) << m.path;
    }
    EXPECT_EQ(xml_get_element_nodecount(d, "/timestamp/[", &count), 22u);
    // A null document and a null path are both answered with 22, even with no buffer and no place
    // for the size.
    EXPECT_EQ(xml_get_element_value(nullptr, "/a", nullptr, 0, nullptr), 22u);
    EXPECT_EQ(xml_get_element_value(d, nullptr, nullptr, 0, nullptr), 22u);

    // Too small a buffer: 28 with the needed size; the exact fit needs room for the NUL.
    char buf[4];
    // The value " 12 " has 4 bytes and needs 5 with its terminator, so a 4-byte buffer is refused.
    // The reported size leaves the terminator out: a caller allocates needed + 1.
    uint32_t needed = 0;
    EXPECT_EQ(xml_get_element_value(d, "/timestamp/second", buf, 4, &needed), 28u);
    EXPECT_EQ(needed, 4u);
    // A null buffer of size 0 serves as a size query: the call still returns 28 but fills in the
    // size.
    EXPECT_EQ(xml_get_element_value(d, "/timestamp/second", nullptr, 0, &needed), 28u);
    EXPECT_EQ(needed, 4u);
    EXPECT_EQ(xml_get_element_value(d, "/timestamp/microsec", buf, 2, &needed), 0u);
    EXPECT_STREQ(buf, "7");
}

TEST(XmlValue, IndexedLookupsAgreeWithXPath) {
    // A y follows every seventh x, so an x's position among its namesakes differs from its
    // position among all children: x[8] is the ninth child of r.
    std::string text = "<r>";
    for (int i = 1; i <= 2000; ++i) {
        text += "<x>" + std::to_string(i) + "</x>";
        if (i % 7 == 0) text += "<y>" + std::to_string(i) + "</y>";
    }
    // This x is a grandchild of r. It must not count towards /r/x, which stays at 2000, yet must
    // be found as the first x below s.
    text += "<s><x>inner</x></s></r>";
    Doc d(text);
    // The step of 37 samples positions 1, 38, 75 and so on up to 1999, across the whole list.
    for (int k = 1; k <= 2001; k += 37) {
        std::string fast = "/r/x[" + std::to_string(k) + "]";
        // In XPath x[k] is short for x[position()=k], so both spellings must select the same node.
        // Only the first has the plain number in brackets.
        std::string slow = "/r/x[position()=" + std::to_string(k) + "]";
        uint32_t a = 0, b = 0;
        EXPECT_EQ(value_of(d, fast.c_str(), &a), value_of(d, slow.c_str(), &b)) << k;
        EXPECT_EQ(a, b) << k;
    }
    // The y elements carry 7, 14, 21 and so on, so the third one holds 21.
    EXPECT_EQ(value_of(d, "/r/y[3]"), "21");
    EXPECT_EQ(value_of(d, "/r/s/x[1]"), "inner");
    uint32_t count = 0;
    xml_get_element_nodecount(d, "/r/x", &count);
    EXPECT_EQ(count, 2000u);
}

// Parents with few children are read straight from the tree, larger ones
// through the document's index: around the switch-over both must agree with
// XPath, for positions, counts, missing names and steps below the matches.
TEST(XmlValue, ShortAndLongChildListsAgreeWithXPath) {
    // The counts sit just below, at and just above 24 and 48, with 1 and 200 as the far ends.
    for (int n : {1, 23, 24, 25, 47, 48, 49, 200}) {
        // The comment and the blanks between elements are child nodes too, and must not shift any
        // position. Each x also holds a z with the negated number, so the value of x[3] is "3-3",
        // its own text followed by that of its descendant.
        std::string text = "<r><!-- c -->";
        for (int i = 1; i <= n; ++i) text += " <x>" + std::to_string(i) + "<z>" + std::to_string(-i) + "</z></x>";
        text += "<y>end</y></r>";
        Doc d(text);
        // The six paths cover a sibling after all the x elements, the last x, one position past
        // the end, a step below every x, a missing name, and a step below the middle x. For n = 1
        // the middle is (1 + 1) / 2 = 1.
        for (const std::string &path : {std::string("/r/y"), "/r/x[" + std::to_string(n) + "]",
                                        "/r/x[" + std::to_string(n + 1) + "]", std::string("/r/x/z"),
                                        std::string("/r/w"), "/r/x[" + std::to_string((n + 1) / 2) + "]/z"}) {
            // Drops the leading "/r/" and spells the first two steps with their axis, so "/r/x/z"
            // becomes "/child::r/child::x/z", which means the same in XPath.
            const std::string slow = "/child::r/child::" + path.substr(3);
            uint32_t a = 0, b = 0;
            EXPECT_EQ(value_of(d, path.c_str(), &a), value_of(d, slow.c_str(), &b)) << n << " " << path;
            // The codes are compared as well, because value_of returns an empty string for every
            // failure and two different failures would otherwise look equal.
            EXPECT_EQ(a, b) << n << " " << path;
            uint32_t fast_count = 0, slow_count = 0;
            EXPECT_EQ(xml_get_element_nodecount(d, path.c_str(), &fast_count), 0u);
            EXPECT_EQ(xml_get_element_nodecount(d, slow.c_str(), &slow_count), 0u);
            EXPECT_EQ(fast_count, slow_count) << n << " " << path;
        }
    }
}

// Reads remember where the last path's prefix led and the last parent's
// children by name; interleaved reads of neighbouring paths must never be
// answered from the wrong entry.
TEST(XmlValue, InterleavedReadsOfNeighbouringPaths) {
    // The names are chosen to be mixed up easily: two a elements apart from each other, a2
    // beginning with a, and x below a, b and a2 with a different value in each place.
    Doc d("<r><a><x>1</x><x>2</x><y>5</y></a><b><x>3</x></b><a2><x>9</x></a2>"
          "<a><x>4</x></a><c><d><e>7</e></d><d><e>8</e></d></c></r>");
    // A position counts within one parent, so /r/a/x[3] finds nothing although the two a elements
    // hold three x between them. An element's value joins all the text below it: /r/a gives "125"
    // from 1, 2 and 5. The order matters too, since neighbouring entries switch parent, name or
    // position while sharing much of the path.
    const struct {
        const char *path;
        const char *value;  // null: not found
    } reads[] = {
        {"/r/a/x[2]", "2"}, {"/r/b/x[1]", "3"},  {"/r/a/x[1]", "1"}, {"/r/a2/x", "9"},
        {"/r/a/x[3]", nullptr}, {"/r/a/y", "5"}, {"/r/a/x", "1"},    {"/r/a[2]/x", "4"},
        {"/r/a/x[2]", "2"}, {"/r/b/x[2]", nullptr}, {"/r/b/x", "3"}, {"/r/a2/x[1]", "9"},
        {"/r/a/x[2]/z", nullptr}, {"/r/a/x[2]", "2"}, {"/r/x", nullptr}, {"/r/a/y[1]", "5"},
        {"/r/a/x[1]", "1"}, {"/r/a/x[02]", "2"}, {"/r/a/x[0]", nullptr}, {"/r/a/x[ 1]", "1"},
        {"/r/a/x[1]", "1"}, {"/r/a/y[1]", "5"}, {"/r/a/x[2]", "2"}, {"/r/b/x[1]", "3"},
        {"/r/c/d/e", "7"}, {"/r/c/d[2]/e", "8"}, {"/r/c/d", "7"}, {"/r/c/d/e[2]", nullptr},
        {"/r/c/dd/e", nullptr}, {"/r/c/d[2]/e[1]", "8"}, {"/r/c/d[3]/e", nullptr}, {"/r/c/d[3]", nullptr},
        {"/r/c/d[2]", "8"}, {"/r/c/d/e[1]", "7"}, {"/r/c", "78"}, {"/r/a", "125"}, {"/r/a/x[2]", "2"},
    };
    // The second pass repeats the reads with whatever the first one left remembered, so its first
    // read no longer starts fresh.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto &r : reads) {
            uint32_t rc = 0;
            const std::string got = value_of(d, r.path, &rc);
            if (r.value) {
                EXPECT_EQ(rc, 0u) << r.path;
                EXPECT_EQ(got, r.value) << r.path;
            } else {
                EXPECT_EQ(rc, 2u) << r.path;
            }
        }
    uint32_t count = 0;
    EXPECT_EQ(xml_get_element_nodecount(d, "/r/a/x", &count), 0u);
    EXPECT_EQ(count, 3u) << "every a's x";
    EXPECT_EQ(value_of(d, "/r/a/x[2]"), "2");
    // The second a has a single x, so x[2] matches in the first a alone and the count is 1.
    EXPECT_EQ(xml_get_element_nodecount(d, "/r/a/x[2]", &count), 0u);
    EXPECT_EQ(count, 1u);
}

// A count of few matches is remembered as a path prefix (readers count "P"
// before they read "P/a"); around the number that fits, counts of several
// parents, and reads below, after and between them must stay exact.
TEST(XmlValue, CountsThenReadsBelowThem) {
    // The sizes lie on both sides of 8, with 1 and 20 further out.
    for (int n : {1, 7, 8, 9, 20}) {
        std::string text = "<r>";
        for (int i = 1; i <= n; ++i) text += "<p><v>" + std::to_string(i) + "</v><w>-" + std::to_string(i) + "</w></p>";
        // This p lies below q, so it must not be counted by /r/p or answer a read of /r/p/v, even
        // right after /r/q/p was counted.
        text += "<q><p><v>in q</v></p></q></r>";
        Doc d(text);
        const std::string last = std::to_string(n);
        // Counts and reads are mixed so that a read follows the count of its own parent, of
        // another parent, and of a path without matches. For n = 1 there is no second p, so
        // /r/p[2]/v is expected to be missing.
        const struct {
            std::string path;
            bool count;
            std::string want;  // a count, a value, or "" for not found
        } steps[] = {
            {"/r/p", true, last},         {"/r/p/v", false, "1"},       {"/r/p/w", false, "-1"},
            {"/r/p/v", true, last},       {"/r/p[" + last + "]/w", false, "-" + last},
            {"/r/q/p", true, "1"},        {"/r/q/p/v", false, "in q"},  {"/r/p/v", false, "1"},
            {"/r/p/x", true, "0"},        {"/r/p/x", false, ""},        {"/r", true, "1"},
            {"/r/p[2]/v", false, n >= 2 ? "2" : ""}, {"/r/p", true, last}, {"/r/q", true, "1"},
        };
        for (int pass = 0; pass < 2; ++pass)
            for (const auto &st : steps) {
                if (st.count) {
                    uint32_t c = 99;
                    EXPECT_EQ(xml_get_element_nodecount(d, st.path.c_str(), &c), 0u) << st.path;
                    EXPECT_EQ(std::to_string(c), st.want) << n << " " << st.path;
                } else {
                    uint32_t rc = 0;
                    const std::string got = value_of(d, st.path.c_str(), &rc);
                    // An empty want stands for "not found" here, which works because no element
                    // read in this document has an empty value.
                    EXPECT_EQ(rc, st.want.empty() ? 2u : 0u) << n << " " << st.path;
                    EXPECT_EQ(got, st.want) << n << " " << st.path;
                }
            }
    }
}

// Documents parsed one after the other (often at the same address) are each
// read as themselves.
TEST(XmlValue, ReadsAfterADocumentIsReplaced) {
    for (int i = 0; i < 20; ++i) {
        // The document is freed at the end of each turn and the values change with i, so an answer
        // kept from an earlier document would show: turn 3 must read 3 and 103.
        Doc d("<r><x>" + std::to_string(i) + "</x><x>" + std::to_string(i + 100) + "</x></r>");
        EXPECT_EQ(value_of(d, "/r/x[1]"), std::to_string(i));
        EXPECT_EQ(value_of(d, "/r/x[2]"), std::to_string(i + 100));
    }
}

// Each reading thread remembers its own last paths; threads reading one
// document in different orders, while other documents come and go, must each
// get every value right (run under ThreadSanitizer as well).
TEST(Concurrency, ReadersShareADocument) {
    std::string text = "<r><a>";
    // The x elements below a hold 1 to 40 and those below b hold 101 to 140, so a value read from
    // the wrong parent is recognised at once.
    for (int i = 1; i <= 40; ++i) text += "<x>" + std::to_string(i) + "</x>";
    text += "<y>a</y></a><b>";
    for (int i = 1; i <= 40; ++i) text += "<x>" + std::to_string(100 + i) + "</x>";
    text += "</b></r>";
    Doc d(text);
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    // Mismatches are counted in an atomic and checked once after the threads have ended, instead
    // of being asserted inside them.
    auto reader = [&](int t) {
        char path[64];
        for (int round = 0; round < 30; ++round)
            for (int i = 1; i <= 41; ++i) {
                // Odd threads walk down from 41 while even ones walk up from 1, so that
                // neighbouring threads want different positions at the same time.
                const int k = t % 2 ? 42 - i : i;
                // Two reads of three go to a and the third to b, with the pattern shifted by the
                // thread number.
                const bool in_a = (i + t) % 3 != 0;
                snprintf(path, sizeof path, "/r/%s/x[%d]", in_a ? "a" : "b", k);
                uint32_t rc = 0;
                const std::string got = value_of(d, path, &rc);
                // Position 41 must give 2. Any other must succeed with the value of its parent: k
                // = 5 wants "5" below a and "105" below b.
                const bool ok = k == 41 ? rc == 2 : rc == 0 && got == std::to_string(in_a ? k : 100 + k);
                if (!ok) ++wrong;
                if (i % 10 == 0 && value_of(d, "/r/a/y") != "a") ++wrong;
            }
    };
    // Keeps parsing, reading and freeing another document with the same element names, so what is
    // remembered for one document could be confused with the other.
    std::thread churn([&] {
        while (!done) {
            Doc other("<r><a><x>0</x></a></r>");
            if (value_of(other, "/r/a/x[1]") != "0") ++wrong;
        }
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) readers.emplace_back(reader, t);
    // The readers are joined before done is set, so the other thread keeps replacing documents for
    // as long as any of them runs. It leaves its loop only once done is true, so the flag must
    // come before its join.
    for (auto &r : readers) r.join();
    done = true;
    churn.join();
    EXPECT_EQ(wrong, 0);
}

// Documents parsed on one thread and read and freed on others while that
// thread parses more (they share its names), across a thread's exit.
TEST(Concurrency, DocumentsOutliveAndLeaveTheirParsingThread) {
    std::mutex m;
    // Filled by the parsing threads and emptied by the freeing one, always under the mutex m.
    std::vector<ozm_xml_doc_t> handed;
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    auto parser = [&](int t) {
        for (int i = 0; i < 1500; ++i) {
            // New names now and then: the dictionary they go to is started anew.
            // Appended piece by piece: GCC 12's -O3 sees a false overlap in "n" + std::string.
            std::string name = "n";
            name += std::to_string(t);
            name += '_';
            name += std::to_string(i);
            const std::string text = "<r><" + name + ">" + std::to_string(i) + "</" + name + "><x>" +
                                     std::to_string(i) + "</x></r>";
            char msg[128];
            ozm_xml_doc_t d = ozm_xml_parse(text.data(), text.size(), msg, sizeof msg);
            // The name holds both the thread and the turn, such as n2_17, so it is new at every
            // parse. The null test comes first, so a failed parse is counted without being read.
            if (d == nullptr || value_of(d, ("/r/" + name).c_str()) != std::to_string(i)) ++wrong;
            // Taken only after the parse and the read, so that these can overlap between threads
            // and the lock covers just the append.
            std::lock_guard lock(m);
            handed.push_back(d);
        }
    };
    std::thread freer([&] {
        for (;;) {
            std::vector<ozm_xml_doc_t> take;
            {
                // Swapping the whole batch out keeps the lock short: the documents are then read
                // and freed without holding up the parsers.
                std::lock_guard lock(m);
                take.swap(handed);
            }
            for (ozm_xml_doc_t d : take) {
                uint32_t n = 0;
                if (xml_get_element_nodecount(d, "/r/x", &n) != 0 || n != 1) ++wrong;
                ozm_xml_free(d);
            }
            if (take.empty() && done) break;
        }
    });
    std::vector<std::thread> parsers;
    for (int t = 0; t < 3; ++t) parsers.emplace_back(parser, t);
    for (auto &p : parsers) p.join();  // their documents outlive them
    done = true;
    freer.join();
    EXPECT_EQ(wrong, 0);
}

TEST(XmlValue, ManySiblingsByIndex) {
    // The reading pattern of a long byte string: P/x[k] for every k.
    std::string text = "<kvo_bytestr>";
    const int n = 65535;
    // The value is the low byte of i, and element k is written at i = k - 1. Hence element 256
    // holds 255 and element 257 starts again at 0.
    for (int i = 0; i < n; ++i) text += "<bytes>" + std::to_string(i & 0xFF) + "</bytes>";
    text += "</kvo_bytestr>";
    Doc d(text);
    Handle h;
    char path[64];
    int wrong = 0;
    for (int k = 1; k <= n; ++k) {
        snprintf(path, sizeof path, "/kvo_bytestr/bytes[%d]", k);
        uint8_t v = 0;
        // A fresh slot for each read, so an error belongs to the position just asked for.
        uint32_t slot = 0;
        u_int8_from_xml(h, 0, path, d, &v, &slot, nullptr, 0);
        if (slot != 0 || v != ((k - 1) & 0xFF)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(XmlValue, EscapedAndHexValuesRoundTrip) {
    Handle h;
    const std::string texts[] = {
        "plain", "a&b<c>\"d'e", std::string("\0\x01\xff" "z", 4), "tab\there", "",
    };
    for (const auto &t : texts) {
        char out[256];
        uint32_t slot = 0;
        std::string xml = "<r>";
        // Returns the number of bytes written to out, which is used below to cut the element from
        // the buffer.
        uint32_t n = var_string_to_xml(h, 0, "v", out, t.data(), sizeof out, static_cast<uint32_t>(t.size()),
                                       1, &slot);
        ASSERT_EQ(slot, 0u);
        xml += std::string(out, n) + "</r>";
        Doc d(xml);
        char buf[64];
        uint32_t needed = 0;
        ASSERT_EQ(xml_get_element_value(d, "/r/v", buf, sizeof buf, &needed), 0u) << xml;
        // Compared by length because one text begins with a zero byte. The empty text must come
        // back as a successful read of size 0, not as a missing element.
        EXPECT_EQ(std::string(buf, needed), t) << xml;
    }
    // The g is not a hex digit, and "abc" has three digits, which cannot form whole bytes. Both
    // are refused with 22.
    Doc bad("<r><v encoding=\"hex\">0g</v><w encoding=\"hex\">abc</w></r>");
    uint32_t rc = 0;
    value_of(bad, "/r/v", &rc);
    EXPECT_EQ(rc, 22u);
    value_of(bad, "/r/w", &rc);
    EXPECT_EQ(rc, 22u) << "odd length";
}

TEST(XmlReaders, IntegersFromXml) {
    Handle h;
    Doc d("<t><a>42</a><b> 0x1F </b><c>256</c><d>-1</d><e>12x</e><f></f>"
          "<g>18446744073709551615</g><h>18446744073709551616</h><i>65535</i>"
          "<j>" + std::string(127, '0') + "</j><k>" + std::string(128, '0') + "</k></t>");
    // The bits field picks the reader. Each case stands for a rule: blanks around a number and a
    // 0x prefix are accepted (" 0x1F " gives 31), while a sign, trailing letters, an empty element
    // and a number too large for the type, such as 256 for 8 bits, give 22.
    struct Case {
        const char *path;
        int bits;
        uint32_t err;
        uint64_t value;
    } cases[] = {
        {"/t/a", 8, 0, 42},   {"/t/b", 16, 0, 31},  {"/t/c", 8, 22, 0},   {"/t/d", 32, 22, 0},
        {"/t/e", 32, 22, 0},  {"/t/f", 32, 22, 0},  {"/t/g", 64, 0, 18446744073709551615ull},
        {"/t/h", 64, 22, 0},  {"/t/i", 16, 0, 65535}, {"/t/none", 32, 2, 0},
        // A value must fit the reader's 128-byte buffer with its terminator.
        {"/t/j", 8, 0, 0},    {"/t/k", 8, 28, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        uint32_t slot = 0;
        char msg[128] = "";
        uint64_t got = 0;
        switch (c.bits) {
        case 8: { uint8_t v = 0; u_int8_from_xml(h, 0, c.path, d, &v, &slot, msg, sizeof msg); got = v; break; }
        case 16: { uint16_t v = 0; u_int16_from_xml(h, 0, c.path, d, &v, &slot, msg, sizeof msg); got = v; break; }
        case 32: { uint32_t v = 0; u_int32_from_xml(h, 0, c.path, d, &v, &slot, msg, sizeof msg); got = v; break; }
        default: { uint64_t v = 0; u_int64_from_xml(h, 0, c.path, d, &v, &slot, msg, sizeof msg); got = v; break; }
        }
        EXPECT_EQ(slot, c.err);
        EXPECT_EQ(h->stored_error, c.err);
        // The output starts at 0 and the failing cases expect 0, so a partly read number must not
        // reach it: 12x must not leave 12.
        EXPECT_EQ(got, c.value);
        if (c.err == 22) {
            EXPECT_NE(std::string(msg).find(std::string("at ") + c.path), std::string::npos) << msg;
        }
        // Cleared by hand so that the next case sees its own error and not this one.
        h->stored_error = 0;
    }
    EXPECT_TRUE(h.rec().writes.empty());

    // The message is bounded by its buffer.
    char msg[8];
    uint32_t slot = 0, v = 5;
    memset(msg, '#', sizeof msg);
    // The reader is told 6 bytes of an 8-byte buffer: 5 characters and the terminator fill indexes
    // 0 to 5, and the mark at index 6 must survive. The output keeps its 5 because the value 12x
    // is refused.
    u_int32_from_xml(h, 0, "/t/e", d, &v, &slot, msg, 6);
    EXPECT_EQ(strlen(msg), 5u);
    EXPECT_EQ(msg[6], '#');
    EXPECT_EQ(v, 5u);
}

// A refused value is shown in one line: control characters escaped, a long
// value cut with a mark.
TEST(XmlReaders, RefusedValueMessagesAreOneLine) {
    Handle h;
    // A hundred bytes with the x as the fortieth: cut after 40, the shown part ends exactly in
    // that x.
    const std::string long_value = std::string(39, '7') + "x" + std::string(60, '8');
    // The carriage return and the control bytes are given in hex because an XML parser turns a raw
    // carriage return into a line feed and XML 1.0 does not allow the byte 1 at all.
    Doc d("<t><nl>1\n2</nl><cr encoding=\"hex\">330d34</cr><tab>\t9x</tab><ctl encoding=\"hex\">017f</ctl><q>'\\'</q>"
          "<u>caf\xc3\xa9</u><edge>" + std::string(39, '1') + "x</edge><long>" + long_value + "</long></t>");
    // Quotes and backslashes inside the value are escaped too, so the closing quote of the message
    // stays unambiguous. The path is escaped in the same way as the value. A null expected text is
    // built in the loop.
    struct Case {
        const char *path, *expected;
    } cases[] = {
        {"/t/nl", "invalid value '1\\n2' at /t/nl"},
        {"/t/cr", "invalid value '3\\r4' at /t/cr"},
        {"/t/tab", "invalid value '\\t9x' at /t/tab"},
        {"/t/ctl", "invalid value '\\x01\\x7f' at /t/ctl"},
        {"/t/q", "invalid value '\\'\\\\\\'' at /t/q"},
        {"/t/u", "invalid value 'caf\xc3\xa9' at /t/u"},  // not a control character
        {"/t/edge", nullptr},                             // 40 bytes: shown whole
        {"/t/long", nullptr},                             // cut after 40
        {"/t/\nnl", "invalid value '1\\n2' at /t/\\nnl"},  // XPath allows the line break
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        uint32_t slot = 0, v = 0;
        char msg[256] = "";
        u_int32_from_xml(h, 0, c.path, d, &v, &slot, msg, sizeof msg);
        EXPECT_EQ(slot, 22u);
        std::string expected = c.expected ? c.expected : "";
        // 39 digits and the x make exactly 40 bytes, so the value appears whole and without the
        // dots.
        if (std::string(c.path) == "/t/edge") expected = "invalid value '" + std::string(39, '1') + "x' at /t/edge";
        if (std::string(c.path) == "/t/long")
            expected = "invalid value '" + long_value.substr(0, 40) + "...' at /t/long";
        EXPECT_EQ(msg, expected);
        EXPECT_EQ(std::string(msg).find_first_of("\n\r"), std::string::npos);
        h->stored_error = 0;
    }
}

TEST(XmlReaders, StringsFromXml) {
    Handle h;
    Doc d("<t><s>hello</s><n>123456789</n><long>1234567890</long><hx encoding=\"hex\">610062</hx></t>");
    char buf[8];
    uint32_t slot = 0;
    var_string_from_xml(h, 0, "/t/s", d, buf, sizeof buf, &slot, nullptr, 0);
    EXPECT_EQ(slot, 0u);
    EXPECT_STREQ(buf, "hello");
    // "hello" needs 6 bytes with its terminator, so a size of 5 is refused although the buffer
    // itself is larger.
    var_string_from_xml(h, 0, "/t/s", d, buf, 5, &slot, nullptr, 0);
    EXPECT_EQ(slot, 28u);
    EXPECT_EQ(h->stored_error, 28u);
    slot = 0;
    var_string_from_xml(h, 0, "/t/gone", d, buf, sizeof buf, &slot, nullptr, 0);
    EXPECT_EQ(slot, 2u);

    char field[9];
    // Filled with z so that any byte the reader fails to write would show in the comparison.
    memset(field, 'z', sizeof field);
    slot = 0;
    // The hex text decodes to a, a zero byte and b, and the other six bytes of the field must
    // become zero.
    null_string_from_xml(h, 0, "/t/hx", d, field, 9, &slot, nullptr, 0);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(std::string(field, 9), std::string("a\0b\0\0\0\0\0\0", 9)) << "zero-filled";
    null_string_from_xml(h, 0, "/t/n", d, field, 9, &slot, nullptr, 0);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(std::string(field, 9), "123456789") << "a full field needs no terminator";
    // Ten digits do not fit nine bytes. The field still holds the previous value, so nothing may
    // be copied before the length is known to fit.
    null_string_from_xml(h, 0, "/t/long", d, field, 9, &slot, nullptr, 0);
    EXPECT_EQ(slot, 28u);
    EXPECT_EQ(std::string(field, 9), "123456789") << "unchanged after a failure";
}

TEST(XmlParse, AcceptsOrdinaryDocumentsAndExplainsMalformedOnes) {
    char msg[256];
    // The length of 41 covers the whole text with its last line feed and without the terminator.
    ozm_xml_doc_t doc = ozm_xml_parse("<?xml version=\"1.0\"?>\n<a>x<!-- c --></a>\n", 41, msg, sizeof msg);
    ASSERT_NE(doc, nullptr) << msg;
    ozm_xml_free(doc);

    const std::string bad = "<a>\n<b>\n</a>";
    EXPECT_EQ(ozm_xml_parse(bad.data(), bad.size(), msg, sizeof msg), nullptr);
    EXPECT_NE(std::string(msg).find("line 3"), std::string::npos) << msg;
    EXPECT_EQ(std::string(msg).find('\n'), std::string::npos) << "one line";
    EXPECT_EQ(ozm_xml_parse("", 0, msg, sizeof msg), nullptr);
    EXPECT_EQ(ozm_xml_parse(nullptr, 3, msg, sizeof msg), nullptr);
    char tiny[4];
    // With 4 bytes the message is cut to 3 characters and a terminator, and the parse still
    // reports failure through its null result.
    EXPECT_EQ(ozm_xml_parse(bad.data(), bad.size(), tiny, sizeof tiny), nullptr);
    EXPECT_EQ(strlen(tiny), 3u);
}

TEST(XmlParse, RefusesHostileDocuments) {
    // A real, readable file, so that the external entity has something to fetch. mkstemp fills in
    // the X characters in place, so the path used below names that file.
    char path[] = "/tmp/ozm_xml_secretXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "SECRET", 6), 6);
    close(fd);

    // Each level repeats the one before ten times, so one reference to lol4 stands for 10,000
    // copies of "lol", or 30,000 bytes. It is used in an attribute and in text, which are expanded
    // separately.
    std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
        "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
        "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
        "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
        "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">]>"
        "<lolz a=\"&lol4;\">&lol4;</lolz>";
    std::string external = std::string("<!DOCTYPE r [<!ENTITY x SYSTEM \"file://") + path +
                           "\">]><r>&x;</r>";
    std::string network = "<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/r.dtd\"><r/>";
    std::string deep;
    // 300 levels lie above the depth that is still accepted, shown by the 256 levels at the end of
    // this test.
    for (int i = 0; i < 300; ++i) deep += "<d>";
    for (int i = 0; i < 300; ++i) deep += "</d>";
    // One byte over 16 MiB. Blanks alone are no document either, so the expected reason is what
    // shows that the size was the ground for refusal.
    std::string too_big(16u * 1024 * 1024 + 1, ' ');

    // The texts are held by reference, so the strings above must live as long as this array. An
    // empty reason matches any message, and the separate check for a non-empty one still applies.
    struct Case {
        const char *what;
        const std::string &text;
        const char *reason;
    } cases[] = {
        {"billion laughs", laughs, "document type declarations are not accepted"},
        {"external entity", external, "document type declarations are not accepted"},
        {"external DTD", network, "document type declarations are not accepted"},
        {"deep nesting", deep, ""},
        {"above 16 MiB", too_big, "16 MiB"},
    };
    for (const auto &c : cases) {
        char msg[256] = "";
        ozm_xml_doc_t doc = ozm_xml_parse(c.text.data(), c.text.size(), msg, sizeof msg);
        EXPECT_EQ(doc, nullptr) << c.what;
        EXPECT_NE(std::string(msg), "") << c.what;
        EXPECT_NE(std::string(msg).find(c.reason), std::string::npos) << c.what << ": " << msg;
        EXPECT_EQ(std::string(msg).find("SECRET"), std::string::npos);
        // A refused document is null, so ozm_xml_free has to accept null.
        ozm_xml_free(doc);
    }
    unlink(path);

    // Up to the size cap, one comment, text or attribute value may take it all.
    const std::string big(15u * 1024 * 1024, 'A');
    for (const std::string &text : {"<r><!--" + big + "--></r>", "<r a=\"" + big + "\"/>", "<r>" + big + "</r>",
                                    "<r><![CDATA[" + big + "]]></r>"}) {
        char msg[256] = "";
        ozm_xml_doc_t doc = ozm_xml_parse(text.data(), text.size(), msg, sizeof msg);
        EXPECT_NE(doc, nullptr) << text.substr(0, 12) << ": " << msg;
        ozm_xml_free(doc);
    }

    // Nesting up to the cap is fine.
    std::string ok;
    for (int i = 0; i < 256; ++i) ok += "<d>";
    for (int i = 0; i < 256; ++i) ok += "</d>";
    char msg[256];
    ozm_xml_doc_t doc = ozm_xml_parse(ok.data(), ok.size(), msg, sizeof msg);
    EXPECT_NE(doc, nullptr) << msg;
    ozm_xml_free(doc);
}

// Builds a run of attributes such as a0="1" a1="1". The number keeps the names distinct, since a
// repeated name within one element would make the document malformed.
std::string attributes(size_t n, const char *before = " a", const char *after = "=\"1\"") {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += before + std::to_string(i) + after;
    return s;
}

// An element may have up to 1024 attributes; one more is refused before the
// parse (whose attribute checks would take seconds for 80,000).
TEST(XmlParse, AttributesPerElementAreCapped) {
    // Each attribute holds three equals signs, its own and two in the value. That makes 3000 signs
    // for 1000 attributes, so counting signs without regard to quotes would wrongly pass the cap.
    const std::string eq_in_values = "<r" + attributes(1000, " v", "=\"a=b='c'\"") + "/>";
    // The cap applies to each element by itself: 1000 on r and 1000 on a are accepted together,
    // while 1100 on b are refused and reported with b's line, 3. The CDATA case contains text that
    // looks like a start tag with 2000 attributes and must not be counted.
    struct Case {
        const char *what;
        std::string doc;
        const char *reason;  // null: read
    } cases[] = {
        {"at the cap", "<r" + attributes(1024) + "/>", nullptr},
        {"at the cap, single quotes", "<r" + attributes(1024, " a", "='1'") + "><x/></r>", nullptr},
        {"one more", "<r" + attributes(1025) + "/>", "element with more than 1024 attributes at line 1"},
        {"80,000 on the root", "<r" + attributes(80000) + "/>", "element with more than 1024 attributes at line 1"},
        {"on a later element", "<r>\n<a" + attributes(600) + "/>\n<b" + attributes(1100) + "/></r>",
         "element with more than 1024 attributes at line 3"},
        {"spread over elements", "<r" + attributes(1000) + "><a" + attributes(1000) + "/></r>", nullptr},
        {"'=' inside values", eq_in_values, nullptr},
        {"'=' inside a comment, CDATA and a PI",
         "<r><!--" + attributes(2000) + "--><![CDATA[<x" + attributes(2000) + ">]]><?pi" + attributes(2000) +
             "?></r>",
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char msg[256] = "";
        ozm_xml_doc_t doc = ozm_xml_parse(c.doc.data(), c.doc.size(), msg, sizeof msg);
        if (c.reason == nullptr) {
            EXPECT_NE(doc, nullptr) << msg;
        } else {
            EXPECT_EQ(doc, nullptr);
            EXPECT_STREQ(msg, c.reason);
        }
        ozm_xml_free(doc);
    }
}

TEST(XmlParse, ForeignDocumentsAreReadWithoutTheIndex) {
    // A document the runtime did not parse still answers exactly.
    const char text[] = "<r><x>1</x><x>2</x></r>";
    // Parsed by libxml2 directly. The size leaves out the terminator of the array.
    xmlDocPtr doc = xmlReadMemory(text, sizeof text - 1, nullptr, nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(value_of(doc, "/r/x[2]"), "2");
    xmlFreeDoc(doc);
}

// A parsed document is changed through a copy, which is read from its tree at
// every read: counts, positioned reads and reads below them follow each change
// made between reads (a remembered node would be stale or freed).
TEST(XmlParse, CopiesChangedBetweenReadsAreReadAsTheyAre) {
    // No blanks between the elements, so the children of the root are exactly x, x and y. The
    // pointer steps further down rely on this.
    Doc parsed("<r><x>1</x><x>2</x><y><z>5</z></y></r>");
    EXPECT_EQ(value_of(parsed, "/r/x[2]"), "2");
    xmlDocPtr doc = xmlCopyDoc(parsed, 1);
    ASSERT_NE(doc, nullptr);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    auto count_of = [&](const char *path) {
        uint32_t n = 99;
        EXPECT_EQ(xml_get_element_nodecount(doc, path, &n), 0u) << path;
        return n;
    };
    // These reads come before any change, so that whatever a reader might remember about the nodes
    // exists by the time they are removed.
    EXPECT_EQ(count_of("/r"), 1u);
    EXPECT_EQ(count_of("/r/x"), 2u);
    EXPECT_EQ(value_of(doc, "/r/x[1]"), "1");
    EXPECT_EQ(value_of(doc, "/r/y/z"), "5");
    xmlNodePtr first = root->children;
    // Unlinked before it is freed, because xmlFreeNode does not detach a node from its parent and
    // siblings.
    xmlUnlinkNode(first);
    xmlFreeNode(first);
    EXPECT_EQ(count_of("/r/x"), 1u);
    EXPECT_EQ(value_of(doc, "/r/x[1]"), "2");
    uint32_t rc = 0;
    value_of(doc, "/r/x[2]", &rc);
    EXPECT_EQ(rc, 2u);
    // With the first x gone, the root's first child is the x holding 2 and the next one is y.
    xmlNodePtr y = root->children->next;
    xmlUnlinkNode(y);
    xmlFreeNode(y);
    value_of(doc, "/r/y/z", &rc);
    EXPECT_EQ(rc, 2u);
    // Adds 58 elements holding 3 to 60 after the remaining one that holds 2, so there are 59 and
    // the last holds 60.
    for (int i = 3; i <= 60; ++i) xmlNewTextChild(root, nullptr, BAD_CAST "x", BAD_CAST std::to_string(i).c_str());
    EXPECT_EQ(count_of("/r/x"), 59u);
    EXPECT_EQ(value_of(doc, "/r/x[59]"), "60");
    // Renaming the root must be noticed as well: the old path stops matching, and below the new
    // name the second x is the one holding 3.
    xmlNodeSetName(root, BAD_CAST "s");
    EXPECT_EQ(count_of("/r"), 0u);
    EXPECT_EQ(value_of(doc, "/s/x[2]"), "3");
    // The copy was made by libxml2, yet it is released through ozm_xml_free, which therefore has
    // to take such documents too.
    ozm_xml_free(doc);
}

}  // namespace
