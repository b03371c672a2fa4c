// The print form of every record type.
#include "records/record.hpp"

namespace kvo::rec {

// ---- print form ---------------------------------------------------------------------

uint32_t print(const Type &t, ozm_handle_t *h, uint32_t oid, char *buf, uint32_t indent, const char *name,
               const void *inst, uint32_t room, uint32_t *slot) {
    if (*slot) return 0;
    ozm_clear_last_error(h);
    if (inst == nullptr || buf == nullptr || foreign(t, inst)) {
        set_error(h, slot, 22);
        return 0;
    }
    Ctx c{h, oid, slot, t};
    const int8_t v = header(inst)->variant;
    auto left = [&](uint32_t pos) { return pos < room ? room - pos : 0; };
    uint32_t pos = ozm_print_space(h, oid, buf, indent, room, slot);
    pos += ozm_snprintf(h, oid, buf + pos, left(pos), slot, "%s@%s: {\n", name ? name : t.name, t.name);
    if (v < 0) return pos;
    if (t.hooks && t.hooks->print_members) {
        pos += t.hooks->print_members(c, inst, buf + pos, indent, left(pos));
    } else {
        for (uint32_t i = 0; i < t.n_members; ++i) {
            const Member &m = t.members[i];
            if (m.kind->print) pos += m.kind->print(c, m, inst, buf + pos, indent + 2, left(pos));
        }
    }
    pos += ozm_print_space(h, oid, buf + pos, indent, left(pos), slot);
    pos += ozm_snprintf(h, oid, buf + pos, left(pos), slot, "}\n");
    return pos;
}

uint32_t print_cr(const Type &t, ozm_handle_t *h, const void *inst, char *buf, uint32_t room) {
    const uint32_t n = print(t, h, h->cr_oid, buf, 0, t.name, inst, room, &h->stored_error);
    return h->stored_error ? 0xFFFFFFFFu : n;
}

}  // namespace kvo::rec
