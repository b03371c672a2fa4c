// The nested records: scalar fields followed by a whole vrf_name (rg_name)
// instance living in the record's own memory, at the next 8-byte boundary,
// ending at the used length. The name's own state byte follows the record's
// flags in its state area.
#include "addresses/addresses.hpp"
#include "strings/strings.hpp"

#include <kvo_comm/bundle.h>
#include <kvo_comm/strings.h>

namespace kvo::rec {

#include "members/vrf_info.inc"
#include "members/rg_info_new.inc"

static_assert(vrf_info.base_size <= set_snapshot_max && rg_info_new.base_size <= set_snapshot_max,
              "the whole-instance set keeps the destination's name");

}  // namespace kvo::rec
