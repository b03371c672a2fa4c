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

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

using ozmrt::fail;
using ozmrt::pending;

namespace {

constexpr size_t max_document = 16u * 1024 * 1024;
constexpr int max_depth = 256;
// libxml2 compares each attribute of an element with every one before it: an
// element with many thousands would keep the parse busy for seconds. No
// type's document has more than two.
constexpr size_t max_attributes = 1024;

// ---- per-document index -----------------------------------------------------

struct ChildIndex {
    std::unordered_map<std::string, std::vector<xmlNodePtr>, ozmrt::StringHash, std::equal_to<>> by_name;
};

struct DocCache {
    std::mutex mutex;
    // Entries are never changed once made, and the maps are node-based: a
    // pointer to an entry's children stays good while the document lives.
    std::unordered_map<xmlNodePtr, ChildIndex> parents;
    // The index entry of the last (parent, name) asked for.
    xmlNodePtr last_parent = nullptr;
    std::string last_name;
    const std::vector<xmlNodePtr> *last_kids = nullptr;
};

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

void release(SharedDict *d) {
    if (d && d->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete d;
}

// What the stand-in keeps with each document it parsed. Such a document's
// `_private` holds the address of `parsed_here` (a document made elsewhere,
// whose `_private` is its maker's, is never mistaken for one of ours), and its
// `psvi` this record.
struct DocInfo {
    uint64_t serial;      // unique to the parse: tells a document from a later one at its address
    SharedDict *dict;     // the dictionary it shares, or null for a dictionary of its own
    DocCache cache;       // filled by the reads
};
const char parsed_here = 0;

DocInfo *info_of(xmlDocPtr doc) {
    return doc->_private == &parsed_here ? static_cast<DocInfo *>(doc->psvi) : nullptr;
}

// A serial number no other parse has: the thread's number and its count.
uint64_t next_serial() {
    static std::atomic<uint32_t> threads{0};
    thread_local uint64_t next = uint64_t{threads.fetch_add(1, std::memory_order_relaxed) + 1} << 32;
    return ++next;
}

// What a thread remembers of its last reads of one document. Readers ask for
// "P/a", "P/b/c", "P/x[1]", "P/x[2]", ... in turn: a read starts where the
// longest remembered prefix of its path led, and "P/x[k]" after "P/x[j]" is
// one comparison and one index away, without the document's lock (the
// children were found under it, and index entries never change). Plain data
// with fixed room (no guard or destructor per thread); what does not fit is
// not remembered.
struct CacheMemo {
    static constexpr size_t text_room = 256, node_room = 8, level_room = 8;
    xmlDocPtr doc;
    DocCache *cache;
    uint64_t serial;
    // The last plain path walked: after each of its first `levels` steps,
    // where that step ends in `text` and the nodes it led to.
    size_t levels;
    size_t level_end[level_room];
    size_t level_count[level_room];
    xmlNodePtr level_nodes[level_room][node_room];
    char text[text_room];
    // "P/x[" of the last positioned read below a prefix with one node, and
    // that node's children named x: in step_nodes when the node has few
    // children (read from the tree), else in the document's index (null:
    // none).
    static constexpr size_t step_room = 48;
    size_t head_len;
    bool step_valid;
    bool step_small;
    size_t step_count;
    const std::vector<xmlNodePtr> *step_kids;
    xmlNodePtr step_nodes[step_room];
    char step_head[text_room];
};
thread_local CacheMemo cache_memo{};

// The thread's memo, found once per read (left to itself the compiler asks
// for the thread's storage again at every use). Thread storage stays in the
// general model: the library may be loaded late (a Python extension), when
// no room of the initial thread storage is left.
[[gnu::noinline]] CacheMemo &thread_memo() { return cache_memo; }

// Readers ask about one document many times in a row: its cache is looked
// up once per document and thread.
DocCache *cache_of(xmlDocPtr doc, CacheMemo &m) {
    DocInfo *info = info_of(doc);
    if (info == nullptr) {
        m.doc = nullptr;
        return nullptr;
    }
    if (m.doc == doc && m.serial == info->serial) return m.cache;
    DocCache *c = &info->cache;
    m.doc = doc;
    m.cache = c;
    m.serial = info->serial;
    m.levels = 0;
    m.step_valid = false;
    return c;
}

// A list with room for a few entries in place; longer ones go to the heap.
// Path evaluation runs once per field read, so the common short lists must
// not allocate.
template <class T, size_t N>
class SmallList {
public:
    SmallList() = default;
    SmallList(const SmallList &) = delete;  // data_ may point into the list itself
    SmallList &operator=(const SmallList &) = delete;
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    const T *begin() const { return data_; }
    const T *end() const { return data_ + n_; }
    const T &operator[](size_t i) const { return data_[i]; }
    void clear() { n_ = 0; }
    // Drops the entries from n on.
    void truncate(size_t n) {
        if (n < n_) n_ = n;
    }
    void push_back(const T &v) {
        if (n_ == cap_) grow();
        data_[n_++] = v;
    }
    void append(const T *b, const T *e) {
        for (; b != e; ++b) push_back(*b);
    }

private:
    void grow() {
        std::vector<T> bigger(cap_ * 2);
        std::copy(data_, data_ + n_, bigger.begin());
        heap_.swap(bigger);
        data_ = heap_.data();
        cap_ = heap_.size();
    }
    T fixed_[N];
    T *data_ = fixed_;
    size_t n_ = 0;
    size_t cap_ = N;
    std::vector<T> heap_;
};

using NodeList = SmallList<xmlNodePtr, 8>;

// The element children of `parent` named `name`, as the parent's entry in the
// document's index (built on first use); null when there are none.
const std::vector<xmlNodePtr> *indexed_children(DocCache *cache, xmlNodePtr parent, std::string_view name) {
    if (parent == cache->last_parent && name == cache->last_name) return cache->last_kids;
    auto it = cache->parents.find(parent);
    if (it == cache->parents.end()) {
        ChildIndex index;
        for (xmlNodePtr c = parent->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE && c->ns == nullptr && c->name)
                index.by_name[reinterpret_cast<const char *>(c->name)].push_back(c);
        it = cache->parents.emplace(parent, std::move(index)).first;
    }
    auto n = it->second.by_name.find(name);
    const std::vector<xmlNodePtr> *kids = n == it->second.by_name.end() ? nullptr : &n->second;
    cache->last_parent = nullptr;  // entries stay where they are: the maps are node-based
    cache->last_name.assign(name);
    cache->last_kids = kids;
    cache->last_parent = parent;
    return kids;
}

// Set by parse_step.
struct Step {
    std::string_view name;
    uint64_t position;  // 0: every match
};

// The document's lock, taken only once a read needs the document's index.
// Parents with few children are read straight from the tree, which nothing
// changes after parsing.
class IndexLock {
public:
    explicit IndexLock(DocCache *cache) : cache_(cache) {}
    DocCache *cache() const { return cache_; }
    DocCache *hold() {
        if (!lock_.owns_lock()) lock_ = std::unique_lock(cache_->mutex);
        return cache_;
    }

private:
    DocCache *cache_;
    std::unique_lock<std::mutex> lock_;
};

// Nodes of one parent looked at before its index is used instead (reading
// P/x[k] for every k through scans would be quadratic).
constexpr size_t scan_limit = 48;
static_assert(scan_limit <= CacheMemo::step_room, "a parent read from the tree fits the memo");

// Element (no namespace) named `name`: the node's name is NUL-terminated.
bool name_is(xmlNodePtr n, std::string_view name) {
    if (n->type != XML_ELEMENT_NODE || n->ns != nullptr || n->name == nullptr) return false;
    const char *a = reinterpret_cast<const char *>(n->name);
    for (size_t i = 0; i < name.size(); ++i)
        if (a[i] != name[i]) return false;  // a NUL in a differs too
    return a[name.size()] == '\0';
}

// Appends to `out` the element children of `parent` named `name` (no
// namespace), in document order: all of them, or only the one at `position`.
void step_children(IndexLock &lock, xmlNodePtr parent, const Step &s, NodeList &out) {
    // The document node is not indexed: it has one element child. Nor is a
    // document without a cache.
    const bool unbounded = lock.cache() == nullptr || parent->type == XML_DOCUMENT_NODE;
    const size_t start = out.size();
    uint64_t k = 0;
    size_t seen = 0;
    xmlNodePtr c = parent->children;
    for (; c && (unbounded || seen < scan_limit); c = c->next, ++seen) {
        if (!name_is(c, s.name)) continue;
        if (s.position == 0) {
            out.push_back(c);
        } else if (++k == s.position) {
            out.push_back(c);
            return;
        }
    }
    if (c == nullptr) return;
    out.truncate(start);
    const std::vector<xmlNodePtr> *kids = indexed_children(lock.hold(), parent, s.name);
    if (kids == nullptr) return;
    if (s.position == 0)
        out.append(kids->data(), kids->data() + kids->size());
    else if (s.position <= kids->size())
        out.push_back((*kids)[s.position - 1]);
}

// Characters of a plain step name: bit 1 may start a name, bit 2 may follow.
constexpr auto name_table = [] {
    struct T {
        uint8_t v[256] = {};
    } t;
    for (int c = 0; c < 256; ++c) {
        const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool follow = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
        t.v[c] = static_cast<uint8_t>((start ? 1 : 0) | (follow ? 2 : 0));
    }
    return t;
}();
bool name_start(char c) { return name_table.v[static_cast<unsigned char>(c)] & 1; }
bool name_char(char c) { return name_table.v[static_cast<unsigned char>(c)] & 2; }

// Reads one step "/name" or "/name[k]" at p; null when it is not one. The
// path ends at e with its NUL (no NUL before it), which ends every scan.
const char *parse_step(const char *p, const char *e, Step &s) {
    if (*p != '/') return nullptr;
    const char *b = ++p;
    if (!name_start(*p)) return nullptr;
    for (++p; name_char(*p);) ++p;
    s.name = std::string_view(b, static_cast<size_t>(p - b));
    s.position = 0;
    if (*p == '[') {
        const char *d = ++p;
        uint64_t v = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            if (v > 0xFFFFFFFFu) return nullptr;
            v = v * 10 + static_cast<uint64_t>(*p - '0');
        }
        if (p == d || *p != ']' || v == 0) return nullptr;
        ++p;
        s.position = v;
    }
    return p <= e ? p : nullptr;
}

// Nodes matching a path of plain child steps, in document order, read step
// by step as the path is parsed, from the longest remembered prefix of the
// path on; false (and `out` untouched) when the path needs full XPath. The
// nodes each step leads to are remembered for the next read.
// The number of element children of `parent` named `name` (no namespace).
size_t count_children(IndexLock &lock, xmlNodePtr parent, std::string_view name) {
    const bool unbounded = lock.cache() == nullptr || parent->type == XML_DOCUMENT_NODE;
    size_t k = 0, seen = 0;
    xmlNodePtr c = parent->children;
    for (; c && (unbounded || seen < scan_limit); c = c->next, ++seen)
        if (name_is(c, name)) ++k;
    if (c == nullptr) return k;
    const std::vector<xmlNodePtr> *kids = indexed_children(lock.hold(), parent, name);
    return kids ? kids->size() : 0;
}

// With `count`, the matches are counted, not listed.
bool eval_simple(xmlDocPtr doc, IndexLock &lock, CacheMemo &memo, std::string_view path, NodeList &out,
                 size_t *count = nullptr) {
    const char *const b = path.data(), *const e = b + path.size();
    if (b == e) return false;
    NodeList lists[2];
    NodeList *context = &lists[0], *next = &lists[1];
    size_t depth = 0;  // remembered levels still true of this path
    if (lock.cache()) {
        for (size_t i = memo.levels; i-- > 0;) {
            const size_t end = memo.level_end[i];
            if (end < path.size() && b[end] == '/' && memcmp(b, memo.text, end) == 0) {
                depth = i + 1;
                break;
            }
        }
        memo.levels = depth;
    }
    const char *p = b;
    if (depth > 0) {
        const size_t level = depth - 1;
        context->append(memo.level_nodes[level], memo.level_nodes[level] + memo.level_count[level]);
        p = b + memo.level_end[level];
    } else {
        context->push_back(reinterpret_cast<xmlNodePtr>(doc));
    }
    bool record = lock.cache() != nullptr;
    while (p < e) {
        Step s;
        const char *q = parse_step(p, e, s);
        if (q == nullptr) return false;
        if (context->empty()) {  // nothing matches; the rest must still be plain
            p = q;
            continue;
        }
        // "P/x[k]" with P one remembered node: later reads of "P/x[j]" take
        // the j-th of its children named x.
        if (q == e && s.position != 0 && record && context->size() == 1 &&
            (*context)[0]->type != XML_DOCUMENT_NODE) {
            const size_t head_len = static_cast<size_t>(p - b) + 1 + s.name.size() + 1;
            if (head_len <= CacheMemo::text_room) {
                memo.step_valid = false;
                memcpy(memo.step_head, b, head_len - 1);  // the prefix, '/' and the name
                memo.step_head[head_len - 1] = '[';
                memo.head_len = head_len;
                // A parent of few children is read from the tree: no index of
                // it is made for a document read once.
                size_t seen = 0, k = 0;
                xmlNodePtr c = (*context)[0]->children;
                for (; c && seen < scan_limit; c = c->next, ++seen)
                    if (name_is(c, s.name)) memo.step_nodes[k++] = c;
                memo.step_small = c == nullptr;
                memo.step_count = k;
                memo.step_kids = memo.step_small ? nullptr : indexed_children(lock.hold(), (*context)[0], s.name);
                memo.step_valid = true;
            }
        }
        if (count && q == e && s.position == 0) {
            // The last step of a count: how many, without a list of them.
            // A few are listed after all and remembered: a reader counts
            // "P" before it reads "P/a", "P/b", ...
            size_t n = 0;
            for (xmlNodePtr c : *context) n += count_children(lock, c, s.name);
            *count = n;
            if (!record || n > CacheMemo::node_room || depth >= CacheMemo::level_room ||
                static_cast<size_t>(q - b) > CacheMemo::text_room)
                return true;
        }
        next->clear();
        for (xmlNodePtr n : *context) step_children(lock, n, s, *next);
        std::swap(context, next);
        const size_t end = static_cast<size_t>(q - b);
        record = record && depth < CacheMemo::level_room && end <= CacheMemo::text_room &&
                 context->size() <= CacheMemo::node_room;
        if (record) {
            const size_t start = static_cast<size_t>(p - b);  // text before it is the same
            memcpy(memo.text + start, p, end - start);
            memo.level_end[depth] = end;
            memo.level_count[depth] = context->size();
            std::copy(context->begin(), context->end(), memo.level_nodes[depth]);
            memo.levels = ++depth;
        }
        p = q;
    }
    if (count)
        *count = context->size();
    else
        out.append(context->begin(), context->end());
    return true;
}

// "P/x[k]" right after "P/x[j]": the k-th of the remembered children. False
// when the path is not of that form.
bool below_step_head(const CacheMemo &memo, const char *path, NodeList &out) {
    const char *head = memo.step_head;
    const size_t n = memo.head_len;
    // The head holds no NUL: a shorter path differs at its end.
    if (strncmp(path, head, n) != 0) return false;
    uint64_t v = 0;
    const char *p = path + n;
    for (;; ++p) {
        const unsigned d = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
        if (d > 9) break;
        if (v > 0xFFFFFFFFu) return false;
        v = v * 10 + d;
    }
    if (p == path + n || p[0] != ']' || p[1] != '\0' || v == 0) return false;
    if (memo.step_small) {
        if (v <= memo.step_count) out.push_back(memo.step_nodes[v - 1]);
        return true;
    }
    const std::vector<xmlNodePtr> *kids = memo.step_kids;
    if (kids && v <= kids->size()) out.push_back((*kids)[v - 1]);
    return true;
}

// Matches of any path: 0, or 22 for a bad path, no document or a result that
// is not a node set.
uint32_t eval_path(ozm_xml_doc_t doc, const char *path, NodeList &out, size_t *count = nullptr) {
    out.clear();
    if (doc == nullptr || path == nullptr) return 22;
    try {
        CacheMemo &memo = thread_memo();
        DocCache *cache = cache_of(doc, memo);
        if (cache && memo.step_valid && below_step_head(memo, path, out)) {
            if (count) *count = out.size();
            return 0;
        }
        const std::string_view p(path);
        IndexLock lock(cache);
        if (eval_simple(doc, lock, memo, p, out, count)) return 0;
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
    } else if (count) {
        *count = obj->nodesetval ? static_cast<size_t>(obj->nodesetval->nodeNr) : 0;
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
    DocInfo *info = ok ? new (std::nothrow) DocInfo : nullptr;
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
    doc->_private = const_cast<char *>(&parsed_here);
    doc->psvi = info;
    return doc;
}

void ozm_xml_free(ozm_xml_doc_t doc) {
    if (doc == nullptr) return;
    DocInfo *info = info_of(doc);
    if (info == nullptr) {
        xmlFreeDoc(doc);
        return;
    }
    doc->_private = nullptr;
    doc->psvi = nullptr;
    SharedDict *shared = info->dict;
    delete info;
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
