// Record forms: the marshalled form's rare parts (ra data, refusals, jumps),
// clone and copy through the form, the form's length and backpropagation.
#include "records/record_steps.hpp"
#include "records/frame_core.hpp"

#include "bundle/bundle.hpp"

namespace kvo::rec {

namespace {

// One part of the length (members, or their state bytes): the type's hook
// when it has one, else the sum over the members whose kind has the step.
uint32_t length_part(Ctx &c, uint32_t (*Hooks::*hook)(Ctx &, const void *),
                     uint32_t (*Kind::*step)(Ctx &, const Member &, const void *), const void *inst) {
    if (c.t.hooks && c.t.hooks->*hook) return (c.t.hooks->*hook)(c, inst);
    uint32_t n = 0;
    for (uint32_t i = 0; i < c.t.n_members; ++i) {
        const Member &m = c.t.members[i];
        if (m.kind->*step) n += (m.kind->*step)(c, m, inst);
    }
    return n;
}

}  // namespace

// ---- the frame's rare parts and kind calls, out of the common path ----------------

namespace frame {

[[gnu::noinline]] uint32_t put_ra_data(ozm_handle_t *h, uint32_t oid, const void *inst, uint8_t *buf,
                                       int32_t room, uint32_t *slot) {
    uint64_t ra = 0;
    uint8_t ra_flag = 0;
    // The ra lookup's answer becomes the slot's, but never clears an error
    // already there: the pieces before were then not written.
    const uint32_t r = ozmlib_get_ra_data(h, oid, inst, &ra, &ra_flag);
    if (*slot == 0) *slot = r;
    return _ozm_instance_ra_data_marshal(h, oid, buf, &ra, &ra_flag, room, slot);
}

}  // namespace frame

void short_of_room(ozm_handle_t *h, uint32_t *slot) {
    if (*slot == 0) set_error(h, slot, 90);
}

namespace frame {

[[gnu::noinline]] uint32_t refuse(ozm_handle_t *h, uint32_t *slot, uint32_t code) {
    set_error(h, slot, code);
    return 0;
}

[[gnu::noinline]] uint8_t *state_at_offset(ozm_handle_t *h, uint32_t oid, const void *inst) {
    return bytes(const_cast<void *>(inst)) + ozmlib_get_sttr_offset(h, oid, inst);
}

[[gnu::noinline]] uint32_t take_ra_data(ozm_handle_t *h, uint32_t oid, void *inst, const uint8_t *buf,
                                        int32_t room, uint32_t *slot) {
    uint64_t ra = 0;
    uint8_t ra_flag = 0;
    const uint32_t n = _ozm_instance_ra_data_unmarshal(h, oid, buf, &ra, &ra_flag, room, slot);
    ozmlib_update_ra_all(h, oid, inst, ra, ra_flag);
    return n;
}

[[gnu::noinline]] uint32_t follow_jump(ozm_handle_t *h, uint32_t *slot, uint32_t pos, uint32_t base, uint32_t jump,
                                       int32_t size) {
    const uint64_t end = static_cast<uint64_t>(base) + jump;
    if (end > static_cast<uint64_t>(size)) {
        set_error(h, slot, 90);
        return pos;
    }
    trace(ZUMLOG_INFO, "(info): offset_jump read_len %d offset_jump_base %d _ozm_variant_jump %d",
          static_cast<int>(pos), static_cast<int>(base), static_cast<int>(jump));
    return static_cast<uint32_t>(end);
}

}  // namespace frame

namespace {

// The clone worker; `owned` says whether a destination it was handed may be
// destroyed when the unmarshal into it fails (not so for copy_cr).
void clone_worker(const Type &t, ozm_handle_t *h, uint32_t oid, void *src, void **dst, uint8_t *buf,
                  uint32_t size, uint32_t *slot, bool owned) {
    if (*slot) return;
    ozm_clear_last_error(h);
    if (dst == nullptr || buf == nullptr) {
        set_error(h, slot, 2);
        return;
    }
    if (foreign(t, src) || foreign(t, *dst)) {
        set_error(h, slot, 22);
        return;
    }
    const int32_t room = size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(size);
    const uint32_t n = marshal_for_clone(h, oid, buf, src, room, slot, t);
    if (*slot) return;
    bool created = false;
    if (*dst == nullptr) {
        bundle::trace_init();
        *dst = create_internal(t, h, oid);
        if (*dst == nullptr) {
            set_error(h, slot, 12);
            return;
        }
        created = true;
    }
    unmarshal(h, oid, buf, *dst, static_cast<int32_t>(n), 0, slot, t);
    if (*slot && (created || owned)) {
        if (*dst != t.sink) destroy_internal(t, h, oid, *dst, 1);
        *dst = nullptr;
    }
}

}  // namespace

// ---- clone, copy, length ---------------------------------------------------------

void clone(const Type &t, ozm_handle_t *h, uint32_t oid, void *src, void **dst, uint8_t *buf, uint32_t size,
           uint32_t *slot) {
    if (dst) *dst = nullptr;
    clone_worker(t, h, oid, src, dst, buf, size, slot, true);
}

void *clone_cr(const Type &t, ozm_handle_t *h, void *src) {
    uint8_t *buf = nullptr;
    uint32_t size = 0;
    ozmlib_get_handle_ws(h, &buf, &size);
    void *dst = nullptr;
    clone_worker(t, h, h->cr_oid, src, &dst, buf, size, &h->stored_error, true);
    return dst;
}

void copy_cr(const Type &t, ozm_handle_t *h, void *src, void *dst) {
    if (h->stored_error) return;
    if (dst == nullptr) {
        // Nothing to copy into; a new instance here would have no owner.
        set_error(h, &h->stored_error, 2);
        return;
    }
    uint8_t *buf = nullptr;
    uint32_t size = 0;
    ozmlib_get_handle_ws(h, &buf, &size);
    clone_worker(t, h, h->cr_oid, src, &dst, buf, size, &h->stored_error, false);
}

uint32_t len(const Type &t, ozm_handle_t *h, uint32_t oid, const void *inst) {
    if (foreign(t, inst)) {
        refuse_unslotted(h);
        return 0;
    }
    uint32_t err = 0;
    Ctx c{h, oid, &err, t};
    uint32_t n = 6;
    const bool fields = inst == nullptr || header(inst)->variant >= 0;
    if (fields) n += length_part(c, &Hooks::len_members, &Kind::len, inst);
    if (inst == nullptr || !tracked(h)) return n;
    if (header(inst)->flags & OZM_IFLAG_STTR_OFFSET) (void)ozmlib_get_sttr_offset(h, oid, inst);
    if (fields) n += length_part(c, &Hooks::len_state, &Kind::len_state, inst);
    return n;
}

uint32_t len_cr(const Type &t, ozm_handle_t *h, const void *inst) {
    if (h->stored_error) return 0;
    return len(t, h, h->cr_oid, inst);
}

// ---- backpropagation ----------------------------------------------------------------

uint32_t backpropagate(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t word) {
    if (inst == nullptr) {
        trace(ZUMLOG_INFO, "(info): backpropagate: Null pointer to %s type", t.name);
        return 0;
    }
    if (foreign(t, inst)) {
        refuse_unslotted(h);
        return 0;
    }
    uint32_t err = 0;
    Ctx c{h, oid, &err, t};
    const uint8_t marked = ozm_get_instance_modified(inst, 1, 0);
    bool changed = false;
    if (t.hooks && t.hooks->backpropagate_members) {
        changed = t.hooks->backpropagate_members(c, inst, word);
    } else {
        for (uint32_t i = 0; i < t.n_members && !changed; ++i) {
            const Member &m = t.members[i];
            if (m.kind->backpropagate) changed = m.kind->backpropagate(c, m, inst, word);
        }
    }
    if (marked) {
        ozm_set_instance_modified(inst, 1, 0, 0);
        return 1;
    }
    return changed ? 1 : 0;
}

}  // namespace kvo::rec
