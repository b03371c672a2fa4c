// The runtime handle of the C++ API (kvo::handle), which every instance
// is made on. Part of <kvo_comm/kvo_comm.hpp>.
#ifndef KVO_COMM_CPP_HANDLE_HPP
#define KVO_COMM_CPP_HANDLE_HPP

#include <kvo_comm/cpp_std.hpp>

#ifdef KVO_COMM_CPP20

#include <ozm/ozm_platform.h>

#include <cstdint>
#include <utility>

namespace kvo {

// A runtime handle and the object id the C++ API passes with it. Made by
// handle() (owned: freed by the destructor) or handle::wrap (the caller's,
// never freed here). Instances keep the raw handle: the handle must outlive
// every instance made through it.
class handle {
  public:
    handle() noexcept : h_(ozm_handle_new()), owned_(true) {}
    ~handle() {
        if (owned_ && h_ != nullptr) ozm_handle_free(h_);
    }
    handle(handle &&o) noexcept : h_(std::exchange(o.h_, nullptr)), oid_(o.oid_), owned_(o.owned_) {}
    handle &operator=(handle &&o) noexcept {
        if (this != &o) {
            if (owned_ && h_ != nullptr) ozm_handle_free(h_);
            h_ = std::exchange(o.h_, nullptr);
            oid_ = o.oid_;
            owned_ = o.owned_;
        }
        return *this;
    }
    handle(const handle &) = delete;
    handle &operator=(const handle &) = delete;

    // A handle the caller owns; the object id goes with every call.
    static handle wrap(ozm_handle_t *h, uint32_t oid = 1) noexcept { return handle(h, oid); }

    // False when the runtime could not make a handle (no memory).
    bool valid() const noexcept { return h_ != nullptr; }
    explicit operator bool() const noexcept { return valid(); }
    ozm_handle_t *get() const noexcept { return h_; }
    uint32_t oid() const noexcept { return oid_; }
    void set_oid(uint32_t oid) noexcept { oid_ = oid; }
    void set_tracking(ozm_tracking mode) noexcept {
        if (h_ != nullptr) ozm_handle_set_tracking(h_, mode);
    }

  private:
    handle(ozm_handle_t *h, uint32_t oid) noexcept : h_(h), oid_(oid), owned_(false) {}
    ozm_handle_t *h_ = nullptr;
    uint32_t oid_ = 1;
    bool owned_ = false;
};

}  // namespace kvo

#endif  // C++20
#endif
