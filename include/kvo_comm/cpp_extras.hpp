// More of the C++ API: ordering by the library's compare, enumerators from
// their names, member visitation (generated: <kvo_comm/cpp_members.hpp>)
// and the text forms of addresses. Header-only, nothing
// exported: include it after (or instead of) <kvo_comm/kvo_comm.hpp>.
#ifndef KVO_COMM_CPP_EXTRAS_HPP
#define KVO_COMM_CPP_EXTRAS_HPP

#include <kvo_comm/cpp_members.hpp>
#include <kvo_comm/kvo_comm.hpp>

#include <array>
#include <compare>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace kvo {

// ---- ordering ----------------------------------------------------------------

// Instances and views of one type order as the library's compare does, so
// they serve as std::map / std::set keys (an empty object orders first).
template <class D, class O>
std::strong_ordering operator<=>(const basic_ref<D, O> &a, const basic_ref<D, O> &b) noexcept {
    const int32_t c = a.compare(b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// ---- enumerators by name -------------------------------------------------------

// The enumerator named `name` (its XML element name), if E has one.
template <enumeration E>
constexpr std::optional<E> from_string(std::string_view name) noexcept {
    for (size_t i = 0; i < std::size(enum_traits<E>::values); ++i)
        if (enum_traits<E>::names[i] == name) return enum_traits<E>::values[i];
    return std::nullopt;
}

// ---- address text forms --------------------------------------------------------

// Dotted quad of an IPv4 address held as a number (first octet in the high byte).
inline std::string ipv4_text(uint32_t a) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        s += std::to_string((a >> shift) & 0xFFu);
        if (shift) s += '.';
    }
    return s;
}

// A dotted quad: four decimal octets of 0 to 255, no leading zeros (which
// some readers take for octal), nothing else.
constexpr std::optional<uint32_t> parse_ipv4(std::string_view s) noexcept {
    uint32_t out = 0;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part) {
            if (i >= s.size() || s[i] != '.') return std::nullopt;
            ++i;
        }
        const size_t start = i;
        uint32_t v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) v = v * 10 + uint32_t(s[i++] - '0');
        if (i == start || v > 255 || (i - start > 1 && s[start] == '0')) return std::nullopt;
        out = out << 8 | v;
    }
    if (i != s.size()) return std::nullopt;
    return out;
}

// An IPv6 address in the recommended form: lower-case hex groups without
// leading zeros, the longest run of two or more zero groups (the first of
// equal runs) as "::".
inline std::string ipv6_text(std::span<const uint8_t, 16> a) {
    uint16_t g[8];
    for (int i = 0; i < 8; ++i) g[i] = uint16_t(a[2 * i] << 8 | a[2 * i + 1]);
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0) ++j;
        if (j - i > best_len) best = i, best_len = j - i;
        i = j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            s += "::";
            i += best_len - 1;
            continue;
        }
        if (!s.empty() && s.back() != ':') s += ':';
        bool lead = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned d = (g[i] >> shift) & 0xFu;
            if (d == 0 && lead && shift) continue;
            lead = false;
            s += hex[d];
        }
    }
    return s;
}

// Any text form of an IPv6 address: groups of one to four hex digits, at
// most one "::", and an IPv4 dotted quad as the last 32 bits.
constexpr std::optional<std::array<uint8_t, 16>> parse_ipv6(std::string_view s) noexcept {
    uint16_t head[8] = {}, tail[8] = {};
    int nh = 0, nt = 0;
    bool gap = false;
    size_t i = 0;
    if (s.substr(0, 2) == "::") {
        gap = true;
        i = 2;
    } else if (!s.empty() && s[0] == ':') {
        return std::nullopt;
    }
    while (i < s.size()) {
        uint16_t *groups = gap ? tail : head;
        int &n = gap ? nt : nh;
        if (nh + nt >= 8) return std::nullopt;
        // An embedded dotted quad ends the address.
        const size_t colon = s.find(':', i);
        const std::string_view piece = s.substr(i, colon == std::string_view::npos ? s.size() - i : colon - i);
        if (colon == std::string_view::npos && piece.find('.') != std::string_view::npos) {
            const auto v4 = parse_ipv4(piece);
            if (!v4 || nh + nt > 6) return std::nullopt;
            groups[n++] = uint16_t(*v4 >> 16);
            groups[n++] = uint16_t(*v4 & 0xFFFFu);
            i = s.size();
            break;
        }
        if (piece.empty() || piece.size() > 4) return std::nullopt;
        uint16_t v = 0;
        for (char c : piece) {
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return std::nullopt;
            v = uint16_t(v << 4 | d);
        }
        groups[n++] = v;
        i += piece.size();
        if (i == s.size()) break;
        ++i;  // the ':'
        if (i < s.size() && s[i] == ':') {
            if (gap) return std::nullopt;
            gap = true;
            ++i;
        } else if (i == s.size()) {
            return std::nullopt;  // a trailing single ':'
        }
    }
    if (gap ? nh + nt > 7 : nh != 8) return std::nullopt;
    std::array<uint8_t, 16> out{};
    uint16_t g[8] = {};
    for (int k = 0; k < nh; ++k) g[k] = head[k];
    for (int k = 0; k < nt; ++k) g[8 - nt + k] = tail[k];
    for (int k = 0; k < 8; ++k) out[2 * k] = uint8_t(g[k] >> 8), out[2 * k + 1] = uint8_t(g[k]);
    return out;
}

// The text form of an ipv4_addr or ipv6_addr instance, and setting one from text.
template <class B>
result<std::string> to_text(const ipv4_addr_api<B> &x) {
    auto a = x.addr();
    if (!a) return a.error();
    return ipv4_text(*a);
}
template <class B>
result<std::string> to_text(const ipv6_addr_api<B> &x) {
    auto a = x.addr();
    if (!a) return a.error();
    return ipv6_text(*a);
}
template <class B>
    requires B::writable
result<void> from_text(ipv4_addr_api<B> &x, std::string_view text) {
    const auto a = parse_ipv4(text);
    if (!a) return detail::make_error(22, "ipv4_addr_addr_set_value", "not a dotted quad");
    return x.set_addr(*a);
}
template <class B>
    requires B::writable
result<void> from_text(ipv6_addr_api<B> &x, std::string_view text) {
    const auto a = parse_ipv6(text);
    if (!a) return detail::make_error(22, "ipv6_addr_addr_set_mem", "not an IPv6 address");
    return x.set_addr(*a);
}

}  // namespace kvo

#endif
