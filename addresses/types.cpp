// Declarations of the address and composite records, generated from the
// type catalog: the byte-array record en_address (the other three, which the
// union holds, are in the header), the address union ip_address and the
// nested records vrf_info and rg_info_new, whose whole vrf_name (rg_name)
// instance lives in the record's own memory at the next 8-byte boundary,
// ending at the used length; its own state byte follows the record's flags in
// the state area.
#include "addresses/addresses.hpp"
#include "records/scalars.hpp"
#include "strings/strings.hpp"

#include <kvo_comm/addresses.h>
#include <kvo_comm/bundle.h>
#include <kvo_comm/enums.h>
#include <kvo_comm/records.h>
#include <kvo_comm/strings.h>

namespace kvo::rec {

#include "members/addresses.inc"

}  // namespace kvo::rec
