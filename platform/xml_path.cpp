// Path lookup over a parsed document. Paths made only of child steps with
// plain names and numeric positions (`/a/b[3]/c`) are answered from a
// per-document index of children by name, so reading `P/x[k]` for k = 1..n
// stays linear; any other path goes to libxml2's XPath engine. Documents are
// not to be changed after parsing.
#include "xml_internal.hpp"

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using ozmrt::xml::DocInfo;
using ozmrt::xml::NodeList;
using ozmrt::xml::info_of;

namespace {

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

// The record of a parsed document with the index its reads fill.
struct IndexedDoc : DocInfo {
    DocCache cache;
};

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
    DocCache *c = &static_cast<IndexedDoc *>(info)->cache;
    m.doc = doc;
    m.cache = c;
    m.serial = info->serial;
    m.levels = 0;
    m.step_valid = false;
    return c;
}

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

// Nodes matching a path of plain child steps, in document order, read step
// by step as the path is parsed, from the longest remembered prefix of the
// path on; false (and `out` untouched) when the path needs full XPath. The
// nodes each step leads to are remembered for the next read.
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

}  // namespace

namespace ozmrt {
namespace xml __attribute__((visibility("hidden"))) {

DocInfo *new_doc_info() { return new (std::nothrow) IndexedDoc; }

void free_doc_info(DocInfo *info) { delete static_cast<IndexedDoc *>(info); }

uint32_t eval_path(ozm_xml_doc_t doc, const char *path, NodeList &out, size_t *count) {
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

}  // namespace xml
}  // namespace ozmrt
