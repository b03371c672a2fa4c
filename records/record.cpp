// The record frame: lifecycle, field access, state flags, marshalled form,
// clone/copy, length, compare, hash and the text forms of every record type.
#include "records/record.hpp"
#include "records/frame.hpp"

#include "bundle/bundle.hpp"

#include <cstring>

namespace kvo::rec {

namespace {

uint8_t *bytes(void *p) { return static_cast<uint8_t *>(p); }

// A handle without a state block matches no marker.
bool has_block_marker(const ozm_handle_t *h, uint32_t marker) {
    return h->sttr != nullptr && h->sttr->marker == marker;
}

// Turns an index past the last member into null, which callers must test before they use the
// member.
const Member *member_at(const Type &t, uint32_t i) { return i < t.n_members ? &t.members[i] : nullptr; }

void count_instance(ozm_handle_t *h, uint32_t oid, const ozm_type_info_t *ti, int8_t variant, Counter which,
                    int64_t delta, uint32_t *slot) {
    count(h, oid, ti, variant, which, delta);
    // Counting also clears the slot. In initialize this drops whatever the variant lookup left
    // there, but only when the instance is counted.
    if (slot) *slot = 0;
}

// Runs one step of every member whose kind has it, in declaration order.
template <class Step, class... Args>
void each_member(Ctx &c, Step Kind::*step, Args &...args) {
    // The slot is not looked at between members, so a failure in one does not keep the later ones
    // from running. The arguments go by reference, so what one step changes in them is seen by the
    // next.
    for (uint32_t i = 0; i < c.t.n_members; ++i) {
        const Member &m = c.t.members[i];
        if (m.kind->*step) (m.kind->*step)(c, m, args...);
    }
}

// offset_update and offset_remove: the result of the last member that has
// the step (0 when none has).
template <class Arg>
int offset_walk(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst,
                int (*Kind::*step)(Ctx &, const Member &, void *, Arg), Arg arg) {
    // Member errors land in this local and end with the walk; the caller learns only the returned
    // value. If two members have the step and return 22 and then 0, the result is 0.
    uint32_t err = 0;
    Ctx c{h, oid, &err, t};
    int r = 0;
    if (inst == nullptr) return r;
    for (uint32_t i = 0; i < t.n_members; ++i) {
        const Member &m = t.members[i];
        if (m.kind->*step) r = (m.kind->*step)(c, m, inst, arg);
    }
    return r;
}

// One part of the length (members, or their state bytes): the type's hook
// when it has one, else the sum over the members whose kind has the step.
uint32_t length_part(Ctx &c, uint32_t (*Hooks::*hook)(Ctx &, const void *),
                     uint32_t (*Kind::*step)(Ctx &, const Member &, const void *), const void *inst) {
    // The hook replaces the member sum, it does not add to it, so a type's hook has to account for
    // every member itself.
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

// The output cursor is taken by value, so the caller's copy does not move. The caller has to carry
// on from the returned position.
[[gnu::noinline]] uint32_t fresh_marshal(const Type &t, const Member &m, ozm_handle_t *h, uint32_t oid,
                                         uint32_t *slot, const void *inst, Out o) {
    Ctx c{h, oid, slot, t};
    m.kind->marshal(c, m, inst, o);
    return o.pos;
}

// Reads one member through a copy of the input cursor, as fresh_marshal does for writing; the
// returned position is the only sign of how far it got.
[[gnu::noinline]] uint32_t fresh_unmarshal(const Type &t, const Member &m, ozm_handle_t *h, uint32_t oid,
                                           uint32_t *slot, void *inst, In in) {
    Ctx c{h, oid, slot, t};
    m.kind->unmarshal(c, m, inst, in);
    return in.pos;
}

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

// Unlike fresh_marshal, this takes the cursor by reference: the hook moves the caller's own
// cursor, and the returned position is the same one.
[[gnu::noinline]] uint32_t hook_marshal(const Type &t, ozm_handle_t *h, uint32_t oid, uint32_t *slot,
                                        const void *inst, Out &o) {
    Ctx c{h, oid, slot, t};
    t.hooks->marshal_members(c, inst, o);
    return o.pos;
}

[[gnu::noinline]] uint32_t hook_unmarshal(const Type &t, ozm_handle_t *h, uint32_t oid, uint32_t *slot,
                                          void *inst, In &in) {
    Ctx c{h, oid, slot, t};
    t.hooks->unmarshal_members(c, inst, in);
    return in.pos;
}

}  // namespace frame

void short_of_room(ozm_handle_t *h, uint32_t *slot) {
    if (*slot == 0) set_error(h, slot, 90);
}

namespace frame {

// Returns 0 so that a caller can report the error and give back an empty length in one statement.
[[gnu::noinline]] uint32_t refuse(ozm_handle_t *h, uint32_t *slot, uint32_t code) {
    set_error(h, slot, code);
    return 0;
}

[[gnu::noinline]] uint8_t *state_at_offset(ozm_handle_t *h, uint32_t oid, const void *inst) {
    // The runtime's offset counts from the start of the instance. The const is cast away because
    // writers such as state_write store through the same address helper.
    return bytes(const_cast<void *>(inst)) + ozmlib_get_sttr_offset(h, oid, inst);
}

[[gnu::noinline]] uint32_t take_ra_data(ozm_handle_t *h, uint32_t oid, void *inst, const uint8_t *buf,
                                        int32_t room, uint32_t *slot) {
    uint64_t ra = 0;
    uint8_t ra_flag = 0;
    const uint32_t n = _ozm_instance_ra_data_unmarshal(h, oid, buf, &ra, &ra_flag, room, slot);
    // The values are handed on without a look at the slot. If the unmarshal wrote neither of them,
    // the zeros set above are what the instance gets.
    ozmlib_update_ra_all(h, oid, inst, ra, ra_flag);
    return n;
}

// Moves the read position to the end of a variant part, so that trailing data this reader did not
// consume is passed over. The jump counts from base, not from pos: with base 10, jump 30 and pos
// 25, reading goes on at 40.
[[gnu::noinline]] uint32_t follow_jump(ozm_handle_t *h, uint32_t *slot, uint32_t pos, uint32_t base, uint32_t jump,
                                       int32_t size) {
    // The sum is made in 64 bits because it could wrap in 32: base 0xFFFFFFF0 plus jump 0x20 would
    // come out as 0x10 and pass the size test.
    const uint64_t end = static_cast<uint64_t>(base) + jump;
    if (end > static_cast<uint64_t>(size)) {
        set_error(h, slot, 90);
        // On a refused jump the position stays where it was, and the slot carries the failure.
        return pos;
    }
    trace(ZUMLOG_INFO, "(info): offset_jump read_len %d offset_jump_base %d _ozm_variant_jump %d",
          static_cast<int>(pos), static_cast<int>(base), static_cast<int>(jump));
    return static_cast<uint32_t>(end);
}

}  // namespace frame

namespace {

using frame::state_of;
using frame::wire_flag_mask;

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

// ---- helpers ---------------------------------------------------------------------

bool state_block_allows(Ctx &c) {
    // A handle with no state block has nothing to forbid. A block whose marker is off gives 22,
    // and any other marker is left to tracking to judge.
    if (c.h->sttr == nullptr) return true;
    if (c.h->sttr->marker == OZM_STTR_MARKER_OFF) {
        set_error(c.h, c.slot, 22);
        return false;
    }
    (void)tracking(c.h);  // fatal unless 0xEEEE
    return true;
}

uint8_t *state_area(Ctx &c, const void *inst) { return state_of(c.t, c.h, c.oid, inst); }

void adjust(Ctx &c, void *inst) {
    (void)ozmlib_adjust_variant(c.h, c.oid, inst, inst ? header(inst)->ti : nullptr, 0, c.slot);
}

// Returns true when the variant is negative, after storing 43, and callers then leave the instance
// alone. A null instance counts as passing, so each caller must deal with null by its own means.
bool epoch_fails(Ctx &c, const void *inst, uint8_t member_flags) {
    if (inst == nullptr) return false;
    const int b = (member_flags & M_ENUM_PAIR) ? 1 : 0;
    if (ozm_get_instance_variant(inst, 1, b) < 0) {
        ozm_store_epoch_err(c.h, 43, c.slot);
        return true;
    }
    return false;
}

// Both uses store 22; the write argument only picks the wording of the trace.
void not_state_tracked(Ctx &c, bool write) {
    set_error(c.h, c.slot, 22);
    trace(ZUMLOG_ERR, write ? "(ERR): The object is not state tracked" : "(ERR): The object is non state tracked");
}

bool state_write(Ctx &c, void *inst, uint32_t index) {
    // Without tracking there is no flag to write, and that is a success: callers take false as a
    // reason to stop and would otherwise give up on every untracked handle.
    if (!tracked(c.h)) return true;
    if (!state_tracked(inst)) {
        not_state_tracked(c);
        return false;
    }
    uint8_t *s = state_area(c, inst) + index;
    // The byte is logged before it is overwritten, as the other logged stores here are, so that
    // the log is given the location while it still holds the old value.
    wlog(c.h, s, 1, c.oid);
    *s = 2;
    return true;
}

bool state_flags_usable(Ctx &c, const void *inst, bool write) {
    // The handle is judged before the instance, so a corrupted marker is fatal even when the
    // instance is null.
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
        // Reads and writes both fail with 22. They differ in the trace text and in whether the
        // trace or the error comes first.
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

// Takes back the two increments made by initialize. The type and variant come from the header, so
// this has to run while the header is intact.
void uncount(ozm_handle_t *h, uint32_t oid, const void *inst) {
    const Header *hd = header(inst);
    count(h, oid, hd->ti, hd->variant, Counter::created, -1);
    count(h, oid, hd->ti, hd->variant, Counter::live, -1);
}

void set_modified(void *inst, uint8_t member_flags) {
    ozm_set_instance_modified(inst, 1, (member_flags & M_ENUM_PAIR) ? 1 : 0, 1);
}

uint8_t xml_state(Ctx &c, void *inst, uint32_t index) {
    // An untracked handle, an error already in the slot and an instance without state bytes all
    // give 0; only the last of these also reports an error.
    if (!tracked(c.h)) return 0;
    if (*c.slot) return 0;
    if (!state_tracked(inst)) {
        not_state_tracked(c, false);
        return 0;
    }
    return state_area(c, inst)[index];
}

void member_path(char (&out)[path_size], const Member &m, const char *path) {
    format_after(out, path_size, m.xml_path, path);
}

// ---- lifecycle -------------------------------------------------------------------

uint32_t size_of(const Type &t, ozm_handle_t *h) { return t.base_size + (tracked(h) ? t.state_size : 0); }

void *create(const Type &t, ozm_handle_t *h, uint32_t oid) {
    bundle::trace_init();
    return create_internal(t, h, oid);
}

void *create_internal(const Type &t, ozm_handle_t *h, uint32_t oid) {
    // In this mode an earlier stored error yields the sink instead of null, so a chain of calls
    // can go on with a non-null pointer while the first error is kept.
    if (h->cr_mode && h->stored_error) return t.sink;
    void *inst = allocate_instance(h, oid, size_of(t, h), t.sink);
    // Null and the sink both go back uninitialised: the sink is shared and must not be given a
    // header or be counted.
    if (inst == nullptr || inst == t.sink) return inst;
    uint32_t err = 0;
    initialize(t, h, oid, inst, t.ti, 1, 0, 0, nullptr, &err);
    if (err) {
        trace(ZUMLOG_ERR, "(ERR): error in %s create: %s", t.name, strerror(static_cast<int>(err)));
        // Initialise counted the instance before anything could fail, and
        // each sub-instance whose init ran: a create that gives nothing
        // leaves the counters as they were.
        Ctx c{h, oid, &err, t};
        each_member(c, &Kind::uncount, inst);
        uncount(h, oid, inst);
        // The memory is released directly. Going through destroy_internal would count a
        // destruction for an instance that no caller ever had.
        h->release(h->hook_ctx, oid, inst);
        return nullptr;
    }
    return inst;
}

void *create_cr(const Type &t, ozm_handle_t *h) {
    bundle::trace_init();
    // The mode is on just for this call, because create_internal and the allocation behind it
    // consult the handle and not an argument.
    h->cr_mode = 1;
    void *inst = create_internal(t, h, h->cr_oid);
    h->cr_mode = 0;
    return inst;
}

void initialize(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, ozm_type_info_t *ti,
                uint32_t log_writes, uint32_t skip_count, uint8_t add_flags, void *sttr_base, uint32_t *slot) {
    if (*slot) return;
    ozm_clear_last_error(h);
    // Refused before the header is touched or anything is counted.
    if (!writable(t, inst)) {
        set_error(h, slot, 22);
        return;
    }
    Ctx c{h, oid, slot, t};
    Header *hd = header(inst);
    int8_t v = ozm_domain_lookup_variant(h, h->domain, ti, slot);
    // Positive lookups are stored as 0, so an initialised header holds 0 or a negative value: a
    // lookup of 2 becomes 0, while -1 stays. Length, print and XML output then need only test the
    // sign.
    if (v > 0) v = 0;

    if (log_writes) wlog(h, &hd->creation_variant, 1, oid);
    hd->creation_variant = v;
    if (log_writes) wlog(h, &hd->variant, 1, oid);
    hd->variant = v;
    if (log_writes) wlog(h, &hd->ti, sizeof hd->ti, oid);
    hd->ti = type_info_for(h, oid, ti);
    if (log_writes) wlog(h, &hd->flags, 1, oid);
    // Bits are added and never cleared here, so flags already in the header survive. The nested
    // and offset tests below read the combined result.
    hd->flags |= add_flags;
    if (tracked(h)) {
        if (log_writes) wlog(h, &hd->flags, 1, oid);
        hd->flags |= OZM_IFLAG_STATE_TRACKED;
    }

    InitArgs args{log_writes, skip_count, static_cast<uint8_t *>(sttr_base)};
    // skip_count leaves out more than the counters: the checks on the state base and the
    // registration of state bytes are inside this branch too.
    if (!skip_count) {
        count_instance(h, oid, hd->ti, v, Counter::created, 1, slot);
        count_instance(h, oid, hd->ti, v, Counter::live, 1, slot);
        if (tracked(h)) {
            const bool nested = (hd->flags & OZM_IFLAG_NESTED) != 0;
            const bool sttr_bit = (hd->flags & OZM_IFLAG_STTR_OFFSET) != 0;
            // A nested instance has no state bytes behind its own base, so its parent must supply
            // the address. The counters have already gone up at this point, and create_internal
            // takes them back on error.
            if (nested && sttr_base == nullptr) {
                set_error(h, slot, 22);
                trace(ZUMLOG_ERR,
                      "(ERR): sttr_base can not be NULL in NESTED case. Please check the parent object and "
                      "provide the correct state tracking base pointer");
                return;
            }
            // The default base matches size_of: with a base_size of 48 the state bytes start at
            // inst + 48. It is stored in args so that the members' init steps receive it as well.
            if (!nested && args.sttr_base == nullptr) args.sttr_base = bytes(inst) + t.base_size;
            if (!nested || sttr_bit) {
                // Where this instance's state bytes are: its sttr offset when
                // the runtime gave it one, else the base it was handed.
                uint8_t *s = sttr_bit ? bytes(inst) + ozmlib_get_sttr_offset(h, oid, inst) : args.sttr_base;
                each_member(c, &Kind::register_state, inst, s);
            }
        }
    }
    // Members are initialised before the type's hook, so the hook finds them ready. Both run even
    // when skip_count is set.
    each_member(c, &Kind::init, inst, args);
    if (t.hooks && t.hooks->init) t.hooks->init(c, inst, args);
}

void set_instance_embedded(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst) {
    if (inst == nullptr) {
        trace(ZUMLOG_ERR, "(ERR): Invalid object pointer passed in to set instance flag");
        return;
    }
    if (inst == t.sink || foreign(t, inst)) {
        refuse_unslotted(h);
        return;
    }
    uint32_t err = 0;
    Ctx c{h, oid, &err, t};
    each_member(c, &Kind::set_embedded, inst);
    Header *hd = header(inst);
    wlog(h, &hd->flags, 1, oid);
    hd->flags |= OZM_IFLAG_EMBEDDED;
}

uint32_t get_oid_count(const Type &t, ozm_handle_t *h, uint32_t, void *inst, uint32_t *slot) {
    if (*slot == 0 && foreign(t, inst)) return frame::refuse(h, slot, 22);
    return kvo::get_oid_count(h, inst, slot);
}

void get_object_references(const Type &t, ozm_handle_t *h, uint32_t, void *inst, void *, void *,
                           uint32_t *slot) {
    if (*slot == 0 && foreign(t, inst)) {
        set_error(h, slot, 22);
        return;
    }
    kvo::get_object_references(h, inst, slot);
}

int offset_update(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t location) {
    // The error sink's sub-instances take no state offset.
    if (inst == t.sink || foreign(t, inst)) return 22;
    return offset_walk(t, h, oid, inst, &Kind::offset_update, location);
}

int offset_remove(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t *x) {
    if (foreign(t, inst)) return 22;
    return offset_walk(t, h, oid, inst, &Kind::offset_remove, x);
}

void destroy(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst) {
    if (inst == t.sink) return;
    destroy_internal(t, h, oid, inst, 1);
}

void destroy_cr(const Type &t, ozm_handle_t *h, void *inst) { destroy_internal(t, h, h->cr_oid, inst, 1); }

void destroy_internal(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t release) {
    if (inst == nullptr || inst == t.sink) return;
    if (foreign(t, inst)) {
        // Left to its own type's destroy, which knows what it holds.
        refuse_unslotted(h);
        return;
    }
    Header *hd = header(inst);
    uint32_t err = 0;
    if (hd->flags & OZM_IFLAG_OID_MAPPED) {
        const int r = ozm_request_oid_mapping_destroy(h, oid, inst, &err);
        if (err) {
            trace(ZUMLOG_ERR, "(ERR): %s destroy: Failed to remove oid mapping for object. Error %s", t.name,
                  strerror(static_cast<int>(err)));
            ozm_store_err(h, err);
            return;
        }
        if (r == 0) {
            trace(ZUMLOG_INFO,
                  "(info): %s destroy: Object has references and will be cleaned up when all of them are "
                  "released",
                  t.name);
            return;
        }
        trace(ZUMLOG_DEBUG, "(debug): %s destroy: Successfully removed OID mapping", t.name);
    }

    Ctx c{h, oid, &err, t};
    each_member(c, &Kind::destroy, inst);
    if (t.hooks && t.hooks->destroy) t.hooks->destroy(c, inst);
    err = 0;

    if ((hd->flags & OZM_IFLAG_STATE_TRACKED) && (hd->flags & OZM_IFLAG_STTR_OFFSET))
        (void)ozmlib_get_sttr_offset(h, oid, inst);
    check_type_info(hd->ti);
    count(h, oid, hd->ti, hd->variant, Counter::destroyed, 1);
    count(h, oid, hd->ti, hd->variant, Counter::live, -1);

    if ((hd->flags & (OZM_IFLAG_RA_DATA | OZM_IFLAG_STTR_OFFSET)) && h->hd_mapping) {
        err = 0;
        ozm_hd_mapping_destroy(h, oid, inst, &err);
        if (err) {
            trace(ZUMLOG_ERR, "(ERR): %s destroy: Failed to remove oid mapping for object. Error %s", t.name,
                  strerror(static_cast<int>(err)));
            ozm_store_err(h, err);
            return;
        }
    }
    if (release) {
        wlog(h, &hd->ti, sizeof hd->ti, oid);
        hd->ti = nullptr;
        h->release(h->hook_ctx, oid, inst);
    }
}

int32_t adjust_variant(const Type &t, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t *slot) {
    if (foreign(t, inst)) {
        set_error(h, slot, 22);
        return 0;
    }
    return ozmlib_adjust_variant(h, oid, inst, inst ? header(inst)->ti : nullptr, 0, slot);
}

// ---- clone, copy, length, compare, hash, validity -----------------------------

void clone(const Type &t, ozm_handle_t *h, uint32_t oid, void *src, void **dst, uint8_t *buf, uint32_t size,
           uint32_t *slot) {
    // Whatever the caller's pointer held is forgotten and not destroyed, so the worker creates a
    // fresh instance each time.
    if (dst) *dst = nullptr;
    clone_worker(t, h, oid, src, dst, buf, size, slot, true);
}

void *clone_cr(const Type &t, ozm_handle_t *h, void *src) {
    uint8_t *buf = nullptr;
    uint32_t size = 0;
    // The buffer is the handle's own workspace, not an allocation of this call, so there is
    // nothing to free, and its earlier contents are overwritten.
    ozmlib_get_handle_ws(h, &buf, &size);
    void *dst = nullptr;
    clone_worker(t, h, h->cr_oid, src, &dst, buf, size, &h->stored_error, true);
    // Null when an error was already stored, or when any step of the clone failed.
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
    // The last argument keeps the caller's instance alive when unmarshalling into it fails; its
    // contents may then be partly overwritten. The worker is given the address of the local
    // parameter, so the caller's pointer is not changed.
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
    // An index within the table always gives 1. One past the end gives 0 unless the domain lookup
    // is positive: with 3 members and a lookup of 0, index 2 gives 1 and index 3 gives 0.
    return (d <= 0 && member >= t.n_members) ? 0 : 1;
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
    // A 0 may be the field's value or a failure; only the slot tells them apart. The index needs
    // no second check below, as a non-null pointer means that field_get accepted it.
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

// ---- marshalled form ---------------------------------------------------------------

uint32_t marshal_walked(ozm_handle_t *h, uint32_t oid, uint8_t *buf, const void *inst, int32_t size,
                        uint32_t *slot, const Type &t) {
    // Shares its walk with marshal_for_clone; the two differ only in the template argument, so a
    // change to the walk reaches both.
    return frame::marshal_walk<true>(t, h, oid, buf, inst, size, slot);
}

uint32_t marshal_for_clone_walked(ozm_handle_t *h, uint32_t oid, uint8_t *buf, const void *inst, int32_t size,
                                  uint32_t *slot, const Type &t) {
    return frame::marshal_walk<false>(t, h, oid, buf, inst, size, slot);
}


uint32_t unmarshal_walked(ozm_handle_t *h, uint32_t oid, const uint8_t *buf, void *inst, int32_t size,
                          uint32_t opt, uint32_t *slot, const Type &t) {
    return frame::unmarshal_walk(t, h, oid, buf, inst, size, opt, slot);
}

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

// ---- text forms ---------------------------------------------------------------------

uint32_t print(const Type &t, ozm_handle_t *h, uint32_t oid, char *buf, uint32_t indent, const char *name,
               const void *inst, uint32_t room, uint32_t *slot) {
    if (*slot) return 0;
    ozm_clear_last_error(h);
    if (inst == nullptr || buf == nullptr || foreign(t, inst)) {
        set_error(h, slot, 22);
        return 0;
    }
    Ctx c{h, oid, slot, t};
    const int8_t v = header(inst)->variant;
    auto left = [&](uint32_t pos) { return pos < room ? room - pos : 0; };
    uint32_t pos = ozm_print_space(h, oid, buf, indent, room, slot);
    pos += ozm_snprintf(h, oid, buf + pos, left(pos), slot, "%s@%s: {\n", name ? name : t.name, t.name);
    if (v < 0) return pos;
    if (t.hooks && t.hooks->print_members) {
        pos += t.hooks->print_members(c, inst, buf + pos, indent, left(pos));
    } else {
        for (uint32_t i = 0; i < t.n_members; ++i) {
            const Member &m = t.members[i];
            if (m.kind->print) pos += m.kind->print(c, m, inst, buf + pos, indent + 2, left(pos));
        }
    }
    pos += ozm_print_space(h, oid, buf + pos, indent, left(pos), slot);
    pos += ozm_snprintf(h, oid, buf + pos, left(pos), slot, "}\n");
    return pos;
}

uint32_t print_cr(const Type &t, ozm_handle_t *h, const void *inst, char *buf, uint32_t room) {
    const uint32_t n = print(t, h, h->cr_oid, buf, 0, t.name, inst, room, &h->stored_error);
    // Failure is 0xFFFFFFFF rather than 0. An error stored before the call gives the same answer,
    // since print then returns at once.
    return h->stored_error ? 0xFFFFFFFFu : n;
}

uint32_t to_xml(const Type &t, ozm_handle_t *h, uint32_t oid, const char *name, char *buf, void *inst,
                uint32_t room, uint8_t state, uint32_t *slot) {
    if (*slot) return 0;
    ozm_clear_last_error(h);
    if (inst == nullptr || buf == nullptr || foreign(t, inst)) {
        set_error(h, slot, 22);
        return 0;
    }
    (void)tracking(h);  // a corrupted marker is fatal before anything is written
    Ctx c{h, oid, slot, t};
    const char *element = name ? name : t.name;
    const int8_t v = header(inst)->variant;
    auto left = [&](uint32_t pos) { return pos < room ? room - pos : 0; };
    uint32_t pos = start_tag(h, oid, buf, element, room, state, slot);
    if (v >= 0 && *slot == 0) {
        if (t.hooks && t.hooks->xml_members) {
            pos += t.hooks->xml_members(c, inst, buf + pos, left(pos));
        } else {
            for (uint32_t i = 0; i < t.n_members && *slot == 0; ++i) {
                const Member &m = t.members[i];
                if (m.kind->to_xml) pos += m.kind->to_xml(c, m, inst, buf + pos, left(pos));
            }
        }
    }
    pos += end_tag(h, oid, buf + pos, element, left(pos), slot);
    return pos;
}

uint32_t toxml_cr(const Type &t, ozm_handle_t *h, void *inst, char *buf, uint32_t room) {
    const uint32_t n = to_xml(t, h, h->cr_oid, t.name, buf, inst, room, 0, &h->stored_error);
    return h->stored_error ? 0xFFFFFFFFu : n;
}

void from_xml(const Type &t, ozm_handle_t *h, uint32_t oid, const char *path, ozm_xml_doc_t doc, void *inst,
              uint32_t *slot, char *msg, int32_t msg_size) {
    if (*slot) return;
    ozm_clear_last_error(h);
    if (!writable(t, inst) || foreign(t, inst)) {
        set_error(h, slot, 22);
        return;
    }
    uint32_t count = 0;
    if (path == nullptr || doc == nullptr || xml_get_element_nodecount(doc, path, &count) != 0 || count == 0) {
        set_error(h, slot, 2);
        return;
    }
    Ctx c{h, oid, slot, t};
    if (t.hooks && t.hooks->from_xml_members) {
        t.hooks->from_xml_members(c, inst, path, doc, msg, msg_size);
    } else {
        for (uint32_t i = 0; i < t.n_members; ++i) {
            const Member &m = t.members[i];
            if (!m.kind->from_xml) continue;
            m.kind->from_xml(c, m, inst, path, doc, msg, msg_size);
            if (*slot) return;
        }
    }
    // The record was there: members that were not (an embedded enumeration or
    // record among them) leave no stored error.
    if (*slot == 0) missing_lookups_are_no_error(h);
}

}  // namespace kvo::rec
