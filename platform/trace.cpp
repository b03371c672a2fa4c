// The trace facility: module registration and one formatted line per message,
// to a capture hook or to the output the user chose (nothing by default). A
// fatal message always reaches stderr and is followed by abort.
#include "rt.hpp"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <deque>
#include <new>

namespace {

struct Module {
    Module(const char *n, uint16_t i) : name(n), id(i) {}
    std::string name;  // never changed once the module is listed
    uint16_t id;
    // Registrations made by threads that have ended, and by any thread once
    // its own counts are gone (at its exit).
    std::atomic<uint64_t> retired{0};
};

// A thread's registration counts, by module id, in pages made on the
// thread's first registration of a module in the page's range. Bundles
// register at every create, from every thread: each thread counts its own,
// with plain stores of the count it alone writes, so registering again shares
// no write with other threads. The counts are added up when asked for.
struct ThreadCounts {
    static constexpr size_t page_size = 256;
    std::atomic<std::atomic<uint32_t> *> pages[0x10000 / page_size] = {};
    // The module this thread registered last, and its count.
    Module *last = nullptr;
    std::atomic<uint32_t> *last_count = nullptr;
    ThreadCounts *next = nullptr, *prev = nullptr;  // the registry's list, under its lock

    std::atomic<uint32_t> *count_of(uint16_t id) const {
        std::atomic<uint32_t> *p = pages[id / page_size].load(std::memory_order_acquire);
        return p ? p + id % page_size : nullptr;
    }
};

struct Registry {
    // Recursive: a capture hook may itself trace.
    std::recursive_mutex mutex;
    std::deque<Module> modules;  // id n is modules[n - 1]; never removed, never moved
    ThreadCounts *threads = nullptr;  // the counts of the threads that registered and still run
    std::unordered_map<std::string, uint16_t, ozmrt::StringHash, std::equal_to<>> ids;
    zumlog_capture_fn capture = nullptr;
    void *capture_ctx = nullptr;
    bool silent = false;
    // Where lines go (null: nowhere), and the least severe one written (the
    // severities count up from 0, fatal, to 7, debug).
    FILE *out = nullptr;
    bool own_out = false;
    int min_severity = ZUMLOG_FATAL;

    Registry() { from_environment(); }
    void from_environment();
    int set_output(const char *where, int severity);
};

// Severity by name or number; -1 when it is neither.
int severity_named(const char *s) {
    static const struct {
        const char *name;
        int severity;
    } names[] = {{"fatal", ZUMLOG_FATAL}, {"err", ZUMLOG_ERR}, {"error", ZUMLOG_ERR},
                 {"info", ZUMLOG_INFO},   {"debug", ZUMLOG_DEBUG}};
    if (s[0] >= '0' && s[0] <= '7' && s[1] == '\0') return s[0] - '0';
    for (const auto &n : names)
        if (strcasecmp(s, n.name) == 0) return n.severity;
    return -1;
}

int Registry::set_output(const char *where, int severity) {
    if (severity < ZUMLOG_FATAL || severity > ZUMLOG_DEBUG) return 22;
    FILE *f = nullptr;
    bool own = false;
    if (where != nullptr && where[0] != '\0') {
        if (strcmp(where, "stderr") == 0) {
            f = stderr;
        } else {
            f = fopen(where, "ae");
            if (f == nullptr) return errno ? errno : 2;
            own = true;
        }
    }
    if (own_out && out) fclose(out);
    out = f;
    own_out = own;
    min_severity = severity;
    return 0;
}

// OZM_TRACE names where lines go ("stderr" or a file, appended to), and
// OZM_TRACE_LEVEL the least severe one written (a name or 0-7; debug when
// only OZM_TRACE is set). What cannot be used is ignored.
void Registry::from_environment() {
    const char *where = getenv("OZM_TRACE");
    const char *level = getenv("OZM_TRACE_LEVEL");
    int severity = level && level[0] ? severity_named(level) : ZUMLOG_DEBUG;
    if (where && where[0] && severity >= 0) set_output(where, severity);
}

// Never destroyed: bundles may trace from their own destructors at exit.
Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

// The calling thread's counts (null before its first registration, and again
// once it has ended), kept in plain thread-local words so that reading them
// needs no initialisation check; the guard folds them into the modules' totals
// when the thread ends.
thread_local ThreadCounts *thread_counts = nullptr;
thread_local bool thread_ended = false;

struct ThreadGuard {
    ~ThreadGuard() {
        ThreadCounts *t = thread_counts;
        thread_counts = nullptr;
        thread_ended = true;
        if (t == nullptr) return;
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        for (size_t i = 0; i < r.modules.size(); ++i)
            if (std::atomic<uint32_t> *c = t->count_of(static_cast<uint16_t>(i + 1)))
                r.modules[i].retired.fetch_add(c->load(std::memory_order_relaxed), std::memory_order_relaxed);
        (t->prev ? t->prev->next : r.threads) = t->next;
        if (t->next) t->next->prev = t->prev;
        for (auto &p : t->pages) delete[] p.load(std::memory_order_relaxed);
        delete t;
    }
};

// Under the registry's lock: the calling thread's count of module m, made if
// needed; null once the thread has ended or when memory ran out.
std::atomic<uint32_t> *own_count(Registry &r, const Module &m) {
    if (thread_ended) return nullptr;
    ThreadCounts *t = thread_counts;
    if (t == nullptr) {
        static thread_local ThreadGuard guard;  // made before the counts it frees
        (void)guard;
        t = new (std::nothrow) ThreadCounts;
        if (t == nullptr) return nullptr;
        t->next = r.threads;
        if (r.threads) r.threads->prev = t;
        r.threads = t;
        thread_counts = t;
    }
    auto &page = t->pages[m.id / ThreadCounts::page_size];
    if (page.load(std::memory_order_relaxed) == nullptr) {
        auto *p = new (std::nothrow) std::atomic<uint32_t>[ThreadCounts::page_size]();
        if (p == nullptr) return nullptr;
        page.store(p, std::memory_order_release);
    }
    return t->count_of(m.id);
}

// One more registration by the owning thread: it alone writes the count.
inline void bump(std::atomic<uint32_t> *c) { c->store(c->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

}  // namespace

extern "C" {

int zumlog_module_init_fn(const char *name, uint16_t *id, uint32_t *) {
    if (name == nullptr) return 22;
    // A repeat of the thread's last registration: no lock, no table, no
    // shared write.
    ThreadCounts *t = thread_counts;
    Module *m = t ? t->last : nullptr;
    if (m != nullptr && strcmp(m->name.c_str(), name) == 0) {
        bump(t->last_count);
    } else {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        try {
            auto it = r.ids.find(std::string_view(name));
            if (it != r.ids.end()) {
                m = &r.modules[it->second - 1];
            } else {
                if (r.modules.size() >= 0xFFFF) return 12;
                const auto n = static_cast<uint16_t>(r.modules.size() + 1);
                m = &r.modules.emplace_back(name, n);
                r.ids.emplace(name, n);
            }
        } catch (...) {
            return 12;
        }
        if (std::atomic<uint32_t> *c = own_count(r, *m)) {
            bump(c);
            thread_counts->last = m;
            thread_counts->last_count = c;
        } else {
            m->retired.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // Modules register again from any thread while others read their id:
    // the store is atomic, and only made when the id changes.
    if (id && __atomic_load_n(id, __ATOMIC_RELAXED) != m->id) __atomic_store_n(id, m->id, __ATOMIC_RELAXED);
    return 0;
}

void zumlog_wrapper(uint16_t id, int severity, int, const char *fmt, ...) {
    std::string text;
    if (fmt) {
        char small[512];
        va_list ap;
        va_start(ap, fmt);
        va_list again;
        va_copy(again, ap);
        int n = vsnprintf(small, sizeof small, fmt, ap);
        if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
            text.assign(small, static_cast<size_t>(n));
        } else if (n >= 0) {
            text.resize(static_cast<size_t>(n) + 1);
            vsnprintf(text.data(), text.size(), fmt, again);
            text.resize(static_cast<size_t>(n));
        }
        va_end(again);
        va_end(ap);
    }
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        const char *module = id >= 1 && id <= r.modules.size() ? r.modules[id - 1].name.c_str() : "zumlog";
        if (r.capture) {
            r.capture(r.capture_ctx, module, severity, text.c_str());
        }
        const bool fatal = severity == ZUMLOG_FATAL;
        if (!r.capture && !r.silent && r.out && severity <= r.min_severity && r.out != stderr) {
            fprintf(r.out, "%s: %s\n", module, text.c_str());
            fflush(r.out);
        }
        // A fatal line always reaches stderr: it is the last word of the process.
        if ((!r.capture && !r.silent && r.out == stderr && severity <= r.min_severity) || fatal) {
            fprintf(stderr, "%s: %s\n", module, text.c_str());
            fflush(stderr);
        }
    }
    if (severity == ZUMLOG_FATAL) abort();
}

void zumlog_set_capture(zumlog_capture_fn fn, void *ctx) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.capture = fn;
    r.capture_ctx = fn ? ctx : nullptr;
}

int zumlog_set_output(const char *where, int min_severity) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return r.set_output(where, min_severity);
}

void zumlog_set_silent(int on) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.silent = on != 0;
}

uint32_t zumlog_registration_count(const char *name) {
    if (name == nullptr) return 0;
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.ids.find(std::string_view(name));
    if (it == r.ids.end()) return 0;
    const Module &m = r.modules[it->second - 1];
    uint64_t n = m.retired.load(std::memory_order_relaxed);
    for (const ThreadCounts *t = r.threads; t; t = t->next)
        if (const std::atomic<uint32_t> *c = t->count_of(m.id)) n += c->load(std::memory_order_relaxed);
    return static_cast<uint32_t>(n);
}

}  // extern "C"
