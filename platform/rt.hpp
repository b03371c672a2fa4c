// Private state of the runtime stand-in: what hangs off a handle's `rt`, and
// the helpers the codec, text and XML sources share.
#pragma once

#include "common/copy_small.hpp"
#include "ozm/ozm_platform.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ozmrt {

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct DomainEntry {
    int8_t variant = 0;
    uint32_t error = 0;
};

struct OidMapping {
    uint32_t refs = 0;
    uint32_t err = 0;
};

struct RaData {
    uint64_t ra = 0;
    uint8_t flag = 0;
};

struct Runtime {
    ozm_sttr_block_t sttr_block{OZM_STTR_MARKER_OFF, 0};
    bool epoch_to_slot = true;
    uint32_t hd_error = 0;
    ozm_runtime_stats_t stats{};
    // Type-info database of the handle, keyed by digest text.
    std::map<std::string, ozm_type_info_t *, std::less<>> tidb;
    // Blocks handed out by the default metadata allocator.
    std::vector<void *> meta_blocks;
    std::unordered_map<const void *, OidMapping> oid_mappings;
    std::unordered_map<const void *, uint32_t> sttr_offsets;
    std::unordered_map<const void *, RaData> ra_data;
    std::vector<uint8_t> workspace;
};

inline Runtime *rt(const ozm_handle_t *h) { return h ? static_cast<Runtime *>(h->rt) : nullptr; }

// True when the caller's slot already holds an error: the service does nothing.
inline bool pending(const uint32_t *slot) { return slot != nullptr && *slot != 0; }

// *slot := code (when there is a slot) and the handle's stored error := code.
inline void fail(ozm_handle_t *h, uint32_t *slot, uint32_t code) {
    if (slot) *slot = code;
    ozm_store_err(h, code);
}

inline void write_log(ozm_handle_t *h, const void *addr, uint32_t len, uint32_t oid) {
    if (h && h->write_log) h->write_log(h->hook_ctx, addr, len, oid);
}

// Bounded output of n characters: at most room - 1 of them, always terminated
// when room > 0; a cut sets error 28. Returns the characters written.
uint32_t put(ozm_handle_t *h, char *buf, uint32_t room, const char *text, size_t n, uint32_t *slot);
inline uint32_t put(ozm_handle_t *h, char *buf, uint32_t room, const std::string &s, uint32_t *slot) {
    return put(h, buf, room, s.data(), s.size(), slot);
}

using kvo_util::copy_small;

// Bounded output built piece by piece, with put()'s result: at most room - 1
// characters, terminated when room > 0, error 28 when anything was cut. Each
// piece goes straight into the caller's buffer (text codecs run once per
// field, so they must not allocate).
class Writer {
public:
    Writer(char *buf, uint32_t room) : buf_(buf), fit_(buf == nullptr || room == 0 ? 0 : room - 1), room_(buf ? room : 0) {}
    void add(const char *s, size_t n) {
        if (n == 0) return;
        if (w_ < fit_) {
            const size_t k = n < fit_ - w_ ? n : fit_ - w_;
            copy_small(buf_ + w_, s, k);
            w_ += k;
        }
        total_ += n;
    }
    void add(std::string_view s) { add(s.data(), s.size()); }
    void add(char c) {
        if (w_ < fit_) buf_[w_++] = c;
        ++total_;
    }
    void spaces(size_t n) {
        static constexpr char blanks[] = "                ";  // 16
        if (w_ < fit_) {
            const size_t k = n < fit_ - w_ ? n : fit_ - w_;
            if (k <= 16)
                copy_small(buf_ + w_, blanks, k);
            else
                memset(buf_ + w_, ' ', k);
            w_ += k;
        }
        total_ += n;
    }
    void decimal(uint64_t v) {
        char d[20];
        char *e = d + sizeof d, *p = e;
        do *--p = static_cast<char>('0' + v % 10);
        while ((v /= 10) != 0);
        add(p, static_cast<size_t>(e - p));
    }
    uint32_t finish(ozm_handle_t *h, uint32_t *slot) {
        if (room_ > 0) buf_[w_] = '\0';
        if (w_ < total_) fail(h, slot, 28);
        return static_cast<uint32_t>(w_);
    }

private:
    char *buf_;
    size_t fit_;
    uint32_t room_;
    size_t w_ = 0;
    uint64_t total_ = 0;
};

// XML text of a value: escaped when every byte is printable ASCII, else hex
// with the encoding attribute. The element's start tag carries `state` when it
// is non-zero.
void xml_value_element(Writer &out, const char *name, const char *text, size_t n, uint8_t state);

// Text of a value or path inside a one-line message: control characters,
// DEL, the backslash and the quote escaped (\n, \r, \t, \\, \', \xHH), and
// what lies past `keep` bytes cut, marked by "..." at the end.
std::string message_text(std::string_view s, size_t keep);

// The value at path: in the document when it is one text node, else in
// `own`; hex-decoded when marked so. Returns 0, 2 (no node), 12 (no memory)
// or 22 (bad path, bad hex, no document).
struct ElementText {
    std::string_view view;
    std::string own;
};
uint32_t element_text(ozm_xml_doc_t doc, const char *path, ElementText &out);

// Reads the value at path into a string (hex-decoded when marked so).
// Returns 0, 2 (no node) or 22 (bad path, bad hex, no document).
uint32_t element_value(ozm_xml_doc_t doc, const char *path, std::string &out);

}  // namespace ozmrt
