// Bundle node and its place in the runtime's module list, the handler slot,
// trace registration, per-handle type info installation and the variant dump.
#include "bundle/bundle.hpp"

extern "C" {
uint16_t g_ozm_kvo_comm_type_trace_module_id = 0;
uint16_t g_ozm_kvo_comm_queue_trace_module_id = 0;
uint16_t g_ozm_kvo_comm_stub_trace_module_id = 0;
void *kvo_comm_bundle_registered_handler = nullptr;
}

namespace kvo::bundle {
namespace {

// Owned by the trace facility; the library only hands its address over.
constinit uint32_t trace_module_word = 0;

// The runtime only reads the table through the node.
constinit ozm_bundle_node_t node = {
    "kvo_comm", const_cast<ozm_type_info_t **>(type_table), {nullptr, nullptr}};

constinit uint8_t registered = 0;

// Appends the node at the tail of the module list, once per image.
__attribute__((constructor)) void register_bundle() {
    if (registered) return;
    ozm_module_root_t &root = ozm_module_tot_root;
    if (root.last == nullptr) {
        // A root that was never set up: find the tail rather than write through null.
        ozm_bundle_node_t **tail = &root.first;
        while (*tail != nullptr) tail = &(*tail)->link.next;
        root.last = tail;
    }
    node.link.next = nullptr;
    node.link.prev_next = root.last;
    *root.last = &node;
    root.last = &node.link.next;
    root.count += 1;
    registered = 1;
}

// Takes the node out of the module list again; a node not linked is left alone.
__attribute__((destructor)) void unregister_bundle() {
    if (node.link.prev_next == nullptr) return;
    ozm_module_root_t &root = ozm_module_tot_root;
    if (node.link.next != nullptr)
        node.link.next->link.prev_next = node.link.prev_next;
    else
        root.last = node.link.prev_next;
    *node.link.prev_next = node.link.next;
    node.link.next = nullptr;
    node.link.prev_next = nullptr;
    root.count -= 1;
}

// Room for the runtime's two words after a per-handle copy.
constexpr uint32_t copy_size = sizeof(ozm_type_info_t) + 2 * sizeof(uint64_t);
constexpr uint32_t meta_oid = 0xFFFFFFFFu;

}  // namespace

void typeinfo_initialize(ozm_handle_t *h, uint32_t oid, uint32_t *slot) {
    for (int i = 0; type_table[i] != nullptr; ++i) {
        ozm_type_info_t *ti = type_table[i];
        ozm_type_info_t *copy =
            h->tidb_lookup ? h->tidb_lookup(h->tidb_ctx, oid, ti->digest_text) : nullptr;
        uint32_t is_new = 0;
        if (copy == nullptr) {
            void *mem = h->meta_alloc ? h->meta_alloc(h->meta_ctx, meta_oid, copy_size) : nullptr;
            if (mem == nullptr) {
                set_error(h, slot, 12);
                return;
            }
            memcpy(mem, ti, sizeof *ti);
            memset(static_cast<uint8_t *>(mem) + sizeof *ti, 0, copy_size - sizeof *ti);
            copy = static_cast<ozm_type_info_t *>(mem);
            copy->single_threaded = h->per_handle_type_info;
            copy->runtime_slot = -1;
            if (h->tidb_insert) h->tidb_insert(h->tidb_ctx, oid, copy->digest_text, copy);
            is_new = 1;
        }
        if (ti->varinfo != nullptr) ozm_update_variant_info(h, oid, copy, ti, is_new);
    }
}

void variant_dump(kvo_comm_print_fn print) {
    if (print == nullptr) return;
    for (int i = 0; type_table[i] != nullptr; ++i) {
        const ozm_variant_info_t *vi = type_table[i]->varinfo;
        if (vi == nullptr) {
            trace(ZUMLOG_ERR, "(ERR): type variant cached info is NULL during usage dump");
            continue;
        }
        print("n_variants %d\n", static_cast<int>(vi->n_variants));
        if (vi->records == nullptr) continue;
        for (int v = 0; v < vi->n_variants; ++v)
            print("variant %d used length %d alloc slop %d\n", v,
                  static_cast<int>(vi->records[v].used_length),
                  static_cast<int>(vi->records[v].alloc_slop));
    }
}

void *handler_register(void *handler) {
    void *previous = kvo_comm_bundle_registered_handler;
    kvo_comm_bundle_registered_handler = handler;
    return previous;
}

void *handler_unregister() { return handler_register(nullptr); }

int trace_init() {
    return zumlog_module_init_fn("ozm_kvo_comm_type", &g_ozm_kvo_comm_type_trace_module_id,
                                 &trace_module_word);
}

}  // namespace kvo::bundle
