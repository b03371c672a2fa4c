// The exported functions of every enumeration, gathered per type so that
// shared behaviour is tested once over all 17.
#pragma once

#include "support/fixture.hpp"

#include <string>
#include <vector>

namespace kvotest {

// One row per enumeration type. KVO_API_ROW fills the members by position, so their order here is
// part of the contract.
struct EnumApi {
    const char *name;
    ozm_type_info_t *ti;
    // The number of enumerators, not the highest value: process_id has 5, yet its last one is 16.
    uint32_t count;
    const char *first;  // first and last enumerator in declaration order
    const char *last;
    void *(*create)(ozm_handle_t *, uint32_t);
    void *(*create_internal)(ozm_handle_t *, uint32_t);
    // The _cr forms have no error slot; a failure is kept on the handle and has to be cleared
    // there.
    void *(*create_cr)(ozm_handle_t *);
    void (*initialize)(ozm_handle_t *, uint32_t, void *, ozm_type_info_t *, uint32_t, uint32_t, uint8_t,
                       void *, uint32_t *);
    void (*set_instance_embedded)(ozm_handle_t *, uint32_t, void *);
    uint32_t (*get_oid_count)(ozm_handle_t *, uint32_t, void *, uint32_t *);
    void (*get_object_references)(ozm_handle_t *, uint32_t, void *, void *, void *, uint32_t *);
    void (*destroy)(ozm_handle_t *, uint32_t, void *);
    void (*destroy_internal)(ozm_handle_t *, uint32_t, void *, uint32_t);
    void (*destroy_cr)(ozm_handle_t *, void *);
    uint32_t (*map_to_user_value)(uint32_t);
    // Turns the value callers use into the one that travels, 16 into 4 for PROCESS_MAX;
    // map_to_user_value goes the other way.
    uint32_t (*map_to_internal_value)(uint32_t);
    int32_t (*adjust_variant)(ozm_handle_t *, uint32_t, void *, uint32_t *);
    int32_t (*compare)(void *, void *);
    uint32_t (*hash)(void *, uint32_t);
    uint32_t (*size_of)();
    uint32_t (*len)();
    uint32_t (*len_cr)(ozm_handle_t *);
    void *(*get)(ozm_handle_t *, uint32_t, void *);
    // The return value carries the enumerator, so errors come back through the last pointer.
    uint32_t (*get_value)(ozm_handle_t *, uint32_t, void *, uint32_t *);
    void (*set)(ozm_handle_t *, uint32_t, void *, void *, uint32_t *);
    void (*set_value)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *);
    uint32_t (*backpropagate)(ozm_handle_t *, uint32_t, void *);
    uint32_t (*is_valid_cr)(ozm_handle_t *, int32_t);
    // The int32_t is the room in the buffer, and the result is the number of bytes written. For
    // unmarshal they are the bytes available and the bytes consumed.
    uint32_t (*marshal)(ozm_handle_t *, uint32_t, uint8_t *, void *, int32_t, uint32_t *);
    uint32_t (*unmarshal)(ozm_handle_t *, uint32_t, const uint8_t *, void *, int32_t, uint32_t, uint32_t *);
    uint32_t (*print)(ozm_handle_t *, uint32_t, char *, uint32_t, const char *, void *, uint32_t, uint32_t *);
    // Returns the length of the text, or 0xFFFFFFFF on failure, so check it before using the
    // buffer.
    uint32_t (*print_cr)(ozm_handle_t *, void *, char *, uint32_t);
    uint32_t (*to_xml)(ozm_handle_t *, uint32_t, const char *, char *, void *, uint32_t, uint8_t, uint32_t *);
    uint32_t (*toxml_cr)(ozm_handle_t *, void *, char *, uint32_t);
    void (*from_xml)(ozm_handle_t *, uint32_t, const char *, ozm_xml_doc_t, void *, uint32_t *, char *,
                     int32_t);
};

// Every enumeration in type table order.
const std::vector<EnumApi> &enum_apis();
const EnumApi &enum_api(const std::string &name);

// Instance fields at their fixed places.
inline int8_t inst_variant(const void *p) { return static_cast<const int8_t *>(p)[8]; }
// The type info pointer is at offset 0, the variant at 8 and these flags at 10. Byte 11, right
// after them, is where channel_state keeps its bits.
inline uint8_t inst_flags(const void *p) { return static_cast<const uint8_t *>(p)[10]; }
inline ozm_type_info_t *inst_ti(const void *p) { return *static_cast<ozm_type_info_t *const *>(p); }
// Points at the stored value itself, so a write through it bypasses set_value and its checks. It
// suits the enumerations only, as channel_state holds its flags in byte 11.
inline uint32_t *enum_value(void *p) { return reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(p) + 12); }

std::vector<uint8_t> enum_wire(int8_t variant, uint32_t value);

}  // namespace kvotest
