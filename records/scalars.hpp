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
#include "members/records_held.inc"

}  // namespace kvo::rec
