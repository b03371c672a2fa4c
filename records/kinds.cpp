// Member kinds of plain records: scalar fields through the runtime's u_intN
// codecs, and the fixed character field.
#include "records/scalar_kind.hpp"

#include <cstring>

namespace kvo::rec {

namespace {

// ---- fixed character field: m.n characters, one state flag ---------------------

void chars_marshal(Ctx &c, const Member &m, const void *inst, Out &o) {
    const char *f = field<char>(inst, m);
    for (uint32_t i = 0; i < m.n; ++i) o.pos += char_marshal(c.h, c.oid, o.buf + o.pos, f + i, o.room(), c.slot);
    o.state_byte(c, static_cast<uint32_t>(m.state_pos));
}

void chars_unmarshal(Ctx &c, const Member &m, void *inst, In &in) {
    char *f = field<char>(inst, m);
    for (uint32_t i = 0; i < m.n; ++i)
        in.pos += char_unmarshal(c.h, c.oid, in.buf + in.pos, f + i, in.room(), in.opt, c.slot);
    in.state_byte(static_cast<uint32_t>(m.state_pos));
}

uint32_t chars_len(Ctx &c, const Member &m, const void *inst) {
    // The codec is asked once, for the first character, and the answer is multiplied by m.n. With
    // m.n = 8 and a length of 1 per character this gives 8, while chars_len_state adds 9.
    return inst ? m.n * char_len(c.h, c.oid, field<char>(inst, m)) : 0;
}

// The length counts a flag per character and one for the field, although the
// form carries one: an upper bound, as for the text records.
uint32_t chars_len_state(Ctx &, const Member &m, const void *) { return m.n + 1; }

uint32_t chars_print(Ctx &c, const Member &m, const void *inst, char *buf, uint32_t indent, uint32_t room) {
    return null_string_print(c.h, c.oid, buf, indent, m.name, field<char>(inst, m), room, m.n, c.slot);
}

uint32_t chars_to_xml(Ctx &c, const Member &m, void *inst, char *buf, uint32_t room) {
    const uint8_t s = xml_state(c, inst, static_cast<uint32_t>(m.state_pos));
    return null_string_to_xml(c.h, c.oid, m.name, buf, field<char>(inst, m), room, m.n, s, c.slot);
}

void chars_from_xml(Ctx &c, const Member &m, void *inst, const char *path, ozm_xml_doc_t doc, char *msg,
                    int32_t msg_size) {
    char p[path_size];
    member_path(p, m, path);
    null_string_from_xml(c.h, c.oid, p, doc, field<char>(inst, m), m.n, c.slot, msg, msg_size);
    // The record's from_xml stops at the first member that leaves the slot set, so an absent field
    // has to be dealt with here, before control returns to that loop.
    missing_is_no_error(c);
}

int32_t chars_compare(const Member &m, const void *a, const void *b) {
    return memdiff(field<char>(a, m), field<char>(b, m), m.n);
}

uint32_t chars_hash(const Member &m, const void *inst, uint32_t seed) {
    // The hash covers the same m.n bytes that chars_compare looks at, including those after a
    // terminator.
    return SuperFastHash(field<char>(inst, m), static_cast<int>(m.n), seed);
}

// Gives the number of state bytes to fill when the record sets all its flags at once.
uint32_t one_flag(const Member &) { return 1; }

}  // namespace

const Kind kind_u8 = Scalar<uint8_t>::kind;
const Kind kind_u16 = Scalar<uint16_t>::kind;
const Kind kind_u32 = Scalar<uint32_t>::kind;
const Kind kind_u64 = Scalar<uint64_t>::kind;

// The steps left out here, get and set among them, are ones that the record's field functions test
// for null before use; characters are read and written through chars_get and chars_set instead.
// The record's get_all and set_all make no such test, so a character member must not be flagged
// for their generic loops.
const Kind kind_chars = {
    .state_count = one_flag,
    .marshal = chars_marshal,
    .unmarshal = chars_unmarshal,
    .len = chars_len,
    .len_state = chars_len_state,
    .print = chars_print,
    .to_xml = chars_to_xml,
    .from_xml = chars_from_xml,
    .compare = chars_compare,
    .hash = chars_hash,
};

// ---- operations of the fixed character member ------------------------------------

void chars_get(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, char *buf, uint32_t size,
               uint32_t *slot) {
    if (*slot) return;
    ozm_clear_last_error(h);
    if (size == 0 || buf == nullptr || inst == nullptr || foreign(t, inst) || i >= t.n_members) {
        set_error(h, slot, 22);
        return;
    }
    const Member &m = t.members[i];
    Ctx c{h, oid, slot, t};
    if (epoch_fails(c, inst)) return;
    uint32_t n = m.n;
    if (size <= n) {
        set_error(h, slot, 28);
        n = size - 1;
    }
    strncpy(buf, field<char>(inst, m), n);
    buf[n] = '\0';
}

void chars_set(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, const char *text,
               int32_t length, uint32_t *slot) {
    if (*slot) return;
    ozm_clear_last_error(h);
    if (!writable(t, inst) || foreign(t, inst) || i >= t.n_members) {
        set_error(h, slot, 22);
        return;
    }
    const Member &m = t.members[i];
    Ctx c{h, oid, slot, t};
    adjust(c, inst);
    if (epoch_fails(c, inst)) return;
    if (length < 0 || static_cast<uint32_t>(length) > m.n || (text == nullptr && length > 0)) {
        set_error(h, slot, 22);
        return;
    }
    const uint32_t n = static_cast<uint32_t>(length);
    char *f = field<char>(inst, m);
    wlog(h, f, n, oid);
    if (n < m.n) wlog(h, f + n, 1, oid);
    if (n) strncpy(f, text, n);
    if (!state_write(c, inst, static_cast<uint32_t>(m.state_pos))) return;
    if (n < m.n) f[n] = '\0';
}

uint32_t chars_set_cr(const Type &t, uint32_t i, ozm_handle_t *h, void *inst, const char *text, int32_t length) {
    // The stored error doubles as the slot, so an error left by an earlier call makes this one do
    // nothing and is returned again.
    chars_set(t, i, h, h->cr_oid, inst, text, length, &h->stored_error);
    return h->stored_error;
}

}  // namespace kvo::rec
