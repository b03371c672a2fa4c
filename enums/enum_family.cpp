#include "enums/enum_family.hpp"

#include <cstring>

namespace kvo::en {

namespace {
// Compares addresses, not contents: descriptors must be passed by reference, as a copy of
// channel_state would be treated as an enumeration.
bool is_flag(const Desc &d) { return &d == &channel_state; }

}  // namespace

uint32_t value_at(const Desc &d, uint32_t i) { return d.values ? d.values[i] : i; }

const Enumerator *find(const Desc &d, uint32_t value) {
    // Without declared values the value is itself the index, so a bounds test replaces the search.
    if (d.values == nullptr) return value < d.count ? &d.items[value] : nullptr;
    for (uint32_t i = 0; i < d.count; ++i)
        if (d.values[i] == value) return &d.items[i];
    return nullptr;
}

bool accepts(const Desc &d, uint32_t value) {
    // The value < 32 test must come first, because shifting a 32-bit mask by 32 or more is
    // undefined. The mask 0x1001F of process_id accepts 0 to 4 and 16; 5 finds a clear bit and is
    // rejected.
    if (d.accept_mask) return value < 32 && ((d.accept_mask >> value) & 1u);
    return value < d.count;
}

bool begin(const Desc &d, ozm_handle_t *h, void *inst, uint32_t *slot) {
    if (*slot) return false;
    ozm_clear_last_error(h);
    if (inst == nullptr || foreign(d, inst)) {
        set_error(h, slot, 22);
        return false;
    }
    return true;
}

bool source_ok(const Desc &d, ozm_handle_t *h, const void *src, uint32_t *slot) {
    if (src != nullptr && same_type(static_cast<const Instance *>(src)->ti, d.ti)) return true;
    set_error(h, slot, 22);
    return false;
}

void element_path(char (&out)[256], const char *path, const char *name) {
    join(out, sizeof out, path, lit("/"), name);
}

// ---- lifecycle ----

void *create_internal(const Desc &d, ozm_handle_t *h, uint32_t oid) {
    if (h->cr_mode && h->stored_error) return d.sink;
    void *mem = allocate_instance(h, oid, d.size, d.sink);
    // The sink is one shared object per type and must stay zero-filled, so it skips the header
    // setup and is not counted as created.
    if (mem == nullptr || mem == d.sink) return mem;
    Instance *in = inst_of(mem);
    uint32_t err = 0;
    // A failed lookup does not fail the create: the error stays in this local, is only traced
    // further down, and the instance is still returned.
    int8_t v = ozm_domain_lookup_variant(h, h->domain, d.ti, &err);
    wlog(h, &in->creation_variant, 1, oid);
    in->creation_variant = v;
    wlog(h, &in->variant, 1, oid);
    in->variant = v;
    wlog(h, &in->ti, sizeof in->ti, oid);
    // Must be set before count, which reaches the variant records through this pointer.
    in->ti = instance_type_info(d, h, oid);
    wlog(h, &in->flags, 1, oid);
    if (err) trace(ZUMLOG_ERR, "(ERR): error in %s create %s", d.name, strerror(static_cast<int>(err)));
    count(h, oid, in->ti, in->variant, Counter::created, +1);
    return mem;
}

void *create_cr(const Desc &d, ozm_handle_t *h) {
    // The mode is on just for this create, so that a failed allocation yields the sink instead of
    // null.
    h->cr_mode = 1;
    void *inst = create_internal(d, h, h->cr_oid);
    h->cr_mode = 0;
    return inst;
}

void initialize(const Desc &d, ozm_handle_t *h, uint32_t oid, void *inst, ozm_type_info_t *ti,
                uint32_t log_writes, uint8_t add_flags, uint32_t *slot) {
    if (inst == nullptr || inst == d.sink) {
        set_error(h, slot, 22);
        return;
    }
    Instance *in = inst_of(inst);
    int8_t v = ozm_domain_lookup_variant(h, h->domain, ti, slot);
    if (log_writes) wlog(h, &in->creation_variant, 1, oid);
    in->creation_variant = v;
    if (log_writes) wlog(h, &in->variant, 1, oid);
    in->variant = v;
    if (log_writes) wlog(h, &in->ti, sizeof in->ti, oid);
    // The caller's ti serves the variant lookup in either case, but is stored only when the handle
    // keeps no copies of its own.
    in->ti = h->per_handle_type_info ? instance_type_info(d, h, oid) : ti;
    if (log_writes) wlog(h, &in->flags, 1, oid);
    // The memory is not zeroed here, so flag bits it already holds stay set beside the added ones.
    in->flags |= add_flags;
}

void set_instance_embedded(const Desc &d, ozm_handle_t *h, uint32_t oid, void *inst) {
    if (inst == nullptr) {
        trace(ZUMLOG_ERR, "(ERR): Invalid object handle passed to set embedded flag");
        return;
    }
    if (inst == d.sink || foreign(d, inst)) {
        refuse_unslotted(h);
        return;
    }
    Instance *in = inst_of(inst);
    wlog(h, &in->flags, 1, oid);
    in->flags |= OZM_IFLAG_EMBEDDED;
}

void destroy_internal(const Desc &d, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t release) {
    // Embedded instances are destroyed with release 0: their parent owns them.
    if (inst == d.sink || inst == nullptr || release == 0) return;
    if (foreign(d, inst)) {
        // Left to its own type's destroy.
        refuse_unslotted(h);
        return;
    }
    Instance *in = inst_of(inst);
    check_type_info(in->ti);
    count(h, oid, in->ti, in->variant, Counter::destroyed, +1);
    in->ti = nullptr;
    h->release(h->hook_ctx, oid, inst);
}

uint32_t get_oid_count(const Desc &d, ozm_handle_t *h, void *inst, uint32_t *slot) {
    if (*slot == 0 && foreign(d, inst)) {
        set_error(h, slot, 22);
        return 0;
    }
    return kvo::get_oid_count(h, inst, slot);
}

void get_object_references(const Desc &d, ozm_handle_t *h, void *inst, uint32_t *slot) {
    if (*slot == 0 && foreign(d, inst)) {
        set_error(h, slot, 22);
        return;
    }
    kvo::get_object_references(h, inst, slot);
}

void *get(const Desc &d, ozm_handle_t *h, void *inst) {
    if (!foreign(d, inst)) return inst;
    refuse_unslotted(h);
    return nullptr;
}

int32_t adjust_variant(const Desc &d, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t *slot) {
    if (*slot) return 0;
    ozm_clear_last_error(h);
    if (foreign(d, inst)) {
        set_error(h, slot, 22);
        return 0;
    }
    return ozmlib_adjust_variant(h, oid, inst, inst ? inst_of(inst)->ti : nullptr, 0, slot);
}

uint32_t backpropagate(const Desc &d, ozm_handle_t *h, void *inst) {
    if (inst == nullptr) {
        trace(ZUMLOG_INFO, "(info): backpropagate: Null pointer to %s %s", d.name, d.kind);
        return 0;
    }
    if (foreign(d, inst)) {
        refuse_unslotted(h);
        return 0;
    }
    if (ozm_get_instance_modified(inst, 0, 1) == 0) return 0;
    ozm_set_instance_modified(inst, 0, 1, 0);
    return 1;
}

// ---- values ----

int32_t compare(const Desc &d, const void *a, const void *b) {
    // An instance of another type is not looked at: it compares as null.
    if (foreign(d, a)) a = nullptr;
    if (foreign(d, b)) b = nullptr;
    if (a == nullptr) return b == nullptr ? 0 : -1;
    if (b == nullptr) return 1;
    const int64_t va = static_cast<const Instance *>(a)->value;
    const int64_t vb = static_cast<const Instance *>(b)->value;
    // The difference; where it does not fit, the nearest value with its sign.
    const int64_t diff = va - vb;
    return diff > INT32_MAX ? INT32_MAX : diff < INT32_MIN ? INT32_MIN : static_cast<int32_t>(diff);
}

uint32_t hash(const Desc &d, const void *inst, uint32_t seed) {
    if (inst == nullptr || foreign(d, inst)) return seed;
    return SuperFastHash(reinterpret_cast<const char *>(&static_cast<const Instance *>(inst)->value), 4,
                         seed);
}

uint32_t get_value(const Desc &d, ozm_handle_t *h, void *inst, uint32_t *slot) {
    if (!begin(d, h, inst, slot)) return 0;
    return inst_of(inst)->value;
}

namespace {
// Steps shared by set and set_value: variant adjustment and the value-set
// test, which instances of a variant above 0 skip.
bool admit(const Desc &d, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t value, uint32_t *slot) {
    // The adjustment runs first because it can change the variant that decides whether the value
    // test applies.
    ozmlib_adjust_variant(h, oid, inst, inst_of(inst)->ti, 0, slot);
    if (ozm_get_instance_variant(inst, 0, 1) <= 0 && !accepts(d, value)) {
        ozm_store_epoch_err(h, 43, slot);
        return false;
    }
    return true;
}
}  // namespace

void set(const Desc &d, ozm_handle_t *h, uint32_t oid, void *dst, void *src, uint32_t *slot) {
    if (!begin(d, h, dst, slot) || refuse_sink(d, h, dst, slot) || !source_ok(d, h, src, slot)) return;
    if (!admit(d, h, oid, dst, inst_of(src)->value, slot)) return;
    wlog(h, dst, d.size, oid);
    memcpy(dst, src, d.size);
    ozm_set_instance_modified(dst, 0, 1, 1);
}

void set_value(const Desc &d, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t value,
               uint32_t *slot) {
    if (!begin(d, h, inst, slot) || refuse_sink(d, h, inst, slot)) return;
    if (!admit(d, h, oid, inst, value, slot)) return;
    Instance *in = inst_of(inst);
    wlog(h, &in->value, sizeof in->value, oid);
    in->value = value;
    ozm_set_instance_modified(inst, 0, 1, 1);
}

uint32_t is_valid_cr(const Desc &d, ozm_handle_t *h, int32_t value) {
    int8_t dv = ozm_domain_lookup_variant(h, h->domain, d.ti, &h->stored_error);
    // A domain variant above 0 lets every value pass. Otherwise, with largest 4 and also_valid 16,
    // the value 5 gives 0 while 16 gives 1.
    return dv <= 0 && value > d.largest && value != d.also_valid ? 0 : 1;
}

// ---- marshalled form ----


// ---- text forms ----

uint32_t print(const Desc &d, ozm_handle_t *h, uint32_t oid, char *buf, uint32_t indent,
               const char *name, void *inst, uint32_t room, uint32_t *slot) {
    if (!begin(d, h, inst, slot)) return 0;
    uint32_t a = ozm_print_space(h, oid, buf, indent, room, slot);
    uint32_t b = ozm_snprintf(h, oid, buf + a, rest(room, a), slot, "%s@%s:", name, d.name);
    uint32_t ab = a + b;
    const Enumerator *e = find(d, inst_of(inst)->value);
    uint32_t c = e ? ozm_snprintf(h, oid, buf + ab, rest(room, ab), slot, "%s\n", e->name)
                   : ozm_snprintf(h, oid, buf + ab, rest(room, ab), slot, "Enum value out of range");
    return ab + c;
}

uint32_t to_xml(const Desc &d, ozm_handle_t *h, uint32_t oid, const char *name, char *buf, void *inst,
                uint32_t room, uint32_t *slot) {
    if (!begin(d, h, inst, slot)) return 0;
    uint32_t a = start_tag(h, oid, buf, name, room, 0, slot);
    const Enumerator *e = find(d, inst_of(inst)->value);
    uint32_t b = e ? xml_enum_print(h, oid, buf + a, e->element, rest(room, a), e->element_len, slot)
                   : xml_enum_print(h, oid, buf + a, d.oor_element, rest(room, a), d.oor_len, slot);
    uint32_t ab = a + b;
    return ab + end_tag(h, oid, buf + ab, name, rest(room, ab), slot);
}

bool begin_from_xml(const Desc &d, ozm_handle_t *h, void *inst, const char *path, uint32_t *slot) {
    if (!begin(d, h, inst, slot)) return false;
    if (path == nullptr) {
        set_error(h, slot, 22);
        return false;
    }
    return true;
}

Element read_element(const Desc &d, uint32_t i, ozm_handle_t *h, const char *path, ozm_xml_doc_t doc,
                     uint32_t *slot, char *msg, int32_t msg_size) {
    char epath[256];
    char value[128];
    element_path(epath, path, d.items[i].name);
    // The element's name carries the enumerator, so the text read into value is not looked at;
    // only the result code counts.
    uint32_t r = xml_get_element_value(doc, epath, value, sizeof value, nullptr);
    *slot = r;
    if (r == 0) return Element::found;
    ozm_store_err(h, r);
    if (r != 2) {
        // The size must be tested as a signed number: a negative one would turn into a huge room
        // in the cast.
        if (msg != nullptr && msg_size > 0) format(msg, static_cast<uint32_t>(msg_size), "Failed xpath: %s", path);
        return Element::failed;
    }
    *slot = 0;
    return Element::missing;
}

void from_xml(const Desc &d, ozm_handle_t *h, uint32_t oid, const char *path, ozm_xml_doc_t doc,
              void *inst, uint32_t *slot, char *msg, int32_t msg_size) {
    (void)oid;
    if (!begin_from_xml(d, h, inst, path, slot) || refuse_sink(d, h, inst, slot)) return;
    for (uint32_t i = 0; i < d.count; ++i) {
        const Element e = read_element(d, i, h, path, doc, slot, msg, msg_size);
        if (e == Element::failed) return;
        if (e == Element::found) {
            // Taken as found: no write-log, no modified mark, no value-set test.
            inst_of(inst)->value = value_at(d, i);
            missing_lookups_are_no_error(h);
            return;
        }
    }
}

uint32_t print_cr(const Desc &d, ozm_handle_t *h, void *inst, char *buf, uint32_t room) {
    // Using the stored error as the slot means that an error held from an earlier call stops print
    // in begin, and the result is 0xFFFFFFFF.
    uint32_t *slot = &h->stored_error;
    uint32_t n = is_flag(d) ? flag::print(h, h->cr_oid, buf, 0, d.name, inst, room, slot)
                            : print(d, h, h->cr_oid, buf, 0, d.name, inst, room, slot);
    return *slot ? 0xFFFFFFFFu : n;
}

uint32_t toxml_cr(const Desc &d, ozm_handle_t *h, void *inst, char *buf, uint32_t room) {
    uint32_t *slot = &h->stored_error;
    uint32_t n = is_flag(d) ? flag::to_xml(h, h->cr_oid, d.name, buf, inst, room, slot)
                            : to_xml(d, h, h->cr_oid, d.name, buf, inst, room, slot);
    // The separate failure value is needed because to_xml returns 0 when begin refuses, which a
    // caller could take for an empty text.
    return *slot ? 0xFFFFFFFFu : n;
}

}  // namespace kvo::en
