// The wire and XML examples of the documents in docs/, checked against the
// library, and a check that no example in them goes unchecked.
//
// Markers (an HTML comment on the line right before the opening fence):
//   <!-- wire ID TYPE MODE [marshals-as ID2] -->  ```hex: a marshalled form,
//       bytes as pairs of hex digits, `#` starting an annotation. Unmarshalled
//       on a handle of MODE (untracked or tracked) it is consumed whole and
//       marshals back to the same bytes, or to those of wire ID2 (a form with
//       bytes the reader skips, or one read in the other mode). Its XML block
//       (same ID) is what to_xml writes for it, and on an untracked handle that
//       XML read back marshals to the same bytes.
//   <!-- xml ID TYPE -->  ```xml: read on an untracked handle and written again
//       gives the same document (whitespace between elements aside).
//   <!-- xml-reads ID TYPE as ID2 -->  a document that reads to the instance of
//       XML block ID2; `error N` in place of `as ID2`: the read fails with N.
//   <!-- xml-refused ID -->  a document the runtime's parser refuses.
//   <!-- enum-values -->  ```text: "type: NAME=VALUE ..." per enumeration (and
//       channel_state's bit masks), continued on indented lines: every
//       enumeration of the bundle, each name read back with its value, and no
//       other value of the type's range with a name.
//   <!-- record-members -->  ```text: "type: name kind, ..." per record: every
//       record of the bundle, the names those of its XML, the kinds adding up to
//       the length of a new instance's form.
// The C examples (`example`, `output`) are built and run by tests/docs/examples.cmake.
#include "common/bundle_lookup.hpp"

#include <ozm/ozm_platform.h>
#include <kvo_comm/kvo_comm.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Block {
    std::string file;
    int line = 0;  // of the marker
    std::string kind;
    std::vector<std::string> args;
    std::string lang;
    std::string text;
};

std::vector<std::string> words(const std::string &s) {
    std::istringstream in(s);
    std::vector<std::string> v;
    for (std::string w; in >> w;) v.push_back(w);
    return v;
}

// Every fenced block of one document; `kind` is empty for an unmarked one.
std::vector<Block> read_blocks(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::vector<Block> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("```", 0) != 0) continue;
        const std::string fence = lines[i].substr(0, lines[i].find_first_not_of('`'));
        Block b;
        b.file = path.filename().string();
        b.line = static_cast<int>(i) + 1;
        b.lang = lines[i].substr(fence.size());
        const std::string &prev = i > 0 ? lines[i - 1] : std::string();
        if (prev.rfind("<!--", 0) == 0 && prev.size() >= 7 && prev.compare(prev.size() - 3, 3, "-->") == 0) {
            auto w = words(prev.substr(4, prev.size() - 7));
            if (!w.empty()) {
                b.kind = w[0];
                b.args.assign(w.begin() + 1, w.end());
                b.line = static_cast<int>(i);
            }
        }
        size_t j = i + 1;
        for (; j < lines.size() && lines[j] != fence; ++j) b.text += lines[j] + "\n";
        i = j;
        out.push_back(b);
    }
    return out;
}

const std::vector<Block> &all_blocks() {
    static const std::vector<Block> v = [] {
        std::vector<Block> r;
        std::vector<std::filesystem::path> files;
        for (const auto &e : std::filesystem::directory_iterator(std::filesystem::path(KVO_SOURCE_DIR) / "docs"))
            if (e.path().extension() == ".md") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto &f : files)
            for (Block &b : read_blocks(f)) r.push_back(std::move(b));
        return r;
    }();
    return v;
}

std::vector<const Block *> marked(const std::string &kind) {
    std::vector<const Block *> v;
    for (const Block &b : all_blocks())
        if (b.kind == kind) v.push_back(&b);
    return v;
}

const Block *xml_block(const std::string &id) {
    for (const Block &b : all_blocks())
        if (b.kind == "xml" && !b.args.empty() && b.args[0] == id) return &b;
    return nullptr;
}

const Block *wire_block(const std::string &id) {
    for (const Block &b : all_blocks())
        if (b.kind == "wire" && !b.args.empty() && b.args[0] == id) return &b;
    return nullptr;
}

std::string where(const Block &b) { return b.file + ":" + std::to_string(b.line); }

// Pairs of hex digits; `#` starts an annotation that runs to the end of the line.
bool parse_hex(const std::string &text, std::vector<uint8_t> &out, std::string &bad) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('#'));
        for (const std::string &w : words(line)) {
            if (w.size() != 2 || !isxdigit(static_cast<unsigned char>(w[0])) ||
                !isxdigit(static_cast<unsigned char>(w[1]))) {
                bad = w;
                return false;
            }
            out.push_back(static_cast<uint8_t>(std::stoul(w, nullptr, 16)));
        }
    }
    return true;
}

// The document without the whitespace-only text between elements and around it.
std::string squeeze(const std::string &xml) {
    std::string out;
    for (size_t i = 0; i < xml.size(); ++i) {
        out += xml[i];
        if (xml[i] != '>') continue;
        size_t k = i + 1;
        while (k < xml.size() && isspace(static_cast<unsigned char>(xml[k]))) ++k;
        if (k == xml.size() || xml[k] == '<') i = k - 1;
    }
    const size_t b = out.find_first_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : out.substr(b);
}

std::string root_name(const std::string &xml) {
    size_t b = xml.find('<');
    while (b != std::string::npos && (xml.compare(b, 2, "<?") == 0 || xml.compare(b, 4, "<!--") == 0))
        b = xml.find('<', xml.find('>', b));
    if (b == std::string::npos) return "";
    size_t e = xml.find_first_of(" \t\r\n/>", b + 1);
    return xml.substr(b + 1, e - b - 1);
}

// The operations every type has, found by name.
struct Ops {
    void *(*create)(ozm_handle_t *, uint32_t) = nullptr;
    void (*destroy)(ozm_handle_t *, uint32_t, void *) = nullptr;
    uint32_t (*marshal)(ozm_handle_t *, uint32_t, uint8_t *, void *, int32_t, uint32_t *) = nullptr;
    uint32_t (*unmarshal)(ozm_handle_t *, uint32_t, const uint8_t *, void *, int32_t, uint32_t, uint32_t *) = nullptr;
    uint32_t (*to_xml)(ozm_handle_t *, uint32_t, const char *, char *, void *, uint32_t, uint8_t, uint32_t *) = nullptr;
    void (*from_xml)(ozm_handle_t *, uint32_t, const char *, ozm_xml_doc_t, void *, uint32_t *, char *, int32_t) = nullptr;
    bool complete() const { return create && destroy && marshal && unmarshal && to_xml && from_xml; }
};

template <class F> void find(F &fn, const std::string &sym) {
    fn = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, sym.c_str()));
}

Ops ops_of(const std::string &type) {
    EXPECT_EQ(process_id_sizeof(), 16u);  // keeps the library linked
    Ops o;
    find(o.create, type + "_create");
    find(o.destroy, type + "_destroy");
    find(o.marshal, type + "_marshal");
    find(o.unmarshal, type + "_unmarshal");
    find(o.to_xml, type + "_to_xml");
    find(o.from_xml, type + "_from_xml");
    return o;
}

struct Handle {
    ozm_handle_t *h = ozm_handle_new();
    // Quiet: the examples draw information messages (a skipped jump, a grown byte string).
    explicit Handle(bool tracked) {
        zumlog_set_silent(1);
        if (tracked) ozm_handle_set_tracking(h, OZM_TRACKING_ON);
    }
    ~Handle() {
        ozm_handle_free(h);
        zumlog_set_silent(0);
    }
    operator ozm_handle_t *() const { return h; }
};

struct Instance {
    const Ops &ops;
    ozm_handle_t *h;
    void *p;
    Instance(const Ops &o, ozm_handle_t *handle) : ops(o), h(handle), p(o.create(handle, 1)) {}
    ~Instance() {
        if (p) ops.destroy(h, 1, p);
    }
};

std::vector<uint8_t> marshal(const Ops &o, ozm_handle_t *h, void *inst) {
    std::vector<uint8_t> buf(4096);
    uint32_t slot = 0;
    uint32_t n = o.marshal(h, 1, buf.data(), inst, static_cast<int32_t>(buf.size()), &slot);
    EXPECT_EQ(slot, 0u);
    buf.resize(n);
    return buf;
}

std::string to_xml(const Ops &o, ozm_handle_t *h, const std::string &name, void *inst) {
    std::string buf(1 << 16, '\0');
    uint32_t slot = 0;
    uint32_t n = o.to_xml(h, 1, name.c_str(), buf.data(), inst, static_cast<uint32_t>(buf.size()), 0, &slot);
    EXPECT_EQ(slot, 0u);
    buf.resize(n);
    return buf;
}

// Reads the document into the instance; the slot's value.
uint32_t from_xml(const Ops &o, ozm_handle_t *h, const std::string &xml, void *inst) {
    char msg[256];
    ozm_xml_doc_t doc = ozm_xml_parse(xml.data(), xml.size(), msg, sizeof msg);
    EXPECT_NE(doc, nullptr) << msg;
    if (doc == nullptr) return ~0u;
    uint32_t slot = 0;
    std::string path = "/";
    path += root_name(xml);
    o.from_xml(h, 1, path.c_str(), doc, inst, &slot, msg, sizeof msg);
    ozm_xml_free(doc);
    return slot;
}

std::string hex_of(const std::vector<uint8_t> &v) {
    std::string s;
    char b[4];
    for (uint8_t c : v) {
        snprintf(b, sizeof b, "%02x ", c);
        s += b;
    }
    return s;
}

const std::set<std::string> known_kinds = {"example", "output", "wire", "xml", "xml-reads", "xml-refused",
                                           "enum-values", "record-members", "stream", "records"};

TEST(Docs, EveryExampleIsMarkedAndEveryMarkWellFormed) {
    ASSERT_FALSE(all_blocks().empty());
    std::set<std::string> ids;
    for (const Block &b : all_blocks()) {
        SCOPED_TRACE(where(b));
        // The reference documents show no example that goes unchecked.
        const bool reference = b.file == "api.md" || b.file == "wire-format.md" || b.file == "xml-format.md";
        const bool needs_mark = reference && (b.lang == "c" || b.lang == "hex" || b.lang == "xml");
        if (needs_mark) {
            EXPECT_FALSE(b.kind.empty()) << "a " << b.lang << " block without a check marker";
        }
        if (b.kind.empty()) continue;
        EXPECT_TRUE(known_kinds.count(b.kind)) << "unknown marker " << b.kind;
        if (b.kind == "example") {
            EXPECT_EQ(b.lang, "c");
        }
        if (b.kind == "wire") {
            EXPECT_EQ(b.lang, "hex");
            ASSERT_GE(b.args.size(), 3u);
            EXPECT_TRUE(b.args[2] == "untracked" || b.args[2] == "tracked") << b.args[2];
            if (b.args.size() > 3) {
                ASSERT_EQ(b.args.size(), 5u);
                EXPECT_EQ(b.args[3], "marshals-as");
                EXPECT_NE(wire_block(b.args[4]), nullptr) << b.args[4];
            }
            EXPECT_TRUE(ops_of(b.args[1]).complete()) << "no type " << b.args[1];
        }
        if (b.kind == "xml" || b.kind == "xml-reads" || b.kind == "xml-refused") {
            EXPECT_EQ(b.lang, "xml");
            ASSERT_FALSE(b.args.empty());
            if (b.kind != "xml-refused") {
                ASSERT_GE(b.args.size(), 2u);
                EXPECT_TRUE(ops_of(b.args[1]).complete()) << "no type " << b.args[1];
            }
            if (b.kind == "xml-reads") {
                ASSERT_EQ(b.args.size(), 4u);
                EXPECT_TRUE(b.args[2] == "as" || b.args[2] == "error") << b.args[2];
                if (b.args[2] == "as") {
                    EXPECT_NE(xml_block(b.args[3]), nullptr) << b.args[3];
                }
            }
        }
        if (b.kind == "enum-values" || b.kind == "record-members") {
            EXPECT_EQ(b.lang, "text");
            EXPECT_TRUE(b.args.empty());
        } else if (b.kind != "example" && b.kind != "output" && !b.args.empty()) {
            EXPECT_TRUE(ids.insert(b.kind.substr(0, 3) + "/" + b.args[0]).second) << "id given twice: " << b.args[0];
        }
    }
    EXPECT_FALSE(marked("wire").empty());
    EXPECT_FALSE(marked("xml").empty());
}

// <!-- stream ID TYPE MODE forms N -->: N forms of TYPE one after another,
// each sized by the length rule and read whole with exactly that room.
// <!-- records ID N -->: a record file of N records that reads to its end.
TEST(Docs, StreamAndRecordFileExamplesRead) {
    size_t seen = 0;
    for (const Block &b : all_blocks()) {
        if (b.kind != "stream" && b.kind != "records") continue;
        SCOPED_TRACE(where(b) + " " + b.kind + " " + (b.args.empty() ? "" : b.args[0]));
        ++seen;
        std::vector<uint8_t> bytes;
        std::string bad;
        ASSERT_TRUE(parse_hex(b.text, bytes, bad)) << "not a byte: '" << bad << "'";
        kvo::handle h;
        size_t n = 0;
        if (b.kind == "stream") {
            ASSERT_EQ(b.args.size(), 5u);
            ASSERT_EQ(b.args[3], "forms");
            h.set_tracking(b.args[2] == "tracked" ? OZM_TRACKING_ON : OZM_TRACKING_OFF);
            const Ops o = ops_of(b.args[1]);
            ASSERT_TRUE(o.complete());
            for (size_t at = 0; at < bytes.size(); ++n) {
                const kvo::form_extent e = kvo::form_size(std::span(bytes).subspan(at), b.args[1]);
                ASSERT_TRUE(e.complete()) << "form " << n + 1 << " at offset " << at;
                Instance in(o, h.get());
                uint32_t slot = 0;
                EXPECT_EQ(o.unmarshal(h.get(), 1, bytes.data() + at, in.p, static_cast<int32_t>(e.length), 0, &slot),
                          e.length);
                EXPECT_EQ(slot, 0u);
                at += static_cast<size_t>(e.length);
            }
            EXPECT_EQ(std::to_string(n), b.args[4]);
        } else {
            ASSERT_EQ(b.args.size(), 2u);
            kvo::record_reader r(h, bytes);
            for (;;) {
                auto got = r.next();
                ASSERT_TRUE(got) << got.error();
                if (!*got) break;
                ++n;
            }
            EXPECT_EQ(std::to_string(n), b.args[1]);
        }
    }
    EXPECT_GE(seen, 2u);
}

TEST(Docs, WireExamplesAreTheLibrarysForms) {
    for (const Block *b : marked("wire")) {
        SCOPED_TRACE(where(*b) + " wire " + b->args[0]);
        if (b->args.size() < 3) continue;
        const std::string &type = b->args[1];
        const bool tracked = b->args[2] == "tracked";
        const Block *reads_as = b->args.size() == 5 ? wire_block(b->args[4]) : nullptr;
        const Ops o = ops_of(type);
        ASSERT_TRUE(o.complete());
        std::vector<uint8_t> bytes, expect;
        std::string bad;
        ASSERT_TRUE(parse_hex(b->text, bytes, bad)) << "not a byte: '" << bad << "'";
        expect = bytes;
        if (reads_as) {
            expect.clear();
            ASSERT_TRUE(parse_hex(reads_as->text, expect, bad)) << "not a byte: '" << bad << "'";
        }

        Handle h(tracked);
        Instance in(o, h);
        uint32_t slot = 0;
        const uint32_t n = o.unmarshal(h, 1, bytes.data(), in.p, static_cast<int32_t>(bytes.size()), 0, &slot);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(n, bytes.size()) << "the form is not consumed whole";
        EXPECT_EQ(hex_of(marshal(o, h, in.p)), hex_of(expect)) << "marshals to other bytes";

        const Block *x = xml_block(b->args[0]);
        if (x == nullptr) continue;
        EXPECT_EQ(to_xml(o, h, root_name(x->text), in.p), squeeze(x->text));
        if (!tracked && reads_as == nullptr) {
            Instance back(o, h);
            EXPECT_EQ(from_xml(o, h, x->text, back.p), 0u);
            EXPECT_EQ(hex_of(marshal(o, h, back.p)), hex_of(bytes)) << "its XML reads to another instance";
        }
    }
}

TEST(Docs, XmlExamplesAreTheLibrarysForms) {
    for (const Block *b : marked("xml")) {
        SCOPED_TRACE(where(*b) + " xml " + b->args[0]);
        if (b->args.size() < 2 || wire_block(b->args[0]) != nullptr) continue;  // checked with its form
        const Ops o = ops_of(b->args[1]);
        ASSERT_TRUE(o.complete());
        Handle h(false);
        Instance in(o, h);
        EXPECT_EQ(from_xml(o, h, b->text, in.p), 0u);
        EXPECT_EQ(to_xml(o, h, root_name(b->text), in.p), squeeze(b->text));
    }
    for (const Block *b : marked("xml-reads")) {
        SCOPED_TRACE(where(*b) + " xml-reads " + b->args[0]);
        if (b->args.size() != 4) continue;
        const Ops o = ops_of(b->args[1]);
        ASSERT_TRUE(o.complete());
        Handle h(false);
        Instance in(o, h);
        const uint32_t slot = from_xml(o, h, b->text, in.p);
        if (b->args[2] == "error") {
            EXPECT_EQ(slot, std::stoul(b->args[3]));
            continue;
        }
        EXPECT_EQ(slot, 0u);
        const Block *as = xml_block(b->args[3]);
        ASSERT_NE(as, nullptr);
        EXPECT_EQ(to_xml(o, h, root_name(as->text), in.p), squeeze(as->text));
    }
    for (const Block *b : marked("xml-refused")) {
        SCOPED_TRACE(where(*b) + " xml-refused " + b->args[0]);
        char msg[256];
        ozm_xml_doc_t doc = ozm_xml_parse(b->text.data(), b->text.size(), msg, sizeof msg);
        EXPECT_EQ(doc, nullptr) << "the parser accepts it";
        ozm_xml_free(doc);
    }
}

// type -> (name, value) in the order given.
std::map<std::string, std::vector<std::pair<std::string, uint32_t>>> enum_values(const Block &b) {
    std::map<std::string, std::vector<std::pair<std::string, uint32_t>>> v;
    std::istringstream in(b.text);
    std::string type;
    for (std::string line; std::getline(in, line);) {
        auto w = words(line);
        if (w.empty()) continue;
        size_t first = 0;
        if (!isspace(static_cast<unsigned char>(line[0]))) {
            type = w[0].substr(0, w[0].size() - 1);
            EXPECT_EQ(w[0].back(), ':') << line;
            first = 1;
        }
        for (size_t i = first; i < w.size(); ++i) {
            const size_t eq = w[i].find('=');
            EXPECT_NE(eq, std::string::npos) << w[i];
            if (eq == std::string::npos) continue;
            v[type].push_back({w[i].substr(0, eq), static_cast<uint32_t>(std::stoul(w[i].substr(eq + 1), nullptr, 0))});
        }
    }
    return v;
}

TEST(Docs, EnumerationValuesAreTheLibrarys) {
    const auto blocks = marked("enum-values");
    ASSERT_EQ(blocks.size(), 1u);
    const auto listed = enum_values(*blocks[0]);
    std::set<std::string> bundle_enums;
    kvo_bundle::each_type([&](const ozm_type_info_t &t) {
        if (strcmp(t.kind, "enum") == 0) bundle_enums.insert(t.type_name);
    });
    std::set<std::string> listed_enums;
    for (const auto &[type, names] : listed)
        if (type != "channel_state") listed_enums.insert(type);
    EXPECT_EQ(listed_enums, bundle_enums);

    Handle h(false);
    for (const auto &[type, names] : listed) {
        SCOPED_TRACE(type);
        const Ops o = ops_of(type);
        ASSERT_TRUE(o.complete());
        const bool flag = type == "channel_state";
        std::map<uint32_t, std::string> by_wire;
        for (const auto &[name, value] : names) {
            SCOPED_TRACE(name);
            Instance in(o, h);
            EXPECT_EQ(from_xml(o, h, "<" + type + "><" + name + "/></" + type + ">", in.p), 0u);
            const std::vector<uint8_t> form = marshal(o, h, in.p);
            ASSERT_EQ(form.size(), flag ? 6u : 5u);
            const uint32_t wire = flag ? form[5]
                                       : uint32_t{form[1]} << 24 | uint32_t{form[2]} << 16 | uint32_t{form[3]} << 8 | form[4];
            EXPECT_EQ(wire, type == "process_id" && value == 16 ? 4u : value);
            by_wire[wire] = name;
        }
        if (flag) {
            EXPECT_EQ(by_wire.size(), 5u);
            EXPECT_EQ(by_wire.rbegin()->first, 0x10u);
            continue;
        }
        // Every value up to one past the largest: named exactly when listed.
        for (uint32_t w = 0; w <= by_wire.rbegin()->first + 1; ++w) {
            Instance in(o, h);
            const uint8_t form[5] = {0, static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16),
                                     static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)};
            uint32_t slot = 0;
            o.unmarshal(h, 1, form, in.p, 5, 0, &slot);
            const std::string xml = to_xml(o, h, type, in.p);
            auto it = by_wire.find(w);
            if (it == by_wire.end()) {
                EXPECT_NE(xml.find("value out of range"), std::string::npos) << w << " has a name: " << xml;
            } else {
                EXPECT_EQ(xml, "<" + type + "><" + it->second + "/></" + type + ">");
            }
        }
    }
}

// The names of the root's child elements, in order.
std::vector<std::string> children(const std::string &xml) {
    std::vector<std::string> v;
    int depth = 0;
    for (size_t i = xml.find('<'); i != std::string::npos; i = xml.find('<', i + 1)) {
        const size_t end = xml.find('>', i);
        const bool closing = xml[i + 1] == '/', empty = xml[end - 1] == '/';
        if (closing) {
            --depth;
            continue;
        }
        if (depth == 1) v.push_back(xml.substr(i + 1, xml.find_first_of(" />", i + 1) - i - 1));
        if (!empty) ++depth;
    }
    return v;
}

TEST(Docs, RecordMembersAreTheLibrarys) {
    const auto blocks = marked("record-members");
    ASSERT_EQ(blocks.size(), 1u);
    std::set<std::string> bundle_records, listed;
    kvo_bundle::each_type([&](const ozm_type_info_t &t) {
        if (strcmp(t.kind, "type") == 0) bundle_records.insert(t.type_name);
    });
    Handle h(false);
    // The length of a new instance's (untracked) form.
    auto fresh_len = [&](const std::string &type) {
        const Ops o = ops_of(type);
        if (!o.complete()) return size_t{0};
        Instance in(o, h);
        return marshal(o, h, in.p).size();
    };
    std::istringstream in(blocks[0]->text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        const size_t colon = line.find(':');
        const std::string type = line.substr(0, colon);
        SCOPED_TRACE(type);
        listed.insert(type);
        std::vector<std::string> want;
        size_t len = 6;
        std::istringstream members(line.substr(colon + 1));
        for (std::string m; std::getline(members, m, ',');) {
            const auto w = words(m);
            ASSERT_EQ(w.size(), 2u) << m;
            const std::string &name = w[0], &kind = w[1];
            if (kind == "u8" || kind == "u16" || kind == "u32" || kind == "u64") {
                len += std::stoul(kind.substr(1)) / 8;
                want.push_back(name);
            } else if (kind == "char[9]") {
                len += 9;
                want.push_back(name);
            } else if (kind == "text") {
                want.push_back(name);  // written empty; its length is the member before
            } else if (kind == "bytes") {
                // an empty byte string writes no element and no bytes
            } else if (kind.rfind("u8[", 0) == 0) {
                const size_t n = std::stoul(kind.substr(3));
                len += n;
                want.insert(want.end(), n, name);
            } else if (kind.back() == '*') {
                EXPECT_TRUE(ops_of(kind.substr(0, kind.size() - 1)).complete()) << kind;  // not live: not written
            } else {
                const size_t sub = fresh_len(kind);
                EXPECT_GT(sub, 0u) << "no type " << kind;
                len += sub;
                want.push_back(name);
            }
        }
        const Ops o = ops_of(type);
        ASSERT_TRUE(o.complete());
        Instance fresh(o, h);
        EXPECT_EQ(children(to_xml(o, h, type, fresh.p)), want);
        EXPECT_EQ(marshal(o, h, fresh.p).size(), len);
    }
    EXPECT_EQ(listed, bundle_records);
}

// A heading's anchor as Markdown renderers make it: lower case, punctuation
// other than '-' and '_' dropped, spaces as '-'.
std::string anchor(const std::string &heading) {
    std::string a;
    for (char c : heading) {
        const auto u = static_cast<unsigned char>(c);
        if (isalnum(u) || c == '-' || c == '_') {
            a += static_cast<char>(tolower(u));
        } else if (c == ' ') {
            a += '-';
        }
    }
    return a;
}

// Every link from one document to another in docs/ (or to a heading of its own)
// leads somewhere.
TEST(Docs, LinksBetweenTheDocumentsResolve) {
    const std::filesystem::path dir = std::filesystem::path(KVO_SOURCE_DIR) / "docs";
    std::map<std::string, std::set<std::string>> anchors;
    std::map<std::string, std::string> texts;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() != ".md") continue;
        std::ifstream f(e.path());
        std::stringstream all;
        all << f.rdbuf();
        const std::string name = e.path().filename().string();
        texts[name] = all.str();
        std::istringstream lines(texts[name]);
        bool fenced = false;
        for (std::string l; std::getline(lines, l);) {
            if (l.rfind("```", 0) == 0) fenced = !fenced;
            if (!fenced && l.rfind("#", 0) == 0) anchors[name].insert(anchor(l.substr(l.find_first_not_of("# "))));
        }
    }
    for (const auto &[name, text] : texts) {
        for (size_t i = text.find("]("); i != std::string::npos; i = text.find("](", i + 2)) {
            const std::string target = text.substr(i + 2, text.find(')', i) - i - 2);
            if (target.find("://") != std::string::npos) continue;
            const size_t hash = target.find('#');
            const std::string file = hash == 0 ? name : target.substr(0, hash);
            if (file.find('/') != std::string::npos || file.size() < 3 || file.compare(file.size() - 3, 3, ".md") != 0) continue;
            SCOPED_TRACE(name + " -> " + target);
            ASSERT_TRUE(texts.count(file)) << "no document " << file;
            if (hash != std::string::npos) {
                EXPECT_TRUE(anchors[file].count(target.substr(hash + 1))) << "no heading";
            }
        }
    }
}

}  // namespace
