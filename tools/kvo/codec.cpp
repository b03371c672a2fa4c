// The conversions behind kvo encode and kvo decode: XML to marshalled bytes,
// marshalled bytes (hex or raw) to the text or XML form. Types are found in the
// library's type table and their functions by name, so every type works the
// same way. No command-line state here: the fuzz targets call these too.
#include "tools/kvo/codec.hpp"
#include "tools/kvo/dump.hpp"
#include "tools/kvo/shape.hpp"
#include "tools/kvo/type_signatures.hpp"
#include "common/bundle_lookup.hpp"

#include <kvo_comm/kvo_comm.h>
#include <ozm/ozm_platform.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace kvo_tool {

std::string error_text(uint32_t code) {
    return "error " + std::to_string(code) + " (" + kvo_strerror(code) + ")";
}

namespace {

constexpr uint32_t oid = 1;
// Sizes double from 256, so the 21st attempt has exactly this size, 256 << 20, and is the last. It
// also keeps each size within the int32_t that marshal takes.
constexpr size_t max_output = size_t{1} << 28;  // growth stops here

using namespace kvo_sig;  // the signatures every type shares

const ozm_bundle_node_t *bundle() { return kvo_bundle::find(); }

// Checks the name against the type table before resolve looks up the functions, so a misspelt name
// gets the hint to see kvo types. When the bundle is not registered the list is empty and every
// name counts as unknown.
bool find_type(const std::string &type, TypeOps &ops, std::string &err) {
    bool known = false;
    for (const std::string &n : type_names()) known = known || n == type;
    if (!known) {
        err = "unknown type '" + type + "' (see kvo types)";
        return false;
    }
    return ops.resolve(type, err);
}


// A handle and one instance of a type, released together.
class Session {
  public:
    // Stops at the first step that fails and leaves the later members null; callers must ask ok()
    // before using h() or inst(). Tracking is set before create, so the instance is made under the
    // chosen mode.
    Session(const TypeOps &ops, const Options &opt) : ops_(ops) {
        h_ = ozm_handle_new();
        if (h_ == nullptr) return;
        if (opt.tracked) ozm_handle_set_tracking(h_, OZM_TRACKING_ON);
        inst_ = ops.create(h_, oid);
    }
    // The instance goes first because destroy still needs the handle. Each check covers a
    // constructor that stopped early.
    ~Session() {
        if (inst_ != nullptr) ops_.destroy(h_, oid, inst_);
        if (h_ != nullptr) ozm_handle_free(h_);
    }
    // A copy would destroy the same instance and free the same handle twice.
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool ok(std::string &err) const {
        if (h_ == nullptr || inst_ == nullptr) err = "cannot create a " + ops_.name + " instance";
        return h_ != nullptr && inst_ != nullptr;
    }
    ozm_handle_t *h() const { return h_; }
    void *inst() const { return inst_; }

  private:
    // Held by reference and used again in the destructor, so the TypeOps must outlive the Session;
    // callers declare it first.
    const TypeOps &ops_;
    ozm_handle_t *h_ = nullptr;
    void *inst_ = nullptr;
};

// Runs a writer into a buffer that grows while the writer reports no space
// (28) or a message too long (90).
template <typename Write>
bool grow_and_write(std::vector<uint8_t> &buf, Write write, uint32_t &n, uint32_t &slot) {
    for (size_t size = 256;; size *= 2) {
        // Each attempt starts over on a zeroed buffer, so nothing of a cut-off attempt remains.
        // The slot is reset too, or the 28 or 90 of the previous attempt could be taken for a new
        // refusal.
        buf.assign(size, 0);
        slot = 0;
        n = write(buf.data(), static_cast<uint32_t>(size), slot);
        // Any code other than the two space errors ends the loop, since a larger buffer would not
        // cure it. On success n is the writer's count, while buf keeps the full attempt size and
        // the caller must cut it.
        if (slot != 28 && slot != 90) return slot == 0;
        // Tested after the attempt, so a buffer of max_output bytes is still tried; slot then
        // holds the space error for the caller's message.
        if (size >= max_output) return false;
    }
}

struct XmlDoc {
    ozm_xml_doc_t doc;
    // Frees the document on every return path of its user; doc is null when parsing failed.
    ~XmlDoc() {
        if (doc) ozm_xml_free(doc);
    }
};

// Why the library refused a form, from a walk of its pieces: the piece it
// stopped in, as kvo dump names it. False when the walk finds no fault.
bool explain_failure(const std::string &type, const uint8_t *bytes, size_t len, uint32_t slot, std::string &err) {
    std::string unused;
    const kvo_shape::Shape *s = kvo_shape::shape_of(type, unused);
    // No shape means no explanation: the reason is dropped, err stays untouched, and decode_form
    // falls back to its messages by error code.
    if (s == nullptr) return false;
    const kvo_dump::Walk w = kvo_dump::walk(*s, bytes, len);
    if (w.stop.empty()) return false;
    const std::string suspect = w.suspect.empty() ? "" : "; " + w.suspect;
    // Two kinds of fault: a variant jump that ends past the input, as with claims 64 for len 40,
    // or a piece that the remaining bytes cannot hold.
    if (w.claims > len)
        err = "the " + type + " form claims " + std::to_string(w.claims) + " of " + std::to_string(len) +
              " bytes: the variant jump of " + w.claim_path + " at offset " + std::to_string(w.claim_at) +
              " ends at offset " + std::to_string(w.claims);
    else
        err = "byte run too short for a " + type + " form: " + std::to_string(len) + " bytes, stopped at offset " +
              std::to_string(w.end) + ": " + w.stop;
    err += suspect + " (" + error_text(slot) + ")";
    return true;
}

}  // namespace

// The library writes a value outside its enumeration as the element
// "<addr_type value out of range/>", which no XML parser takes: the tool
// writes a comment in its place, "<!-- 9 is not a value of addr_type -->",
// so that the document stays well-formed (and says what the form held).
void well_formed(const std::string &type, const uint8_t *bytes, size_t len, std::string &xml) {
    static const std::string marker = " value out of range/>";
    // Most documents should leave here, before the cost of walking the form again.
    size_t at = xml.find(marker);
    if (at == std::string::npos) return;
    std::vector<uint32_t> values;
    std::string unused;
    if (const kvo_shape::Shape *s = kvo_shape::shape_of(type, unused))
        values = kvo_dump::walk(*s, bytes, len).bad_enums;
    // The k-th marker is paired with the k-th bad value of the walk, so both must list the values
    // in the same order.
    size_t k = 0;
    for (; at != std::string::npos; at = xml.find(marker, at)) {
        // `at` is the space after the name, so the element starts at the nearest '<' before it.
        // With '<' at 10 and `at` at 20, the name is the 9 characters from 11, "addr_type", and
        // the replaced run is 20 + 21 - 10 = 31 characters.
        const size_t open = xml.rfind('<', at);
        if (open == std::string::npos) break;
        const std::string name = xml.substr(open + 1, at - open - 1);
        // With fewer values than markers the comment still reads as a sentence: "a value that is
        // not a value of addr_type".
        const std::string value = k < values.size() ? std::to_string(values[k]) : "a value that";
        ++k;
        const std::string comment = "<!-- " + value + " is not a value of " + name + " -->";
        xml.replace(open, at + marker.size() - open, comment);
        // The comment differs in length from the element, so the search resumes behind its new
        // end.
        at = open + comment.size();
    }
}

std::vector<std::string> type_names() {
    std::vector<std::string> names;
    const ozm_bundle_node_t *b = bundle();
    if (b == nullptr || b->types == nullptr) return names;
    // A null pointer ends the table. Names are read up to 64 characters, so one without a
    // terminator in that span stays bounded.
    for (int i = 0; b->types[i] != nullptr; ++i)
        names.emplace_back(b->types[i]->type_name, strnlen(b->types[i]->type_name, 64));
    return names;
}

namespace {

// Each byte's hex digit value; -1 for white space, -2 for anything else.
struct HexTable {
    int8_t v[256];
    constexpr HexTable() : v{} {
        // The default must come first; the loops below overwrite the entries that have a meaning.
        for (int c = 0; c < 256; ++c) v[c] = -2;
        for (int c = '0'; c <= '9'; ++c) v[c] = static_cast<int8_t>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c) v[c] = static_cast<int8_t>(c - 'a' + 10);
        for (int c = 'A'; c <= 'F'; ++c) v[c] = static_cast<int8_t>(c - 'A' + 10);
        for (int c : {' ', '\t', '\n', '\r', '\f', '\v'}) v[c] = -1;
    }
};
constexpr HexTable hex_table;

}  // namespace

bool HexParser::feed(const char *text, size_t len, std::vector<uint8_t> &out, std::string &err) {
    // At most one byte per two characters, plus the digit carried over.
    const size_t base = out.size();
    out.resize(base + len / 2 + 1);
    // Writes go through a raw pointer, so `out` must not be resized inside the loop except on the
    // way out.
    uint8_t *w = out.data() + base;
    // offset_ is a member and runs on across calls, which makes reported offsets count from the
    // first piece.
    for (size_t i = 0; i < len; ++i, ++offset_) {
        const char c = text[i];
        const int d = hex_table.v[static_cast<unsigned char>(c)];
        // White space leaves high_ alone, so it may even split a pair: "4 1" gives 0x41.
        if (d == -1) continue;
        if (d < 0) {
            // Drops the unused room; the bytes decoded before the bad character stay in `out`.
            out.resize(static_cast<size_t>(w - out.data()));
            char shown[8];
            if (c >= 0x21 && c < 0x7f)
                snprintf(shown, sizeof shown, "'%c'", c);
            else
                snprintf(shown, sizeof shown, "0x%02x", static_cast<unsigned char>(c));
            err = std::string("bad hex character ") + shown + " at offset " + std::to_string(offset_) +
                  (c == '\0' ? " (raw bytes? use --binary)" : "");
            return false;
        }
        // high_ is -1 while no digit waits. For "4a" the 4 is stored, then a gives 4 << 4 | 10 =
        // 0x4a. A digit left at the end of a piece waits for the next feed.
        if (high_ < 0) {
            high_ = d;
            high_at_ = offset_;
        } else {
            *w++ = static_cast<uint8_t>(high_ << 4 | d);
            high_ = -1;
        }
    }
    out.resize(static_cast<size_t>(w - out.data()));
    return true;
}

bool HexParser::finish(std::string &err) const {
    if (high_ < 0) return true;
    err = "odd number of hex digits: the last one, at offset " + std::to_string(high_at_) + ", has no partner";
    return false;
}

bool parse_hex(const char *text, size_t len, std::vector<uint8_t> &out, std::string &err) {
    // feed appends, so old contents must go first.
    out.clear();
    HexParser p;
    return p.feed(text, len, out, err) && p.finish(err);
}

std::string to_hex(const std::vector<uint8_t> &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

bool parses(const char *xml, size_t len, std::string &err) {
    char msg[512] = "";
    XmlDoc doc{ozm_xml_parse(xml, len, msg, sizeof msg)};
    if (doc.doc == nullptr) err = std::string("XML does not parse: ") + msg;
    return doc.doc != nullptr;
}

bool encode_xml(const std::string &type, const char *xml, size_t len, const Options &opt,
                std::vector<uint8_t> &out, std::string &err) {
    TypeOps ops;
    if (!find_type(type, ops, err)) return false;
    char msg[512] = "";
    XmlDoc doc{ozm_xml_parse(xml, len, msg, sizeof msg)};
    if (doc.doc == nullptr) {
        err = std::string("XML does not parse: ") + msg;
        return false;
    }
    // Used as an XPath: it matches only a root element of this name, so a count of 0 means another
    // root.
    const std::string path = "/" + type;
    uint32_t roots = 0;
    if (xml_get_element_nodecount(doc.doc, path.c_str(), &roots) != 0 || roots == 0) {
        err = "the root element is not <" + type + ">";
        return false;
    }
    Session s(ops, opt);
    if (!s.ok(err)) return false;
    uint32_t slot = 0;
    // Clears whatever the parser may have left, so that the message below holds only what from_xml
    // wrote.
    msg[0] = '\0';
    ops.from_xml(s.h(), oid, path.c_str(), doc.doc, s.inst(), &slot, msg, sizeof msg);
    if (slot != 0) {
        err = "cannot read the " + type + " document: " + (msg[0] ? std::string(msg) + ", " : "") +
              error_text(slot);
        return false;
    }
    uint32_t n = 0;
    auto write = [&](uint8_t *buf, uint32_t size, uint32_t &sl) {
        return ops.marshal(s.h(), oid, buf, s.inst(), static_cast<int32_t>(size), &sl);
    };
    if (!grow_and_write(out, write, n, slot)) {
        err = "cannot marshal the " + type + " instance: " + error_text(slot);
        return false;
    }
    // Cuts the buffer to the form: one of 300 bytes fails at 256, fits at 512, and is then
    // shortened to 300.
    out.resize(n);
    return true;
}

bool decode_form(const std::string &type, const uint8_t *data, size_t len, const Options &opt, std::string &out,
                 size_t &used_out, std::string &err) {
    TypeOps ops;
    if (!find_type(type, ops, err)) return false;
    if (len == 0) {
        err = "no bytes to decode";
        return false;
    }
    // unmarshal takes a signed 32-bit length, which a longer run would not fit.
    if (len > INT32_MAX) {
        err = "byte run too long (" + std::to_string(len) + " bytes)";
        return false;
    }
    // An exact-size copy: the library may read the bytes given and nothing more.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[len]);
    memcpy(bytes.get(), data, len);
    Session s(ops, opt);
    if (!s.ok(err)) return false;
    uint32_t slot = 0;
    uint32_t used = ops.unmarshal(s.h(), oid, bytes.get(), s.inst(), static_cast<int32_t>(len), 0, &slot);
    // The walk's explanation is preferred since it names the piece; without one, the code alone
    // picks the message below.
    if (slot != 0 && explain_failure(type, bytes.get(), len, slot, err)) return false;
    if (slot == 90 || slot == 12) {
        err = "byte run too short for a " + type + " form: " + std::to_string(len) + " bytes, failed after " +
              std::to_string(used) + " (" + error_text(slot) + ")";
        return false;
    }
    if (slot != 0) {
        err = "cannot unmarshal a " + type + " form: " + error_text(slot) + " after " + std::to_string(used) +
              " bytes";
        return false;
    }
    // unmarshal can succeed and still report more bytes than it was given. This must be refused
    // before `used` serves as a length for well_formed, whose walk would otherwise be told of
    // bytes beyond the copy.
    if (used > len) {
        err = "the " + type + " form claims " + std::to_string(used) + " of " + std::to_string(len) + " bytes";
        return false;
    }
    used_out = used;
    std::vector<uint8_t> buf;
    uint32_t n = 0;
    auto write = [&](uint8_t *b, uint32_t size, uint32_t &sl) {
        char *text = reinterpret_cast<char *>(b);
        return opt.xml ? ops.to_xml(s.h(), oid, type.c_str(), text, s.inst(), size, 0, &sl)
                       : ops.print(s.h(), oid, text, 0, type.c_str(), s.inst(), size, &sl);
    };
    if (!grow_and_write(buf, write, n, slot)) {
        err = std::string("cannot write the ") + (opt.xml ? "XML" : "text") + " form: " + error_text(slot);
        return false;
    }
    out.assign(reinterpret_cast<const char *>(buf.data()), n);
    // Passes `used`, not `len`, so trailing bytes are not walked as part of the form.
    if (opt.xml) well_formed(type, bytes.get(), used, out);
    if (out.empty() || out.back() != '\n') out += '\n';
    return true;
}

bool decode_bytes(const std::string &type, const uint8_t *data, size_t len, const Options &opt,
                  std::string &out, std::string &err) {
    size_t used = 0;
    if (!decode_form(type, data, len, opt, out, used, err)) return false;
    if (used == len) return true;
    // decode_form has already filled `out`, so it is emptied to leave no result beside the error.
    // With len 50 and used 48 the message reports 2 trailing bytes from offset 48.
    out.clear();
    err = std::to_string(len - used) + " trailing bytes after the " + type + " form, from offset " +
          std::to_string(used);
    return false;
}

bool decode_input(const std::string &type, const char *data, size_t len, bool binary, const Options &opt,
                  std::string &out, std::string &err) {
    // Bad hex is reported before the type name is looked at, since parsing comes first.
    std::vector<uint8_t> bytes;
    if (binary)
        bytes.assign(reinterpret_cast<const uint8_t *>(data), reinterpret_cast<const uint8_t *>(data) + len);
    else if (!parse_hex(data, len, bytes, err))
        return false;
    return decode_bytes(type, bytes.data(), bytes.size(), opt, out, err);
}

}  // namespace kvo_tool
