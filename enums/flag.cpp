// channel_state: five named bits in the byte after the instance flags. The
// lifecycle is the enumeration family's; what differs is here.
#include "enums/enum_family.hpp"

#include <cstring>

namespace kvo::en::flag {

namespace {
// Callers keep bit below bits before they get here: bit 3 gives 0x08, while bit 8 would lose its
// one in the cast and give 0.
constexpr uint8_t mask(uint32_t bit) { return static_cast<uint8_t>(1u << bit); }
constexpr char error_element[] = "<error>ERR</error>";

// Turns one bit on or off and marks the instance modified.
void store_bit(ozm_handle_t *h, uint32_t oid, Instance *in, uint32_t bit, bool on) {
    // wlog gets the address and length while the byte still holds its old value, as it does in set
    // ahead of the memcpy. The modified mark is left to the callers, set_value and from_xml.
    wlog(h, &in->flag_bits, 1, oid);
    if (on)
        in->flag_bits |= mask(bit);
    else
        in->flag_bits &= static_cast<uint8_t>(~mask(bit));
}

// Whether a null instance's bit reads as an error (the runtime decides
// through the epoch error whether a slot is filled).
bool null_bit_error(ozm_handle_t *h) {
    // The answer lands in a local slot, so print and to_xml can ask without their caller's slot
    // being written.
    uint32_t local = 0;
    ozm_store_epoch_err(h, 43, &local);
    return local != 0;
}
}  // namespace

uint32_t get_value(ozm_handle_t *h, void *inst, uint32_t bit, uint32_t *slot) {
    if (*slot) return 0;
    if (foreign(channel_state, inst)) {
        set_error(h, slot, 22);
        return 0;
    }
    // The result is the masked bit, not 1: bit 2 reads as 4 when on, so callers must test for
    // nonzero.
    if (inst != nullptr && bit < bits) return inst_of(inst)->flag_bits & mask(bit);
    // A null instance and a bit out of range both end here. The slot may stay 0, and then the
    // result looks the same as a flag that is off.
    ozm_store_epoch_err(h, 43, slot);
    return 0;
}

uint32_t get_cr(ozm_handle_t *h, void *inst, uint32_t bit) {
    // The handle's stored error serves as the slot, so an error left by an earlier call makes this
    // return 0 without reading the instance.
    return get_value(h, inst, bit, &h->stored_error);
}

void set_value(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t bit, uint32_t on, uint32_t *slot) {
    if (!begin(channel_state, h, inst, slot) || refuse_sink(channel_state, h, inst, slot)) return;
    // This comes before the range check because that check asks for the instance's variant.
    ozmlib_adjust_variant(h, oid, inst, inst_of(inst)->ti, 0, slot);
    if (bit >= bits) {
        // Instances of a later variant may carry bits this reader does not know.
        if (ozm_get_instance_variant(inst, 0, 1) <= 0) {
            ozm_store_epoch_err(h, 43, slot);
            return;
        }
    } else {
        store_bit(h, oid, inst_of(inst), bit, on != 0);
    }
    // Also reached for an unknown bit on an instance of variant above 0: the flag byte stays as it
    // was, yet the instance is marked modified.
    ozm_set_instance_modified(inst, 0, 1, 1);
}

uint32_t set_cr(ozm_handle_t *h, void *inst, uint32_t bit, uint32_t on) {
    set_value(h, h->cr_oid, inst, bit, on, &h->stored_error);
    return h->stored_error;
}

void set(ozm_handle_t *h, uint32_t oid, void *dst, void *src, uint32_t *slot) {
    if (!begin(channel_state, h, dst, slot) || refuse_sink(channel_state, h, dst, slot) ||
        !source_ok(channel_state, h, src, slot))
        return;
    wlog(h, dst, channel_state.size, oid);
    memcpy(dst, src, channel_state.size);
    // The mark must follow the copy, which overwrites the instance flags with those of src.
    ozm_set_instance_modified(dst, 0, 1, 1);
}

int32_t compare(const void *a, const void *b) {
    if (foreign(channel_state, a)) a = nullptr;  // not looked at: as null
    if (foreign(channel_state, b)) b = nullptr;
    if (a == nullptr) return b == nullptr ? 0 : -1;
    if (b == nullptr) return 1;
    // The whole byte is compared as a number, so 0x04 sorts after 0x03 whatever the single flags
    // mean. Both operands are 0 to 255, so the difference cannot overflow.
    return static_cast<int32_t>(static_cast<const Instance *>(a)->flag_bits) -
           static_cast<int32_t>(static_cast<const Instance *>(b)->flag_bits);
}

uint32_t hash(const void *inst, uint32_t seed) {
    // Null and foreign instances hash alike, in step with compare, which calls them equal.
    if (inst == nullptr || foreign(channel_state, inst)) return seed;
    return SuperFastHash(reinterpret_cast<const char *>(&static_cast<const Instance *>(inst)->flag_bits),
                         1, seed);
}

uint32_t is_valid_cr(ozm_handle_t *h, uint32_t value) {
    int8_t dv = ozm_domain_lookup_variant(h, h->domain, channel_state.ti, &h->stored_error);
    // The value is a bit number, not a mask. With five bits, 5 is refused at variant 0 but
    // accepted at variant 1, where later bits may exist.
    return dv <= 0 && value >= bits ? 0 : 1;
}

// Wire variant, variant jump (the bytes from the jump to the end), flag byte.
uint32_t marshal(ozm_handle_t *h, uint32_t oid, uint8_t *buf, void *inst, int32_t room, uint32_t *slot) {
    if (!begin_wire(channel_state, h, buf, inst, room, slot, true)) return 0;
    const uint32_t size = static_cast<uint32_t>(room);
    int8_t v = wire_variant(h, inst, slot);
    uint32_t n = _ozm_instance_variant_marshal(h, oid, buf, &v, room, slot);
    // The jump is not known yet, so a zero is written first to take up its room.
    uint32_t j = 0;
    uint32_t p = n + _ozm_variant_jump_marshal(h, oid, buf + n, &j, room - static_cast<int32_t>(n), slot);
    if (*slot == 0) {
        if (p < size)
            buf[p++] = inst_of(inst)->flag_bits;
        else
            set_error(h, slot, 90);
    }
    // The jump counts from its own first byte. If the variant took 1 byte and the jump 4, p would
    // be 6 after the flag byte and j would be 5.
    j = p - n;
    // The jump field lies within what the first write was allowed to use.
    _ozm_variant_jump_marshal(h, oid, buf + n, &j, room - static_cast<int32_t>(n), slot);
    return p;
}

uint32_t unmarshal(ozm_handle_t *h, uint32_t oid, const uint8_t *buf, void *inst, int32_t room,
                   uint32_t *slot) {
    if (!begin_wire(channel_state, h, buf, inst, room, slot, false) || refuse_sink(channel_state, h, inst, slot)) return 0;
    const uint32_t size = static_cast<uint32_t>(room);
    Instance *in = inst_of(inst);
    int8_t v = 0;
    uint32_t j = 0;
    uint32_t n = _ozm_instance_variant_unmarshal(h, oid, buf, &v, room, slot);
    uint32_t p = n + _ozm_variant_jump_unmarshal(h, oid, buf + n, &j, room - static_cast<int32_t>(n), slot);
    // A positive variant is stored as 0; zero and negative ones are kept as read.
    in->variant = v > 0 ? 0 : v;
    in->ti = type_info_for(h, oid, channel_state.ti);
    if (in->ti == nullptr) in->ti = channel_state.ti;
    if (*slot == 0) {
        if (p < size)
            in->flag_bits = buf[p++];
        else
            set_error(h, slot, 90);  // the form ends before its flag byte
    }
    // The sum is 64 bits wide because j comes from the input: with n 1 and j 0xffffffff, a 32-bit
    // sum would wrap to 0 and hide the overrun.
    const uint64_t end = static_cast<uint64_t>(n) + j;
    if (end > p) {
        if (end > size) {
            // The jump points past the byte run: never consume more than room.
            if (*slot == 0) set_error(h, slot, 90);
        } else {
            trace(ZUMLOG_INFO, "(info): offset_jump read_len %d offset_jump_base %d _ozm_variant_jump %d",
                  static_cast<int>(p), static_cast<int>(n), static_cast<int>(j));
            // Skips bytes that a longer form carries after the flag byte. A jump ending at or
            // before p changes nothing, so reading never moves backwards.
            p = static_cast<uint32_t>(end);
        }
    }
    return p;
}

uint32_t print(ozm_handle_t *h, uint32_t oid, char *buf, uint32_t indent, const char *name, void *inst,
               uint32_t room, uint32_t *slot) {
    if (*slot) return 0;
    ozm_clear_last_error(h);
    if (foreign(channel_state, inst)) {
        set_error(h, slot, 22);
        return 0;
    }
    uint32_t n = ozm_print_space(h, oid, buf, indent, room, slot);
    n += ozm_snprintf(h, oid, buf + n, rest(room, n), slot, "%s@%s:", name, channel_state.name);
    for (uint32_t bit = 0; bit < bits; ++bit) {
        // An instance lists only the flags that are on; a null one prints ERR once per bit when
        // the epoch error fills the slot.
        if (inst != nullptr) {
            if (inst_of(inst)->flag_bits & mask(bit))
                n += ozm_snprintf(h, oid, buf + n, rest(room, n), slot, "%s ",
                                  channel_state.items[bit].name);
        } else if (null_bit_error(h)) {
            n += ozm_snprintf(h, oid, buf + n, rest(room, n), slot, "ERR ");
        }
    }
    return n + ozm_snprintf(h, oid, buf + n, rest(room, n), slot, "\n");
}

uint32_t to_xml(ozm_handle_t *h, uint32_t oid, const char *name, char *buf, void *inst, uint32_t room,
                uint32_t *slot) {
    if (*slot) return 0;
    ozm_clear_last_error(h);
    if (foreign(channel_state, inst)) {
        set_error(h, slot, 22);
        return 0;
    }
    uint32_t n = start_tag(h, oid, buf, name, room, 0, slot);
    for (uint32_t bit = 0; bit < bits; ++bit) {
        const Enumerator &e = channel_state.items[bit];
        if (inst != nullptr) {
            if (inst_of(inst)->flag_bits & mask(bit))
                n += xml_enum_print(h, oid, buf + n, e.element, rest(room, n), e.element_len, slot);
        } else if (null_bit_error(h)) {
            // The length leaves out the terminating zero that sizeof counts, giving 18 characters.
            n += xml_enum_print(h, oid, buf + n, error_element, rest(room, n), sizeof error_element - 1,
                                slot);
        }
    }
    return n + end_tag(h, oid, buf + n, name, rest(room, n), slot);
}

// Turns on every flag whose element exists below path; never turns one off.
void from_xml(ozm_handle_t *h, uint32_t oid, const char *path, ozm_xml_doc_t doc, void *inst,
              uint32_t *slot, char *msg, int32_t msg_size) {
    if (!begin_from_xml(channel_state, h, inst, path, slot) || refuse_sink(channel_state, h, inst, slot)) return;
    Instance *in = inst_of(inst);
    bool found = false;
    for (uint32_t bit = 0; bit < bits; ++bit) {
        const Element e = read_element(channel_state, bit, h, path, doc, slot, msg, msg_size);
        // Flags turned on by earlier rounds stay on: a failure at the third element keeps what the
        // first two stored.
        if (e == Element::failed) return;
        if (e == Element::found) {
            found = true;
            ozm_clear_last_error(h);
            ozmlib_adjust_variant(h, oid, inst, in->ti, 0, slot);
            store_bit(h, oid, in, bit, true);
            ozm_set_instance_modified(inst, 0, 1, 1);
        }
    }
    // Flags found: the ones not there are no error; none found still reports 2.
    if (found) missing_lookups_are_no_error(h);
}

}  // namespace kvo::en::flag
