// Record lifecycle: create, initialise, mark embedded, state offsets,
// destroy and the variant adjustment of every record type.
#include "records/frame_core.hpp"
#include "records/record_steps.hpp"

#include "bundle/bundle.hpp"

#include <cstring>

namespace kvo::rec {

namespace {

void count_instance(ozm_handle_t *h, uint32_t oid, const ozm_type_info_t *ti, int8_t variant, Counter which,
                    int64_t delta, uint32_t *slot) {
    count(h, oid, ti, variant, which, delta);
    if (slot) *slot = 0;
}

// offset_update and offset_remove: the result of the last member that has
// the step (0 when none has).
template <class Arg>
int offset_walk(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst,
                int (*Kind::*step)(Ctx &, const Member &, void *, Arg), Arg arg) {
    uint32_t err = 0;
    Ctx c{h, oid, &err, t};
    int r = 0;
    if (inst == nullptr) return r;
    for (uint32_t i = 0; i < t.n_members; ++i) {
        const Member &m = t.members[i];
        if (m.kind->*step) r = (m.kind->*step)(c, m, inst, arg);
    }
    return r;
}

}  // namespace

void uncount(ozm_handle_t *h, uint32_t oid, const void *inst) {
    const Header *hd = header(inst);
    count(h, oid, hd->ti, hd->variant, Counter::created, -1);
    count(h, oid, hd->ti, hd->variant, Counter::live, -1);
}

// ---- lifecycle -------------------------------------------------------------------

uint32_t size_of(const Type &t, ozm_handle_t *h) { return t.base_size + (tracked(h) ? t.state_size : 0); }

void *create(const Type &t, ozm_handle_t *h, uint32_t oid) {
    bundle::trace_init();
    return create_internal(t, h, oid);
}

void *create_internal(const Type &t, ozm_handle_t *h, uint32_t oid) {
    if (h->cr_mode && h->stored_error) return t.sink;
    void *inst = allocate_instance(h, oid, size_of(t, h), t.sink);
    if (inst == nullptr || inst == t.sink) return inst;
    uint32_t err = 0;
    initialize(t, h, oid, inst, t.ti, 1, 0, 0, nullptr, &err);
    if (err) {
        trace(ZUMLOG_ERR, "(ERR): error in %s create: %s", t.name, strerror(static_cast<int>(err)));
        // Initialise counted the instance before anything could fail, and
        // each sub-instance whose init ran: a create that gives nothing
        // leaves the counters as they were.
        Ctx c{h, oid, &err, t};
        each_member(c, &Kind::uncount, inst);
        uncount(h, oid, inst);
        h->release(h->hook_ctx, oid, inst);
        return nullptr;
    }
    return inst;
}

void *create_cr(const Type &t, ozm_handle_t *h) {
    bundle::trace_init();
    h->cr_mode = 1;
    void *inst = create_internal(t, h, h->cr_oid);
    h->cr_mode = 0;
    return inst;
}

void initialize(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, ozm_type_info_t *ti,
                uint32_t log_writes, uint32_t skip_count, uint8_t add_flags, void *sttr_base, uint32_t *slot) {
    if (*slot) return;
    ozm_clear_last_error(h);
    if (!writable(t, inst)) {
        set_error(h, slot, 22);
        return;
    }
    Ctx c{h, oid, slot, t};
    Header *hd = header(inst);
    int8_t v = ozm_domain_lookup_variant(h, h->domain, ti, slot);
    if (v > 0) v = 0;

    if (log_writes) wlog(h, &hd->creation_variant, 1, oid);
    hd->creation_variant = v;
    if (log_writes) wlog(h, &hd->variant, 1, oid);
    hd->variant = v;
    if (log_writes) wlog(h, &hd->ti, sizeof hd->ti, oid);
    hd->ti = type_info_for(h, oid, ti);
    if (log_writes) wlog(h, &hd->flags, 1, oid);
    hd->flags |= add_flags;
    if (tracked(h)) {
        if (log_writes) wlog(h, &hd->flags, 1, oid);
        hd->flags |= OZM_IFLAG_STATE_TRACKED;
    }

    InitArgs args{log_writes, skip_count, static_cast<uint8_t *>(sttr_base)};
    if (!skip_count) {
        count_instance(h, oid, hd->ti, v, Counter::created, 1, slot);
        count_instance(h, oid, hd->ti, v, Counter::live, 1, slot);
        if (tracked(h)) {
            const bool nested = (hd->flags & OZM_IFLAG_NESTED) != 0;
            const bool sttr_bit = (hd->flags & OZM_IFLAG_STTR_OFFSET) != 0;
            if (nested && sttr_base == nullptr) {
                set_error(h, slot, 22);
                trace(ZUMLOG_ERR,
                      "(ERR): sttr_base can not be NULL in NESTED case. Please check the parent object and "
                      "provide the correct state tracking base pointer");
                return;
            }
            if (!nested && args.sttr_base == nullptr) args.sttr_base = bytes(inst) + t.base_size;
            if (!nested || sttr_bit) {
                // Where this instance's state bytes are: its sttr offset when
                // the runtime gave it one, else the base it was handed.
                uint8_t *s = sttr_bit ? bytes(inst) + ozmlib_get_sttr_offset(h, oid, inst) : args.sttr_base;
                each_member(c, &Kind::register_state, inst, s);
            }
        }
    }
    each_member(c, &Kind::init, inst, args);
    if (t.hooks && t.hooks->init) t.hooks->init(c, inst, args);
}

void set_instance_embedded(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst) {
    if (!embeddable(h, inst, t.sink, t.ti, "(ERR): Invalid object pointer passed in to set instance flag")) return;
    uint32_t err = 0;
    Ctx c{h, oid, &err, t};
    each_member(c, &Kind::set_embedded, inst);
    Header *hd = header(inst);
    wlog(h, &hd->flags, 1, oid);
    hd->flags |= OZM_IFLAG_EMBEDDED;
}

uint32_t get_oid_count(const Type &t, ozm_handle_t *h, uint32_t, void *inst, uint32_t *slot) {
    if (*slot == 0 && foreign(t, inst)) return frame::refuse(h, slot, 22);
    return kvo::get_oid_count(h, inst, slot);
}

void get_object_references(const Type &t, ozm_handle_t *h, uint32_t, void *inst, void *, void *,
                           uint32_t *slot) {
    if (*slot == 0 && foreign(t, inst)) {
        set_error(h, slot, 22);
        return;
    }
    kvo::get_object_references(h, inst, slot);
}

int offset_update(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t location) {
    // The error sink's sub-instances take no state offset.
    if (inst == t.sink || foreign(t, inst)) return 22;
    return offset_walk(t, h, oid, inst, &Kind::offset_update, location);
}

int offset_remove(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t *x) {
    if (foreign(t, inst)) return 22;
    return offset_walk(t, h, oid, inst, &Kind::offset_remove, x);
}

void destroy(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst) {
    if (inst == t.sink) return;
    destroy_internal(t, h, oid, inst, 1);
}

void destroy_cr(const Type &t, ozm_handle_t *h, void *inst) { destroy_internal(t, h, h->cr_oid, inst, 1); }

void destroy_internal(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t release) {
    if (inst == nullptr || inst == t.sink) return;
    if (foreign(t, inst)) {
        // Left to its own type's destroy, which knows what it holds.
        refuse_unslotted(h);
        return;
    }
    Header *hd = header(inst);
    uint32_t err = 0;
    if (hd->flags & OZM_IFLAG_OID_MAPPED) {
        const int r = ozm_request_oid_mapping_destroy(h, oid, inst, &err);
        if (err) {
            trace(ZUMLOG_ERR, "(ERR): %s destroy: Failed to remove oid mapping for object. Error %s", t.name,
                  strerror(static_cast<int>(err)));
            ozm_store_err(h, err);
            return;
        }
        if (r == 0) {
            trace(ZUMLOG_INFO,
                  "(info): %s destroy: Object has references and will be cleaned up when all of them are "
                  "released",
                  t.name);
            return;
        }
        trace(ZUMLOG_DEBUG, "(debug): %s destroy: Successfully removed OID mapping", t.name);
    }

    Ctx c{h, oid, &err, t};
    each_member(c, &Kind::destroy, inst);
    if (t.hooks && t.hooks->destroy) t.hooks->destroy(c, inst);
    err = 0;

    if ((hd->flags & OZM_IFLAG_STATE_TRACKED) && (hd->flags & OZM_IFLAG_STTR_OFFSET))
        (void)ozmlib_get_sttr_offset(h, oid, inst);
    check_type_info(hd->ti);
    count(h, oid, hd->ti, hd->variant, Counter::destroyed, 1);
    count(h, oid, hd->ti, hd->variant, Counter::live, -1);

    if ((hd->flags & (OZM_IFLAG_RA_DATA | OZM_IFLAG_STTR_OFFSET)) && h->hd_mapping) {
        err = 0;
        ozm_hd_mapping_destroy(h, oid, inst, &err);
        if (err) {
            trace(ZUMLOG_ERR, "(ERR): %s destroy: Failed to remove oid mapping for object. Error %s", t.name,
                  strerror(static_cast<int>(err)));
            ozm_store_err(h, err);
            return;
        }
    }
    if (release) {
        wlog(h, &hd->ti, sizeof hd->ti, oid);
        hd->ti = nullptr;
        h->release(h->hook_ctx, oid, inst);
    }
}

int32_t adjust_variant(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t *slot) {
    if (foreign(t, inst)) {
        set_error(h, slot, 22);
        return 0;
    }
    return ozmlib_adjust_variant(h, oid, inst, inst ? header(inst)->ti : nullptr, 0, slot);
}

}  // namespace kvo::rec
