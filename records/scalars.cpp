// Declarations of the records of fixed-size fields (addr_length and
// ipv4_addr, whose instances other records hold, are in the header). Fields follow the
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
constexpr Member stat_counters_members[] = {
    scalar("byte_cnt", 16, 0, "%s/byte_cnt", kind_u64),
    scalar("pkt_cnt", 24, 1, "%s/pkt_cnt", kind_u64),
};
constexpr Member ozm_binidx_members[] = {
    scalar("val", 12, 0, "%s/val", kind_u32),
    scalar("seq_num", 16, 1, "%s/seq_num", kind_u32),
};

}  // namespace

// One state byte per field.
#define KVO_SCALAR_RECORD(T, BASE) KVO_FIXED_RECORD_TYPE(T, BASE, count_of(T##_members))

KVO_SCALAR_RECORD(timestamp, 32)
KVO_SCALAR_RECORD(if_handle, 24)
KVO_SCALAR_RECORD(acl_index, 24)
KVO_SCALAR_RECORD(time_second, 32)
KVO_SCALAR_RECORD(stat_counters, 40)
KVO_SCALAR_RECORD(ozm_binidx, 32)

#undef KVO_SCALAR_RECORD

}  // namespace kvo::rec
