#include "bundle/kvo_core.hpp"

#include <kvo_comm/bundle.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace kvo {

void fatal(const char *text) {
    zumlog_wrapper(g_ozm_kvo_comm_type_trace_module_id, ZUMLOG_FATAL, 0, "(FATAL): %s", text);
    abort();
}

void trace(int severity, const char *fmt, ...) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    zumlog_wrapper(g_ozm_kvo_comm_type_trace_module_id, severity, 0, "%s", line);
}

uint32_t format(char *buf, uint32_t room, const char *fmt, ...) {
    if (room == 0) return 0;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, room, fmt, ap);
    va_end(ap);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    return static_cast<uint32_t>(n) < room ? static_cast<uint32_t>(n) : room - 1;
}

ozm_type_info_t *type_info_for(ozm_handle_t *h, uint32_t oid, ozm_type_info_t *static_ti) {
    if (!h->per_handle_type_info) return static_ti;
    return ozm_type_info_ptr_get(h, oid, static_ti, kvo_comm_typeinfo_initialize);
}

void check_type_info(const ozm_type_info_t *ti) {
    if (ti == nullptr || ti->magic != OZM_TYPE_INFO_MAGIC) fatal("tinfo is null or corrupted");
    if (ti->varinfo == nullptr) fatal("varinfo is NULL");
}

void count(ozm_handle_t *h, uint32_t oid, const ozm_type_info_t *ti, int8_t variant, Counter which,
           int64_t delta) {
    const ozm_variant_info_t *vi = ti->varinfo;
    if (vi == nullptr) fatal("varinfo is NULL");
    if (variant > vi->n_variants)
        trace(ZUMLOG_INFO, "(info): variant %u requested only %u variants present",
              static_cast<unsigned>(variant), static_cast<unsigned>(vi->n_variants));
    int32_t index = variant_data_index_cap(variant);
    if (index < 0) index = 0;
    ozm_variant_record_t *rec = &vi->records[index];
    uint64_t *counter = which == Counter::created     ? &rec->created
                        : which == Counter::destroyed ? &rec->destroyed
                                                      : &rec->live;
    if (h->counter_write) h->counter_write(h->hook_ctx, counter, delta, oid);
    if (ti->single_threaded)
        *counter += static_cast<uint64_t>(delta);
    else
        __atomic_fetch_add(counter, static_cast<uint64_t>(delta), __ATOMIC_RELAXED);
}

}  // namespace kvo
