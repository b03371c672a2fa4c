// Address and composite records on the record frame:
//
// - the fixed byte-array member (`kind_bytes`, N u8 elements; its state area
//   is one whole-member flag followed by one flag per element) and the four
//   array records en_address, ipv4_maddr, ipv6_addr and ipv6_maddr;
// - the members that hold another type's instance, driven through that type's
//   exported operations (their marshalled form through its family's
//   functions, built into a specialised parent frame by the MemberForm
//   specialisations below): an embedded enumeration (`kind_sub_enum`), an
//   embedded record (`kind_sub_record`, whose own state byte is the byte after
//   the parent's flag of the member, registered as the sub-instance's sttr
//   offset) and a reference to a separately allocated record that one value
//   of a selector member makes live (`kind_member_ref`);
// - the address union ip_address and the nested records vrf_info and
//   rg_info_new, which are nothing but member lists of these kinds.
#pragma once

#include "bundle/bundle.hpp"
#include "enums/enum_family.hpp"
#include "records/frame.hpp"
#include "records/record.hpp"

#include <kvo_comm/bundle.h>

#include <cstring>


namespace kvo::rec {

// ---- the operations of another record type, as it exports them ------------------

struct RecordOps {
    ozm_type_info_t *ti;
    uint32_t base_size;
    void *(*create_internal)(ozm_handle_t *h, uint32_t oid);
    void (*initialize)(ozm_handle_t *h, uint32_t oid, void *inst, ozm_type_info_t *ti, uint32_t log_writes,
                       uint32_t skip_count, uint8_t add_flags, void *sttr_base, uint32_t *slot);
    void (*set_instance_embedded)(ozm_handle_t *h, uint32_t oid, void *inst);
    void (*destroy_internal)(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t release);
    void (*set)(ozm_handle_t *h, uint32_t oid, void *dst, void *src, uint32_t *slot);
    uint32_t (*len)(ozm_handle_t *h, uint32_t oid, const void *inst);
    int32_t (*compare)(const void *a, const void *b);
    uint32_t (*hash)(const void *inst, uint32_t seed);
    uint32_t (*marshal)(ozm_handle_t *h, uint32_t oid, uint8_t *buf, const void *inst, int32_t size,
                        uint32_t *slot);
    uint32_t (*unmarshal)(ozm_handle_t *h, uint32_t oid, const uint8_t *buf, void *inst, int32_t size,
                          uint32_t opt, uint32_t *slot);
    uint32_t (*backpropagate)(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t word);
    uint32_t (*print)(ozm_handle_t *h, uint32_t oid, char *buf, uint32_t indent, const char *name,
                      const void *inst, uint32_t room, uint32_t *slot);
    uint32_t (*to_xml)(ozm_handle_t *h, uint32_t oid, const char *name, char *buf, void *inst, uint32_t room,
                       uint8_t state, uint32_t *slot);
    void (*from_xml)(ozm_handle_t *h, uint32_t oid, const char *path, ozm_xml_doc_t doc, void *inst,
                     uint32_t *slot, char *msg, int32_t msg_size);
};

// The exports of record type T as a RecordOps (T's generated header must be
// included where this is used).
#define KVO_RECORD_OPS(T, BASE)                                                                          \
    {                                                                                                    \
        &_##T##_type_info_internal, (BASE), T##_create_internal, T##_initialize, T##_set_instance_embedded, \
            T##_destroy_internal, T##_set, T##_len, T##_compare, T##_hash, T##_marshal, T##_unmarshal,    \
            T##_type_type_backpropagate, T##_print, T##_to_xml, T##_from_xml                             \
    }

struct EnumOps {
    // The enumeration's descriptor: a nested instance's marshalled form runs
    // through the enumeration family directly (what the exports forward to).
    const en::Desc *desc;
    ozm_type_info_t *ti;
    void (*initialize)(ozm_handle_t *h, uint32_t oid, void *inst, ozm_type_info_t *ti, uint32_t log_writes,
                       uint32_t skip_count, uint8_t add_flags, void *sttr_base, uint32_t *slot);
    void (*set_instance_embedded)(ozm_handle_t *h, uint32_t oid, void *inst);
    void *(*get)(ozm_handle_t *h, uint32_t oid, void *inst);
    uint32_t (*get_value)(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t *slot);
    void (*set)(ozm_handle_t *h, uint32_t oid, void *dst, void *src, uint32_t *slot);
    void (*set_value)(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t value, uint32_t *slot);
    uint32_t (*map_to_user_value)(uint32_t value);
    int32_t (*compare)(void *a, void *b);
    uint32_t (*hash)(void *inst, uint32_t seed);
    uint32_t (*len)();
    uint32_t (*marshal)(ozm_handle_t *h, uint32_t oid, uint8_t *buf, void *inst, int32_t room, uint32_t *slot);
    uint32_t (*unmarshal)(ozm_handle_t *h, uint32_t oid, const uint8_t *buf, void *inst, int32_t room,
                          uint32_t opt, uint32_t *slot);
    uint32_t (*backpropagate)(ozm_handle_t *h, uint32_t oid, void *inst);
    uint32_t (*print)(ozm_handle_t *h, uint32_t oid, char *buf, uint32_t indent, const char *name, void *inst,
                      uint32_t room, uint32_t *slot);
    uint32_t (*to_xml)(ozm_handle_t *h, uint32_t oid, const char *name, char *buf, void *inst, uint32_t room,
                       uint8_t state, uint32_t *slot);
    void (*from_xml)(ozm_handle_t *h, uint32_t oid, const char *path, ozm_xml_doc_t doc, void *inst,
                     uint32_t *slot, char *msg, int32_t msg_size);
};

#define KVO_ENUM_OPS(T)                                                                                   \
    {                                                                                                     \
        &::kvo::en::T, &_##T##_type_info_internal, T##_initialize, T##_set_instance_embedded, T##_get,    \
            T##_get_value, T##_set, T##_set_value, T##_map_to_user_value, T##_compare, T##_hash, T##_len,    \
            T##_marshal, T##_unmarshal, T##_backpropagate, T##_print, T##_to_xml, T##_from_xml            \
    }

// A reference member: its print label and the referenced type. The Member's
// `n` is the selector value that makes it live and `aux` the offset of the
// selector (an embedded enumeration whose value is the u32 at offset 12).
struct MemberRef {
    const char *label;
    const RecordOps *ops;
    const en::Desc *selector_type;
};

// ---- member kinds ------------------------------------------------------------------

extern const Kind kind_bytes;        // n u8 elements at the member's offset; n + 1 state bytes
extern const Kind kind_sub_enum;     // ref: EnumOps; one state byte
extern const Kind kind_sub_record;   // ref: RecordOps, sub: its type, n: its base size; the parent's flag
                                     // + its own byte
extern const Kind kind_member_ref;   // ref: MemberRef, sub: the referenced type; one state byte

// ---- the marshalled-form steps of members that hold another instance --------------
// Shared by the member kinds and by the frames specialised from a member list
// (records/frame.hpp): `form` runs the held instance's own marshal
// (buf, instance, room) or unmarshal (buf, instance, room, opt).

// What a held instance's form counts: never more than the room it was given.
inline uint32_t within(uint32_t n, uint32_t room) { return n <= room ? n : room; }

inline void *held(const void *inst, const Member &m) { return const_cast<uint8_t *>(field<uint8_t>(inst, m)); }

// A held instance's form at pos. With no room left at all it does not fit
// (error 90): its own marshal, which takes a room below 1 for a caller's
// mistake (12), is not asked.
template <class Form>
[[gnu::always_inline]] inline void held_out(Ctx &c, Out &o, void *s, Form &&form) {
    const int32_t room = o.room();
    if (room == 0) {
        short_of_room(c.h, c.slot);
        return;
    }
    o.pos += within(form(o.buf + o.pos, s, room), static_cast<uint32_t>(room));
}

// An instance embedded at the member's offset, then the parent's flag of it.
template <class Form>
[[gnu::always_inline]] inline void embedded_out(Ctx &c, const Member &m, const void *inst, Out &o, Form &&form) {
    held_out(c, o, held(inst, m), form);
    o.state_byte(c, static_cast<uint32_t>(m.state_pos));
}

// A sub-instance that consumed nothing of the bytes it was given, with no
// error before it, could not be read at all (a block it could not allocate):
// that fails the parent's unmarshal as well.
template <class Form>
[[gnu::always_inline]] inline void embedded_in(Ctx &c, const Member &m, void *inst, In &in, Form &&form) {
    const uint32_t room = static_cast<uint32_t>(in.room());
    const bool clean = *c.slot == 0;
    const uint32_t n = form(in.buf + in.pos, held(inst, m), in.room(), in.opt);
    if (n == 0 && room > 0 && clean && *c.slot != 0) {
        in.failed = true;
        return;
    }
    in.pos += within(n, room);
    in.state_byte(static_cast<uint32_t>(m.state_pos));
}

inline const MemberRef &ref_of(const Member &m) { return *static_cast<const MemberRef *>(m.ref); }
inline void *&ref_slot(void *inst, const Member &m) { return *field<void *>(inst, m); }
inline void *ref_in(const void *inst, const Member &m) { return *field<void *>(inst, m); }

// The selector's value (the embedded enumeration's u32 at offset 12).
inline uint32_t *selector(void *inst, const Member &m) {
    return reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(inst) + m.aux + 12);
}
inline const uint32_t *selector(const void *inst, const Member &m) {
    return reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(inst) + m.aux + 12);
}
inline bool live(const void *inst, const Member &m) {
    return en::map_to_user_value(*ref_of(m).selector_type, *selector(inst, m)) == m.n;
}

// A reference: the live member's own form (an error when it is missing: the
// form is not usable), then the member's flag, which needs two bytes of room.
template <class Form>
[[gnu::always_inline]] inline void reference_out(Ctx &c, const Member &m, const void *inst, Out &o, Form &&form) {
    if (live(inst, m)) {
        if (void *r = ref_in(inst, m))
            held_out(c, o, r, form);
        else
            set_error(c.h, c.slot, 2);
    }
    if (!o.tracked) return;
    // With one byte left the flag is left out (the form's next piece does not
    // fit); with none it does not fit itself.
    if (o.room() >= 2)
        o.buf[o.pos++] = o.state ? o.state[m.state_pos] : 0;
    else if (o.room() == 0)
        short_of_room(c.h, c.slot);
}

// The live member is read into the instance the reference holds, or into a
// new one when it holds none.
template <class Form>
[[gnu::always_inline]] inline void reference_in(Ctx &c, const Member &m, void *inst, In &in, Form &&form) {
    if (*c.slot) return;
    if (live(inst, m)) {
        void *&r = ref_slot(inst, m);
        if (r == nullptr) {
            wlog(c.h, &r, sizeof r, c.oid);
            bundle::trace_init();
            r = ref_of(m).ops->create_internal(c.h, c.oid);
            if (r == nullptr) {
                set_error(c.h, c.slot, 12);
                return;
            }
        } else if (tracked(c.h) && !state_tracked(r)) {
            // A member given on an untracked handle cannot take state bytes.
            set_error(c.h, c.slot, 22);
            trace(ZUMLOG_ERR, "(ERR): The val object is not state tracked");
            return;
        }
        const uint32_t room = static_cast<uint32_t>(in.room());
        in.pos += within(form(in.buf + in.pos, r, in.room(), in.opt), room);
    }
    if (in.io != StateIo::none && in.room() >= 2) {
        if (in.io == StateIo::copy) in.state[m.state_pos] = in.buf[in.pos];
        ++in.pos;
    }
}

// ---- the byte-array member's marshalled form -------------------------------------------

// The element loops keep position, room and pointers in locals: the codec
// call per element is the only work that is not bookkeeping. The room handed
// on is size - pos as a signed count; past the end (which the codecs, never
// counting more than their room, do not lead to) it is negative and refused
// as a room of 0 is.
[[gnu::always_inline]] inline void array_out(Ctx &c, const Member &m, const void *inst, Out &o) {
    ozm_handle_t *const h = c.h;
    const uint32_t oid = c.oid;
    uint32_t *const slot = c.slot;
    uint8_t *const buf = o.buf;
    const uint32_t size = static_cast<uint32_t>(o.size);
    uint32_t pos = o.pos;
    const uint8_t *e = field<uint8_t>(inst, m);
    for (const uint8_t *const end = e + m.n; e != end; ++e) {
        pos += u_int8_marshal(h, oid, buf + pos, e, static_cast<int32_t>(size - pos), slot);
    }
    o.pos = pos;
    if (!o.tracked) return;
    const uint32_t whole = static_cast<uint32_t>(m.state_pos);
    o.state_byte(c, whole);
    o.state_run(c, o.state ? o.state + whole + 1 : nullptr, m.n);
}

[[gnu::always_inline]] inline void array_in(Ctx &c, const Member &m, void *inst, In &in) {
    ozm_handle_t *const h = c.h;
    const uint32_t oid = c.oid;
    uint32_t *const slot = c.slot;
    const uint8_t *const buf = in.buf;
    const uint32_t size = static_cast<uint32_t>(in.size);
    const uint32_t opt = in.opt;
    uint32_t pos = in.pos;
    uint8_t *e = field<uint8_t>(inst, m);
    for (uint8_t *const end = e + m.n; e != end; ++e) {
        pos += u_int8_unmarshal(h, oid, buf + pos, e, static_cast<int32_t>(size - pos), opt, slot);
    }
    in.pos = pos;
    if (in.io == StateIo::none) return;
    const uint32_t whole = static_cast<uint32_t>(m.state_pos);
    in.state_byte(whole);
    // All N element flags, or those that remain (the whole run apart, so
    // that the array's N is copied inline).
    const uint32_t left = static_cast<uint32_t>(in.room());
    const uint32_t k = left < m.n ? left : m.n;
    if (in.io == StateIo::copy) {
        if (k == m.n)
            memcpy(in.state + whole + 1, in.buf + in.pos, m.n);
        else
            memcpy(in.state + whole + 1, in.buf + in.pos, k);
    }
    in.pos += k;
}

// ---- the same steps in a specialised frame: the held instance's form built in ----

namespace frame {

// An enumeration's form built into its parent's.
struct EnumForm {
    Ctx &c;
    const en::Desc &d;
    static EnumForm of(Ctx &c, const Member &m) { return {c, *static_cast<const EnumOps *>(m.ref)->desc}; }
    [[gnu::always_inline]] uint32_t operator()(uint8_t *buf, void *s, int32_t room) const {
        return en::marshal(d, c.h, c.oid, buf, s, room, c.slot);
    }
    [[gnu::always_inline]] uint32_t operator()(const uint8_t *buf, void *s, int32_t room, uint32_t opt) const {
        return en::unmarshal(d, c.h, c.oid, buf, s, room, opt, c.slot);
    }
};

// An embedded instance whose form `Form::of(c, m)` builds.
template <const Type &T, size_t I, class Form>
struct EmbeddedForm {
    static constexpr const Member &m = T.members[I];
    [[gnu::always_inline]] static void out(Ctx &c, const void *inst, Out &o) {
        embedded_out(c, m, inst, o, Form::of(c, m));
    }
    [[gnu::always_inline]] static void in(Ctx &c, void *inst, In &in) { embedded_in(c, m, inst, in, Form::of(c, m)); }
};
template <const Type &T, size_t I>
struct MemberForm<T, I, &kind_sub_record> : EmbeddedForm<T, I, NestedForm<*T.members[I].sub>> {};
template <const Type &T, size_t I>
struct MemberForm<T, I, &kind_sub_enum> : EmbeddedForm<T, I, EnumForm> {};

template <const Type &T, size_t I>
struct MemberForm<T, I, &kind_bytes> {
    static constexpr const Member &m = T.members[I];
    [[gnu::always_inline]] static void out(Ctx &c, const void *inst, Out &o) { array_out(c, m, inst, o); }
    [[gnu::always_inline]] static void in(Ctx &c, void *inst, In &in) { array_in(c, m, inst, in); }
};

template <const Type &T, size_t I>
struct MemberForm<T, I, &kind_member_ref> {
    static constexpr const Member &m = T.members[I];
    [[gnu::always_inline]] static void out(Ctx &c, const void *inst, Out &o) {
        reference_out(c, m, inst, o, NestedForm<*m.sub>{c});
    }
    [[gnu::always_inline]] static void in(Ctx &c, void *inst, In &in) {
        reference_in(c, m, inst, in, NestedForm<*m.sub>{c});
    }
};

}  // namespace frame

// ---- the types -------------------------------------------------------------------------

// The array records other records hold, defined here so that the union's
// frame builds the forms of its members from their lists. The element reader
// builds its paths "%s/addr[%d]" from the name.
#include "members/addresses_held.inc"

#include "members/addresses_extern.inc"

// ---- operations of the byte-array member (member index i) ----------------------------

KVO_HIDDEN void bytes_get_mem(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, uint8_t *buf,
                              int32_t count, uint32_t *slot);
KVO_HIDDEN uint8_t *bytes_get(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                              uint32_t index, uint32_t *slot);
KVO_HIDDEN uint8_t bytes_get_value(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                                   uint32_t index, uint32_t *slot);
KVO_HIDDEN void bytes_set_mem(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                              const uint8_t *data, int32_t count, uint32_t *slot);
KVO_HIDDEN uint32_t bytes_set_mem_cr(const Type &t, uint32_t i, ozm_handle_t *h, void *inst, const uint8_t *data,
                                     int32_t count);
KVO_HIDDEN void bytes_set(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t index,
                          const uint8_t *value, uint32_t *slot);
KVO_HIDDEN void bytes_set_value(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                                uint32_t index, uint8_t value, uint32_t *slot);
KVO_HIDDEN uint8_t bytes_flag_whole_get(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                                        uint32_t *slot);
KVO_HIDDEN uint8_t bytes_flag_get(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                                  uint32_t index, uint32_t *slot);
KVO_HIDDEN void bytes_flag_get_arr(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                                   uint8_t **out, uint32_t *slot);
KVO_HIDDEN void bytes_flag_whole_set(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                                     uint32_t flag, uint32_t *slot);
KVO_HIDDEN void bytes_flag_set(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                               uint32_t index, uint8_t flag, uint32_t *slot);
KVO_HIDDEN void bytes_flag_set_arr(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                                   const uint8_t *flags, uint32_t count, uint32_t *slot);

// ---- operations of a reference member (member index i) --------------------------------

KVO_HIDDEN void ref_set(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, void *member,
                        uint32_t *slot);
KVO_HIDDEN uint32_t ref_set_cr(const Type &t, uint32_t i, ozm_handle_t *h, void *inst, void *member);
KVO_HIDDEN void *ref_get_detach(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                                uint32_t *slot);

}  // namespace kvo::rec
