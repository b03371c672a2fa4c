// The enumeration family: one descriptor per enumeration (its name, type
// info, enumerators, value set and wire mapping) and one set of functions
// that take the descriptor. The flag type channel_state shares the lifecycle
// and adds its bit operations (enums/flag.cpp).
#pragma once

#include "bundle/kvo_core.hpp"

#include <kvo_comm/bundle.h>

#include <cstddef>
#include <cstdint>

namespace kvo::en {

// An enumeration instance (16 bytes); channel_state keeps its flag bits in
// the byte after the instance flags and is 24 bytes long.
struct Instance {
    ozm_type_info_t *ti;
    int8_t variant;
    int8_t creation_variant;
    uint8_t flags;
    uint8_t flag_bits;
    uint32_t value;
};
static_assert(offsetof(Instance, variant) == offsetof(Header, variant) &&
                  offsetof(Instance, creation_variant) == offsetof(Header, creation_variant) &&
                  offsetof(Instance, flags) == offsetof(Header, flags) &&
                  offsetof(Instance, flag_bits) == 11 && offsetof(Instance, value) == 12 &&
                  sizeof(Instance) == 16,
              "enumeration instance layout");

inline Instance *inst_of(void *p) { return static_cast<Instance *>(p); }

struct Enumerator {
    const char *name;
    const char *element;  // "<NAME/>"
    uint32_t element_len;
};

struct Desc {
    const char *name;          // type name, also in every message and text
    const char *kind;          // "enum" or "flag" (backpropagate message)
    ozm_type_info_t *ti;       // the static type info record
    void *sink;                // error sink instance: zero-filled, `size` bytes
    uint32_t size;             // instance size: 16, channel_state 24
    uint32_t wire_len;         // marshalled length
    const Enumerator *items;   // declaration order
    uint32_t count;
    const uint32_t *values;    // declared values; null: each enumerator's position
    uint32_t accept_mask;      // value set as a mask of values 0..31; 0: values below count
    int32_t largest;           // largest accepted value (is_valid_cr)
    int32_t also_valid;        // one more valid value above largest; largest when none
    uint32_t wire_user;        // a user value that travels as wire_internal ...
    uint32_t wire_internal;    // ... (process_id: 16 as 4); equal when nothing is mapped
    const char *oor_element;   // "<type value out of range/>"
    uint32_t oor_len;
};

// The enumerations (KVO_ENUM_TYPES, generated from the type catalog) and the
// flag type.
#include "enum_types.inc"
#define KVO_DECLARE_DESC(t) extern const Desc t;
KVO_ENUM_TYPES(KVO_DECLARE_DESC)
extern const Desc channel_state;
#undef KVO_DECLARE_DESC

// ---- descriptor queries ----
uint32_t value_at(const Desc &d, uint32_t i);
// The enumerator declared with this value, or null.
const Enumerator *find(const Desc &d, uint32_t value);
// The value-set test of set and set_value.
bool accepts(const Desc &d, uint32_t value);

// ---- lifecycle (shared with channel_state) ----
void *create_internal(const Desc &d, ozm_handle_t *h, uint32_t oid);
void *create_cr(const Desc &d, ozm_handle_t *h);
void initialize(const Desc &d, ozm_handle_t *h, uint32_t oid, void *inst, ozm_type_info_t *ti,
                uint32_t log_writes, uint8_t add_flags, uint32_t *slot);
void set_instance_embedded(const Desc &d, ozm_handle_t *h, uint32_t oid, void *inst);
uint32_t get_oid_count(const Desc &d, ozm_handle_t *h, void *inst, uint32_t *slot);
void get_object_references(const Desc &d, ozm_handle_t *h, void *inst, uint32_t *slot);
void destroy_internal(const Desc &d, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t release);
int32_t adjust_variant(const Desc &d, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t *slot);
uint32_t backpropagate(const Desc &d, ozm_handle_t *h, void *inst);
// The instance itself; null (22 in the handle) for an instance of another type.
void *get(const Desc &d, ozm_handle_t *h, void *inst);
inline uint32_t len_cr(const Desc &d, const ozm_handle_t *h) {
    return h->stored_error ? 0 : d.wire_len;
}

// ---- values ----
inline uint32_t map_to_internal_value(const Desc &d, uint32_t v) {
    return v == d.wire_user ? d.wire_internal : v;
}
// The value as the user knows it: an instance holds user values (unmarshal
// undoes the wire mapping), so this is the value itself.
inline uint32_t map_to_user_value(const Desc &, uint32_t v) { return v; }
int32_t compare(const Desc &d, const void *a, const void *b);
uint32_t hash(const Desc &d, const void *inst, uint32_t seed);
uint32_t get_value(const Desc &d, ozm_handle_t *h, void *inst, uint32_t *slot);
void set(const Desc &d, ozm_handle_t *h, uint32_t oid, void *dst, void *src, uint32_t *slot);
void set_value(const Desc &d, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t value,
               uint32_t *slot);
uint32_t is_valid_cr(const Desc &d, ozm_handle_t *h, int32_t value);

// ---- marshalled form ----
// marshal and unmarshal are defined at the end: an embedded enumeration's
// form is built into its parent's.

// ---- text forms ----
uint32_t print(const Desc &d, ozm_handle_t *h, uint32_t oid, char *buf, uint32_t indent,
               const char *name, void *inst, uint32_t room, uint32_t *slot);
uint32_t to_xml(const Desc &d, ozm_handle_t *h, uint32_t oid, const char *name, char *buf, void *inst,
                uint32_t room, uint32_t *slot);
void from_xml(const Desc &d, ozm_handle_t *h, uint32_t oid, const char *path, ozm_xml_doc_t doc,
              void *inst, uint32_t *slot, char *msg, int32_t msg_size);
// The _cr text forms of enumerations and channel_state: 0xFFFFFFFF when the
// handle's stored error is set afterwards.
uint32_t print_cr(const Desc &d, ozm_handle_t *h, void *inst, char *buf, uint32_t room);
uint32_t toxml_cr(const Desc &d, ozm_handle_t *h, void *inst, char *buf, uint32_t room);

// ---- shared pieces of the wire and text forms ----
// What is left of room after used characters (0 when none).
inline uint32_t rest(uint32_t room, uint32_t used) { return used < room ? room - used : 0; }
// The element path "<path>/<name>", cut at 255 characters.
void element_path(char (&out)[256], const char *path, const char *name);
// An instance of another type than d's (kvo::foreign).
inline bool foreign(const Desc &d, const void *inst) { return kvo::foreign(inst, d.ti); }
// Checks slot and instance for the operations that need one: false when the
// slot is already set or the instance is null or of another type (error 22);
// clears the handle's last error otherwise.
bool begin(const Desc &d, ozm_handle_t *h, void *inst, uint32_t *slot);
// begin for from_xml: a null path is error 22 as well.
bool begin_from_xml(const Desc &d, ozm_handle_t *h, void *inst, const char *path, uint32_t *slot);
// The source of a whole-instance set: an instance of this type (error 22
// otherwise: null, an error sink, or one whose type info is null or another's).
bool source_ok(const Desc &d, ozm_handle_t *h, const void *src, uint32_t *slot);
// Looks for the element "<path>/<name of enumerator i>". Not found: the
// handle's stored error is set; a missing element (2) leaves the slot clear
// and the reader goes on, any other error stays in the slot, with "Failed
// xpath: <path>" in msg, and ends the read.
enum class Element { found, missing, failed };
Element read_element(const Desc &d, uint32_t i, ozm_handle_t *h, const char *path, ozm_xml_doc_t doc,
                     uint32_t *slot, char *msg, int32_t msg_size);

// ---- channel_state (enums/flag.cpp) ----
namespace flag {
constexpr uint32_t bits = 5;
uint32_t get_value(ozm_handle_t *h, void *inst, uint32_t bit, uint32_t *slot);
uint32_t get_cr(ozm_handle_t *h, void *inst, uint32_t bit);
void set_value(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t bit, uint32_t on, uint32_t *slot);
uint32_t set_cr(ozm_handle_t *h, void *inst, uint32_t bit, uint32_t on);
void set(ozm_handle_t *h, uint32_t oid, void *dst, void *src, uint32_t *slot);
int32_t compare(const void *a, const void *b);
uint32_t hash(const void *inst, uint32_t seed);
uint32_t is_valid_cr(ozm_handle_t *h, uint32_t value);
uint32_t marshal(ozm_handle_t *h, uint32_t oid, uint8_t *buf, void *inst, int32_t room, uint32_t *slot);
uint32_t unmarshal(ozm_handle_t *h, uint32_t oid, const uint8_t *buf, void *inst, int32_t room,
                   uint32_t *slot);
uint32_t print(ozm_handle_t *h, uint32_t oid, char *buf, uint32_t indent, const char *name, void *inst,
               uint32_t room, uint32_t *slot);
uint32_t to_xml(ozm_handle_t *h, uint32_t oid, const char *name, char *buf, void *inst, uint32_t room,
                uint32_t *slot);
void from_xml(ozm_handle_t *h, uint32_t oid, const char *path, ozm_xml_doc_t doc, void *inst,
              uint32_t *slot, char *msg, int32_t msg_size);
}  // namespace flag

// ---- marshalled form ----

// The handle's per-handle copy, or the static record when the runtime gave none.
inline ozm_type_info_t *instance_type_info(const Desc &d, ozm_handle_t *h, uint32_t oid) {
    if (!h->per_handle_type_info) return d.ti;  // no runtime call without the flag
    ozm_type_info_t *ti = type_info_for(h, oid, d.ti);
    return ti ? ti : d.ti;
}

// The error sink stays zero-filled: true (with error 22) when a store would
// go into it.
inline bool refuse_sink(const Desc &d, ozm_handle_t *h, const void *inst, uint32_t *slot) {
    if (inst != d.sink) return false;
    set_error(h, slot, 22);
    return true;
}

// The wire variant: the instance's, lowered to the domain's (epoch error 43
// when it was higher) and capped to 0 or below.
inline int8_t wire_variant(ozm_handle_t *h, void *inst, uint32_t *slot) {
    int8_t v = ozm_get_instance_variant(inst, 0, 1);
    int8_t dv = ozm_domain_lookup_variant(h, h->domain, inst_of(inst)->ti, slot);
    if (v > dv) {
        ozm_store_epoch_err(h, 43, slot);
        v = dv;
    }
    return v > 0 ? 0 : v;
}

// begin for marshal and unmarshal: a room below 1 is error 12, a null
// instance or buffer error 22. Marshal also refuses an instance of another
// type (22); unmarshal writes the whole header, into any 16 bytes it is given.
inline bool begin_wire(const Desc &d, ozm_handle_t *h, const void *buf, void *inst, int32_t room, uint32_t *slot,
                       bool out) {
    if (*slot) return false;
    ozm_clear_last_error(h);
    if (room < 1) {
        set_error(h, slot, 12);
        return false;
    }
    if (inst == nullptr || buf == nullptr || (out && foreign(d, inst))) {
        set_error(h, slot, 22);
        return false;
    }
    return true;
}

inline uint32_t marshal(const Desc &d, ozm_handle_t *h, uint32_t oid, uint8_t *buf, void *inst, int32_t room,
                 uint32_t *slot) {
    if (!begin_wire(d, h, buf, inst, room, slot, true)) return 0;
    int8_t v = wire_variant(h, inst, slot);
    uint32_t n = _ozm_instance_variant_marshal(h, oid, buf, &v, room, slot);
    uint32_t w = map_to_internal_value(d, inst_of(inst)->value);
    return n + u_int32_marshal(h, oid, buf + n, &w, room - static_cast<int32_t>(n), slot);
}

inline uint32_t unmarshal(const Desc &d, ozm_handle_t *h, uint32_t oid, const uint8_t *buf, void *inst,
                   int32_t room, uint32_t opt, uint32_t *slot) {
    if (!begin_wire(d, h, buf, inst, room, slot, false) || refuse_sink(d, h, inst, slot)) return 0;
    Instance *in = inst_of(inst);
    int8_t v = 0;
    uint32_t n = _ozm_instance_variant_unmarshal(h, oid, buf, &v, room, slot);
    in->variant = v > 0 ? 0 : v;
    in->ti = instance_type_info(d, h, oid);
    uint32_t m = u_int32_unmarshal(h, oid, buf + n, &in->value, room - static_cast<int32_t>(n), opt, slot);
    uint32_t w = in->value;
    if (d.wire_user != d.wire_internal && w == d.wire_internal) w = d.wire_user;
    wlog(h, &in->value, sizeof in->value, oid);
    in->value = w;
    return n + m;
}

}  // namespace kvo::en
