// Forms one after another: the length of a form from its first bytes, a
// reader and a writer of streams of one type (a file descriptor, an
// std::istream or bytes in memory), and the record file of mixed types.
// Included at the end of <kvo_comm/kvo_comm.hpp>; include that one. The
// rules are those of <kvo_comm/forms.h> (docs/wire-format.md, "Forms one
// after another" and "Record files").
#ifndef KVO_COMM_STREAM_HPP
#define KVO_COMM_STREAM_HPP

#include <kvo_comm/forms.h>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <istream>
#include <memory>
#include <ostream>

namespace kvo {

// ---- the form's own length -------------------------------------------------

enum class form_status { complete = KVO_FORM_COMPLETE, need_more = KVO_FORM_NEED_MORE, damaged = KVO_FORM_DAMAGED };

// What the bytes in hand say of the form that starts with them: complete
// with `length` bytes, or at least `more` bytes needed (`length` is the
// whole length once the header gave it), or damaged (`why`).
struct form_extent {
    form_status status = form_status::need_more;
    uint64_t length = 0;
    uint64_t more = 0;
    const char *why = nullptr;
    bool complete() const noexcept { return status == form_status::complete; }
};

inline form_extent to_extent(const kvo_form_extent &e) noexcept {
    return {static_cast<form_status>(e.status), e.length, e.more, e.why};
}

// The type info record of a type of the bundle, by name (null when there is none).
inline const ozm_type_info_t *type_info(std::string_view name) {
    const ozm_bundle_node_t *b = kvo_comm_bundle_node();
    if (b == nullptr || b->types == nullptr) return nullptr;
    for (size_t i = 0; b->types[i] != nullptr; ++i)
        if (name == std::string_view(b->types[i]->type_name, strnlen(b->types[i]->type_name, 64)))
            return b->types[i];
    return nullptr;
}

// The type info record of class T (kvo::timestamp, kvo::addr_type_instance, ...).
template <class T>
const ozm_type_info_t *type_info_of() {
    static const ozm_type_info_t *const ti = type_info(T::type_name());
    return ti;
}

inline form_extent form_size(std::span<const uint8_t> bytes, const ozm_type_info_t *type) noexcept {
    return to_extent(kvo_form_extent_of(type, bytes.data(), bytes.size()));
}
inline form_extent form_size(std::span<const uint8_t> bytes, std::string_view type) {
    return form_size(bytes, type_info(type));
}
template <class T>
form_extent form_size(std::span<const uint8_t> bytes) {
    return form_size(bytes, type_info_of<T>());
}

// ---- where readers take bytes and writers put them ---------------------------

// The bounds of a reader: a form (or record) longer than max_form is refused
// before any room is made for it.
struct read_limits {
    uint64_t max_form = uint64_t{1} << 20;
};

// Error numbers of the stream layer, beside the library's own.
namespace stream_error {
constexpr uint32_t cut = 90;        // the input ends inside a form
constexpr uint32_t too_long = 27;   // a length above read_limits::max_form
constexpr uint32_t damaged = 74;    // bytes that are no form of the type (or no record)
}  // namespace stream_error

namespace detail {

// Bytes in hand at the reading position, and a way to get more.
class input {
  public:
    virtual ~input() = default;
    // At least n bytes from the position, fewer only at the end of the input
    // or after an error (io_error() tells). A reader asks only for what the
    // form in hand needs, so nothing past it is taken from a descriptor.
    virtual std::span<const uint8_t> want(size_t n) = 0;
    virtual void take(size_t n) = 0;
    virtual int io_error() const { return 0; }
};

class memory_input final : public input {
  public:
    explicit memory_input(std::span<const uint8_t> b) : b_(b) {}
    std::span<const uint8_t> want(size_t) override { return b_.subspan(pos_); }
    void take(size_t n) override { pos_ += n; }

  private:
    std::span<const uint8_t> b_;
    size_t pos_ = 0;
};

// A descriptor or stream read into a buffer, exactly as far as asked.
class buffered_input : public input {
  public:
    std::span<const uint8_t> want(size_t n) override {
        if (buf_.size() - pos_ < n && err_ == 0 && !end_) {
            if (pos_ > 0) {
                buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(pos_));
                pos_ = 0;
            }
            size_t have = buf_.size();
            buf_.resize(n);
            while (have < n) {
                const ptrdiff_t got = fill(buf_.data() + have, n - have);
                if (got <= 0) {
                    if (got < 0) err_ = errno != 0 ? errno : EIO;
                    end_ = got == 0;
                    break;
                }
                have += static_cast<size_t>(got);
            }
            buf_.resize(have);
        }
        return std::span<const uint8_t>(buf_).subspan(pos_);
    }
    void take(size_t n) override { pos_ += n; }
    int io_error() const override { return err_; }

  protected:
    // Reads up to n bytes: the count, 0 at the end, -1 on an error (errno).
    virtual ptrdiff_t fill(uint8_t *out, size_t n) = 0;

  private:
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;
    int err_ = 0;
    bool end_ = false;
};

class fd_input final : public buffered_input {
  public:
    explicit fd_input(int fd) : fd_(fd) {}

  private:
    ptrdiff_t fill(uint8_t *out, size_t n) override {
        for (;;) {
            const ssize_t r = ::read(fd_, out, n);
            if (r < 0 && errno == EINTR) continue;
            return r;
        }
    }
    int fd_;
};

class istream_input final : public buffered_input {
  public:
    explicit istream_input(std::istream &in) : in_(in) {}

  private:
    ptrdiff_t fill(uint8_t *out, size_t n) override {
        in_.read(reinterpret_cast<char *>(out), static_cast<std::streamsize>(n));
        const std::streamsize got = in_.gcount();
        if (got > 0) return got;
        if (in_.bad()) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    std::istream &in_;
};

// Where a writer puts its bytes: false with errno set when they do not all go.
class output {
  public:
    virtual ~output() = default;
    virtual bool put(const uint8_t *b, size_t n) = 0;
};

class fd_output final : public output {
  public:
    explicit fd_output(int fd) : fd_(fd) {}
    bool put(const uint8_t *b, size_t n) override {
        while (n > 0) {
            const ssize_t r = ::write(fd_, b, n);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                if (r == 0) errno = EIO;
                return false;
            }
            b += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }

  private:
    int fd_;
};

class ostream_output final : public output {
  public:
    explicit ostream_output(std::ostream &out) : out_(out) {}
    bool put(const uint8_t *b, size_t n) override {
        out_.write(reinterpret_cast<const char *>(b), static_cast<std::streamsize>(n));
        if (out_) return true;
        errno = EIO;
        return false;
    }

  private:
    std::ostream &out_;
};

// The form of an instance into `out`, which grows while the library says
// it needs more room (90) than the type's length gave, or the length was 0
// (no room: 12).
template <class R>
result<void> marshal_into(const R &inst, std::vector<uint8_t> &out) {
    auto m = inst.marshal(out);
    auto short_room = [&] { return !m && (m.code() == 90 || (m.code() == 12 && out.empty())); };
    for (size_t size = out.size() < 256 ? 256 : out.size() * 2; short_room() && size <= (size_t{1} << 30);
         size *= 2) {
        out.resize(size);
        auto n = inst.marshal(std::span<uint8_t>(out));
        if (n) {
            out.resize(*n);
            return {};
        }
        m = n.error();
    }
    return m;
}

inline error_info stream_failure(uint32_t code, const char *what, uint64_t at, const std::string &detail) {
    return {code, std::string(what) + " at offset " + std::to_string(at) + ": " + detail};
}

inline std::string io_text(int e) { return std::generic_category().message(e) + " (errno " + std::to_string(e) + ")"; }

// The next run of bytes the input holds, sized by `extent(bytes in hand)`:
// complete, the end of the input before it (an empty span, ok), or a failure.
template <class Extent>
result<std::span<const uint8_t>> next_run(input &in, const read_limits &lim, const char *what, uint64_t at,
                                          Extent extent) {
    std::span<const uint8_t> have = in.want(1);
    if (have.empty()) {
        if (in.io_error() != 0) return stream_failure(static_cast<uint32_t>(in.io_error()), what, at, io_text(in.io_error()));
        return have;
    }
    for (;;) {
        const form_extent e = extent(have);
        if (e.status == form_status::damaged) return stream_failure(stream_error::damaged, what, at, e.why);
        if (e.status == form_status::complete) {
            if (e.length > lim.max_form)
                return stream_failure(stream_error::too_long, what, at,
                                      std::to_string(e.length) + " bytes, above the limit of " +
                                          std::to_string(lim.max_form));
            return have.first(static_cast<size_t>(e.length));
        }
        const uint64_t need = have.size() + e.more;
        if (need > lim.max_form)
            return stream_failure(stream_error::too_long, what, at,
                                  std::to_string(e.length != 0 ? e.length : need) + " bytes, above the limit of " +
                                      std::to_string(lim.max_form));
        const size_t before = have.size();
        have = in.want(static_cast<size_t>(need));
        if (have.size() < need) {
            if (in.io_error() != 0)
                return stream_failure(static_cast<uint32_t>(in.io_error()), what, at, io_text(in.io_error()));
            // What did come may show a fault before the end.
            if (const form_extent last = extent(have); last.status == form_status::damaged)
                return stream_failure(stream_error::damaged, what, at, last.why);
            return stream_failure(stream_error::cut, what, at,
                                  "cut after " + std::to_string(have.size()) + " bytes, " +
                                      (e.length != 0 ? std::to_string(e.length) : "at least " + std::to_string(need)) +
                                      " needed");
        }
        if (have.size() == before) return stream_failure(stream_error::cut, what, at, "no progress");
    }
}

}  // namespace detail

// ---- streams of one type -----------------------------------------------------

// Reads successive forms of type T (a class of kvo::record_types,
// kvo::enum_types or kvo::flag_types) from bytes in memory, a descriptor or
// an std::istream. Each form is sized from its header (form_size) and
// unmarshalled with exactly that room; a descriptor or stream is read only
// as far as the form in hand needs. A cut or damaged form, or one longer than
// the limit, ends the stream: next() reports it with its offset (offset()),
// and so does every later call.
template <class T>
class form_reader {
  public:
    form_reader(const handle &h, std::span<const uint8_t> bytes, read_limits lim = {})
        : h_(handle::wrap(h.get(), h.oid())), mem_(bytes), lim_(lim) {}
    form_reader(const handle &h, int fd, read_limits lim = {})
        : form_reader(h, std::make_unique<detail::fd_input>(fd), lim) {}
    form_reader(const handle &h, std::istream &in, read_limits lim = {})
        : form_reader(h, std::make_unique<detail::istream_input>(in), lim) {}
    form_reader(handle &&, std::span<const uint8_t>, read_limits = {}) = delete;
    form_reader(handle &&, int, read_limits = {}) = delete;
    form_reader(handle &&, std::istream &, read_limits = {}) = delete;

    // The next form as a new instance; nullopt at the end of the input.
    result<std::optional<T>> next() {
        T inst(h_);
        if (inst.empty()) return detail::make_error(12, T::descriptor::fn_create);
        auto r = next_into(inst);
        if (!r) return r.error();
        if (!*r) return std::optional<T>();
        return std::optional<T>(std::move(inst));
    }
    // The next form read into `inst` (reused); false at the end of the input.
    result<bool> next_into(T &inst) {
        if (failed_) return *failed_;
        if (!in_) {
            // Bytes in memory: a form that is whole and reads whole takes
            // this path; anything else the general one, which tells why.
            const size_t left = mem_.size() - static_cast<size_t>(at_);
            if (left == 0) return false;
            const uint8_t *p = mem_.data() + at_;
            const kvo_form_extent e = kvo_form_extent_kind(kind_, p, left);
            if (e.status == KVO_FORM_COMPLETE && e.length <= lim_.max_form && !inst.empty()) {
                uint32_t slot = 0;
                const uint32_t n = T::descriptor::unmarshal(inst.handle_ptr(), inst.oid(), p, inst.raw(),
                                                            static_cast<int32_t>(e.length), 0, &slot);
                if (slot == 0 && n == e.length) {
                    at_ += n;
                    ++count_;
                    return true;
                }
            }
            detail::memory_input m(mem_.subspan(static_cast<size_t>(at_)));
            return read_one(m, inst);
        }
        return read_one(*in_, inst);
    }
    // Where the next form starts (after a failure: where the failed one starts).
    uint64_t offset() const noexcept { return at_; }
    // The number of forms read.
    uint64_t count() const noexcept { return count_; }

  private:
    form_reader(const handle &h, std::unique_ptr<detail::input> in, read_limits lim)
        : h_(handle::wrap(h.get(), h.oid())), in_(std::move(in)), lim_(lim) {}
    // One form from `in`, or why there is none.
    result<bool> read_one(detail::input &in, T &inst) {
        const int kind = kind_;
        auto run = detail::next_run(in, lim_, "form", at_, [kind](std::span<const uint8_t> b) {
            return to_extent(kvo_form_extent_kind(kind, b.data(), b.size()));
        });
        if (!run) return fail(run.error());
        if (run->empty()) return false;
        auto n = inst.unmarshal(*run);
        if (!n) return fail(detail::stream_failure(n.error().code(), "form", at_, n.error().message()));
        if (*n != run->size())
            return fail(detail::stream_failure(stream_error::damaged, "form", at_,
                                               "unmarshal took " + std::to_string(*n) + " of its " +
                                                   std::to_string(run->size()) + " bytes"));
        in.take(run->size());
        at_ += run->size();
        ++count_;
        return true;
    }
    error_info fail(error_info e) {
        failed_ = e;
        return e;
    }
    handle h_;  // the caller's, not owned
    std::unique_ptr<detail::input> in_;  // null: the bytes are mem_
    std::span<const uint8_t> mem_;
    int kind_ = kvo_form_kind(type_info_of<T>());
    read_limits lim_;
    uint64_t at_ = 0, count_ = 0;
    std::optional<error_info> failed_;
};

// Appends forms to a descriptor or an std::ostream, one after another.
class form_writer {
  public:
    explicit form_writer(int fd) : out_(std::make_unique<detail::fd_output>(fd)) {}
    explicit form_writer(std::ostream &out) : out_(std::make_unique<detail::ostream_output>(out)) {}

    // Writes the form of an instance or view; a write that fails is reported
    // with the offset of the form (and the stream is then cut there).
    template <class R>
    result<void> write(const R &inst) {
        if (auto m = detail::marshal_into(inst, buf_); !m)
            return detail::stream_failure(m.error().code(), "form", at_, m.error().message());
        if (!out_->put(buf_.data(), buf_.size()))
            return detail::stream_failure(static_cast<uint32_t>(errno), "form", at_, "write: " + detail::io_text(errno));
        at_ += buf_.size();
        return {};
    }
    uint64_t offset() const noexcept { return at_; }

  private:
    std::unique_ptr<detail::output> out_;
    std::vector<uint8_t> buf_;
    uint64_t at_ = 0;
};

// ---- record files --------------------------------------------------------------

// A record of a type this reader does not know: its digest and form bytes.
struct unknown_record {
    std::array<uint8_t, 16> digest{};
    std::vector<uint8_t> form;
    // The digest as 32 lowercase hex digits.
    std::string digest_text() const {
        static const char d[] = "0123456789abcdef";
        std::string s;
        for (uint8_t b : digest) {
            s += d[b >> 4];
            s += d[b & 15];
        }
        return s;
    }
};

namespace detail {
template <class... L>
struct variant_of_lists;
template <class... A, class... B, class... C>
struct variant_of_lists<type_list<A...>, type_list<B...>, type_list<C...>> {
    using type = std::variant<unknown_record, A..., B..., C...>;
};
}  // namespace detail

// One instance of any type of the bundle, or a record of a type it does not know.
using any_instance = detail::variant_of_lists<record_types, enum_types, flag_types>::type;

// A record read from a record file: where it starts and what it holds.
struct record {
    uint64_t offset = 0;
    any_instance value;
    // The type's name; empty for an unknown type.
    std::string_view type_name() const {
        return std::visit(
            [](const auto &v) -> std::string_view {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, unknown_record>)
                    return {};
                else
                    return v.type_name();
            },
            value);
    }
    bool known() const noexcept { return value.index() != 0; }
};

namespace detail {

// The alternatives of any_instance by type digest.
struct record_types_table {
    struct entry {
        const ozm_type_info_t *ti;
        size_t index;
        bool (*make)(const handle &, any_instance &);
    };
    std::vector<entry> entries;

    template <size_t I>
    static bool make_at(const handle &h, any_instance &v) {
        v.template emplace<I>(h);
        return !std::get<I>(v).empty();
    }
    static const record_types_table &get() {
        static const record_types_table t = [] {
            record_types_table r;
            [&]<size_t... I>(std::index_sequence<I...>) {
                (r.add<I + 1>(), ...);
            }(std::make_index_sequence<std::variant_size_v<any_instance> - 1>{});
            return r;
        }();
        return t;
    }
    template <size_t I>
    void add() {
        using T = std::variant_alternative_t<I, any_instance>;
        if (const ozm_type_info_t *ti = type_info_of<T>()) entries.push_back({ti, I, &make_at<I>});
    }
    const entry *find(const uint8_t *digest) const {
        for (const entry &e : entries)
            if (std::memcmp(e.ti->digest, digest, 16) == 0) return &e;
        return nullptr;
    }
};

}  // namespace detail

// Writes a record file: the file header before the first record (or at
// finish() when there is none), then one record per instance.
class record_writer {
  public:
    explicit record_writer(int fd) : out_(std::make_unique<detail::fd_output>(fd)) {}
    explicit record_writer(std::ostream &out) : out_(std::make_unique<detail::ostream_output>(out)) {}

    template <class R>
    result<void> write(const R &inst) {
        const ozm_type_info_t *ti = type_info_of<R>();
        if (ti == nullptr) return detail::make_error(22, "record_writer", "a type the bundle does not have");
        std::vector<uint8_t> form;
        if (auto m = detail::marshal_into(inst, form); !m)
            return detail::stream_failure(m.error().code(), "record", at_, m.error().message());
        return put(ti->digest, form);
    }
    // Writes a record of a type this bundle may not know, as it was read.
    result<void> write(const unknown_record &r) { return put(r.digest.data(), r.form); }
    // Writes the file header if no record did.
    result<void> finish() { return header(); }
    uint64_t offset() const noexcept { return at_; }

  private:
    result<void> header() {
        if (at_ != 0) return {};
        uint8_t h[KVO_RECORDS_FILE_HEADER_SIZE];
        kvo_records_put_file_header(h);
        if (!out_->put(h, sizeof h)) return detail::stream_failure(static_cast<uint32_t>(errno), "record file header", 0, "write: " + detail::io_text(errno));
        at_ = sizeof h;
        return {};
    }
    result<void> put(const uint8_t *digest, const std::vector<uint8_t> &form) {
        if (auto r = header(); !r) return r;
        if (form.empty() || form.size() > KVO_FORM_MAX_LENGTH)
            return detail::stream_failure(22, "record", at_, "a form of " + std::to_string(form.size()) + " bytes");
        buf_.resize(KVO_RECORDS_HEADER_SIZE);
        const uint32_t n = static_cast<uint32_t>(form.size());
        buf_[0] = static_cast<uint8_t>(n >> 24);
        buf_[1] = static_cast<uint8_t>(n >> 16);
        buf_[2] = static_cast<uint8_t>(n >> 8);
        buf_[3] = static_cast<uint8_t>(n);
        std::memcpy(buf_.data() + 4, digest, 16);
        buf_.insert(buf_.end(), form.begin(), form.end());
        if (!out_->put(buf_.data(), buf_.size()))
            return detail::stream_failure(static_cast<uint32_t>(errno), "record", at_, "write: " + detail::io_text(errno));
        at_ += buf_.size();
        return {};
    }
    std::unique_ptr<detail::output> out_;
    std::vector<uint8_t> buf_;
    uint64_t at_ = 0;
};

// Reads a record file: the header first, then each record as the instance
// of its type (an owner in any_instance) or, for a digest this bundle does
// not know, an unknown_record. A record whose form is not exactly its length,
// or that unmarshal refuses, and a file cut inside a record, end the read
// with the record's offset; nothing after it is guessed.
class record_reader {
  public:
    record_reader(const handle &h, std::span<const uint8_t> bytes, read_limits lim = {})
        : record_reader(h, std::make_unique<detail::memory_input>(bytes), lim) {}
    record_reader(const handle &h, int fd, read_limits lim = {})
        : record_reader(h, std::make_unique<detail::fd_input>(fd), lim) {}
    record_reader(const handle &h, std::istream &in, read_limits lim = {})
        : record_reader(h, std::make_unique<detail::istream_input>(in), lim) {}
    record_reader(handle &&, std::span<const uint8_t>, read_limits = {}) = delete;
    record_reader(handle &&, int, read_limits = {}) = delete;
    record_reader(handle &&, std::istream &, read_limits = {}) = delete;

    // The next record; nullopt at the end of the file.
    result<std::optional<record>> next() {
        if (failed_) return *failed_;
        if (at_ == 0) {
            auto h = detail::next_run(*in_, lim_, "record file header", 0, [](std::span<const uint8_t> b) {
                return to_extent(kvo_records_file_header(b.data(), b.size()));
            });
            if (!h) return fail(h.error());
            if (h->empty()) return fail(detail::stream_failure(stream_error::cut, "record file header", 0, "an empty file"));
            in_->take(h->size());
            at_ = h->size();
        }
        const uint32_t max = lim_.max_form > KVO_FORM_MAX_LENGTH ? KVO_FORM_MAX_LENGTH : static_cast<uint32_t>(lim_.max_form);
        read_limits whole = lim_;
        whole.max_form = lim_.max_form + KVO_RECORDS_HEADER_SIZE;
        auto run = detail::next_run(*in_, whole, "record", at_, [max](std::span<const uint8_t> b) {
            return to_extent(kvo_records_extent(b.data(), b.size(), max));
        });
        if (!run) return fail(run.error());
        if (run->empty()) return std::optional<record>();
        record r;
        r.offset = at_;
        const uint8_t *rec = run->data();
        const std::span<const uint8_t> form = run->subspan(KVO_RECORDS_HEADER_SIZE);
        const detail::record_types_table::entry *e = detail::record_types_table::get().find(kvo_records_digest(rec));
        if (e == nullptr) {
            unknown_record u;
            std::memcpy(u.digest.data(), kvo_records_digest(rec), 16);
            u.form.assign(form.begin(), form.end());
            r.value = std::move(u);
        } else {
            const kvo_form_extent c = kvo_records_check_form(e->ti, rec);
            if (c.status != KVO_FORM_COMPLETE)
                return fail(detail::stream_failure(stream_error::damaged, "record", at_,
                                                   std::string(e->ti->type_name) + ": " + c.why));
            if (!e->make(h_, r.value)) return fail(detail::make_error(12, "record_reader", "no instance"));
            std::string why;
            const size_t n = std::visit(
                [&](auto &v) -> size_t {
                    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, unknown_record>) {
                        return 0;
                    } else {
                        auto got = v.unmarshal(form);
                        if (!got) {
                            why = got.error().message();
                            return 0;
                        }
                        return *got;
                    }
                },
                r.value);
            if (!why.empty() || n != form.size())
                return fail(detail::stream_failure(stream_error::damaged, "record", at_,
                                                   why.empty() ? "unmarshal took " + std::to_string(n) + " of " +
                                                                     std::to_string(form.size()) + " bytes"
                                                               : why));
        }
        in_->take(run->size());
        at_ += run->size();
        ++count_;
        return std::optional<record>(std::move(r));
    }
    // Where the next record starts (after a failure: where the failed one starts).
    uint64_t offset() const noexcept { return at_; }
    uint64_t count() const noexcept { return count_; }

  private:
    record_reader(const handle &h, std::unique_ptr<detail::input> in, read_limits lim)
        : h_(handle::wrap(h.get(), h.oid())), in_(std::move(in)), lim_(lim) {}
    error_info fail(error_info e) {
        failed_ = e;
        return e;
    }
    handle h_;  // the caller's, not owned
    std::unique_ptr<detail::input> in_;
    read_limits lim_;
    uint64_t at_ = 0, count_ = 0;
    std::optional<error_info> failed_;
};

}  // namespace kvo

#endif
