// The record frame: one implementation of every record operation, walked over
// constant descriptors.
//
// Design
// ------
// A record type is a constant `Type`: its name, static type info record, error
// sink instance, base size (used length + alloc slop), state area size (bytes
// after the base part on a tracked handle), its members in declaration order
// and optional type-level `Hooks`. A `Member` says where a member lives
// (offset), where its state bytes start in the state area (`state_pos`, -1 for
// none), how the XML reader finds it (`xml_path`, "%s/second"), and which
// `Kind` it is, with up to three kind parameters (`n`, `aux`, `ref`).
//
// A `Kind` is a table of ordinary functions answering the frame's questions
// about one member: how many state bytes it owns, its marshalled form (with its
// own state bytes, so an array can put them after all elements), unmarshal,
// length, print, XML out and in, compare, hash, backpropagate, and optional
// lifecycle stages (initialise, state-area registration, destroy, the move
// done by the whole-instance set and its preparation, copy-out cleanup, state fill, embedded flag,
// offset update/remove, the counts a failed create takes back) and field
// accessors. Every entry defaults to null, so a table names only what it has;
// for a null entry the frame does nothing for that member in that step
// (accessors: the export does not exist for that member).
//
// Each operation of the frame (create, initialise, destroy, marshal, ...) is a
// function `op(const Type &, ...)`; the generated exports are one-line
// forwards to them. The frame keeps everything that is the same for all
// records: the prologue (a pending error in the slot stops the call, then the
// handle's last error is cleared), the variant adjustment, the epoch test, the
// state-flag write,
// the instance header, counting, the marshalled frame with its variant jump,
// the print and XML frames, clone and copy through the marshalled form.
// Members whose kind marshals through Scalar<T> (records/scalar_kind.hpp) are
// run by the marshalled-form loops themselves, without the call through the
// kind's table; every other kind is called with its context.
//
// Adding a type:
//   1. Describe it in gen/catalog.py: its row in TYPES and its members in
//      RECORDS. The generator writes its member list, its declaration
//      (KVO_FIXED_RECORD_TYPE, or KVO_INLINE_RECORD_TYPE for a type other
//      records hold) and its layout checks into members/<type>.inc, its
//      exports and header, its C++ class and its row of the catalog's member
//      table (type_members.hpp). Include members/<type>.inc inside the
//      type's namespace in its family's source (or header, for a held type).
//   2. A member of a new kind: write the kind as a `const Kind` table next to
//      the family (plain fields reuse `kind_u8`, `kind_u16`, `kind_u32`,
//      `kind_u64`; records/scalar_kind.hpp has the constexpr `Scalar<T>::kind`
//      to start a variant from, e.g. a length member whose unmarshal another
//      kind does), teach gen/members_cpp.py its Member initialiser and the
//      family's gen/fam_<x>.py its exports. Inside a kind, use the helpers of
//      this header: `field<T>(inst, m)`, `state_area`, `state_write` (the
//      state-flag write), `epoch_fails` (the epoch test), `adjust` (the
//      variant adjustment), `Out::state_byte` / `In::state_byte` (a state byte
//      is written or taken only where a byte of room remains),
//      `state_block_allows` (the handle's part of a
//      state-flag check) and `missing_is_no_error` (after an XML reader).
//   3. Where one type does something no member kind expresses, set a hook in
//      its `Hooks`: extra stages (init, destroy, set, copyout) run after the
//      member kinds' own stage; the `*_members` hooks replace the member part
//      inside the frame (len, print, XML; a marshalled form has no hooks),
//      and compare/hash/backpropagate/get_all replace the whole member part.
//
// Order of the stages, for kinds that reach sub-instances: initialise writes
// the header, counts, and on a tracked handle stops with 22 for a nested
// instance without sttr_base; otherwise it calls every `register_state` with
// the instance's state area, then every `init` (also when untracked or with
// skip_count), then `Hooks::init`. An embedded record member registers its
// sub-instance's byte there (`ozmlib_update_sttr_offset(sub, (state +
// state_pos + 1) - sub)`, the byte after the parent's flag of the member) and
// initialises it with `<sub>_initialize(..., 0x04, a.sttr_base)`. The
// whole-instance set calls `register_state` on the destination before it
// copies the state area, then every `move`, with `c.dst_before` holding the
// destination's base part from before the copy (so a member can give up or
// release what the destination owned). Sub-instances are reached through
// their type's exported functions (kept in the member's `ref`), except for
// their marshalled form, which runs through their family's functions (the
// member's `sub` names a record's type) and which a specialised frame builds
// into the parent's; addresses/ has the kinds `kind_sub_enum`,
// `kind_sub_record` and `kind_member_ref` that do this.
//
// Specialised frames (records/frame.hpp): a type declared with
// KVO_FIXED_RECORD_TYPE has its marshal and unmarshal unrolled over its
// constexpr member list (Fixed<T>); the forms of the instances its members hold are built into it,
// specialised as well when their type is declared in a header with
// KVO_INLINE_RECORD_TYPE. A kind adds a frame::MemberForm specialisation to
// take part; any other kind is called through its table.
//
// Kinds in this directory: scalar fields of 8, 16, 32 and 64 bits (one state
// flag each, the runtime's u_intN codecs) and the fixed character field
// (`kind_chars`, n characters, one state flag, char codecs, memcmp compare,
// SuperFastHash, null_string text forms).
#pragma once

#include "bundle/kvo_core.hpp"

namespace kvo::rec {

struct Type;
struct Member;

// One operation in progress: handle, object id, error slot and the type.
struct Ctx {
    ozm_handle_t *h;
    uint32_t oid;
    uint32_t *slot;
    const Type &t;
    // Whole-instance set only: the destination's base part as it was before
    // the source's was copied over it (what the destination owned), for the
    // kinds' move stage. Null elsewhere.
    const uint8_t *dst_before = nullptr;
};

// The arguments of initialise that members pass on to sub-instances.
struct InitArgs {
    uint32_t log_writes;
    uint32_t skip_count;
    uint8_t *sttr_base;  // the state area the type's own state bytes start at (or null)
};

// A piece of a marshalled form that does not fit in what is left of the
// room (a state byte, a run of them, a held instance's form with no room at
// all): error 90, as the codecs report a value that does not fit. An error
// already in the slot stays (the codecs then write nothing either).
[[gnu::cold]] KVO_HIDDEN void short_of_room(ozm_handle_t *h, uint32_t *slot);

// One state byte of a marshalled form at buf + pos: written and counted when
// at least one byte of room is left, else error 90.
[[gnu::always_inline]] inline void put_state_byte(ozm_handle_t *h, uint32_t *slot, uint8_t *buf, int32_t size,
                                                  uint32_t &pos, uint8_t value) {
    if (pos < static_cast<uint32_t>(size))
        buf[pos++] = value;
    else
        short_of_room(h, slot);
}

// Writing the member part of a marshalled form.
struct Out {
    uint8_t *buf;
    int32_t size;          // > 0
    uint32_t pos;          // <= size
    bool tracked;          // state bytes follow the members
    const uint8_t *state;  // the instance's state area; null: write zeros
    // What is left: pos never passes the size (frame::room_at).
    int32_t room() const { return size - static_cast<int32_t>(pos); }
    // The state byte at state[index] (or 0), on a tracked handle only:
    // put_state_byte.
    void state_byte(Ctx &c, uint32_t index) {
        if (tracked) put_state_byte(c.h, c.slot, buf, size, pos, state ? state[index] : 0);
    }
    // Up to n state bytes from `from` (zeros when it is null) at pos: as many
    // as fit, error 90 when not all of them do.
    // (A count known at compile time, an array's, has its whole run apart,
    // copied inline.)
    [[gnu::always_inline]] void state_run(Ctx &c, const uint8_t *from, uint32_t n) {
        const uint32_t left = static_cast<uint32_t>(room());
        if (__builtin_constant_p(n) && n <= left) {
            copy_or_zero(buf + pos, from, n);
            pos += n;
            return;
        }
        const uint32_t k = n <= left ? n : left;
        copy_or_zero(buf + pos, from, k);
        pos += k;
        if (k < n) short_of_room(c.h, c.slot);
    }
    [[gnu::always_inline]] static void copy_or_zero(uint8_t *to, const uint8_t *from, uint32_t n) {
        if (from)
            memcpy(to, from, n);
        else
            memset(to, 0, n);
    }
};

// How unmarshal treats incoming state bytes.
enum class StateIo : uint8_t { none, copy, skip };

// Reading the member part of a marshalled form.
struct In {
    const uint8_t *buf;
    int32_t size;
    uint32_t pos;
    uint32_t opt;    // unmarshal option word, handed to every codec
    StateIo io;
    uint8_t *state;  // the instance's state area when io is copy
    // Set by a member that could not take its part (a block it could not
    // allocate): the unmarshal stops reading there and returns 0.
    bool failed = false;
    int32_t room() const { return size - static_cast<int32_t>(pos); }  // as Out::room
    bool left() const { return pos < static_cast<uint32_t>(size); }
    // One state byte, taken only when a byte of the form remains.
    void state_byte(uint32_t index) {
        if (io == StateIo::none) return;
        if (!left()) return;
        if (io == StateIo::copy) state[index] = buf[pos];
        ++pos;
    }
};

struct Kind {
    // Number of state bytes the member owns, starting at its state_pos.
    uint32_t (*state_count)(const Member &m) = nullptr;
    // The member's part of the marshalled form, called only for a kind that
    // has no MemberForm of its own (records/frame.hpp).
    void (*marshal)(Ctx &c, const Member &m, const void *inst, Out &o) = nullptr;
    void (*unmarshal)(Ctx &c, const Member &m, void *inst, In &in) = nullptr;
    // Marshalled length of the member (inst may be null) and, on a tracked
    // handle, what its state bytes add.
    uint32_t (*len)(Ctx &c, const Member &m, const void *inst) = nullptr;
    uint32_t (*len_state)(Ctx &c, const Member &m, const void *inst) = nullptr;
    uint32_t (*print)(Ctx &c, const Member &m, const void *inst, char *buf, uint32_t indent,
                      uint32_t room) = nullptr;
    uint32_t (*to_xml)(Ctx &c, const Member &m, void *inst, char *buf, uint32_t room) = nullptr;
    // Reads the member; applies the member's own rule for a missing element
    // (the frame stops at any error left in the slot).
    void (*from_xml)(Ctx &c, const Member &m, void *inst, const char *path, ozm_xml_doc_t doc,
                     char *msg, int32_t msg_size) = nullptr;
    // Non-zero decides the comparison of two non-null instances.
    int32_t (*compare)(const Member &m, const void *a, const void *b) = nullptr;
    uint32_t (*hash)(const Member &m, const void *inst, uint32_t seed) = nullptr;
    bool (*backpropagate)(Ctx &c, const Member &m, void *inst, uint32_t word) = nullptr;

    // Optional stages (null: nothing to do for this member).
    void (*init)(Ctx &c, const Member &m, void *inst, const InitArgs &a) = nullptr;
    // Tracked handle, after counting: the type's state area is at `state`.
    void (*register_state)(Ctx &c, const Member &m, void *inst, uint8_t *state) = nullptr;
    // Between the oid-mapping step and the rest of destroy.
    void (*destroy)(Ctx &c, const Member &m, void *inst) = nullptr;
    // Whole-instance set, after the base part was copied; state_err: error 22
    // was reported for a destination that is not state tracked. c.dst_before
    // holds the destination's base part from before the copy.
    void (*move)(Ctx &c, const Member &m, void *dst, void *src, bool state_err) = nullptr;
    void (*copyout)(Ctx &c, const Member &m, void *copy, void *inst) = nullptr;
    // set_all_state_tracking_flag (null: memset of state_count bytes).
    void (*fill_state)(const Member &m, void *inst, uint8_t *state, uint8_t flag) = nullptr;
    void (*set_embedded)(Ctx &c, const Member &m, void *inst) = nullptr;
    int (*offset_update)(Ctx &c, const Member &m, void *inst, uint32_t location) = nullptr;
    int (*offset_remove)(Ctx &c, const Member &m, void *inst, uint32_t *x) = nullptr;

    // Field accessors of value members (the runtime codec of the width).
    void *(*get)(Ctx &c, const Member &m, void *field) = nullptr;
    uint64_t (*get_value)(Ctx &c, const Member &m, const void *p) = nullptr;
    void (*set)(Ctx &c, const Member &m, void *field, const void *src) = nullptr;
    // Members whose source is an instance of another type: whether src is one
    // (not an error sink, a destroyed or a foreign instance). Asked before the
    // member set changes anything.
    bool (*takes)(const Member &m, const void *src) = nullptr;
    void (*set_value)(Ctx &c, const Member &m, void *field, uint64_t value) = nullptr;
    void (*store_out)(void *out, uint64_t value) = nullptr;  // get_all output of the width

    // Whole-instance set, before the source's base part is copied over the
    // destination: lets a member release what the destination owns and is
    // about to lose.
    void (*before_move)(Ctx &c, const Member &m, void *dst, const void *src) = nullptr;

    // A create whose initialise failed, before the instance is released:
    // takes back the counts the member's init made.
    void (*uncount)(Ctx &c, const Member &m, void *inst) = nullptr;
};

// Member flags.
enum : uint8_t {
    M_GET_ALL = 0x01,    // an output of get_all
    M_SET_ALL = 0x02,    // an argument of set_all
    M_ENUM_PAIR = 0x04,  // variant and modified mark through the (1, 1) pair
};

struct Member {
    const char *name;      // print label and XML element name
    uint32_t offset;       // from the start of the instance
    int16_t state_pos;     // first state byte in the state area; -1: none
    uint8_t flags;         // M_*
    const char *xml_path;  // "%s/<name>"
    const Kind *kind;
    uint32_t n;            // kind parameters: count, width, ...
    uint32_t aux;
    const void *ref;
    // The record type of the instance the member holds (embedded in the
    // parent or referenced), for the form of that instance.
    const Type *sub = nullptr;
};

struct Hooks {
    // Extra stages, after the member kinds' stage of the same operation.
    void (*init)(Ctx &c, void *inst, const InitArgs &a) = nullptr;
    void (*destroy)(Ctx &c, void *inst) = nullptr;
    void (*set)(Ctx &c, void *dst, void *src, bool state_err) = nullptr;
    void (*copyout)(Ctx &c, void *copy, void *inst) = nullptr;
    // Replacements of the member part inside the frame.
    uint32_t (*len_members)(Ctx &c, const void *inst) = nullptr;
    uint32_t (*len_state)(Ctx &c, const void *inst) = nullptr;
    uint32_t (*print_members)(Ctx &c, const void *inst, char *buf, uint32_t indent,
                              uint32_t room) = nullptr;
    uint32_t (*xml_members)(Ctx &c, void *inst, char *buf, uint32_t room) = nullptr;
    void (*from_xml_members)(Ctx &c, void *inst, const char *path, ozm_xml_doc_t doc, char *msg,
                             int32_t msg_size) = nullptr;
    // Replacements of whole operations (both instances non-null for compare,
    // a non-null instance for hash).
    int32_t (*compare)(const Type &t, const void *a, const void *b) = nullptr;
    uint32_t (*hash)(const Type &t, const void *inst, uint32_t seed) = nullptr;
    bool (*backpropagate_members)(Ctx &c, void *inst, uint32_t word) = nullptr;
    void (*get_all)(Ctx &c, void *inst, void *const *outs) = nullptr;
};

struct Type {
    const char *name;
    ozm_type_info_t *ti;  // the static type info record
    uint8_t *sink;        // error sink instance of base_size zero bytes
    uint32_t base_size;
    uint32_t state_size;
    const Member *members;
    uint32_t n_members;
    const Hooks *hooks;
    // Every member is a plain scalar field (kind_u8 ... kind_u64): the
    // marshalled-form loops then need no context for other kinds.
    bool scalars_only = false;
    // The type's marshal and unmarshal, never null: specialised from its
    // member list (frame::Fixed<T>, records/frame.hpp). The exports jump
    // through these without a test.
    uint32_t (*marshal_entry)(ozm_handle_t *h, uint32_t oid, uint8_t *buf, const void *inst, int32_t size,
                              uint32_t *slot) = nullptr;
    uint32_t (*unmarshal_entry)(ozm_handle_t *h, uint32_t oid, const uint8_t *buf, void *inst, int32_t size,
                                uint32_t opt, uint32_t *slot) = nullptr;
    // The marshal without the variant check against the domain, that clone
    // and copy use: the same frame as marshal_entry.
    uint32_t (*marshal_for_clone_entry)(ozm_handle_t *h, uint32_t oid, uint8_t *buf, const void *inst,
                                        int32_t size, uint32_t *slot) = nullptr;
};

// ---- declaring a type ------------------------------------------------------------

// A fixed-size value field: an output of get_all and an argument of set_all.
constexpr Member scalar(const char *name, uint32_t offset, int16_t pos, const char *path, const Kind &kind) {
    return {name, offset, pos, M_GET_ALL | M_SET_ALL, path, &kind, 0, 0, nullptr};
}

// ---- helpers for kinds and hooks ---------------------------------------------

template <class T>
inline T *field(void *inst, const Member &m) {
    return inst ? reinterpret_cast<T *>(static_cast<uint8_t *>(inst) + m.offset) : nullptr;
}
template <class T>
inline const T *field(const void *inst, const Member &m) {
    return inst ? reinterpret_cast<const T *>(static_cast<const uint8_t *>(inst) + m.offset) : nullptr;
}

// Null and the error sink instance (which stays zero-filled) take no stores.
inline bool writable(const Type &t, const void *inst) { return inst != nullptr && inst != t.sink; }

// An instance of another type than t (kvo::foreign).
inline bool foreign(const Type &t, const void *inst) { return kvo::foreign(inst, t.ti); }

// The slot test, the clearing of the stored error and the type test most
// operations start with: false when the operation must not go on (an error
// already in the slot, or 22 for an instance of another type).
inline bool begin(const Type &t, ozm_handle_t *h, const void *inst, uint32_t *slot) {
    if (*slot) return false;
    ozm_clear_last_error(h);
    if (!foreign(t, inst)) return true;
    set_error(h, slot, 22);
    return false;
}

inline bool state_tracked(const void *inst) {
    return (header(inst)->flags & OZM_IFLAG_STATE_TRACKED) != 0;
}

// The instance's state area: at the runtime's sttr offset when the sttr-offset
// bit is set, else right after the base part.
KVO_HIDDEN uint8_t *state_area(Ctx &c, const void *inst);

// The handle's part of the state-flag read/write checks: false (with error
// 22) for a block with marker 0xDDDD; a corrupted marker is fatal; otherwise
// the instance's own state-tracked bit decides (the caller tests it).
KVO_HIDDEN bool state_block_allows(Ctx &c);

// The variant adjustment (the runtime's); the result is not examined.
KVO_HIDDEN void adjust(Ctx &c, void *inst);

// The epoch test: true (and the epoch error reported) when the instance variant is negative.
// Null instances pass (their field address is null).
KVO_HIDDEN bool epoch_fails(Ctx &c, const void *inst, uint8_t member_flags = 0);

// The state-flag write of the state byte at `index`: false when the operation must stop (error
// 22 on a tracked handle with an instance that is not state tracked).
KVO_HIDDEN bool state_write(Ctx &c, void *inst, uint32_t index);

// The checks a member's state-flag read or write starts with, after the slot
// test: a block with marker 0xDDDD gives error 22 without a message, a
// corrupted marker is fatal, and an instance without the state-tracked bit
// gives error 22 with the read or the write message. True: go on.
KVO_HIDDEN bool state_flags_usable(Ctx &c, const void *inst, bool write);

// Error 22 and the message of a state-flag write ("not state tracked") or
// read ("non state tracked") for an instance without the state-tracked bit.
KVO_HIDDEN void not_state_tracked(Ctx &c, bool write = true);

// Takes back the created and live counts of an initialised instance (a
// create that failed after counting), in the variant record its header names.
KVO_HIDDEN void uncount(ozm_handle_t *h, uint32_t oid, const void *inst);

// The modified mark through the pair the member uses.
KVO_HIDDEN void set_modified(void *inst, uint8_t member_flags);

// The state flag handed to a member's XML writer: the flag on a tracked
// handle (read as <type>_<member>_state_flag_get does), else 0.
KVO_HIDDEN uint8_t xml_state(Ctx &c, void *inst, uint32_t index);

// After an XML reader: an element that is not there (2) is no error, in the
// slot nor in the handle's stored error.
inline void missing_is_no_error(Ctx &c) {
    if (*c.slot != 2) return;
    *c.slot = 0;
    missing_lookups_are_no_error(c.h);
}

// The member's XML path for the caller's path (256 bytes, cut to 255).
constexpr uint32_t path_size = 256;

// Largest base part the whole-instance set keeps a copy of for the kinds'
// move stage (c.dst_before is null for larger types).
constexpr uint32_t set_snapshot_max = 128;
KVO_HIDDEN void member_path(char (&out)[path_size], const Member &m, const char *path);

// ---- the member kinds of this directory ----------------------------------------

extern const Kind kind_u8;
extern const Kind kind_u16;
extern const Kind kind_u32;
extern const Kind kind_u64;
extern const Kind kind_chars;  // n characters, one state flag

// Whether every member is a plain scalar field (Type::scalars_only).
template <size_t N>
constexpr bool scalars_only(const Member (&members)[N]) {
    for (const Member &m : members)
        if (m.kind != &kind_u8 && m.kind != &kind_u16 && m.kind != &kind_u32 && m.kind != &kind_u64) return false;
    return true;
}

// ---- the frame's operations ------------------------------------------------------

KVO_HIDDEN void *create(const Type &t, ozm_handle_t *h, uint32_t oid);
KVO_HIDDEN void *create_internal(const Type &t, ozm_handle_t *h, uint32_t oid);
KVO_HIDDEN void *create_cr(const Type &t, ozm_handle_t *h);
KVO_HIDDEN void initialize(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, ozm_type_info_t *ti,
                           uint32_t log_writes, uint32_t skip_count, uint8_t add_flags, void *sttr_base,
                           uint32_t *slot);
KVO_HIDDEN void set_instance_embedded(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst);
KVO_HIDDEN uint32_t size_of(const Type &t, ozm_handle_t *h);
KVO_HIDDEN uint32_t get_oid_count(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t *slot);
KVO_HIDDEN void get_object_references(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, void *a,
                                      void *b, uint32_t *slot);
KVO_HIDDEN int offset_update(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t location);
KVO_HIDDEN int offset_remove(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t *x);
KVO_HIDDEN void destroy(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst);
KVO_HIDDEN void destroy_cr(const Type &t, ozm_handle_t *h, void *inst);
KVO_HIDDEN void destroy_internal(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t release);
KVO_HIDDEN int32_t adjust_variant(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t *slot);

KVO_HIDDEN void clone(const Type &t, ozm_handle_t *h, uint32_t oid, void *src, void **dst, uint8_t *buf,
                      uint32_t size, uint32_t *slot);
KVO_HIDDEN void *clone_cr(const Type &t, ozm_handle_t *h, void *src);
KVO_HIDDEN void copy_cr(const Type &t, ozm_handle_t *h, void *src, void *dst);
KVO_HIDDEN uint32_t len(const Type &t, ozm_handle_t *h, uint32_t oid, const void *inst);
KVO_HIDDEN uint32_t len_cr(const Type &t, ozm_handle_t *h, const void *inst);
KVO_HIDDEN int32_t compare(const Type &t, const void *a, const void *b);
KVO_HIDDEN uint32_t hash(const Type &t, const void *inst, uint32_t seed);
KVO_HIDDEN int32_t is_valid_cr(const Type &t, ozm_handle_t *h, void *unused, uint32_t member);

KVO_HIDDEN void *get(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst);
KVO_HIDDEN void get_all(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, void *const *outs,
                        uint32_t *slot);
KVO_HIDDEN void set_all(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, const uint64_t *values,
                        uint32_t *slot);
KVO_HIDDEN void set_all_state_tracking_flag(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst,
                                            uint32_t flag);
KVO_HIDDEN void set(const Type &t, ozm_handle_t *h, uint32_t oid, void *dst, void *src, uint32_t *slot);
KVO_HIDDEN void post_copyout_cleanup(const Type &t, ozm_handle_t *h, uint32_t oid, void *copy, void *inst,
                                     uint32_t *slot);

// Member operations; `i` is the member's index in the type's member list.
KVO_HIDDEN void *field_get(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                           uint32_t *slot);
KVO_HIDDEN uint64_t field_get_value(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                                    uint32_t *slot);
KVO_HIDDEN void field_set(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                          const void *src, uint32_t *slot);
KVO_HIDDEN void field_set_value(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                                uint64_t value, uint32_t *slot);
KVO_HIDDEN uint8_t state_flag_get(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                                  uint32_t *slot);
KVO_HIDDEN void state_flag_set(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                               uint32_t flag, uint32_t *slot);
// The fixed character member.
KVO_HIDDEN void chars_get(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, char *buf,
                          uint32_t size, uint32_t *slot);
KVO_HIDDEN void chars_set(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                          const char *text, int32_t length, uint32_t *slot);
KVO_HIDDEN uint32_t chars_set_cr(const Type &t, uint32_t i, ozm_handle_t *h, void *inst, const char *text,
                                 int32_t length);

// The marshalled-form operations take the type last (the exports forward
// their own arguments unmoved).
inline uint32_t marshal(ozm_handle_t *h, uint32_t oid, uint8_t *buf, const void *inst, int32_t size,
                        uint32_t *slot, const Type &t) {
    return t.marshal_entry(h, oid, buf, inst, size, slot);
}
inline uint32_t marshal_for_clone(ozm_handle_t *h, uint32_t oid, uint8_t *buf, const void *inst, int32_t size,
                                  uint32_t *slot, const Type &t) {
    return t.marshal_for_clone_entry(h, oid, buf, inst, size, slot);
}
inline uint32_t unmarshal(ozm_handle_t *h, uint32_t oid, const uint8_t *buf, void *inst, int32_t size,
                          uint32_t opt, uint32_t *slot, const Type &t) {
    return t.unmarshal_entry(h, oid, buf, inst, size, opt, slot);
}
KVO_HIDDEN uint32_t backpropagate(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t word);

KVO_HIDDEN uint32_t print(const Type &t, ozm_handle_t *h, uint32_t oid, char *buf, uint32_t indent,
                          const char *name, const void *inst, uint32_t room, uint32_t *slot);
KVO_HIDDEN uint32_t print_cr(const Type &t, ozm_handle_t *h, const void *inst, char *buf, uint32_t room);
KVO_HIDDEN uint32_t to_xml(const Type &t, ozm_handle_t *h, uint32_t oid, const char *name, char *buf,
                           void *inst, uint32_t room, uint8_t state, uint32_t *slot);
KVO_HIDDEN uint32_t toxml_cr(const Type &t, ozm_handle_t *h, void *inst, char *buf, uint32_t room);
KVO_HIDDEN void from_xml(const Type &t, ozm_handle_t *h, uint32_t oid, const char *path, ozm_xml_doc_t doc,
                         void *inst, uint32_t *slot, char *msg, int32_t msg_size);

}  // namespace kvo::rec
