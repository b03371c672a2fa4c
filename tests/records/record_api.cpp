/*
 * Binds the exported functions, sizes and fields of the scalar records into one table, and offers
 * helpers that read, fill and predict the contents of an instance. make() builds the table from
 * macros, and records() and record() hand out references to that single copy. fill() goes through
 * the exported setters, while field_value() and state_byte() read memory directly by offset, so
 * tests can check one against the other. expected_form() joins these reads into the marshalled
 * bytes an instance should produce. State bytes follow the base part, and may be read only on
 * tracked instances.
 */
#include "records/record_api.hpp"

#include "type_members.hpp"

#include <cstdio>
#include <stdexcept>

namespace rectest {

namespace {

// Designated initializers must follow the declaration order of Record, so a new function pointer
// has to be inserted at the same place here and there. This list comes after .fields for that
// reason. backpropagate is the one whose exported name has an extra _type_type in it.
#define COMMON(T)                                                                                     \
    .create = T##_create, .create_internal = T##_create_internal, .create_cr = T##_create_cr,         \
    .initialize = T##_initialize, .set_instance_embedded = T##_set_instance_embedded,                 \
    .size_of = T##_sizeof, .get_oid_count = T##_get_oid_count,                                        \
    .get_object_references = T##_get_object_references, .offset_update = T##_offset_update,           \
    .offset_remove = T##_offset_remove, .destroy = T##_destroy, .destroy_cr = T##_destroy_cr,         \
    .destroy_internal = T##_destroy_internal, .adjust_variant = T##_adjust_variant,                   \
    .clone = T##_clone, .clone_cr = T##_clone_cr, .copy_cr = T##_copy_cr, .len = T##_len,             \
    .len_cr = T##_len_cr, .compare = T##_compare, .hash = T##_hash, .is_valid_cr = T##_is_valid_cr,   \
    .get = T##_get, .set_all_state_tracking_flag = T##_set_all_state_tracking_flag, .set = T##_set,   \
    .post_copyout_cleanup = T##_post_copyout_cleanup, .marshal = T##_marshal,                         \
    .marshal_for_clone = T##_marshal_for_clone, .backpropagate = T##_type_type_backpropagate,         \
    .unmarshal = T##_unmarshal, .print = T##_print, .print_cr = T##_print_cr, .to_xml = T##_to_xml,   \
    .toxml_cr = T##_toxml_cr, .from_xml = T##_from_xml

// Sizes and offsets from the catalog's member table.
#define LAYOUT(T) (*kvo::catalog::record(#T))
#define SIZES(T) .base = LAYOUT(T).base_size, .state = LAYOUT(T).state_size
// F is turned into a string for the catalog lookup and pasted into function names elsewhere, so
// the spelling must match both the catalog member and the exports.
#define AT(T, F) kvo::catalog::member(LAYOUT(T), #F)->offset
#define CHARS(T, F) kvo::catalog::member(LAYOUT(T), #F)->count

// The lambda adapts the typed setter to the common 64-bit signature and keeps the low 32 bits of
// v. The state flag functions already have the right signature and are stored as they are.
#define U32(T, F)                                                                                \
    Field {                                                                                           \
        #F, AT(T, F), 4,                                                                                   \
            [](ozm_handle_t *h, uint32_t oid, void *i, uint64_t v, uint32_t *s) {                     \
                T##_##F##_set_value(h, oid, i, static_cast<uint32_t>(v), s);                          \
            },                                                                                        \
            T##_##F##_state_flag_get, T##_##F##_state_flag_set                                        \
    }
#define U64(T, F)                                                                                \
    Field {                                                                                           \
        #F, AT(T, F), 8, [](ozm_handle_t *h, uint32_t oid, void *i, uint64_t v, uint32_t *s) {             \
            T##_##F##_set_value(h, oid, i, v, s);                                                     \
        },                                                                                            \
            T##_##F##_state_flag_get, T##_##F##_state_flag_set                                        \
    }

void set_time(ozm_handle_t *h, uint32_t oid, void *inst, uint64_t v, uint32_t *slot) {
    char text[16];
    // The modulo and the zero padding always give exactly 9 digits: 12345 becomes "000012345".
    // With the terminator that is 10 bytes, within the 16 of text; the length passed on leaves the
    // terminator out.
    snprintf(text, sizeof text, "%09llu", static_cast<unsigned long long>(v % 1000000000ull));
    time_second_time_set(h, oid, inst, text, 9, slot);
}

std::vector<Record> make() {
    std::vector<Record> v;
    v.push_back({.name = "timestamp", .ti = &_timestamp_type_info_internal, SIZES(timestamp),
                 .fields = {U32(timestamp, second), U32(timestamp, microsec)}, COMMON(timestamp)});
    v.push_back({.name = "if_handle", .ti = &_if_handle_type_info_internal, SIZES(if_handle),
                 .fields = {U32(if_handle, handle)}, COMMON(if_handle)});
    v.push_back({.name = "acl_index", .ti = &_acl_index_type_info_internal, SIZES(acl_index),
                 .fields = {U32(acl_index, index)}, COMMON(acl_index)});
    // Spelled out because its one field is characters: the width is the catalog's element count,
    // and set_time turns the number into text.
    v.push_back({.name = "time_second", .ti = &_time_second_type_info_internal, SIZES(time_second),
                 .fields = {Field{"time", AT(time_second, time), CHARS(time_second, time), set_time, time_second_time_state_flag_get,
                                  time_second_time_state_flag_set}},
                 COMMON(time_second)});
    v.push_back({.name = "addr_length", .ti = &_addr_length_type_info_internal, SIZES(addr_length),
                 .fields = {U32(addr_length, length)}, COMMON(addr_length)});
    v.push_back({.name = "ipv4_addr", .ti = &_ipv4_addr_type_info_internal, SIZES(ipv4_addr),
                 .fields = {U32(ipv4_addr, addr)}, COMMON(ipv4_addr)});
    v.push_back({.name = "stat_counters", .ti = &_stat_counters_type_info_internal, SIZES(stat_counters),
                 .fields = {U64(stat_counters, byte_cnt), U64(stat_counters, pkt_cnt)},
                 COMMON(stat_counters)});
    v.push_back({.name = "ozm_binidx", .ti = &_ozm_binidx_type_info_internal, SIZES(ozm_binidx),
                 .fields = {U32(ozm_binidx, val), U32(ozm_binidx, seq_num)}, COMMON(ozm_binidx)});
    return v;
}

}  // namespace

const std::vector<Record> &records() {
    // Built on the first call and kept, so the references returned here and by record() stay valid
    // for the rest of the run.
    static const std::vector<Record> all = make();
    return all;
}

const Record &record(const std::string &name) {
    for (const auto &r : records())
        if (name == r.name) return r;
    // An unknown name throws, so a misspelt record stops the test instead of yielding a reference
    // to nothing.
    throw std::out_of_range(name);
}

uint64_t field_value(const Field &f, const void *inst) {
    uint64_t v = 0;
    const auto *p = static_cast<const uint8_t *>(inst) + f.offset;
    if (f.width == 4) {
        uint32_t x;
        memcpy(&x, p, 4);
        v = x;
    } else if (f.width == 8) {
        memcpy(&v, p, 8);
    } else {
        // Characters are folded into one number, for example "12" gives 49 * 131 + 50 = 6469. The
        // result is good for telling contents apart, not for ordering or for turning back into
        // text.
        for (uint32_t i = 0; i < f.width; ++i) v = v * 131 + p[i];
    }
    return v;
}

std::vector<uint8_t> wire_bytes(const Field &f, const void *inst) {
    const auto *p = static_cast<const uint8_t *>(inst) + f.offset;
    if (f.width != 4 && f.width != 8) return {p, p + f.width};
    const uint64_t v = field_value(f, inst);
    std::vector<uint8_t> out;
    // The highest byte goes first whatever the host order: for width 4 the shifts are 24, 16, 8
    // and 0, so 0x01020304 becomes 01 02 03 04.
    for (uint32_t i = 0; i < f.width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * (f.width - 1 - i))));
    return out;
}

void fill(const Record &r, ozm_handle_t *h, void *inst, uint64_t k) {
    uint32_t slot = 0;
    for (size_t i = 0; i < r.fields.size(); ++i) {
        // The factor k + i + 1 keeps neighbouring fields different. With k = 1 two 32-bit fields
        // get 0x02040608 and 0x0306090C, and a character field gets "033818120".
        const uint64_t v = r.fields[i].width == 8 ? (0x0102030405060708ull * (k + i + 1)) : (0x01020304u * (k + i + 1));
        r.fields[i].set(h, 1, inst, v, &slot);
    }
    // One slot runs through the whole loop, so an error from any setter is still there to be
    // caught by this single check.
    EXPECT_EQ(slot, 0u) << r.name;
}

std::vector<uint8_t> expected_form(const Record &r, void *inst, bool tracked) {
    std::vector<uint8_t> body;
    for (size_t i = 0; i < r.fields.size(); ++i) {
        auto b = wire_bytes(r.fields[i], inst);
        body.insert(body.end(), b.begin(), b.end());
        if (tracked) body.push_back(state_byte(r, inst, i));
    }
    // The jump counts its own 4 bytes plus the body, but not the two bytes before it. A tracked
    // timestamp has a body of 2 * (4 + 1) = 10, a jump of 14 and a total of 16 bytes.
    const uint32_t jump = static_cast<uint32_t>(4 + body.size());
    std::vector<uint8_t> out;
    out.push_back(0x00);
    out.push_back(tracked ? 0x08 : 0x00);
    // The jump is written highest byte first. shift has to be signed, since the loop ends when it
    // reaches -8.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(jump >> shift));
    for (uint8_t b : body) out.push_back(b);
    return out;
}

}  // namespace rectest
