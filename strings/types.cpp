// Declarations of the text records (vrf_name and rg_name, whose instances
// other records hold, are in strings/strings.hpp), generated from the type
// catalog: a length member, then the text member whose characters live in a
// block the instance owns (the two AES-named records carry a u16 `version`
// before them). The state flags follow the base part: one for the text, and
// one for `version` first where it exists.
#include "strings/counted.hpp"
#include "strings/strings.hpp"

#include <kvo_comm/bundle.h>

namespace kvo::str {

#include "members/ozm_vstring.inc"
#include "members/ozm_password_vstring.inc"
#include "members/ozm_username_vstring.inc"
#include "members/ozm_aes_password_vstring.inc"
#include "members/ozm_aes_vstring.inc"
#include "members/acl_handle.inc"
#include "members/kvo_handle_name.inc"
#include "members/if_name.inc"
#include "members/route_map_name.inc"

}  // namespace kvo::str
