// Primitive and frame codecs: fixed-width values in network byte order, each
// marshal and unmarshal checking its room before it touches anything.
#include "rt.hpp"

#include "common/read_unsigned.hpp"

#include <cinttypes>
#include <cstring>

using ozmrt::fail;
using ozmrt::pending;

namespace {

constexpr uint32_t no_space = 90;  // room below the value's size
constexpr uint32_t not_found = 2;  // null field

// Network byte order: one byte swap and one unaligned access on a
// little-endian host.
template <class T> T to_be(T v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // One-byte types match none of the three tests and pass through unchanged. For two bytes on a
    // little-endian host, 0x1234 becomes 0x3412, which lies in memory as 12 34, the network order.
    if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(v));
    if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(v));
    if constexpr (sizeof(T) == 8) return static_cast<T>(__builtin_bswap64(v));
#endif
    return v;
}

// The buffer position may have any alignment, since fields of different widths follow one another
// in a frame. Copying the bytes with memcpy avoids a misaligned store through a cast pointer.
template <class T> void store_be(uint8_t *buf, T v) {
    v = to_be(v);
    memcpy(buf, &v, sizeof v);
}

// Swapping bytes twice gives the first value back, so to_be serves for reading as well. The bytes
// 12 34 load as 0x3412 on a little-endian host and come out as 0x1234.
template <class T> T load_be(const uint8_t *buf) {
    T v;
    memcpy(&v, buf, sizeof v);
    return to_be(v);
}

// The error of a codec that may not run; apart (and reached by a tail call)
// so that the codecs' common path sets up no stack frame.
[[gnu::noinline, gnu::cold]] uint32_t refuse(ozm_handle_t *h, uint32_t *slot, uint32_t code) {
    // The 0 returned is the failure result of marshal and unmarshal. No codec here succeeds with 0
    // bytes, so a caller can tell the two apart by the count alone.
    fail(h, slot, code);
    return 0;
}

// Whether a codec of `size` bytes may run: no error pending, room enough,
// both pointers present. Sets the error otherwise.
bool may_run(ozm_handle_t *h, const void *buf, const void *value, int32_t room, uint32_t size,
             uint32_t *slot) {
    // The pending test comes first so that the first error of a chain stays in the slot and a
    // later room or null error does not replace it.
    if (pending(slot)) return false;
    // Casting the size to signed keeps the comparison signed. A negative room, as left when a
    // caller's remaining count has run below zero, is then refused; an unsigned comparison would
    // turn -1 into a huge room and let the codec run.
    if (room < static_cast<int32_t>(size)) {
        fail(h, slot, no_space);
        return false;
    }
    // Nothing has been read or written up to here, so a refused call leaves buffer and value as
    // they were.
    if (buf == nullptr || value == nullptr) {
        fail(h, slot, not_found);
        return false;
    }
    return true;
}

// The fixed-width codecs test the same in the same order, with the error
// paths out of line.
template <class T>
uint32_t marshal(ozm_handle_t *h, uint8_t *buf, const T *v, int32_t room, uint32_t *slot) {
    if (pending(slot)) return 0;
    // sizeof is unsigned, so without the cast a room of -1 would convert to a very large number
    // and pass. With it, a 4-byte value needs a room of 4 or more, and 3, 0 and -1 give error 90.
    if (room < static_cast<int32_t>(sizeof(T))) return refuse(h, slot, no_space);
    if (buf == nullptr || v == nullptr) return refuse(h, slot, not_found);
    using U = std::make_unsigned_t<T>;
    // The conversion to the unsigned type of the same width keeps the bit pattern, so an int8_t of
    // -1 goes out as the byte 0xFF and unmarshal turns it back into -1.
    store_be<U>(buf, static_cast<U>(*v));
    return sizeof(T);
}

// Mirror of marshal with the same tests in the same order. The target is assigned after the last
// test, so it keeps its old value when the call is refused. The return value is the number of
// bytes consumed, by which a caller can advance its buffer and lower its room.
template <class T>
uint32_t unmarshal(ozm_handle_t *h, const uint8_t *buf, T *target, int32_t room, uint32_t *slot) {
    if (pending(slot)) return 0;
    if (room < static_cast<int32_t>(sizeof(T))) return refuse(h, slot, no_space);
    if (buf == nullptr || target == nullptr) return refuse(h, slot, not_found);
    using U = std::make_unsigned_t<T>;
    *target = static_cast<T>(load_be<U>(buf));
    return sizeof(T);
}

// Hands back the field's own address, not a copy, so writes through the result change the instance
// and bypass the write_log call that set_value makes. A null field is returned as null, with error
// 2 set.
template <class T> T *get(ozm_handle_t *h, T *field, uint32_t *slot) {
    if (pending(slot)) return nullptr;
    if (field == nullptr) fail(h, slot, not_found);
    return field;
}

// The 0 returned on failure is also a valid field value, so the caller has to look at the slot to
// tell a failed read from a field that holds 0.
template <class T> T get_value(ozm_handle_t *h, const T *p, uint32_t *slot) {
    if (pending(slot)) return 0;
    if (p == nullptr) {
        fail(h, slot, not_found);
        return 0;
    }
    return *p;
}

template <class T> void set_value(ozm_handle_t *h, uint32_t oid, T *field, T value, uint32_t *slot) {
    if (pending(slot)) return;
    if (field == nullptr) {
        fail(h, slot, not_found);
        return;
    }
    // The log call has to come before the assignment: at this point the field still holds its old
    // bytes, and after the store they would be gone.
    ozmrt::write_log(h, field, sizeof(T), oid);
    *field = value;
}

// The source pointer must be tested here because it is dereferenced to make the argument for
// set_value. That function then repeats the pending and field tests and does the logging, so both
// setters share one path to the store.
template <class T> void set(ozm_handle_t *h, uint32_t oid, T *field, const T *src, uint32_t *slot) {
    if (pending(slot)) return;
    if (field == nullptr || src == nullptr) {
        fail(h, slot, not_found);
        return;
    }
    set_value(h, oid, field, *src, slot);
}

// A null field gives the seed back unchanged, so it adds nothing to a chained hash. The bytes are
// hashed as they lie in memory, not in network order, so for types wider than one byte the result
// depends on the host's byte order.
template <class T> uint32_t hash(const T *field, uint32_t seed) {
    if (field == nullptr) return seed;
    return SuperFastHash(reinterpret_cast<const char *>(field), sizeof(T), seed);
}

// The decimal digits of v, ending at `end`; returns where they begin. Two
// digits per step from a table.
char *decimal_digits(uint64_t v, char *end) {
    // The pair for r starts at offset 2 * r: for 45 that is offset 90, where the characters "45"
    // stand.
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char *d = end;
    // Digits come out from the right. For 12345 the first step writes "45" and leaves 123, the
    // second writes "23" and leaves 1, and the code after the loop puts "1" in front. The caller
    // must provide up to 20 characters before `end`, the length of the largest 64-bit value.
    while (v >= 100) {
        const uint64_t r = v % 100;
        v /= 100;
        d -= 2;
        memcpy(d, pairs + 2 * r, 2);
    }
    // At this point v is below 100. The one-digit branch also serves v = 0, so zero is written as
    // "0" and not as an empty text.
    if (v >= 10) {
        d -= 2;
        memcpy(d, pairs + 2 * v, 2);
    } else {
        *--d = static_cast<char>('0' + v);
    }
    return d;
}

// Has to agree exactly with the number of characters decimal_digits writes, because print and
// to_xml use it to place the end of the digits. For 100, p = 10 and p = 100 both count and p =
// 1000 does not, giving 3.
size_t decimal_length(uint64_t v) {
    size_t n = 1;
    // The bound on n ends the loop before p is used after wrapping: 10^19 still fits in 64 bits,
    // the next power does not. A 20-digit value reaches n = 20 there and stops.
    for (uint64_t p = 10; n < 20 && v >= p; p *= 10) ++n;
    return n;
}

// What a number's print and XML writer start with: nothing while an error is
// pending, error 2 for a missing field; else the value and the lengths of its
// digits and of the name.
template <class T>
bool number_parts(ozm_handle_t *h, const T *field, const char *name, uint32_t *slot, uint64_t &v, size_t &nd,
                  size_t &nl) {
    // On a false return v, nd and nl are left unset, so the callers return at once without using
    // them.
    if (pending(slot)) return false;
    if (field == nullptr) {
        fail(h, slot, not_found);
        return false;
    }
    v = static_cast<uint64_t>(*field);
    nd = decimal_length(v);
    // A null name counts as an empty one; the slower paths of print treat it the same way.
    nl = name ? strlen(name) : 0;
    return true;
}

// The general path of a number's text forms: put(out, digits) writes them
// through a Writer, which bounds them by room and reports a short buffer.
template <class Put>
uint32_t through_writer(ozm_handle_t *h, char *buf, uint32_t room, uint32_t *slot, uint64_t v, Put put) {
    char digits[20];
    const char *d = decimal_digits(v, digits + sizeof digits);
    ozmrt::Writer out(buf, room);
    put(out, d);
    return out.finish(h, slot);
}

template <class T>
uint32_t print(ozm_handle_t *h, char *buf, uint32_t indent, const char *name, const T *field,
               uint32_t room, uint32_t *slot) {
    uint64_t v;
    size_t nd, nl;
    if (!number_parts(h, field, name, slot, v, nd, nl)) return 0;
    if (buf && indent <= 16 && indent + nl + nd + 3 < room) {
        // The whole line fits: one piece after the other, no bounds to keep.
        char *w = buf;
        ozmrt::copy_small(w, "                ", indent);
        w += indent;
        ozmrt::copy_small(w, name, nl);
        w += nl;
        w[0] = ':';
        w[1] = ' ';
        w += 2 + nd;
        decimal_digits(v, w);
        w[0] = '\n';
        w[1] = '\0';
        return static_cast<uint32_t>(w + 1 - buf);
    }
    return through_writer(h, buf, room, slot, v, [&](ozmrt::Writer &out, const char *d) {
        out.spaces(indent);
        out.add(std::string_view(name ? name : ""));
        out.add(std::string_view(": "));
        out.add(d, nd);
        out.add('\n');
    });
}

template <class T>
uint32_t to_xml(ozm_handle_t *h, const char *name, char *buf, const T *field, uint32_t room,
                uint8_t state, uint32_t *slot) {
    uint64_t v;
    size_t nd, nl;
    if (!number_parts(h, field, name, slot, v, nd, nl)) return 0;
    if (buf && 2 * nl + nd + 5 + 13 < room) {
        // Digits need no escaping; the element fits as a whole (with a state
        // attribute of up to three digits).
        char *w = buf;
        *w++ = '<';
        ozmrt::copy_small(w, name, nl);
        w += nl;
        if (state != 0) {
            memcpy(w, " state=\"", 8);
            w += 8;
            if (state >= 100) *w++ = static_cast<char>('0' + state / 100);
            if (state >= 10) *w++ = static_cast<char>('0' + state / 10 % 10);
            *w++ = static_cast<char>('0' + state % 10);
            *w++ = '"';
        }
        *w++ = '>';
        w += nd;
        decimal_digits(v, w);
        *w++ = '<';
        *w++ = '/';
        ozmrt::copy_small(w, name, nl);
        w += nl;
        w[0] = '>';
        w[1] = '\0';
        return static_cast<uint32_t>(w + 1 - buf);
    }
    return through_writer(h, buf, room, slot, v,
                          [&](ozmrt::Writer &out, const char *d) { ozmrt::xml_value_element(out, name, d, nd, state); });
}

// Unsigned decimal or 0x-prefixed hex, surrounding whitespace allowed.
bool parse_unsigned(std::string_view text, uint64_t max, uint64_t &out) {
    if (!text.empty() && text.size() <= 19) {
        // Plain decimal digits (what the XML writer gives): no overflow to
        // watch below 20 digits.
        uint64_t v = 0;
        size_t i = 0;
        for (; i < text.size(); ++i) {
            const unsigned d = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
            if (d > 9) break;
            v = v * 10 + d;
        }
        if (i == text.size()) {
            if (v > max) return false;
            out = v;
            return true;
        }
    }
    return kvo_util::read_unsigned(text, max, out);
}

// Bytes of a refused value, and of its path, a message shows.
constexpr size_t shown_value = 40, shown_path = 200;

template <class T>
void from_xml(ozm_handle_t *h, const char *path, ozm_xml_doc_t doc, T *field, uint32_t *slot, char *msg,
              int32_t msg_size) {
    if (pending(slot)) return;
    // Read in place; values of 128 bytes or more do not fit the reader's
    // buffer (28).
    constexpr size_t room = 128;
    ozmrt::ElementText value;
    uint32_t r = ozmrt::element_text(doc, path, value);
    if (r == 0 && value.view.size() >= room) r = 28;
    if (r != 0) {
        fail(h, slot, r);
        return;
    }
    uint64_t v = 0;
    const std::string_view text = value.view;
    if (!parse_unsigned(text, static_cast<T>(~T{0}), v)) {  // refuses a '\0' as well
        if (msg && msg_size > 0) {
            try {
                const std::string shown = ozmrt::message_text(text, shown_value);
                const std::string where = ozmrt::message_text(path ? path : "", shown_path);
                snprintf(msg, static_cast<size_t>(msg_size), "invalid value '%s' at %s", shown.c_str(),
                         where.c_str());
            } catch (...) {
                snprintf(msg, static_cast<size_t>(msg_size), "invalid value");
            }
        }
        fail(h, slot, 22);
        return;
    }
    if (field == nullptr) {
        fail(h, slot, not_found);
        return;
    }
    *field = static_cast<T>(v);
}

}  // namespace

std::string ozmrt::message_text(std::string_view s, size_t keep) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    const size_t n = s.size() < keep ? s.size() : keep;
    out.reserve(n + 3);
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                out += digits[c >> 4];
                out += digits[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    if (n < s.size()) out += "...";
    return out;
}

extern "C" {

// Defines the C entry points for one width as thin wrappers over the templates above. The object
// id is dropped except in the setters, which pass it on for the write log. The length is the fixed
// width and does not read the value, so a null pointer is fine there.
#define OZM_DEFINE_UINT_CODECS(N, T)                                                                \
    uint32_t u_int##N##_marshal(ozm_handle_t *h, uint32_t, uint8_t *buf, const T *v, int32_t room, \
                                uint32_t *slot) {                                                   \
        return marshal(h, buf, v, room, slot);                                                      \
    }                                                                                               \
    uint32_t u_int##N##_unmarshal(ozm_handle_t *h, uint32_t, const uint8_t *buf, T *target,        \
                                  int32_t room, uint32_t, uint32_t *slot) {                         \
        return unmarshal(h, buf, target, room, slot);                                               \
    }                                                                                               \
    uint32_t u_int##N##_len(ozm_handle_t *, uint32_t, const T *) { return sizeof(T); }             \
    T *u_int##N##_get(ozm_handle_t *h, uint32_t, T *field, uint32_t *slot) {                       \
        return get(h, field, slot);                                                                 \
    }                                                                                               \
    T u_int##N##_get_value(ozm_handle_t *h, uint32_t, const T *p, uint32_t *slot) {                \
        return get_value(h, p, slot);                                                               \
    }                                                                                               \
    void u_int##N##_set(ozm_handle_t *h, uint32_t oid, T *field, const T *src, uint32_t *slot) {   \
        set(h, oid, field, src, slot);                                                              \
    }                                                                                               \
    void u_int##N##_set_value(ozm_handle_t *h, uint32_t oid, T *field, T value, uint32_t *slot) {  \
        set_value(h, oid, field, value, slot);                                                      \
    }                                                                                               \
    uint32_t u_int##N##_hash(const T *field, uint32_t seed) { return hash(field, seed); }          \
    uint32_t u_int##N##_backpropagate(ozm_handle_t *, uint32_t, T *, uint32_t) { return 0; }       \
    uint32_t u_int##N##_print(ozm_handle_t *h, uint32_t, char *buf, uint32_t indent,               \
                              const char *name, const T *field, uint32_t room, uint32_t *slot) {    \
        return print(h, buf, indent, name, field, room, slot);                                      \
    }                                                                                               \
    uint32_t u_int##N##_to_xml(ozm_handle_t *h, uint32_t, const char *name, char *buf,             \
                               const T *field, uint32_t room, uint8_t state, uint32_t *slot) {      \
        return to_xml(h, name, buf, field, room, state, slot);                                      \
    }                                                                                               \
    void u_int##N##_from_xml(ozm_handle_t *h, uint32_t, const char *path, ozm_xml_doc_t doc,       \
                             T *field, uint32_t *slot, char *msg, int32_t msg_size) {               \
        from_xml(h, path, doc, field, slot, msg, msg_size);                                         \
    }

// All four types are unsigned, so the widening to 64 bits in number_parts does not extend a sign.
OZM_DEFINE_UINT_CODECS(8, uint8_t)
OZM_DEFINE_UINT_CODECS(16, uint16_t)
OZM_DEFINE_UINT_CODECS(32, uint32_t)
OZM_DEFINE_UINT_CODECS(64, uint64_t)

uint8_t *u_int8_create(ozm_handle_t *h, uint32_t oid) {
    // There is no slot parameter, so a missing handle, a missing hook and a failed allocation all
    // show as null. The byte is cleared here because an alloc hook need not do it; the default one
    // uses malloc.
    if (h == nullptr || h->alloc == nullptr) return nullptr;
    auto *p = static_cast<uint8_t *>(h->alloc(h->hook_ctx, oid, 1));
    if (p) *p = 0;
    return p;
}

void u_int8_destroy(ozm_handle_t *h, uint32_t oid, uint8_t *p) {
    // The byte goes back through the release hook of the handle passed in, so this must be a
    // handle whose hooks match the one used by create. A null pointer is ignored.
    if (h == nullptr || h->release == nullptr || p == nullptr) return;
    h->release(h->hook_ctx, oid, p);
}

uint32_t u_int8_sizeof(void) { return 1; }
uint32_t char_sizeof(void) { return 1; }
uint32_t char_len(ozm_handle_t *, uint32_t, const char *) { return 1; }

uint32_t char_marshal(ozm_handle_t *h, uint32_t, uint8_t *buf, const char *v, int32_t room,
                      uint32_t *slot) {
    // Whether plain char is signed depends on the platform; marshal converts it to unsigned first,
    // so the byte on the wire is the same either way.
    return marshal(h, buf, v, room, slot);
}

uint32_t char_unmarshal(ozm_handle_t *h, uint32_t, const uint8_t *buf, char *target, int32_t room,
                        uint32_t, uint32_t *slot) {
    return unmarshal(h, buf, target, room, slot);
}

// ---- frame codecs -----------------------------------------------------------

uint32_t _ozm_instance_variant_marshal(ozm_handle_t *h, uint32_t, uint8_t *buf, const int8_t *v,
                                       int32_t room, uint32_t *slot) {
    // The variant is signed: -1 travels as 0xFF and the matching unmarshal restores -1.
    return marshal(h, buf, v, room, slot);
}

uint32_t _ozm_instance_obj_flag_marshal(ozm_handle_t *h, uint32_t, uint8_t *buf, const uint8_t *f,
                                        int32_t room, uint32_t *slot) {
    return marshal(h, buf, f, room, slot);
}

// Ra data: 8 bytes of ra, then the 1-byte flag.
uint32_t _ozm_instance_ra_data_marshal(ozm_handle_t *h, uint32_t, uint8_t *buf, const uint64_t *ra,
                                       const uint8_t *ra_flag, int32_t room, uint32_t *slot) {
    // may_run covers the buffer and ra but not the flag, which is tested apart. Both tests precede
    // the first store, so a refused call leaves no half-written record.
    if (!may_run(h, buf, ra, room, 9, slot)) return 0;
    if (ra_flag == nullptr) {
        fail(h, slot, not_found);
        return 0;
    }
    store_be<uint64_t>(buf, *ra);
    buf[8] = *ra_flag;
    return 9;
}

uint32_t _ozm_variant_jump_marshal(ozm_handle_t *h, uint32_t, uint8_t *buf, const uint32_t *jump,
                                   int32_t room, uint32_t *slot) {
    // A jump takes 4 bytes in network order: 258 is written as 00 00 01 02.
    return marshal(h, buf, jump, room, slot);
}

uint32_t _ozm_instance_variant_unmarshal(ozm_handle_t *h, uint32_t, const uint8_t *buf, int8_t *v,
                                         int32_t room, uint32_t *slot) {
    return unmarshal(h, buf, v, room, slot);
}

uint32_t _ozm_instance_obj_flag_unmarshal(ozm_handle_t *h, uint32_t, const uint8_t *buf, uint8_t *f,
                                          int32_t room, uint32_t *slot) {
    return unmarshal(h, buf, f, room, slot);
}

uint32_t _ozm_instance_ra_data_unmarshal(ozm_handle_t *h, uint32_t, const uint8_t *buf, uint64_t *ra,
                                         uint8_t *ra_flag, int32_t room, uint32_t *slot) {
    // Both outputs are tested before either is assigned, so on an error ra and the flag keep their
    // old values together.
    if (!may_run(h, buf, ra, room, 9, slot)) return 0;
    if (ra_flag == nullptr) {
        fail(h, slot, not_found);
        return 0;
    }
    *ra = load_be<uint64_t>(buf);
    *ra_flag = buf[8];
    return 9;
}

uint32_t _ozm_variant_jump_unmarshal(ozm_handle_t *h, uint32_t, const uint8_t *buf, uint32_t *jump,
                                     int32_t room, uint32_t *slot) {
    return unmarshal(h, buf, jump, room, slot);
}

}  // extern "C"
