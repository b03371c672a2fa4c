/*
 * Builds bounded text for paths and labels, sends messages to the trace facility, and does the
 * type checks, allocation and refusals that instance operations share. The text builders keep a
 * 64-bit running total apart from the bytes that fit, so a text that is cut short still ends in a
 * zero byte and reports the length kept. Patterns outside the simple set go on to vsnprintf, under
 * the same bounds. Errors leave through the caller's slot and the handle's stored error, while a
 * broken type info record ends the process.
 */
#include "bundle/kvo_core.hpp"

#include "common/copy_small.hpp"

#include <kvo_comm/bundle.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace kvo {

namespace {
// The runtime rewrites the id at every registration, which any thread may
// run while another traces: read it as the runtime writes it, atomically.
uint16_t module_id() { return __atomic_load_n(&g_ozm_kvo_comm_type_trace_module_id, __ATOMIC_RELAXED); }
}  // namespace

void fatal(const char *text) {
    zumlog_wrapper(module_id(), ZUMLOG_FATAL, 0, "(FATAL): %s", text);
    abort();
}

// The message is cut to 511 characters. It then goes out as an argument to "%s", so a percent sign
// that came in with an argument is not read as a conversion a second time.
void trace(int severity, const char *fmt, ...) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    zumlog_wrapper(module_id(), severity, 0, "%s", line);
}

namespace {

using kvo_util::copy_small;

// Writes what fits of n characters at *pos; the total still counts them all.
[[gnu::always_inline]] inline void put_bounded(char *buf, uint32_t room, uint64_t &pos, const char *s, size_t n) {
    // One byte stays free for the terminator. With room 8, pos 5 and n 4, two characters are
    // copied and pos becomes 9; later pieces then copy nothing, and the end puts the zero at index
    // 7 and returns 7.
    if (pos + 1 < room) {
        const uint64_t fit = room - 1 - pos;
        copy_small(buf + pos, s, n < fit ? n : fit);
    }
    pos += n;
}

// The paths and labels of every field read ("%s/second", "%s/addr[%d]",
// "%s[%u]") without the cost of vsnprintf: literal text, %s, %d and %u only,
// with vsnprintf's result. False for any other format (the caller then runs
// vsnprintf on its own copy of the arguments).
bool format_simple(char *buf, uint32_t room, const char *fmt, va_list ap, uint32_t &result) {
    uint64_t pos = 0;
    for (const char *f = fmt; *f;) {
        const char *lit = f;
        while (*f && *f != '%') ++f;
        if (f != lit) put_bounded(buf, room, pos, lit, static_cast<size_t>(f - lit));
        if (*f == '\0') break;
        const char conv = f[1];
        if (conv == 's') {
            const char *s = va_arg(ap, const char *);
            if (s == nullptr) s = "(null)";
            put_bounded(buf, room, pos, s, strlen(s));
        } else if (conv == 'd' || conv == 'u') {
            // Ten digits and a sign fit. The digits come out lowest first, so they are filled in
            // from the end.
            char digits[12];
            char *e = digits + sizeof digits, *d = e;
            uint32_t v;
            bool negative = false;
            if (conv == 'd') {
                const int x = va_arg(ap, int);
                negative = x < 0;
                // Negated as unsigned, because -INT_MIN does not fit an int: -2147483648 gives
                // 2147483648 here.
                v = negative ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
            } else {
                v = va_arg(ap, unsigned);
            }
            // The body runs before the test so that 0 still yields one digit.
            do *--d = static_cast<char>('0' + v % 10);
            while ((v /= 10) != 0);
            if (negative) *--d = '-';
            put_bounded(buf, room, pos, d, static_cast<size_t>(e - d));
        } else {
            // Also reached by "%%", a width such as "%5d", or a lone percent sign at the end. What
            // is already in buf does not matter, since vsnprintf starts again at its beginning.
            return false;
        }
        f += 2;
    }
    buf[pos < room ? pos : room - 1] = '\0';
    result = pos < room ? static_cast<uint32_t>(pos) : room - 1;
    return true;
}

}  // namespace

uint32_t format(char *buf, uint32_t room, const char *fmt, ...) {
    if (room == 0) return 0;
    va_list ap, quick;
    va_start(ap, fmt);
    // The quick pass uses up its own copy, which leaves ap at the first argument for vsnprintf.
    va_copy(quick, ap);
    uint32_t fast = 0;
    const bool done = format_simple(buf, room, fmt, quick, fast);
    va_end(quick);
    if (done) {
        va_end(ap);
        return fast;
    }
    int n = vsnprintf(buf, room, fmt, ap);
    va_end(ap);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    // vsnprintf returns the length the whole text would have had, so a cut text is brought down to
    // what buf holds.
    return static_cast<uint32_t>(n) < room ? static_cast<uint32_t>(n) : room - 1;
}

namespace {
// Needs room of at least 1, which the callers check first.
uint32_t finish(char *buf, uint32_t room, uint64_t pos) {
    buf[pos < room ? pos : room - 1] = '\0';
    return pos < room ? static_cast<uint32_t>(pos) : room - 1;
}
}  // namespace

uint32_t join_pieces(char *buf, uint32_t room, std::initializer_list<Piece> pieces) {
    if (room == 0) return 0;
    uint64_t pos = 0;
    for (const Piece &p : pieces) put_bounded(buf, room, pos, p.s, p.n);
    return finish(buf, room, pos);
}

uint32_t format_after(char *buf, uint32_t room, const char *pattern, const char *head) {
    if (room == 0) return 0;
    if (pattern[0] == '%' && pattern[1] == 's') {
        const Piece h = piece(head);
        uint64_t pos = 0;
        put_bounded(buf, room, pos, h.s, h.n);
        // The text is a member's name: short, copied as it is checked.
        const uint64_t last = room - 1;
        const char *t = pattern + 2;
        for (;; ++t, ++pos) {
            const char ch = *t;
            if (ch == '\0') return finish(buf, room, pos);
            // Another conversion in the text: format below writes everything again from the start
            // of buf, head included.
            if (ch == '%') break;
            if (pos < last) buf[pos] = ch;
        }
    }
    return format(buf, room, pattern, head);
}

ozm_type_info_t *type_info_for(ozm_handle_t *h, uint32_t oid, ozm_type_info_t *static_ti) {
    if (!h->per_handle_type_info) return static_ti;
    return ozm_type_info_ptr_get(h, oid, static_ti, kvo_comm_typeinfo_initialize);
}

// Not the negation of same_type: for null or a wrong magic both answer false. The magic is tested
// first, so the digest of a corrupted record is never compared.
bool other_type(const ozm_type_info_t *ti, const ozm_type_info_t *static_ti) {
    return ti != nullptr && ti->magic == OZM_TYPE_INFO_MAGIC &&
           memcmp(ti->digest, static_ti->digest, sizeof ti->digest) != 0;
}

void check_type_info(const ozm_type_info_t *ti) {
    if (ti == nullptr || ti->magic != OZM_TYPE_INFO_MAGIC) fatal("tinfo is null or corrupted");
    if (ti->varinfo == nullptr) fatal("varinfo is NULL");
}

// Outside call-result mode a failed allocation stores no error here, and null is the only sign of
// it. The sink is returned as it stands, without being cleared.
void *allocate_instance(ozm_handle_t *h, uint32_t oid, uint32_t size, void *sink) {
    void *inst = h->alloc(h->hook_ctx, oid, size);
    if (inst == nullptr) {
        if (!h->cr_mode) return nullptr;
        if (h->stored_error == 0) ozm_store_err(h, 12);
        return sink;
    }
    memset(inst, 0, size);
    return inst;
}

// The result is 0 on every path, so only the slot tells failure from success. The slot is read at
// once and must not be null; an error already in it is kept, and the handle's stored error is left
// alone.
uint32_t get_oid_count(ozm_handle_t *h, const void *inst, uint32_t *slot) {
    if (*slot) {
        trace(ZUMLOG_ERR, "(ERR): Error already present in call to get object oid count");
        return 0;
    }
    if (inst == nullptr) {
        trace(ZUMLOG_ERR, "(ERR): Invalid object passed in to get object oid count");
        set_error(h, slot, 22);
    }
    return 0;
}

void get_object_references(ozm_handle_t *h, const void *inst, uint32_t *slot) {
    if (*slot) {
        trace(ZUMLOG_ERR, "(ERR): Error present in call to get table references from object");
        return;
    }
    if (inst == nullptr) {
        trace(ZUMLOG_ERR, "(ERR): Cannot get table references. Invalid object passed on");
        set_error(h, slot, 22);
    }
}

}  // namespace kvo
