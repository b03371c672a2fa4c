// The C++ API's parts that every type shares: results, the handle, the
// templates that turn a type's descriptor (its C functions, generated in
// <kvo_comm/kvo_comm.hpp>) into owning instances and non-owning views, and
// those of enumerations and the flag type.
// Include <kvo_comm/kvo_comm.hpp>, not this header.
#ifndef KVO_COMM_CPP_CORE_HPP
#define KVO_COMM_CPP_CORE_HPP

#include <kvo_comm/cpp_std.hpp>

#ifdef KVO_COMM_CPP20

#include <kvo_comm/kvo_comm.h>

#include <kvo_comm/cpp_enumeration.hpp>
#include <kvo_comm/cpp_handle.hpp>
#include <kvo_comm/cpp_instance.hpp>
#include <kvo_comm/cpp_result.hpp>

#include <cstddef>

namespace kvo {

// The type list of a family, for generic code (and typed tests).
template <class... T>
struct type_list {
    static constexpr size_t size = sizeof...(T);
};

}  // namespace kvo

#endif  // C++20
#endif
