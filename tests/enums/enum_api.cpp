/*
 * Builds the table that lets one test body run over all the enumeration types. A macro turns each
 * type name into a row of function pointers, and the row adds the enumerator count and the first
 * and last names, which tests compare with the library's output. Tests either loop over the whole
 * table or look up one row by name. A small helper builds the wire form of a value by hand,
 * independent of the library's marshal code.
 */
#include "enums/enum_api.hpp"

namespace kvotest {

// The values are matched to the EnumApi members by position, so both lists must change together.
// Neighbours such as create and create_internal share a signature, and swapping them would still
// compile.
#define KVO_API_ROW(t, n, first, last)                                                          \
    EnumApi {                                                                                  \
        #t, &_##t##_type_info_internal, n, first, last, t##_create, t##_create_internal,      \
            t##_create_cr, t##_initialize, t##_set_instance_embedded, t##_get_oid_count,      \
            t##_get_object_references, t##_destroy, t##_destroy_internal, t##_destroy_cr,     \
            t##_map_to_user_value, t##_map_to_internal_value, t##_adjust_variant, t##_compare, \
            t##_hash, t##_sizeof, t##_len, t##_len_cr, t##_get, t##_get_value, t##_set,       \
            t##_set_value, t##_backpropagate, t##_is_valid_cr, t##_marshal, t##_unmarshal,    \
            t##_print, t##_print_cr, t##_to_xml, t##_toxml_cr, t##_from_xml                   \
    }

const std::vector<EnumApi> &enum_apis() {
    // Built on the first call and kept until the program ends, so references to rows stay valid.
    static const std::vector<EnumApi> apis = {
        KVO_API_ROW(process_id, 5, "PROCESS_ZELK", "PROCESS_MAX"),
        KVO_API_ROW(pak_direction, 3, "INGRESS_DIRECTION", "BOTH_DIRECTION"),
        KVO_API_ROW(addr_type, 5, "ADDRESS_NONE", "IPV6_ADDRESS_MCAST"),
        KVO_API_ROW(ozm_boolean, 2, "OZM_FALSE", "OZM_TRUE"),
        KVO_API_ROW(cfg_action, 5, "KVO_CFG_ACTION_NONE", "KVO_CFG_ACTION_MAX"),
        KVO_API_ROW(ip_proto, 5, "IP_PROTO_ILLEGAL", "IP_PROTO_ICMP"),
        KVO_API_ROW(proto, 11, "PROTO_UNKNOWN", "PROTO_IPVANY"),
        KVO_API_ROW(proto_l4_l7, 202, "PROTO_L4_L7_UNKNOWN", "PROTO_L4_L7_RCMD"),
        KVO_API_ROW(link_type, 6, "KVO_LINK_IP", "KVO_LINK_RAW"),
        KVO_API_ROW(encap_type, 20, "KVO_ET_NULL", "KVO_ET_ASYNC"),
        KVO_API_ROW(stat_direction, 2, "DIR_INGRESS", "DIR_EGRESS"),
        KVO_API_ROW(kvo_position, 5, "POSITION_HEAD", "POSITION_UNKNOWN"),
        KVO_API_ROW(arch_type, 8, "ARCH_UNKNOWN", "ARCH_MIPS64"),
        KVO_API_ROW(upd_action, 4, "OZM_UPD_ACTION_NONE", "OZM_UPD_ACTION_DELETE"),
        KVO_API_ROW(ruk_obj_action, 5, "OZM_RUK_ACTION_NONE", "OZM_RUK_ACTION_MAX"),
        KVO_API_ROW(object_status, 7, "OZM_RUK_STATUS_INIT", "OZM_RUK_STATUS_MAX"),
        KVO_API_ROW(batch_state, 5, "OZM_RUK_BATCH_STATE_PENDING_ISSUE_BEGIN", "OZM_RUK_BATCH_STATE_MAX"),
    };
    return apis;
}

const EnumApi &enum_api(const std::string &name) {
    for (const auto &a : enum_apis())
        if (name == a.name) return a;
    ADD_FAILURE() << "no enumeration " << name;
    // Returns a usable row after recording the failure, so the caller doesn't run into a null
    // function pointer.
    return enum_apis().front();
}

std::vector<uint8_t> enum_wire(int8_t variant, uint32_t value) {
    // The value goes high byte first: variant 0 with 0x01020304 gives 00 01 02 03 04. No mapping
    // is applied, so PROCESS_MAX has to be passed as 4, not 16.
    return {static_cast<uint8_t>(variant), static_cast<uint8_t>(value >> 24),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
}

}  // namespace kvotest
