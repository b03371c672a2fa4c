// What the XML sources share: the record kept with each parsed document
// (xml_parse.cpp makes it, xml_path.cpp fills its index), and the node lists
// and path evaluation the readers (xml_read.cpp) are built on. None of it is
// exported: the namespace is hidden. The index's own types stay in
// xml_path.cpp with internal linkage, since GCC gives some instantiations of
// standard templates over a hidden type (member templates of the hash
// table's helpers) default visibility.
#pragma once

#include "rt.hpp"

#include <libxml/tree.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ozmrt {
namespace xml __attribute__((visibility("hidden"))) {

// The thread's dictionary that small documents share (xml_parse.cpp).
struct SharedDict;

// What the stand-in keeps with each document it parsed. Such a document's
// `_private` holds the address of `parsed_here` (a document made elsewhere,
// whose `_private` is its maker's, is never mistaken for one of ours), and its
// `psvi` this record, which is the head of one that also holds the index the
// reads fill (see new_doc_info).
struct DocInfo {
    uint64_t serial;   // unique to the parse: tells a document from a later one at its address
    SharedDict *dict;  // the dictionary it shares, or null for a dictionary of its own
};
extern const char parsed_here;

inline DocInfo *info_of(xmlDocPtr doc) {
    return doc->_private == &parsed_here ? static_cast<DocInfo *>(doc->psvi) : nullptr;
}

// A record with an empty index for a document just parsed (its serial and
// dictionary still to be set), or null when memory ran out; freed by
// free_doc_info. Both in xml_path.cpp, which alone knows the index.
DocInfo *new_doc_info();
void free_doc_info(DocInfo *info);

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
    // Inlined into every caller: path evaluation appends each node it finds,
    // and GCC would otherwise call it from the sources that share the list.
    [[gnu::always_inline]] void push_back(const T &v) {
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

// Matches of any path: 0, 12 (no memory), or 22 for a bad path, no document
// or a result that is not a node set. With `count`, the matches are counted
// into it and not listed.
uint32_t eval_path(ozm_xml_doc_t doc, const char *path, NodeList &out, size_t *count = nullptr);

}  // namespace xml
}  // namespace ozmrt
