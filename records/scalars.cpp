// Declarations of the eight records of fixed-size fields. Fields follow the
// 11-byte instance header at their natural alignment; the state bytes follow
// the base part, one per field.
#include "records/scalars.hpp"

#include <kvo_comm/bundle.h>

namespace kvo::rec {

namespace {

constexpr Member timestamp_members[] = {
    scalar("second", 12, 0, "%s/second", kind_u32),
    scalar("microsec", 16, 1, "%s/microsec", kind_u32),
};
constexpr Member if_handle_members[] = {scalar("handle", 12, 0, "%s/handle", kind_u32)};
constexpr Member acl_index_members[] = {scalar("index", 12, 0, "%s/index", kind_u32)};
constexpr Member time_second_members[] = {
    {"time", 11, 0, 0, "%s/time", &kind_chars, 9, 0, nullptr},
};
constexpr Member addr_length_members[] = {scalar("length", 12, 0, "%s/length", kind_u32)};
constexpr Member ipv4_addr_members[] = {scalar("addr", 12, 0, "%s/addr", kind_u32)};
constexpr Member stat_counters_members[] = {
    scalar("byte_cnt", 16, 0, "%s/byte_cnt", kind_u64),
    scalar("pkt_cnt", 24, 1, "%s/pkt_cnt", kind_u64),
};
constexpr Member ozm_binidx_members[] = {
    scalar("val", 12, 0, "%s/val", kind_u32),
    scalar("seq_num", 16, 1, "%s/seq_num", kind_u32),
};

// Error sink instances: zero-filled, of the base size.
alignas(8) uint8_t timestamp_sink[32];
alignas(8) uint8_t if_handle_sink[24];
alignas(8) uint8_t acl_index_sink[24];
alignas(8) uint8_t time_second_sink[32];
alignas(8) uint8_t addr_length_sink[24];
alignas(8) uint8_t ipv4_addr_sink[24];
alignas(8) uint8_t stat_counters_sink[40];
alignas(8) uint8_t ozm_binidx_sink[32];

}  // namespace

// One state byte per field.
#define KVO_SCALAR_RECORD(T, BASE) KVO_RECORD_TYPE(T, BASE, count_of(T##_members))

KVO_SCALAR_RECORD(timestamp, 32)
KVO_SCALAR_RECORD(if_handle, 24)
KVO_SCALAR_RECORD(acl_index, 24)
KVO_SCALAR_RECORD(time_second, 32)
KVO_SCALAR_RECORD(addr_length, 24)
KVO_SCALAR_RECORD(ipv4_addr, 24)
KVO_SCALAR_RECORD(stat_counters, 40)
KVO_SCALAR_RECORD(ozm_binidx, 32)

#undef KVO_SCALAR_RECORD

}  // namespace kvo::rec
