// The records of fixed-size fields (their declarations are generated from the
// type catalog).
#pragma once

#include "records/frame.hpp"
#include "records/record.hpp"

#include <kvo_comm/bundle.h>

namespace kvo::rec {

#include "members/records_extern.inc"

// Records whose instances other records hold (the address union): defined
// here, so that the union's frame builds their forms from these lists.
#include "members/records_held.inc"

}  // namespace kvo::rec
