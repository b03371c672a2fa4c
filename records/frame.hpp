// The marshalled form of a record, shared by the frame's generic operations
// (records/record.cpp, walking a type's descriptor at run time) and by the
// frames specialised at compile time from a type's constexpr member list
// (`Fixed<T>`, for types whose members hold other instances: their forms are
// built into the parent's).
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

// A member whose kind marshals through Scalar<T> (the runtime's u_intN codec,
// then its state byte) is handled in the frame's loop without the call
// through its kind's table: the same calls and bytes, no context to build.
template <class T>
constexpr const Kind *plain_kind() {
    if constexpr (sizeof(T) == 1) return &kind_u8;
    if constexpr (sizeof(T) == 2) return &kind_u16;
    if constexpr (sizeof(T) == 4) return &kind_u32;
    if constexpr (sizeof(T) == 8) return &kind_u64;
}

// Whether member m marshals through Scalar<T>: for a type of scalar fields
// only its kind is one of the four plain kinds (an address test), otherwise
// the kind's own entry tells.
template <class T, bool scalars>
[[gnu::always_inline]] inline bool through_scalar(const Member &m, bool in) {
    if constexpr (scalars) return m.kind == plain_kind<T>();
    return in ? m.kind->unmarshal == &Scalar<T>::unmarshal : m.kind->marshal == &Scalar<T>::marshal;
}

template <class T, bool scalars>
[[gnu::always_inline]] inline bool scalar_out(const Member &m, ozm_handle_t *h, uint32_t oid, uint8_t *buf,
                                              const uint8_t *inst, int32_t size, uint32_t &pos,
                                              uint32_t *slot) {
    if (!through_scalar<T, scalars>(m, false)) return false;
    pos += Codec<T>::marshal(h, oid, buf + pos, reinterpret_cast<const T *>(inst + m.offset), room_at(size, pos),
                             slot);
    return true;
}

template <class T, bool scalars>
[[gnu::always_inline]] inline bool scalar_in(const Member &m, ozm_handle_t *h, uint32_t oid, const uint8_t *buf,
                                             uint8_t *inst, int32_t size, uint32_t opt, uint32_t &pos,
                                             uint32_t *slot) {
    if (!through_scalar<T, scalars>(m, true)) return false;
    pos += Codec<T>::unmarshal(h, oid, buf + pos, reinterpret_cast<T *>(inst + m.offset), room_at(size, pos), opt,
                               slot);
    return true;
}

// A kind's own step with a context made for the call (the loops below make
// one per frame instead, except for types of scalar fields only, which have
// no member that needs one).
KVO_HIDDEN uint32_t fresh_marshal(const Type &t, const Member &m, ozm_handle_t *h, uint32_t oid, uint32_t *slot,
                                 const void *inst, Out o);

KVO_HIDDEN uint32_t fresh_unmarshal(const Type &t, const Member &m, ozm_handle_t *h, uint32_t oid, uint32_t *slot,
                                   void *inst, In in);

// The member part of a marshalled form, from pos on; returns the new pos.
// Members of other kinds are handed the frame's context (made once, unless
// the type has scalar fields only).
template <bool scalars>
[[gnu::always_inline]] inline uint32_t marshal_members(const Type &t, ozm_handle_t *h, uint32_t oid,
                                                       uint32_t *slot, const void *inst, uint8_t *buf,
                                                       int32_t size, uint32_t pos, bool tr,
                                                       const uint8_t *state) {
    const uint8_t *const p = static_cast<const uint8_t *>(inst);
    [[maybe_unused]] Ctx c{h, oid, slot, t};
    [[maybe_unused]] Out o{buf, size, pos, tr, state};
    const Member *m = t.members;
    const Member *const end = m + t.n_members;
    for (; m != end; ++m) {
        if ((scalars || m->kind->state_count == &own_flag_count) &&  // a kind made from Scalar<T>::kind
            (scalar_out<uint32_t, scalars>(*m, h, oid, buf, p, size, pos, slot) ||
             scalar_out<uint64_t, scalars>(*m, h, oid, buf, p, size, pos, slot) ||
             scalar_out<uint16_t, scalars>(*m, h, oid, buf, p, size, pos, slot) ||
             scalar_out<uint8_t, scalars>(*m, h, oid, buf, p, size, pos, slot))) {
            // The scalar's state byte under the room rule.
            if (tr && m->state_pos >= 0) put_state_byte(h, slot, buf, size, pos, state ? state[m->state_pos] : 0);
        } else if (m->kind->marshal) {
            if constexpr (scalars) {
                pos = fresh_marshal(t, *m, h, oid, slot, inst, Out{buf, size, pos, tr, state});
            } else {
                o.pos = pos;
                m->kind->marshal(c, *m, inst, o);
                pos = o.pos;
            }
        }
    }
    return pos;
}

// The member part of unmarshal, from pos on; returns the new pos, with
// `failed` set when a member could not take its part (the walk stops there).
template <bool scalars>
[[gnu::always_inline]] inline uint32_t unmarshal_members(const Type &t, ozm_handle_t *h, uint32_t oid,
                                                         uint32_t *slot, void *inst, const uint8_t *buf,
                                                         int32_t size, uint32_t opt, uint32_t pos, StateIo io,
                                                         uint8_t *state, bool &failed) {
    uint8_t *const p = static_cast<uint8_t *>(inst);
    [[maybe_unused]] Ctx c{h, oid, slot, t};
    [[maybe_unused]] In in{buf, size, pos, opt, io, state};
    const Member *m = t.members;
    const Member *const end = m + t.n_members;
    for (; m != end; ++m) {
        if ((scalars || m->kind->state_count == &own_flag_count) &&
            (scalar_in<uint32_t, scalars>(*m, h, oid, buf, p, size, opt, pos, slot) ||
             scalar_in<uint64_t, scalars>(*m, h, oid, buf, p, size, opt, pos, slot) ||
             scalar_in<uint16_t, scalars>(*m, h, oid, buf, p, size, opt, pos, slot) ||
             scalar_in<uint8_t, scalars>(*m, h, oid, buf, p, size, opt, pos, slot))) {
            // The scalar's state byte, taken only where a byte of the form remains.
            if (io != StateIo::none && m->state_pos >= 0 && pos < static_cast<uint32_t>(size)) {
                if (io == StateIo::copy) state[m->state_pos] = buf[pos];
                ++pos;
            }
        } else if (m->kind->unmarshal) {
            if constexpr (scalars) {
                pos = fresh_unmarshal(t, *m, h, oid, slot, inst, In{buf, size, pos, opt, io, state});
            } else {
                in.pos = pos;
                m->kind->unmarshal(c, *m, inst, in);
                pos = in.pos;
                if (in.failed) {
                    failed = true;
                    return pos;
                }
            }
        }
    }
    return pos;
}

// Rare parts of the frame, kept out of the common path.
KVO_HIDDEN uint32_t put_ra_data(ozm_handle_t *h, uint32_t oid, const void *inst, uint8_t *buf, int32_t room,
                               uint32_t *slot);

KVO_HIDDEN uint32_t hook_marshal(const Type &t, ozm_handle_t *h, uint32_t oid, uint32_t *slot, const void *inst,
                                Out &o);

KVO_HIDDEN uint32_t hook_unmarshal(const Type &t, ozm_handle_t *h, uint32_t oid, uint32_t *slot, void *inst,
                                  In &in);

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


// The member part of any type, walked over its descriptor.
template <bool epoch_check>
[[gnu::always_inline]] inline uint32_t marshal_walk(const Type &t, ozm_handle_t *h, uint32_t oid, uint8_t *buf,
                                                    const void *inst, int32_t size, uint32_t *slot) {
    return marshal_frame<epoch_check>(t, h, oid, buf, inst, size, slot,
                                      [&](uint32_t pos, bool tr, const uint8_t *state) __attribute__((always_inline)) {
        if (t.hooks && t.hooks->marshal_members) {
            Out o{buf, size, pos, tr, state};
            return hook_marshal(t, h, oid, slot, inst, o);
        }
        return t.scalars_only ? marshal_members<true>(t, h, oid, slot, inst, buf, size, pos, tr, state)
                              : marshal_members<false>(t, h, oid, slot, inst, buf, size, pos, tr, state);
    });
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

// The member part of any type, walked over its descriptor.
[[gnu::always_inline]] inline uint32_t unmarshal_walk(const Type &t, ozm_handle_t *h, uint32_t oid,
                                                      const uint8_t *buf, void *inst, int32_t size, uint32_t opt,
                                                      uint32_t *slot) {
    return unmarshal_frame(t, h, oid, buf, inst, size, slot,
                           [&](uint32_t pos, StateIo io, uint8_t *state, bool &failed) __attribute__((always_inline)) {
        if (t.hooks && t.hooks->unmarshal_members) {
            In in{buf, size, pos, opt, io, state};
            const uint32_t end = hook_unmarshal(t, h, oid, slot, inst, in);
            failed = in.failed;
            return end;
        }
        return t.scalars_only
                   ? unmarshal_members<true>(t, h, oid, slot, inst, buf, size, opt, pos, io, state, failed)
                   : unmarshal_members<false>(t, h, oid, slot, inst, buf, size, opt, pos, io, state, failed);
    });
}

}  // namespace kvo::rec::frame

namespace kvo::rec::frame {

// ---- frames specialised from a constexpr member list -----------------------------

// One member's part of a specialised frame, chosen by the member's kind: the
// plain scalar fields inline (their codec, then their state byte), every
// other kind through its table with the frame's context, as the walk over
// the descriptor does. Kinds whose members hold another instance specialise
// this (addresses/addresses.hpp) to build that instance's form into the
// parent's. (Kinds are told apart by their address as a template argument:
// a comparison of addresses is no constant expression when null checks are
// kept.)
template <const Type &T, size_t I, class V>
struct ScalarForm {
    static constexpr const Member &m = T.members[I];
    [[gnu::always_inline]] static void out(Ctx &c, const void *inst, Out &o) {
        o.pos += Codec<V>::marshal(c.h, c.oid, o.buf + o.pos,
                                   reinterpret_cast<const V *>(static_cast<const uint8_t *>(inst) + m.offset),
                                   room_at(o.size, o.pos), c.slot);
        if (m.state_pos >= 0) o.state_byte(c, static_cast<uint32_t>(m.state_pos));
    }
    [[gnu::always_inline]] static void in(Ctx &c, void *inst, In &in) {
        in.pos += Codec<V>::unmarshal(c.h, c.oid, in.buf + in.pos,
                                      reinterpret_cast<V *>(static_cast<uint8_t *>(inst) + m.offset),
                                      room_at(in.size, in.pos), in.opt, c.slot);
        if (m.state_pos >= 0 && in.io != StateIo::none && in.pos < static_cast<uint32_t>(in.size)) {
            if (in.io == StateIo::copy) in.state[m.state_pos] = in.buf[in.pos];
            ++in.pos;
        }
    }
};
// A kind's entry is there (a test the compiler settles when it sees the kind).
template <class F>
[[gnu::always_inline]] constexpr bool present(F f) {
    return f != nullptr;
}

template <const Type &T, size_t I, const Kind *K = T.members[I].kind>
struct MemberForm {
    static constexpr const Member &m = T.members[I];
    // A kind made from Scalar<V>::kind (its own step is the codec and the
    // state byte) inline, as the walk does; any other kind through its table.
    template <class V>
    [[gnu::always_inline]] static bool scalar_out(Ctx &c, const void *inst, Out &o) {
        if (m.kind->marshal != &Scalar<V>::marshal) return false;
        ScalarForm<T, I, V>::out(c, inst, o);
        return true;
    }
    template <class V>
    [[gnu::always_inline]] static bool scalar_in(Ctx &c, void *inst, In &in) {
        if (m.kind->unmarshal != &Scalar<V>::unmarshal) return false;
        ScalarForm<T, I, V>::in(c, inst, in);
        return true;
    }
    [[gnu::always_inline]] static void out(Ctx &c, const void *inst, Out &o) {
        if (m.kind->state_count == &own_flag_count &&
            (scalar_out<uint32_t>(c, inst, o) || scalar_out<uint64_t>(c, inst, o) ||
             scalar_out<uint16_t>(c, inst, o) || scalar_out<uint8_t>(c, inst, o)))
            return;
        if (present(m.kind->marshal)) m.kind->marshal(c, m, inst, o);
    }
    [[gnu::always_inline]] static void in(Ctx &c, void *inst, In &in) {
        if (m.kind->state_count == &own_flag_count &&
            (scalar_in<uint32_t>(c, inst, in) || scalar_in<uint64_t>(c, inst, in) ||
             scalar_in<uint16_t>(c, inst, in) || scalar_in<uint8_t>(c, inst, in)))
            return;
        if (present(m.kind->unmarshal)) m.kind->unmarshal(c, m, inst, in);
    }
};
template <const Type &T, size_t I>
struct MemberForm<T, I, &kind_u8> : ScalarForm<T, I, uint8_t> {};
template <const Type &T, size_t I>
struct MemberForm<T, I, &kind_u16> : ScalarForm<T, I, uint16_t> {};
template <const Type &T, size_t I>
struct MemberForm<T, I, &kind_u32> : ScalarForm<T, I, uint32_t> {};
template <const Type &T, size_t I>
struct MemberForm<T, I, &kind_u64> : ScalarForm<T, I, uint64_t> {};

// Type::scalars_only of a constexpr member list, told by the same means.
template <const Kind *K>
constexpr bool plain = false;
template <> inline constexpr bool plain<&kind_u8> = true;
template <> inline constexpr bool plain<&kind_u16> = true;
template <> inline constexpr bool plain<&kind_u32> = true;
template <> inline constexpr bool plain<&kind_u64> = true;
template <const Member *Ms, size_t N>
constexpr bool all_plain() {
    return []<size_t... I>(std::index_sequence<I...>) { return (plain<Ms[I].kind> && ...); }(std::make_index_sequence<N>{});
}

// The marshal and unmarshal of type T with its member part unrolled over its
// member list: the same frame, the same member steps in the same order.
template <const Type &T>
struct Fixed {
    template <bool epoch_check, bool held = false>
    [[gnu::always_inline]] static uint32_t out(ozm_handle_t *h, uint32_t oid, uint8_t *buf, const void *inst,
                                               int32_t size, uint32_t *slot) {
        static_assert(T.hooks == nullptr, "a type with hooks walks its descriptor");
        return marshal_frame<epoch_check, held>(T, h, oid, buf, inst, size, slot,
                                          [&](uint32_t pos, bool tr, const uint8_t *state) __attribute__((always_inline)) {
            Ctx c{h, oid, slot, T};
            Out o{buf, size, pos, tr, state};
            [&]<size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
                (MemberForm<T, I>::out(c, inst, o), ...);
            }(std::make_index_sequence<T.n_members>{});
            return o.pos;
        });
    }

    template <bool held = false>
    [[gnu::always_inline]] static uint32_t in(ozm_handle_t *h, uint32_t oid, const uint8_t *buf, void *inst,
                                              int32_t size, uint32_t opt, uint32_t *slot) {
        return unmarshal_frame<held>(T, h, oid, buf, inst, size, slot,
                               [&](uint32_t pos, StateIo io, uint8_t *state, bool &failed) __attribute__((always_inline)) {
            Ctx c{h, oid, slot, T};
            In in{buf, size, pos, opt, io, state};
            [&]<size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
                // The walk stops at a member that could not take its part.
                static_cast<void>(((MemberForm<T, I>::in(c, inst, in), !in.failed) && ...));
            }(std::make_index_sequence<T.n_members>{});
            failed = in.failed;
            return in.pos;
        });
    }

    static uint32_t marshal(ozm_handle_t *h, uint32_t oid, uint8_t *buf, const void *inst, int32_t size,
                            uint32_t *slot) {
        return out<true>(h, oid, buf, inst, size, slot);
    }
    static uint32_t unmarshal(ozm_handle_t *h, uint32_t oid, const uint8_t *buf, void *inst, int32_t size,
                              uint32_t opt, uint32_t *slot) {
        return in<>(h, oid, buf, inst, size, opt, slot);
    }
    // Without the variant check against the domain: clone and copy.
    static uint32_t marshal_for_clone(ozm_handle_t *h, uint32_t oid, uint8_t *buf, const void *inst, int32_t size,
                                      uint32_t *slot) {
        return out<false>(h, oid, buf, inst, size, slot);
    }
};

// Whether type S is usable in constant expressions here (its descriptor is
// defined in a header): then the form of an instance of S held by another
// is built with Fixed<S>, else with the walk over S's descriptor.
template <const Type &S>
concept visible = requires { typename std::integral_constant<uint32_t, S.n_members>; };

// The form of a record instance of type S that another instance holds (its
// type settled by the holder: no type test).
template <const Type &S>
struct NestedForm {
    Ctx &c;
    static NestedForm of(Ctx &c, const Member &) { return {c}; }
    [[gnu::always_inline]] uint32_t operator()(uint8_t *buf, void *s, int32_t room) const {
        if constexpr (visible<S>) return Fixed<S>::template out<true, true>(c.h, c.oid, buf, s, room, c.slot);
        else return marshal_walk<true>(S, c.h, c.oid, buf, s, room, c.slot);
    }
    [[gnu::always_inline]] uint32_t operator()(const uint8_t *buf, void *s, int32_t room, uint32_t opt) const {
        if constexpr (visible<S>) return Fixed<S>::template in<true>(c.h, c.oid, buf, s, room, opt, c.slot);
        else return unmarshal_walk(S, c.h, c.oid, buf, s, room, opt, c.slot);
    }
};

}  // namespace kvo::rec::frame

// The descriptor of record type T without hooks, from its member list
// T##_members and its sink T##_sink, then the given fixed entries.
#define KVO_RECORD_DESC(T, BASE, STATE, ...)                                                           \
    {#T, &_##T##_type_info_internal, T##_sink, (BASE), (STATE), T##_members, ::kvo::count_of(T##_members), \
     nullptr, ::kvo::rec::frame::all_plain<T##_members, ::kvo::count_of(T##_members)>() __VA_OPT__(, ) __VA_ARGS__}

// Defines record type T, without hooks, in a header (inline, so that the
// frames of types that hold its instances are specialised from its member
// list as well), from its member list T##_members: as KVO_FIXED_RECORD_TYPE.
#define KVO_INLINE_RECORD_TYPE(T, BASE, STATE)                                                           \
    alignas(8) inline uint8_t T##_sink[(BASE)];                                                          \
    extern const ::kvo::rec::Type T;                                                                     \
    inline constexpr ::kvo::rec::Type T = KVO_RECORD_DESC(T, BASE, STATE, &::kvo::rec::frame::Fixed<T>::marshal, \
                                                          &::kvo::rec::frame::Fixed<T>::unmarshal, \
                                                          &::kvo::rec::frame::Fixed<T>::marshal_for_clone);

// Defines record type T as KVO_RECORD_TYPE does, with its marshal and
// unmarshal specialised from T##_members (records/frame.hpp must be included,
// and the specialisations of frame::MemberForm its members' kinds have).
#define KVO_FIXED_RECORD_TYPE(T, BASE, STATE)                                              \
    alignas(8) static uint8_t T##_sink[(BASE)];                                            \
    extern const ::kvo::rec::Type T;                                                       \
    constexpr ::kvo::rec::Type T = KVO_RECORD_DESC(T, BASE, STATE, &::kvo::rec::frame::Fixed<T>::marshal, \
                                                   &::kvo::rec::frame::Fixed<T>::unmarshal, \
                                                   &::kvo::rec::frame::Fixed<T>::marshal_for_clone);
