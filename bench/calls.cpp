// Fails when a floor makes other runtime calls than the library: for each
// floor of floor.cpp, one round trip (and the two-timestamp lifecycle) of the
// library and one of the floor, on the same handle, each call to the runtime
// and to the handle's hooks counted by name. Any count that differs is
// printed and the exit status is 1 (bench/run.sh stops there).
//
// Every function the library imports from the runtime is defined in this
// executable as a two-instruction trampoline (count, jump to the runtime's
// own), so the library's calls and the floors' alike reach the counter
// without a signature of their own. The list is generated from the
// libraries' symbol tables (runtime_calls.py).
#include "common.hpp"
#include "floor.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <string>

enum : unsigned {
#define KB_SPY(name, i) kb_call_##name = i,
#include "runtime_calls.inc"
#undef KB_SPY
    kb_call_count
};

extern "C" {
uint64_t kb_calls[kb_call_count];
void *kb_real[kb_call_count];
}

#if defined(__x86_64__) && defined(__ELF__)
#define KB_STR(x) #x
#define KB_SPY(name, i)                                                                              \
    asm(".text\n\t.globl " #name "\n\t.type " #name ", @function\n" #name ":\n\t"                    \
        "addq $1, kb_calls+8*" KB_STR(i) "(%rip)\n\tjmp *kb_real+8*" KB_STR(i) "(%rip)\n\t.size " #name \
        ", .-" #name "\n");
#include "runtime_calls.inc"
#undef KB_SPY
constexpr bool counting = true;
#else
constexpr bool counting = false;
#endif

namespace {

const char *const call_names[] = {
#define KB_SPY(name, i) #name,
#include "runtime_calls.inc"
#undef KB_SPY
};

__attribute__((constructor(101))) void resolve() {
#define KB_SPY(name, i) kb_real[i] = dlsym(RTLD_NEXT, #name);
#include "runtime_calls.inc"
#undef KB_SPY
}

// The handle's hooks, counted as calls of their own.
uint64_t hooks[4];
const char *const hook_names[] = {"hook alloc", "hook release", "hook write_log", "hook counter_write"};

void *alloc(void *, uint32_t, uint32_t size) {
    ++hooks[0];
    return malloc(size ? size : 1);
}
void release(void *, uint32_t, void *p) {
    ++hooks[1];
    free(p);
}
void write_log(void *, const void *, uint32_t, uint32_t) { ++hooks[2]; }
void counter_write(void *, const void *, int64_t, uint32_t) { ++hooks[3]; }

using Counts = std::map<std::string, uint64_t>;

template <class F>
Counts count(F f) {
    memset(kb_calls, 0, sizeof kb_calls);
    memset(hooks, 0, sizeof hooks);
    f();
    Counts c;
    for (unsigned i = 0; i < kb_call_count; ++i)
        if (kb_calls[i]) c[call_names[i]] = kb_calls[i];
    for (unsigned i = 0; i < 4; ++i)
        if (hooks[i]) c[hook_names[i]] = hooks[i];
    return c;
}

// Prints the differences; true when there are none.
bool same(const std::string &what, const Counts &lib, const Counts &floor) {
    uint64_t total = 0;
    for (const auto &[name, n] : lib) total += n;
    bool ok = true;
    Counts all = lib;
    for (const auto &[name, n] : floor) all.emplace(name, 0);
    for (const auto &[name, unused] : all) {
        (void)unused;
        const uint64_t a = lib.count(name) ? lib.at(name) : 0, b = floor.count(name) ? floor.at(name) : 0;
        if (a != b) {
            if (ok) printf("%s: the floor's runtime calls differ from the library's\n", what.c_str());
            printf("  %-36s library %llu, floor %llu\n", name.c_str(), static_cast<unsigned long long>(a),
                   static_cast<unsigned long long>(b));
            ok = false;
        }
    }
    if (ok) printf("%-36s %3llu calls, the same\n", what.c_str(), static_cast<unsigned long long>(total));
    return ok;
}

ozm_handle_t *counted_handle(bool tracked) {
    ozm_handle_t *h = kb::new_handle(tracked, false);
    h->alloc = alloc;
    h->release = release;
    h->write_log = write_log;
    h->counter_write = counter_write;
    return h;
}

}  // namespace

int main() {
    zumlog_set_silent(1);
    if (!counting) {
        printf("runtime-call check: not on this platform (x86-64 ELF only), skipped\n");
        return 0;
    }
    std::vector<uint8_t> buf(kb::room);
    bool ok = true;
    for (bool tracked : {false, true}) {
        ozm_handle_t *h = counted_handle(tracked);
        const std::string mode = tracked ? " (tracked)" : "";
        for (const kb::KvoCase &c : kb::kvo_cases()) {
            const kb::Floor *f = kb::floor_of(c.type);
            if (f == nullptr || (tracked && !f->tracked)) continue;
            void *src = c.ops.create(h, kb::oid), *dst = c.ops.create(h, kb::oid);
            c.fill(h, src);
            uint32_t err = 0;
            // Once before counting: what a first call sets up is not a round trip's.
            uint32_t n = c.ops.marshal(h, kb::oid, buf.data(), src, kb::room, &err);
            c.ops.unmarshal(h, kb::oid, buf.data(), dst, static_cast<int32_t>(n), 1, &err);
            const Counts lib = count([&] {
                n = c.ops.marshal(h, kb::oid, buf.data(), src, kb::room, &err);
                c.ops.unmarshal(h, kb::oid, buf.data(), dst, static_cast<int32_t>(n), 1, &err);
            });
            const Counts fl = count([&] {
                n = f->marshal(h, buf.data(), src, kb::room, &err);
                f->unmarshal(h, buf.data(), dst, static_cast<int32_t>(n), &err);
            });
            ok &= err == 0;
            ok &= same(std::string(c.type) + " round trip" + mode, lib, fl);
            c.ops.destroy(h, kb::oid, src);
            c.ops.destroy(h, kb::oid, dst);
        }
        kb::kvo_lifecycle(h, buf.data(), kb::room);
        kb::floor_lifecycle(h, buf.data(), kb::room);
        const Counts lib = count([&] { kb::kvo_lifecycle(h, buf.data(), kb::room); });
        const Counts fl = count([&] { kb::floor_lifecycle(h, buf.data(), kb::room); });
        ok &= same("timestamp lifecycle" + mode, lib, fl);
        ozm_handle_free(h);
    }
    if (!ok) printf("runtime-call check FAILED\n");
    return ok ? 0 : 1;
}
