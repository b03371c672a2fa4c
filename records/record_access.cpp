// Record access: the whole instance and each member read and written,
// state flags, compare, hash and validity of every record type.
#include "records/record_steps.hpp"
#include "records/frame_core.hpp"

#include <cstring>

namespace kvo::rec {

namespace {

bool has_block_marker(const ozm_handle_t *h, uint32_t marker) {
    return h->sttr != nullptr && h->sttr->marker == marker;
}

}  // namespace

// ---- state bytes and the checks a write makes ----------------------------------

bool state_block_allows(Ctx &c) {
    if (c.h->sttr == nullptr) return true;
    if (c.h->sttr->marker == OZM_STTR_MARKER_OFF) {
        set_error(c.h, c.slot, 22);
        return false;
    }
    (void)tracking(c.h);  // fatal unless 0xEEEE
    return true;
}

uint8_t *state_area(Ctx &c, const void *inst) { return frame::state_of(c.t, c.h, c.oid, inst); }

void adjust(Ctx &c, void *inst) {
    (void)ozmlib_adjust_variant(c.h, c.oid, inst, inst ? header(inst)->ti : nullptr, 0, c.slot);
}

bool epoch_fails(Ctx &c, const void *inst, uint8_t member_flags) {
    if (inst == nullptr) return false;
    const int b = (member_flags & M_ENUM_PAIR) ? 1 : 0;
    if (ozm_get_instance_variant(inst, 1, b) < 0) {
        ozm_store_epoch_err(c.h, 43, c.slot);
        return true;
    }
    return false;
}

void not_state_tracked(Ctx &c, bool write) {
    set_error(c.h, c.slot, 22);
    trace(ZUMLOG_ERR, write ? "(ERR): The object is not state tracked" : "(ERR): The object is non state tracked");
}

bool state_write(Ctx &c, void *inst, uint32_t index) {
    if (!tracked(c.h)) return true;
    if (!state_tracked(inst)) {
        not_state_tracked(c);
        return false;
    }
    uint8_t *s = state_area(c, inst) + index;
    wlog(c.h, s, 1, c.oid);
    *s = 2;
    return true;
}

bool state_flags_usable(Ctx &c, const void *inst, bool write) {
    if (c.h->sttr != nullptr) {
        if (c.h->sttr->marker == OZM_STTR_MARKER_OFF) {
            set_error(c.h, c.slot, 22);
            return false;
        }
        (void)tracking(c.h);  // fatal unless 0xEEEE
    }
    if (inst == nullptr) {
        set_error(c.h, c.slot, 22);
        return false;
    }
    if (!state_tracked(inst)) {
        if (write) {
            trace(ZUMLOG_ERR, "(ERR): The object is not state tracked");
            set_error(c.h, c.slot, 22);
        } else {
            not_state_tracked(c, false);
        }
        return false;
    }
    return true;
}

void set_modified(void *inst, uint8_t member_flags) {
    ozm_set_instance_modified(inst, 1, (member_flags & M_ENUM_PAIR) ? 1 : 0, 1);
}

// ---- whole-instance access -------------------------------------------------------

void *get(const Type &t, ozm_handle_t *h, uint32_t, void *inst) {
    if (!foreign(t, inst)) return inst;
    refuse_unslotted(h);
    return nullptr;
}

void get_all(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, void *const *outs, uint32_t *slot) {
    if (!begin(t, h, inst, slot)) return;
    Ctx c{h, oid, slot, t};
    if (t.hooks && t.hooks->get_all) {
        t.hooks->get_all(c, inst, outs);
        return;
    }
    if (inst && ozm_get_instance_variant(inst, 1, 0) < 0) return;
    uint32_t k = 0;
    for (uint32_t i = 0; i < t.n_members; ++i) {
        const Member &m = t.members[i];
        if (!(m.flags & M_GET_ALL)) continue;
        void *out = outs[k++];
        void *p = m.kind->get(c, m, field<uint8_t>(inst, m));
        const uint64_t v = p ? m.kind->get_value(c, m, p) : 0;
        if (out) m.kind->store_out(out, v);
    }
}

void set_all(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, const uint64_t *values, uint32_t *slot) {
    if (!begin(t, h, inst, slot)) return;
    Ctx c{h, oid, slot, t};
    adjust(c, inst);
    uint32_t k = 0;
    for (uint32_t i = 0; i < t.n_members; ++i) {
        const Member &m = t.members[i];
        if (!(m.flags & M_SET_ALL)) continue;
        if (!writable(t, inst)) {
            set_error(h, slot, 22);
            return;
        }
        if (ozm_get_instance_variant(inst, 1, 0) < 0) return;
        m.kind->set_value(c, m, field<uint8_t>(inst, m), values[k++]);
        set_modified(inst, m.flags);
    }
}

void set_all_state_tracking_flag(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t flag) {
    if (foreign(t, inst)) {
        refuse_unslotted(h);
        return;
    }
    if (inst == nullptr || !has_block_marker(h, OZM_STTR_MARKER_ON) || !state_tracked(inst)) return;
    uint32_t err = 0;
    Ctx c{h, oid, &err, t};
    uint8_t *s = state_area(c, inst);
    const uint8_t f = static_cast<uint8_t>(flag);
    for (uint32_t i = 0; i < t.n_members; ++i) {
        const Member &m = t.members[i];
        if (m.state_pos < 0) continue;
        if (m.kind->fill_state)
            m.kind->fill_state(m, inst, s, f);
        else
            memset(s + m.state_pos, f, m.kind->state_count(m));
    }
}

void set(const Type &t, ozm_handle_t *h, uint32_t oid, void *dst, void *src, uint32_t *slot) {
    // A source that is no instance of this type (an error sink, a destroyed
    // or foreign instance) would leave the destination without its header.
    if (!writable(t, dst) || foreign(t, dst) || src == nullptr || !same_type(header(src)->ti, t.ti)) {
        set_error(h, slot, 22);
        return;
    }
    Ctx c{h, oid, slot, t};
    adjust(c, dst);
    if (dst == src) return;
    each_member(c, &Kind::before_move, dst, src);

    // The destination keeps the bits that say where its own state bytes are
    // and whether it has any: a source's state bit must not make an instance
    // without state bytes claim them.
    Header *hd = header(dst);
    constexpr uint8_t own = OZM_IFLAG_STTR_OFFSET | OZM_IFLAG_STATE_TRACKED;
    const uint8_t kept = hd->flags & own;
    const uint8_t mark = ozm_get_instance_modified(dst, 1, 0);
    // What the destination's members owned before the copy, for their move.
    alignas(8) uint8_t before[set_snapshot_max];
    if (t.base_size <= sizeof before) {
        memcpy(before, dst, t.base_size);
        c.dst_before = before;
    }
    wlog(h, dst, t.base_size, oid);
    memmove(dst, src, t.base_size);
    hd->flags = static_cast<uint8_t>((hd->flags & ~own) | kept);
    ozm_set_instance_modified(dst, 1, 0, mark);  // the set leaves the mark as it was
    bool state_err = false;
    if (h->sttr != nullptr) {
        if (tracked(h)) {
            if (!state_tracked(dst)) {
                not_state_tracked(c);
                state_err = true;
            } else if (state_tracked(src)) {
                uint8_t *ds = state_area(c, dst);
                each_member(c, &Kind::register_state, dst, ds);
                memmove(ds, state_area(c, src), t.state_size);
            }
        }
    }
    each_member(c, &Kind::move, dst, src, state_err);
    if (t.hooks && t.hooks->set) t.hooks->set(c, dst, src, state_err);
}

void post_copyout_cleanup(const Type &t, ozm_handle_t *h, uint32_t oid, void *copy, void *inst,
                          uint32_t *slot) {
    if (inst == nullptr) return;
    if (foreign(t, inst) || foreign(t, copy)) {
        if (*slot == 0) set_error(h, slot, 22);
        return;
    }
    Ctx c{h, oid, slot, t};
    each_member(c, &Kind::copyout, copy, inst);
    if (t.hooks && t.hooks->copyout) t.hooks->copyout(c, copy, inst);
}

// ---- member operations ---------------------------------------------------------

void *field_get(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t *slot) {
    if (!begin(t, h, inst, slot)) return nullptr;
    const Member *m = member_at(t, i);
    Ctx c{h, oid, slot, t};
    if (m == nullptr || m->kind->get == nullptr) {
        set_error(h, slot, 2);
        return nullptr;
    }
    if (epoch_fails(c, inst, m->flags)) return nullptr;
    return m->kind->get(c, *m, field<uint8_t>(inst, *m));
}

uint64_t field_get_value(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                         uint32_t *slot) {
    void *p = field_get(t, i, h, oid, inst, slot);
    if (p == nullptr) return 0;
    Ctx c{h, oid, slot, t};
    return t.members[i].kind->get_value(c, t.members[i], p);
}

void field_set(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, const void *src,
               uint32_t *slot) {
    if (*slot) return;
    ozm_clear_last_error(h);
    const Member *m = member_at(t, i);
    if (!writable(t, inst) || foreign(t, inst) || src == nullptr || m == nullptr || m->kind->set == nullptr ||
        (m->kind->takes != nullptr && !m->kind->takes(*m, src))) {
        set_error(h, slot, 22);
        return;
    }
    Ctx c{h, oid, slot, t};
    adjust(c, inst);
    if (epoch_fails(c, inst, m->flags)) return;
    m->kind->set(c, *m, field<uint8_t>(inst, *m), src);
    if (m->state_pos >= 0) {
        // A parent without state bytes gave its embedded record none, and the
        // record's own set has already said so: 22 stays, reported once.
        if (*slot == 22 && tracked(h) && !state_tracked(inst)) {
            set_error(h, slot, 22);
            return;
        }
        if (!state_write(c, inst, static_cast<uint32_t>(m->state_pos))) return;
    }
    set_modified(inst, m->flags);
}

void field_set_value(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, uint64_t value,
                     uint32_t *slot) {
    if (*slot) return;
    ozm_clear_last_error(h);
    const Member *m = member_at(t, i);
    if (!writable(t, inst) || foreign(t, inst) || m == nullptr || m->kind->set_value == nullptr) {
        set_error(h, slot, 22);
        return;
    }
    Ctx c{h, oid, slot, t};
    adjust(c, inst);
    if (epoch_fails(c, inst, m->flags)) return;
    void *p = field_get(t, i, h, oid, inst, slot);
    if (*slot) return;
    if (p == nullptr) {
        set_error(h, slot, 2);
        return;
    }
    m->kind->set_value(c, *m, p, value);
    if (m->state_pos >= 0 && !state_write(c, inst, static_cast<uint32_t>(m->state_pos))) return;
    set_modified(inst, m->flags);
}

uint8_t state_flag_get(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t *slot) {
    if (*slot) return 0;
    Ctx c{h, oid, slot, t};
    const Member *m = member_at(t, i);
    if (m == nullptr || m->state_pos < 0 || foreign(t, inst)) {
        set_error(h, slot, 22);
        return 0;
    }
    if (!state_flags_usable(c, inst, false)) return 0;
    return state_area(c, inst)[m->state_pos];
}

void state_flag_set(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t flag,
                    uint32_t *slot) {
    if (*slot) return;
    Ctx c{h, oid, slot, t};
    const Member *m = member_at(t, i);
    if (m == nullptr || m->state_pos < 0 || (inst != nullptr && !writable(t, inst)) || foreign(t, inst)) {
        set_error(h, slot, 22);
        return;
    }
    if (!state_flags_usable(c, inst, true)) return;
    adjust(c, inst);
    if (epoch_fails(c, inst, m->flags)) return;
    uint8_t *s = state_area(c, inst) + m->state_pos;
    wlog(h, s, 1, oid);
    *s = static_cast<uint8_t>(flag);
    set_modified(inst, m->flags);
}

// ---- compare, hash, validity ------------------------------------------------------

int32_t compare(const Type &t, const void *a, const void *b) {
    // An instance of another type is not looked at: it compares as null.
    if (foreign(t, a)) a = nullptr;
    if (foreign(t, b)) b = nullptr;
    if (a == nullptr) return b == nullptr ? 0 : -1;
    if (b == nullptr) return 1;
    if (t.hooks && t.hooks->compare) return t.hooks->compare(t, a, b);
    for (uint32_t i = 0; i < t.n_members; ++i) {
        const Member &m = t.members[i];
        if (!m.kind->compare) continue;
        const int32_t r = m.kind->compare(m, a, b);
        if (r != 0) return r;
    }
    return 0;
}

uint32_t hash(const Type &t, const void *inst, uint32_t seed) {
    if (inst == nullptr || foreign(t, inst)) return seed;
    if (t.hooks && t.hooks->hash) return t.hooks->hash(t, inst, seed);
    uint32_t h = seed;
    for (uint32_t i = 0; i < t.n_members; ++i) {
        const Member &m = t.members[i];
        if (m.kind->hash) h = m.kind->hash(m, inst, h);
    }
    return h;
}

int32_t is_valid_cr(const Type &t, ozm_handle_t *h, void *, uint32_t member) {
    const int8_t d = ozm_domain_lookup_variant(h, h->domain, t.ti, &h->stored_error);
    return (d <= 0 && member >= t.n_members) ? 0 : 1;
}

}  // namespace kvo::rec
