// What the API entry checks after every call, over the pool of live instances
// a program works on: no block released that was not allocated, every error
// sink still zero-filled, every member of an address union owned by exactly
// one union and alive, each type's usage counters balanced and equal to the
// instances alive, and, for a call made with an error pending, nothing
// changed at all.
#pragma once

#include "fuzz/api_functions.hpp"

#include <algorithm>
#include <cstdlib>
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

// The pool of instances a program works on, the error sinks it has seen, and
// the checks that follow every call; the operations build on it.
class CheckedPool {
  protected:
    CheckedPool(const Mode &m, const char *domain_type, Faults &f) : m_(m), s_(m, domain_type), f_(f) {
        for (const Api &a : apis()) base_.push_back(counters_of(*a.t));
        ozm_handle_set_workspace_size(s_.h, 4096);
    }

    Mode m_;
    Session s_;
    Faults &f_;
    std::vector<Obj> pool_;
    std::vector<Counter3> base_;
    std::map<void *, int> sinks_;  // every sink seen, by type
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

    // Names the call that a failing check reports.
    void name_op(const char *what, int type) { op_ = std::string(what) + " " + ty(type).name; }

    // Whether a store into an instance is to be steered around (a sink of an
    // enumeration or of the flag type, while that fault waits for its fix).
    bool avoid_store(const Obj &o) const {
        return o.sink && ty(o.type).kind != Kind::record && steer_around("sink-takes-stores");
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

    // A create that failed made nothing: the created and live counters are as they were.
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
};

}  // namespace kvofuzz
