// Unsigned numbers written as text, read the one way the library and the tool
// share (header only).
#pragma once

#include <cstdint>
#include <string_view>

namespace kvo_util {

// Hidden: neither shared library exports what it takes from here.
[[gnu::visibility("hidden")]] inline bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Decimal, or hex after 0x (or 0X), with spaces, tabs and line ends around
// it. False when it is none or above max.
[[gnu::visibility("hidden")]] inline bool read_unsigned(std::string_view text, uint64_t max, uint64_t &out) {
    size_t b = 0, e = text.size();
    while (b < e && blank(text[b])) ++b;
    if (b == e) return false;
    while (blank(text[e - 1])) --e;
    unsigned base = 10;
    if (e - b > 2 && text[b] == '0' && (text[b + 1] == 'x' || text[b + 1] == 'X')) {
        base = 16;
        b += 2;
    }
    uint64_t v = 0;
    for (size_t i = b; i < e; ++i) {
        const char c = text[i];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        // v * base + d > max, without a division per digit.
        if (__builtin_mul_overflow(v, uint64_t{base}, &v) || __builtin_add_overflow(v, uint64_t{d}, &v) || v > max)
            return false;
    }
    out = v;
    return true;
}

} // namespace kvo_util
