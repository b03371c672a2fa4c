// Test support: handles of every mode, and a recorder of what the handle's
// hooks and the trace facility see.
#pragma once

#include <ozm/ozm_platform.h>
#include <kvo_comm/kvo_comm.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kvotest {

enum class Mode {
    no_block,  // no state-tracking block
    off,       // marker 0xDDDD
    tracked,   // marker 0xEEEE
};
const char *mode_name(Mode m);
inline constexpr Mode all_modes[] = {Mode::no_block, Mode::off, Mode::tracked};

struct WriteLog {
    const void *addr;
    uint32_t len;
    uint32_t oid;
};
struct CounterWrite {
    const void *counter;
    int64_t delta;
    uint32_t oid;
};
struct TraceLine {
    std::string module;
    int severity;
    std::string text;
};

// Records the hooks of one handle. The instance allocator can be told to fail
// its k-th call (counting from 1) or every call from then on; live blocks are
// tracked so a test can assert that nothing leaked or was released twice.
struct Recorder {
    std::vector<WriteLog> writes;
    std::vector<CounterWrite> counters;
    std::vector<std::pair<uint32_t, void *>> allocs;  // size, block
    std::vector<void *> releases;
    std::map<void *, uint32_t> live;                  // block -> size
    uint32_t alloc_calls = 0;
    uint32_t fail_at = 0;          // 0: never fail
    bool fail_from_then_on = false;
    uint32_t meta_calls = 0;
    uint32_t meta_fail_at = 0;
    bool double_release = false;   // set when a block not live was released
    void clear_logs() { writes.clear(); counters.clear(); allocs.clear(); releases.clear(); }
    // Write-log entries that cover [addr, addr + len).
    bool logged(const void *addr, uint32_t len) const;
};

// A handle with recording hooks. Destroying it checks nothing by itself;
// tests call expect_no_leaks() where it matters.
class Handle {
  public:
    explicit Handle(Mode mode = Mode::no_block, bool per_handle_type_info = false);
    ~Handle();
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    ozm_handle_t *get() const { return h_; }
    operator ozm_handle_t *() const { return h_; }
    ozm_handle_t *operator->() const { return h_; }
    Recorder &rec() { return rec_; }
    void set_mode(Mode mode);
    void expect_no_leaks() const;

  private:
    ozm_handle_t *h_;
    Recorder rec_;
    std::vector<void *> meta_blocks_;
    friend void *meta_alloc_hook(void *, uint32_t, uint32_t);
};

// Captures trace lines for as long as it lives (and keeps stderr quiet).
class TraceCapture {
  public:
    TraceCapture();
    ~TraceCapture();
    const std::vector<TraceLine> &lines() const { return lines_; }
    bool contains(const std::string &text) const;  // a line containing text
    size_t count(const std::string &text) const;
    void clear() { lines_.clear(); }

  private:
    std::vector<TraceLine> lines_;
    static void hook(void *ctx, const char *module, int severity, const char *line);
};

// Counters of a type's variant record 0.
struct Counts {
    uint64_t created, destroyed, live;
};
Counts counts(const ozm_type_info_t &ti);

// Hex text of a byte run ("0a ff ...") for readable assertion failures.
std::string hex(const uint8_t *data, size_t len);
std::string hex(const std::vector<uint8_t> &v);

// Parses an XML document with the runtime's parser; fails the test when it does not parse.
ozm_xml_doc_t parse_xml(const std::string &text);

}  // namespace kvotest
