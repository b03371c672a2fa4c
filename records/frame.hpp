// The marshal and unmarshal of every record type (clone and copy included):
// its frame (records/frame_core.hpp) with the member part unrolled at compile
// time over the type's constexpr member list (`Fixed<T>`); the forms of the
// instances its members hold are built into the parent's. A member's part is
// its kind's MemberForm: the plain scalar fields and the kinds that hold
// other instances (addresses/addresses.hpp) or text (strings/strings.hpp)
// specialise it; any other kind runs the marshal and unmarshal entries of its
// Kind table here, the only place those entries are called.
#pragma once

#include "records/frame_core.hpp"

#include <utility>

namespace kvo::rec::frame {

// ---- frames specialised from a constexpr member list -----------------------------

// One member's part of a specialised frame, chosen by the member's kind: the
// plain scalar fields inline (their codec, then their state byte), every
// other kind through its table with the frame's context. Kinds whose members hold another instance specialise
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
    // state byte) inline; any other kind through its table.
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
        static_assert(T.hooks == nullptr, "a type's marshalled form has no hooks");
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
// defined in a header, as the form of an instance of S held by another needs).
template <const Type &S>
concept visible = requires { typename std::integral_constant<uint32_t, S.n_members>; };

// The form of a record instance of type S that another instance holds (its
// type settled by the holder: no type test).
template <const Type &S>
struct NestedForm {
    Ctx &c;
    static NestedForm of(Ctx &c, const Member &) { return {c}; }
    [[gnu::always_inline]] uint32_t operator()(uint8_t *buf, void *s, int32_t room) const {
        static_assert(visible<S>, "a held record type is declared in a header (KVO_INLINE_RECORD_TYPE)");
        return Fixed<S>::template out<true, true>(c.h, c.oid, buf, s, room, c.slot);
    }
    [[gnu::always_inline]] uint32_t operator()(const uint8_t *buf, void *s, int32_t room, uint32_t opt) const {
        static_assert(visible<S>, "a held record type is declared in a header (KVO_INLINE_RECORD_TYPE)");
        return Fixed<S>::template in<true>(c.h, c.oid, buf, s, room, opt, c.slot);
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

// Defines record type T, without hooks, from its member list T##_members,
// with BASE bytes of base part and STATE bytes of state area, its error sink
// T##_sink (BASE zero bytes that no operation writes to), and its marshal and
// unmarshal specialised from T##_members (records/frame.hpp must be included,
// and the specialisations of frame::MemberForm its members' kinds have).
#define KVO_FIXED_RECORD_TYPE(T, BASE, STATE)                                              \
    alignas(8) static uint8_t T##_sink[(BASE)];                                            \
    extern const ::kvo::rec::Type T;                                                       \
    constexpr ::kvo::rec::Type T = KVO_RECORD_DESC(T, BASE, STATE, &::kvo::rec::frame::Fixed<T>::marshal, \
                                                   &::kvo::rec::frame::Fixed<T>::unmarshal, \
                                                   &::kvo::rec::frame::Fixed<T>::marshal_for_clone);
