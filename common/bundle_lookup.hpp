// Finding a bundle and its types in the runtime's module list, for the tool,
// the fuzzers, the tests and the benchmarks. The walk stops after as many
// nodes as the list counts, so that a damaged list cannot loop it.
#pragma once

#include <ozm/ozm_runtime.h>

#include <cstring>

namespace kvo_bundle {

inline constexpr const char *own = "kvo_comm";

// The registered bundle named `name`, or null.
inline const ozm_bundle_node_t *find(const char *name = own) {
    uint32_t seen = 0;
    for (const ozm_bundle_node_t *b = ozm_module_tot_root.first; b != nullptr && seen <= ozm_module_tot_root.count;
         b = b->link.next, ++seen)
        if (b->name != nullptr && strcmp(b->name, name) == 0) return b;
    return nullptr;
}

// Calls f(const ozm_type_info_t &) for every type of bundle `name` in type
// table order.
template <class F>
void each_type(F &&f, const char *name = own) {
    const ozm_bundle_node_t *b = find(name);
    if (b == nullptr || b->types == nullptr) return;
    for (int i = 0; b->types[i] != nullptr; ++i) f(*b->types[i]);
}

// The type info record of type `type` in bundle `name`, or null.
inline const ozm_type_info_t *type_info(const char *type, const char *name = own) {
    const ozm_type_info_t *found = nullptr;
    each_type([&](const ozm_type_info_t &t) {
        if (found == nullptr && strncmp(t.type_name, type, 64) == 0 && strlen(type) < 64) found = &t;
    }, name);
    return found;
}

}  // namespace kvo_bundle
