// The enumerations and the flag type in the C++ API: what is known of
// each enum class (enum_traits, generated), its conversions and names, the
// value accessors of their instances and the flags class. Part of
// <kvo_comm/kvo_comm.hpp>.
#ifndef KVO_COMM_CPP_ENUMERATION_HPP
#define KVO_COMM_CPP_ENUMERATION_HPP

#include <kvo_comm/cpp_std.hpp>

#ifdef KVO_COMM_CPP20

#include <kvo_comm/cpp_result.hpp>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ostream>
#include <string_view>

namespace kvo {

// What the C++ API knows of an enumeration E (generated per enumeration):
// name, values and names in declaration order, and the values that travel
// in another form (user value, wire value).
template <class E>
struct enum_traits;
template <class E>
concept enumeration = requires { enum_traits<E>::name; };

template <enumeration E>
constexpr uint32_t to_underlying(E e) noexcept { return static_cast<uint32_t>(e); }
// The value as it travels in the marshalled form.
template <enumeration E>
constexpr uint32_t to_wire(E e) noexcept {
    for (auto [user, wire] : enum_traits<E>::wire_forms)
        if (user == static_cast<uint32_t>(e)) return wire;
    return static_cast<uint32_t>(e);
}
// The enumerator whose value is `v`, if there is one.
template <enumeration E>
constexpr std::optional<E> from_value(uint32_t v) noexcept {
    for (E e : enum_traits<E>::values)
        if (static_cast<uint32_t>(e) == v) return e;
    return std::nullopt;
}
// The enumerator that travels as `w`, if there is one.
template <enumeration E>
constexpr std::optional<E> from_wire(uint32_t w) noexcept {
    for (E e : enum_traits<E>::values)
        if (to_wire(e) == w) return e;
    return std::nullopt;
}
// The enumerator's name (its XML element); empty for a value it does not name.
template <enumeration E>
constexpr std::string_view to_string(E e) noexcept {
    for (size_t i = 0; i < std::size(enum_traits<E>::values); ++i)
        if (enum_traits<E>::values[i] == e) return enum_traits<E>::names[i];
    return {};
}
template <enumeration E>
std::ostream &operator<<(std::ostream &os, E e) {
    const std::string_view s = to_string(e);
    return s.empty() ? os << static_cast<uint32_t>(e) : os << s;
}

// The value accessors of an enumeration's instances: E is the enumeration's
// enum class.
template <class B, class E>
class enum_api : public B {
  public:
    using B::B;
    using value_type = E;
    result<E> value() const {
        auto v = this->call(B::descriptor::fn_get_value, B::descriptor::get_value);
        if (!v) return v.error();
        return static_cast<E>(*v);
    }
    result<void> set_value(E v)
        requires B::writable
    {
        return this->call(B::descriptor::fn_set_value, B::descriptor::set_value, static_cast<uint32_t>(v));
    }
};

// The value accessors of the flag type's instances: F is its flags class,
// F::count its number of flags.
template <class B, class F>
class flag_api : public B {
  public:
    using B::B;
    using value_type = F;
    result<F> value() const {
        uint32_t bits = 0;
        for (uint32_t bit = 0; bit < F::count; ++bit) {
            auto v = this->call(B::descriptor::fn_get_value, B::descriptor::get_value, bit);
            if (!v) return v.error();
            if (*v != 0) bits |= 1u << bit;
        }
        return F::from_wire(bits);
    }
    result<void> set_value(F f)
        requires B::writable
    {
        for (uint32_t bit = 0; bit < F::count; ++bit) {
            auto r = this->call(B::descriptor::fn_set_value, B::descriptor::set_value, bit,
                                static_cast<uint32_t>((f.to_wire() >> bit) & 1u));
            if (!r) return r;
        }
        return {};
    }
    result<bool> test(typename F::bit b) const {
        auto v = this->call(B::descriptor::fn_get_value, B::descriptor::get_value, static_cast<uint32_t>(b));
        if (!v) return v.error();
        return *v != 0;
    }
    result<void> set(typename F::bit b, bool on = true)
        requires B::writable
    {
        return this->call(B::descriptor::fn_set_value, B::descriptor::set_value, static_cast<uint32_t>(b),
                          static_cast<uint32_t>(on));
    }
};

// A set of flags of a flag type; Bit is the enum class of its bit numbers.
template <class Bit, uint32_t Count>
class basic_flags {
  public:
    using bit = Bit;
    static constexpr uint32_t count = Count;
    static constexpr uint32_t all_bits = Count >= 32 ? ~0u : (1u << Count) - 1u;

    constexpr basic_flags() noexcept = default;
    constexpr basic_flags(Bit b) noexcept : bits_(1u << static_cast<uint32_t>(b)) {}
    // The flags of a wire value; bits that name no flag are dropped.
    static constexpr basic_flags from_wire(uint32_t wire) noexcept { return basic_flags(wire & all_bits, 0); }
    // Whether every set bit of the wire value names a flag.
    static constexpr bool is_valid(uint32_t wire) noexcept { return (wire & ~all_bits) == 0; }
    constexpr uint32_t to_wire() const noexcept { return bits_; }
    constexpr bool test(Bit b) const noexcept { return (bits_ >> static_cast<uint32_t>(b)) & 1u; }
    constexpr bool none() const noexcept { return bits_ == 0; }
    constexpr basic_flags &set(Bit b, bool on = true) noexcept {
        bits_ = on ? bits_ | (1u << static_cast<uint32_t>(b)) : bits_ & ~(1u << static_cast<uint32_t>(b));
        return *this;
    }
    friend constexpr basic_flags operator|(basic_flags a, basic_flags b) noexcept {
        return basic_flags(a.bits_ | b.bits_, 0);
    }
    friend constexpr basic_flags operator&(basic_flags a, basic_flags b) noexcept {
        return basic_flags(a.bits_ & b.bits_, 0);
    }
    friend constexpr basic_flags operator^(basic_flags a, basic_flags b) noexcept {
        return basic_flags(a.bits_ ^ b.bits_, 0);
    }
    constexpr basic_flags operator~() const noexcept { return basic_flags(~bits_ & all_bits, 0); }
    friend constexpr bool operator==(basic_flags, basic_flags) noexcept = default;

  private:
    constexpr basic_flags(uint32_t bits, int) noexcept : bits_(bits) {}
    uint32_t bits_ = 0;
};

}  // namespace kvo

#endif  // C++20
#endif
