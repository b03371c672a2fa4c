// XML input over libxml2: safe parsing, element values by XPath, and the
// string readers. Paths made only of child steps with plain names and numeric
// positions (`/a/b[3]/c`) are answered from a per-document index of children
// by name, so reading `P/x[k]` for k = 1..n stays linear; any other path goes
// to libxml2's XPath engine. Documents are not to be changed after parsing.
#include "rt.hpp"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <cstdio>
#include <cstring>
#include <memory>

using ozmrt::fail;
using ozmrt::pending;

namespace {

constexpr size_t max_document = 16u * 1024 * 1024;
constexpr int max_depth = 256;

// ---- per-document index -----------------------------------------------------

struct ChildIndex {
    std::unordered_map<std::string, std::vector<xmlNodePtr>, ozmrt::StringHash, std::equal_to<>> by_name;
};

struct DocCache {
    std::mutex mutex;
    std::unordered_map<xmlNodePtr, ChildIndex> parents;
};

// Documents made by ozm_xml_parse and their caches. A document also carries its
// cache in _private; both must agree, so a document freed behind our back and
// another allocated at its address is not mistaken for ours.
struct DocRegistry {
    std::mutex mutex;
    std::unordered_map<xmlDocPtr, DocCache *> docs;
};

DocRegistry &doc_registry() {
    static DocRegistry *r = new DocRegistry;
    return *r;
}

DocCache *cache_of(xmlDocPtr doc) {
    DocRegistry &r = doc_registry();
    std::lock_guard lock(r.mutex);
    auto it = r.docs.find(doc);
    if (it == r.docs.end()) return nullptr;
    if (doc->_private != it->second) {
        r.docs.erase(it);  // stale entry; its cache is lost with the old document
        return nullptr;
    }
    return it->second;
}

bool is_named_element(xmlNodePtr n, std::string_view name) {
    return n->type == XML_ELEMENT_NODE && n->ns == nullptr && n->name != nullptr &&
           std::string_view(reinterpret_cast<const char *>(n->name)) == name;
}

// Element children of `parent` named `name` (no namespace), in document order.
const std::vector<xmlNodePtr> *children_named(DocCache *cache, xmlNodePtr parent, std::string_view name,
                                              std::vector<xmlNodePtr> &scratch) {
    if (cache) {
        auto it = cache->parents.find(parent);
        if (it == cache->parents.end()) {
            ChildIndex index;
            for (xmlNodePtr c = parent->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE && c->ns == nullptr && c->name)
                    index.by_name[reinterpret_cast<const char *>(c->name)].push_back(c);
            it = cache->parents.emplace(parent, std::move(index)).first;
        }
        auto n = it->second.by_name.find(name);
        if (n == it->second.by_name.end()) {
            scratch.clear();
            return &scratch;
        }
        return &n->second;
    }
    scratch.clear();
    for (xmlNodePtr c = parent->children; c; c = c->next)
        if (is_named_element(c, name)) scratch.push_back(c);
    return &scratch;
}

struct Step {
    std::string_view name;
    uint64_t position = 0;  // 0: every match
};

bool name_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(unsigned char c) {
    return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Splits a path of plain child steps; false when the path needs full XPath.
bool simple_steps(std::string_view path, std::vector<Step> &steps) {
    size_t i = 0;
    if (path.empty() || path[0] != '/') return false;
    while (i < path.size()) {
        if (path[i] != '/') return false;
        ++i;
        size_t b = i;
        if (i >= path.size() || !name_start(static_cast<unsigned char>(path[i]))) return false;
        while (i < path.size() && name_char(static_cast<unsigned char>(path[i]))) ++i;
        Step s{path.substr(b, i - b)};
        if (i < path.size() && path[i] == '[') {
            ++i;
            size_t d = i;
            uint64_t v = 0;
            while (i < path.size() && path[i] >= '0' && path[i] <= '9') {
                if (v > 0xFFFFFFFFu) return false;
                v = v * 10 + static_cast<uint64_t>(path[i] - '0');
                ++i;
            }
            if (i == d || i >= path.size() || path[i] != ']' || v == 0) return false;
            ++i;
            s.position = v;
        }
        steps.push_back(s);
    }
    return !steps.empty();
}

// Nodes matching a plain path, in document order.
void eval_simple(xmlDocPtr doc, const std::vector<Step> &steps, std::vector<xmlNodePtr> &out) {
    DocCache *cache = cache_of(doc);
    std::unique_lock<std::mutex> lock;
    if (cache) lock = std::unique_lock(cache->mutex);
    std::vector<xmlNodePtr> context{reinterpret_cast<xmlNodePtr>(doc)}, next, scratch;
    for (const Step &s : steps) {
        next.clear();
        for (xmlNodePtr n : context) {
            const std::vector<xmlNodePtr> *kids;
            if (n->type == XML_DOCUMENT_NODE) {
                // The document node is not indexed: it has one element child.
                scratch.clear();
                for (xmlNodePtr c = n->children; c; c = c->next)
                    if (is_named_element(c, s.name)) scratch.push_back(c);
                kids = &scratch;
            } else {
                kids = children_named(cache, n, s.name, scratch);
            }
            if (s.position == 0)
                next.insert(next.end(), kids->begin(), kids->end());
            else if (s.position <= kids->size())
                next.push_back((*kids)[s.position - 1]);
        }
        context.swap(next);
        if (context.empty()) break;
    }
    out = std::move(context);
}

// Matches of any path: 0, or 22 for a bad path, no document or a result that
// is not a node set.
uint32_t eval_path(ozm_xml_doc_t doc, const char *path, std::vector<xmlNodePtr> &out) {
    out.clear();
    if (doc == nullptr || path == nullptr) return 22;
    std::vector<Step> steps;
    try {
        if (simple_steps(path, steps)) {
            eval_simple(doc, steps, out);
            return 0;
        }
    } catch (...) {
        return 12;
    }
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    if (ctx == nullptr) return 12;
    // Keep XPath syntax errors off stderr.
    ctx->error = [](void *, xmlErrorPtr) {};
    xmlXPathObjectPtr obj = xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(path), ctx);
    uint32_t r = 0;
    if (obj == nullptr || obj->type != XPATH_NODESET) {
        r = 22;
    } else if (obj->nodesetval) {
        for (int i = 0; i < obj->nodesetval->nodeNr; ++i) out.push_back(obj->nodesetval->nodeTab[i]);
    }
    xmlXPathFreeObject(obj);
    xmlXPathFreeContext(ctx);
    return r;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool hex_decode(const std::string &in, std::string &out) {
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

// ---- parsing -----------------------------------------------------------------

xmlParserInputPtr refuse_entity(const char *, const char *, xmlParserCtxtPtr) { return nullptr; }

void install_loader() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(refuse_entity);
    });
}

struct ParseState {
    bool doctype = false;
    bool have_error = false;
    int line = 0;
    std::string error;
};

// A DOCTYPE ends the parse before its internal subset is read.
void refuse_doctype(void *user, const xmlChar *, const xmlChar *, const xmlChar *) {
    auto ctxt = static_cast<xmlParserCtxtPtr>(user);
    static_cast<ParseState *>(ctxt->_private)->doctype = true;
    xmlStopParser(ctxt);
}

// Keeps the first error (the later ones are mostly its consequences) and keeps
// all of them off stderr.
void first_error(void *user, xmlErrorPtr e) {
    auto ctxt = static_cast<xmlParserCtxtPtr>(user);
    auto *state = ctxt ? static_cast<ParseState *>(ctxt->_private) : nullptr;
    if (state == nullptr || state->have_error || e == nullptr || e->level < XML_ERR_ERROR) return;
    state->have_error = true;
    state->line = e->line;
    state->error = e->message ? e->message : "";
}

void put_msg(char *msg, size_t size, const std::string &text) {
    if (msg && size) snprintf(msg, size, "%s", text.c_str());
}

bool too_deep(xmlNodePtr root) {
    // Iterative walk: the depth of the tree is what is being checked.
    int depth = 1;
    xmlNodePtr n = root;
    while (n) {
        if (n->type == XML_ELEMENT_NODE && depth > max_depth) return true;
        if (n->children && n->type == XML_ELEMENT_NODE) {
            n = n->children;
            ++depth;
            continue;
        }
        while (n && n->next == nullptr) {
            n = n->parent;
            --depth;
            if (depth <= 0) return false;
        }
        if (n) n = n->next;
    }
    return false;
}

}  // namespace

namespace ozmrt {

uint32_t element_value(ozm_xml_doc_t doc, const char *path, std::string &out) {
    std::vector<xmlNodePtr> nodes;
    uint32_t r = eval_path(doc, path, nodes);
    if (r != 0) return r;
    if (nodes.empty()) return 2;
    xmlNodePtr n = nodes[0];
    for (xmlNodePtr c : nodes)
        if (c->type == XML_ELEMENT_NODE) {
            n = c;
            break;
        }
    xmlChar *content = xmlNodeGetContent(n);
    std::string text = content ? reinterpret_cast<const char *>(content) : "";
    xmlFree(content);
    if (n->type == XML_ELEMENT_NODE) {
        xmlChar *enc = xmlGetNoNsProp(n, reinterpret_cast<const xmlChar *>("encoding"));
        bool hex = enc && strcmp(reinterpret_cast<const char *>(enc), "hex") == 0;
        xmlFree(enc);
        if (hex) return hex_decode(text, out) ? 0 : 22;
    }
    out = std::move(text);
    return 0;
}

}  // namespace ozmrt

extern "C" {

ozm_xml_doc_t ozm_xml_parse(const char *data, size_t len, char *msg, size_t msg_size) {
    if (msg && msg_size) msg[0] = '\0';
    if (data == nullptr) {
        put_msg(msg, msg_size, "no document");
        return nullptr;
    }
    if (len > max_document) {
        put_msg(msg, msg_size, "document larger than 16 MiB");
        return nullptr;
    }
    install_loader();
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(data, static_cast<int>(len));
    if (ctxt == nullptr) {
        put_msg(msg, msg_size, "out of memory");
        return nullptr;
    }
    ParseState state;
    ctxt->_private = &state;
    ctxt->sax->internalSubset = refuse_doctype;
    ctxt->sax->serror = first_error;
    ctxt->sax->warning = nullptr;
    ctxt->sax->error = nullptr;
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlParseDocument(ctxt);
    xmlDocPtr doc = ctxt->myDoc;
    bool ok = ctxt->wellFormed && doc != nullptr && !state.doctype;
    std::string reason;
    if (state.doctype) {
        reason = "document type declarations are not accepted";
    } else if (!ok) {
        const xmlError *e = xmlCtxtGetLastError(ctxt);
        int line = state.have_error ? state.line : e ? e->line : 0;
        std::string m = state.have_error ? state.error : e && e->message ? e->message : "";
        if (m.empty()) m = "malformed document";
        while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ')) m.pop_back();
        for (char &c : m)
            if (c == '\n' || c == '\r') c = ' ';
        reason = "malformed XML at line " + std::to_string(line) + ": " + m;
    } else if (too_deep(xmlDocGetRootElement(doc))) {
        ok = false;
        reason = "element depth above 256";
    }
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    if (!ok) {
        if (doc) xmlFreeDoc(doc);
        put_msg(msg, msg_size, reason);
        return nullptr;
    }
    auto *cache = new (std::nothrow) DocCache;
    if (cache) {
        DocRegistry &r = doc_registry();
        std::lock_guard lock(r.mutex);
        try {
            r.docs[doc] = cache;
            doc->_private = cache;
        } catch (...) {
            delete cache;
        }
    }
    return doc;
}

void ozm_xml_free(ozm_xml_doc_t doc) {
    if (doc == nullptr) return;
    DocCache *cache = nullptr;
    {
        DocRegistry &r = doc_registry();
        std::lock_guard lock(r.mutex);
        auto it = r.docs.find(doc);
        if (it != r.docs.end()) {
            if (doc->_private == it->second) cache = it->second;
            r.docs.erase(it);
        }
    }
    if (cache) doc->_private = nullptr;
    delete cache;
    xmlFreeDoc(doc);
}

uint32_t xml_get_element_value(ozm_xml_doc_t doc, const char *path, char *buf, uint32_t size,
                               uint32_t *needed) {
    std::string value;
    uint32_t r;
    try {
        r = ozmrt::element_value(doc, path, value);
    } catch (...) {
        return 12;
    }
    if (r != 0) return r;
    auto n = static_cast<uint32_t>(value.size() > 0xFFFFFFFEu ? 0xFFFFFFFEu : value.size());
    if (needed) *needed = n;
    if (buf == nullptr || n >= size) return 28;
    memcpy(buf, value.data(), n);
    buf[n] = '\0';
    return 0;
}

uint32_t xml_get_element_nodecount(ozm_xml_doc_t doc, const char *path, uint32_t *count) {
    if (count == nullptr) return 22;
    std::vector<xmlNodePtr> nodes;
    uint32_t r = eval_path(doc, path, nodes);
    if (r != 0) return r;
    *count = static_cast<uint32_t>(nodes.size());
    return 0;
}

void var_string_from_xml(ozm_handle_t *h, uint32_t, const char *path, ozm_xml_doc_t doc, char *buf,
                         uint32_t buf_size, uint32_t *slot, char *msg, int32_t msg_size) {
    if (pending(slot)) return;
    uint32_t r = xml_get_element_value(doc, path, buf, buf_size, nullptr);
    if (r == 0) return;
    if (r == 22 && msg && msg_size > 0)
        snprintf(msg, static_cast<size_t>(msg_size), "invalid value at %s", path ? path : "");
    fail(h, slot, r);
}

void null_string_from_xml(ozm_handle_t *h, uint32_t, const char *path, ozm_xml_doc_t doc, char *field,
                          uint32_t capacity, uint32_t *slot, char *msg, int32_t msg_size) {
    if (pending(slot)) return;
    std::string value;
    uint32_t r;
    try {
        r = ozmrt::element_value(doc, path, value);
    } catch (...) {
        r = 12;
    }
    if (r == 0 && value.size() > capacity) r = 28;
    if (r == 0 && field == nullptr) r = 2;
    if (r != 0) {
        if (r == 22 && msg && msg_size > 0)
            snprintf(msg, static_cast<size_t>(msg_size), "invalid value at %s", path ? path : "");
        fail(h, slot, r);
        return;
    }
    memcpy(field, value.data(), value.size());
    memset(field + value.size(), 0, capacity - value.size());
}

}  // extern "C"
