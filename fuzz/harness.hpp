// What the fuzz targets, the corpus replay and the hardening tests share: every
// type of the library reached through the bundle's type table and its exported
// functions by name (types whose functions are not exported are skipped, so new
// types join without code), handles whose allocator keeps account of every
// block, rich sample instances of every type, and the three fuzz entry points.
//
// An entry returns an empty string when the input was handled soundly, else a
// description of the first fault found. Faults are: a byte read or written
// outside a buffer (the sanitizers), a count beyond the buffer, a leak or a
// double release, an allocation not bounded by the input, a form that does
// not read back, and an operation that reports success when it failed.
#pragma once

#include <kvo_comm/kvo_comm.h>
#include <ozm/ozm_platform.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/kvo/type_signatures.hpp"
#include "type_members.hpp"
#include "common/bundle_lookup.hpp"

namespace kvofuzz {

constexpr uint32_t oid = 7;

// ---- the types ------------------------------------------------------------------

using namespace kvo_sig;  // the signatures every type shares

enum class Kind { record, enumeration, flag };

// The functions (clone: records only; len: records and the flag type,
// enumerations have a constant 5).
struct TypeOps : Functions {
    std::string name;
    Kind kind = Kind::record;
    ozm_type_info_t *ti = nullptr;
    bool available = false;  // every function (clone and len: where the kind has them)

    // The marshalled length, an upper bound of what marshal writes (without ra data).
    uint32_t marshal_len(ozm_handle_t *h, const void *inst) const { return len ? len(h, oid, inst) : 5; }
    // Records whose form embeds other records' complete forms.
    bool nested() const {
        const kvo::catalog::Record *r = kvo::catalog::record(name);
        for (uint32_t i = 0; r && i < r->n_members; ++i)
            if (r->members[i].kind == kvo::catalog::Kind::record || r->members[i].kind == kvo::catalog::Kind::ref)
                return true;
        return false;
    }
};

template <typename F> F resolve(const std::string &type, const char *op) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, (type + "_" + op).c_str()));
}

inline const ozm_bundle_node_t *bundle() {
    // Taking a bundle function's address keeps the library among the needed ones.
    volatile auto keep = &kvo_comm_typeinfo_initialize;
    (void)keep;
    return kvo_bundle::find();
}

// Every type of the table, in table order (index = type table index).
inline const std::vector<TypeOps> &types() {
    static const std::vector<TypeOps> all = [] {
        std::vector<TypeOps> v;
        const ozm_bundle_node_t *b = bundle();
        if (b == nullptr) return v;
        for (int i = 0; b->types[i]; ++i) {
            TypeOps t;
            t.ti = b->types[i];
            t.name.assign(t.ti->type_name, strnlen(t.ti->type_name, sizeof t.ti->type_name));
            const std::string kind(t.ti->kind, strnlen(t.ti->kind, sizeof t.ti->kind));
            t.kind = kind == "enum" ? Kind::enumeration : kind == "flag" ? Kind::flag : Kind::record;
            t.create = resolve<create_fn>(t.name, "create");
            t.destroy = resolve<destroy_fn>(t.name, "destroy");
            t.marshal = resolve<marshal_fn>(t.name, "marshal");
            t.unmarshal = resolve<unmarshal_fn>(t.name, "unmarshal");
            t.print = resolve<print_fn>(t.name, "print");
            t.to_xml = resolve<to_xml_fn>(t.name, "to_xml");
            t.from_xml = resolve<from_xml_fn>(t.name, "from_xml");
            t.compare = resolve<compare_fn>(t.name, "compare");
            t.hash = resolve<hash_fn>(t.name, "hash");
            if (t.kind == Kind::record) t.clone = resolve<clone_fn>(t.name, "clone");
            if (t.kind != Kind::enumeration) t.len = resolve<len_fn>(t.name, "len");
            t.available = t.create && t.destroy && t.marshal && t.unmarshal && t.print && t.to_xml &&
                          t.from_xml && t.compare && t.hash && (t.kind != Kind::record || t.clone) &&
                          (t.kind == Kind::enumeration || t.len);
            v.push_back(std::move(t));
        }
        return v;
    }();
    return all;
}

inline const TypeOps *find_type(const std::string &name) {
    for (const TypeOps &t : types())
        if (t.name == name) return &t;
    return nullptr;
}

// ---- handles whose allocator keeps account -----------------------------------------

// The instance allocator of a fuzzed handle: every live block is known, a
// release of anything else is recorded, and no single block may be larger than
// `cap` (an unbounded allocation is a fault, not something to attempt).
struct Heap {
    std::map<void *, uint32_t> live;
    bool bad_release = false;
    uint32_t largest = 0;  // since the last reset_largest()
    uint32_t cap = 64u << 20;
    uint32_t refused = 0;
    // Failures on demand: the fail_in-th allocation from now fails (0: none),
    // and `failed` counts the allocations that failed so.
    uint32_t fail_in = 0;
    uint32_t failed = 0;

    static void *alloc(void *ctx, uint32_t, uint32_t size) {
        auto *self = static_cast<Heap *>(ctx);
        if (self->fail_in != 0 && --self->fail_in == 0) {
            ++self->failed;
            return nullptr;
        }
        if (size > self->largest) self->largest = size;
        if (size > self->cap) {
            ++self->refused;
            return nullptr;
        }
        void *p = malloc(size ? size : 1);
        if (p) self->live[p] = size;
        return p;
    }
    static void release(void *ctx, uint32_t, void *mem) {
        auto *self = static_cast<Heap *>(ctx);
        if (mem == nullptr) return;
        auto it = self->live.find(mem);
        if (it == self->live.end()) {
            self->bad_release = true;
            return;
        }
        self->live.erase(it);
        free(mem);
    }
};

// How the first bytes of an input configure the handle.
struct Mode {
    int tracking = 0;  // 0: no block, 1: marker 0xDDDD, 2: marker 0xEEEE
    bool per_handle = false;
    uint32_t opt = 0;  // unmarshal option word
    int domain = 0;    // what the domain says of the type: 0 variant 0, 1 variant -1, 2 variant 1, 3 error 22
    static Mode of(uint8_t b) {
        Mode m;
        m.tracking = (b & 3) == 3 ? 2 : (b & 3);
        m.per_handle = (b & 4) != 0;
        m.opt = (b & 8) ? 1 : 0;
        m.domain = (b >> 4) & 3;
        return m;
    }
    uint8_t byte() const {
        return static_cast<uint8_t>(tracking | (per_handle ? 4 : 0) | (opt ? 8 : 0) | domain << 4);
    }
    bool tracked() const { return tracking == 2; }
};

class Session {
  public:
    explicit Session(const Mode &m, const char *type = nullptr) {
        h = ozm_handle_new();
        if (h == nullptr) abort();
        ozm_handle_set_tracking(h, m.tracking == 2   ? OZM_TRACKING_ON
                                   : m.tracking == 1 ? OZM_TRACKING_OFF
                                                     : OZM_TRACKING_NO_BLOCK);
        ozm_handle_set_per_handle_type_info(h, m.per_handle ? 1 : 0);
        if (type && m.domain == 1) ozm_handle_set_domain_variant(h, type, -1);
        if (type && m.domain == 2) ozm_handle_set_domain_variant(h, type, 1);
        if (type && m.domain == 3) ozm_handle_set_domain_error(h, type, 22);
        h->hook_ctx = &heap;
        h->alloc = Heap::alloc;
        h->release = Heap::release;
    }
    ~Session() {
        ozm_handle_free(h);
        for (auto &[p, size] : heap.live) free(p);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    ozm_handle_t *h;
    Heap heap;
};

// An exact-size heap copy, so that the address sanitizer sees any byte read
// or written past its end.
class Bytes {
  public:
    explicit Bytes(size_t n) : n_(n), p_(new uint8_t[n]) {
        if (n) memset(p_.get(), 0, n);
    }
    Bytes(const uint8_t *data, size_t n) : Bytes(n) {
        if (n) memcpy(p_.get(), data, n);
    }
    // Never null, also for 0 bytes (then no byte of it may be touched).
    uint8_t *data() const { return p_.get(); }
    uint8_t *ptr() const { return p_.get(); }
    size_t size() const { return n_; }
    std::vector<uint8_t> vec(size_t n) const { return {p_.get(), p_.get() + n}; }

  private:
    size_t n_;
    std::unique_ptr<uint8_t[]> p_;
};

// Counts the trace lines that say a variant jump skipped bytes, and keeps the
// library's messages off stderr while an entry runs.
class TraceWatch {
  public:
    TraceWatch() { zumlog_set_capture(hook, this); }
    ~TraceWatch() { zumlog_set_capture(nullptr, nullptr); }
    TraceWatch(const TraceWatch &) = delete;
    TraceWatch &operator=(const TraceWatch &) = delete;
    uint32_t skips = 0;

  private:
    static void hook(void *ctx, const char *, int, const char *line) {
        if (strstr(line, "offset_jump") != nullptr) ++static_cast<TraceWatch *>(ctx)->skips;
    }
};

// The first fault found by an entry.
class Faults {
  public:
    explicit Faults(std::string what) : what_(std::move(what)) {}
    bool ok() const { return first_.empty(); }
    const std::string &first() const { return first_; }
    __attribute__((format(printf, 3, 4))) bool expect(bool cond, const char *fmt, ...) {
        if (cond || !first_.empty()) return cond;
        char text[512];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        first_ = what_ + ": " + text;
        return false;
    }

  private:
    std::string what_;
    std::string first_;
};

inline uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline uint8_t inst_flags(const void *inst) { return static_cast<const uint8_t *>(inst)[10]; }
inline int8_t inst_variant(const void *inst) { return static_cast<const int8_t *>(inst)[8]; }

// ---- text and XML into growing exact-size buffers -----------------------------------

struct Text {
    std::string text;
    uint32_t slot = 0;
};

// Runs a text writer into exact-size buffers that grow while it reports a cut
// text (28); checks that it never claims more than its room.
template <typename Write> Text write_text(Faults &f, const char *what, Write write) {
    Text r;
    for (uint32_t size = 256;; size *= 2) {
        Bytes buf(size);
        r.slot = 0;
        const uint32_t n = write(reinterpret_cast<char *>(buf.data()), size, r.slot);
        if (!f.expect(n < size, "%s claims %u characters in a room of %u", what, n, size)) return r;
        if (r.slot != 28 || size >= (16u << 20)) {
            r.text.assign(reinterpret_cast<const char *>(buf.data()), n);
            return r;
        }
    }
}

inline Text print_text(Faults &f, const TypeOps &t, ozm_handle_t *h, void *inst) {
    return write_text(f, "print", [&](char *b, uint32_t size, uint32_t &slot) {
        return t.print(h, oid, b, 2, t.name.c_str(), inst, size, &slot);
    });
}

inline Text xml_text(Faults &f, const TypeOps &t, ozm_handle_t *h, void *inst) {
    return write_text(f, "to_xml", [&](char *b, uint32_t size, uint32_t &slot) {
        return t.to_xml(h, oid, t.name.c_str(), b, inst, size, 0, &slot);
    });
}

// ---- marshalled forms --------------------------------------------------------------

struct Form {
    std::vector<uint8_t> bytes;
    uint32_t slot = 0;
};

// Marshals into an exact buffer of the type's marshalled length: the length is
// an upper bound, so this must succeed unless the instance carries ra data
// (which the length never counts) or a member is missing (error 2). The
// embedded records of a nested type may carry ra data of their own; for them
// a form that does not fit is written again with more room.
inline Form marshal_form(Faults &f, const TypeOps &t, ozm_handle_t *h, void *inst) {
    Form r;
    const uint32_t len = t.marshal_len(h, inst);
    if (!f.expect(len < (64u << 20), "marshalled length %u", len)) return r;
    const bool ra = t.kind == Kind::record && (inst_flags(inst) & OZM_IFLAG_RA_DATA);
    for (uint32_t room = len;; room = 2 * room + 64) {
        Bytes buf(room);
        r.slot = 0;
        const uint32_t n = t.marshal(h, oid, buf.data(), inst, static_cast<int32_t>(room), &r.slot);
        if (!f.expect(n <= room, "marshal wrote %u bytes into a room of %u", n, room)) return r;
        r.bytes = buf.vec(n);
        // Out of room is 90, or 12 from an embedded record left no room at all.
        if ((r.slot != 90 && r.slot != 12) || room > 4 * len + 1024) break;
        if (!f.expect(ra || t.nested(), "marshal into its own length (%u) failed with %u", len, r.slot)) break;
    }
    f.expect(r.slot != 90 && r.slot != 12 && r.slot != 28, "marshal failed with %u", r.slot);
    return r;
}

// Unmarshals a form into a fresh instance; a form the library wrote must read
// back completely and, when it was written with room enough, marshal to the
// same bytes again.
inline void expect_reads_back(Faults &f, const TypeOps &t, ozm_handle_t *h, const std::vector<uint8_t> &form,
                              const char *what, bool complete = true) {
    void *inst = t.create(h, oid);
    if (!f.expect(inst != nullptr, "create failed")) return;
    Bytes in(form.data(), form.size());
    uint32_t slot = 0;
    const uint32_t n = t.unmarshal(h, oid, in.ptr(), inst, static_cast<int32_t>(form.size()), 0, &slot);
    if (f.expect(slot == 0 && n == form.size(), "%s (%zu bytes) reads back with error %u after %u bytes", what,
                 form.size(), slot, n) &&
        complete) {
        Form again = marshal_form(f, t, h, inst);
        f.expect(again.slot != 0 || again.bytes == form, "%s does not marshal to the same bytes again", what);
    }
    t.destroy(h, oid, inst);
}

// Whether marshal must give back exactly the bytes a clean unmarshal consumed:
// the wire variant is not above 0 (it is capped), the object flag carries only
// the bits the form has (0x08 as the handle's tracking says), no jump skipped
// bytes or ended early, and, for process_id, the wire value is not 16 (it is
// read as PROCESS_MAX and written as 4). Records that embed other records'
// forms are left out: their members' frames have the same freedoms inside. So
// is a handle whose domain says anything but variant 0 for the type.
inline bool canonical(const TypeOps &t, const Mode &m, const uint8_t *p, size_t n, uint32_t skips) {
    if (m.domain != 0 || skips != 0 || n < 1 || static_cast<int8_t>(p[0]) > 0) return false;
    switch (t.kind) {
    case Kind::enumeration: return n == 5 && !(t.name == "process_id" && be32(p + 1) == 16);
    case Kind::flag: return n == 6 && be32(p + 1) == 5;
    case Kind::record: break;
    }
    if (t.nested() || n < 6) return false;
    const uint8_t flag = p[1];
    if ((flag & ~0x28u) != 0 || ((flag & 0x08) != 0) != m.tracked()) return false;
    const size_t base = 2 + ((flag & 0x20) ? 9 : 0);
    return n >= base + 4 && base + be32(p + base) == n;
}

// ---- operations on one instance ------------------------------------------------------

// Marshal (with the length bound and the read-back), print, to_xml, clone,
// compare and hash of an instance in whatever state it is.
inline void exercise(Faults &f, const TypeOps &t, ozm_handle_t *h, void *inst) {
    Form form = marshal_form(f, t, h, inst);
    if (form.slot == 0) expect_reads_back(f, t, h, form.bytes, "a marshalled form");
    print_text(f, t, h, inst);
    xml_text(f, t, h, inst);
    if (t.clone) {
        const uint32_t len = t.marshal_len(h, inst);
        Bytes scratch(len);
        void *copy = reinterpret_cast<void *>(1);
        uint32_t slot = 0;
        t.clone(h, oid, inst, &copy, scratch.data(), len, &slot);
        if (slot != 0) {
            f.expect(copy == nullptr, "a failed clone (error %u) left an instance", slot);
        } else if (f.expect(copy != nullptr, "clone reported success without an instance")) {
            // A clone carries exactly what the marshalled form carries; the
            // members of a nested type may have negative variants of their
            // own (no fields on the wire), so compare only decides for the others.
            Form again = marshal_form(f, t, h, copy);
            f.expect(form.slot != 0 || again.slot != 0 || form.bytes == again.bytes,
                     "a clone marshals to other bytes");
            f.expect(t.nested() || inst_variant(inst) < 0 || t.compare(inst, copy) == 0,
                     "a clone compares unequal");
        }
        if (copy != nullptr && copy != reinterpret_cast<void *>(1)) t.destroy(h, oid, copy);
    }
    f.expect(t.compare(inst, inst) == 0, "an instance compares unequal to itself");
    (void)t.hash(inst, 0x9e3779b9u);
}

inline void expect_clean_heap(Faults &f, const Session &s) {
    f.expect(s.heap.live.empty(), "%zu block(s) leaked", s.heap.live.size());
    f.expect(!s.heap.bad_release, "a block was released that was not allocated");
    f.expect(s.heap.refused == 0, "an allocation of %u bytes was asked for", s.heap.largest);
}

// ---- rich sample instances ---------------------------------------------------------------

// XML documents of rich instances of the record types, by type name (several
// for the address union, one per kind). Enumerations and the flag type are made
// through their value setters.
inline const std::multimap<std::string, std::string> &record_samples() {
    static const std::multimap<std::string, std::string> all = [] {
        auto addr = [](int n, int seed) {
            std::string s;
            for (int i = 0; i < n; ++i) s += "<addr>" + std::to_string((seed + 37 * i) & 0xFF) + "</addr>";
            return s;
        };
        std::multimap<std::string, std::string> m = {
            {"timestamp", "<timestamp><second>1700000000</second><microsec>999999</microsec></timestamp>"},
            {"ozm_vstring", "<ozm_vstring><len>12</len><vstring>hello, world</vstring></ozm_vstring>"},
            {"ozm_aes_password_vstring",
             "<ozm_aes_password_vstring><version>3</version><password>s3cr3t&amp;&lt;x&gt;</password>"
             "</ozm_aes_password_vstring>"},
            {"ozm_aes_vstring",
             "<ozm_aes_vstring><version>65535</version><aes_string>0123456789abcdef</aes_string>"
             "</ozm_aes_vstring>"},
            {"ozm_password_vstring", "<ozm_password_vstring><password>hunter2</password></ozm_password_vstring>"},
            {"ozm_username_vstring", "<ozm_username_vstring><username>operator</username></ozm_username_vstring>"},
            {"if_handle", "<if_handle><handle>4294967295</handle></if_handle>"},
            {"acl_handle", "<acl_handle><name>acl-outside-in</name></acl_handle>"},
            {"kvo_handle_name", "<kvo_handle_name><name>kvo:handle/1</name></kvo_handle_name>"},
            {"if_name", "<if_name><name>GigabitEthernet0/0/1</name></if_name>"},
            {"route_map_name", "<route_map_name><str>rm-default</str></route_map_name>"},
            {"kvo_bytestr",
             "<kvo_bytestr><bytes>1</bytes><bytes>0</bytes><bytes>255</bytes><bytes>128</bytes></kvo_bytestr>"},
            {"acl_index", "<acl_index><index>123456</index></acl_index>"},
            {"en_address", "<en_address>" + addr(6, 2) + "</en_address>"},
            {"time_second", "<time_second><time>12:34:56Z</time></time_second>"},
            {"addr_length", "<addr_length><length>24</length></addr_length>"},
            {"ipv4_addr", "<ipv4_addr><addr>3232235777</addr></ipv4_addr>"},
            {"ipv6_addr", "<ipv6_addr>" + addr(16, 32) + "</ipv6_addr>"},
            {"ipv4_maddr", "<ipv4_maddr>" + addr(8, 224) + "</ipv4_maddr>"},
            {"ipv6_maddr", "<ipv6_maddr>" + addr(32, 255) + "</ipv6_maddr>"},
            {"ip_address",
             "<ip_address><type><IPV6_ADDRESS/></type><type-v6>" + addr(16, 32) +
                 "</type-v6><length><length>64</length></length></ip_address>"},
            {"ip_address",
             "<ip_address><type><IPV4_ADDRESS/></type><type-v4><addr>167772161</addr></type-v4>"
             "<length><length>8</length></length></ip_address>"},
            {"ip_address",
             "<ip_address><type><IPV4_ADDRESS_MCAST/></type><type-v4m>" + addr(8, 224) +
                 "</type-v4m><length><length>4</length></length></ip_address>"},
            {"ip_address",
             "<ip_address><type><IPV6_ADDRESS_MCAST/></type><type-v6m>" + addr(32, 255) +
                 "</type-v6m><length><length>128</length></length></ip_address>"},
            {"vrf_name", "<vrf_name><str>vrf-blue</str></vrf_name>"},
            {"vrf_info",
             "<vrf_info><table_id>65537</table_id><vrf_id>42</vrf_id><name><str>vrf-red</str></name></vrf_info>"},
            {"rg_name", "<rg_name><str>rg-east</str></rg_name>"},
            {"rg_info_new", "<rg_info_new><rg_id>9</rg_id><name><str>rg-west-2</str></name></rg_info_new>"},
            {"stat_counters",
             "<stat_counters><byte_cnt>18446744073709551615</byte_cnt><pkt_cnt>4294967296</pkt_cnt>"
             "</stat_counters>"},
            {"ozm_binidx", "<ozm_binidx><val>77</val><seq_num>4000000000</seq_num></ozm_binidx>"},
        };
        return m;
    }();
    return all;
}

// Sample instances of a type, made through a handle: from the sample XML for
// records, through the value setters for enumerations and the flag type. The
// caller destroys them. Samples the type does not read cleanly are left out.
inline std::vector<void *> make_samples(const TypeOps &t, ozm_handle_t *h) {
    std::vector<void *> out;
    if (!t.available) return out;
    if (t.kind == Kind::record) {
        auto range = record_samples().equal_range(t.name);
        for (auto it = range.first; it != range.second; ++it) {
            char msg[256] = "";
            ozm_xml_doc_t doc = ozm_xml_parse(it->second.data(), it->second.size(), msg, sizeof msg);
            if (doc == nullptr) continue;
            void *inst = t.create(h, oid);
            uint32_t slot = 0;
            if (inst) t.from_xml(h, oid, ("/" + t.name).c_str(), doc, inst, &slot, msg, sizeof msg);
            ozm_xml_free(doc);
            if (inst && slot == 0)
                out.push_back(inst);
            else if (inst)
                t.destroy(h, oid, inst);
        }
        return out;
    }
    void *inst = t.create(h, oid);
    if (inst == nullptr) return out;
    uint32_t slot = 0;
    if (t.kind == Kind::flag) {
        using set_bit_fn = void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t, uint32_t *);
        auto set = resolve<set_bit_fn>(t.name, "set_value");
        if (set) set(h, oid, inst, 0, 1, &slot);
        if (set) set(h, oid, inst, 3, 1, &slot);
    } else {
        using set_fn = void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *);
        auto set = resolve<set_fn>(t.name, "set_value");
        if (set) set(h, oid, inst, 1, &slot);
    }
    out.push_back(inst);
    return out;
}

// The marshalled forms of a type's samples through a handle of that mode.
inline std::vector<std::vector<uint8_t>> sample_forms(const TypeOps &t, const Mode &m) {
    std::vector<std::vector<uint8_t>> out;
    Session s(m, t.name.c_str());
    Faults f(t.name);
    for (void *inst : make_samples(t, s.h)) {
        Form form = marshal_form(f, t, s.h, inst);
        if (form.slot == 0) out.push_back(form.bytes);
        t.destroy(s.h, oid, inst);
    }
    return out;
}

// The XML documents of a type's samples as to_xml writes them.
inline std::vector<std::string> sample_documents(const TypeOps &t, const Mode &m) {
    std::vector<std::string> out;
    Session s(m, t.name.c_str());
    Faults f(t.name);
    for (void *inst : make_samples(t, s.h)) {
        Text x = xml_text(f, t, s.h, inst);
        if (x.slot == 0) out.push_back(x.text);
        t.destroy(s.h, oid, inst);
    }
    return out;
}

// ---- the entry points ----------------------------------------------------------------------

// Bytes 0 and 1 choose the type (type table index) and the handle mode; the
// rest is the byte run. It is unmarshalled into a fresh instance and into one
// that already holds a sample's data, then every operation runs on both.
inline std::string run_unmarshal(const uint8_t *data, size_t size) {
    const auto &all = types();
    if (size < 2 || all.empty() || size > (1u << 20)) return {};
    const TypeOps &t = all[data[0] % all.size()];
    if (!t.available) return {};
    const Mode m = Mode::of(data[1]);
    const size_t n = size - 2;
    Faults f(t.name + " unmarshal (mode " + std::to_string(m.byte()) + ")");
    static std::map<std::pair<std::string, uint8_t>, std::vector<uint8_t>> prefill;
    auto key = std::make_pair(t.name, m.byte());
    if (prefill.find(key) == prefill.end()) {
        auto forms = sample_forms(t, m);
        prefill[key] = forms.empty() ? std::vector<uint8_t>{} : forms.back();
    }
    const std::vector<uint8_t> &rich = prefill[key];
    TraceWatch watch;
    {
        Session s(m, t.name.c_str());
        Bytes in(data + 2, n);
        for (int round = 0; round < 2 && f.ok(); ++round) {
            void *inst = t.create(s.h, oid);
            if (!f.expect(inst != nullptr, "create failed")) break;
            if (round == 1 && !rich.empty()) {
                Bytes r(rich.data(), rich.size());
                uint32_t slot = 0;
                t.unmarshal(s.h, oid, r.data(), inst, static_cast<int32_t>(r.size()), 0, &slot);
                f.expect(slot == 0, "a sample form does not read back (error %u)", slot);
            }
            const uint8_t flags_before = inst_flags(inst);
            s.heap.largest = 0;
            watch.skips = 0;
            uint32_t slot = 0;
            const uint32_t used =
                t.unmarshal(s.h, oid, in.ptr(), inst, static_cast<int32_t>(n), m.opt, &slot);
            f.expect(used <= n, "consumed %u of %zu bytes", used, n);
            f.expect(s.heap.largest <= 256 || s.heap.largest <= n,
                     "an allocation of %u bytes for a run of %zu", s.heap.largest, n);
            if (t.kind == Kind::record)
                f.expect((inst_flags(inst) & ~flags_before & ~0x28u) == 0,
                         "instance flags %#x became %#x", flags_before, inst_flags(inst));
            // A jump may also end inside the members (a state byte run cut
            // short): the reader stops there, and the instance's own form is
            // then longer than the bytes read. Only a form the instance gives
            // back whole with room to spare is held to marshalling into
            // exactly its own length.
            if (slot == 0 && used == n && canonical(t, m, in.ptr(), n, watch.skips) &&
                marshal_form(f, t, s.h, inst).bytes.size() == n) {
                Bytes out(n);
                uint32_t s2 = 0;
                const uint32_t w = t.marshal(s.h, oid, out.data(), inst, static_cast<int32_t>(n), &s2);
                f.expect(s2 == 0 && w == n && memcmp(out.ptr(), in.ptr(), n) == 0,
                         "a canonical form of %zu bytes marshals back as %u bytes with error %u (or other "
                         "bytes)",
                         n, w, s2);
            }
            exercise(f, t, s.h, inst);
            t.destroy(s.h, oid, inst);
        }
        expect_clean_heap(f, s);
    }
    return f.first();
}

// Bytes 0 and 1 as for run_unmarshal; the rest is an XML document read with
// from_xml at "/<type>" into a fresh instance and into a sample.
inline std::string run_from_xml(const uint8_t *data, size_t size) {
    const auto &all = types();
    if (size < 2 || all.empty() || size > (1u << 20)) return {};
    const TypeOps &t = all[data[0] % all.size()];
    if (!t.available) return {};
    const Mode m = Mode::of(data[1]);
    Faults f(t.name + " from_xml (mode " + std::to_string(m.byte()) + ")");
    TraceWatch watch;
    const std::string path = "/" + t.name;
    {
        Session s(m, t.name.c_str());
        char msg[256];
        ozm_xml_doc_t doc = ozm_xml_parse(reinterpret_cast<const char *>(data + 2), size - 2, msg, sizeof msg);
        if (doc == nullptr) return {};
        std::vector<void *> targets;
        targets.push_back(t.create(s.h, oid));
        for (void *sample : make_samples(t, s.h)) targets.push_back(sample);
        bool first = true;
        for (void *inst : targets) {
            if (!f.expect(inst != nullptr, "create failed")) continue;
            uint32_t slot = 0;
            char message[64];
            memset(message, 'x', sizeof message);
            t.from_xml(s.h, oid, path.c_str(), doc, inst, &slot, message, sizeof message);
            bool untouched = true;
            for (char c : message) untouched = untouched && c == 'x';
            f.expect(untouched || memchr(message, 0, sizeof message) != nullptr,
                     "the message buffer is not terminated");
            if (slot == 0 && first) {
                // What was read cleanly writes XML that reads back to the same instance.
                Text x = xml_text(f, t, s.h, inst);
                Form form = marshal_form(f, t, s.h, inst);
                char msg2[256];
                ozm_xml_doc_t again =
                    x.slot == 0 ? ozm_xml_parse(x.text.data(), x.text.size(), msg2, sizeof msg2) : nullptr;
                if (f.expect(x.slot != 0 || again != nullptr, "to_xml wrote a document that does not parse: %s",
                             msg2)) {
                    void *copy = t.create(s.h, oid);
                    uint32_t s2 = 0;
                    if (again && copy) t.from_xml(s.h, oid, path.c_str(), again, copy, &s2, msg2, sizeof msg2);
                    if (again && copy && f.expect(s2 == 0, "the XML written reads back with error %u", s2)) {
                        Form form2 = marshal_form(f, t, s.h, copy);
                        f.expect(form.slot != 0 || form2.slot != 0 || form.bytes == form2.bytes,
                                 "the XML written reads back to another instance");
                    }
                    if (copy) t.destroy(s.h, oid, copy);
                }
                if (again) ozm_xml_free(again);
            }
            first = false;
            exercise(f, t, s.h, inst);
            t.destroy(s.h, oid, inst);
        }
        ozm_xml_free(doc);
        expect_clean_heap(f, s);
    }
    return f.first();
}

}  // namespace kvofuzz
