// The templates that turn a type's descriptor (its C functions, generated
// in <kvo_comm/kvo_comm.hpp>) into owning instances and non-owning views,
// with the operations every type has. Part of <kvo_comm/kvo_comm.hpp>.
#ifndef KVO_COMM_CPP_INSTANCE_HPP
#define KVO_COMM_CPP_INSTANCE_HPP

#include <kvo_comm/cpp_std.hpp>

#ifdef KVO_COMM_CPP20

#include <kvo_comm/cpp_handle.hpp>
#include <kvo_comm/cpp_result.hpp>
#include <ozm/ozm_platform.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kvo {

namespace detail {

constexpr uint32_t no_instance = 22;  // an operation on an empty (moved-from) object

// Whether v arrives unchanged as the C parameter type T (an unsigned
// integer): a negative value or one above T's maximum would be stored cut.
template <class T, std::integral V>
constexpr bool holds(V v) noexcept {
    static_assert(std::is_unsigned_v<T>);
    if constexpr (std::is_same_v<V, bool>)
        return true;
    else if constexpr (std::is_signed_v<V>)
        return v >= 0 && static_cast<std::make_unsigned_t<V>>(v) <= std::numeric_limits<T>::max();
    else
        return v <= std::numeric_limits<T>::max();
}

// Runs a writer (print, to_xml) into a string that grows while the writer
// reports no space (28) or a message too long (90).
template <class Write>
result<std::string> grow_text(const char *what, uint32_t first, Write write) {
    std::string s;
    for (uint64_t size = first < 64 ? 64 : first;; size *= 2) {
        if (size > (uint64_t{1} << 30)) return make_error(90, what);
        s.resize(static_cast<size_t>(size));
        uint32_t slot = 0;
        const uint32_t n = write(s.data(), static_cast<uint32_t>(size), slot);
        if (slot == 0) {
            s.resize(n < size ? n : static_cast<size_t>(size));
            return s;
        }
        if (slot != 28 && slot != 90) return make_error(slot, what);
    }
}

struct xml_doc {
    ozm_xml_doc_t doc;
    ~xml_doc() {
        if (doc != nullptr) ozm_xml_free(doc);
    }
};

template <class T>
constexpr bool fits(size_t n) noexcept { return n <= static_cast<size_t>(std::numeric_limits<T>::max()); }
inline const char *text_data(std::string_view v) noexcept { return v.data() != nullptr ? v.data() : ""; }
template <class T>
T text_size(std::string_view v) noexcept {
    return fits<T>(v.size()) ? static_cast<T>(v.size()) : std::numeric_limits<T>::max();
}

template <class D>
concept has_clone = requires { D::clone; };
template <class D>
concept sized_by_type = std::is_invocable_v<decltype(D::len)>;
// An enumeration's descriptor: its value is read whole (the flag type's a bit at a time).
template <class D>
concept is_enumeration = std::is_invocable_v<decltype(D::get_value), ozm_handle_t *, uint32_t, void *, uint32_t *>;

}  // namespace detail

// What instances and views share: the raw instance with its handle and
// object id, and the operations every type has. D is the type's descriptor;
// Owned is the owning class (what clone() returns).
template <class D, class Self>
class basic_instance;

template <class D, class Owned>
class basic_ref {
  public:
    using descriptor = D;
    // Whether the object writes its instance (false for a read-only view).
    static constexpr bool writable = true;
    // Whether it owns its instance (an owning class lends only as an lvalue).
    static constexpr bool owning = false;
    // Whether it lends views and spans into its instance (not the temporary
    // form that `->` of a temporary result gives).
    static constexpr bool lends = true;
    static constexpr std::string_view type_name() noexcept { return D::name; }

    void *raw() const noexcept { return inst_; }
    ozm_handle_t *handle_ptr() const noexcept { return h_; }
    uint32_t oid() const noexcept { return oid_; }
    bool empty() const noexcept { return inst_ == nullptr; }

    // The length of the marshalled form (on a tracked handle the library's
    // upper bound of it).
    uint32_t marshalled_len() const noexcept {
        if constexpr (detail::sized_by_type<D>)
            return D::len();
        else
            return inst_ ? D::len(h_, oid_, inst_) : 0;
    }
    // The marshalled form into the caller's bytes; the number written. Bytes
    // too short for the form, state bytes included, are refused (90).
    result<size_t> marshal(std::span<uint8_t> out) const {
        if (inst_ == nullptr) return missing("marshal");
        const int32_t room = out.size() > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(out.size());
        uint32_t slot = 0;
        const uint32_t n = D::marshal(h_, oid_, out.data(), inst_, room, &slot);
        if (slot != 0) return detail::make_error(slot, D::fn_marshal);
        return size_t{n};
    }
    // The marshalled form into `out` (its capacity is reused), sized from
    // the form's length and grown while the form does not fit (ra data,
    // which the length does not count).
    result<void> marshal(std::vector<uint8_t> &out) const {
        if (inst_ == nullptr) return missing("marshal");
        const uint64_t size = uint64_t{marshalled_len()};
        if (size > 0x7FFFFFFFu) return detail::make_error(90, D::fn_marshal);
        out.resize(static_cast<size_t>(size));
        uint32_t slot = 0;
        const uint32_t n = D::marshal(h_, oid_, out.data(), inst_, static_cast<int32_t>(size), &slot);
        if (slot == 0) [[likely]] {
            out.resize(n);
            return {};
        }
        if (slot != 0 && slot != 90) return detail::make_error(slot, D::fn_marshal);
        return marshal_grown(out, size < 8 ? 16 : size * 2);
    }
    result<std::vector<uint8_t>> marshal() const {
        std::vector<uint8_t> out;
        if (auto r = marshal(out); !r) return r.error();
        return out;
    }
    // Reads a marshalled form into this instance; the number of bytes it took.
    result<size_t> unmarshal(std::span<const uint8_t> in) {
        if (inst_ == nullptr) return missing("unmarshal");
        const int32_t room = in.size() > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(in.size());
        uint32_t slot = 0;
        const uint32_t n = D::unmarshal(h_, oid_, in.data(), inst_, room, 0, &slot);
        if (slot != 0) return detail::make_error(slot, D::fn_unmarshal);
        return size_t{n};
    }
    // The text form, under `name` (the type's name by default).
    result<std::string> print(std::string_view name = {}, uint32_t indent = 0) const {
        if (inst_ == nullptr) return missing("print");
        const std::string label(name.empty() ? D::name : name);
        return detail::grow_text(D::fn_print, 256, [&](char *buf, uint32_t room, uint32_t &slot) {
            return D::print(h_, oid_, buf, indent, label.c_str(), inst_, room, &slot);
        });
    }
    // The XML form, rooted at <name> (the type's name by default).
    result<std::string> to_xml(std::string_view name = {}) const {
        if (inst_ == nullptr) return missing("to_xml");
        const std::string label(name.empty() ? D::name : name);
        return detail::grow_text(D::fn_to_xml, 256, [&](char *buf, uint32_t room, uint32_t &slot) {
            return D::to_xml(h_, oid_, label.c_str(), buf, inst_, room, 0, &slot);
        });
    }
    // Reads this instance from an XML document rooted at <root> (the type's
    // name by default).
    result<void> from_xml(std::string_view xml, std::string_view root = {}) {
        if (inst_ == nullptr) return missing("from_xml");
        // The parser stops at a zero byte: what follows would be dropped unread.
        if (xml.find('\0') != std::string_view::npos)
            return detail::make_error(22, D::fn_from_xml, "the document holds a zero byte");
        char msg[512] = "";
        detail::xml_doc doc{ozm_xml_parse(xml.data(), xml.size(), msg, sizeof msg)};
        if (doc.doc == nullptr) return detail::make_error(22, D::fn_from_xml, msg);
        const std::string path = "/" + std::string(root.empty() ? D::name : root);
        if constexpr (!detail::has_clone<D>) {
            // An enumeration's or the flag type's reader looks for its
            // enumerator elements below the path and reports no missing
            // element in the slot: the element itself must be there.
            uint32_t count = 0;
            const uint32_t r = xml_get_element_nodecount(doc.doc, path.c_str(), &count);
            if (r != 0) return detail::make_error(r, D::fn_from_xml, "cannot look up " + path);
            if (count == 0) return detail::make_error(2, D::fn_from_xml, "no element " + path);
        }
        uint32_t slot = 0;
        msg[0] = '\0';
        D::from_xml(h_, oid_, path.c_str(), doc.doc, inst_, &slot, msg, static_cast<int32_t>(sizeof msg));
        // The reader says nothing when an element it needs is missing (2).
        if (slot == 2 && msg[0] == '\0')
            return detail::make_error(slot, D::fn_from_xml, "no element " + path + " or one it needs under it");
        if (slot != 0) return detail::make_error(slot, D::fn_from_xml, msg);
        // An enumeration with no enumerator element below it: the reader
        // keeps the value and leaves 2 in the handle's stored error; here
        // that is the error (the flag type reads such an element as no flag
        // to turn on).
        if constexpr (detail::is_enumeration<D>)
            if (h_->stored_error == 2)
                return detail::make_error(2, D::fn_from_xml, "no enumerator element under " + path);
        return {};
    }
    // A new instance with the same content, on the same handle.
    result<Owned> clone() const {
        if (inst_ == nullptr) return missing("clone");
        if constexpr (detail::has_clone<D>) {
            // The clone goes through the marshalled form in this buffer: sized
            // from the form's length, grown while it does not fit (90: ra data).
            uint8_t small[256];
            std::vector<uint8_t> big;
            uint8_t *buf = small;
            uint64_t size = sizeof small;
            const uint64_t need = uint64_t{marshalled_len()} + 2;
            while (size < need) size *= 2;
            for (;; size *= 2) {
                if (size > 0x7FFFFFFFu) return detail::make_error(90, D::fn_clone);
                if (size > sizeof small) {
                    big.resize(static_cast<size_t>(size));
                    buf = big.data();
                }
                void *dst = nullptr;
                uint32_t slot = 0;
                D::clone(h_, oid_, inst_, &dst, buf, static_cast<uint32_t>(size), &slot);
                if (slot == 0) return Owned::adopt(h_, oid_, dst);
                if (slot != 90) return detail::make_error(slot, D::fn_clone);
            }
        } else {
            void *dst = D::create(h_, oid_);
            if (dst == nullptr) return detail::make_error(12, D::fn_create);
            Owned copy = Owned::adopt(h_, oid_, dst);
            uint32_t slot = 0;
            D::set(h_, oid_, dst, inst_, &slot);
            if (slot != 0) return detail::make_error(slot, D::fn_set);
            return copy;
        }
    }
    // Three-way comparison of the content (the library's compare).
    int32_t compare(const basic_ref &o) const noexcept {
        if (inst_ == nullptr || o.inst_ == nullptr) return (inst_ != nullptr) - (o.inst_ != nullptr);
        return D::compare(inst_, o.inst_);
    }
    uint32_t hash(uint32_t seed = 0) const noexcept { return inst_ ? D::hash(inst_, seed) : seed; }

    friend bool operator==(const basic_ref &a, const basic_ref &b) noexcept { return a.compare(b) == 0; }
    friend std::ostream &operator<<(std::ostream &os, const basic_ref &r) {
        auto text = r.print();
        if (text)
            os << *text;
        else
            os << "<" << D::name << ": " << text.error().message() << ">";
        return os;
    }

  protected:
    basic_ref() = default;
    basic_ref(ozm_handle_t *h, uint32_t oid, void *inst) noexcept : h_(h), oid_(oid), inst_(inst) {}

    // marshal(vector) from `size` bytes on, doubling while the form does not fit.
    [[gnu::noinline]] result<void> marshal_grown(std::vector<uint8_t> &out, uint64_t size) const {
        for (;; size *= 2) {
            if (size > 0x7FFFFFFFu) return detail::make_error(90, D::fn_marshal);
            out.resize(static_cast<size_t>(size));
            uint32_t slot = 0;
            const uint32_t n = D::marshal(h_, oid_, out.data(), inst_, static_cast<int32_t>(size), &slot);
            if (slot == 0) {
                out.resize(n);
                return {};
            }
            if (slot != 0 && slot != 90) return detail::make_error(slot, D::fn_marshal);
        }
    }
    static error_info missing(const char *op) {
        return detail::make_error(detail::no_instance, D::name, std::string("no instance to ") + op);
    }

    // Calls a member operation `fn(h, oid, inst, args..., slot)` and turns its
    // slot into the result; `what` is the C function's name.
    template <class R, class... P, class... A>
    auto call(const char *what, R (*fn)(ozm_handle_t *, uint32_t, void *, P...), A &&...args) const
        -> result<R> {
        if (inst_ == nullptr) return missing(what);
        uint32_t slot = 0;
        if constexpr (std::is_void_v<R>) {
            fn(h_, oid_, inst_, std::forward<A>(args)..., &slot);
            if (slot != 0) return detail::make_error(slot, what);
            return {};
        } else {
            R r = fn(h_, oid_, inst_, std::forward<A>(args)..., &slot);
            if (slot != 0) return detail::make_error(slot, what);
            return r;
        }
    }
    // A member's text through `fn(h, oid, inst, buf, size, slot)`, growing
    // the buffer while the text does not fit (28).
    template <class Fn>
    result<std::string> read_text(const char *what, Fn fn, uint32_t hint) const {
        if (inst_ == nullptr) return missing(what);
        std::string s;
        for (uint64_t size = hint + 1u < 16u ? 16u : hint + 1u;; size *= 2) {
            if (size > (uint64_t{1} << 30)) return detail::make_error(28, what);
            s.assign(static_cast<size_t>(size), '\0');
            uint32_t slot = 0;
            fn(h_, oid_, inst_, s.data(), static_cast<uint32_t>(size), &slot);
            if (slot == 0) {
                s.resize(std::strlen(s.c_str()));
                return s;
            }
            if (slot != 28) return detail::make_error(slot, what);
        }
    }
    // A view of a member instance (embedded or referenced) that `fn` lends.
    template <class View>
    result<View> lend(const char *what, void *(*fn)(ozm_handle_t *, uint32_t, void *, uint32_t *)) const {
        auto p = call(what, fn);
        if (!p) return p.error();
        if (*p == nullptr) return detail::make_error(2, what, "no member instance");
        return View(h_, oid_, *p);
    }
    // Takes the live member out through `fn` (a _get_detach): an owned object.
    template <class M>
    result<M> take(const char *what, void *(*fn)(ozm_handle_t *, uint32_t, void *, uint32_t *)) {
        auto p = call(what, fn);
        if (!p) return p.error();
        if (*p == nullptr) return detail::make_error(2, what, "not the live member");
        return M::adopt(h_, oid_, *p);
    }
    // Gives `member` to this instance as the reference that `set` writes:
    // on success this instance owns it, and the instance the reference held
    // before (which nothing else owns) is destroyed. The member must come
    // from this handle: the instance destroys it through its own.
    template <class M>
    result<void> adopt_member(const char *get_name, void *(*get)(ozm_handle_t *, uint32_t, void *, uint32_t *),
                              const char *set_name, void (*set)(ozm_handle_t *, uint32_t, void *, void *, uint32_t *),
                              M &member) {
        if (member.empty()) return detail::make_error(22, set_name, "no member instance");
        if (member.handle_ptr() != h_) return detail::make_error(22, set_name, "member made on another handle");
        auto old = call(get_name, get);
        if (!old) return old.error();
        if (auto r = call(set_name, set, member.raw()); !r) return r;
        void *taken = member.release();
        if (*old != nullptr && *old != taken) M::adopt(h_, oid_, *old).reset();
        return {};
    }

    ozm_handle_t *h_ = nullptr;
    uint32_t oid_ = 0;
    void *inst_ = nullptr;

    template <class, class>
    friend class basic_ref;
};

// A non-owning view: an instance that another object owns (a member lent by
// its parent). It stays valid while the parent lives and keeps that member;
// views are only handed out by lvalue parents.
template <class D, class Owned>
class basic_view : public basic_ref<D, Owned> {
  public:
    basic_view(ozm_handle_t *h, uint32_t oid, void *inst) noexcept : basic_ref<D, Owned>(h, oid, inst) {}
};

// A read-only view: what a const parent lends (and what any instance or view
// of the type converts to). It reads, marshals, prints, compares and clones;
// its writers (set_..., detach_..., unmarshal, from_xml) do not compile.
template <class D, class Owned>
class basic_const_view : public basic_ref<D, Owned> {
  public:
    static constexpr bool writable = false;
    basic_const_view(ozm_handle_t *h, uint32_t oid, void *inst) noexcept : basic_ref<D, Owned>(h, oid, inst) {}
    basic_const_view(const basic_ref<D, Owned> &r) noexcept : basic_ref<D, Owned>(r.handle_ptr(), r.oid(), r.raw()) {}
    // A view of a temporary instance would dangle.
    template <class Self>
    basic_const_view(basic_instance<D, Self> &&) = delete;
    result<size_t> unmarshal(std::span<const uint8_t>) = delete;
    result<void> from_xml(std::string_view, std::string_view = {}) = delete;
};

// The temporary form of an owning class (`T::temporary`): what `->` of a
// temporary result reaches. It writes and reads the instance the result
// holds and returns values (marshal, print, clone, detach_..., a text or a
// number), but lends no view or span: the instance goes with the result at
// the end of the full expression.
template <class D, class Owned>
class basic_temporary : public basic_ref<D, Owned> {
  public:
    static constexpr bool lends = false;
    basic_temporary(ozm_handle_t *h, uint32_t oid, void *inst) noexcept : basic_ref<D, Owned>(h, oid, inst) {}
    basic_temporary(const basic_temporary &) = delete;
    basic_temporary &operator=(const basic_temporary &) = delete;
};

// An owning instance: made by create() (or the constructor), destroyed by the
// destructor, moved but never copied (clone() copies explicitly).
template <class D, class Self>
class basic_instance : public basic_ref<D, Self> {
    using base = basic_ref<D, Self>;

  public:
    static constexpr bool owning = true;
    // A new instance on `h`; empty() when the library could not make one
    // (create() reports why).
    explicit basic_instance(const handle &h) noexcept
        : base(h.get(), h.oid(), h.valid() ? D::create(h.get(), h.oid()) : nullptr) {}
    // A temporary handle would be freed before the instance.
    explicit basic_instance(handle &&) = delete;
    ~basic_instance() { reset(); }
    basic_instance(basic_instance &&o) noexcept : base(o.h_, o.oid_, std::exchange(o.inst_, nullptr)) {}
    basic_instance &operator=(basic_instance &&o) noexcept {
        if (this != &o) {
            reset();
            this->h_ = o.h_;
            this->oid_ = o.oid_;
            this->inst_ = std::exchange(o.inst_, nullptr);
        }
        return *this;
    }
    basic_instance(const basic_instance &) = delete;
    basic_instance &operator=(const basic_instance &) = delete;

    static result<Self> create(handle &&) = delete;
    static result<Self> from_bytes(handle &&, std::span<const uint8_t>) = delete;
    static result<Self> create(const handle &h) {
        if (!h.valid()) return detail::make_error(22, D::fn_create, "no handle");
        void *inst = D::create(h.get(), h.oid());
        if (inst == nullptr) return detail::make_error(12, D::fn_create);
        return adopt(h.get(), h.oid(), inst);
    }
    // A new instance read from a marshalled form that must be used whole.
    static result<Self> from_bytes(const handle &h, std::span<const uint8_t> in) {
        auto made = create(h);
        if (!made) return made;
        auto n = made->unmarshal(in);
        if (!n) return n.error();
        if (*n != in.size()) return detail::make_error(22, D::fn_unmarshal, "trailing bytes after the form");
        return made;
    }
    // Takes ownership of an instance made on `h` with object id `oid`.
    static Self adopt(ozm_handle_t *h, uint32_t oid, void *inst) noexcept { return Self(adopt_tag{}, h, oid, inst); }
    // Gives up ownership: the caller destroys the instance.
    void *release() noexcept { return std::exchange(this->inst_, nullptr); }
    void reset() noexcept {
        if (this->inst_ != nullptr) D::destroy(this->h_, this->oid_, std::exchange(this->inst_, nullptr));
    }

    struct adopt_tag {};
    basic_instance(adopt_tag, ozm_handle_t *h, uint32_t oid, void *inst) noexcept : base(h, oid, inst) {}
};

}  // namespace kvo

#endif  // C++20
#endif
