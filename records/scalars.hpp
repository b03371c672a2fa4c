// The eight records of fixed-size fields.
#pragma once

#include "records/frame.hpp"
#include "records/record.hpp"

#include <kvo_comm/bundle.h>

namespace kvo::rec {

extern const Type timestamp;
extern const Type if_handle;
extern const Type acl_index;
extern const Type time_second;
extern const Type stat_counters;
extern const Type ozm_binidx;

// Records whose instances other records hold (the address union): defined
// here, so that the union's frame builds their forms from these lists.
inline constexpr Member addr_length_members[] = {scalar("length", 12, 0, "%s/length", kind_u32)};
inline constexpr Member ipv4_addr_members[] = {scalar("addr", 12, 0, "%s/addr", kind_u32)};
KVO_INLINE_RECORD_TYPE(addr_length, 24, 1)
KVO_INLINE_RECORD_TYPE(ipv4_addr, 24, 1)

}  // namespace kvo::rec
