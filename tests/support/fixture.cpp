/*
 * Connects a runtime handle to recording hooks, so tests can see its allocations, releases, logged
 * writes and counter updates, and can make chosen allocations fail. Handle installs the hooks with
 * two contexts: the instance hooks receive its Recorder, while the metadata allocator receives the
 * Handle itself. Blocks still held at destruction are freed there, so a leak has to be checked for
 * earlier with expect_no_leaks(). TraceCapture collects log lines in a similar way through a
 * process-wide hook.
 */
#include "support/fixture.hpp"

#include <cstdio>
#include <cstdlib>

namespace kvotest {

const char *mode_name(Mode m) {
    switch (m) {
    case Mode::no_block: return "no_block";
    case Mode::off: return "off";
    case Mode::tracked: return "tracked";
    }
    return "?";
}

// One entry must cover the whole range; adjacent entries are not joined. A write of 8 bytes at
// offset 8 covers 4 bytes at offset 12, but not 8 bytes there.
bool Recorder::logged(const void *addr, uint32_t len) const {
    auto *a = static_cast<const uint8_t *>(addr);
    for (const auto &w : writes) {
        auto *b = static_cast<const uint8_t *>(w.addr);
        if (b <= a && a + len <= b + w.len) return true;
    }
    return false;
}

namespace {

void *alloc_hook(void *ctx, uint32_t, uint32_t size) {
    auto *r = static_cast<Recorder *>(ctx);
    ++r->alloc_calls;
    // The counter is already raised, so calls count from 1 and failed ones count too. With fail_at
    // 3, call 3 fails and call 4 succeeds, unless fail_from_then_on is set.
    if (r->fail_at != 0 &&
        (r->alloc_calls == r->fail_at || (r->fail_from_then_on && r->alloc_calls > r->fail_at)))
        return nullptr;
    // malloc(0) may return null, which would look like a failed allocation; the recorded size
    // stays 0.
    void *p = malloc(size ? size : 1);
    if (p) {
        r->allocs.emplace_back(size, p);
        r->live[p] = size;
    }
    return p;
}

void release_hook(void *ctx, uint32_t, void *mem) {
    auto *r = static_cast<Recorder *>(ctx);
    // Logged before the null check, so null releases appear in the list as well.
    r->releases.push_back(mem);
    if (mem == nullptr) return;
    auto it = r->live.find(mem);
    if (it == r->live.end()) {
        r->double_release = true;
        return;  // not ours or already released: never free twice
    }
    r->live.erase(it);
    free(mem);
}

void write_log_hook(void *ctx, const void *addr, uint32_t len, uint32_t oid) {
    static_cast<Recorder *>(ctx)->writes.push_back({addr, len, oid});
}

void counter_hook(void *ctx, const void *counter, int64_t delta, uint32_t oid) {
    static_cast<Recorder *>(ctx)->counters.push_back({counter, delta, oid});
}

}  // namespace

// Kept out of the unnamed namespace because Handle's friend declaration names
// kvotest::meta_alloc_hook; inside it, this would be a different function without access to the
// private members.
void *meta_alloc_hook(void *ctx, uint32_t, uint32_t size) {
    auto *self = static_cast<Handle *>(ctx);
    ++self->rec_.meta_calls;
    // Unlike fail_at, this limit makes all later calls fail too.
    if (self->rec_.meta_fail_at != 0 && self->rec_.meta_calls >= self->rec_.meta_fail_at)
        return nullptr;
    void *p = calloc(1, size);
    if (p) self->meta_blocks_.push_back(p);
    return p;
}

Handle::Handle(Mode mode, bool per_handle_type_info) {
    h_ = ozm_handle_new();
    if (h_ == nullptr) abort();
    // The handle keeps pointers to rec_ and to this object, which is why Handle can't be copied.
    h_->hook_ctx = &rec_;
    h_->alloc = alloc_hook;
    h_->release = release_hook;
    h_->write_log = write_log_hook;
    h_->counter_write = counter_hook;
    h_->meta_ctx = this;
    h_->meta_alloc = meta_alloc_hook;
    set_mode(mode);
    ozm_handle_set_per_handle_type_info(h_, per_handle_type_info ? 1 : 0);
}

// The handle goes first, while its hooks and metadata blocks still exist. What then remains in
// live was not released, so nothing is freed twice.
Handle::~Handle() {
    ozm_handle_free(h_);
    for (void *p : meta_blocks_) free(p);
    for (auto &[p, size] : rec_.live) free(p);
}

void Handle::set_mode(Mode mode) {
    switch (mode) {
    case Mode::no_block: ozm_handle_set_tracking(h_, OZM_TRACKING_NO_BLOCK); break;
    case Mode::off: ozm_handle_set_tracking(h_, OZM_TRACKING_OFF); break;
    case Mode::tracked: ozm_handle_set_tracking(h_, OZM_TRACKING_ON); break;
    }
}

void Handle::expect_no_leaks() const {
    EXPECT_TRUE(rec_.live.empty()) << rec_.live.size() << " block(s) still allocated";
    EXPECT_FALSE(rec_.double_release) << "a block was released that was not allocated";
}

TraceCapture::TraceCapture() { zumlog_set_capture(hook, this); }
// Clears the hook rather than restoring an earlier one, so captures must not overlap.
TraceCapture::~TraceCapture() { zumlog_set_capture(nullptr, nullptr); }

void TraceCapture::hook(void *ctx, const char *module, int severity, const char *line) {
    static_cast<TraceCapture *>(ctx)->lines_.push_back({module ? module : "", severity, line});
}

bool TraceCapture::contains(const std::string &text) const { return count(text) > 0; }

// Counts matching lines, not occurrences: a line holding the text twice adds 1.
size_t TraceCapture::count(const std::string &text) const {
    size_t n = 0;
    for (const auto &l : lines_)
        if (l.text.find(text) != std::string::npos) ++n;
    return n;
}

// Returns a copy, so a test can take one before and one after an operation and compare.
Counts counts(const ozm_type_info_t &ti) {
    const ozm_variant_record_t &r = ti.varinfo->records[0];
    return {r.created, r.destroyed, r.live};
}

std::string hex(const uint8_t *data, size_t len) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < len; ++i) {
        snprintf(b, sizeof b, "%02x", data[i]);
        if (i) s += ' ';
        s += b;
    }
    return s;
}

std::string hex(const std::vector<uint8_t> &v) { return hex(v.data(), v.size()); }

ozm_xml_doc_t parse_xml(const std::string &text) {
    char msg[256] = "";
    ozm_xml_doc_t doc = ozm_xml_parse(text.data(), text.size(), msg, sizeof msg);
    // A non-fatal check: the test carries on and the caller receives the null document.
    EXPECT_NE(doc, nullptr) << msg;
    return doc;
}

}  // namespace kvotest
