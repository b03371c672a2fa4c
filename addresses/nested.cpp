// The nested records: scalar fields followed by a whole vrf_name (rg_name)
// instance living in the record's own memory, at the next 8-byte boundary,
// ending at the used length. The name's own state byte follows the record's
// flags in its state area.
#include "addresses/addresses.hpp"
#include "strings/strings.hpp"

#include <kvo_comm/bundle.h>
#include <kvo_comm/strings.h>

namespace kvo::rec {

namespace {

constexpr RecordOps vrf_name_ops = KVO_RECORD_OPS(vrf_name, 32);
constexpr RecordOps rg_name_ops = KVO_RECORD_OPS(rg_name, 32);

constexpr Member name(uint32_t offset, int16_t pos, const RecordOps &ops, const Type &type) {
    return {"name", offset, pos, 0, "%s/name", &kind_sub_record, 32, 0, &ops, &type};
}

constexpr Member vrf_info_members[] = {
    scalar("table_id", 12, 0, "%s/table_id", kind_u32),
    scalar("vrf_id", 16, 1, "%s/vrf_id", kind_u16),
    name(24, 2, vrf_name_ops, str::vrf_name),
};
constexpr Member rg_info_new_members[] = {
    scalar("rg_id", 12, 0, "%s/rg_id", kind_u32),
    name(16, 1, rg_name_ops, str::rg_name),
};

}  // namespace

static_assert(24 + 32 == 56 && 16 + 32 == 48, "the name ends at the used length");
static_assert(64 <= set_snapshot_max, "the whole-instance set keeps the destination's name");

// State area: one flag per field, then the name's own byte.
KVO_FIXED_RECORD_TYPE(vrf_info, 64, 4)
KVO_FIXED_RECORD_TYPE(rg_info_new, 56, 3)

}  // namespace kvo::rec
