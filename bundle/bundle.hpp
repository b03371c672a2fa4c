// Bundle level: type info records, type table, module-list registration,
// per-handle type info, the handler slot, trace registration, variant dump.
#pragma once

#include "bundle/kvo_core.hpp"

#include <kvo_comm/bundle.h>

namespace kvo::bundle {

// The NULL-terminated type table, in type table order (type_count records).
extern KVO_HIDDEN ozm_type_info_t *const type_table[];
#include "type_count.inc"

// The cache line a type's variant record (and so its created, destroyed and
// live counters) has to itself: the only data that operations on different
// threads write, kept apart from every other type's and from what is only
// read (type info records, variant info).
constexpr size_t cache_line = 64;
struct alignas(cache_line) CounterLine {
    ozm_variant_record_t rec;
};
static_assert(sizeof(CounterLine) == cache_line, "one variant record per cache line");

KVO_HIDDEN void typeinfo_initialize(ozm_handle_t *h, uint32_t oid, uint32_t *slot);
KVO_HIDDEN void variant_dump(kvo_comm_print_fn print);
KVO_HIDDEN void *handler_register(void *handler);
KVO_HIDDEN void *handler_unregister();
KVO_HIDDEN int trace_init();

}  // namespace kvo::bundle
