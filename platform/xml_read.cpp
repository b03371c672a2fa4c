// The readers of a parsed document: the value of the element a path names
// (as text, hex-decoded when marked so), the number of nodes it matches, and
// the string services that fill a field from it.
#include "xml_internal.hpp"

#include <libxml/tree.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

using ozmrt::fail;
using ozmrt::pending;
using ozmrt::xml::NodeList;
using ozmrt::xml::eval_path;

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool hex_decode(std::string_view in, std::string &out) {
    size_t b = in.find_first_not_of(" \t\r\n");
    size_t e = b == std::string::npos ? b : in.find_last_not_of(" \t\r\n") + 1;
    out.clear();
    if (b == std::string::npos) return true;
    if ((e - b) % 2) return false;
    for (size_t i = b; i < e; i += 2) {
        int hi = hex_digit(in[i]), lo = hex_digit(in[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi << 4 | lo);
    }
    return true;
}

// The value of the first element matching a path (or the first node when no
// element matches): in place when the element holds one text node, else a
// copy; hex-decoded when marked so. Returns 0, 2 (no node) or 22 (bad path,
// bad hex, no document).
using Text = ozmrt::ElementText;

uint32_t read_element(ozm_xml_doc_t doc, const char *path, Text &out) {
    NodeList nodes;
    uint32_t r = eval_path(doc, path, nodes);
    if (r != 0) return r;
    if (nodes.empty()) return 2;
    xmlNodePtr n = nodes[0];
    for (xmlNodePtr c : nodes)
        if (c->type == XML_ELEMENT_NODE) {
            n = c;
            break;
        }
    const bool element = n->type == XML_ELEMENT_NODE;
    xmlNodePtr only = element ? n->children : nullptr;
    if (element && only == nullptr) {
        out.view = {};
    } else if (only && only->next == nullptr && only->content &&
               (only->type == XML_TEXT_NODE || only->type == XML_CDATA_SECTION_NODE)) {
        out.view = reinterpret_cast<const char *>(only->content);
    } else {
        xmlChar *content = xmlNodeGetContent(n);
        out.own = content ? reinterpret_cast<const char *>(content) : "";
        xmlFree(content);
        out.view = out.own;
    }
    // An element without attributes (and no DTD that could default one) has
    // no encoding mark.
    const bool maybe_marked =
        element && (n->properties || (n->doc && (n->doc->intSubset || n->doc->extSubset)));
    if (maybe_marked) {
        xmlChar *enc = xmlGetNoNsProp(n, reinterpret_cast<const xmlChar *>("encoding"));
        bool hex = enc && strcmp(reinterpret_cast<const char *>(enc), "hex") == 0;
        xmlFree(enc);
        if (hex) {
            std::string decoded;
            if (!hex_decode(out.view, decoded)) return 22;
            out.own = std::move(decoded);
            out.view = out.own;
        }
    }
    return 0;
}

void invalid_value_at(char *msg, int32_t msg_size, const char *path) {
    try {
        snprintf(msg, static_cast<size_t>(msg_size), "invalid value at %s",
                 ozmrt::message_text(path ? path : "", 200).c_str());
    } catch (...) {
        snprintf(msg, static_cast<size_t>(msg_size), "invalid value");
    }
}

}  // namespace

namespace ozmrt {

uint32_t element_text(ozm_xml_doc_t doc, const char *path, ElementText &out) {
    try {
        return read_element(doc, path, out);
    } catch (...) {
        return 12;
    }
}

uint32_t element_value(ozm_xml_doc_t doc, const char *path, std::string &out) {
    Text t;
    uint32_t r = read_element(doc, path, t);
    if (r == 0) out.assign(t.view);
    return r;
}

}  // namespace ozmrt

extern "C" {

uint32_t xml_get_element_value(ozm_xml_doc_t doc, const char *path, char *buf, uint32_t size,
                               uint32_t *needed) {
    Text value;
    uint32_t r;
    try {
        r = read_element(doc, path, value);
    } catch (...) {
        return 12;
    }
    if (r != 0) return r;
    auto n = static_cast<uint32_t>(value.view.size() > 0xFFFFFFFEu ? 0xFFFFFFFEu : value.view.size());
    if (needed) *needed = n;
    if (buf == nullptr || n >= size) return 28;
    if (n) memcpy(buf, value.view.data(), n);
    buf[n] = '\0';
    return 0;
}

uint32_t xml_get_element_nodecount(ozm_xml_doc_t doc, const char *path, uint32_t *count) {
    if (count == nullptr) return 22;
    NodeList nodes;
    size_t n = 0;
    uint32_t r;
    try {
        r = eval_path(doc, path, nodes, &n);  // counted: no list of what may be thousands
    } catch (...) {
        return 12;
    }
    if (r != 0) return r;
    *count = static_cast<uint32_t>(n);
    return 0;
}

void var_string_from_xml(ozm_handle_t *h, uint32_t, const char *path, ozm_xml_doc_t doc, char *buf,
                         uint32_t buf_size, uint32_t *slot, char *msg, int32_t msg_size) {
    if (pending(slot)) return;
    uint32_t r = xml_get_element_value(doc, path, buf, buf_size, nullptr);
    if (r == 0) return;
    if (r == 22 && msg && msg_size > 0)
        invalid_value_at(msg, msg_size, path);
    fail(h, slot, r);
}

void null_string_from_xml(ozm_handle_t *h, uint32_t, const char *path, ozm_xml_doc_t doc, char *field,
                          uint32_t capacity, uint32_t *slot, char *msg, int32_t msg_size) {
    if (pending(slot)) return;
    Text text;
    uint32_t r;
    try {
        r = read_element(doc, path, text);
    } catch (...) {
        r = 12;
    }
    const std::string_view value = text.view;
    if (r == 0 && value.size() > capacity) r = 28;
    if (r == 0 && field == nullptr) r = 2;
    if (r != 0) {
        if (r == 22 && msg && msg_size > 0)
            invalid_value_at(msg, msg_size, path);
        fail(h, slot, r);
        return;
    }
    if (!value.empty()) memcpy(field, value.data(), value.size());
    memset(field + value.size(), 0, capacity - value.size());
}

}  // extern "C"
