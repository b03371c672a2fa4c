/*
 * Describes the text record types as rows of one table and builds the marshalled bytes the tests
 * expect from them. The row macros paste a type and member name into the exported function names
 * and add the memory layout as plain numbers, and make() lists the rows. TextRecord::length()
 * reads an instance through those offsets, and text_form() assembles its bytes without calling
 * marshal, so both can check the exports independently. The offsets therefore have to be changed
 * together with the record layouts.
 */
#include "strings/text_api.hpp"

#include <kvo_comm/kvo_comm_all.h>

namespace strtest {

namespace {

// Designated initializers must follow the declaration order of TextRecord, so this list, and its
// place after TEXT_OPS and before the version functions, cannot be rearranged on its own. The move
// entry is the set function of the whole record, not of its text member.
#define COMMON(T)                                                                                       \
    .create = T##_create, .destroy = T##_destroy, .destroy_internal = T##_destroy_internal,             \
    .initialize = T##_initialize, .size_of = T##_sizeof, .clone_cr = T##_clone_cr, .copy_cr = T##_copy_cr, \
    .len = T##_len, .compare = T##_compare, .hash = T##_hash, .is_valid_cr = T##_is_valid_cr,           \
    .set_all_state_tracking_flag = T##_set_all_state_tracking_flag, .move = T##_set,                    \
    .post_copyout_cleanup = T##_post_copyout_cleanup, .marshal = T##_marshal,                           \
    .backpropagate = T##_type_type_backpropagate, .unmarshal = T##_unmarshal, .print_cr = T##_print_cr, \
    .toxml_cr = T##_toxml_cr, .from_xml = T##_from_xml

// The lambdas give setters with different length types one signature. The count is narrowed to LT
// on the way: with uint8_t, 200 stays 200 but 300 would arrive as 44, so callers have to keep it
// within the record's width.
#define TEXT_OPS(T, F, LT)                                                                              \
    .set = [](ozm_handle_t *h, uint32_t oid, void *i, const char *s, uint32_t n, uint32_t *e) {         \
        T##_##F##_set(h, oid, i, s, static_cast<LT>(n), e);                                             \
    },                                                                                                  \
    .set_cr = [](ozm_handle_t *h, void *i, const char *s, uint32_t n) {                                 \
        return T##_##F##_set_cr(h, i, s, static_cast<LT>(n));                                           \
    },                                                                                                  \
    .get = T##_##F##_get, .flag_get = T##_##F##_state_flag_get, .flag_set = T##_##F##_state_flag_set

#define VSTRING(T, F, SECRET)                                                                           \
    TextRecord {                                                                                        \
        .name = #T, .ti = &_##T##_type_info_internal, .base = 32, .state = 1, .width = 4,               \
        .len_offset = 12, .ref_offset = 16, .len_name = "len", .text_name = #F, .secret = SECRET,       \
        .aes = false, .range_max = 0, TEXT_OPS(T, F, uint32_t), COMMON(T)                               \
    }

// The u16 version at 12 moves the length to 16 and the reference to 24. Its state flag comes
// first, so the text's flag is at 40 + 1 = 41.
#define AES(T, F, SECRET)                                                                               \
    TextRecord {                                                                                        \
        .name = #T, .ti = &_##T##_type_info_internal, .base = 40, .state = 2, .width = 4,               \
        .len_offset = 16, .ref_offset = 24, .len_name = "len", .text_name = #F, .secret = SECRET,       \
        .aes = true, .range_max = 0, TEXT_OPS(T, F, uint32_t), COMMON(T),                               \
        .version_set_value = T##_version_set_value, .version_get_value = T##_version_get_value          \
    }

// L is a parameter because the length member is called name_len in some records and len in others.
// A MAX other than 0 also marks the row as having the three range functions.
#define NAME(T, L, F, LT, W, LOFF, MAX)                                                                 \
    TextRecord {                                                                                        \
        .name = #T, .ti = &_##T##_type_info_internal, .base = 32, .state = 1, .width = W,               \
        .len_offset = LOFF, .ref_offset = 16, .len_name = #L, .text_name = #F, .secret = false,         \
        .aes = false, .range_max = MAX, TEXT_OPS(T, F, LT), .len_min = [] { return T##_##L##_min(); },   \
        .len_max = [] { return T##_##L##_max(); },                                                      \
        .in_range = [](uint32_t n) { return T##_##L##_in_range(n); }, COMMON(T)                         \
    }

std::vector<TextRecord> make() {
    return {
        VSTRING(ozm_vstring, vstring, false),
        VSTRING(ozm_password_vstring, password, true),
        VSTRING(ozm_username_vstring, username, false),
        AES(ozm_aes_password_vstring, password, true),
        AES(ozm_aes_vstring, aes_string, false),
        NAME(acl_handle, name_len, name, uint16_t, 2, 12, 256),
        NAME(kvo_handle_name, name_len, name, uint16_t, 2, 12, 256),
        NAME(if_name, name_len, name, uint8_t, 1, 11, 64),
        NAME(route_map_name, len, str, uint16_t, 2, 12, 256),
        NAME(vrf_name, len, str, uint16_t, 2, 12, 256),
        NAME(rg_name, len, str, uint16_t, 2, 12, 256),
    };
}

// Most significant byte first: 0x1234 with width 2 is shifted by 8 and then by 0, giving 12 34.
// Bits above the width are dropped.
void put_be(std::vector<uint8_t> &out, uint64_t v, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * (width - 1 - i))));
}

}  // namespace

// Built on the first call and constant from then on, so callers may keep pointers to its rows.
const std::vector<TextRecord> &text_records() {
    static const std::vector<TextRecord> all = make();
    return all;
}

// The member is in native byte order here, unlike the big-endian length in the marshalled form.
uint32_t TextRecord::length(const void *inst) const {
    const uint8_t *p = static_cast<const uint8_t *>(inst) + len_offset;
    if (width == 1) return *p;
    if (width == 2) {
        uint16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// For example, an untracked "abc" with a 2-byte length gives 00 00, 00 00 00 09, 00 03, 61 62 63.
// Tracked, the second byte is 08, the count 0A, and the flag follows the characters.
std::vector<uint8_t> text_form(const TextRecord &r, const std::string &text, bool tracked, uint8_t flag,
                               uint16_t version, uint8_t version_flag) {
    std::vector<uint8_t> body;
    if (r.aes) {
        put_be(body, version, 2);
        if (tracked) body.push_back(version_flag);
    }
    put_be(body, text.size(), r.width);
    if (!text.empty()) {
        body.insert(body.end(), text.begin(), text.end());
        if (tracked) body.push_back(flag);
    }
    std::vector<uint8_t> out = {0x00, static_cast<uint8_t>(tracked ? 0x08 : 0x00)};
    // The count includes its own four bytes and the body, but not the two bytes before it.
    put_be(out, 4 + body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace strtest
