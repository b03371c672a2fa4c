// The address union ip_address: an embedded addr_type selector, four
// references to separately allocated address records (one of which the
// selector makes live), and an embedded addr_length.
//
// The union owns every instance its references point to, live or not: destroy
// destroys them all, the whole-instance set moves them to the destination, and
// detach hands the live one to the caller. A set and the whole-instance set
// overwrite a reference without destroying what it pointed to (the caller
// passed or may hold those instances and decides about them); an XML read,
// which the caller cannot steer, destroys the member it replaces so that no
// document can make the union lose one. Of the four only the
// live one is marshalled, measured, printed or written as XML, each as a
// complete form of its own type nested in the union's.
#include "addresses/addresses.hpp"

#include "bundle/bundle.hpp"
#include "records/scalars.hpp"

#include <kvo_comm/addresses.h>
#include <kvo_comm/enums.h>
#include <kvo_comm/records.h>

namespace kvo::rec {

namespace {

uint32_t one(const Member &) { return 1; }
uint32_t one_state(Ctx &, const Member &, const void *) { return 1; }

void destroy_member(Ctx &c, const Member &m, void *member) {
    if (member) ref_of(m).ops->destroy_internal(c.h, c.oid, member, 1);
}

uint32_t ref_len(Ctx &c, const Member &m, const void *inst) {
    if (inst == nullptr || !live(inst, m)) return 0;
    return ref_of(m).ops->len(c.h, c.oid, ref_in(inst, m));
}

uint32_t ref_print(Ctx &c, const Member &m, const void *inst, char *buf, uint32_t indent, uint32_t room) {
    void *r = live(inst, m) ? ref_in(inst, m) : nullptr;
    return r ? ref_of(m).ops->print(c.h, c.oid, buf, indent, ref_of(m).label, r, room, c.slot) : 0;
}

uint32_t ref_to_xml(Ctx &c, const Member &m, void *inst, char *buf, uint32_t room) {
    void *r = live(inst, m) ? ref_in(inst, m) : nullptr;
    if (r == nullptr) return 0;
    const uint8_t s = xml_state(c, inst, static_cast<uint32_t>(m.state_pos));
    if (*c.slot) return 0;
    return ref_of(m).ops->to_xml(c.h, c.oid, m.name, buf, r, room, s, c.slot);
}

// The live member is read into a new instance, which replaces (and destroys)
// the one the reference held.
void ref_from_xml(Ctx &c, const Member &m, void *inst, const char *path, ozm_xml_doc_t doc, char *msg,
                  int32_t msg_size) {
    if (!live(inst, m)) return;
    bundle::trace_init();
    void *fresh = ref_of(m).ops->create_internal(c.h, c.oid);
    if (fresh == nullptr) {
        set_error(c.h, c.slot, 12);
        return;
    }
    void *&r = ref_slot(inst, m);
    destroy_member(c, m, r);
    wlog(c.h, &r, sizeof r, c.oid);
    r = fresh;
    char p[path_size];
    member_path(p, m, path);
    ref_of(m).ops->from_xml(c.h, c.oid, p, doc, fresh, c.slot, msg, msg_size);
    if (*c.slot == 2) *c.slot = 0;
}

int32_t ref_compare(const Member &m, const void *a, const void *b) {
    return live(a, m) ? ref_of(m).ops->compare(ref_in(a, m), ref_in(b, m)) : 0;
}

// Every non-null reference counts, live or not, each after the selector.
uint32_t ref_hash(const Member &m, const void *inst, uint32_t seed) {
    uint32_t h = SuperFastHash(reinterpret_cast<const char *>(selector(inst, m)), 4, seed);
    const void *r = ref_in(inst, m);
    return r ? ref_of(m).ops->hash(r, h) : h;
}

void ref_destroy(Ctx &c, const Member &m, void *inst) {
    void *&r = ref_slot(inst, m);
    if (r == nullptr) return;
    destroy_member(c, m, r);
    wlog(c.h, &r, sizeof r, c.oid);
    r = nullptr;
}

// The destination took the reference with the base part; the source gives
// it up.
void ref_move(Ctx &c, const Member &m, void *, void *src, bool) {
    if (!writable(c.t, src)) return;  // the error sink holds nothing
    void *&r = ref_slot(src, m);
    wlog(c.h, &r, sizeof r, c.oid);
    r = nullptr;
}

void ref_copyout(Ctx &c, const Member &m, void *copy, void *inst) {
    if (copy == nullptr || !writable(c.t, inst)) return;
    void *&r = ref_slot(inst, m);
    wlog(c.h, &r, sizeof r, c.oid);
    r = nullptr;
}

void *ref_get(Ctx &, const Member &, void *f) { return f ? *static_cast<void **>(f) : nullptr; }

const Member *ref_member(const Type &t, uint32_t i) {
    return i < t.n_members && t.members[i].kind == &kind_member_ref ? &t.members[i] : nullptr;
}

}  // namespace

const Kind kind_member_ref = {
    .state_count = one,
    .len = ref_len,
    .len_state = one_state,
    .print = ref_print,
    .to_xml = ref_to_xml,
    .from_xml = ref_from_xml,
    .compare = ref_compare,
    .hash = ref_hash,
    // no backpropagate: members are not visited
    .destroy = ref_destroy,
    .move = ref_move,
    .copyout = ref_copyout,
    .get = ref_get,
};

// ---- reference member operations ---------------------------------------------------------

void ref_set(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, void *member, uint32_t *slot) {
    if (*slot) return;
    ozm_clear_last_error(h);
    const Member *m = ref_member(t, i);
    // The union would own what it is given: an error sink, a destroyed or a
    // foreign instance is refused before anything changes.
    if (m == nullptr || !writable(t, inst) || foreign(t, inst) ||
        (member != nullptr && !same_type(header(member)->ti, ref_of(*m).ops->ti))) {
        set_error(h, slot, 22);
        return;
    }
    Ctx c{h, oid, slot, t};
    adjust(c, inst);
    if (epoch_fails(c, inst)) return;
    const bool on = tracked(h);
    if (on && member == nullptr) {
        // Nothing to track: refused before anything is stored.
        set_error(h, slot, 22);
        return;
    }
    void *&r = ref_slot(inst, *m);
    wlog(h, &r, sizeof r, oid);
    r = member;
    uint32_t *k = selector(inst, *m);
    wlog(h, k, sizeof *k, oid);
    *k = m->n;
    if (!on) return;
    if (!state_tracked(inst)) {
        not_state_tracked(c);
        return;
    }
    if (!state_tracked(member)) {
        set_error(h, slot, 22);
        trace(ZUMLOG_ERR, "(ERR): The val object is not state tracked");
        return;
    }
    uint8_t *s = state_area(c, inst) + m->state_pos;
    wlog(h, s, 1, oid);
    *s = 2;
}

uint32_t ref_set_cr(const Type &t, uint32_t i, ozm_handle_t *h, void *inst, void *member) {
    ref_set(t, i, h, h->cr_oid, inst, member, &h->stored_error);
    return h->stored_error;
}

void *ref_get_detach(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t *slot) {
    if (!begin(t, h, inst, slot)) return nullptr;
    const Member *m = ref_member(t, i);
    Ctx c{h, oid, slot, t};
    adjust(c, inst);
    if (epoch_fails(c, inst)) return nullptr;
    if (m == nullptr || !writable(t, inst) || !live(inst, *m)) return nullptr;
    const bool on = tracked(h);
    // Tested before anything changes, so that the member keeps its owner.
    if (on && !state_tracked(inst)) {
        not_state_tracked(c);
        return nullptr;
    }
    void *&r = ref_slot(inst, *m);
    void *out = r;
    wlog(h, &r, sizeof r, oid);
    r = nullptr;
    uint32_t *k = selector(inst, *m);
    wlog(h, k, sizeof *k, oid);
    *k = 0;  // ADDRESS_NONE
    if (on) {
        uint8_t *s = state_area(c, inst) + m->state_pos;
        wlog(h, s, 1, oid);
        *s = 0;
    }
    set_modified(inst, m->flags);
    return out;
}

}  // namespace kvo::rec
