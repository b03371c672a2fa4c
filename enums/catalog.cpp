// The 17 enumerations and the flag type as descriptors. Their enumerators
// (in declaration order, the order from_xml tries them), value sets and wire
// mappings come from the catalog through generated tables.
#include "enums/enum_family.hpp"

#include <kvo_comm/constants.h>

namespace kvo::en {

namespace {

// What distinguishes one enumeration's value set: declared values (null: each
// enumerator's position), accept mask, largest and one more valid value, and
// the user value that travels in another form.
struct Shape {
    const uint32_t *values;
    uint32_t accept_mask;
    int32_t largest;
    int32_t also_valid;
    uint32_t wire_user;
    uint32_t wire_internal;
};

// <type>_items and <type>_shape of every enumeration, channel_state_items by
// bit number: generated from the catalog that also gives the public constants.
#include "enum_tables.inc"

// Error sink instances, zero-filled.
#define KVO_SINK(t) alignas(8) constinit uint8_t t##_sink[t##_size] = {};
KVO_ENUM_TYPES(KVO_SINK)
KVO_SINK(channel_state)
#undef KVO_SINK

}  // namespace

#define KVO_OOR(t) "<" #t " value out of range/>", sizeof("<" #t " value out of range/>") - 1
#define KVO_ENUM_DESC(t)                                                                           \
    constinit const Desc t = {#t, "enum", &_##t##_type_info_internal, t##_sink, t##_size, t##_form, t##_items,  \
                              count_of(t##_items), t##_shape.values, t##_shape.accept_mask,        \
                              t##_shape.largest, t##_shape.also_valid, t##_shape.wire_user,        \
                              t##_shape.wire_internal, KVO_OOR(t)};
KVO_ENUM_TYPES(KVO_ENUM_DESC)

// Valid bit numbers and whole values are 0 to 4.
constinit const Desc channel_state = {
    "channel_state", "flag", &_channel_state_type_info_internal, channel_state_sink, channel_state_size, channel_state_form,
    channel_state_items, count_of(channel_state_items), nullptr, 0, 4, 4, 0, 0, nullptr, 0};

#undef KVO_ENUM_DESC
#undef KVO_OOR

static_assert(count_of(proto_l4_l7_items) == 202 && count_of(encap_type_items) == 20 &&
              count_of(proto_items) == 11 && count_of(object_status_items) == 7);
static_assert(count_of(channel_state_items) == flag::bits && flag::bits == KVO_CHANNEL_STATE_COUNT);
// PROCESS_MAX is 16; its internal form 4 is what the wire carries.
static_assert(process_id_shape.wire_user == KVO_PROCESS_ID_PROCESS_MAX &&
              process_id_shape.wire_internal == 4 && process_id_shape.accept_mask == 0x1001Fu);

}  // namespace kvo::en
