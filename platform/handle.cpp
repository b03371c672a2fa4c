// The handle and its services: errors, domain, type info, instance header,
// object-id mappings, state-tracking offsets, ra data and the workspace.
#include "rt.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

using ozmrt::Runtime;
using ozmrt::rt;

namespace {

// Bumped whenever a handle is freed: per-handle type info copies go with it,
// and another copy may later be made at the same address.
std::atomic<uint64_t> type_info_epoch{1};

}  // namespace

// The domain decides each type's variant. Types without an entry are variant 0
// and report no error; lookups never allocate.
//
// Every marshal and every initialise asks the domain, so answers are cached
// per type info record: a direct-mapped table of words (address << 8 |
// variant), one atomic word per slot so concurrent lookups stay safe. Entries
// that report an error are not cached. Changing the domain, or freeing any
// handle, empties the table.
struct ozm_domain {
    // StringHash together with the transparent equal_to<> lets find take a string_view, so a
    // lookup builds no std::string. The setters, which may insert, do build one.
    std::unordered_map<std::string, ozmrt::DomainEntry, ozmrt::StringHash, std::equal_to<>> types;

    static constexpr size_t slots = 256;
    // A word of 0 marks an empty slot. It cannot be mistaken for an entry, because a key of 0 is
    // not cached.
    std::atomic<uint64_t> cache[slots] = {};
    // Starts at 0 while type_info_epoch starts at 1, so the first cacheable lookup misses and
    // brings the table to the current epoch.
    std::atomic<uint64_t> epoch{0};

    // The low 8 bits of the key stay free for the variant. Address 0x7F0012345678 gives key
    // 0x7F001234567800, and with variant 3 the stored word ends in 7803.
    static uint64_t key(const ozm_type_info_t *ti) {
        const auto a = reinterpret_cast<uintptr_t>(ti);
        return a >> 56 ? 0 : static_cast<uint64_t>(a) << 8;  // 0: address too wide to pack
    }
    // Shifting by 3 drops the low address bits, which are equal for records aligned to 8 bytes.
    // The top 8 bits of the product give an index from 0 to 255. Two records may share a slot and
    // then replace each other, which costs a table lookup but no wrong answer, as the word holds
    // the full address.
    std::atomic<uint64_t> &slot(const ozm_type_info_t *ti) {
        const auto a = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ti));
        return cache[((a >> 3) * 0x9E3779B97F4A7C15ull) >> 56];
    }
    [[gnu::noinline, gnu::cold]] void forget() {
        for (auto &c : cache) c.store(0, std::memory_order_relaxed);
    }
    bool current() const {
        return epoch.load(std::memory_order_relaxed) == type_info_epoch.load(std::memory_order_relaxed);
    }
    // Empties the table when a handle was freed since it was last used.
    void check_epoch() {
        // Without this a new type info record at a freed record's address would match the old word
        // and get another type's variant.
        const uint64_t e = type_info_epoch.load(std::memory_order_relaxed);
        if (epoch.load(std::memory_order_relaxed) != e) {
            forget();
            epoch.store(e, std::memory_order_relaxed);
        }
    }
};
static_assert(ozm_domain::slots == 256, "slot() takes the top 8 bits of the hash");

extern "C" {

// An empty list: the last field holds the address of the root's own `first`, where the first entry
// is to be linked. constinit makes the compiler insist on static initialisation, so the root is
// ready before any dynamic initialiser runs.
constinit ozm_module_root_t ozm_module_tot_root = {0, nullptr, &ozm_module_tot_root.first};

}  // extern "C"

namespace {

// Offsets of the instance header bytes the runtime reads and writes.
constexpr size_t variant_byte = 8;
constexpr size_t flags_byte = 10;
constexpr uint8_t modified_bit = 0x80;
constexpr uint32_t default_workspace = 256 * 1024;

// malloc(0) may return null, which a caller would take for lack of memory, so at least one byte is
// requested.
void *default_alloc(void *, uint32_t, uint32_t size) { return malloc(size ? size : 1); }
void default_release(void *, uint32_t, void *mem) { free(mem); }
// Empty hooks, so that a new handle has a function in place to call even when nobody logs writes
// or counters.
void default_write_log(void *, const void *, uint32_t, uint32_t) {}
void default_counter_write(void *, const void *, int64_t, uint32_t) {}

void *default_meta_alloc(void *ctx, uint32_t, uint32_t size) {
    auto *r = static_cast<Runtime *>(ctx);
    if (r == nullptr) return nullptr;
    try {
        // Room in the list is reserved before the block is allocated, so the push_back below
        // cannot throw and leave a block that ozm_handle_free does not know about.
        r->meta_blocks.reserve(r->meta_blocks.size() + 1);
    } catch (...) {
        return nullptr;
    }
    // Type info memory is handed out zero-filled. It has no release function of its own: the
    // blocks last until the handle is freed.
    void *p = calloc(1, size ? size : 1);
    if (p) r->meta_blocks.push_back(p);
    return p;
}

ozm_type_info_t *default_tidb_lookup(void *ctx, uint32_t, const char *digest_text) {
    auto *r = static_cast<Runtime *>(ctx);
    if (r == nullptr || digest_text == nullptr) return nullptr;
    auto it = r->tidb.find(std::string_view(digest_text));
    return it == r->tidb.end() ? nullptr : it->second;
}

int default_tidb_insert(void *ctx, uint32_t, const char *digest_text, ozm_type_info_t *copy) {
    auto *r = static_cast<Runtime *>(ctx);
    if (r == nullptr || digest_text == nullptr || copy == nullptr) return 22;
    try {
        // An existing entry for the same digest is replaced; its old copy is not freed here.
        // Exceptions are turned into error 12 because the hook is called through a C interface.
        r->tidb.insert_or_assign(std::string(digest_text), copy);
    } catch (...) {
        return 12;
    }
    return 0;
}

uint8_t *header_bytes(void *inst) { return static_cast<uint8_t *>(inst); }
const uint8_t *header_bytes(const void *inst) { return static_cast<const uint8_t *>(inst); }

// Size of an instance without its state-tracking bytes, from its type info.
uint32_t base_size(const void *inst) {
    // An instance starts with the pointer to its type info. memcpy reads it without assuming the
    // alignment or type of the memory.
    const ozm_type_info_t *ti;
    memcpy(&ti, inst, sizeof ti);
    // Without a valid type info or a first variant record the size is reported as 0, not as an
    // error.
    if (ti == nullptr || ti->magic != OZM_TYPE_INFO_MAGIC) return 0;
    const ozm_variant_info_t *vi = ti->varinfo;
    if (vi == nullptr || vi->n_variants < 1 || vi->records == nullptr) return 0;
    // Takes record 0 whatever the instance's own variant is. A used length of 40 with a slop of 8
    // gives 48.
    return vi->records[0].used_length + vi->records[0].alloc_slop;
}

// Changes what the handle's domain holds for type_name (nothing without a
// domain or a name, or when the domain cannot grow).
template <class Change>
void change_domain_type(ozm_handle_t *h, const char *type_name, Change change) {
    if (h == nullptr || h->domain == nullptr || type_name == nullptr) return;
    try {
        change(h->domain->types[type_name]);
        h->domain->forget();
    } catch (...) {
    }
}

}  // namespace

extern "C" {

ozm_handle_t *ozm_handle_new(void) {
    auto *h = new (std::nothrow) ozm_handle_t{};
    if (h == nullptr) return nullptr;
    auto *r = new (std::nothrow) Runtime;
    auto *d = new (std::nothrow) ozm_domain;
    // Either allocation may have failed; delete ignores null, so one branch cleans up all cases.
    if (r == nullptr || d == nullptr) {
        delete r;
        delete d;
        delete h;
        return nullptr;
    }
    try {
        r->workspace.resize(default_workspace);
    } catch (...) {
        delete r;
        delete d;
        delete h;
        return nullptr;
    }
    h->alloc = default_alloc;
    h->release = default_release;
    h->write_log = default_write_log;
    h->counter_write = default_counter_write;
    // The default meta and tidb hooks cast their ctx back to Runtime, so both contexts must point
    // to r. A replacement hook receives the same pointer unless its ctx is replaced with it.
    h->meta_ctx = r;
    h->meta_alloc = default_meta_alloc;
    h->tidb_ctx = r;
    h->tidb_lookup = default_tidb_lookup;
    h->tidb_insert = default_tidb_insert;
    h->domain = d;
    h->rt = r;
    return h;
}

void ozm_handle_free(ozm_handle_t *h) {
    if (h == nullptr) return;
    Runtime *r = rt(h);
    if (r) {
        // The blocks must be freed before r, which holds the list of them. Type info copies
        // obtained from this handle are invalid afterwards.
        for (void *p : r->meta_blocks) free(p);
        delete r;
    }
    delete h->domain;
    delete h;
    // The counter is shared by all domains, so the caches of other handles are emptied too on
    // their next cacheable lookup; they may hold addresses of records just freed.
    type_info_epoch.fetch_add(1, std::memory_order_relaxed);
}

void ozm_handle_set_tracking(ozm_handle_t *h, enum ozm_tracking mode) {
    Runtime *r = rt(h);
    if (r == nullptr) return;
    switch (mode) {
    // Detaches the block but leaves its marker as it is; the other modes set the marker and attach
    // the block below. The block is part of the runtime, so it needs no freeing here.
    case OZM_TRACKING_NO_BLOCK: h->sttr = nullptr; return;
    case OZM_TRACKING_OFF: r->sttr_block.marker = OZM_STTR_MARKER_OFF; break;
    case OZM_TRACKING_ON: r->sttr_block.marker = OZM_STTR_MARKER_ON; break;
    }
    h->sttr = &r->sttr_block;
}

void ozm_handle_set_sttr_marker(ozm_handle_t *h, uint32_t marker) {
    Runtime *r = rt(h);
    if (r == nullptr) return;
    // The marker is stored as given, so values besides the two that ozm_handle_set_tracking uses
    // can be set.
    r->sttr_block.marker = marker;
    h->sttr = &r->sttr_block;
}

void ozm_handle_set_per_handle_type_info(ozm_handle_t *h, int on) {
    if (h) h->per_handle_type_info = on ? 1 : 0;
}

void ozm_handle_set_cr_oid(ozm_handle_t *h, uint32_t oid) {
    if (h) h->cr_oid = oid;
}

void ozm_handle_set_hd_mapping(ozm_handle_t *h, uint64_t word) {
    if (h) h->hd_mapping = word;
}

int ozm_handle_set_workspace_size(ozm_handle_t *h, uint32_t size) {
    Runtime *r = rt(h);
    if (r == nullptr) return 22;
    try {
        // The new zero-filled buffer is built before the swap, so when memory runs out the old
        // workspace stays in place. On success the old one is released and pointers from
        // ozmlib_get_handle_ws become invalid. Size 0 is accepted and leaves no workspace.
        std::vector<uint8_t>(size).swap(r->workspace);
    } catch (...) {
        return 12;
    }
    return 0;
}

void ozm_handle_set_domain_variant(ozm_handle_t *h, const char *type_name, int8_t variant) {
    change_domain_type(h, type_name, [variant](auto &t) { t.variant = variant; });
}

void ozm_handle_set_domain_error(ozm_handle_t *h, const char *type_name, uint32_t err) {
    change_domain_type(h, type_name, [err](auto &t) { t.error = err; });
}

void ozm_handle_set_epoch_to_slot(ozm_handle_t *h, int on) {
    if (Runtime *r = rt(h)) r->epoch_to_slot = on != 0;
}

void ozm_handle_map_oid(ozm_handle_t *h, void *inst, uint32_t refs, uint32_t err) {
    Runtime *r = rt(h);
    if (r == nullptr || inst == nullptr) return;
    try {
        // refs is the number of destroy requests to be refused: with 2, the first two calls of
        // ozm_request_oid_mapping_destroy return 0 and the third removes the mapping and returns
        // 1. An earlier mapping of the instance is replaced.
        r->oid_mappings[inst] = {refs, err};
    } catch (...) {
        return;
    }
    // The flag is set after the mapping is stored, so an instance is not marked as mapped when
    // memory ran out.
    header_bytes(inst)[flags_byte] |= OZM_IFLAG_OID_MAPPED;
}

void ozm_handle_set_ra_data(ozm_handle_t *h, void *inst, uint64_t ra, uint8_t ra_flag) {
    // The header flag follows a successful store; ozmlib_update_ra_all by itself records the data
    // without touching the flag.
    if (ozmlib_update_ra_all(h, 0, inst, ra, ra_flag) == 0 && inst != nullptr)
        header_bytes(inst)[flags_byte] |= OZM_IFLAG_RA_DATA;
}

void ozm_handle_set_hd_mapping_error(ozm_handle_t *h, uint32_t err) {
    if (Runtime *r = rt(h)) r->hd_error = err;
}

void ozm_handle_get_stats(const ozm_handle_t *h, ozm_runtime_stats_t *out) {
    if (out == nullptr) return;
    const Runtime *r = rt(h);
    *out = r ? r->stats : ozm_runtime_stats_t{};
}

// ---- error services ---------------------------------------------------------

void ozm_clear_last_error(ozm_handle_t *h) {
    if (h) h->stored_error = 0;
}

void ozm_store_err(ozm_handle_t *h, uint32_t code) {
    if (h) h->stored_error = code;
}

void ozm_store_epoch_err(ozm_handle_t *h, uint32_t code, uint32_t *slot) {
    if (h == nullptr) return;
    h->stored_error = code;
    const Runtime *r = rt(h);
    // With epoch_to_slot off the code goes to the handle alone, and a caller that tests its slot
    // sees no error there. A handle without a runtime counts as on.
    if (slot && (r == nullptr || r->epoch_to_slot)) *slot = code;
}

}  // extern "C"

namespace {

// The table lookup behind a cache miss, apart so that a hit saves no
// registers; it first empties the cache when a handle was freed since the
// cache was last used.
[[gnu::noinline]] int8_t domain_lookup_table(ozm_domain_t *domain, const ozm_type_info_t *ti, uint64_t key,
                                             uint32_t *err) {
    // Must come before the store below: otherwise the next epoch change would be noticed after the
    // new word was written and wipe it as well.
    if (key) domain->check_epoch();
    // The name is a fixed array; strnlen stops at its end should a name fill it without a
    // terminator.
    size_t n = strnlen(ti->type_name, sizeof ti->type_name);
    auto it = domain->types.find(std::string_view(ti->type_name, n));
    const ozmrt::DomainEntry found = it == domain->types.end() ? ozmrt::DomainEntry{} : it->second;
    // The error is written when there is one and *err is otherwise left alone. Such answers stay
    // out of the cache, since a hit has no way to report an error.
    if (found.error != 0) {
        if (err != nullptr) *err = found.error;
    } else if (key) {
        // The cast to uint8_t keeps a negative variant inside the low byte: -1 is stored as 0xFF.
        // Sign extension would set the address bits as well.
        domain->slot(ti).store(key | static_cast<uint8_t>(found.variant), std::memory_order_relaxed);
    }
    return found.variant;
}

}  // namespace

extern "C" {

int8_t ozm_domain_lookup_variant(ozm_handle_t *, ozm_domain_t *domain, const ozm_type_info_t *ti,
                                 uint32_t *err) {
    // Most of the work is skipped when no type has been configured: the answer is variant 0 and
    // *err is not touched.
    if (domain == nullptr || ti == nullptr || domain->types.empty()) return 0;
    const uint64_t key = ozm_domain::key(ti);
    // A hit needs the cache to be of the current epoch.
    if (key && domain->current()) {
        const uint64_t v = domain->slot(ti).load(std::memory_order_relaxed);
        // The upper 56 bits must equal the key, so a word of another record in the same slot
        // counts as a miss. The low byte converts back to signed, 0xFF to -1.
        if ((v & ~uint64_t{0xFF}) == key) return static_cast<int8_t>(v & 0xFF);
    }
    return domain_lookup_table(domain, ti, key, err);
}

// ---- type info --------------------------------------------------------------

ozm_type_info_t *ozm_type_info_ptr_get(ozm_handle_t *h, uint32_t oid, ozm_type_info_t *static_ti,
                                       ozm_typeinfo_init_fn init) {
    if (h == nullptr || static_ti == nullptr || h->tidb_lookup == nullptr) return static_ti;
    ozm_type_info_t *copy = h->tidb_lookup(h->tidb_ctx, oid, static_ti->digest_text);
    // init is expected to insert a copy under the digest, and so the lookup is repeated. Its error
    // stays in a local variable: if no copy appears, the caller gets the static record instead of
    // an error.
    if (copy == nullptr && init != nullptr) {
        uint32_t local_err = 0;
        init(h, oid, &local_err);
        copy = h->tidb_lookup(h->tidb_ctx, oid, static_ti->digest_text);
    }
    return copy ? copy : static_ti;
}

void ozm_update_variant_info(ozm_handle_t *h, uint32_t, ozm_type_info_t *, ozm_type_info_t *,
                             uint32_t is_new) {
    // Just counts the calls, and those with is_new equal to 1 separately; neither type info record
    // is changed.
    Runtime *r = rt(h);
    if (r == nullptr) return;
    ++r->stats.update_variant_info_calls;
    if (is_new == 1) ++r->stats.update_variant_info_new;
}

// ---- instance header --------------------------------------------------------

int8_t ozm_get_instance_variant(const void *inst, int, int) {
    // The variant is a signed byte, so a stored 0xFF reads as -1. A null instance reads as variant
    // 0.
    return inst ? static_cast<int8_t>(header_bytes(inst)[variant_byte]) : 0;
}

uint8_t ozm_get_instance_modified(const void *inst, int, int) {
    return inst && (header_bytes(inst)[flags_byte] & modified_bit) ? 1 : 0;
}

void ozm_set_instance_modified(void *inst, int, int, int on) {
    if (inst == nullptr) return;
    uint8_t &flags = header_bytes(inst)[flags_byte];
    // Changes the top bit alone, since the same byte also carries the mapping, offset and ra
    // flags: clearing it turns 0x81 into 0x01.
    flags = on ? (flags | modified_bit) : (flags & ~modified_bit);
}

uint8_t ozm_get_instance_obj_flag(const void *inst, int, int) {
    return inst ? header_bytes(inst)[flags_byte] : 0;
}

// ---- mappings ---------------------------------------------------------------

int ozm_request_oid_mapping_destroy(ozm_handle_t *h, uint32_t, void *inst, uint32_t *err) {
    Runtime *r = rt(h);
    // The call is counted before the null tests, so a request for a null instance counts too.
    if (r) ++r->stats.oid_mapping_destroy_calls;
    if (r == nullptr || inst == nullptr) return 1;
    auto it = r->oid_mappings.find(inst);
    // The result 1 means that no mapping holds the instance and destroy may go on; 0 means it must
    // stay.
    if (it == r->oid_mappings.end()) return 1;
    // A mapping with an error refuses every request and stays in place; its reference count is not
    // lowered.
    if (it->second.err != 0) {
        if (err) *err = it->second.err;
        return 0;
    }
    if (it->second.refs > 0) {
        --it->second.refs;
        return 0;
    }
    r->oid_mappings.erase(it);
    return 1;
}

int ozm_hd_mapping_destroy(ozm_handle_t *h, uint32_t, void *inst, uint32_t *err) {
    Runtime *r = rt(h);
    if (r == nullptr) return 0;
    ++r->stats.hd_mapping_destroy_calls;
    // With a configured error the call ends before the clean-up, so the offset and ra data
    // recorded for the instance remain.
    if (r->hd_error != 0) {
        if (err) *err = r->hd_error;
        return static_cast<int>(r->hd_error);
    }
    // The instance is going away: what the runtime kept for its address must
    // not be found again by a later instance at the same address.
    if (inst) {
        r->sttr_offsets.erase(inst);
        r->ra_data.erase(inst);
    }
    return 0;
}

int32_t ozmlib_adjust_variant(ozm_handle_t *h, uint32_t, void *, const ozm_type_info_t *, uint32_t,
                              uint32_t *) {
    if (Runtime *r = rt(h)) ++r->stats.adjust_variant_calls;
    return 0;
}

uint32_t ozmlib_get_sttr_offset(ozm_handle_t *h, uint32_t, const void *inst) {
    if (inst == nullptr) return 0;
    // An offset recorded by ozmlib_update_sttr_offset takes precedence; otherwise the state bytes
    // start where the plain instance ends, as base_size computes it.
    if (const Runtime *r = rt(h)) {
        auto it = r->sttr_offsets.find(inst);
        if (it != r->sttr_offsets.end()) return it->second;
    }
    return base_size(inst);
}

int ozmlib_update_sttr_offset(ozm_handle_t *h, uint32_t, void *inst, uint32_t offset) {
    Runtime *r = rt(h);
    if (r == nullptr || inst == nullptr) return 22;
    try {
        r->sttr_offsets[inst] = offset;
    } catch (...) {
        return 12;
    }
    // Set after the map holds the offset, so error 12 leaves the header unmarked.
    header_bytes(inst)[flags_byte] |= OZM_IFLAG_STTR_OFFSET;
    return 0;
}

uint32_t ozmlib_get_ra_data(ozm_handle_t *h, uint32_t, const void *inst, uint64_t *ra,
                            uint8_t *ra_flag) {
    // An instance without recorded data yields the defaults of RaData and still returns 0, so the
    // result does not tell whether data was recorded. Either output pointer may be null.
    ozmrt::RaData d;
    if (const Runtime *r = rt(h); r && inst) {
        auto it = r->ra_data.find(inst);
        if (it != r->ra_data.end()) d = it->second;
    }
    if (ra) *ra = d.ra;
    if (ra_flag) *ra_flag = d.flag;
    return 0;
}

uint32_t ozmlib_update_ra_all(ozm_handle_t *h, uint32_t, void *inst, uint64_t ra, uint8_t ra_flag) {
    Runtime *r = rt(h);
    if (r == nullptr || inst == nullptr) return 22;
    try {
        // Replaces what was recorded for this address. The entry is keyed by the address, which is
        // why ozm_hd_mapping_destroy erases it.
        r->ra_data[inst] = {ra, ra_flag};
    } catch (...) {
        return 12;
    }
    return 0;
}

void ozmlib_get_handle_ws(ozm_handle_t *h, uint8_t **buf, uint32_t *size) {
    Runtime *r = rt(h);
    // The buffer stays owned by the handle and is valid until the workspace is resized or the
    // handle freed. Without a workspace the caller gets null and size 0 together.
    bool have = r != nullptr && !r->workspace.empty();
    if (buf) *buf = have ? r->workspace.data() : nullptr;
    if (size) *size = have ? static_cast<uint32_t>(r->workspace.size()) : 0;
}

}  // extern "C"
