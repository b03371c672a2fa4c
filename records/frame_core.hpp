// The frame of a record's marshalled form: variant, object flag, ra data and
// jump around the member part, and its rare parts (records/record_marshal.cpp). The
// per-type frames (records/frame.hpp) build the member part into it.
#pragma once

#include "records/record.hpp"
#include "records/scalar_kind.hpp"

#include <utility>

namespace kvo::rec::frame {

constexpr uint8_t wire_flag_mask = OZM_IFLAG_STATE_TRACKED | OZM_IFLAG_RA_DATA;

// The room a codec is handed at pos. A frame's pos never passes its size:
// every codec counts at most the room it was given, a state byte is taken
// only below the size, a held instance's form is counted within its room and
// a jump is followed only to an end within the size. So the room is the
// difference itself (0 at the end), without a test.
inline int32_t room_at(int32_t size, uint32_t pos) { return size - static_cast<int32_t>(pos); }

// Rare parts of the frame, kept out of the common path.
KVO_HIDDEN uint32_t put_ra_data(ozm_handle_t *h, uint32_t oid, const void *inst, uint8_t *buf, int32_t room,
                               uint32_t *slot);

[[gnu::cold]] KVO_HIDDEN uint32_t refuse(ozm_handle_t *h, uint32_t *slot, uint32_t code);

KVO_HIDDEN uint8_t *state_at_offset(ozm_handle_t *h, uint32_t oid, const void *inst);

// state_area without a context: right after the base part unless the
// runtime keeps an offset for the instance.
inline uint8_t *state_of(const Type &t, ozm_handle_t *h, uint32_t oid, const void *inst) {
    if (header(inst)->flags & OZM_IFLAG_STTR_OFFSET) return state_at_offset(h, oid, inst);
    return static_cast<uint8_t *>(const_cast<void *>(inst)) + t.base_size;
}

// The marshal frame, built into each of its callers: the epoch check is
// decided at compile time, and `members(pos, tracked, state)` writes the
// member part from pos on and returns the new pos. The common path keeps its
// state in locals and builds a kind's context only for the kinds that need
// one. `held`: the frame of an instance another one holds, whose type its
// holder has settled (an embedded instance it initialised, a member whose
// setter took only that type): the type test is left out.
template <bool epoch_check, bool held = false, class Members>
[[gnu::always_inline]] inline uint32_t marshal_frame(const Type &t, ozm_handle_t *h, uint32_t oid, uint8_t *buf,
                                                     const void *inst, int32_t size, uint32_t *slot,
                                                     Members &&members) {
    if (*slot) return 0;
    ozm_clear_last_error(h);
    if (size <= 0) return refuse(h, slot, 12);
    if (inst == nullptr || buf == nullptr || (!held && foreign(t, inst))) return refuse(h, slot, 22);
    const Header *hd = header(inst);
    int8_t v = hd->variant;
    const int8_t d = ozm_domain_lookup_variant(h, h->domain, hd->ti, slot);
    if (epoch_check && v > d) {
        ozm_store_epoch_err(h, 43, slot);
        v = d;
    }
    if (v > 0) v = 0;

    uint32_t pos = _ozm_instance_variant_marshal(h, oid, buf, &v, size, slot);

    // The object flag as ozm_get_instance_obj_flag(inst, 1, 0) reads it: the
    // flags byte of the header this library lays out.
    uint8_t flag = hd->flags;
    const bool tr = tracked(h);
    const uint8_t *state = nullptr;
    if (tr) {
        flag |= OZM_IFLAG_STATE_TRACKED;
        if (state_tracked(inst)) state = state_of(t, h, oid, inst);
    } else {
        flag &= static_cast<uint8_t>(~OZM_IFLAG_STATE_TRACKED);
    }
    flag &= wire_flag_mask;
    pos += _ozm_instance_obj_flag_marshal(h, oid, buf + pos, &flag, room_at(size, pos), slot);
    if (flag & OZM_IFLAG_RA_DATA) pos += put_ra_data(h, oid, inst, buf + pos, room_at(size, pos), slot);

    const uint32_t base = pos;
    uint32_t jump = 0;
    pos += _ozm_variant_jump_marshal(h, oid, buf + base, &jump, room_at(size, pos), slot);

    if (v >= 0) pos = members(pos, tr, state);

    // The final jump over the placeholder; never more room than the buffer has.
    jump = pos - base;
    const int32_t left = size - static_cast<int32_t>(base);
    _ozm_variant_jump_marshal(h, oid, buf + base, &jump, left < 4 ? left : 4, slot);
    return pos;
}


KVO_HIDDEN uint32_t take_ra_data(ozm_handle_t *h, uint32_t oid, void *inst, const uint8_t *buf, int32_t room,
                                uint32_t *slot);

// A jump beyond what the members read: the longer form of a later variant is
// stepped over; a jump past the end of the run is a corrupted form.
KVO_HIDDEN uint32_t follow_jump(ozm_handle_t *h, uint32_t *slot, uint32_t pos, uint32_t base, uint32_t jump,
                               int32_t size);


// The unmarshal frame: `members(pos, io, state, failed)` reads the member
// part from pos on and returns the new pos, with `failed` set when a member
// could not take its part. `held` as for marshal_frame.
template <bool held = false, class Members>
[[gnu::always_inline]] inline uint32_t unmarshal_frame(const Type &t, ozm_handle_t *h, uint32_t oid,
                                                       const uint8_t *buf, void *inst, int32_t size, uint32_t *slot,
                                                       Members &&members) {
    if (*slot) return 0;
    ozm_clear_last_error(h);
    if (size <= 0) return refuse(h, slot, 12);
    if (!writable(t, inst) || buf == nullptr || (!held && foreign(t, inst))) return refuse(h, slot, 22);
    int8_t v = 0;
    uint8_t flag = 0;
    uint32_t jump = 0;
    uint32_t pos = _ozm_instance_variant_unmarshal(h, oid, buf, &v, size, slot);
    pos += _ozm_instance_obj_flag_unmarshal(h, oid, buf + pos, &flag, room_at(size, pos), slot);
    // The form carries only these two bits; nothing else from the wire may
    // reach the instance flags.
    flag &= wire_flag_mask;
    if (flag & OZM_IFLAG_RA_DATA) pos += take_ra_data(h, oid, inst, buf + pos, room_at(size, pos), slot);
    if (v > 0) v = 0;
    const uint32_t base = pos;
    pos += _ozm_variant_jump_unmarshal(h, oid, buf + pos, &jump, room_at(size, pos), slot);

    StateIo io = StateIo::none;
    uint8_t *state = nullptr;
    if (!tracked(h)) {
        if (flag & OZM_IFLAG_STATE_TRACKED) io = StateIo::skip;
        flag &= static_cast<uint8_t>(~OZM_IFLAG_STATE_TRACKED);
    } else {
        if (!state_tracked(inst)) fatal("OZM handle and object state tracking mis-match");
        if (flag & OZM_IFLAG_STATE_TRACKED) {
            io = StateIo::copy;
            state = state_of(t, h, oid, inst);
        } else {
            flag |= OZM_IFLAG_STATE_TRACKED;
        }
    }

    bool failed = false;
    if (v >= 0) pos = members(pos, io, state, failed);

    if (!failed && static_cast<uint64_t>(base) + jump > pos) pos = follow_jump(h, slot, pos, base, jump, size);

    Header *hd = header(inst);
    hd->variant = v;
    hd->flags |= flag;
    hd->ti = h->per_handle_type_info ? type_info_for(h, oid, t.ti) : t.ti;
    // A member whose part never arrived: a caller walking a stream by the
    // count must not step over this form as if it had been read. (The header
    // takes the form's flags all the same, so that ra data the runtime now
    // keeps for the instance is released with it.)
    return failed ? 0 : pos;
}

}  // namespace kvo::rec::frame
