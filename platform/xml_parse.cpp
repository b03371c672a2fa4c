// XML input over libxml2: parsing that is safe for any input (bounded size,
// depth and attributes per element, no DOCTYPE, no external entity, no
// network access, errors kept off stderr and told in one message), with the
// thread's parser context and the dictionary its small documents share, and
// the freeing of what was parsed.
#include "xml_internal.hpp"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

using ozmrt::xml::DocInfo;
using ozmrt::xml::SharedDict;

namespace ozmrt {
namespace xml __attribute__((visibility("hidden"))) {

// A dictionary the thread's documents share (the names of elements and
// attributes and a few short texts), with the lock that keeps it from taking
// names while a document that uses it is freed on another thread (freeing
// asks the dictionary whether it owns each name). Counted: the parser slot
// holds one reference, each document one.
struct SharedDict {
    std::mutex mutex;
    xmlDictPtr dict = nullptr;  // a reference of its own; the parser context and the documents hold theirs
    std::atomic<uint32_t> refs{1};
    ~SharedDict() { xmlDictFree(dict); }
};

const char parsed_here = 0;

}  // namespace xml
}  // namespace ozmrt

namespace {

constexpr size_t max_document = OZM_XML_MAX_DOCUMENT;
constexpr int max_depth = 256;
// libxml2 compares each attribute of an element with every one before it: an
// element with many thousands would keep the parse busy for seconds. No
// type's document has more than two.
constexpr size_t max_attributes = 1024;

void release(SharedDict *d) {
    if (d && d->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete d;
}

// A serial number no other parse has: the thread's number and its count.
uint64_t next_serial() {
    static std::atomic<uint32_t> threads{0};
    thread_local uint64_t next = uint64_t{threads.fetch_add(1, std::memory_order_relaxed) + 1} << 32;
    return ++next;
}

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

// The thread's parser context, kept from one document to the next: making
// one (its input, node and name stacks, its handlers) costs as much as
// parsing a small document. Names come from a dictionary, and texts shorter
// than two pointers are kept inside their node, so that a node costs one
// allocation. A small document shares the thread's dictionary (see
// SharedDict), which is started anew once it holds many names; a larger one
// gets one of its own, so that its parse never holds the shared one's lock
// for long.
//
// The parser reads its input up to a terminating NUL, which a caller's text
// need not have, so the text is always copied: a small document into the
// slot's own buffer, with the NUL, which the parser then reads in place (no
// buffer of its own); a larger one into a buffer of the parser's. Either
// way all of the input is there from the start: the context is marked
// progressive, so that the parser does not ask for more before each piece. A
// context that ended a parse with an error is not used again.
struct ParserSlot {
    // libxml2 drops what it has read of an input only once more than
    // 2 * INPUT_CHUNK bytes are behind it, which an input it does not own
    // cannot take.
    static constexpr size_t in_place_limit = 2 * INPUT_CHUNK;
    static constexpr int max_names = 1024;
    xmlParserCtxtPtr ctxt = nullptr;
    SharedDict *shared = nullptr;  // the thread's dictionary
    xmlDictPtr own = nullptr;      // or the document's own, while it is parsed
    char text[in_place_limit + 1];

    ~ParserSlot() {
        drop();
        release(shared);
    }

    static xmlParserCtxtPtr fresh() {
        xmlParserCtxtPtr c = xmlNewParserCtxt();
        if (c == nullptr) return nullptr;
        c->sax->internalSubset = refuse_doctype;
        c->sax->serror = first_error;
        c->sax->warning = nullptr;
        c->sax->error = nullptr;
        return c;
    }

    // The context takes names from d (and keeps a reference to it).
    bool use(xmlDictPtr d) {
        if (ctxt->dict == d && ctxt->str_xml && ctxt->str_xmlns && ctxt->str_xml_ns) return true;
        if (ctxt->dict != d) {
            xmlDictReference(d);
            xmlDictFree(ctxt->dict);
            ctxt->dict = d;
        }
        // The parser knows these names by their address in its dictionary.
        ctxt->str_xml = xmlDictLookup(d, BAD_CAST "xml", 3);
        ctxt->str_xmlns = xmlDictLookup(d, BAD_CAST "xmlns", 5);
        ctxt->str_xml_ns = xmlDictLookup(d, XML_XML_NAMESPACE, 36);
        return ctxt->str_xml && ctxt->str_xmlns && ctxt->str_xml_ns;
    }

    // The thread's dictionary, made anew when it holds many names; null when
    // memory ran out.
    SharedDict *shared_dict() {
        if (shared && xmlDictSize(shared->dict) <= max_names) return shared;
        auto *d = new (std::nothrow) SharedDict;
        if (d == nullptr) return nullptr;
        d->dict = xmlDictCreate();
        if (d->dict == nullptr) {
            delete d;
            return nullptr;
        }
        release(shared);  // it lives on in the documents that use it
        shared = d;
        return d;
    }

    // A context ready to parse `len` bytes at `data`, holding the shared
    // dictionary's lock when the document is to use it; null when memory ran
    // out.
    xmlParserCtxtPtr begin(const char *data, size_t len, std::unique_lock<std::mutex> &lock) {
        const bool in_place = len <= in_place_limit;
        if (in_place && shared_dict() == nullptr) return nullptr;
        // Whatever takes names into the shared dictionary holds its lock.
        if (shared) lock = std::unique_lock(shared->mutex);
        if (ctxt == nullptr) {
            ctxt = fresh();
            if (ctxt == nullptr) return nullptr;
        } else {
            xmlCtxtReset(ctxt);
            xmlCtxtResetLastError(ctxt);
        }
        bool named;
        if (in_place) {
            named = use(shared->dict);
        } else {
            own = xmlDictCreate();
            if (own == nullptr) return drop(), nullptr;
            named = use(own);
            xmlDictFree(own);  // the context's reference is enough
            if (lock.owns_lock()) lock.unlock();
        }
        if (!named) return drop(), nullptr;
        xmlParserInputBufferPtr buf;
        if (in_place) {
            memcpy(text, data, len);
            text[len] = '\0';
            buf = xmlParserInputBufferCreateStatic(text, static_cast<int>(len), XML_CHAR_ENCODING_NONE);
        } else {
            buf = xmlParserInputBufferCreateMem(data, static_cast<int>(len), XML_CHAR_ENCODING_NONE);
        }
        if (buf == nullptr) return drop(), nullptr;
        xmlParserInputPtr in = xmlNewIOInputStream(ctxt, buf, XML_CHAR_ENCODING_NONE);
        if (in == nullptr) {
            xmlFreeParserInputBuffer(buf);
            return drop(), nullptr;
        }
        if (inputPush(ctxt, in) < 0) return drop(), nullptr;
        ctxt->progressive = 1;
        // The document is at most 16 MiB (checked before): libxml2's own
        // limits on one text, comment or attribute value (10 MB) are lifted
        // so that all of that may be read; depth stays capped (ours is 256).
        xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT |
                                    XML_PARSE_HUGE);
        return ctxt;
    }

    // After the parse (the document taken out of the context, the lock let go).
    void end(bool ok) {
        // The input goes with the parse: nothing may point into the caller's text.
        while (xmlParserInputPtr in = inputPop(ctxt)) xmlFreeInputStream(in);
        own = nullptr;
        if (!ok) drop();
    }

    // Frees the context (which reads the dictionary, never adds to it).
    void drop() {
        if (ctxt) xmlFreeParserCtxt(ctxt);
        ctxt = nullptr;
    }
};

ParserSlot &parser_slot() {
    thread_local ParserSlot slot;
    return slot;
}

// Start of the first element that has more attributes than the cap (one '='
// outside quotes per attribute), or null. Comments, CDATA sections,
// declarations and processing instructions are skipped. An attribute takes
// at least four bytes, so a small document needs no look.
const char *crowded_element(const char *p, size_t len) {
    if (len < 4 * (max_attributes + 1)) return nullptr;
    // Nor does one with few '=' in all.
    size_t eq = 0;
    for (const char *q = p, *e = p + len; eq <= max_attributes; ++q, ++eq) {
        q = static_cast<const char *>(memchr(q, '=', static_cast<size_t>(e - q)));
        if (q == nullptr) return nullptr;
    }
    const std::string_view doc(p, len);
    const char *const e = p + len;
    const char *c = p;
    auto skip_past = [&](const char *from, std::string_view end) {
        const size_t at = doc.find(end, static_cast<size_t>(from - p));
        return at == std::string_view::npos ? e : p + at + end.size();
    };
    while (c < e && (c = static_cast<const char *>(memchr(c, '<', static_cast<size_t>(e - c))))) {
        const char *tag = c++;
        if (c == e) break;
        if (*c == '!') {
            if (doc.compare(static_cast<size_t>(c - p), 3, "!--") == 0)
                c = skip_past(c + 3, "-->");
            else if (doc.compare(static_cast<size_t>(c - p), 8, "![CDATA[") == 0)
                c = skip_past(c + 8, "]]>");
            continue;
        }
        if (*c == '?') {
            c = skip_past(c + 1, "?>");
            continue;
        }
        if (*c == '/') continue;
        size_t n = 0;
        for (; c < e; ++c) {
            const char ch = *c;
            if (ch == '"' || ch == '\'') {
                const void *q = memchr(c + 1, ch, static_cast<size_t>(e - c - 1));
                if (q == nullptr) return nullptr;  // unterminated: the parser says so
                c = static_cast<const char *>(q);
            } else if (ch == '=') {
                if (++n > max_attributes) return tag;
            } else if (ch == '>' || ch == '<') {
                break;
            }
        }
    }
    return nullptr;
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
    if (const char *crowded = crowded_element(data, len)) {
        const long line = 1 + std::count(data, crowded, '\n');
        put_msg(msg, msg_size,
                "element with more than " + std::to_string(max_attributes) + " attributes at line " + std::to_string(line));
        return nullptr;
    }
    install_loader();
    ParserSlot &ps = parser_slot();
    std::unique_lock<std::mutex> lock;  // of the shared dictionary, while the parse may add to it
    xmlParserCtxtPtr ctxt = ps.begin(data, len, lock);
    if (ctxt == nullptr) {
        put_msg(msg, msg_size, "out of memory");
        return nullptr;
    }
    ParseState state;
    ctxt->_private = &state;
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
    ctxt->_private = nullptr;
    SharedDict *shared = doc && doc->dict && ps.shared && doc->dict == ps.shared->dict ? ps.shared : nullptr;
    DocInfo *info = ok ? ozmrt::xml::new_doc_info() : nullptr;
    if (ok && info == nullptr) {
        ok = false;
        reason = "out of memory";
    }
    if (!ok && doc) xmlFreeDoc(doc);  // under the lock: freeing reads the dictionary
    if (lock.owns_lock()) lock.unlock();
    ps.end(ok);
    if (!ok) {
        put_msg(msg, msg_size, reason);
        return nullptr;
    }
    info->serial = next_serial();
    info->dict = shared;
    if (shared) shared->refs.fetch_add(1, std::memory_order_relaxed);
    doc->_private = const_cast<char *>(&ozmrt::xml::parsed_here);
    doc->psvi = info;
    return doc;
}

void ozm_xml_free(ozm_xml_doc_t doc) {
    if (doc == nullptr) return;
    DocInfo *info = ozmrt::xml::info_of(doc);
    if (info == nullptr) {
        xmlFreeDoc(doc);
        return;
    }
    doc->_private = nullptr;
    doc->psvi = nullptr;
    SharedDict *shared = info->dict;
    ozmrt::xml::free_doc_info(info);
    if (shared) {
        // The thread that parsed it may be adding names to the dictionary.
        {
            std::lock_guard lock(shared->mutex);
            xmlFreeDoc(doc);
        }
        release(shared);
    } else {
        xmlFreeDoc(doc);
    }
}

}  // extern "C"
