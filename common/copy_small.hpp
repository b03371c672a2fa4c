// Short copies shared by the library and the runtime stand-in (header only:
// neither links against the other's internals through it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kvo_util {

// Copies n bytes between distinct buffers; pieces of up to 16 bytes (names,
// numbers, markup) without a call into the C library.
[[gnu::always_inline]] inline void copy_small(char *d, const char *s, size_t n) {
    if (n > 16) {
        memcpy(d, s, n);
    } else if (n >= 8) {
        uint64_t a, b;
        memcpy(&a, s, 8);
        memcpy(&b, s + n - 8, 8);
        memcpy(d, &a, 8);
        memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        memcpy(&a, s, 4);
        memcpy(&b, s + n - 4, 4);
        memcpy(d, &a, 4);
        memcpy(d + n - 4, &b, 4);
    } else if (n >= 2) {
        uint16_t a, b;
        memcpy(&a, s, 2);
        memcpy(&b, s + n - 2, 2);
        memcpy(d, &a, 2);
        memcpy(d + n - 2, &b, 2);
    } else if (n == 1) {
        *d = *s;
    }
}

}  // namespace kvo_util
