// The eight records of fixed-size fields.
#pragma once

#include "records/record.hpp"

namespace kvo::rec {

extern const Type timestamp;
extern const Type if_handle;
extern const Type acl_index;
extern const Type time_second;
extern const Type addr_length;
extern const Type ipv4_addr;
extern const Type stat_counters;
extern const Type ozm_binidx;

}  // namespace kvo::rec
