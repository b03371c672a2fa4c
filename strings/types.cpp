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

#include "members/strings.inc"

}  // namespace kvo::str
