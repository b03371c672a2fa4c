// The string, name and byte-string records: record types of the frame whose
// counted member keeps its characters or bytes in a block the instance owns.
//
// Members (see counted.hpp for the counted member's descriptor):
//   kind_text          a counted text: len of 1, 2 or 4 bytes, one state flag
//   kind_secret_text   the same, printed without its characters
//   kind_bytes         the byte string: u16 len, a 16-byte state area with the
//                      whole-member flag (byte 0) and the reference to the
//                      per-element state array (byte 8), one flag per byte
// Name records carry their reported length range in the text member's `ref`
// (a `Bounds`); no operation enforces it.
#pragma once

#include "records/frame.hpp"
#include "records/record.hpp"
#include "strings/counted.hpp"

#include <kvo_comm/bundle.h>

namespace kvo::str {

struct Bounds {
    uint32_t min, max;
};

extern const rec::Kind kind_text;
extern const rec::Kind kind_secret_text;
extern const rec::Kind kind_bytes;

#include "members/strings_extern.inc"

// ---- the text records' members ----------------------------------------------------

extern const rec::Kind kind_len8;  // the length members (strings/counted.cpp)
extern const rec::Kind kind_len16;
extern const rec::Kind kind_len32;

}  // namespace kvo::str

// ---- the text records' members in a specialised frame ----------------------------

namespace kvo::rec::frame {

// The counted text, inline.
template <const Type &T, size_t I>
struct TextForm {
    static constexpr const Member &m = T.members[I];
    [[gnu::always_inline]] static void out(Ctx &c, const void *inst, Out &o) { str::text_out(c, m, inst, o); }
    [[gnu::always_inline]] static void in(Ctx &c, void *inst, In &in) { str::text_in(c, m, inst, in); }
};
template <const Type &T, size_t I>
struct MemberForm<T, I, &str::kind_text> : TextForm<T, I> {};
template <const Type &T, size_t I>
struct MemberForm<T, I, &str::kind_secret_text> : TextForm<T, I> {};

// A length member: written as a scalar field, read by its counted member.
template <const Type &T, size_t I, class V>
struct LengthForm : ScalarForm<T, I, V> {
    [[gnu::always_inline]] static void in(Ctx &, void *, In &) {}
};
template <const Type &T, size_t I>
struct MemberForm<T, I, &str::kind_len8> : LengthForm<T, I, uint8_t> {};
template <const Type &T, size_t I>
struct MemberForm<T, I, &str::kind_len16> : LengthForm<T, I, uint16_t> {};
template <const Type &T, size_t I>
struct MemberForm<T, I, &str::kind_len32> : LengthForm<T, I, uint32_t> {};

}  // namespace kvo::rec::frame

namespace kvo::str {

constexpr rec::Member length(const char *name, uint32_t offset, const rec::Kind &kind) {
    return {name, offset, -1, rec::M_GET_ALL, nullptr, &kind, 0, 0, nullptr};
}
constexpr rec::Member text(const char *name, uint32_t offset, int16_t pos, const char *path, uint32_t width,
                           uint32_t len_offset, const Bounds *bounds = nullptr, const rec::Kind &kind = kind_text) {
    return {name, offset, pos, 0, path, &kind, width, len_offset, bounds};
}

// vrf_name and rg_name, whose instances vrf_info and rg_info_new hold: defined
// here, so that the holders' frames build their forms from these lists.
#include "members/strings_held.inc"

// ---- the text member (i: its index in the member list) -------------------------

KVO_HIDDEN void text_set(const rec::Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst,
                         const char *text, uint32_t length, uint32_t *slot);
KVO_HIDDEN uint32_t text_set_cr(const rec::Type &t, uint32_t i, ozm_handle_t *h, void *inst, const char *text,
                                uint32_t length);
KVO_HIDDEN void text_get(const rec::Type &t, uint32_t i, ozm_handle_t *h, uint32_t oid, void *inst, char *buf,
                         uint32_t size, uint32_t *slot);
KVO_HIDDEN uint32_t len_min(const rec::Type &t, uint32_t i);
KVO_HIDDEN uint32_t len_max(const rec::Type &t, uint32_t i);
KVO_HIDDEN int32_t len_in_range(const rec::Type &t, uint32_t i, uint32_t length);

// ---- the byte string -------------------------------------------------------------

KVO_HIDDEN void bytes_set_mem(ozm_handle_t *h, uint32_t oid, void *inst, const uint8_t *data, uint32_t count,
                              uint32_t *slot);
KVO_HIDDEN uint32_t bytes_set_mem_cr(ozm_handle_t *h, void *inst, const uint8_t *data, uint32_t count);
KVO_HIDDEN void bytes_set(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t index, const uint8_t *value,
                          uint32_t *slot);
KVO_HIDDEN uint32_t bytes_set_cr(ozm_handle_t *h, void *inst, uint32_t index, uint32_t value);
KVO_HIDDEN void bytes_set_value(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t index, uint8_t value,
                                uint32_t *slot);
KVO_HIDDEN void bytes_get_mem(ozm_handle_t *h, uint32_t oid, void *inst, uint8_t *buf, uint32_t count,
                              uint32_t *slot);
KVO_HIDDEN uint8_t *bytes_get(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t index, uint32_t *slot);
KVO_HIDDEN uint8_t bytes_get_value(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t index, uint32_t *slot);
KVO_HIDDEN uint8_t bytes_whole_flag_get(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t *slot);
KVO_HIDDEN void bytes_whole_flag_set(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t flag, uint32_t *slot);
KVO_HIDDEN uint8_t bytes_flag_get(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t index, uint32_t *slot);
KVO_HIDDEN void bytes_flag_set(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t index, uint32_t flag,
                               uint32_t *slot);
KVO_HIDDEN void bytes_flag_get_arr(ozm_handle_t *h, uint32_t oid, void *inst, uint8_t **out, uint32_t *slot);
KVO_HIDDEN void bytes_flag_set_arr(ozm_handle_t *h, uint32_t oid, void *inst, const uint8_t *flags,
                                   uint32_t count, uint32_t *slot);

}  // namespace kvo::str
