// The trace facility: module registration and one formatted line per message,
// to a capture hook or stderr. A fatal message is always followed by abort.
#include "rt.hpp"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace {

struct Module {
    Module(const char *n, uint16_t i) : name(n), id(i) {}
    std::string name;  // never changed once the module is listed
    uint16_t id;
    std::atomic<uint32_t> registrations{0};
};

struct Registry {
    // Recursive: a capture hook may itself trace.
    std::recursive_mutex mutex;
    std::deque<Module> modules;  // id n is modules[n - 1]; never removed, never moved
    // The module registered last: bundles register again at every create, so
    // a repeat of the same name is answered without the lock or the table.
    std::atomic<Module *> last{nullptr};
    std::unordered_map<std::string, uint16_t, ozmrt::StringHash, std::equal_to<>> ids;
    zumlog_capture_fn capture = nullptr;
    void *capture_ctx = nullptr;
    bool silent = false;
};

// Never destroyed: bundles may trace from their own destructors at exit.
Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

}  // namespace

extern "C" {

int zumlog_module_init_fn(const char *name, uint16_t *id, uint32_t *) {
    if (name == nullptr) return 22;
    Registry &r = registry();
    Module *m = r.last.load(std::memory_order_acquire);
    if (m == nullptr || strcmp(m->name.c_str(), name) != 0) {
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
        r.last.store(m, std::memory_order_release);
    }
    m->registrations.fetch_add(1, std::memory_order_relaxed);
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
        // A fatal line always reaches stderr as well: it is the last word of the process.
        if ((!r.capture && !r.silent) || severity == ZUMLOG_FATAL) {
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
    return it == r.ids.end() ? 0 : r.modules[it->second - 1].registrations.load(std::memory_order_relaxed);
}

}  // extern "C"
