// Members that are whole instances of another type living inside the
// parent's memory: an embedded enumeration and an embedded record. The parent
// initialises them as nested (instance flag 0x04) with its own log_writes and
// skip_count, and reaches them through their types' exported operations
// (the marshalled form through their family's functions). They are never
// allocated or released on their own.
//
// An embedded record owns two bytes of the parent's state area: the parent's
// flag of the member (at state_pos) and, right after it, the sub-instance's
// own state byte, which the parent registers as the sub-instance's sttr
// offset so that the sub-instance's own operations find it.
#include "addresses/addresses.hpp"

#include <cstring>

namespace kvo::rec {

namespace {

void *sub(void *inst, const Member &m) { return field<uint8_t>(inst, m); }
void *sub(const void *inst, const Member &m) { return const_cast<uint8_t *>(field<uint8_t>(inst, m)); }

uint32_t one(const Member &) { return 1; }
uint32_t two(const Member &) { return 2; }
uint32_t one_state(Ctx &, const Member &, const void *) { return 1; }

// ---- what both embedded kinds do ------------------------------------------------------

// Each of these steps is the same call on the sub-instance, through its type's
// EnumOps or RecordOps.
template <class Ops>
struct Embedded {
    static const Ops &ops(const Member &m) { return *static_cast<const Ops *>(m.ref); }

    static void init(Ctx &c, const Member &m, void *inst, const InitArgs &a) {
        const Ops &e = ops(m);
        e.initialize(c.h, c.oid, sub(inst, m), e.ti, a.log_writes, a.skip_count, OZM_IFLAG_NESTED, a.sttr_base,
                     c.slot);
    }

    static void set_embedded(Ctx &c, const Member &m, void *inst) {
        ops(m).set_instance_embedded(c.h, c.oid, sub(inst, m));
    }

    static uint32_t print(Ctx &c, const Member &m, const void *inst, char *buf, uint32_t indent, uint32_t room) {
        return ops(m).print(c.h, c.oid, buf, indent, m.name, sub(inst, m), room, c.slot);
    }

    // The parent's flag is read, also for an enumeration, which ignores it.
    static uint32_t to_xml(Ctx &c, const Member &m, void *inst, char *buf, uint32_t room) {
        const uint8_t s = xml_state(c, inst, static_cast<uint32_t>(m.state_pos));
        if (*c.slot) return 0;
        return ops(m).to_xml(c.h, c.oid, m.name, buf, sub(inst, m), room, s, c.slot);
    }

    static void from_xml(Ctx &c, const Member &m, void *inst, const char *path, ozm_xml_doc_t doc, char *msg,
                         int32_t msg_size) {
        char p[path_size];
        member_path(p, m, path);
        ops(m).from_xml(c.h, c.oid, p, doc, sub(inst, m), c.slot, msg, msg_size);
        if (*c.slot == 2) *c.slot = 0;
    }

    static int32_t compare(const Member &m, const void *a, const void *b) {
        return ops(m).compare(sub(a, m), sub(b, m));
    }

    static uint32_t hash(const Member &m, const void *inst, uint32_t seed) {
        return ops(m).hash(sub(inst, m), seed);
    }

    static void set(Ctx &c, const Member &m, void *f, const void *src) {
        ops(m).set(c.h, c.oid, f, const_cast<void *>(src), c.slot);
    }

    // Enumeration and record instances both start with the instance header.
    static bool takes(const Member &m, const void *src) { return same_type(header(src)->ti, ops(m).ti); }
};

using Enum = Embedded<EnumOps>;
using Record = Embedded<RecordOps>;

// ---- embedded enumeration -----------------------------------------------------------

uint32_t enum_len(Ctx &, const Member &m, const void *) { return Enum::ops(m).len(); }

bool enum_backpropagate(Ctx &c, const Member &m, void *inst, uint32_t) {
    return Enum::ops(m).backpropagate(c.h, c.oid, sub(inst, m)) != 0;
}

void *enum_get(Ctx &c, const Member &m, void *f) { return Enum::ops(m).get(c.h, c.oid, f); }
uint64_t enum_get_value(Ctx &c, const Member &m, const void *p) {
    return Enum::ops(m).get_value(c.h, c.oid, const_cast<void *>(p), c.slot);
}
void enum_set_value(Ctx &c, const Member &m, void *f, uint64_t value) {
    Enum::ops(m).set_value(c.h, c.oid, f, static_cast<uint32_t>(value), c.slot);
}
void store_u32(void *out, uint64_t value) { *static_cast<uint32_t *>(out) = static_cast<uint32_t>(value); }

// ---- embedded record -------------------------------------------------------------------

// The sub-instance's own state byte: right after the parent's flag of it.
uint32_t own_byte(const Member &m) { return static_cast<uint32_t>(m.state_pos) + 1; }

// Registers the sub-instance's state byte (offsets in 32-bit arithmetic).
int register_at(Ctx &c, const Member &m, void *inst, uint32_t state) {
    void *s = sub(inst, m);
    const uint32_t at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s));
    return ozmlib_update_sttr_offset(c.h, c.oid, s, state + own_byte(m) - at);
}

void record_register_state(Ctx &c, const Member &m, void *inst, uint8_t *state) {
    (void)register_at(c, m, inst, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(state)));
}

int record_offset_update(Ctx &c, const Member &m, void *inst, uint32_t location) {
    return register_at(c, m, inst, location);
}

int record_offset_remove(Ctx &c, const Member &m, void *inst, uint32_t *x) {
    return ozm_hd_mapping_destroy(c.h, c.oid, sub(inst, m), x);
}

void record_destroy(Ctx &c, const Member &m, void *inst) {
    Record::ops(m).destroy_internal(c.h, c.oid, sub(inst, m), 0);
}

// The sub-instance's initialise ran (and counted it) when its header names a
// type; the parent's memory was zero-filled before.
void record_uncount(Ctx &c, const Member &m, void *inst) {
    const void *s = sub(inst, m);
    if (header(s)->ti != nullptr) uncount(c.h, c.oid, s);
}

// The parent's copy of its base part gave the destination's sub-instance the
// source's bytes. Put back what the destination's sub-instance was (its own
// header bits, and what it owned) and let its own whole-instance set do the
// move, which releases what it owned unless that is what moves in; then the
// source's sub-instance has given up what it owned and everything has one
// owner.
void record_move(Ctx &c, const Member &m, void *dst, void *src, bool state_err) {
    void *d = sub(dst, m);
    if (c.dst_before != nullptr) {
        wlog(c.h, d, m.n, c.oid);
        memcpy(d, c.dst_before + m.offset, m.n);
        // The parent's state-flag copy registered the destination's state
        // byte on the copied header; register it on the restored one.
        if (!state_err && tracked(c.h) && state_tracked(src) && state_tracked(dst))
            record_register_state(c, m, dst, state_area(c, dst));
    }
    Record::ops(m).set(c.h, c.oid, d, sub(src, m), c.slot);
}

// The copy holds this instance's bytes: its sub-instance takes over what
// this one's owned.
void record_copyout(Ctx &c, const Member &m, void *copy, void *inst) {
    if (copy == nullptr || !writable(c.t, inst) || !writable(c.t, copy)) return;
    Record::ops(m).set(c.h, c.oid, sub(copy, m), sub(inst, m), c.slot);
}

uint32_t record_len(Ctx &c, const Member &m, const void *inst) {
    return Record::ops(m).len(c.h, c.oid, inst ? sub(inst, m) : nullptr);
}

bool record_backpropagate(Ctx &c, const Member &m, void *inst, uint32_t word) {
    return Record::ops(m).backpropagate(c.h, c.oid, sub(inst, m), word) != 0;
}

// <member>_get hands out the sub-instance; <member>_set is its type's
// whole-instance set from the caller's instance.
void *record_get(Ctx &, const Member &, void *f) { return f; }

}  // namespace

const Kind kind_sub_enum = {
    .state_count = one,
    .len = enum_len,
    .len_state = one_state,
    .print = Enum::print,
    .to_xml = Enum::to_xml,
    .from_xml = Enum::from_xml,
    .compare = Enum::compare,
    .hash = Enum::hash,
    .backpropagate = enum_backpropagate,
    .init = Enum::init,
    // no destroy: an enumeration destroyed without release does nothing
    .set_embedded = Enum::set_embedded,
    .get = enum_get,
    .get_value = enum_get_value,
    .set = Enum::set,
    .takes = Enum::takes,
    .set_value = enum_set_value,
    .store_out = store_u32,
};

const Kind kind_sub_record = {
    .state_count = two,
    .len = record_len,
    .len_state = one_state,  // the sub-instance's own byte is counted by its length
    .print = Record::print,
    .to_xml = Record::to_xml,
    .from_xml = Record::from_xml,
    .compare = Record::compare,
    .hash = Record::hash,
    .backpropagate = record_backpropagate,
    .init = Record::init,
    .register_state = record_register_state,
    .destroy = record_destroy,
    .move = record_move,
    .copyout = record_copyout,
    .set_embedded = Record::set_embedded,
    .offset_update = record_offset_update,
    .offset_remove = record_offset_remove,
    .get = record_get,
    .set = Record::set,
    .takes = Record::takes,
    .uncount = record_uncount,
};

}  // namespace kvo::rec
