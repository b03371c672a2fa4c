// Declarations of the records of fixed-size fields (addr_length and
// ipv4_addr, whose instances other records hold, are in the header): their
// member lists and sizes are generated from the type catalog. Fields follow
// the 11-byte instance header at their natural alignment; the state bytes
// follow the base part, one per field.
#include "records/scalars.hpp"

#include <kvo_comm/bundle.h>

namespace kvo::rec {

#include "members/records.inc"

}  // namespace kvo::rec
