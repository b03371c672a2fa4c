// The byte string kvo_bytestr: a u16 length and a block of u8 elements the
// instance owns, with element access and growth, and on a tracked handle a
// 16-byte state area: the whole-member flag (byte 0) and the reference to the
// per-element state array (byte 8, one flag per element, owned as well).
//
// The per-element array is null or holds at least `len` flags: where the
// length grows without the array being provided anew (a handle that does not
// track an instance that is state tracked), the array is dropped; a flag write
// that finds none provides a zero-filled one of `len` flags first.
#include "strings/counted.hpp"
#include "strings/strings.hpp"

#include <kvo_comm/bundle.h>

namespace kvo::str {

namespace {

using rec::In;
using rec::Out;

constexpr uint32_t max_len = 0xFFFF;
constexpr uint32_t flags_at = 8;  // the array reference in the state area

// Set once "(ERR): Reallocating resource for kvo_bytestr" has been traced
// (changed atomically: byte strings grow on any thread).
uint8_t realloc_traced = 0;

const Member &bytes_member() { return kvo_bytestr.members[1]; }

uint8_t **flags_ref(uint8_t *state) { return reinterpret_cast<uint8_t **>(state + flags_at); }

// The state area as rec::state_area finds it, from the context's parts: the
// context is not handed on, so that a frame keeps its own in registers.
uint8_t *state_of(const Ctx &c, const void *inst) { return rec::frame::state_of(c.t, c.h, c.oid, inst); }

uint8_t *flags_of(Ctx &c, const void *inst) {
    if (!rec::state_tracked(inst)) return nullptr;
    return *flags_ref(state_of(c, inst));
}

void store_flags(Ctx &c, void *inst, uint8_t *p) {
    uint8_t **ref = flags_ref(state_of(c, inst));
    wlog(c.h, ref, sizeof *ref, c.oid);
    *ref = p;
}

[[gnu::always_inline]] inline void drop_flags(Ctx &c, void *inst) {
    uint8_t *f = flags_of(c, inst);
    if (f == nullptr) return;
    release(c, f);
    store_flags(c, inst, nullptr);
}

// After the length went from `old_len` to `new_len` without a new array.
[[gnu::always_inline]] inline void fit_flags(Ctx &c, void *inst, uint32_t old_len, uint32_t new_len) {
    if (new_len > old_len) drop_flags(c, inst);
}

uint8_t *new_flags(Ctx &c, uint32_t n) {
    uint8_t *f = allocate(c, n);
    if (f) memset(f, 0, n);
    return f;
}

// The array of an instance that is state tracked, provided when none is held
// (null with error 12 when that fails).
uint8_t *ensure_flags(Ctx &c, void *inst, const Member &m) {
    uint8_t *f = flags_of(c, inst);
    if (f) return f;
    const uint32_t n = load_len(m, inst);
    f = new_flags(c, n);
    if (f == nullptr) {
        if (n) set_error(c.h, c.slot, 12);
        return nullptr;
    }
    store_flags(c, inst, f);
    return f;
}

// Sets both state flags of element `index` to 2, as a value write does.
void mark_element(Ctx &c, void *inst, uint8_t *f, uint32_t index) {
    uint8_t *s = state_of(c, inst);
    wlog(c.h, s, 1, c.oid);
    *s = 2;
    wlog(c.h, f + index, 1, c.oid);
    f[index] = 2;
}

// Room for elements that a caller writing one element after the other has
// provided ahead: the held block and flag array (when tracked) have room for
// `room` elements, of which those past `len` are zero. Growth within that
// room takes the defined steps without a new allocation and copy.
struct Reserve {
    uint32_t want = 0;          // elements to provide room for at the next allocation
    uint32_t room = 0;          // 0: nothing provided ahead
    const uint8_t *at = nullptr;     // the block that has the room
    const uint8_t *flags = nullptr;  // and the flag array that has it (tracked)
};

// The element write after the prologue, the variant adjustment and the epoch test: grows the array to index + 1 when it
// is shorter, then stores *value when there is one.
void grow_and_set(Ctx &c, void *inst, uint32_t index, const uint8_t *value, Reserve *ahead = nullptr) {
    const Member &m = bytes_member();
    if (index >= max_len) {
        set_error(c.h, c.slot, 22);
        return;
    }
    const bool trk = tracked(c.h);
    if (trk && !rec::state_tracked(inst)) {
        rec::not_state_tracked(c);
        return;
    }
    const uint32_t n = load_len(m, inst);
    uint8_t *held = block(m, inst);
    if (held == nullptr || index >= n) {
        // Exactly one thread traces the message, however many grow at once.
        if (held && __atomic_exchange_n(&realloc_traced, 1, __ATOMIC_RELAXED) == 0)
            trace(ZUMLOG_ERR, "(ERR): Reallocating resource for kvo_bytestr");
        const uint32_t grown = index + 1;
        uint8_t *held_flags = trk ? flags_of(c, inst) : nullptr;
        if (ahead && held && held == ahead->at && held_flags == ahead->flags && grown <= ahead->room) {
            // The same steps within the room provided ahead: the new elements
            // and their flags are already zero.
            uint8_t *f = held_flags;
            store_block(c, m, inst, held);
            store_len(c, m, inst, grown);
            if (trk) store_flags(c, inst, f);
        } else {
            const uint32_t room = ahead && ahead->want > grown ? ahead->want : grown;
            uint8_t *p = allocate(c, static_cast<uint64_t>(u_int8_sizeof()) * room);
            if (p == nullptr) {
                set_error(c.h, c.slot, 12);
                return;
            }
            memset(p, 0, room);
            uint8_t *f = nullptr;
            if (trk) {
                f = new_flags(c, room);
                if (f == nullptr) {
                    release(c, p);
                    set_error(c.h, c.slot, 12);
                    return;
                }
            }
            if (held && n) memcpy(p, held, n);
            release(c, held);
            store_block(c, m, inst, p);
            store_len(c, m, inst, grown);
            if (trk) {
                uint8_t *old = flags_of(c, inst);
                if (old && n) memcpy(f, old, n);
                release(c, old);
                store_flags(c, inst, f);
            } else {
                fit_flags(c, inst, n, grown);
            }
            if (ahead) {
                ahead->room = room;
                ahead->at = p;
                ahead->flags = f;
            }
        }
    }
    if (value == nullptr) return;
    uint8_t *f = nullptr;
    if (trk && (f = ensure_flags(c, inst, m)) == nullptr) return;
    u_int8_set(c.h, c.oid, block(m, inst) + index, value, c.slot);
    if (trk) mark_element(c, inst, f, index);
}

// The checks every state-flag operation begins with.
bool flag_access(Ctx &c, const void *inst, bool write) {
    if (!rec::state_block_allows(c)) return false;
    if ((!rec::writable(kvo_bytestr, inst) && (write || inst == nullptr)) || rec::foreign(kvo_bytestr, inst)) {
        set_error(c.h, c.slot, 22);
        return false;
    }
    if (!rec::state_tracked(inst)) {
        rec::not_state_tracked(c, write);
        return false;
    }
    return true;
}

// "<head>[<index>]" for one index after the other, as format gives it from
// "%s[%d]" (print labels) or "%s/bytes[%u]" (XML paths): the head is written
// once, then the index is counted up in place. A head that leaves no room for
// every index takes the general formatting each time.
template <uint32_t N>
class IndexText {
public:
    IndexText(const char *a, const char *b, uint32_t first) {
        const size_t la = strlen(a), lb = strlen(b);
        if (la + lb + 1 + max_digits + 2 > N) return;
        memcpy(text_, a, la);
        memcpy(text_ + la, b, lb);
        text_[la + lb] = '[';
        head_ = static_cast<uint32_t>(la + lb + 1);
        char d[max_digits];
        char *e = d + sizeof d, *q = e;
        do *--q = static_cast<char>('0' + first % 10);
        while ((first /= 10) != 0);
        digits_ = static_cast<uint32_t>(e - q);
        memcpy(text_ + head_, q, digits_);
        close();
    }
    bool fast() const { return head_ != 0; }
    char *text() { return text_; }
    // On to the next index (fast() only).
    void next() {
        if (!fast()) return;
        char *first = text_ + head_;
        char *p = first + digits_ - 1;
        while (p >= first && *p == '9') *p-- = '0';
        if (p >= first) {
            ++*p;
            return;
        }
        *first = '1';  // 9...9 became 10...0: one digit more
        first[digits_++] = '0';
        close();
    }

private:
    static constexpr uint32_t max_digits = 10;
    void close() {
        text_[head_ + digits_] = ']';
        text_[head_ + digits_ + 1] = '\0';
    }
    char text_[N];
    uint32_t head_ = 0;
    uint32_t digits_ = 0;
};

bool begin_write(Ctx &c, void *inst);

// ---- the member kind -----------------------------------------------------------

uint32_t one_flag(const Member &) { return 1; }

[[gnu::always_inline]] inline void bytes_marshal(Ctx &c, const Member &m, const void *inst, Out &o) {
    if (*c.slot) return;
    const uint32_t n = load_len(m, inst);
    if (n == 0) return;
    counted_marshal_bytes(c, m, inst, o);
    if (!o.tracked) return;
    o.state_byte(c, static_cast<uint32_t>(m.state_pos));
    o.state_run(c, o.state ? *flags_ref(const_cast<uint8_t *>(o.state)) : nullptr, n);
}

[[gnu::always_inline]] inline void bytes_unmarshal(Ctx &c, const Member &m, void *inst, In &in) {
    Incoming x;
    if (!counted_unmarshal_begin(c, m, inst, in, u_int8_sizeof(), x)) return;
    const uint32_t n = x.n;
    if (in.io != rec::StateIo::copy) {
        // No array comes in: the held one goes when it no longer fits, and
        // the incoming state bytes (if any) are stepped over.
        counted_unmarshal_store(c, m, inst, in, x);
        fit_flags(c, inst, x.old_len, n);
        if (in.io == rec::StateIo::skip && in.left()) {
            ++in.pos;
            const uint32_t room = static_cast<uint32_t>(in.room());
            in.pos += n <= room ? n : room;
        }
        return;
    }
    const bool reuse = in.opt != 0 && x.old_len == n;
    uint8_t *old_flags = flags_of(c, inst);
    uint8_t *f = old_flags;
    if (!(reuse && old_flags)) {
        f = new_flags(c, n);
        if (f == nullptr) {
            if (x.p != x.held) release(c, x.p);
            set_error(c.h, c.slot, 12);
            in.failed = true;
            return;
        }
    }

    counted_unmarshal_store(c, m, inst, in, x);
    if (f != old_flags) {
        release(c, old_flags);
        store_flags(c, inst, f);
    }
    if (in.left()) in.state[m.state_pos] = in.buf[in.pos++];
    const uint32_t room = static_cast<uint32_t>(in.room());
    const uint32_t kf = n <= room ? n : room;
    memcpy(f, in.buf + in.pos, kf);
    in.pos += kf;
}

uint32_t bytes_len(Ctx &c, const Member &m, const void *inst) {
    if (inst == nullptr) return 0;
    return u_int8_len(c.h, c.oid, block(m, inst)) * load_len(m, inst);
}

uint32_t bytes_print(Ctx &c, const Member &m, const void *inst, char *buf, uint32_t indent, uint32_t room) {
    const uint32_t n = load_len(m, inst);
    const uint8_t *p = block(m, inst);
    uint32_t pos = 0;
    IndexText<80> label(m.name, "", 0);
    for (uint32_t i = 0; i < n; ++i, label.next()) {
        if (!label.fast()) format(label.text(), 80, "%s[%d]", m.name, static_cast<int>(i));
        pos += u_int8_print(c.h, c.oid, buf + pos, indent, label.text(), p + i, pos < room ? room - pos : 0,
                            c.slot);
    }
    return pos;
}

uint32_t bytes_to_xml(Ctx &c, const Member &m, void *inst, char *buf, uint32_t room) {
    const uint32_t n = load_len(m, inst);
    const uint8_t *p = block(m, inst);
    const bool trk = tracked(c.h);
    uint32_t pos = 0;
    for (uint32_t i = 0; i < n && *c.slot == 0; ++i) {
        const uint8_t s = trk ? bytes_flag_get(c.h, c.oid, inst, i, c.slot) : 0;
        if (*c.slot) break;
        pos += u_int8_to_xml(c.h, c.oid, m.name, buf + pos, p + i, pos < room ? room - pos : 0, s, c.slot);
    }
    return pos;
}

// One "bytes" element after the other, each written at its index; the "len"
// child is not read, and elements beyond the last one read keep their values.
// Where the elements go past the held length, room for all the elements the
// document holds is provided at the first growth, so that reading n elements
// into a new instance costs one allocation rather than n growing copies; the
// length still grows one element at a time, as each is read.
void bytes_from_xml(Ctx &c, const Member &, void *inst, const char *path, ozm_xml_doc_t doc, char *msg,
                    int32_t msg_size) {
    IndexText<rec::path_size> p(path, "/bytes", 1);
    Reserve ahead;
    {
        char all[rec::path_size];
        uint32_t count = 0;
        join(all, sizeof all, path, lit("/bytes"));
        if (p.fast() && xml_get_element_nodecount(doc, all, &count) == 0)
            ahead.want = count < max_len ? count : max_len;
    }
    for (uint32_t n = 1;; ++n, p.next()) {
        uint8_t *tmp = u_int8_create(c.h, c.oid);
        if (tmp == nullptr) {
            set_error(c.h, c.slot, 12);
            return;
        }
        if (!p.fast()) format(p.text(), rec::path_size, "%s/bytes[%u]", path, n);
        u_int8_from_xml(c.h, c.oid, p.text(), doc, tmp, c.slot, msg, msg_size);
        if (*c.slot) {
            rec::missing_is_no_error(c);  // the end of the elements
            u_int8_destroy(c.h, c.oid, tmp);
            return;
        }
        Ctx w{c.h, c.oid, c.slot, kvo_bytestr};
        if (begin_write(w, inst)) grow_and_set(w, inst, n - 1, tmp, &ahead);
        u_int8_destroy(c.h, c.oid, tmp);
        if (*c.slot) return;
    }
}

void bytes_destroy(Ctx &c, const Member &m, void *inst) {
    counted_destroy(c, m, inst);
    drop_flags(c, inst);
}

// The destination's array is replaced by the source's when the state area
// is copied, and no longer fits its new length when it is not: either way it
// goes, unless it is the source's own (then only the reference is dropped).
void bytes_before_move(Ctx &c, const Member &m, void *dst, const void *src) {
    counted_before_move(c, m, dst, src);
    if (!rec::state_tracked(dst)) return;
    uint8_t *df = flags_of(c, dst);
    if (df == nullptr) return;
    if (df != flags_of(c, src)) release(c, df);
    store_flags(c, dst, nullptr);
}

void bytes_move(Ctx &c, const Member &m, void *dst, void *src, bool state_err) {
    counted_give_up(c, m, src);
    const bool copied = !state_err && tracked(c.h) && rec::state_tracked(dst) && rec::state_tracked(src);
    if (copied && flags_of(c, src)) store_flags(c, src, nullptr);
}

// The copy holds the bytes and the array now; the instance lets go of both.
void bytes_copyout(Ctx &c, const Member &m, void *, void *inst) {
    counted_give_up(c, m, inst);
    if (flags_of(c, inst)) store_flags(c, inst, nullptr);
}

void bytes_fill_state(const Member &m, void *inst, uint8_t *state, uint8_t flag) {
    state[m.state_pos] = flag;
    uint8_t *f = *flags_ref(state);
    if (f) memset(f, flag, load_len(m, inst));
}

constexpr rec::Kind bytes_kind = {
    .state_count = one_flag,
    .marshal = bytes_marshal,
    .unmarshal = bytes_unmarshal,
    .len = bytes_len,
    .len_state = counted_len_state,
    .print = bytes_print,
    .to_xml = bytes_to_xml,
    .from_xml = bytes_from_xml,
    .compare = counted_compare,
    .hash = counted_hash,
    .destroy = bytes_destroy,
    .move = bytes_move,
    .copyout = bytes_copyout,
    .fill_state = bytes_fill_state,
    .before_move = bytes_before_move,
};



// The prologue of the writes: the pending-error test, a writable instance, the
// variant adjustment and the epoch test.
bool begin_write(Ctx &c, void *inst) {
    if (!rec::begin(kvo_bytestr, c.h, inst, c.slot)) return false;
    if (!rec::writable(kvo_bytestr, inst)) {
        set_error(c.h, c.slot, 22);
        return false;
    }
    rec::adjust(c, inst);
    return !rec::epoch_fails(c, inst);
}

// The prologue of the reads: the pending-error test, an instance, the epoch test.
bool begin_read(Ctx &c, const void *inst) {
    if (!rec::begin(kvo_bytestr, c.h, inst, c.slot)) return false;
    if (inst == nullptr) {
        set_error(c.h, c.slot, 22);
        return false;
    }
    return !rec::epoch_fails(c, inst);
}

}  // namespace

const rec::Kind kind_bytes = bytes_kind;
#include "members/kvo_bytestr.inc"

// ---- the member operations -----------------------------------------------------------

void bytes_set_mem(ozm_handle_t *h, uint32_t oid, void *inst, const uint8_t *data, uint32_t count,
                   uint32_t *slot) {
    Ctx c{h, oid, slot, kvo_bytestr};
    if (!begin_write(c, inst)) return;
    const Member &m = bytes_member();
    if (count > max_len || (data == nullptr && count > 0)) {
        set_error(h, slot, 22);
        return;
    }
    const bool trk = tracked(h);
    if (trk && !rec::state_tracked(inst)) {
        rec::not_state_tracked(c);
        return;
    }
    uint8_t *p = allocate(c, static_cast<uint64_t>(u_int8_sizeof()) * count);
    if (p == nullptr && count) {
        set_error(h, slot, 12);
        return;
    }
    uint8_t *f = nullptr;
    if (trk && (f = new_flags(c, count)) == nullptr && count) {
        release(c, p);
        set_error(h, slot, 12);
        return;
    }
    const uint32_t old_len = load_len(m, inst);
    if (count) memcpy(p, data, count);  // before the release: data may be the old block
    release(c, block(m, inst));
    store_block(c, m, inst, p);
    store_len(c, m, inst, count);
    if (trk) {
        uint8_t *s = state_of(c, inst);
        wlog(h, s, 1, oid);
        *s = 2;
        release(c, flags_of(c, inst));
        store_flags(c, inst, f);
    } else {
        fit_flags(c, inst, old_len, count);
    }
    rec::set_modified(inst, 0);
}

uint32_t bytes_set_mem_cr(ozm_handle_t *h, void *inst, const uint8_t *data, uint32_t count) {
    bytes_set_mem(h, h->cr_oid, inst, data, count, &h->stored_error);
    return h->stored_error;
}

void bytes_set(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t index, const uint8_t *value, uint32_t *slot) {
    Ctx c{h, oid, slot, kvo_bytestr};
    if (!begin_write(c, inst)) return;
    grow_and_set(c, inst, index, value);
}

uint32_t bytes_set_cr(ozm_handle_t *h, void *inst, uint32_t index, uint32_t value) {
    const uint8_t v = static_cast<uint8_t>(value);
    bytes_set(h, h->cr_oid, inst, index, &v, &h->stored_error);
    return h->stored_error;
}

void bytes_set_value(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t index, uint8_t value, uint32_t *slot) {
    Ctx c{h, oid, slot, kvo_bytestr};
    if (!begin_write(c, inst)) return;
    const Member &m = bytes_member();
    uint8_t *addr = nullptr;
    if (index < load_len(m, inst)) {
        uint32_t local = 0;
        addr = u_int8_get(h, oid, block(m, inst) + index, &local);
        if (local) addr = nullptr;
    }
    if (addr == nullptr) {
        grow_and_set(c, inst, index, nullptr);
        if (*slot) return;
        ozm_clear_last_error(h);
        if (rec::epoch_fails(c, inst)) return;
        if (index >= load_len(m, inst)) {
            set_error(h, slot, 2);
            return;
        }
        addr = u_int8_get(h, oid, block(m, inst) + index, slot);
        if (addr == nullptr) {
            set_error(h, slot, 2);
            return;
        }
    }
    const bool trk = tracked(h);
    uint8_t *f = nullptr;
    if (trk && rec::state_tracked(inst) && (f = ensure_flags(c, inst, m)) == nullptr) return;
    u_int8_set_value(h, oid, addr, value, slot);
    if (trk) {
        if (!rec::state_tracked(inst)) {
            rec::not_state_tracked(c);
            return;
        }
        mark_element(c, inst, f, index);
    }
    rec::set_modified(inst, 0);
}

void bytes_get_mem(ozm_handle_t *h, uint32_t oid, void *inst, uint8_t *buf, uint32_t count, uint32_t *slot) {
    Ctx c{h, oid, slot, kvo_bytestr};
    if (!begin_read(c, inst)) return;
    const Member &m = bytes_member();
    if (count > load_len(m, inst) || (buf == nullptr && count > 0)) {
        set_error(h, slot, 22);
        return;
    }
    if (count) memcpy(buf, block(m, inst), count);
}

uint8_t *bytes_get(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t index, uint32_t *slot) {
    Ctx c{h, oid, slot, kvo_bytestr};
    if (!begin_read(c, inst)) return nullptr;
    const Member &m = bytes_member();
    if (index >= load_len(m, inst)) {
        set_error(h, slot, 2);
        return nullptr;
    }
    return u_int8_get(h, oid, block(m, inst) + index, slot);
}

uint8_t bytes_get_value(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t index, uint32_t *slot) {
    uint8_t *p = bytes_get(h, oid, inst, index, slot);
    return p ? u_int8_get_value(h, oid, p, slot) : 0;
}

uint8_t bytes_whole_flag_get(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t *slot) {
    if (*slot) return 0;
    Ctx c{h, oid, slot, kvo_bytestr};
    if (!flag_access(c, inst, false)) return 0;
    return state_of(c, inst)[bytes_member().state_pos];
}

void bytes_whole_flag_set(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t flag, uint32_t *slot) {
    if (*slot) return;
    Ctx c{h, oid, slot, kvo_bytestr};
    if (!flag_access(c, inst, true)) return;
    rec::adjust(c, inst);
    if (rec::epoch_fails(c, inst)) return;
    uint8_t *s = state_of(c, inst) + bytes_member().state_pos;
    wlog(h, s, 1, oid);
    *s = static_cast<uint8_t>(flag);
    rec::set_modified(inst, 0);
}

uint8_t bytes_flag_get(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t index, uint32_t *slot) {
    if (*slot) return 0;
    Ctx c{h, oid, slot, kvo_bytestr};
    if (!flag_access(c, inst, false)) return 0;
    if (index >= load_len(bytes_member(), inst)) {
        set_error(h, slot, 2);
        return 0;
    }
    const uint8_t *f = flags_of(c, inst);
    return f ? f[index] : 0;
}

void bytes_flag_set(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t index, uint32_t flag, uint32_t *slot) {
    if (*slot) return;
    Ctx c{h, oid, slot, kvo_bytestr};
    if (!flag_access(c, inst, true)) return;
    const Member &m = bytes_member();
    if (index >= load_len(m, inst)) {
        set_error(h, slot, 2);
        return;
    }
    rec::adjust(c, inst);
    if (rec::epoch_fails(c, inst)) return;
    uint8_t *f = ensure_flags(c, inst, m);
    if (f == nullptr) return;
    wlog(h, f + index, 1, oid);
    f[index] = static_cast<uint8_t>(flag);
    rec::set_modified(inst, 0);
}

void bytes_flag_get_arr(ozm_handle_t *h, uint32_t oid, void *inst, uint8_t **out, uint32_t *slot) {
    if (*slot) return;
    Ctx c{h, oid, slot, kvo_bytestr};
    if (!flag_access(c, inst, false)) return;
    if (out == nullptr) {
        set_error(h, slot, 22);
        return;
    }
    *out = flags_of(c, inst);
}

void bytes_flag_set_arr(ozm_handle_t *h, uint32_t oid, void *inst, const uint8_t *flags, uint32_t count,
                        uint32_t *slot) {
    if (*slot) return;
    Ctx c{h, oid, slot, kvo_bytestr};
    if (!flag_access(c, inst, true)) return;
    const Member &m = bytes_member();
    if (count != load_len(m, inst)) {
        set_error(h, slot, 2);
        return;
    }
    if (flags == nullptr && count > 0) {
        set_error(h, slot, 22);
        return;
    }
    rec::adjust(c, inst);
    if (rec::epoch_fails(c, inst)) return;
    if (count) {
        uint8_t *f = ensure_flags(c, inst, m);
        if (f == nullptr) return;
        wlog(h, f, count, oid);
        memcpy(f, flags, count);
    }
    rec::set_modified(inst, 0);
}

}  // namespace kvo::str
