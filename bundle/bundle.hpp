// Bundle level: type info records, type table, module-list registration,
// per-handle type info, the handler slot, trace registration, variant dump.
#pragma once

#include "bundle/kvo_core.hpp"

#include <kvo_comm/bundle.h>

namespace kvo::bundle {

// The NULL-terminated type table, in type table order (type_count records).
extern KVO_HIDDEN ozm_type_info_t *const type_table[];
#include "type_count.inc"

KVO_HIDDEN void typeinfo_initialize(ozm_handle_t *h, uint32_t oid, uint32_t *slot);
KVO_HIDDEN void variant_dump(kvo_comm_print_fn print);
KVO_HIDDEN void *handler_register(void *handler);
KVO_HIDDEN void *handler_unregister();
KVO_HIDDEN int trace_init();

}  // namespace kvo::bundle
