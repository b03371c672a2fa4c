// The fuzz entry of API call sequences: the input is a handle mode and then a
// program of calls over a pool of live instances of every type: creates (plain
// and `_cr`), member sets and gets, state flags, marshal into a fuzzed room,
// unmarshal of saved, cut or mutated forms into new and reused instances,
// clone, copy, whole-instance set, copy-out cleanup, print and XML into fuzzed
// rooms, XML reads of generated documents, compare, hash and destroy, with
// errors pending in slots and in the handle, domain variants and errors, and
// allocations that fail on demand.
//
// After every call the entry checks what must always hold: no block released
// that was not allocated, every error sink still zero-filled, every member of
// an address union owned by exactly one union and alive, each type's usage
// counters balanced and equal to the instances alive, and, for a call made
// with an error pending, nothing changed at all. Some calls check their own
// promise as well (a failed unmarshal counts nothing, a whole-instance set
// from an error sink is refused, a clone compares and hashes equal and
// marshals to the same bytes). At the end every instance is destroyed and no
// block may be left.
#pragma once

#include "fuzz/harness.hpp"
#include "type_members.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>

namespace kvofuzz {

// ---- faults that wait for their fix -----------------------------------------------------

// Faults of the library that this entry finds but that are not mended yet, by
// the name of their saved input under fuzz/regressions/api/. While one is
// listed the entry steers around it (so that the fuzzer keeps finding the
// others) and the replay test skips its input; KVO_FUZZ_STRICT=1 in the
// environment makes the entry look for every fault regardless, and
// KVO_FUZZ_STRICT=<name> for that one.
inline const std::set<std::string> &awaiting_fix() {
    static const std::set<std::string> names = {
    };
    return names;
}

inline bool steer_around(const char *fault) {
    // KVO_FUZZ_STRICT=1: every fault; KVO_FUZZ_STRICT=<name>: that one fault as well.
    static const std::string strict = [] {
        const char *s = getenv("KVO_FUZZ_STRICT");
        return std::string(s ? s : "");
    }();
    return strict != "1" && strict != fault && awaiting_fix().count(fault) != 0;
}

// ---- the members of every record type ------------------------------------------------------

enum class MKind {
    scalar,  // fixed-width unsigned field: get, get_value, set, set_value
    text,    // counted or fixed text: set(text, length), get(buf, size)
    array,   // fixed byte array: element and whole-member operations
    bytes,   // counted byte string: like an array, with a length of its own
    sub_enum,  // embedded enumeration (value and whole-instance set)
    sub_rec,   // embedded record (lent by get, copied in by set)
    ref,       // union reference to a separately allocated record
};

struct MemberDesc {
    const char *type;
    const char *name;
    MKind kind;
    uint32_t width = 0;  // scalar: bytes; text: bytes of the length argument (0: signed 32-bit)
    uint32_t n = 0;      // array: elements
    const char *sub = nullptr;  // sub_enum, sub_rec, ref: the member's type
    uint32_t offset = 0;        // ref: where the reference lives in the union
};

// The members as the generated headers declare them (one row a member, in
// type table order), from the catalog's member table. Length members have
// no setters of their own and are left out.
inline const std::vector<MemberDesc> &member_table() {
    using K = MKind;
    using C = kvo::catalog::Kind;
    static const std::vector<MemberDesc> all = [] {
        std::vector<MemberDesc> v;
        for (const kvo::catalog::Record &r : kvo::catalog::records) {
            for (uint32_t i = 0; i < r.n_members; ++i) {
                const kvo::catalog::Member &m = r.members[i];
                MemberDesc d{r.name, m.name, K::scalar};
                switch (m.kind) {
                case C::u8: case C::u16: case C::u32: case C::u64: d.width = m.width; break;
                case C::length: continue;
                case C::chars: d.kind = K::text; break;  // a signed 32-bit length argument
                case C::text: d.kind = K::text, d.width = m.width; break;
                case C::bytes: d.kind = K::bytes; break;
                case C::array: d.kind = K::array, d.n = m.count; break;
                case C::enumeration: d.kind = K::sub_enum, d.sub = m.sub; break;
                case C::record: d.kind = K::sub_rec, d.sub = m.sub; break;
                case C::ref: d.kind = K::ref, d.sub = m.sub, d.offset = m.offset; break;
                }
                v.push_back(d);
            }
        }
        return v;
    }();
    return all;
}

// ---- what the entry calls beyond TypeOps ------------------------------------------------------

using h_fn = void *;  // any exported function, cast at the call to its declared type

struct Member {
    const MemberDesc *d = nullptr;
    int sub = -1;  // type table index of the member's type
    h_fn get = nullptr, get_value = nullptr, set = nullptr, set_value = nullptr, set_cr = nullptr;
    h_fn flag_get = nullptr, flag_set = nullptr;
    // arrays and byte strings
    h_fn get_mem = nullptr, set_mem = nullptr, set_mem_cr = nullptr, whole_get = nullptr, whole_set = nullptr;
    h_fn set_arr = nullptr, get_arr = nullptr, len_get_value = nullptr;
    h_fn detach = nullptr;  // references
};

struct Api {
    const TypeOps *t = nullptr;
    int index = 0;
    void *create_cr = nullptr, *destroy_cr = nullptr, *set = nullptr, *clone_cr = nullptr, *copy_cr = nullptr;
    void *copyout = nullptr, *print_cr = nullptr, *toxml_cr = nullptr, *embedded = nullptr;
    void *size_of = nullptr, *all_flags = nullptr, *get_value = nullptr, *set_value = nullptr;
    void *get_cr = nullptr, *set_cr = nullptr;  // the flag type
    std::vector<Member> members;
    bool usable = false;
};

inline void *sym(const std::string &name) { return dlsym(RTLD_DEFAULT, name.c_str()); }

inline const std::vector<Api> &apis() {
    static const std::vector<Api> all = [] {
        std::vector<Api> v;
        const auto &ts = types();
        for (size_t i = 0; i < ts.size(); ++i) {
            Api a;
            a.t = &ts[i];
            a.index = static_cast<int>(i);
            const std::string &n = ts[i].name;
            a.create_cr = sym(n + "_create_cr");
            a.destroy_cr = sym(n + "_destroy_cr");
            a.set = sym(n + "_set");
            a.print_cr = sym(n + "_print_cr");
            a.toxml_cr = sym(n + "_toxml_cr");
            a.embedded = sym(n + "_set_instance_embedded");
            a.size_of = sym(n + "_sizeof");
            if (ts[i].kind == Kind::record) {
                a.clone_cr = sym(n + "_clone_cr");
                a.copy_cr = sym(n + "_copy_cr");
                a.copyout = sym(n + "_post_copyout_cleanup");
                a.all_flags = sym(n + "_set_all_state_tracking_flag");
            } else {
                a.get_value = sym(n + "_get_value");
                a.set_value = sym(n + "_set_value");
            }
            if (ts[i].kind == Kind::flag) {
                a.get_cr = sym(n + "_get_cr");
                a.set_cr = sym(n + "_set_cr");
            }
            for (const MemberDesc &d : member_table()) {
                if (n != d.type) continue;
                Member m;
                m.d = &d;
                const std::string p = n + "_" + d.name;
                const bool element = d.kind == MKind::array || d.kind == MKind::bytes;
                m.get = sym(p + "_get");
                m.get_value = sym(p + "_get_value");
                m.set = sym(p + "_set");
                m.set_value = sym(p + "_set_value");
                m.set_cr = sym(p + "_set_cr");
                m.flag_get = sym(p + "_state_flag_get");
                m.flag_set = sym(p + "_state_flag_set");
                if (element) {
                    m.get_mem = sym(p + "_get_mem");
                    m.set_mem = sym(p + "_set_mem");
                    m.set_mem_cr = sym(p + "_set_mem_cr");
                    m.whole_get = sym(p + "_state_flag_whole_get");
                    m.whole_set = sym(p + "_state_flag_whole_set");
                    m.get_arr = sym(p + "_state_flag_get_arr");
                    m.set_arr = sym(p + "_state_flag_set_arr");
                }
                if (d.kind == MKind::bytes || d.kind == MKind::text) m.len_get_value = nullptr;
                if (d.kind == MKind::bytes) m.len_get_value = sym(n + "_len_get_value");
                if (d.kind == MKind::ref) m.detach = sym(p + "_get_detach");
                for (size_t j = 0; d.sub && j < ts.size(); ++j)
                    if (ts[j].name == d.sub) m.sub = static_cast<int>(j);
                if (m.flag_get && m.flag_set) a.members.push_back(m);
            }
            a.usable = ts[i].available && a.create_cr && a.destroy_cr && a.set && a.print_cr && a.toxml_cr &&
                       a.embedded && a.size_of &&
                       (ts[i].kind == Kind::record ? a.clone_cr && a.copy_cr && a.copyout && a.all_flags
                                                   : a.get_value && a.set_value);
            v.push_back(std::move(a));
        }
        return v;
    }();
    return all;
}

// ---- the input -----------------------------------------------------------------------------

class Input {
  public:
    Input(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    bool more() const { return pos_ < n_; }
    uint8_t u8() { return pos_ < n_ ? p_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    uint32_t u32() { return static_cast<uint32_t>(u16() | static_cast<uint32_t>(u16()) << 16); }
    uint64_t u64() { return u32() | static_cast<uint64_t>(u32()) << 32; }
    std::vector<uint8_t> take(size_t k) {
        std::vector<uint8_t> out;
        while (k-- && pos_ < n_) out.push_back(p_[pos_++]);
        return out;
    }

  private:
    const uint8_t *p_;
    size_t n_;
    size_t pos_ = 0;
};

// ---- the program state -----------------------------------------------------------------------

struct Obj {
    int type;
    void *inst;
    bool sink;
};

struct Counter3 {
    uint64_t created = 0, destroyed = 0, live = 0;
};

// Every variant record of a type, summed (instances of per-handle type info
// copies count in the same records).
inline Counter3 counters_of(const TypeOps &t) {
    Counter3 c;
    const ozm_variant_info_t *vi = t.ti->varinfo;
    for (int v = 0; vi && vi->records && v < vi->n_variants; ++v) {
        c.created += vi->records[v].created;
        c.destroyed += vi->records[v].destroyed;
        c.live += vi->records[v].live;
    }
    return c;
}

constexpr uint32_t error_codes[] = {2, 12, 22, 28, 43, 90};
constexpr size_t pool_max = 12;
constexpr int ops_max = 48;

class Program {
  public:
    Program(const Mode &m, const char *domain_type, Faults &f) : m_(m), s_(m, domain_type), f_(f) {
        for (const Api &a : apis()) base_.push_back(counters_of(*a.t));
        ozm_handle_set_workspace_size(s_.h, 4096);
    }

    void run(Input &in) {
        for (int i = 0; i < ops_max && in.more() && f_.ok(); ++i) step(in);
        finish();
    }

  private:
    Mode m_;
    Session s_;
    Faults &f_;
    std::vector<Obj> pool_;
    std::vector<Counter3> base_;
    std::vector<std::pair<int, std::vector<uint8_t>>> forms_;  // saved marshalled forms by type
    std::map<void *, int> sinks_;                              // every sink seen, by type
    std::string op_ = "start";

    ozm_handle_t *h() const { return s_.h; }
    const Api &api(int type) const { return apis()[static_cast<size_t>(type)]; }
    const TypeOps &ty(int type) const { return *api(type).t; }
    bool is_sink(const void *p) const { return sinks_.count(const_cast<void *>(p)) != 0; }

    uint32_t size_of(int type) const {
        const Api &a = api(type);
        if (ty(type).kind == Kind::record) return reinterpret_cast<uint32_t (*)(ozm_handle_t *)>(a.size_of)(h());
        return reinterpret_cast<uint32_t (*)()>(a.size_of)();
    }
    // What of a sink must stay zero: the type's used length.
    uint32_t sink_extent(int type) const { return ty(type).ti->varinfo->records[0].used_length; }

    int pick_type(Input &in) const {
        const auto &all = apis();
        for (int tries = 0; tries < 4; ++tries) {
            const int t = in.u8() % static_cast<int>(all.size());
            if (all[static_cast<size_t>(t)].usable) return t;
        }
        return -1;
    }
    Obj *pick(Input &in, bool allow_sink = true) {
        if (pool_.empty()) return nullptr;
        Obj *o = &pool_[in.u8() % pool_.size()];
        return !allow_sink && o->sink ? nullptr : o;
    }
    Obj *pick_of(Input &in, int type, bool allow_sink = true) {
        std::vector<Obj *> c;
        for (Obj &o : pool_)
            if (o.type == type && (allow_sink || !o.sink)) c.push_back(&o);
        return c.empty() ? nullptr : c[in.u8() % c.size()];
    }
    void adopt(int type, void *inst) {
        if (inst == nullptr) return;
        // What the handle's allocator did not hand out is an error sink.
        if (s_.heap.live.count(inst) == 0) sinks_[inst] = type;
        auto it = sinks_.find(inst);
        for (const Obj &o : pool_)
            if (o.inst == inst) {
                f_.expect(it != sinks_.end(), "%s: an instance handed out twice", op_.c_str());
                return;
            }
        pool_.push_back({type, inst, it != sinks_.end()});
    }
    void forget(void *inst) {
        pool_.erase(std::remove_if(pool_.begin(), pool_.end(), [&](const Obj &o) { return o.inst == inst; }),
                    pool_.end());
    }

    // ---- the checks after every call -------------------------------------------------

    // The references every union in the pool holds: (reference, member type).
    std::vector<std::pair<void *, int>> union_refs() const {
        std::vector<std::pair<void *, int>> out;
        for (const Obj &o : pool_) {
            if (o.sink) continue;
            for (const Member &m : api(o.type).members) {
                if (m.d->kind != MKind::ref) continue;
                void *r;
                memcpy(&r, static_cast<const uint8_t *>(o.inst) + m.d->offset, sizeof r);
                if (r) out.emplace_back(r, m.sub);
            }
        }
        return out;
    }

    struct Snapshot {
        std::vector<std::vector<uint8_t>> bytes;
        size_t blocks = 0;
        std::vector<Counter3> counts;
        uint32_t stored = 0;
    };
    Snapshot snapshot() const {
        Snapshot s;
        for (const Obj &o : pool_) {
            const uint32_t n = o.sink ? sink_extent(o.type) : size_of(o.type);
            const auto *p = static_cast<const uint8_t *>(o.inst);
            s.bytes.emplace_back(p, p + n);
        }
        s.blocks = s_.heap.live.size();
        for (const Api &a : apis()) s.counts.push_back(counters_of(*a.t));
        s.stored = h()->stored_error;
        return s;
    }
    // A refused call gives its error to the handle as well: `stored` says
    // whether the stored error must also be as it was.
    void expect_unchanged(const Snapshot &before, const char *why, bool stored = true) {
        const Snapshot now = snapshot();
        for (size_t i = 0; i < now.bytes.size() && i < before.bytes.size(); ++i) {
            const auto &a = before.bytes[i], &b = now.bytes[i];
            size_t at = 0;
            while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
            f_.expect(a == b, "%s with %s changed an instance of %s (byte %zu: %#x to %#x)", op_.c_str(), why,
                      ty(pool_[i].type).name.c_str(), at, at < a.size() ? a[at] : 0u, at < b.size() ? b[at] : 0u);
        }
        f_.expect(now.bytes.size() == before.bytes.size(), "%s with %s changed the pool", op_.c_str(), why);
        f_.expect(now.blocks == before.blocks, "%s with %s allocated or released a block", op_.c_str(), why);
        bool same = true;
        for (size_t i = 0; i < now.counts.size(); ++i)
            same = same && now.counts[i].created == before.counts[i].created &&
                   now.counts[i].destroyed == before.counts[i].destroyed;
        f_.expect(same, "%s with %s changed a usage counter", op_.c_str(), why);
        f_.expect(!stored || now.stored == before.stored, "%s with %s changed the stored error %u to %u",
                  op_.c_str(), why, before.stored, now.stored);
    }

    // Orphans: references a call dropped that are still alive. Where the call
    // leaves them to the caller they join the pool; elsewhere they are a leak.
    void check(bool orphans_are_ours = false) {
        f_.expect(!s_.heap.bad_release, "%s released a block that was not allocated", op_.c_str());
        f_.expect(s_.heap.refused == 0, "%s asked for %u bytes", op_.c_str(), s_.heap.largest);
        for (const auto &[p, type] : sinks_) {
            const auto *b = static_cast<const uint8_t *>(p);
            bool zero = true;
            for (uint32_t i = 0; i < sink_extent(type); ++i) zero = zero && b[i] == 0;
            f_.expect(zero, "%s: the error sink of %s is no longer zero-filled", op_.c_str(),
                      ty(type).name.c_str());
        }
        // Every union member has one owner and is alive.
        std::set<void *> standalone;
        for (const Obj &o : pool_)
            if (!o.sink) standalone.insert(o.inst);
        std::set<void *> seen;
        for (const auto &[r, type] : union_refs()) {
            f_.expect(s_.heap.live.count(r) != 0, "%s: a union refers to a released instance", op_.c_str());
            f_.expect(seen.insert(r).second, "%s: two references to one union member", op_.c_str());
            f_.expect(standalone.count(r) == 0, "%s: a union member is also the caller's", op_.c_str());
        }
        for (void *r : last_refs_) {
            if (seen.count(r) || standalone.count(r) || s_.heap.live.count(r) == 0) continue;
            if (!f_.expect(orphans_are_ours, "%s: a union member lost its owner", op_.c_str())) continue;
            pool_.push_back({ref_type_[r], r, false});
            standalone.insert(r);
        }
        last_refs_.clear();
        ref_type_.clear();
        for (const auto &[r, type] : union_refs()) {
            last_refs_.push_back(r);
            ref_type_[r] = type;
        }
        // Counters balance and count the instances alive.
        const std::vector<int64_t> alive = alive_counts();
        for (size_t i = 0; i < apis().size() && f_.ok(); ++i) {
            if (!apis()[i].usable) continue;
            const Counter3 c = counters_of(*apis()[i].t);
            const auto made = static_cast<int64_t>(c.created - base_[i].created);
            const auto ended = static_cast<int64_t>(c.destroyed - base_[i].destroyed);
            const auto live = static_cast<int64_t>(c.live - base_[i].live);
            // Enumerations and the flag type count only creations and destructions.
            const bool record = apis()[i].t->kind == Kind::record;
            f_.expect(made - ended == (record ? live : alive[i]),
                      "%s: %s counters created %+lld destroyed %+lld live %+lld do not balance (%lld alive)",
                      op_.c_str(), apis()[i].t->name.c_str(), static_cast<long long>(made),
                      static_cast<long long>(ended), static_cast<long long>(live), static_cast<long long>(alive[i]));
            f_.expect(live == (record ? alive[i] : 0), "%s: %s counts %lld live instances, %lld are alive",
                      op_.c_str(), apis()[i].t->name.c_str(), static_cast<long long>(live),
                      static_cast<long long>(alive[i]));
        }
    }
    std::vector<void *> last_refs_;
    std::map<void *, int> ref_type_;

    // The instances alive by type: the pool's, the unions' members, and the
    // records embedded in them (counted with their parents).
    std::vector<int64_t> alive_counts() const {
        std::vector<int64_t> alive(apis().size(), 0);
        for (const Obj &o : pool_) {
            if (o.sink) continue;
            ++alive[static_cast<size_t>(o.type)];
            for (const Member &m : api(o.type).members)
                if (m.d->kind == MKind::sub_rec) ++alive[static_cast<size_t>(m.sub)];
        }
        for (const auto &[r, type] : union_refs()) ++alive[static_cast<size_t>(type)];
        return alive;
    }

    // A call with an optional pending error in its slot: with one, nothing may
    // change; the slot keeps its value.
    template <typename Call> void with_slot(Input &in, Call call, bool orphans_are_ours = false) {
        const uint8_t e = in.u8();
        uint32_t slot = (e & 7) == 7 ? error_codes[(e >> 3) % 6] : 0;
        if (slot != 0) {
            const Snapshot before = snapshot();
            const uint32_t was = slot;
            call(slot);
            f_.expect(slot == was, "%s with error %u pending set error %u", op_.c_str(), was, slot);
            expect_unchanged(before, "an error pending in its slot");
            check();
            return;
        }
        const uint32_t stored = h()->stored_error;
        call(slot);
        // A call that reports success stores no error of its own (an XML
        // read that finds no element at all leaves 2 stored, and says so no other way).
        const bool xml_found_nothing = op_.rfind("from_xml", 0) == 0 && h()->stored_error == 2;
        f_.expect(slot != 0 || h()->stored_error == 0 || h()->stored_error == stored || xml_found_nothing,
                  "%s succeeded and left error %u stored", op_.c_str(), h()->stored_error);
        check(orphans_are_ours);
    }
    // A `_cr` call: with an error stored in the handle, nothing may change.
    template <typename Call> void with_cr(Call call, bool orphans_are_ours = false) {
        if (h()->stored_error != 0) {
            const Snapshot before = snapshot();
            call();
            expect_unchanged(before, "an error stored in the handle");
            check();
            return;
        }
        call();
        check(orphans_are_ours);
    }

    // ---- the operations ----------------------------------------------------------------

    void step(Input &in) {
        const uint8_t op = in.u8();
        // KVO_FUZZ_TRACE=1 lists the calls of a program as they run (after each one).
        static const bool trace_ops = getenv("KVO_FUZZ_TRACE") != nullptr;
        if (trace_ops) fprintf(stderr, "kvo api: after %s: op %u\n", op_.c_str(), op % 24u);
        switch (op % 24) {
        case 0: op_create(in); break;
        case 1: op_create_cr(in); break;
        case 2: op_destroy(in); break;
        case 3: op_member_set(in); break;
        case 4: op_member_get(in); break;
        case 5: op_state_flag(in); break;
        case 6: op_marshal(in); break;
        case 7: op_unmarshal(in); break;
        case 8: op_clone(in); break;
        case 9: op_copy_cr(in); break;
        case 10: op_whole_set(in); break;
        case 11: op_copyout(in); break;
        case 12: op_text(in, false); break;
        case 13: op_text(in, true); break;
        case 14: op_from_xml(in); break;
        case 15: op_compare_hash(in); break;
        case 16: op_stored_error(in); break;
        case 17: op_domain(in); break;
        case 18: op_fail_alloc(in); break;
        case 19: op_embedded(in); break;
        case 20: op_value(in); break;
        case 21: op_ref(in); break;
        case 22: op_round_trip(in); break;
        case 23: op_all_flags(in); break;
        }
    }

    static std::string hex_of(const std::vector<uint8_t> &b) {
        std::string out;
        char x[4];
        for (size_t i = 0; i < b.size() && i < 48; ++i) {
            snprintf(x, sizeof x, "%02x", b[i]);
            out += x;
        }
        return out;
    }

    void name_op(const char *what, int type) { op_ = std::string(what) + " " + ty(type).name; }

    void op_create(Input &in) {
        const int t = pick_type(in);
        if (t < 0 || pool_.size() >= pool_max) return;
        name_op("create", t);
        adopt(t, make(t));
        check();
    }

    // A clone that failed may have failed in its create: while that fault
    // waits for its fix, the counters it left raised become the base.
    void failed_clone(int t) {
        if (steer_around("failed-create-raises-counters") && ty(t).nested()) rebase();
    }

    // A create; one that fails leaves every counter as it was.
    void *make(int t) {
        const Snapshot before = snapshot();
        void *inst = ty(t).create(h(), oid);
        if (inst != nullptr) return inst;
        if (steer_around("failed-create-raises-counters") && ty(t).nested())
            rebase();
        else
            expect_counts_unchanged(before);
        return nullptr;
    }

    void op_create_cr(Input &in) {
        const int t = pick_type(in);
        if (t < 0 || pool_.size() >= pool_max) return;
        name_op("create_cr", t);
        const bool pending = h()->stored_error != 0;
        const Snapshot before = snapshot();
        void *inst = reinterpret_cast<void *(*)(ozm_handle_t *)>(api(t).create_cr)(h());
        if (pending) {
            f_.expect(inst != nullptr, "%s with an error stored returned null", op_.c_str());
            if (inst) sinks_[inst] = t;
            expect_unchanged(before, "an error stored in the handle");
        } else if (inst == nullptr || h()->stored_error != 0) {
            // Out of memory: the sink with 12 stored, or null.
            if (inst) sinks_[inst] = t;
            if (steer_around("failed-create-raises-counters") && ty(t).nested())
                rebase();
            else
                expect_counts_unchanged(before);
        }
        adopt(t, inst);
        check();
    }

    void expect_counts_unchanged(const Snapshot &before) {
        for (size_t i = 0; i < apis().size(); ++i) {
            const Counter3 c = counters_of(*apis()[i].t);
            f_.expect(c.created == before.counts[i].created && c.live == before.counts[i].live,
                      "%s failed and left %s counters changed (created %+lld, live %+lld)", op_.c_str(),
                      apis()[i].t->name.c_str(),
                      static_cast<long long>(c.created - before.counts[i].created),
                      static_cast<long long>(c.live - before.counts[i].live));
        }
    }
    // Takes what the counters say now as the base, keeping the instances alive counted.
    void rebase() {
        const std::vector<int64_t> alive = alive_counts();
        for (size_t i = 0; i < apis().size(); ++i) {
            const Counter3 c = counters_of(*apis()[i].t);
            const bool record = apis()[i].t->kind == Kind::record;
            base_[i] = {c.created - static_cast<uint64_t>(alive[i]), c.destroyed,
                        record ? c.live - static_cast<uint64_t>(alive[i]) : c.live};
        }
    }

    void op_destroy(Input &in) {
        Obj *o = pick(in);
        if (o == nullptr) return;
        const Obj victim = *o;
        name_op("destroy", victim.type);
        const bool cr = in.u8() & 1;
        if (victim.sink) {
            // Destroying a sink does nothing.
            const Snapshot before = snapshot();
            if (cr)
                reinterpret_cast<void (*)(ozm_handle_t *, void *)>(api(victim.type).destroy_cr)(h(), victim.inst);
            else
                ty(victim.type).destroy(h(), oid, victim.inst);
            expect_unchanged(before, "an error sink");
            forget(victim.inst);
            check();
            return;
        }
        forget(victim.inst);
        if (cr)
            reinterpret_cast<void (*)(ozm_handle_t *, void *)>(api(victim.type).destroy_cr)(h(), victim.inst);
        else
            ty(victim.type).destroy(h(), oid, victim.inst);
        f_.expect(s_.heap.live.count(victim.inst) == 0, "%s left the instance allocated", op_.c_str());
        // Its members went with it.
        last_refs_.erase(std::remove_if(last_refs_.begin(), last_refs_.end(),
                                        [&](void *r) { return s_.heap.live.count(r) == 0; }),
                         last_refs_.end());
        check();
    }

    // Whether a store into an instance is to be steered around (a sink of an
    // enumeration or of the flag type, while that fault waits for its fix).
    bool avoid_store(const Obj &o) const {
        return o.sink && ty(o.type).kind != Kind::record && steer_around("sink-takes-stores");
    }

    // An instance with members and one of its members; names the operation.
    const Member *pick_member(Input &in, Obj &target, const char *what) {
        Obj *o = pick(in);
        if (o == nullptr || api(o->type).members.empty()) return nullptr;
        target = *o;
        const Member &m = api(target.type).members[in.u8() % api(target.type).members.size()];
        op_ = std::string(what) + " " + ty(target.type).name + "." + m.d->name;
        return &m;
    }

    void op_member_set(Input &in) {
        Obj target{};
        const Member *mp = pick_member(in, target, "set");
        if (mp == nullptr) return;
        const Member &m = *mp;
        ozm_handle_t *hh = h();
        void *inst = target.inst;
        const bool cr = in.u8() & 1;
        switch (m.d->kind) {
        case MKind::scalar: {
            const uint64_t v = in.u64();
            const bool by_ptr = in.u8() & 1;
            with_slot(in, [&](uint32_t &slot) { scalar_set(m, inst, v, by_ptr, slot); });
            break;
        }
        case MKind::text: {
            const uint32_t want = in.u8();
            std::vector<uint8_t> text = in.take(want);
            const uint32_t len = std::min<uint32_t>(want, static_cast<uint32_t>(text.size()));
            Bytes buf(text.data(), text.size());
            const auto *p = reinterpret_cast<const char *>(buf.data());
            if (cr && m.set_cr) {
                with_cr([&] { text_set_cr(m, inst, p, len); });
            } else {
                with_slot(in, [&](uint32_t &slot) { text_set(m, inst, p, len, slot); });
            }
            break;
        }
        case MKind::array:
        case MKind::bytes: {
            const uint8_t how = in.u8();
            const uint32_t index = in.u8() % (m.d->n + 40);
            const uint8_t value = in.u8();
            if (how & 1) {
                // The whole member from memory: a count near the member's size, sometimes negative.
                const int32_t count = static_cast<int32_t>(in.u8() % 48) - ((how & 2) ? 2 : 0);
                std::vector<uint8_t> data = in.take(count > 0 ? static_cast<size_t>(count) : 0);
                data.resize(count > 0 ? static_cast<size_t>(count) : 0, value);
                Bytes buf(data.data(), data.size());
                if (cr && m.set_mem_cr) {
                    with_cr([&] {
                        if (m.d->kind == MKind::array)
                            reinterpret_cast<uint32_t (*)(ozm_handle_t *, void *, const uint8_t *, int32_t)>(
                                m.set_mem_cr)(hh, inst, buf.data(), count);
                        else
                            reinterpret_cast<uint32_t (*)(ozm_handle_t *, void *, const uint8_t *, uint32_t)>(
                                m.set_mem_cr)(hh, inst, buf.data(), static_cast<uint32_t>(count));
                    });
                } else {
                    with_slot(in, [&](uint32_t &slot) {
                        if (m.d->kind == MKind::array)
                            reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, const uint8_t *, int32_t,
                                                      uint32_t *)>(m.set_mem)(hh, oid, inst, buf.data(), count,
                                                                              &slot);
                        else
                            reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, const uint8_t *, uint32_t,
                                                      uint32_t *)>(m.set_mem)(
                                hh, oid, inst, buf.data(), static_cast<uint32_t>(count), &slot);
                    });
                }
            } else if (how & 2) {
                uint8_t v = value;
                with_slot(in, [&](uint32_t &slot) {
                    reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, const uint8_t *,
                                              uint32_t *)>(m.set)(hh, oid, inst, index, &v, &slot);
                });
            } else if (cr && m.set_cr) {
                with_cr([&] {
                    reinterpret_cast<uint32_t (*)(ozm_handle_t *, void *, uint32_t, uint32_t)>(m.set_cr)(
                        hh, inst, index, value);
                });
            } else {
                with_slot(in, [&](uint32_t &slot) {
                    reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint8_t, uint32_t *)>(
                        m.set_value)(hh, oid, inst, index, value, &slot);
                });
            }
            break;
        }
        case MKind::sub_enum: {
            if (in.u8() & 1) {
                const uint32_t v = in.u32() % 8;
                with_slot(in, [&](uint32_t &slot) {
                    reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *)>(
                        m.set_value)(hh, oid, inst, v, &slot);
                });
                break;
            }
            [[fallthrough]];
        }
        case MKind::sub_rec: {
            Obj *src = pick_of(in, m.sub);
            if (src == nullptr) break;
            void *sp = src->inst;
            const bool from_sink = src->sink;
            if (from_sink && !target.sink && steer_around("set-from-sink-destroys-destination")) break;
            if (from_sink) op_ += " from a sink";
            const Snapshot before = snapshot();
            with_slot(in, [&](uint32_t &slot) {
                const uint32_t was = slot;
                reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, void *, uint32_t *)>(m.set)(
                    hh, oid, inst, sp, &slot);
                // A sink is no source: refused, and the member is as it was.
                if (was == 0 && from_sink && !target.sink) {
                    f_.expect(slot == 22, "%s reported %u, not 22", op_.c_str(), slot);
                    if (!steer_around("member-set-from-sink-marks-parent"))
                        expect_unchanged(before, "a source that is an error sink", false);
                }
            });
            break;
        }
        case MKind::ref: op_ref_set(in, target, m, cr); break;
        }
    }

    void scalar_set(const Member &m, void *inst, uint64_t v, bool by_ptr, uint32_t &slot) {
        ozm_handle_t *hh = h();
        switch (m.d->width) {
        case 1: scalar_set_as<uint8_t>(m, hh, inst, static_cast<uint8_t>(v), by_ptr, slot); break;
        case 2: scalar_set_as<uint16_t>(m, hh, inst, static_cast<uint16_t>(v), by_ptr, slot); break;
        case 4: scalar_set_as<uint32_t>(m, hh, inst, static_cast<uint32_t>(v), by_ptr, slot); break;
        default: scalar_set_as<uint64_t>(m, hh, inst, v, by_ptr, slot); break;
        }
    }
    template <typename T>
    static void scalar_set_as(const Member &m, ozm_handle_t *hh, void *inst, T v, bool by_ptr, uint32_t &slot) {
        if (by_ptr && m.set)
            reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, const T *, uint32_t *)>(m.set)(
                hh, oid, inst, &v, &slot);
        else
            reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, T, uint32_t *)>(m.set_value)(hh, oid, inst,
                                                                                                     v, &slot);
    }
    template <typename T>
    static T scalar_get_as(const Member &m, ozm_handle_t *hh, void *inst, bool by_ptr, uint32_t &slot) {
        if (by_ptr && m.get) {
            T *p = reinterpret_cast<T *(*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(m.get)(hh, oid, inst,
                                                                                              &slot);
            return p ? *p : 0;
        }
        return reinterpret_cast<T (*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(m.get_value)(hh, oid, inst,
                                                                                               &slot);
    }

    void text_set(const Member &m, void *inst, const char *p, uint32_t len, uint32_t &slot) {
        ozm_handle_t *hh = h();
        switch (m.d->width) {
        case 0:
            reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, const char *, int32_t, uint32_t *)>(m.set)(
                hh, oid, inst, p, static_cast<int32_t>(len), &slot);
            break;
        case 1:
            reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, const char *, uint8_t, uint32_t *)>(m.set)(
                hh, oid, inst, p, static_cast<uint8_t>(len), &slot);
            break;
        case 2:
            reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, const char *, uint16_t, uint32_t *)>(m.set)(
                hh, oid, inst, p, static_cast<uint16_t>(len), &slot);
            break;
        default:
            reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, const char *, uint32_t, uint32_t *)>(m.set)(
                hh, oid, inst, p, len, &slot);
            break;
        }
    }
    void text_set_cr(const Member &m, void *inst, const char *p, uint32_t len) {
        ozm_handle_t *hh = h();
        switch (m.d->width) {
        case 0:
            reinterpret_cast<uint32_t (*)(ozm_handle_t *, void *, const char *, int32_t)>(m.set_cr)(
                hh, inst, p, static_cast<int32_t>(len));
            break;
        case 1:
            reinterpret_cast<uint32_t (*)(ozm_handle_t *, void *, const char *, uint8_t)>(m.set_cr)(
                hh, inst, p, static_cast<uint8_t>(len));
            break;
        case 2:
            reinterpret_cast<uint32_t (*)(ozm_handle_t *, void *, const char *, uint16_t)>(m.set_cr)(
                hh, inst, p, static_cast<uint16_t>(len));
            break;
        default:
            reinterpret_cast<uint32_t (*)(ozm_handle_t *, void *, const char *, uint32_t)>(m.set_cr)(hh, inst, p,
                                                                                                   len);
            break;
        }
    }

    void op_member_get(Input &in) {
        Obj target{};
        const Member *mp = pick_member(in, target, "get");
        if (mp == nullptr) return;
        const Member &m = *mp;
        ozm_handle_t *hh = h();
        void *inst = target.inst;
        const bool by_ptr = in.u8() & 1;
        switch (m.d->kind) {
        case MKind::scalar:
            with_slot(in, [&](uint32_t &slot) {
                switch (m.d->width) {
                case 1: (void)scalar_get_as<uint8_t>(m, hh, inst, by_ptr, slot); break;
                case 2: (void)scalar_get_as<uint16_t>(m, hh, inst, by_ptr, slot); break;
                case 4: (void)scalar_get_as<uint32_t>(m, hh, inst, by_ptr, slot); break;
                default: (void)scalar_get_as<uint64_t>(m, hh, inst, by_ptr, slot); break;
                }
            });
            break;
        case MKind::text: {
            const uint32_t size = in.u8();
            Bytes buf(size);
            with_slot(in, [&](uint32_t &slot) {
                reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, char *, uint32_t, uint32_t *)>(m.get)(
                    hh, oid, inst, reinterpret_cast<char *>(buf.data()), size, &slot);
                if (slot == 0 && size > 0)
                    f_.expect(memchr(buf.data(), 0, size) != nullptr, "%s left the text unterminated",
                              op_.c_str());
            });
            break;
        }
        case MKind::array:
        case MKind::bytes: {
            const uint32_t index = in.u8() % (m.d->n + 40);
            if (by_ptr) {
                const int32_t count = static_cast<int32_t>(in.u8() % 48) - 2;
                Bytes buf(count > 0 ? static_cast<size_t>(count) : 0);
                with_slot(in, [&](uint32_t &slot) {
                    reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint8_t *, int32_t, uint32_t *)>(
                        m.get_mem)(hh, oid, inst, buf.data(), count, &slot);
                });
            } else {
                with_slot(in, [&](uint32_t &slot) {
                    (void)reinterpret_cast<uint8_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *)>(
                        m.get_value)(hh, oid, inst, index, &slot);
                    (void)reinterpret_cast<uint8_t *(*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *)>(
                        m.get)(hh, oid, inst, index, &slot);
                });
            }
            if (m.len_get_value)
                with_slot(in, [&](uint32_t &slot) {
                    (void)reinterpret_cast<uint16_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(
                        m.len_get_value)(hh, oid, inst, &slot);
                });
            break;
        }
        case MKind::sub_enum:
            with_slot(in, [&](uint32_t &slot) {
                (void)reinterpret_cast<uint32_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(m.get_value)(
                    hh, oid, inst, &slot);
            });
            break;
        case MKind::sub_rec:
        case MKind::ref:
            with_slot(in, [&](uint32_t &slot) {
                // Lent, not handed over.
                (void)reinterpret_cast<void *(*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(m.get)(hh, oid,
                                                                                                   inst, &slot);
            });
            break;
        }
    }

    void op_state_flag(Input &in) {
        Obj target{};
        const Member *mp = pick_member(in, target, "state flag");
        if (mp == nullptr) return;
        const Member &m = *mp;
        ozm_handle_t *hh = h();
        void *inst = target.inst;
        const uint8_t how = in.u8();
        const uint8_t flag = in.u8() % 4;
        const bool element = m.d->kind == MKind::array || m.d->kind == MKind::bytes;
        const uint32_t index = in.u8() % (m.d->n + 40);
        if (!element) {
            with_slot(in, [&](uint32_t &slot) {
                if (how & 1)
                    reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *)>(m.flag_set)(
                        hh, oid, inst, flag, &slot);
                else
                    (void)reinterpret_cast<uint8_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(m.flag_get)(
                        hh, oid, inst, &slot);
            });
            return;
        }
        with_slot(in, [&](uint32_t &slot) {
            switch (how % 6) {
            case 0:
                if (m.d->kind == MKind::array)
                    reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint8_t, uint32_t *)>(
                        m.flag_set)(hh, oid, inst, index, flag, &slot);
                else
                    reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t, uint32_t *)>(
                        m.flag_set)(hh, oid, inst, index, flag, &slot);
                break;
            case 1:
                (void)reinterpret_cast<uint8_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *)>(
                    m.flag_get)(hh, oid, inst, index, &slot);
                break;
            case 2:
                reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *)>(m.whole_set)(
                    hh, oid, inst, flag, &slot);
                break;
            case 3:
                (void)reinterpret_cast<uint8_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(m.whole_get)(
                    hh, oid, inst, &slot);
                break;
            case 4: {
                std::vector<uint8_t> flags(index % 40, flag);
                Bytes buf(flags.data(), flags.size());
                reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, const uint8_t *, uint32_t, uint32_t *)>(
                    m.set_arr)(hh, oid, inst, buf.data(), static_cast<uint32_t>(flags.size()), &slot);
                break;
            }
            default: {
                uint8_t *arr = nullptr;
                reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint8_t **, uint32_t *)>(m.get_arr)(
                    hh, oid, inst, &arr, &slot);
                break;
            }
            }
        });
    }

    void op_all_flags(Input &in) {
        Obj *o = pick(in);
        if (o == nullptr || ty(o->type).kind != Kind::record) return;
        const Obj target = *o;
        name_op("set_all_state_tracking_flag", target.type);
        const uint32_t flag = in.u8() % 4;
        reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t)>(api(target.type).all_flags)(
            h(), oid, target.inst, flag);
        check();
    }

    void op_marshal(Input &in) {
        Obj *o = pick(in);
        if (o == nullptr) return;
        const Obj target = *o;
        name_op("marshal", target.type);
        const TypeOps &t = ty(target.type);
        const uint32_t len = t.marshal_len(h(), target.inst);
        const uint8_t r = in.u8();
        const uint32_t room = (r & 0x80) ? len + (r & 15) : (len * (r & 0x7F)) / 0x7F;
        Bytes buf(room);
        with_slot(in, [&](uint32_t &slot) {
            const uint32_t was = slot;
            const uint32_t n = t.marshal(h(), oid, buf.data(), target.inst, static_cast<int32_t>(room), &slot);
            f_.expect(n <= room, "%s wrote %u bytes into a room of %u", op_.c_str(), n, room);
            // The marshalled length is room enough, unless ra data or a nested member's frame adds to it.
            const bool ra = t.kind == Kind::record && (inst_flags(target.inst) & OZM_IFLAG_RA_DATA);
            f_.expect(was != 0 || room < len || room == 0 || ra || t.nested() || (slot != 90 && slot != 12),
                      "%s into %u bytes (its length %u) failed with %u", op_.c_str(), room, len, slot);
            if (slot == 0 && n <= room && forms_.size() < 16) forms_.emplace_back(target.type, buf.vec(n));
        });
    }

    // A saved form, whole, cut or with one byte changed, into a new or a held instance.
    void op_unmarshal(Input &in) {
        if (forms_.empty()) return;
        const auto &[ft, saved] = forms_[in.u8() % forms_.size()];
        std::vector<uint8_t> form = saved;
        const uint8_t how = in.u8();
        if ((how & 3) == 1 && !form.empty()) form.resize(in.u8() % form.size());
        if ((how & 3) == 2 && !form.empty()) form[in.u8() % form.size()] ^= in.u8();
        int t = ft;
        if (how & 0x10) {
            const int other = pick_type(in);
            if (other >= 0) t = other;
        }
        Obj *held = (how & 4) ? pick_of(in, t) : nullptr;
        if (held != nullptr && avoid_store(*held)) return;
        if (held == nullptr && pool_.size() >= pool_max) return;
        name_op(held ? "unmarshal into a held" : "unmarshal into a new", t);
        void *inst = held ? held->inst : make(t);
        if (inst == nullptr) return;
        if (!held) adopt(t, inst);
        check();
        const uint32_t opt = (how & 8) ? 1 : m_.opt;
        Bytes buf(form.data(), form.size());
        with_slot(in, [&](uint32_t &slot) {
            const uint32_t failed = s_.heap.failed, was = slot;
            const uint32_t n =
                ty(t).unmarshal(h(), oid, buf.data(), inst, static_cast<int32_t>(form.size()), opt, &slot);
            f_.expect(n <= form.size(), "%s counted %u bytes of %zu", op_.c_str(), n, form.size());
            // An unmarshal whose text or byte block could not be allocated
            // counts nothing, so that no caller steps over what never arrived
            // (the union only skips a member it could not create).
            if (s_.heap.failed == failed || was != 0 || ty(t).name == "ip_address") return;
            if (steer_around("unmarshal-counts-after-failed-block")) return;
            f_.expect(slot == 12 && n == 0, "%s without memory for a block failed with %u and counted %u bytes",
                      op_.c_str(), slot, n);
        });
    }

    void op_clone(Input &in) {
        Obj *o = pick(in);
        if (o == nullptr || ty(o->type).kind != Kind::record || pool_.size() >= pool_max) return;
        const Obj src = *o;
        const TypeOps &t = ty(src.type);
        const uint8_t how = in.u8();
        if (how & 1) {
            name_op("clone_cr", src.type);
            with_cr([&] {
                void *copy = reinterpret_cast<void *(*)(ozm_handle_t *, void *)>(api(src.type).clone_cr)(h(), src.inst);
                // A real instance joins the pool; a sink is only remembered.
                if (copy != nullptr && s_.heap.live.count(copy) != 0)
                    adopt(src.type, copy);
                else if (copy != nullptr)
                    sinks_[copy] = src.type;
                if (copy == nullptr || s_.heap.live.count(copy) == 0) failed_clone(src.type);
            });
            return;
        }
        name_op("clone", src.type);
        const uint32_t len = t.marshal_len(h(), src.inst);
        const uint32_t size = (how & 2) ? len + in.u8() % 16 : (len * in.u8()) / 255;
        Bytes scratch(size);
        void *copy = reinterpret_cast<void *>(1);
        with_slot(in, [&](uint32_t &slot) {
            const uint32_t was = slot;
            t.clone(h(), oid, src.inst, &copy, scratch.data(), size, &slot);
            if (was != 0) return;
            if (slot != 0) {
                f_.expect(copy == nullptr || copy == reinterpret_cast<void *>(1),
                          "%s failed with %u and left an instance", op_.c_str(), slot);
                copy = nullptr;
                failed_clone(src.type);
            } else if (f_.expect(copy != nullptr && copy != reinterpret_cast<void *>(1),
                                 "%s reported success without an instance", op_.c_str())) {
                adopt(src.type, copy);
            }
        });
    }

    void op_copy_cr(Input &in) {
        Obj *a = pick(in);
        if (a == nullptr || ty(a->type).kind != Kind::record) return;
        const Obj src = *a;
        Obj *b = pick_of(in, src.type);
        if (b == nullptr) return;
        const Obj dst = *b;
        name_op("copy_cr", src.type);
        // The copy is read into the destination, whose own instance flags
        // stay (ra data included): only a destination without ra data
        // must then marshal as the source does.
        // (The embedded members of the nested types keep theirs the same way.)
        const bool pending = h()->stored_error != 0 || (inst_flags(dst.inst) & OZM_IFLAG_RA_DATA) != 0 ||
                             ty(src.type).nested();
        with_cr([&] {
            reinterpret_cast<void (*)(ozm_handle_t *, void *, void *)>(api(src.type).copy_cr)(h(), src.inst,
                                                                                           dst.inst);
        });
        if (pending || h()->stored_error != 0 || dst.sink || src.sink || src.inst == dst.inst || !f_.ok()) return;
        // A copy carries exactly what the source's form carries.
        Faults q(op_);
        const Form a1 = marshal_form(q, ty(src.type), h(), src.inst), b1 = marshal_form(q, ty(src.type), h(), dst.inst);
        check();
        f_.expect(a1.slot != 0 || b1.slot != 0 || a1.bytes == b1.bytes, "%s: the copy marshals otherwise (%s, not %s)",
                  op_.c_str(), hex_of(b1.bytes).c_str(), hex_of(a1.bytes).c_str());
    }

    void op_whole_set(Input &in) {
        Obj *a = pick(in);
        if (a == nullptr) return;
        const Obj dst = *a;
        const uint8_t how = in.u8();
        // A source of the same type, or now and then of any type.
        Obj *b = (how & 0x40) ? pick(in) : pick_of(in, dst.type);
        if (b == nullptr) return;
        const Obj src = *b;
        const bool foreign = src.type != dst.type || src.sink;
        if (foreign && !dst.sink && steer_around("set-from-sink-destroys-destination")) return;
        if (avoid_store(dst)) return;
        name_op("whole-instance set", dst.type);
        if (src.sink) op_ += " from a sink";
        if (src.type != dst.type) op_ += " from " + ty(src.type).name;
        // The whole-instance set does not test its slot: no error is made pending.
        std::optional<std::vector<uint8_t>> src_form;
        // (Ra data lives in the runtime by instance: the set takes the flag
        // that says there is some, not the data.)
        if (!foreign && !dst.sink && src.inst != dst.inst && (inst_flags(src.inst) & OZM_IFLAG_RA_DATA) == 0) {
            Faults q(op_);
            const Form f = marshal_form(q, ty(src.type), h(), src.inst);
            check();
            if (f.slot == 0) src_form = f.bytes;
        }
        const Snapshot before = snapshot();
        uint32_t slot = 0;
        reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, void *, uint32_t *)>(api(dst.type).set)(
            h(), oid, dst.inst, src.inst, &slot);
        if (foreign && !dst.sink) {
            f_.expect(slot == 22, "%s reported %u, not 22", op_.c_str(), slot);
            expect_unchanged(before, "a source that is no instance of the type", false);
        }
        check(true);
        if (src.inst == dst.inst || foreign || dst.sink || slot != 0) return;
        // The destination now marshals as the source did (the text blocks and
        // the references moved along; what it held before is the caller's again).
        if (!f_.ok() || m_.tracked() || h()->sttr != nullptr || !src_form.has_value()) return;
        Faults q(op_);
        const Form now = marshal_form(q, ty(dst.type), h(), dst.inst);
        check();
        f_.expect(now.slot != 0 || now.bytes == *src_form,
                  "%s: the destination marshals otherwise than the source did (%s, not %s)", op_.c_str(),
                  hex_of(now.bytes).c_str(), hex_of(*src_form).c_str());
    }

    void op_copyout(Input &in) {
        Obj *o = pick(in, false);
        if (o == nullptr || ty(o->type).kind != Kind::record || pool_.size() >= pool_max) return;
        const Obj inst = *o;
        name_op("post_copyout_cleanup", inst.type);
        // The caller's copy: a fresh instance given the bytes of the original,
        // which then gives up its claim to what both now point to.
        void *copy = make(inst.type);
        if (copy == nullptr) return;
        adopt(inst.type, copy);
        check();
        const uint32_t size = size_of(inst.type);
        std::vector<uint8_t> fresh(static_cast<uint8_t *>(copy), static_cast<uint8_t *>(copy) + size);
        // The error slot is no precondition here: the records with blocks
        // give their claim up whatever it holds.
        uint32_t slot = 0;
        memcpy(copy, inst.inst, size);
        reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, void *, uint32_t *)>(api(inst.type).copyout)(
            h(), oid, copy, inst.inst, &slot);
        // The original kept its claim: the copy gives the bytes back.
        if (slot != 0) memcpy(copy, fresh.data(), size);
        check();
    }

    // print or to_xml (and their `_cr` forms) into a fuzzed room.
    void op_text(Input &in, bool xml) {
        Obj *o = pick(in);
        if (o == nullptr) return;
        const Obj target = *o;
        const Api &a = api(target.type);
        const TypeOps &t = ty(target.type);
        const uint32_t room = in.u16() % 2048;
        Bytes buf(room);
        char *b = reinterpret_cast<char *>(buf.data());
        if (in.u8() & 1) {
            name_op(xml ? "toxml_cr" : "print_cr", target.type);
            with_cr([&] {
                const uint32_t n = reinterpret_cast<uint32_t (*)(ozm_handle_t *, void *, char *, uint32_t)>(
                    xml ? a.toxml_cr : a.print_cr)(h(), target.inst, b, room);
                // All ones: the handle has an error stored.
                f_.expect(n == 0xFFFFFFFFu ? h()->stored_error != 0 : room == 0 ? n == 0 : n < room,
                          "%s claims %u characters in %u", op_.c_str(), n, room);
            });
            return;
        }
        name_op(xml ? "to_xml" : "print", target.type);
        const uint8_t state = xml ? in.u8() & 1 : 0;
        with_slot(in, [&](uint32_t &slot) {
            const uint32_t was = slot;
            const uint32_t n = xml ? t.to_xml(h(), oid, t.name.c_str(), b, target.inst, room, state, &slot)
                                   : t.print(h(), oid, b, 2, t.name.c_str(), target.inst, room, &slot);
            if (f_.expect(room == 0 ? n == 0 : n < room, "%s claims %u characters in %u", op_.c_str(), n, room))
                f_.expect(xml || was != 0 || room == 0 || b[n] == 0, "%s left its text unterminated", op_.c_str());
        });
    }

    // A document written by to_xml from a pool instance, with a digit or a
    // letter changed, read into a new or a held instance of the type.
    void op_from_xml(Input &in) {
        Obj *o = pick(in);
        if (o == nullptr) return;
        const Obj from = *o;
        const uint8_t how = in.u8();
        Faults quiet("xml");
        Text x = xml_text(quiet, ty(from.type), h(), from.inst);
        check();
        if (x.slot != 0 || x.text.empty()) return;
        if (how & 1) {
            const size_t at = in.u16() % x.text.size();
            const uint8_t c = in.u8();
            char &ch = x.text[at];
            if (ch >= '0' && ch <= '9') ch = static_cast<char>('0' + c % 10);
            else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) ch = static_cast<char>('A' + c % 26);
        }
        char msg[128];
        ozm_xml_doc_t doc = ozm_xml_parse(x.text.data(), x.text.size(), msg, sizeof msg);
        if (doc == nullptr) return;
        Obj *held = (how & 2) ? pick_of(in, from.type) : nullptr;
        if ((held == nullptr && pool_.size() >= pool_max) || (held && avoid_store(*held))) {
            ozm_xml_free(doc);
            return;
        }
        const int t = from.type;
        name_op(held ? "from_xml into a held" : "from_xml into a new", t);
        void *inst = held ? held->inst : make(t);
        if (inst != nullptr) {
            if (!held) adopt(t, inst);
            check();
            const std::string path = "/" + ty(t).name;
            with_slot(in, [&](uint32_t &slot) {
                char message[64];
                memset(message, 'x', sizeof message);
                ty(t).from_xml(h(), oid, path.c_str(), doc, inst, &slot, message, sizeof message);
            });
        }
        ozm_xml_free(doc);
    }

    // Compare and hash agree with a clone; compare is antisymmetric in sign.
    void op_compare_hash(Input &in) {
        Obj *a = pick(in);
        if (a == nullptr) return;
        const Obj x = *a;
        const TypeOps &t = ty(x.type);
        name_op("compare", x.type);
        Obj *b = pick_of(in, x.type);
        if (b != nullptr) {
            const int32_t ab = t.compare(x.inst, b->inst), ba = t.compare(b->inst, x.inst);
            f_.expect((ab > 0) == (ba < 0) && (ab == 0) == (ba == 0), "%s is not antisymmetric (%d, %d)",
                      op_.c_str(), ab, ba);
            // The union compares its live member only, and hashes every
            // member it holds: equal unions may hash apart.
            if (ab == 0 && t.name != "ip_address")
                f_.expect(t.hash(x.inst, 7) == t.hash(b->inst, 7), "%s: equal instances hash apart", op_.c_str());
        }
        f_.expect(t.compare(x.inst, x.inst) == 0, "%s: an instance is unequal to itself", op_.c_str());
        if (t.kind != Kind::record || x.sink || pool_.size() >= pool_max) return;
        name_op("clone for compare", x.type);
        const uint32_t len = t.marshal_len(h(), x.inst);
        Bytes scratch(len);
        void *copy = nullptr;
        uint32_t slot = 0;
        t.clone(h(), oid, x.inst, &copy, scratch.data(), len, &slot);
        if (copy == nullptr) failed_clone(x.type);
        adopt(x.type, copy);
        check();
        if (slot != 0 || copy == nullptr) return;
        // The nested types' members may have negative variants of their own
        // (no fields on the wire): compare decides only for the others.
        if (!t.nested() && inst_variant(x.inst) >= 0) {
            f_.expect(t.compare(x.inst, copy) == 0 && t.compare(copy, x.inst) == 0, "%s: a clone compares unequal",
                      op_.c_str());
            f_.expect(t.hash(x.inst, 99) == t.hash(copy, 99), "%s: a clone hashes differently", op_.c_str());
        }
        Faults q("clone");
        Form f1 = marshal_form(q, t, h(), x.inst), f2 = marshal_form(q, t, h(), copy);
        check();
        f_.expect(f1.slot != 0 || f2.slot != 0 || f1.bytes == f2.bytes, "%s: a clone marshals to other bytes",
                  op_.c_str());
    }

    // marshal -> unmarshal -> marshal gives the same bytes.
    void op_round_trip(Input &in) {
        Obj *o = pick(in);
        if (o == nullptr) return;
        const Obj x = *o;
        name_op("round trip", x.type);
        if (s_.heap.fail_in != 0) return;  // a planned failure would cut it short
        const TypeOps &t = ty(x.type);
        Faults q(op_);
        Form form = marshal_form(q, t, h(), x.inst);
        check();
        if (form.slot != 0 || pool_.size() >= pool_max) return;
        void *copy = make(x.type);
        if (copy == nullptr) return;
        adopt(x.type, copy);
        check();
        Bytes buf(form.bytes.data(), form.bytes.size());
        uint32_t slot = 0;
        const uint32_t n = t.unmarshal(h(), oid, buf.data(), copy, static_cast<int32_t>(buf.size()), 0, &slot);
        check();
        if (!f_.expect(slot == 0 && n == buf.size(), "%s: a form of %zu bytes reads back with error %u after %u",
                       op_.c_str(), buf.size(), slot, n))
            return;
        Form again = marshal_form(q, t, h(), copy);
        check();
        f_.expect(again.slot != 0 || again.bytes == form.bytes, "%s: the form read back marshals to other bytes",
                  op_.c_str());
    }

    void op_stored_error(Input &in) {
        const uint8_t e = in.u8();
        op_ = "stored error";
        if (e & 1)
            ozm_store_err(h(), error_codes[(e >> 1) % 6]);
        else
            ozm_clear_last_error(h());
        check();
    }

    void op_domain(Input &in) {
        const int t = pick_type(in);
        if (t < 0) return;
        const uint8_t how = in.u8();
        name_op("domain", t);
        const char *n = ty(t).name.c_str();
        switch (how % 4) {
        case 0: ozm_handle_set_domain_error(h(), n, 0); ozm_handle_set_domain_variant(h(), n, 0); break;
        case 1: ozm_handle_set_domain_variant(h(), n, -1); break;
        case 2: ozm_handle_set_domain_variant(h(), n, 1); break;
        default: ozm_handle_set_domain_error(h(), n, 22); break;
        }
        check();
    }

    void op_fail_alloc(Input &in) { s_.heap.fail_in = 1 + in.u8() % 6; }

    // The embedded mark goes into real instances only through their owners;
    // a sink refuses it.
    void op_embedded(Input &in) {
        Obj *o = pick(in);
        if (o == nullptr || !o->sink) return;
        const Obj target = *o;
        if (steer_around("sink-takes-stores")) return;
        name_op("set_instance_embedded on a sink", target.type);
        reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *)>(api(target.type).embedded)(h(), oid,
                                                                                            target.inst);
        check();
    }

    // Values of enumerations and of the flag type.
    void op_value(Input &in) {
        Obj *o = pick(in);
        if (o == nullptr || ty(o->type).kind == Kind::record) return;
        const Obj target = *o;
        const Api &a = api(target.type);
        const uint8_t how = in.u8();
        const uint32_t v = (how & 0x80) ? in.u32() : in.u8() % 20;
        const bool store = (how & 3) != 1;
        if (store && avoid_store(target)) return;
        ozm_handle_t *hh = h();
        if (ty(target.type).kind == Kind::flag) {
            name_op("flag value", target.type);
            const uint32_t on = (how >> 2) & 1;
            switch (how & 3) {
            case 0:
                with_slot(in, [&](uint32_t &slot) {
                    reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t, uint32_t *)>(
                        a.set_value)(hh, oid, target.inst, v, on, &slot);
                });
                break;
            case 1:
                with_slot(in, [&](uint32_t &slot) {
                    (void)reinterpret_cast<uint32_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *)>(
                        a.get_value)(hh, oid, target.inst, v, &slot);
                });
                break;
            default:
                with_cr([&] {
                    reinterpret_cast<uint32_t (*)(ozm_handle_t *, void *, uint32_t, uint32_t)>(a.set_cr)(
                        hh, target.inst, v, on);
                });
                break;
            }
            return;
        }
        name_op("enum value", target.type);
        with_slot(in, [&](uint32_t &slot) {
            if (store)
                reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *)>(a.set_value)(
                    hh, oid, target.inst, v, &slot);
            else
                (void)reinterpret_cast<uint32_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(a.get_value)(
                    hh, oid, target.inst, &slot);
        });
    }

    // Union references: set one from the pool, detach the live one.
    void op_ref(Input &in) {
        Obj *o = pick(in);
        if (o == nullptr) return;
        const Obj target = *o;
        std::vector<const Member *> refs;
        for (const Member &m : api(target.type).members)
            if (m.d->kind == MKind::ref) refs.push_back(&m);
        if (refs.empty()) return;
        const Member &m = *refs[in.u8() % refs.size()];
        const uint8_t how = in.u8();
        if (how & 1) {
            op_ = "get_detach " + ty(target.type).name + "." + m.d->name;
            void *out = nullptr;
            with_slot(in, [&](uint32_t &slot) {
                out = reinterpret_cast<void *(*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(m.detach)(
                    h(), oid, target.inst, &slot);
                if (out) {
                    // Handed over: the caller's from now on.
                    pool_.push_back({m.sub, out, false});
                }
            });
            return;
        }
        op_ref_set(in, target, m, how & 2);
    }

    void op_ref_set(Input &in, const Obj &target, const Member &m, bool cr) {
        op_ = "set " + ty(target.type).name + "." + m.d->name;
        Obj *mo = pick_of(in, m.sub, false);
        void *member = mo ? mo->inst : nullptr;
        void *u = target.inst;
        auto taken = [&] {
            // The union took the member when its reference now points to it.
            if (member == nullptr || target.sink) return;
            void *r;
            memcpy(&r, static_cast<const uint8_t *>(u) + m.d->offset, sizeof r);
            if (r == member) forget(member);
        };
        if (cr) {
            with_cr(
                [&] {
                    reinterpret_cast<uint32_t (*)(ozm_handle_t *, void *, void *)>(m.set_cr)(h(), u, member);
                    taken();
                },
                true);
        } else {
            with_slot(
                in,
                [&](uint32_t &slot) {
                    reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, void *, uint32_t *)>(m.set)(
                        h(), oid, u, member, &slot);
                    taken();
                },
                true);
        }
    }

    // ---- the end -----------------------------------------------------------------------------

    void finish() {
        if (!f_.ok()) return;  // the state may be broken; what was found is reported
        op_ = "the final destroys";
        s_.heap.fail_in = 0;
        ozm_clear_last_error(h());
        while (!pool_.empty() && f_.ok()) {
            const Obj o = pool_.back();
            pool_.pop_back();
            if (!o.sink) ty(o.type).destroy(h(), oid, o.inst);
            last_refs_.erase(std::remove_if(last_refs_.begin(), last_refs_.end(),
                                            [&](void *r) { return s_.heap.live.count(r) == 0; }),
                             last_refs_.end());
            check();
        }
        expect_clean_heap(f_, s_);
    }
};

// Byte 0: the handle mode (Mode::of); byte 1: the type (type table index)
// the mode's domain setting applies to; the rest: the program.
inline std::string run_api(const uint8_t *data, size_t size) {
    const auto &all = apis();
    if (size < 2 || all.empty() || size > 4096) return {};
    const Mode m = Mode::of(data[0]);
    const std::string domain_type = all[data[1] % all.size()].t->name;
    Faults f("api (mode " + std::to_string(m.byte()) + ", domain " + domain_type + ")");
    TraceWatch watch;
    {
        Program p(m, domain_type.c_str(), f);
        Input in(data + 2, size - 2);
        p.run(in);
    }
    return f.first();
}

}  // namespace kvofuzz
