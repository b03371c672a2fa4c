// The conversions behind kvo encode and kvo decode: XML to marshalled bytes,
// marshalled bytes (hex or raw) to the text or XML form. Types are found in the
// library's type table and their functions by name, so every type works the
// same way. No command-line state here: the fuzz targets call these too.
#include "tools/kvo/codec.hpp"
#include "tools/kvo/type_signatures.hpp"
#include "common/bundle_lookup.hpp"

#include <kvo_comm/kvo_comm.h>
#include <ozm/ozm_platform.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace kvo_tool {

namespace {

constexpr uint32_t oid = 1;
constexpr size_t max_output = size_t{1} << 28;  // growth stops here

using namespace kvo_sig;  // the signatures every type shares

const ozm_bundle_node_t *bundle() { return kvo_bundle::find(); }

bool find_type(const std::string &type, TypeOps &ops, std::string &err) {
    bool known = false;
    for (const std::string &n : type_names()) known = known || n == type;
    if (!known) {
        err = "unknown type '" + type + "' (see kvo types)";
        return false;
    }
    return ops.resolve(type, err);
}

std::string error_text(uint32_t code) {
    return std::string(strerror(static_cast<int>(code))) + " (error " + std::to_string(code) + ")";
}

// A handle and one instance of a type, released together.
class Session {
  public:
    Session(const TypeOps &ops, const Options &opt) : ops_(ops) {
        h_ = ozm_handle_new();
        if (h_ == nullptr) return;
        if (opt.tracked) ozm_handle_set_tracking(h_, OZM_TRACKING_ON);
        inst_ = ops.create(h_, oid);
    }
    ~Session() {
        if (inst_ != nullptr) ops_.destroy(h_, oid, inst_);
        if (h_ != nullptr) ozm_handle_free(h_);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool ok(std::string &err) const {
        if (h_ == nullptr || inst_ == nullptr) err = "cannot create a " + ops_.name + " instance";
        return h_ != nullptr && inst_ != nullptr;
    }
    ozm_handle_t *h() const { return h_; }
    void *inst() const { return inst_; }

  private:
    const TypeOps &ops_;
    ozm_handle_t *h_ = nullptr;
    void *inst_ = nullptr;
};

// Runs a writer into a buffer that grows while the writer reports no space
// (28) or a message too long (90).
template <typename Write>
bool grow_and_write(std::vector<uint8_t> &buf, Write write, uint32_t &n, uint32_t &slot) {
    for (size_t size = 256;; size *= 2) {
        buf.assign(size, 0);
        slot = 0;
        n = write(buf.data(), static_cast<uint32_t>(size), slot);
        if (slot != 28 && slot != 90) return slot == 0;
        if (size >= max_output) return false;
    }
}

struct XmlDoc {
    ozm_xml_doc_t doc;
    ~XmlDoc() {
        if (doc) ozm_xml_free(doc);
    }
};

}  // namespace

std::vector<std::string> type_names() {
    std::vector<std::string> names;
    const ozm_bundle_node_t *b = bundle();
    if (b == nullptr || b->types == nullptr) return names;
    for (int i = 0; b->types[i] != nullptr; ++i)
        names.emplace_back(b->types[i]->type_name, strnlen(b->types[i]->type_name, 64));
    return names;
}

bool parse_hex(const char *text, size_t len, std::vector<uint8_t> &out, std::string &err) {
    out.clear();
    int high = -1;
    size_t high_at = 0;
    for (size_t i = 0; i < len; ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') continue;
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) {
            char shown[8];
            if (c >= 0x21 && c < 0x7f)
                snprintf(shown, sizeof shown, "'%c'", c);
            else
                snprintf(shown, sizeof shown, "0x%02x", static_cast<unsigned char>(c));
            err = std::string("bad hex character ") + shown + " at offset " + std::to_string(i) +
                  (c == '\0' ? " (raw bytes? use --binary)" : "");
            return false;
        }
        if (high < 0) {
            high = d;
            high_at = i;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    if (high >= 0) {
        err = "odd number of hex digits: the last one, at offset " + std::to_string(high_at) +
              ", has no partner";
        return false;
    }
    return true;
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
    const std::string path = "/" + type;
    uint32_t roots = 0;
    if (xml_get_element_nodecount(doc.doc, path.c_str(), &roots) != 0 || roots == 0) {
        err = "the root element is not <" + type + ">";
        return false;
    }
    Session s(ops, opt);
    if (!s.ok(err)) return false;
    uint32_t slot = 0;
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
    if (slot == 90 || slot == 12) {
        err = "byte run too short for a " + type + " form: " + std::to_string(len) + " bytes, failed after " +
              std::to_string(used) + " (error " + std::to_string(slot) + ")";
        return false;
    }
    if (slot != 0) {
        err = "cannot unmarshal a " + type + " form: " + error_text(slot) + " after " + std::to_string(used) +
              " bytes";
        return false;
    }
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
    if (out.empty() || out.back() != '\n') out += '\n';
    return true;
}

bool decode_bytes(const std::string &type, const uint8_t *data, size_t len, const Options &opt,
                  std::string &out, std::string &err) {
    size_t used = 0;
    if (!decode_form(type, data, len, opt, out, used, err)) return false;
    if (used == len) return true;
    out.clear();
    err = std::to_string(len - used) + " trailing bytes after the " + type + " form, from offset " +
          std::to_string(used);
    return false;
}

bool decode_input(const std::string &type, const char *data, size_t len, bool binary, const Options &opt,
                  std::string &out, std::string &err) {
    std::vector<uint8_t> bytes;
    if (binary)
        bytes.assign(reinterpret_cast<const uint8_t *>(data), reinterpret_cast<const uint8_t *>(data) + len);
    else if (!parse_hex(data, len, bytes, err))
        return false;
    return decode_bytes(type, bytes.data(), bytes.size(), opt, out, err);
}

}  // namespace kvo_tool
