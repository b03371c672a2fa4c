// The fixed byte-array member and the four array address records.
//
// A member of m.n u8 elements goes through the runtime's 8-bit codecs element
// by element; its state area holds the whole-member flag (byte 0) and then
// one flag per element, and in the marshalled form those n + 1 bytes follow
// all the elements instead of each element.
#include "addresses/addresses.hpp"

#include <kvo_comm/bundle.h>

#include <cstdio>
#include <cstring>

namespace kvo::rec {

namespace {

uint8_t *elements(void *inst, const Member &m) { return field<uint8_t>(inst, m); }
const uint8_t *elements(const void *inst, const Member &m) { return field<uint8_t>(inst, m); }
// Element i's address, or null for a null instance.
uint8_t *element(void *inst, const Member &m, uint32_t i) { return inst ? elements(inst, m) + i : nullptr; }

uint32_t flag_count(const Member &m) { return m.n + 1; }

void bytes_marshal(Ctx &c, const Member &m, const void *inst, Out &o) { array_out(c, m, inst, o); }
void bytes_unmarshal(Ctx &c, const Member &m, void *inst, In &in) { array_in(c, m, inst, in); }

uint32_t bytes_len(Ctx &c, const Member &m, const void *inst) {
    // A null instance counts no elements (the codec is still asked).
    return (inst ? m.n : 0) * u_int8_len(c.h, c.oid, elements(inst, m));
}

uint32_t bytes_len_state(Ctx &, const Member &m, const void *) { return m.n + 1; }

// A text whose head is formatted once and whose tail is an element index:
// head, the index in decimal, "]". Bounded as `format` bounds the whole text
// (at most room - 1 characters), so each result is what formatting it in one
// piece gives.
class IndexedText {
public:
    template <uint32_t Room>
    explicit IndexedText(char (&buf)[Room]) : buf_(buf), room_(Room) {}

    char *head() { return buf_; }
    uint32_t room() const { return room_; }
    void set_head(uint32_t length) { head_ = length; }

    const char *at(uint32_t index) {
        char *const p = buf_ + head_;
        const uint32_t left = room_ - head_;  // >= 1: the head leaves room for the end
        if (index < 10 && left >= 3) {
            p[0] = static_cast<char>('0' + index);
            p[1] = ']';
            p[2] = '\0';
            return buf_;
        }
        if (index < 100 && left >= 4) {
            p[0] = static_cast<char>('0' + index / 10);
            p[1] = static_cast<char>('0' + index % 10);
            p[2] = ']';
            p[3] = '\0';
            return buf_;
        }
        char tail[12];
        char *const e = tail + sizeof tail;
        char *d = e;
        *--d = ']';
        do *--d = static_cast<char>('0' + index % 10);
        while ((index /= 10) != 0);
        uint32_t n = static_cast<uint32_t>(e - d);
        if (n > left - 1) n = left - 1;
        memcpy(p, d, n);
        p[n] = '\0';
        return buf_;
    }

private:
    char *buf_;
    uint32_t room_;
    uint32_t head_ = 0;
};

// Labels "addr[0]", "addr[1]", ... (80 bytes, as "%s[%d]" with the name).
uint32_t bytes_print(Ctx &c, const Member &m, const void *inst, char *buf, uint32_t indent, uint32_t room) {
    ozm_handle_t *const h = c.h;
    const uint32_t oid = c.oid;
    uint32_t *const slot = c.slot;
    char label[80];
    IndexedText text(label);
    text.set_head(join(text.head(), text.room(), m.name, lit("[")));
    const uint8_t *e = elements(inst, m);
    uint32_t pos = 0;
    for (uint32_t i = 0; i < m.n; ++i)
        pos += u_int8_print(h, oid, buf + pos, indent, text.at(i), e + i, pos < room ? room - pos : 0, slot);
    return pos;
}

uint32_t bytes_to_xml(Ctx &c, const Member &m, void *inst, char *buf, uint32_t room) {
    ozm_handle_t *const h = c.h;
    const uint32_t oid = c.oid;
    uint32_t *const slot = c.slot;
    const char *const name = m.name;
    const uint8_t *e = elements(inst, m);
    const uint32_t flags = static_cast<uint32_t>(m.state_pos) + 1;
    uint32_t pos = 0;
    if (m.n == 0 || *slot) return 0;
    // Only a tracked handle has flags to read (asked before the first element,
    // as the flag read of that element would). Those of a state-tracked
    // instance without an sttr offset are found once, without a runtime call;
    // otherwise each element's flag is read as on its own.
    const bool on = tracked(h);
    const uint8_t *direct = on && state_tracked(inst) && (header(inst)->flags & OZM_IFLAG_STTR_OFFSET) == 0
                                ? state_area(c, inst) + flags
                                : nullptr;
    for (uint32_t i = 0; i < m.n && *slot == 0; ++i) {
        const uint8_t s = direct ? direct[i] : on ? xml_state(c, inst, flags + i) : 0;
        pos += u_int8_to_xml(h, oid, name, buf + pos, e + i, pos < room ? room - pos : 0, s, slot);
    }
    return pos;
}

// Elements are read from positions 1 to n ("%s/<name>[%d]" with the caller's
// path); the first missing one ends the walk, the later ones keep their values.
void bytes_from_xml(Ctx &c, const Member &m, void *inst, const char *path, ozm_xml_doc_t doc, char *msg,
                    int32_t msg_size) {
    ozm_handle_t *const h = c.h;
    const uint32_t oid = c.oid;
    uint32_t *const slot = c.slot;
    char p[path_size];
    IndexedText text(p);
    text.set_head(join(text.head(), text.room(), path, lit("/"), m.name, lit("[")));
    uint8_t *e = elements(inst, m);
    for (uint32_t i = 0; i < m.n; ++i) {
        u_int8_from_xml(h, oid, text.at(i + 1), doc, e + i, slot, msg, msg_size);
        if (*slot) {
            if (*slot == 2) *slot = 0;
            return;
        }
    }
}

int32_t bytes_compare(const Member &m, const void *a, const void *b) {
    return memdiff(elements(a, m), elements(b, m), m.n);
}

uint32_t bytes_hash(const Member &m, const void *inst, uint32_t seed) {
    return SuperFastHash(reinterpret_cast<const char *>(elements(inst, m)), static_cast<int>(m.n), seed);
}

// ---- the member operations' shared steps -------------------------------------------

const Member *bytes_member(const Type &t, uint32_t i) {
    return i < t.n_members && t.members[i].kind == &kind_bytes ? &t.members[i] : nullptr;
}

// The start of every element operation: the pending-error test, then for a
// write the variant adjustment, then the epoch test.
// False: the operation stops here.
bool begin(Ctx &c, void *inst, bool write) {
    if (!rec::begin(c.t, c.h, inst, c.slot)) return false;
    if (write) adjust(c, inst);
    return !epoch_fails(c, inst);
}

// The state-flag write after an element write: false when the operation must
// stop (tracked handle, instance not state tracked: error 22).
bool element_flags_write(Ctx &c, void *inst, const Member &m, uint32_t index) {
    if (!tracked(c.h)) return true;
    if (!state_tracked(inst)) {
        not_state_tracked(c);
        return false;
    }
    uint8_t *s = state_area(c, inst) + m.state_pos;
    wlog(c.h, s, 1, c.oid);
    s[0] = 2;
    wlog(c.h, s + 1 + index, 1, c.oid);
    s[1 + index] = 2;
    return true;
}

// Common start of the state-flag operations: the member, the slot test and
// the checks of the handle's block and the instance's state bit.
const Member *flags_begin(Ctx &c, uint32_t i, const void *inst, bool write) {
    if (*c.slot) return nullptr;
    const Member *m = bytes_member(c.t, i);
    if (m == nullptr || (write && inst != nullptr && !writable(c.t, inst)) || foreign(c.t, inst)) {
        set_error(c.h, c.slot, 22);
        return nullptr;
    }
    return state_flags_usable(c, inst, write) ? m : nullptr;
}

}  // namespace

const Kind kind_bytes = {
    .state_count = flag_count,
    .marshal = bytes_marshal,
    .unmarshal = bytes_unmarshal,
    .len = bytes_len,
    .len_state = bytes_len_state,
    .print = bytes_print,
    .to_xml = bytes_to_xml,
    .from_xml = bytes_from_xml,
    .compare = bytes_compare,
    .hash = bytes_hash,
};

// ---- member operations ---------------------------------------------------------------

void bytes_get_mem(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, uint8_t *buf,
                   int32_t count, uint32_t *slot) {
    Ctx c{h, oid, slot, t};
    if (!begin(c, inst, false)) return;
    const Member *m = bytes_member(t, i);
    // Counts above n and negative counts are refused alike; nothing is copied.
    if (m == nullptr || inst == nullptr || count < 0 || static_cast<uint32_t>(count) > m->n ||
        (buf == nullptr && count > 0)) {
        set_error(h, slot, 22);
        return;
    }
    if (count) memcpy(buf, elements(inst, *m), static_cast<uint32_t>(count));
}

uint8_t *bytes_get(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t index,
                   uint32_t *slot) {
    Ctx c{h, oid, slot, t};
    if (!begin(c, inst, false)) return nullptr;
    const Member *m = bytes_member(t, i);
    if (m == nullptr || index >= m->n) {
        set_error(h, slot, 2);
        return nullptr;
    }
    return u_int8_get(h, oid, element(inst, *m, index), slot);
}

uint8_t bytes_get_value(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t index,
                        uint32_t *slot) {
    Ctx c{h, oid, slot, t};
    if (!begin(c, inst, false)) return 0;
    uint8_t *p = bytes_get(t, i, h, oid, inst, index, slot);
    return p ? u_int8_get_value(h, oid, p, slot) : 0;
}

void bytes_set_mem(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, const uint8_t *data,
                   int32_t count, uint32_t *slot) {
    Ctx c{h, oid, slot, t};
    if (!begin(c, inst, true)) return;
    const Member *m = bytes_member(t, i);
    if (m == nullptr || !writable(t, inst) || count < 0 || static_cast<uint32_t>(count) > m->n ||
        (data == nullptr && count > 0)) {
        set_error(h, slot, 22);
        return;
    }
    const bool on = tracked(h);
    if (on && !state_tracked(inst)) {
        not_state_tracked(c);
        return;
    }
    const uint32_t n = static_cast<uint32_t>(count);
    wlog(h, elements(inst, *m), n, oid);
    if (n) memcpy(elements(inst, *m), data, n);
    if (on) {
        uint8_t *whole = state_area(c, inst) + m->state_pos;
        wlog(h, whole, 1, oid);
        *whole = 2;
    }
    set_modified(inst, m->flags);
}

uint32_t bytes_set_mem_cr(const Type &t, uint32_t i, ozm_handle_t *h, void *inst, const uint8_t *data,
                          int32_t count) {
    bytes_set_mem(t, i, h, h->cr_oid, inst, data, count, &h->stored_error);
    return h->stored_error;
}

void bytes_set(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t index,
               const uint8_t *value, uint32_t *slot) {
    Ctx c{h, oid, slot, t};
    if (!begin(c, inst, true)) return;
    if (value == nullptr) return;
    const Member *m = bytes_member(t, i);
    if (m == nullptr || index >= m->n) {
        set_error(h, slot, 2);
        return;
    }
    if (!writable(t, inst)) {
        set_error(h, slot, 22);
        return;
    }
    u_int8_set(h, oid, element(inst, *m, index), value, slot);
    (void)element_flags_write(c, inst, *m, index);
}

void bytes_set_value(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t index,
                     uint8_t value, uint32_t *slot) {
    Ctx c{h, oid, slot, t};
    if (!begin(c, inst, true)) return;
    const Member *m = bytes_member(t, i);
    if (m == nullptr || index >= m->n) {
        set_error(h, slot, 2);
        return;
    }
    if (inst != nullptr && !writable(t, inst)) {
        set_error(h, slot, 22);
        return;
    }
    uint8_t *p = u_int8_get(h, oid, element(inst, *m, index), slot);
    if (*slot) return;
    if (p == nullptr) {
        set_error(h, slot, 2);
        return;
    }
    u_int8_set_value(h, oid, p, value, slot);
    if (!element_flags_write(c, inst, *m, index)) return;
    set_modified(inst, m->flags);
}

uint8_t bytes_flag_whole_get(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                             uint32_t *slot) {
    Ctx c{h, oid, slot, t};
    const Member *m = flags_begin(c, i, inst, false);
    return m ? state_area(c, inst)[m->state_pos] : 0;
}

uint8_t bytes_flag_get(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t index,
                       uint32_t *slot) {
    Ctx c{h, oid, slot, t};
    const Member *m = flags_begin(c, i, inst, false);
    if (m == nullptr) return 0;
    if (index >= m->n) {
        set_error(h, slot, 2);
        return 0;
    }
    return state_area(c, inst)[m->state_pos + 1 + index];
}

void bytes_flag_get_arr(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, uint8_t **out,
                        uint32_t *slot) {
    Ctx c{h, oid, slot, t};
    const Member *m = flags_begin(c, i, inst, false);
    if (m == nullptr) return;
    if (out == nullptr) {
        set_error(h, slot, 22);
        return;
    }
    *out = state_area(c, inst) + m->state_pos + 1;
}

void bytes_flag_whole_set(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t flag,
                          uint32_t *slot) {
    Ctx c{h, oid, slot, t};
    const Member *m = flags_begin(c, i, inst, true);
    if (m == nullptr) return;
    adjust(c, inst);
    if (epoch_fails(c, inst)) return;
    uint8_t *s = state_area(c, inst) + m->state_pos;
    wlog(h, s, 1, oid);
    *s = static_cast<uint8_t>(flag);
    set_modified(inst, m->flags);
}

void bytes_flag_set(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, uint32_t index,
                    uint8_t flag, uint32_t *slot) {
    Ctx c{h, oid, slot, t};
    const Member *m = flags_begin(c, i, inst, true);
    if (m == nullptr) return;
    if (index >= m->n) {
        set_error(h, slot, 2);
        return;
    }
    adjust(c, inst);
    if (epoch_fails(c, inst)) return;
    uint8_t *s = state_area(c, inst) + m->state_pos + 1 + index;
    wlog(h, s, 1, oid);
    *s = flag;
    set_modified(inst, m->flags);
}

void bytes_flag_set_arr(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                        const uint8_t *flags, uint32_t count, uint32_t *slot) {
    Ctx c{h, oid, slot, t};
    const Member *m = flags_begin(c, i, inst, true);
    if (m == nullptr) return;
    if (count != m->n) {
        set_error(h, slot, 2);
        return;
    }
    if (flags == nullptr) {
        set_error(h, slot, 22);
        return;
    }
    adjust(c, inst);
    if (epoch_fails(c, inst)) return;
    memcpy(state_area(c, inst) + m->state_pos + 1, flags, m->n);  // not write-logged
    set_modified(inst, m->flags);
}

// The four array records are defined in addresses/addresses.hpp.

}  // namespace kvo::rec
