// The type info records, variant info and variant records of the types and
// the type table, generated from the type catalog. All of it is constant
// initialised: the runtime may read it before any constructor has run. The
// counter protocol, which changes the variant records, is here as well.
#include "bundle/bundle.hpp"

#include "type_info.inc"

static_assert(sizeof kvo::bundle::type_table / sizeof kvo::bundle::type_table[0] ==
                  kvo::bundle::type_count + 1,
              "type table: one record a type and the terminating null");

namespace kvo {

namespace {
// One of the library's own variant records: the static type info records and
// the per-handle copies made from them all point to these, so every handle
// may count on them at once.
bool shared(const void *counter) {
    const auto p = reinterpret_cast<uintptr_t>(counter);
    const auto first = reinterpret_cast<uintptr_t>(&variant_records[0]);
    return p >= first && p < first + sizeof variant_records;
}
}  // namespace

void count_single_threaded(uint64_t *counter, int64_t delta) {
    if (!shared(counter))
        *counter += static_cast<uint64_t>(delta);
    else
        __atomic_fetch_add(counter, static_cast<uint64_t>(delta), __ATOMIC_RELAXED);
}

void count_slow(ozm_handle_t *h, uint32_t oid, const ozm_type_info_t *ti, int8_t variant, Counter which,
                int64_t delta) {
    const ozm_variant_info_t *vi = ti->varinfo;
    if (vi == nullptr) fatal("varinfo is NULL");
    if (variant > vi->n_variants)
        trace(ZUMLOG_INFO, "(info): variant %u requested only %u variants present",
              static_cast<unsigned>(variant), static_cast<unsigned>(vi->n_variants));
    int32_t index = variant_data_index_cap(variant);
    if (index < 0) index = 0;
    ozm_variant_record_t *rec = &vi->records[index];
    uint64_t *counter = &rec->created + static_cast<int>(which);
    if (h->counter_write) h->counter_write(h->hook_ctx, counter, delta, oid);
    if (ti->single_threaded)
        count_single_threaded(counter, delta);
    else
        __atomic_fetch_add(counter, static_cast<uint64_t>(delta), __ATOMIC_RELAXED);
}

}  // namespace kvo
