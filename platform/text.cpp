// Bounded text helpers, string print codecs, XML markup and SuperFastHash.
#include "rt.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

using ozmrt::fail;
using ozmrt::pending;

namespace ozmrt {

uint32_t put(ozm_handle_t *h, char *buf, uint32_t room, const char *text, size_t n, uint32_t *slot) {
    // A null buffer counts as no room, so nothing is written and a non-empty text still ends in
    // error 28.
    if (buf == nullptr) room = 0;
    // Tested for 0 first because room is unsigned and 0 - 1 would wrap. With room 4 and a
    // 5-character text, fit is 3: three characters, the NUL at buf[3], error 28, and 3 returned.
    size_t fit = room == 0 ? 0 : room - 1;
    size_t w = n < fit ? n : fit;
    // text may be null when n is 0, as xml_enum_print passes it, so the copy is skipped for an
    // empty piece.
    if (w) memcpy(buf, text, w);
    if (room > 0) buf[w] = '\0';
    if (w < n) fail(h, slot, 28);
    return static_cast<uint32_t>(w);
}

namespace {

// Tab, newline and bytes from 0x7f up all fail this test. The unsigned type keeps high bytes from
// comparing as negative values.
bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7e; }

// For `a<b` this adds "a", then "&lt;", then "b". Text without special characters goes out in a
// single add.
void add_escaped(Writer &out, const char *text, size_t n) {
    size_t run = 0;  // characters that need no escape, written as one piece
    for (size_t i = 0; i < n; ++i) {
        const char *esc = nullptr;
        switch (text[i]) {
        case '&': esc = "&amp;"; break;
        case '<': esc = "&lt;"; break;
        case '>': esc = "&gt;"; break;
        case '"': esc = "&quot;"; break;
        case '\'': esc = "&apos;"; break;
        // Moves on to the next character of the loop, so the pending run keeps growing and is not
        // flushed.
        default: continue;
        }
        out.add(text + run, i - run);
        out.add(std::string_view(esc));
        run = i + 1;
    }
    out.add(text + run, n - run);
}

}  // namespace

void xml_value_element(Writer &out, const char *name, const char *text, size_t n, uint8_t state) {
    // A null text becomes an empty element whatever length came with it.
    if (text == nullptr) n = 0;
    bool plain = true;
    // One unprintable byte switches the whole value to hex; the two forms are never mixed within
    // an element.
    for (size_t i = 0; i < n && plain; ++i) plain = printable(static_cast<unsigned char>(text[i]));
    const std::string_view tag = name ? name : "";
    out.add('<');
    out.add(tag);
    if (!plain) out.add(std::string_view(" encoding=\"hex\""));
    if (state != 0) {
        out.add(std::string_view(" state=\""));
        out.decimal(state);
        out.add('"');
    }
    out.add('>');
    if (plain) {
        add_escaped(out, text, n);
    } else {
        // Two digits per byte, high half first, the order hex_decode expects. An 'A' followed by a
        // newline becomes "410a", and read_element turns it back because of the encoding
        // attribute.
        static const char digits[] = "0123456789abcdef";
        for (size_t i = 0; i < n; ++i) {
            auto c = static_cast<unsigned char>(text[i]);
            const char pair[2] = {digits[c >> 4], digits[c & 15]};
            out.add(pair, 2);
        }
    }
    out.add(std::string_view("</"));
    out.add(tag);
    out.add('>');
}

}  // namespace ozmrt

namespace {

using ozmrt::Writer;

// Bytes of a NUL-terminated text held in at most `capacity` bytes.
size_t bounded_length(const char *text, uint32_t capacity) {
    // The capacity limit matters because null_string_from_xml may fill a field completely and
    // leave no NUL in it.
    return text == nullptr ? 0 : strnlen(text, capacity);
}

// indent, `name: "text"` with the text quoted and escaped, newline.
void quoted_line(Writer &out, uint32_t indent, const char *name, const char *text, size_t n) {
    out.spaces(indent);
    out.add(std::string_view(name ? name : ""));
    out.add(std::string_view(": \""));
    size_t run = 0;
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Bytes that need no escape only extend the run. The text a"b followed by a newline comes
        // out as a\"b\x0a between the quotes.
        if (c != '"' && c != '\\' && c >= 0x20 && c <= 0x7e) continue;
        out.add(text + run, i - run);
        run = i + 1;
        if (c == '"' || c == '\\') {
            const char esc[2] = {'\\', static_cast<char>(c)};
            out.add(esc, 2);
        } else {
            static const char digits[] = "0123456789abcdef";
            const char esc[4] = {'\\', 'x', digits[c >> 4], digits[c & 15]};
            out.add(esc, 4);
        }
    }
    out.add(text + run, n - run);
    out.add(std::string_view("\"\n"));
}

// The record headers and closing lines ("%s@%s: {\n", "}\n") without the cost
// of vsnprintf: literal text, %s, %d and %u only, as vsnprintf writes them.
// False for any other format; what was written then is overwritten.
bool format_plain(Writer &out, const char *fmt, va_list ap) {
    for (const char *f = fmt; *f;) {
        const char *lit = f;
        while (*f && *f != '%') ++f;
        out.add(lit, static_cast<size_t>(f - lit));
        if (*f == '\0') break;
        // *f is '%' here, so f[1] is at worst the terminating NUL. A lone '%' at the end therefore
        // reaches the false return, as do "%%" and anything with a width or flag.
        const char conv = f[1];
        if (conv == 's') {
            const char *s = va_arg(ap, const char *);
            out.add(std::string_view(s ? s : "(null)"));
        } else if (conv == 'd') {
            const int v = va_arg(ap, int);
            if (v < 0) out.add('-');
            // The value is negated as an unsigned 64-bit number, so the smallest int has no
            // overflow: -2147483648 prints '-' and then 2147483648.
            out.decimal(v < 0 ? 0u - static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v));
        } else if (conv == 'u') {
            out.decimal(va_arg(ap, unsigned));
        } else {
            return false;
        }
        f += 2;
    }
    return true;
}

}  // namespace

extern "C" {

uint32_t ozm_snprintf(ozm_handle_t *h, uint32_t, char *buf, uint32_t room, uint32_t *slot,
                      const char *fmt, ...) {
    // With an error already in the slot, buf is left as it is. A series of calls sharing one slot
    // thus stops producing output at the first failure.
    if (pending(slot) || fmt == nullptr) return 0;
    if (buf == nullptr) room = 0;
    va_list ap, quick;
    va_start(ap, fmt);
    // format_plain consumes the arguments it reads, so it gets its own copy and ap stays at the
    // first argument for vsnprintf.
    va_copy(quick, ap);
    Writer out(buf, room);
    const bool plain = format_plain(out, fmt, quick);
    va_end(quick);
    // finish() runs only when the quick pass handled the whole format. Otherwise its cut, if any,
    // must not be reported, since vsnprintf starts again at buf[0].
    if (plain) {
        va_end(ap);
        return out.finish(h, slot);
    }
    int n = room ? vsnprintf(buf, room, fmt, ap) : vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0) {
        if (room) buf[0] = '\0';
        fail(h, slot, 22);
        return 0;
    }
    // n is the full length without the NUL. With room 8, a length of 7 fits; a length of 8 is cut
    // to 7 characters and sets error 28.
    if (static_cast<uint32_t>(n) < room) return static_cast<uint32_t>(n);
    // An empty result with no room lost nothing, so it is no error, which agrees with
    // Writer::finish.
    if (n > 0) fail(h, slot, 28);
    return room ? room - 1 : 0;
}

uint32_t ozm_print_space(ozm_handle_t *h, uint32_t, char *buf, uint32_t indent, uint32_t room,
                         uint32_t *slot) {
    if (pending(slot)) return 0;
    if (buf == nullptr) room = 0;
    // One place is kept for the NUL: indent 4 with room 4 writes three spaces and sets error 28.
    uint32_t w = room == 0 ? 0 : (indent < room ? indent : room - 1);
    if (w) memset(buf, ' ', w);
    if (room > 0) buf[w] = '\0';
    if (w < indent) fail(h, slot, 28);
    return w;
}

uint32_t var_string_print(ozm_handle_t *h, uint32_t, char *buf, uint32_t indent, const char *name,
                          const char *text, uint32_t room, uint32_t length, uint32_t *slot) {
    if (pending(slot)) return 0;
    Writer out(buf, room);
    // length is taken as given, so a NUL inside the text does not end it and prints as \x00.
    quoted_line(out, indent, name, text, text ? length : 0);
    return out.finish(h, slot);
}

uint32_t null_string_print(ozm_handle_t *h, uint32_t, char *buf, uint32_t indent, const char *name,
                           const char *text, uint32_t room, uint32_t capacity, uint32_t *slot) {
    if (pending(slot)) return 0;
    Writer out(buf, room);
    // Here the text ends at its first NUL, or at capacity when there is none.
    quoted_line(out, indent, name, text, bounded_length(text, capacity));
    return out.finish(h, slot);
}

uint32_t var_string_to_xml(ozm_handle_t *h, uint32_t, const char *name, char *buf, const char *text,
                           uint32_t room, uint32_t length, uint8_t state, uint32_t *slot) {
    if (pending(slot)) return 0;
    Writer out(buf, room);
    // A NUL within length counts as unprintable and sends the value out as hex.
    ozmrt::xml_value_element(out, name, text, text ? length : 0, state);
    return out.finish(h, slot);
}

uint32_t null_string_to_xml(ozm_handle_t *h, uint32_t, const char *name, char *buf, const char *text,
                            uint32_t room, uint32_t capacity, uint8_t state, uint32_t *slot) {
    if (pending(slot)) return 0;
    Writer out(buf, room);
    ozmrt::xml_value_element(out, name, text, bounded_length(text, capacity), state);
    return out.finish(h, slot);
}

uint32_t start_tag(ozm_handle_t *h, uint32_t, char *buf, const char *name, uint32_t room, uint8_t state,
                   uint32_t *slot) {
    if (pending(slot)) return 0;
    Writer out(buf, room);
    out.add('<');
    out.add(std::string_view(name ? name : ""));
    if (state != 0) {
        out.add(std::string_view(" state=\""));
        // decimal() is needed because add() would write state as a character, not as a number.
        out.decimal(state);
        out.add('"');
    }
    out.add('>');
    return out.finish(h, slot);
}

uint32_t end_tag(ozm_handle_t *h, uint32_t, char *buf, const char *name, uint32_t room, uint32_t *slot) {
    if (pending(slot)) return 0;
    Writer out(buf, room);
    out.add(std::string_view("</"));
    out.add(std::string_view(name ? name : ""));
    out.add('>');
    return out.finish(h, slot);
}

uint32_t xml_enum_print(ozm_handle_t *h, uint32_t, char *buf, const char *text, uint32_t room,
                        uint32_t text_len, uint32_t *slot) {
    if (pending(slot)) return 0;
    // The text is copied as it stands, with neither escaping nor the hex form.
    return ozmrt::put(h, buf, room, text, text ? text_len : 0, slot);
}

// Paul Hsieh's SuperFastHash, starting from `seed` where the published
// function starts from the length.
uint32_t SuperFastHash(const char *data, int len, uint32_t seed) {
    // Empty, negative-length and null input all hash to 0, whatever the seed.
    if (len <= 0 || data == nullptr) return 0;
    // Builds the value byte by byte, low byte first, so the result depends on neither the host's
    // byte order nor alignment: 0x34 0x12 gives 0x1234.
    auto get16 = [](const char *d) {
        auto *u = reinterpret_cast<const uint8_t *>(d);
        return static_cast<uint32_t>(u[0]) + (static_cast<uint32_t>(u[1]) << 8);
    };
    // The published remainder steps use the byte as a signed char.
    auto sbyte = [](char c) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c))); };
    uint32_t hash = seed, tmp;
    // The remainder must be taken before len turns into a count of 4-byte blocks: 11 bytes make 2
    // blocks and a remainder of 3.
    int rem = len & 3;
    len >>= 2;
    for (; len > 0; --len) {
        hash += get16(data);
        tmp = (get16(data + 2) << 11) ^ hash;
        hash = (hash << 16) ^ tmp;
        data += 4;
        hash += hash >> 11;
    }
    switch (rem) {
    case 3:
        hash += get16(data);
        hash ^= hash << 16;
        // Sign extension changes the hash for bytes from 0x80 up: 0x80 enters as 0xFFFFFF80. The
        // one-byte case below relies on the same conversion.
        hash ^= sbyte(data[2]) << 18;
        hash += hash >> 11;
        break;
    case 2:
        hash += get16(data);
        hash ^= hash << 11;
        hash += hash >> 17;
        break;
    case 1:
        hash += sbyte(*data);
        hash ^= hash << 10;
        hash += hash >> 1;
        break;
    }
    // These steps run for every remainder, including 0, and spread the last bytes over the whole
    // word. Their order and shift counts determine the hash, so changing one changes the results.
    hash ^= hash << 3;
    hash += hash >> 5;
    hash ^= hash << 4;
    hash += hash >> 17;
    hash ^= hash << 25;
    hash += hash >> 6;
    return hash;
}

}  // extern "C"
