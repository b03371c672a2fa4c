// Record XML form: writing, reading and the state a member's element carries.
#include "records/record.hpp"

namespace kvo::rec {

uint8_t xml_state(Ctx &c, void *inst, uint32_t index) {
    if (!tracked(c.h)) return 0;
    if (*c.slot) return 0;
    if (!state_tracked(inst)) {
        not_state_tracked(c, false);
        return 0;
    }
    return state_area(c, inst)[index];
}

void member_path(char (&out)[path_size], const Member &m, const char *path) {
    format_after(out, path_size, m.xml_path, path);
}

uint32_t to_xml(const Type &t, ozm_handle_t *h, uint32_t oid, const char *name, char *buf, void *inst,
                uint32_t room, uint8_t state, uint32_t *slot) {
    if (*slot) return 0;
    ozm_clear_last_error(h);
    if (inst == nullptr || buf == nullptr || foreign(t, inst)) {
        set_error(h, slot, 22);
        return 0;
    }
    (void)tracking(h);  // a corrupted marker is fatal before anything is written
    Ctx c{h, oid, slot, t};
    const char *element = name ? name : t.name;
    const int8_t v = header(inst)->variant;
    auto left = [&](uint32_t pos) { return pos < room ? room - pos : 0; };
    uint32_t pos = start_tag(h, oid, buf, element, room, state, slot);
    if (v >= 0 && *slot == 0) {
        if (t.hooks && t.hooks->xml_members) {
            pos += t.hooks->xml_members(c, inst, buf + pos, left(pos));
        } else {
            for (uint32_t i = 0; i < t.n_members && *slot == 0; ++i) {
                const Member &m = t.members[i];
                if (m.kind->to_xml) pos += m.kind->to_xml(c, m, inst, buf + pos, left(pos));
            }
        }
    }
    pos += end_tag(h, oid, buf + pos, element, left(pos), slot);
    return pos;
}

uint32_t toxml_cr(const Type &t, ozm_handle_t *h, void *inst, char *buf, uint32_t room) {
    const uint32_t n = to_xml(t, h, h->cr_oid, t.name, buf, inst, room, 0, &h->stored_error);
    return h->stored_error ? 0xFFFFFFFFu : n;
}

void from_xml(const Type &t, ozm_handle_t *h, uint32_t oid, const char *path, ozm_xml_doc_t doc, void *inst,
              uint32_t *slot, char *msg, int32_t msg_size) {
    if (*slot) return;
    ozm_clear_last_error(h);
    if (!writable(t, inst) || foreign(t, inst)) {
        set_error(h, slot, 22);
        return;
    }
    uint32_t count = 0;
    if (path == nullptr || doc == nullptr || xml_get_element_nodecount(doc, path, &count) != 0 || count == 0) {
        set_error(h, slot, 2);
        return;
    }
    Ctx c{h, oid, slot, t};
    if (t.hooks && t.hooks->from_xml_members) {
        t.hooks->from_xml_members(c, inst, path, doc, msg, msg_size);
    } else {
        for (uint32_t i = 0; i < t.n_members; ++i) {
            const Member &m = t.members[i];
            if (!m.kind->from_xml) continue;
            m.kind->from_xml(c, m, inst, path, doc, msg, msg_size);
            if (*slot) return;
        }
    }
    // The record was there: members that were not (an embedded enumeration or
    // record among them) leave no stored error.
    if (*slot == 0) missing_lookups_are_no_error(h);
}

}  // namespace kvo::rec
