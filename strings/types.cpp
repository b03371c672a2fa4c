// Declarations of the text records (vrf_name and rg_name, whose instances
// other records hold, are in strings/strings.hpp): a length member, then the text
// member whose characters live in a block the instance owns (the two
// AES-named records carry a u16 `version` before them). The state flags
// follow the base part of 32 (40) bytes: one for the text, and one for
// `version` first where it exists.
#include "strings/counted.hpp"
#include "strings/strings.hpp"

#include <kvo_comm/bundle.h>

namespace kvo::str {

namespace {

using rec::Member;

constexpr Bounds if_names = {0, 64};

constexpr Member version = {"version", 12, 0, rec::M_GET_ALL | rec::M_SET_ALL, "%s/version", &rec::kind_u16,
                            0, 0, nullptr};

constexpr Member ozm_vstring_members[] = {length("len", 12, kind_len32),
                                          text("vstring", 16, 0, "%s/vstring", 4, 12)};
constexpr Member ozm_password_vstring_members[] = {
    length("len", 12, kind_len32), text("password", 16, 0, "%s/password", 4, 12, nullptr, kind_secret_text)};
constexpr Member ozm_username_vstring_members[] = {length("len", 12, kind_len32),
                                                   text("username", 16, 0, "%s/username", 4, 12)};
constexpr Member ozm_aes_password_vstring_members[] = {
    version, length("len", 16, kind_len32),
    text("password", 24, 1, "%s/password", 4, 16, nullptr, kind_secret_text)};
constexpr Member ozm_aes_vstring_members[] = {version, length("len", 16, kind_len32),
                                              text("aes_string", 24, 1, "%s/aes_string", 4, 16)};

constexpr Member acl_handle_members[] = {length("name_len", 12, kind_len16),
                                         text("name", 16, 0, "%s/name", 2, 12, &names)};
constexpr Member kvo_handle_name_members[] = {length("name_len", 12, kind_len16),
                                              text("name", 16, 0, "%s/name", 2, 12, &names)};
constexpr Member if_name_members[] = {length("name_len", 11, kind_len8),
                                      text("name", 16, 0, "%s/name", 1, 11, &if_names)};
constexpr Member route_map_name_members[] = {length("len", 12, kind_len16),
                                             text("str", 16, 0, "%s/str", 2, 12, &names)};

}  // namespace

KVO_FIXED_RECORD_TYPE(ozm_vstring, 32, 1)
KVO_FIXED_RECORD_TYPE(ozm_password_vstring, 32, 1)
KVO_FIXED_RECORD_TYPE(ozm_username_vstring, 32, 1)
KVO_FIXED_RECORD_TYPE(ozm_aes_password_vstring, 40, 2)
KVO_FIXED_RECORD_TYPE(ozm_aes_vstring, 40, 2)
KVO_FIXED_RECORD_TYPE(acl_handle, 32, 1)
KVO_FIXED_RECORD_TYPE(kvo_handle_name, 32, 1)
KVO_FIXED_RECORD_TYPE(if_name, 32, 1)
KVO_FIXED_RECORD_TYPE(route_map_name, 32, 1)

}  // namespace kvo::str
