// The results of the C++ API: result<T>, the value or the error_info of
// an operation that can fail, and how both print. Part of
// <kvo_comm/kvo_comm.hpp>.
#ifndef KVO_COMM_CPP_RESULT_HPP
#define KVO_COMM_CPP_RESULT_HPP

#include <kvo_comm/cpp_std.hpp>

#ifdef KVO_COMM_CPP20

#include <kvo_comm/errors.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace kvo {

// What a failed operation reports: the library's error number (an errno
// value: 2, 12, 22, 28, 43, 90; kvo_strerror names it) and a message naming
// the C function that failed, with the library's own text where it gives one
// (from_xml).
class error_info {
  public:
    error_info(uint32_t code, std::string message) : code_(code), message_(std::move(message)) {}
    uint32_t code() const noexcept { return code_; }
    const std::string &message() const noexcept { return message_; }
    std::error_code error_code() const noexcept {
        return {static_cast<int>(code_), std::generic_category()};
    }

  private:
    uint32_t code_;
    std::string message_;
};

namespace detail {

inline error_info make_error(uint32_t code, const char *what, std::string_view detail = {}) {
    std::string m = what;
    m += ": ";
    if (!detail.empty()) {
        m.append(detail);
        m += ", ";
    }
    m += kvo_strerror(code);
    m += " (error ";
    m += std::to_string(code);
    m += ')';
    return {code, std::move(m)};
}

[[noreturn]] inline void bad_access(const error_info &e) {
    std::fprintf(stderr, "kvo::result::value() of a failed result: %s\n", e.message().c_str());
    std::abort();
}

// What `->` on a temporary result of an owning class gives: an object of the
// class's `temporary` form over the same instance, which has every operation
// but those that lend a view or a span into the instance (they would outlive
// the result). It lives until the end of the full expression.
template <class X>
struct temporary_arrow {
    X x;
    X *operator->() noexcept { return &x; }
};
template <class T>
concept owning_class = requires { typename T::temporary; };

}  // namespace detail

// The result of every operation that can fail: a value or an error_info.
// [[nodiscard]]: a result that is dropped is a compile-time warning (an error
// under -Werror). value() on a failed result aborts with the message; test
// with has_value() / operator bool, or use value_or(). A temporary result of
// an owning class (`kvo::vrf_info::create(h)`) lends nothing: `->` on it
// reaches the operations that return values (`create(h)->marshal()`), not
// the member views and spans, and value() / `*` of it is an rvalue, from
// which no view is taken either.
template <class T>
class [[nodiscard]] result {
  public:
    using value_type = T;
    result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    result(error_info e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }
    T &value() & {
        if (!has_value()) detail::bad_access(error());
        return std::get<0>(v_);
    }
    const T &value() const & {
        if (!has_value()) detail::bad_access(error());
        return std::get<0>(v_);
    }
    T &&value() && {
        if (!has_value()) detail::bad_access(error());
        return std::get<0>(std::move(v_));
    }
    const T &&value() const && {
        if (!has_value()) detail::bad_access(error());
        return std::get<0>(std::move(v_));
    }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T &&operator*() && { return std::move(*this).value(); }
    const T &&operator*() const && { return std::move(*this).value(); }
    T *operator->() & { return &value(); }
    const T *operator->() const & { return &value(); }
    auto operator->() && {
        if constexpr (detail::owning_class<T>) {
            T &v = value();
            return detail::temporary_arrow<typename T::temporary>{{v.handle_ptr(), v.oid(), v.raw()}};
        } else {
            return &value();
        }
    }
    void operator->() const && requires detail::owning_class<T> = delete;
    // The value, or `other` (converted to T) on a failed result.
    template <class U>
    T value_or(U &&other) const & {
        return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(other));
    }
    template <class U>
    T value_or(U &&other) && {
        return has_value() ? std::get<0>(std::move(v_)) : static_cast<T>(std::forward<U>(other));
    }
    // The error; only on a failed result.
    const error_info &error() const & { return std::get<1>(v_); }
    error_info error() && { return std::get<1>(std::move(v_)); }
    uint32_t code() const noexcept { return has_value() ? 0 : std::get<1>(v_).code(); }

  private:
    std::variant<T, error_info> v_;
};

template <>
class [[nodiscard]] result<void> {
  public:
    using value_type = void;
    result() = default;
    result(error_info e) : e_(std::move(e)) {}
    bool has_value() const noexcept { return !e_; }
    explicit operator bool() const noexcept { return has_value(); }
    void value() const {
        if (e_) detail::bad_access(*e_);
    }
    const error_info &error() const & { return *e_; }
    error_info error() && { return std::move(*e_); }
    uint32_t code() const noexcept { return e_ ? e_->code() : 0; }

  private:
    std::optional<error_info> e_;
};

inline std::ostream &operator<<(std::ostream &os, const error_info &e) { return os << e.message(); }
// A result prints as its value, or as its error's message in angle brackets
// (as an instance whose text form fails prints); result<void> as nothing or
// the message.
template <class T>
    requires requires(std::ostream &os, const T &v) { os << v; }
std::ostream &operator<<(std::ostream &os, const result<T> &r) {
    if (!r) return os << '<' << r.error().message() << '>';
    if constexpr (std::is_same_v<T, uint8_t>)
        return os << static_cast<unsigned>(*r);  // a byte or state flag prints as its number
    else
        return os << *r;
}
inline std::ostream &operator<<(std::ostream &os, const result<void> &r) {
    if (!r) os << '<' << r.error().message() << '>';
    return os;
}

}  // namespace kvo

#endif  // C++20
#endif
