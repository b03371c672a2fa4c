// The scalar member kind: a field of 8, 16, 32 or 64 bits through the
// runtime's u_intN codecs, with one state flag when its state_pos is set.
// `Scalar<T>::kind` is constexpr, so kinds elsewhere can start from it and
// replace entries (a length member that another kind reads, for instance):
//
//     constexpr Kind kind_len = [] { Kind k = Scalar<uint32_t>::kind; k.unmarshal = nullptr; return k; }();
#pragma once

#include "records/record.hpp"

namespace kvo::rec {

// Adapts the runtime's typed u_intN functions to the one set of untyped signatures that a Kind
// holds, so that record code can handle an integer member without knowing its width. Codec<T>
// selects the functions at compile time, and Scalar<T> wraps them: it casts or locates the field,
// then passes on the handle, object id and error slot from the Ctx where the codec takes them.
// Nothing here holds state of its own; buffer positions advance in the caller's Out and In. Codec
// is only declared in general, so a T other than the four unsigned widths does not compile.
template <class T>
struct Codec;

// N is pasted into the type and function names, so it must be a literal width: 16 gives uint16_t
// and u_int16_marshal.
#define KVO_REC_CODEC(N)                                                     \
    template <>                                                              \
    struct Codec<uint##N##_t> {                                              \
        static constexpr auto marshal = u_int##N##_marshal;                  \
        static constexpr auto unmarshal = u_int##N##_unmarshal;              \
        static constexpr auto len = u_int##N##_len;                          \
        static constexpr auto get = u_int##N##_get;                          \
        static constexpr auto get_value = u_int##N##_get_value;              \
        static constexpr auto set = u_int##N##_set;                          \
        static constexpr auto set_value = u_int##N##_set_value;              \
        static constexpr auto hash = u_int##N##_hash;                        \
        static constexpr auto backpropagate = u_int##N##_backpropagate;      \
        static constexpr auto print = u_int##N##_print;                      \
        static constexpr auto to_xml = u_int##N##_to_xml;                    \
        static constexpr auto from_xml = u_int##N##_from_xml;                \
    };
KVO_REC_CODEC(8)
KVO_REC_CODEC(16)
KVO_REC_CODEC(32)
KVO_REC_CODEC(64)
#undef KVO_REC_CODEC

// ---- scalar field of type T -----------------------------------------------------

inline uint32_t own_flag_count(const Member &m) { return m.state_pos >= 0 ? 1 : 0; }

template <class T>
struct Scalar {
    using C = Codec<T>;

    // The value goes first, then its flag. The codec returns the bytes it wrote, or 0 on an error,
    // so a failed write leaves o.pos where it was.
    static void marshal(Ctx &c, const Member &m, const void *inst, Out &o) {
        o.pos += C::marshal(c.h, c.oid, o.buf + o.pos, field<T>(inst, m), o.room(), c.slot);
        if (m.state_pos >= 0) o.state_byte(c, static_cast<uint32_t>(m.state_pos));
    }
    // Must consume in the order marshal writes, value before flag, or whatever follows would be
    // read from the wrong position.
    static void unmarshal(Ctx &c, const Member &m, void *inst, In &in) {
        in.pos += C::unmarshal(c.h, c.oid, in.buf + in.pos, field<T>(inst, m), in.room(), in.opt, c.slot);
        if (m.state_pos >= 0) in.state_byte(static_cast<uint32_t>(m.state_pos));
    }
    // Counts the value alone; the flag is counted separately by len_state.
    static uint32_t len(Ctx &c, const Member &m, const void *inst) {
        return C::len(c.h, c.oid, field<T>(inst, m));
    }
    static uint32_t len_state(Ctx &, const Member &m, const void *) { return own_flag_count(m); }
    static uint32_t print(Ctx &c, const Member &m, const void *inst, char *buf, uint32_t indent,
                          uint32_t room) {
        return C::print(c.h, c.oid, buf, indent, m.name, field<T>(inst, m), room, c.slot);
    }
    // The state_pos test has to come before the cast: -1 would turn into index 4294967295. A
    // member without a flag passes state 0.
    static uint32_t to_xml(Ctx &c, const Member &m, void *inst, char *buf, uint32_t room) {
        const uint8_t s = m.state_pos >= 0 ? xml_state(c, inst, static_cast<uint32_t>(m.state_pos)) : 0;
        return C::to_xml(c.h, c.oid, m.name, buf, field<T>(inst, m), room, s, c.slot);
    }
    static void from_xml(Ctx &c, const Member &m, void *inst, const char *path, ozm_xml_doc_t doc, char *msg,
                         int32_t msg_size) {
        char p[path_size];
        member_path(p, m, path);
        C::from_xml(c.h, c.oid, p, doc, field<T>(inst, m), c.slot, msg, msg_size);
        missing_is_no_error(c);  // a missing element keeps the field
    }
    // Compares rather than subtracts, because an unsigned difference wraps: for uint32_t, 3 - 5 is
    // 4294967294, not a negative result.
    static int32_t compare(const Member &m, const void *a, const void *b) {
        const T x = *field<T>(a, m), y = *field<T>(b, m);
        return x > y ? 1 : x < y ? -1 : 0;
    }
    static uint32_t hash(const Member &m, const void *inst, uint32_t seed) {
        return C::hash(field<T>(inst, m), seed);
    }
    static bool backpropagate(Ctx &c, const Member &m, void *inst, uint32_t word) {
        return C::backpropagate(c.h, c.oid, field<T>(inst, m), word) != 0;
    }
    // From here to set_value, the pointer is the field's own address, not the instance, so the
    // Member is not needed to find it.
    static void *get(Ctx &c, const Member &, void *f) { return C::get(c.h, c.oid, static_cast<T *>(f), c.slot); }
    static uint64_t get_value(Ctx &c, const Member &, const void *p) {
        return C::get_value(c.h, c.oid, static_cast<const T *>(p), c.slot);
    }
    static void set(Ctx &c, const Member &, void *f, const void *src) {
        C::set(c.h, c.oid, static_cast<T *>(f), static_cast<const T *>(src), c.slot);
    }
    // The cast keeps the low bits only: for uint8_t, 300 is stored as 44.
    static void set_value(Ctx &c, const Member &, void *f, uint64_t value) {
        C::set_value(c.h, c.oid, static_cast<T *>(f), static_cast<T>(value), c.slot);
    }
    // Writes exactly sizeof(T) bytes, so out must point to a T; storing the whole uint64_t would
    // overrun a narrower variable.
    static void store_out(void *out, uint64_t value) { *static_cast<T *>(out) = static_cast<T>(value); }

    // Designated initializers must follow the order in which Kind declares its members. Entries
    // not named here, such as destroy and move, keep Kind's defaults.
    static constexpr Kind kind = {
        .state_count = own_flag_count,
        .marshal = marshal,
        .unmarshal = unmarshal,
        .len = len,
        .len_state = len_state,
        .print = print,
        .to_xml = to_xml,
        .from_xml = from_xml,
        .compare = compare,
        .hash = hash,
        .backpropagate = backpropagate,
        .get = get,
        .get_value = get_value,
        .set = set,
        .set_value = set_value,
        .store_out = store_out,
    };
};

}  // namespace kvo::rec
