// The counted text member: its write and read, marshalled form, text forms and
// block ownership.
#include "strings/counted.hpp"
#include "strings/strings.hpp"

namespace kvo::str {

namespace {

using rec::In;
using rec::Out;
using rec::Type;

// Supplies the step tables of the two text kinds and the calls that read or write one text of an
// instance. Each step works from the member's descriptor, which locates the block reference and
// the length. text_set and the XML reader both end in write_text, after rec::adjust and an epoch
// check, while the marshalled form goes through text_out and text_in. Calls that take a member
// index resolve it with text_member first.
uint32_t state_index(const Member &m) { return static_cast<uint32_t>(m.state_pos); }

// Stores `length` characters of `text` (up to its first zero byte, the rest
// zero-filled) in a new block, then the length, the state flag and the mark.
// A failed allocation leaves no block and length 0.
void write_text(Ctx &c, const Member &m, void *inst, const char *text, uint32_t length) {
    if (text == nullptr && length > 0) {
        set_error(c.h, c.slot, 22);
        return;
    }
    uint8_t *old = block(m, inst);
    uint8_t *p = allocate(c, static_cast<uint64_t>(char_sizeof()) * length);
    // A zero length may come back with a null block; that pair is stored as it is, since null goes
    // with length 0.
    if (p == nullptr && length != 0) {
        release(c, old);
        counted_give_up(c, m, inst);
        set_error(c.h, c.slot, 12);
        return;
    }
    if (length) {
        // Length 5 with the text "abc" copies 3 characters and zeroes 2, so the block has no unset
        // byte within its length.
        const size_t k = strnlen(text, length);
        memcpy(p, text, k);
        memset(p + k, 0, length - k);
    }
    release(c, old);  // after the copy: the text may have come from the old block
    store_block(c, m, inst, p);
    store_len(c, m, inst, length);
    // A refusal here comes after the new text is in place: the instance keeps it and only the
    // modified mark is skipped.
    if (!rec::state_write(c, inst, state_index(m))) return;
    rec::set_modified(inst, m.flags);
}

uint32_t text_len(Ctx &c, const Member &m, const void *inst) {
    if (inst == nullptr) return 0;
    return char_len(c.h, c.oid, reinterpret_cast<const char *>(block(m, inst))) * load_len(m, inst);
}

uint32_t text_print(Ctx &c, const Member &m, const void *inst, char *buf, uint32_t indent, uint32_t room) {
    return var_string_print(c.h, c.oid, buf, indent, m.name, reinterpret_cast<const char *>(block(m, inst)),
                            room, load_len(m, inst), c.slot);
}

// A secret shows its length only.
uint32_t secret_print(Ctx &c, const Member &m, const void *inst, char *buf, uint32_t indent, uint32_t room) {
    const uint32_t n = load_len(m, inst);
    uint32_t pos = ozm_print_space(c.h, c.oid, buf, indent, room, c.slot);
    // An indent that has used up the room passes size 0; the plain unsigned difference would wrap
    // to a huge size.
    pos += ozm_snprintf(c.h, c.oid, buf + pos, pos < room ? room - pos : 0, c.slot,
                        "%s: (%u character%s, not shown)\n", m.name, n, n == 1 ? "" : "s");
    return pos;
}

uint32_t text_to_xml(Ctx &c, const Member &m, void *inst, char *buf, uint32_t room) {
    const uint8_t s = rec::xml_state(c, inst, state_index(m));
    return var_string_to_xml(c.h, c.oid, m.name, buf, reinterpret_cast<const char *>(block(m, inst)), room,
                             load_len(m, inst), s, c.slot);
}

// The length comes from the value; the "len" child is never read. A value
// longer than the length member can count is refused.
void text_from_xml(Ctx &c, const Member &m, void *inst, const char *path, ozm_xml_doc_t doc, char *msg,
                   int32_t msg_size) {
    char child[rec::path_size];
    rec::member_path(child, m, path);
    uint32_t length = 0;
    // With no buffer this call only measures: 28 is the answer that leads on with a length, and 0
    // ends the call with the held text unchanged.
    const uint32_t r = xml_get_element_value(doc, child, nullptr, 0, &length);
    if (r == 0) return;
    if (r != 28) {
        set_error(c.h, c.slot, r);  // a missing text child ends the call
        return;
    }
    // A one-byte length member stops at 255; store_len would cast 256 to 0.
    if (length > len_limit(m)) {
        set_error(c.h, c.slot, 22);
        return;
    }
    // The sum is made in 64 bits: length 0xFFFFFFFF gives 0x100000000, which allocate refuses, so
    // length + 1 below cannot wrap to 0.
    uint8_t *tmp = allocate(c, static_cast<uint64_t>(length) + 1);
    if (tmp == nullptr) {
        set_error(c.h, c.slot, 12);
        return;
    }
    var_string_from_xml(c.h, c.oid, child, doc, reinterpret_cast<char *>(tmp), length + 1, c.slot, msg,
                        msg_size);
    if (*c.slot == 0) {
        rec::adjust(c, inst);
        if (!rec::epoch_fails(c, inst)) write_text(c, m, inst, reinterpret_cast<const char *>(tmp), length);
    }
    rec::missing_is_no_error(c);
    release(c, tmp);
}

void text_copyout(Ctx &c, const Member &m, void *, void *inst) { counted_give_up(c, m, inst); }

// The source is cleared without a release because the destination now refers to the same block;
// keeping both references would give it two owners.
void text_move(Ctx &c, const Member &m, void *, void *src, bool) { counted_give_up(c, m, src); }

uint32_t one_flag(const Member &) { return 1; }

constexpr rec::Kind text_kind = {
    .state_count = one_flag,
    .len = text_len,
    .len_state = counted_len_state,
    .print = text_print,
    .to_xml = text_to_xml,
    .from_xml = text_from_xml,
    .compare = counted_compare,
    .hash = counted_hash,
    .destroy = counted_destroy,
    .move = text_move,
    .copyout = text_copyout,
    .before_move = counted_before_move,
};

constexpr rec::Kind secret_text_kind = [] {
    rec::Kind k = text_kind;
    k.print = secret_print;
    return k;
}();

// Recognises a text by the address of its kind, so a copy of a Kind would not match. In
// ozm_vstring index 1 is the text; index 0, the length, gives null just as an index past the end
// does.
const Member *text_member(const Type &t, uint32_t i) {
    if (i >= t.n_members) return nullptr;
    const Member &m = t.members[i];
    return m.kind == &kind_text || m.kind == &kind_secret_text ? &m : nullptr;
}

}  // namespace

const rec::Kind kind_text = text_kind;
const rec::Kind kind_secret_text = secret_text_kind;

void text_set(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, const char *text,
              uint32_t length, uint32_t *slot) {
    if (*slot) return;
    ozm_clear_last_error(h);
    const Member *m = text_member(t, i);
    if (!rec::writable(t, inst) || rec::foreign(t, inst) || m == nullptr) {
        set_error(h, slot, 22);
        return;
    }
    Ctx c{h, oid, slot, t};
    rec::adjust(c, inst);
    if (rec::epoch_fails(c, inst)) return;
    write_text(c, *m, inst, text, length);
}

uint32_t text_set_cr(const Type &t, uint32_t i, ozm_handle_t *h, void *inst, const char *text, uint32_t length) {
    // The handle's stored error serves as the slot, so an error still pending there stops the
    // write and is returned again.
    text_set(t, i, h, h->cr_oid, inst, text, length, &h->stored_error);
    return h->stored_error;
}

void text_get(const Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, char *buf, uint32_t size,
              uint32_t *slot) {
    if (*slot) return;
    ozm_clear_last_error(h);
    const Member *m = text_member(t, i);
    if (size == 0 || buf == nullptr || inst == nullptr || rec::foreign(t, inst) || m == nullptr) {
        set_error(h, slot, 22);
        return;
    }
    Ctx c{h, oid, slot, t};
    if (rec::epoch_fails(c, inst)) return;
    uint32_t n = load_len(*m, inst);
    if (n >= size) {
        set_error(h, slot, 28);
        n = size - 1;
    }
    const char *p = reinterpret_cast<const char *>(block(*m, inst));
    const size_t k = p ? strnlen(p, n) : 0;
    if (k) memcpy(buf, p, k);
    memset(buf + k, 0, n - k + 1);
}

uint32_t len_min(const Type &t, uint32_t i) {
    const Member *m = text_member(t, i);
    return m && m->ref ? static_cast<const Bounds *>(m->ref)->min : 0;
}

uint32_t len_max(const Type &t, uint32_t i) {
    const Member *m = text_member(t, i);
    // Without bounds the width of the length member decides, such as 0xFFFF for two bytes; an
    // index that is no text gives 0.
    return m && m->ref ? static_cast<const Bounds *>(m->ref)->max : (m ? len_limit(*m) : 0);
}

int32_t len_in_range(const Type &t, uint32_t i, uint32_t length) {
    return length >= len_min(t, i) && length <= len_max(t, i) ? 1 : 0;
}

}  // namespace kvo::str
