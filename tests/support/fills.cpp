// A value for every member of every record and of the flag type, written
// through the C API, for the round-trip tests.
#include "support/fills.hpp"

#include <kvo_comm/kvo_comm.h>

#include <cstring>

namespace kvotest {

namespace {

// The length handed to the setter is strlen, so the terminating zero isn't counted: "acl-in" goes
// in as 6. The cast to 16 bits means a text must stay within 65535 bytes.
void text(void (*set)(ozm_handle_t *, uint32_t, void *, const char *, uint16_t, uint32_t *), ozm_handle_t *h,
          void *i, uint32_t *s, const char *t) {
    set(h, 1, i, t, static_cast<uint16_t>(strlen(t)), s);
}
// Counterpart of text() for setters that take a 32-bit length. The two can't be merged by a cast
// of the length alone, because the function pointer type has to match the setter's signature
// exactly.
void vtext(void (*set)(ozm_handle_t *, uint32_t, void *, const char *, uint32_t, uint32_t *), ozm_handle_t *h,
           void *i, uint32_t *s, const char *t) {
    set(h, 1, i, t, static_cast<uint32_t>(strlen(t)), s);
}
// N must be spelled out by the caller, since the setter's plain pointer parameter says nothing
// about how many bytes the member holds.
template <size_t N>
void bytes(void (*set)(ozm_handle_t *, uint32_t, void *, const uint8_t *, int32_t, uint32_t *), ozm_handle_t *h,
           void *i, uint32_t *s) {
    uint8_t b[N];
    // Gives distinct, non-zero bytes, so a shifted or swapped byte shows up: bytes<6> writes A0 A3
    // A6 A9 AC AF. The largest size used here, 32, ends at 0xFD; a 33rd byte would wrap to 0.
    for (size_t k = 0; k < N; ++k) b[k] = static_cast<uint8_t>(0xA0 + 3 * k);
    set(h, 1, i, b, static_cast<int32_t>(N), s);
}

}  // namespace

// A value for every member of every type.
const std::map<std::string, Fill> &fills() {
    // Built on the first call and shared afterwards, so the entries must hold no state. They pass
    // the status pointer on from call to call without reading it; checking it is left to the
    // caller.
    static const std::map<std::string, Fill> f = {
        {"timestamp", [](ozm_handle_t *h, void *i, uint32_t *s) { timestamp_set_all(h, 1, i, 5, 250, s); }},
        {"ozm_vstring",
         [](ozm_handle_t *h, void *i, uint32_t *s) { vtext(ozm_vstring_vstring_set, h, i, s, "a <counted> text"); }},
        {"ozm_aes_password_vstring",
         [](ozm_handle_t *h, void *i, uint32_t *s) {
             ozm_aes_password_vstring_version_set_value(h, 1, i, 3, s);
             // A bare ampersand is not legal in XML text, so this value survives an XML round trip
             // only if it is escaped on the way out and restored on the way in.
             vtext(ozm_aes_password_vstring_password_set, h, i, s, "s3cr&t");
         }},
        {"ozm_aes_vstring",
         [](ozm_handle_t *h, void *i, uint32_t *s) {
             // The two bytes differ, so a byte-order mix-up would read back as 0x3412 instead of
             // passing unnoticed.
             ozm_aes_vstring_version_set_value(h, 1, i, 0x1234, s);
             vtext(ozm_aes_vstring_aes_string_set, h, i, s, "ciphered");
         }},
        {"ozm_password_vstring",
         [](ozm_handle_t *h, void *i, uint32_t *s) { vtext(ozm_password_vstring_password_set, h, i, s, "hunter2"); }},
        {"ozm_username_vstring",
         [](ozm_handle_t *h, void *i, uint32_t *s) { vtext(ozm_username_vstring_username_set, h, i, s, "admin"); }},
        {"if_handle", [](ozm_handle_t *h, void *i, uint32_t *s) { if_handle_set_all(h, 1, i, 0xDEADBEEF, s); }},
        {"acl_handle", [](ozm_handle_t *h, void *i, uint32_t *s) { text(acl_handle_name_set, h, i, s, "acl-in"); }},
        {"kvo_handle_name",
         [](ozm_handle_t *h, void *i, uint32_t *s) { text(kvo_handle_name_name_set, h, i, s, "handle 7"); }},
        {"if_name",
         [](ozm_handle_t *h, void *i, uint32_t *s) {
             // 18 is the length of the literal without its terminator, counted by hand; change
             // both together.
             if_name_name_set(h, 1, i, "GigabitEthernet0/1", 18, s);
         }},
        {"route_map_name",
         [](ozm_handle_t *h, void *i, uint32_t *s) { text(route_map_name_str_set, h, i, s, "rm-out"); }},
        {"kvo_bytestr",
         [](ozm_handle_t *h, void *i, uint32_t *s) {
             // Starts with a zero byte and includes 0x7F and 0x80, the values on either side of
             // the sign bit, so code that treats the run as a C string or as signed characters
             // gives a different result.
             const uint8_t b[] = {0, 1, 0xFF, 0x7F, 0x80, 9};
             kvo_bytestr_bytes_set_mem(h, 1, i, b, sizeof b, s);
         }},
        {"acl_index", [](ozm_handle_t *h, void *i, uint32_t *s) { acl_index_set_all(h, 1, i, 42, s); }},
        {"en_address", [](ozm_handle_t *h, void *i, uint32_t *s) { bytes<6>(en_address_addr_set_mem, h, i, s); }},
        {"time_second",
         [](ozm_handle_t *h, void *i, uint32_t *s) { time_second_time_set(h, 1, i, "12:34:56", 8, s); }},
        {"addr_length", [](ozm_handle_t *h, void *i, uint32_t *s) { addr_length_set_all(h, 1, i, 24, s); }},
        {"ipv4_addr", [](ozm_handle_t *h, void *i, uint32_t *s) { ipv4_addr_set_all(h, 1, i, 0xC0A80001, s); }},
        {"ipv6_addr", [](ozm_handle_t *h, void *i, uint32_t *s) { bytes<16>(ipv6_addr_addr_set_mem, h, i, s); }},
        {"ipv4_maddr", [](ozm_handle_t *h, void *i, uint32_t *s) { bytes<8>(ipv4_maddr_addr_set_mem, h, i, s); }},
        {"ipv6_maddr", [](ozm_handle_t *h, void *i, uint32_t *s) { bytes<32>(ipv6_maddr_addr_set_mem, h, i, s); }},
        {"ip_address",
         [](ozm_handle_t *h, void *i, uint32_t *s) {
             void *kept = ipv4_addr_create(h, 1);  // not live afterwards: not carried
             ipv4_addr_set_all(h, 1, kept, 0x0A000001, s);
             ip_address_v4_set(h, 1, i, kept, s);
             void *v6 = ipv6_addr_create(h, 1);
             bytes<16>(ipv6_addr_addr_set_mem, h, v6, s);
             ip_address_v6_set(h, 1, i, v6, s);
             // The length is a nested record, so it is filled in place through the pointer its
             // getter returns, independently of the address choice above.
             addr_length_set_all(h, 1, ip_address_length_get(h, 1, i, s), 64, s);
         }},
        {"vrf_name", [](ozm_handle_t *h, void *i, uint32_t *s) { text(vrf_name_str_set, h, i, s, "blue"); }},
        {"vrf_info",
         [](ozm_handle_t *h, void *i, uint32_t *s) {
             // Covers just the two numbers. The name is a nested record that set_all takes no
             // argument for, hence the separate step through its getter.
             vrf_info_set_all(h, 1, i, 100, 7, s);
             text(vrf_name_str_set, h, vrf_info_name_get(h, 1, i, s), s, "vrf-blue");
         }},
        {"rg_name", [](ozm_handle_t *h, void *i, uint32_t *s) { text(rg_name_str_set, h, i, s, "group"); }},
        {"rg_info_new",
         [](ozm_handle_t *h, void *i, uint32_t *s) {
             rg_info_new_set_all(h, 1, i, 9, s);
             text(rg_name_str_set, h, rg_info_new_name_get(h, 1, i, s), s, "rg-9");
         }},
        {"stat_counters",
         [](ozm_handle_t *h, void *i, uint32_t *s) { stat_counters_set_all(h, 1, i, 1ull << 40, 77, s); }},
        {"ozm_binidx", [](ozm_handle_t *h, void *i, uint32_t *s) { ozm_binidx_set_all(h, 1, i, 3, 0xFFFFFFFF, s); }},
        {"channel_state",
         [](ozm_handle_t *h, void *i, uint32_t *s) {
             // Two calls that differ in position, 0 and 3, leave a gap between the flags set, so a
             // mix-up of positions is visible where a solid run from 0 could hide it.
             channel_state_set_value(h, 1, i, 0, 1, s);
             channel_state_set_value(h, 1, i, 3, 1, s);
         }},
    };
    return f;
}


}  // namespace kvotest
