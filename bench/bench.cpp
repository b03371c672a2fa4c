// libkvo_comm against protobuf on equivalent data, one benchmark per
// (type, operation, implementation): "<type>/<op>/<impl>".
//
// Implementations:
//   kvo          untracked handle, reused instance and buffers
//   kvo_tracked  the same on a tracked handle
//   kvo_new      a new instance per iteration (create ... destroy)
//   kvo_copy     copy_cr into an existing instance
// from_xml parses the XML text in the loop (ozm_xml_parse + from_xml, as
// protobuf's text-format parse reads text); from_doc reads a document parsed
// beforehand.
//   pb           protobuf, reused message and buffers
//   pb_new       protobuf, `new` of a message per iteration (clone: CopyFrom
//                into it)
//   pb_arena     protobuf, a message on an arena (initial block on the stack)
//   pb_differencer  MessageDifferencer::Equals (pb: the generated fields
//                compared; pb_bytes: the serialized forms)
//   pbs          structurally equivalent messages (ip_address as kind, oneof
//                and length message; vrf_info with a name message) on an
//                arena kept across iterations, so that what a parse replaces
//                comes from the arena; pbs_arena: an arena per iteration
//   memcpy       memcpy of the marshalled bytes
//   floor        the round trip written out by hand with the runtime calls
//                the library makes (floor.cpp), checked against kvo first;
//                floor_tracked on the tracked handle
// timestamp/lifecycle: two timestamps created, filled, marshalled,
// unmarshalled and destroyed (kvo, its floor, pb with heap messages).
// Inputs are prepared outside the timed loop; every iteration consumes a
// checksum of what it decoded, and the result is checked after the loop.
#include "common.hpp"
#include "floor.hpp"

#include "have_types.h"
#include "peer.pb.h"

#include <google/protobuf/arena.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include <functional>
#include <memory>
#include <string_view>

namespace kb {

namespace {

// ---- protobuf cases ----------------------------------------------------------------

bool flat_ip_equal(const kvobench::IpAddress &a, const kvobench::IpAddress &b) {
    // Compares all four fields whatever the type says is in use. A field that was not set reads as
    // its default on both sides, so the same function serves the v6 and the v4 case.
    return a.type() == b.type() && a.v6() == b.v6() && a.length() == b.length() && a.v4() == b.v4();
}

// Each protobuf case holds a fill, a checksum and a field-by-field equality. The checksums follow
// the same formulas as the library's cases, so both sides do like work per pass on like values.
const PbCase<kvobench::Timestamp> pb_timestamp = {
    [](kvobench::Timestamp &m) {
        m.set_second(ts_second);
        m.set_microsec(ts_microsec);
    },
    [](const kvobench::Timestamp &m) { return uint64_t{m.second()} ^ m.microsec(); },
    [](const kvobench::Timestamp &a, const kvobench::Timestamp &b) {
        return a.second() == b.second() && a.microsec() == b.microsec();
    }};
const PbCase<kvobench::StatCounters> pb_stat_counters = {
    [](kvobench::StatCounters &m) {
        m.set_byte_cnt(sc_bytes);
        m.set_pkt_cnt(sc_pkts);
    },
    [](const kvobench::StatCounters &m) { return m.byte_cnt() ^ m.pkt_cnt(); },
    [](const kvobench::StatCounters &a, const kvobench::StatCounters &b) {
        return a.byte_cnt() == b.byte_cnt() && a.pkt_cnt() == b.pkt_cnt();
    }};
const PbCase<kvobench::IpAddress> pb_ip_address = {
    [](kvobench::IpAddress &m) {
        m.set_type(v6_kind);
        // The explicit length keeps the zero bytes; a string built from the pointer alone would
        // end at the first of them, after 6 bytes.
        m.set_v6(std::string(reinterpret_cast<const char *>(v6_bytes), 16));
        m.set_length(v6_length);
    },
    [](const kvobench::IpAddress &m) {
        return uint64_t{m.type()} ^ m.length() ^ text_sum(m.v6().data(), static_cast<uint32_t>(m.v6().size()));
    },
    flat_ip_equal};
const PbCase<kvobench::IpAddress> pb_ip_address_v4 = {
    [](kvobench::IpAddress &m) {
        m.set_type(v4_kind);
        m.set_v4(v4_value);
        m.set_length(v4_length);
    },
    [](const kvobench::IpAddress &m) { return uint64_t{m.type()} ^ m.length() ^ m.v4(); }, flat_ip_equal};
const PbCase<kvobench::VrfInfo> pb_vrf_info = {
    [](kvobench::VrfInfo &m) {
        m.set_table_id(vrf_table);
        m.set_vrf_id(vrf_id);
        m.set_name(vrf_text);
    },
    [](const kvobench::VrfInfo &m) {
        return uint64_t{m.table_id()} ^ m.vrf_id() ^ text_sum(m.name().data(), static_cast<uint32_t>(m.name().size()));
    },
    [](const kvobench::VrfInfo &a, const kvobench::VrfInfo &b) {
        return a.table_id() == b.table_id() && a.vrf_id() == b.vrf_id() && a.name() == b.name();
    }};
const PbCase<kvobench::VString> pb_vstring = {
    [](kvobench::VString &m) { m.set_vstring(vstring_text()); },
    [](const kvobench::VString &m) { return text_sum(m.vstring().data(), static_cast<uint32_t>(m.vstring().size())); },
    [](const kvobench::VString &a, const kvobench::VString &b) { return a.vstring() == b.vstring(); }};
const PbCase<kvobench::ByteStr> pb_bytestr = {
    [](kvobench::ByteStr &m) { m.set_bytes(std::string(bytes_1k().begin(), bytes_1k().end())); },
    [](const kvobench::ByteStr &m) { return text_sum(m.bytes().data(), static_cast<uint32_t>(m.bytes().size())); },
    [](const kvobench::ByteStr &a, const kvobench::ByteStr &b) { return a.bytes() == b.bytes(); }};

// The structurally equivalent messages: the union as kind, oneof and length
// message; vrf_info with its name message.
using kvobench::IpAddressS;
// Equality for the union-like message. The address case is compared first, so the switch can go by
// a's case alone and both sides are known to hold the member it reads.
bool ip_s_equal(const IpAddressS &a, const IpAddressS &b) {
    // Presence of the length message is compared apart from its value, because an absent one reads
    // as the default and would otherwise equal a present one holding 0.
    if (a.type() != b.type() || a.addr_case() != b.addr_case() || a.has_length() != b.has_length() ||
        a.length().length() != b.length().length())
        return false;
    switch (a.addr_case()) {
    case IpAddressS::kV4: return a.v4().addr() == b.v4().addr();
    case IpAddressS::kV4M: return a.v4m().addr() == b.v4m().addr();
    case IpAddressS::kV6: return a.v6().addr() == b.v6().addr();
    case IpAddressS::kV6M: return a.v6m().addr() == b.v6m().addr();
    // Reached when neither message has an address set: the type and length already agree, so the
    // two are equal.
    default: return true;
    }
}
const PbCase<IpAddressS> pbs_ip_address = {
    [](IpAddressS &m) {
        // The type field and the oneof are independent in protobuf. Setting the address picks the
        // oneof's case but does not touch the type, so both are written.
        m.set_type(IpAddressS::IPV6_ADDRESS);
        m.mutable_v6()->set_addr(std::string(reinterpret_cast<const char *>(v6_bytes), 16));
        m.mutable_length()->set_length(v6_length);
    },
    [](const IpAddressS &m) {
        // With no v6 set this is the default message's empty string, for which text_sum returns 0.
        const std::string &a = m.v6().addr();
        return uint64_t(m.type()) ^ m.length().length() ^ text_sum(a.data(), static_cast<uint32_t>(a.size()));
    },
    ip_s_equal};
const PbCase<IpAddressS> pbs_ip_address_v4 = {
    [](IpAddressS &m) {
        m.set_type(IpAddressS::IPV4_ADDRESS);
        m.mutable_v4()->set_addr(v4_value);
        m.mutable_length()->set_length(v4_length);
    },
    [](const IpAddressS &m) { return uint64_t(m.type()) ^ m.length().length() ^ m.v4().addr(); }, ip_s_equal};
const PbCase<kvobench::VrfInfoS> pbs_vrf_info = {
    [](kvobench::VrfInfoS &m) {
        m.set_table_id(vrf_table);
        m.set_vrf_id(vrf_id);
        m.mutable_name()->set_str(vrf_text);
    },
    [](const kvobench::VrfInfoS &m) {
        const std::string &n = m.name().str();
        return uint64_t{m.table_id()} ^ m.vrf_id() ^ text_sum(n.data(), static_cast<uint32_t>(n.size()));
    },
    [](const kvobench::VrfInfoS &a, const kvobench::VrfInfoS &b) {
        // The presence test tells a missing name from an empty one; the strings alone would not.
        return a.table_id() == b.table_id() && a.vrf_id() == b.vrf_id() && a.has_name() == b.has_name() &&
               a.name().str() == b.name().str();
    }};

// ---- libkvo_comm benchmarks ----------------------------------------------------------

// A filled instance on a handle, destroyed with the scope.
struct Inst {
    const KvoCase &c;
    ozm_handle_t *h;
    void *p;
    Inst(const KvoCase &kc, ozm_handle_t *hd, bool filled = true) : c(kc), h(hd), p(kc.ops.create(hd, oid)) {
        if (filled) c.fill(h, p);
    }
    ~Inst() { c.ops.destroy(h, oid, p); }
    // A copy would destroy the same instance a second time.
    Inst(const Inst &) = delete;
    Inst &operator=(const Inst &) = delete;
};

// The output buffers, each room bytes long and zero-filled on construction. They are made before
// the timed loop, so neither their allocation nor the first touch of their memory is measured.
struct Scratch {
    std::vector<uint8_t> wire = std::vector<uint8_t>(room);
    std::vector<char> text = std::vector<char>(room);
    uint8_t *buf() { return wire.data(); }
};

// Reports a non-zero error and tells the caller to return. The benchmarks call it after the loop,
// which keeps the test out of the measured time.
bool failed(benchmark::State &st, uint32_t err, const char *what) {
    if (err == 0) return false;
    st.SkipWithError((std::string(what) + ": error " + std::to_string(err)).c_str());
    return true;
}

// After the loop: what was decoded equals the source, and nothing leaked.
void check(benchmark::State &st, const KvoCase &c, const void *src, const void *got, long blocks_before) {
    if (got && c.ops.compare(src, got) != 0) st.SkipWithError("decoded instance differs from the source");
    if (got && c.sum(src) != c.sum(got)) st.SkipWithError("checksum differs from the source");
    // The difference is divided by the iteration count. A block lost in every pass shows as 1,
    // while one that a reused destination picks up in the first pass and keeps shows as 0.001 over
    // 1000 passes.
    st.counters["leaked"] = benchmark::Counter(static_cast<double>(live_blocks - blocks_before),
                                               benchmark::Counter::kAvgIterations);
}

void kvo_marshal(benchmark::State &st, const KvoCase &c, bool tracked) {
    ozm_handle_t *h = handle(tracked);
    Inst src(c, h);
    Scratch s;
    uint32_t err = 0, n = 0;
    const long before = live_blocks;
    for (auto _ : st) {
        n = c.ops.marshal(h, oid, s.buf(), src.p, room, &err);
        benchmark::DoNotOptimize(n);
        // Makes the compiler assume the buffer is read, so the writes into it cannot be dropped.
        benchmark::ClobberMemory();
    }
    if (failed(st, err, "marshal")) return;
    check(st, c, src.p, nullptr, before);
    st.counters["bytes"] = n;
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * n);
}

void kvo_unmarshal(benchmark::State &st, const KvoCase &c, bool tracked, bool fresh) {
    ozm_handle_t *h = handle(tracked);
    Inst src(c, h), dst(c, h, false);
    Scratch s;
    uint32_t err = 0;
    // The form is produced once, by the same handle that reads it back, so a tracked read gets a
    // form written with tracking on.
    const auto n = static_cast<int32_t>(c.ops.marshal(h, oid, s.buf(), src.p, room, &err));
    if (failed(st, err, "marshal")) return;
    const long before = live_blocks;
    for (auto _ : st) {
        if (fresh) {
            // Creation and destruction are both inside the measured pass. The checksum has to be
            // taken before the destroy, which releases what it reads.
            void *d = c.ops.create(h, oid);
            c.ops.unmarshal(h, oid, s.buf(), d, n, 0, &err);
            benchmark::DoNotOptimize(c.sum(d));
            c.ops.destroy(h, oid, d);
        } else {
            // Option word 1: a held block of the same length is reused.
            c.ops.unmarshal(h, oid, s.buf(), dst.p, n, 1, &err);
            benchmark::DoNotOptimize(c.sum(dst.p));
        }
    }
    if (failed(st, err, "unmarshal")) return;
    // In fresh mode the loop never touches dst, so it is decoded once here to give check something
    // to compare. Blocks it takes are counted, but once for the whole run and not per pass.
    if (fresh) c.ops.unmarshal(h, oid, s.buf(), dst.p, n, 1, &err);
    check(st, c, src.p, dst.p, before);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * n);
}

void kvo_roundtrip(benchmark::State &st, const KvoCase &c, bool tracked) {
    ozm_handle_t *h = handle(tracked);
    Inst src(c, h), dst(c, h, false);
    Scratch s;
    uint32_t err = 0, n = 0;
    const long before = live_blocks;
    for (auto _ : st) {
        n = c.ops.marshal(h, oid, s.buf(), src.p, room, &err);
        // Each unmarshal gets the length the marshal of the same pass returned, which ties the two
        // halves together. From the second pass on, option word 1 lets dst reuse the blocks it
        // already holds.
        c.ops.unmarshal(h, oid, s.buf(), dst.p, static_cast<int32_t>(n), 1, &err);
        benchmark::DoNotOptimize(c.sum(dst.p));
    }
    if (failed(st, err, "round trip")) return;
    check(st, c, src.p, dst.p, before);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * n);
}

// The hand-written round trip. Before it is timed, its marshalled bytes are
// compared with the library's, and what it decodes with the source.
void floor_roundtrip(benchmark::State &st, const KvoCase &c, const Floor &f, bool tracked) {
    ozm_handle_t *h = handle(tracked);
    Inst src(c, h), dst(c, h, false), ref(c, h, false);
    Scratch s, lib;
    uint32_t err = 0;
    const uint32_t want = c.ops.marshal(h, oid, lib.buf(), src.p, room, &err);
    c.ops.unmarshal(h, oid, lib.buf(), ref.p, static_cast<int32_t>(want), 1, &err);
    // dst is decoded by the library first as well, so the hand-written code meets a destination
    // already in use from its first call on, as it does in the loop.
    c.ops.unmarshal(h, oid, lib.buf(), dst.p, static_cast<int32_t>(want), 1, &err);
    if (failed(st, err, "library round trip")) return;
    uint32_t n = f.marshal(h, s.buf(), src.p, room, &err);
    // The lengths are compared first, so memcmp runs only over bytes that both sides wrote.
    if (n != want || memcmp(s.buf(), lib.buf(), n) != 0) {
        st.SkipWithError("the floor's marshalled form differs from the library's");
        return;
    }
    f.unmarshal(h, s.buf(), dst.p, static_cast<int32_t>(n), &err);
    if (failed(st, err, "floor round trip")) return;
    // The raw comparison adds the start of the instance, which compare and the checksum need not
    // look at. It stops at 16 bytes because a block pointer can follow there, as in ozm_vstring
    // and kvo_bytestr, and two instances hold different blocks.
    if (c.ops.compare(ref.p, dst.p) != 0 || c.sum(ref.p) != c.sum(dst.p) ||
        memcmp(dst.p, ref.p, 16) != 0) {
        st.SkipWithError("the floor decodes differently from the library");
        return;
    }
    const long before = live_blocks;
    for (auto _ : st) {
        n = f.marshal(h, s.buf(), src.p, room, &err);
        f.unmarshal(h, s.buf(), dst.p, static_cast<int32_t>(n), &err);
        benchmark::DoNotOptimize(c.sum(dst.p));
    }
    if (failed(st, err, "floor round trip")) return;
    check(st, c, src.p, dst.p, before);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * n);
}

void kvo_clone(benchmark::State &st, const KvoCase &c, bool tracked) {
    ozm_handle_t *h = handle(tracked);
    Inst src(c, h);
    Scratch s;
    uint32_t err = 0;
    const long before = live_blocks;
    for (auto _ : st) {
        // Each pass starts from null and receives a new instance that it must destroy, so the
        // figure includes allocation and release. The scratch buffer is lent to the call as
        // working space.
        void *d = nullptr;
        c.ops.clone(h, oid, src.p, &d, s.buf(), room, &err);
        benchmark::DoNotOptimize(c.sum(d));
        c.ops.destroy(h, oid, d);
    }
    if (failed(st, err, "clone")) return;
    check(st, c, src.p, nullptr, before);
}

void kvo_copy(benchmark::State &st, const KvoCase &c, bool tracked) {
    ozm_handle_t *h = handle(tracked);
    Inst src(c, h), dst(c, h, false);
    const long before = live_blocks;
    for (auto _ : st) {
        c.ops.copy_cr(h, src.p, dst.p);
        benchmark::DoNotOptimize(c.sum(dst.p));
    }
    // copy_cr has no error argument; its error is read from the handle.
    if (failed(st, h->stored_error, "copy_cr")) return;
    check(st, c, src.p, dst.p, before);
}

void kvo_hash(benchmark::State &st, const KvoCase &c) {
    Inst src(c, handle(false));
    for (auto _ : st) benchmark::DoNotOptimize(c.ops.hash(src.p, 0x9747b28cu));
}

void kvo_compare(benchmark::State &st, const KvoCase &c) {
    // Two separately filled instances, equal in content but with their own blocks. Equality is the
    // longest path, since no early difference can end the comparison.
    Inst a(c, handle(false)), b(c, handle(false));
    int32_t r = 0;
    for (auto _ : st) {
        r = c.ops.compare(a.p, b.p);
        benchmark::DoNotOptimize(r);
    }
    if (r != 0) st.SkipWithError("equal instances compare unequal");
}

void kvo_print(benchmark::State &st, const KvoCase &c, bool tracked) {
    ozm_handle_t *h = handle(tracked);
    Inst src(c, h);
    Scratch s;
    uint32_t err = 0, n = 0;
    for (auto _ : st) {
        n = c.ops.print(h, oid, s.text.data(), 0, c.type, src.p, room, &err);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    if (failed(st, err, "print")) return;
    st.counters["chars"] = n;
}

void kvo_to_xml(benchmark::State &st, const KvoCase &c, bool tracked) {
    ozm_handle_t *h = handle(tracked);
    Inst src(c, h);
    Scratch s;
    uint32_t err = 0, n = 0;
    for (auto _ : st) {
        // The type's case name becomes the root element, and kvo_from_xml builds its path from the
        // same name.
        n = c.ops.to_xml(h, oid, c.type, s.text.data(), src.p, room, 0, &err);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    if (failed(st, err, "to_xml")) return;
    st.counters["chars"] = n;
}

std::string xml_of(const KvoCase &c, ozm_handle_t *h, void *inst) {
    std::vector<char> text(room);
    uint32_t err = 0;
    uint32_t n = c.ops.to_xml(h, oid, c.type, text.data(), inst, room, 0, &err);
    // On an error the result is an empty string, so a partly written buffer is never passed on as
    // a document.
    return std::string(text.data(), err ? 0 : n);
}

void kvo_from_xml(benchmark::State &st, const KvoCase &c, bool tracked, bool parse) {
    ozm_handle_t *h = handle(tracked);
    Inst src(c, h), dst(c, h, false);
    const std::string text = xml_of(c, h, src.p);
    char msg[256];
    ozm_xml_doc_t doc = ozm_xml_parse(text.data(), text.size(), msg, sizeof msg);
    if (doc == nullptr) {
        st.SkipWithError(msg);
        return;
    }
    const std::string path = std::string("/") + c.type;
    uint32_t err = 0;
    // Once before the count starts: the members the first read gives the
    // instance (the union's live member) are its own, not a leak.
    c.ops.from_xml(h, oid, path.c_str(), doc, dst.p, &err, msg, sizeof msg);
    const long before = live_blocks;
    for (auto _ : st) {
        if (parse) {
            ozm_xml_doc_t d = ozm_xml_parse(text.data(), text.size(), msg, sizeof msg);
            c.ops.from_xml(h, oid, path.c_str(), d, dst.p, &err, msg, sizeof msg);
            ozm_xml_free(d);
        } else {
            c.ops.from_xml(h, oid, path.c_str(), doc, dst.p, &err, msg, sizeof msg);
        }
        benchmark::DoNotOptimize(c.sum(dst.p));
    }
    ozm_xml_free(doc);
    if (failed(st, err, "from_xml")) return;
    check(st, c, src.p, dst.p, before);
    st.counters["chars"] = static_cast<double>(text.size());
}

// Two timestamps created, filled, marshalled, unmarshalled and destroyed:
// the library (kvo), the floor of the same calls (floor).
void lifecycle(benchmark::State &st, uint64_t (*run)(ozm_handle_t *, uint8_t *, int32_t)) {
    ozm_handle_t *h = handle(false);
    Scratch s;
    uint64_t sum = 0;
    const long before = live_blocks;
    for (auto _ : st) {
        sum = run(h, s.buf(), room);
        benchmark::DoNotOptimize(sum);
    }
    if (sum != (uint64_t{ts_second} ^ ts_microsec)) st.SkipWithError("decoded values differ");
    st.counters["leaked"] = benchmark::Counter(static_cast<double>(live_blocks - before),
                                               benchmark::Counter::kAvgIterations);
}

// ---- protobuf benchmarks -------------------------------------------------------------

namespace gp = google::protobuf;

// An arena whose first block is on the stack, as a tuned server sets it up.
struct StackArena {
    // Declared before the arena on purpose: members are destroyed in reverse order, so the arena
    // is gone before the memory it was given.
    alignas(16) char block[8192];
    gp::Arena arena;
    static gp::ArenaOptions options(char *b) {
        gp::ArenaOptions o;
        o.initial_block = b;
        // Takes the size of the array member, 8192. The parameter b is a pointer, and its size
        // would be that of a pointer.
        o.initial_block_size = sizeof(StackArena::block);
        return o;
    }
    StackArena() : arena(options(block)) {}
};

template <class M>
void pb_marshal(benchmark::State &st, const PbCase<M> &c) {
    M src;
    c.fill(src);
    Scratch s;
    size_t n = 0;
    for (auto _ : st) {
        src.SerializeToArray(s.buf(), room);
        // The cached size is the one the serialization just computed, so the length costs no
        // second walk over the message. It must be read after the serialize call, not before.
        n = src.GetCachedSize();
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    st.counters["bytes"] = static_cast<double>(n);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}

// Where a decoded message goes:
//   reused  one message kept across iterations (Parse clears it first)
//   kept    one message on an arena kept across iterations: what Parse's
//           clear drops (the live oneof member) is not freed and its
//           replacement comes from the arena, never from the allocator (the
//           arena is reset and the message remade every 4096 iterations)
//   fresh   `new` of a message, deleted after use (the library's new instance)
//   arena   a message on an arena made per iteration, first block on the stack
enum class PbMode { reused, kept, fresh, arena };

template <class M>
class PbDst {
  public:
    explicit PbDst(PbMode mode) : mode_(mode) {
        if (mode_ == PbMode::kept) kept_ = gp::Arena::CreateMessage<M>(&long_lived_);
    }
    // Runs f on this iteration's message.
    template <class F>
    void with(F f) {
        switch (mode_) {
        case PbMode::reused: f(reused_); break;
        case PbMode::kept:
            if (++uses_ == 4096) {
                uses_ = 0;
                long_lived_.Reset();
                kept_ = gp::Arena::CreateMessage<M>(&long_lived_);
            }
            f(*kept_);
            break;
        case PbMode::fresh: {
            std::unique_ptr<M> m(new M);
            f(*m);
            break;
        }
        case PbMode::arena: {
            StackArena a;
            f(*gp::Arena::CreateMessage<M>(&a.arena));
            break;
        }
        }
    }

  private:
    PbMode mode_;
    M reused_;
    gp::Arena long_lived_;
    M *kept_ = nullptr;
    unsigned uses_ = 0;
};

template <class M>
void pb_unmarshal(benchmark::State &st, const PbCase<M> &c, PbMode mode) {
    M src;
    c.fill(src);
    const std::string wire = src.SerializeAsString();
    PbDst<M> dst(mode);
    bool ok = true;
    for (auto _ : st) {
        dst.with([&](M &m) {
            ok &= m.ParseFromArray(wire.data(), static_cast<int>(wire.size()));
            benchmark::DoNotOptimize(c.sum(m));
        });
    }
    if (!ok) st.SkipWithError("parse failed");
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * wire.size()));
}

template <class M>
void pb_roundtrip(benchmark::State &st, const PbCase<M> &c, PbMode mode) {
    M src;
    c.fill(src);
    PbDst<M> dst(mode);
    Scratch s;
    bool ok = true;
    size_t n = 0;
    for (auto _ : st) {
        ok &= src.SerializeToArray(s.buf(), room);
        n = src.GetCachedSize();
        dst.with([&](M &m) {
            ok &= m.ParseFromArray(s.buf(), static_cast<int>(n));
            benchmark::DoNotOptimize(c.sum(m));
        });
    }
    if (!ok) st.SkipWithError("round trip failed");
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}

// CopyFrom into the mode's message (fresh: a heap message, as a clone is a
// new instance).
template <class M>
void pb_clone(benchmark::State &st, const PbCase<M> &c, PbMode mode) {
    M src;
    c.fill(src);
    PbDst<M> dst(mode);
    bool ok = true;
    for (auto _ : st) {
        dst.with([&](M &m) {
            m.CopyFrom(src);
            benchmark::DoNotOptimize(c.sum(m));
            ok &= c.equal(m, src);
        });
    }
    if (!ok) st.SkipWithError("the copy differs");
}

// protobuf has no message hash; what its users do is hash the serialized form.
template <class M>
void pb_hash(benchmark::State &st, const PbCase<M> &c) {
    M src;
    c.fill(src);
    Scratch s;
    for (auto _ : st) {
        src.SerializeToArray(s.buf(), room);
        // The view covers just the serialized bytes at the front of the buffer and copies nothing.
        const std::string_view v(reinterpret_cast<const char *>(s.buf()), src.GetCachedSize());
        benchmark::DoNotOptimize(std::hash<std::string_view>{}(v));
    }
}

// Equality of two messages: field by field through the generated accessors
// (pb), through reflection (pb_differencer), or by their serialized forms
// (pb_bytes).
enum class PbEq { fields, differencer, bytes };

template <class M>
void pb_compare(benchmark::State &st, const PbCase<M> &c, PbEq how) {
    M a, b;
    c.fill(a);
    c.fill(b);
    Scratch s;
    // A second buffer is needed so that the serialized form of b does not overwrite that of a
    // before they are compared.
    std::vector<uint8_t> other(room);
    bool eq = true;
    for (auto _ : st) {
        if (how == PbEq::fields) {
            eq = c.equal(a, b);
        } else if (how == PbEq::differencer) {
            eq = gp::util::MessageDifferencer::Equals(a, b);
        } else {
            a.SerializeToArray(s.buf(), room);
            b.SerializeToArray(other.data(), room);
            const size_t n = a.GetCachedSize();
            // The length test comes first and ends the comparison when it fails, so memcmp does
            // not read leftover bytes of the shorter form.
            eq = n == static_cast<size_t>(b.GetCachedSize()) && memcmp(s.buf(), other.data(), n) == 0;
        }
        benchmark::DoNotOptimize(eq);
    }
    if (!eq) st.SkipWithError("equal messages compare unequal");
}

template <class M>
void pb_print(benchmark::State &st, const PbCase<M> &c) {
    M src;
    c.fill(src);
    std::string out;
    for (auto _ : st) {
        // PrintToString replaces the contents of out, so its size after the loop is that of one
        // message and its capacity is reused.
        gp::TextFormat::PrintToString(src, &out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    st.counters["chars"] = static_cast<double>(out.size());
}

template <class M>
void pb_parse_text(benchmark::State &st, const PbCase<M> &c, PbMode mode) {
    M src;
    c.fill(src);
    std::string text;
    gp::TextFormat::PrintToString(src, &text);
    PbDst<M> dst(mode);
    bool ok = true;
    for (auto _ : st) {
        dst.with([&](M &m) {
            ok &= gp::TextFormat::ParseFromString(text, &m);
            benchmark::DoNotOptimize(c.sum(m));
        });
    }
    if (!ok) st.SkipWithError("text parse failed");
    st.counters["chars"] = static_cast<double>(text.size());
}

// The peer of the lifecycle: two heap messages made, filled (the first),
// serialized, parsed (into the second) and deleted.
template <class M>
void pb_lifecycle(benchmark::State &st, const PbCase<M> &c) {
    Scratch s;
    bool ok = true;
    for (auto _ : st) {
        std::unique_ptr<M> a(new M);
        c.fill(*a);
        ok &= a->SerializeToArray(s.buf(), room);
        std::unique_ptr<M> b(new M);
        ok &= b->ParseFromArray(s.buf(), static_cast<int>(a->GetCachedSize()));
        benchmark::DoNotOptimize(c.sum(*b));
    }
    if (!ok) st.SkipWithError("round trip failed");
}

// memcpy of the marshalled (untracked) form: the floor.
void memcpy_floor(benchmark::State &st, const KvoCase &c) {
    ozm_handle_t *h = handle(false);
    Inst src(c, h);
    Scratch s;
    uint32_t err = 0;
    const uint32_t n = c.ops.marshal(h, oid, s.buf(), src.p, room, &err);
    std::vector<uint8_t> dst(n);
    for (auto _ : st) {
        memcpy(dst.data(), s.buf(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    st.counters["bytes"] = n;
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * n);
}

// ---- registration ---------------------------------------------------------------------

template <class F>
void reg(const std::string &name, F f) {
    benchmark::RegisterBenchmark(name.c_str(), f);
}

// The closures hold the case by reference, so it has to stay in place until the benchmarks have
// run; the tracking flag is captured by value, as the loop variable ends with each turn.
void register_kvo(const KvoCase &c) {
    const std::string t = c.type;
    for (bool tr : {false, true}) {
        const std::string impl = tr ? "/kvo_tracked" : "/kvo";
        reg(t + "/marshal" + impl, [&c, tr](benchmark::State &s) { kvo_marshal(s, c, tr); });
        reg(t + "/unmarshal" + impl, [&c, tr](benchmark::State &s) { kvo_unmarshal(s, c, tr, false); });
        reg(t + "/roundtrip" + impl, [&c, tr](benchmark::State &s) { kvo_roundtrip(s, c, tr); });
        reg(t + "/clone" + impl, [&c, tr](benchmark::State &s) { kvo_clone(s, c, tr); });
        reg(t + "/print" + impl, [&c, tr](benchmark::State &s) { kvo_print(s, c, tr); });
        reg(t + "/to_xml" + impl, [&c, tr](benchmark::State &s) { kvo_to_xml(s, c, tr); });
        reg(t + "/from_xml" + impl, [&c, tr](benchmark::State &s) { kvo_from_xml(s, c, tr, true); });
        // Differs from from_xml in the last argument only: the document is parsed before the loop
        // and not in each pass.
        reg(t + "/from_doc" + impl, [&c, tr](benchmark::State &s) { kvo_from_xml(s, c, tr, false); });
    }
    reg(t + "/unmarshal/kvo_new", [&c](benchmark::State &s) { kvo_unmarshal(s, c, false, true); });
    reg(t + "/clone/kvo_copy", [&c](benchmark::State &s) { kvo_copy(s, c, false); });
    reg(t + "/hash/kvo", [&c](benchmark::State &s) { kvo_hash(s, c); });
    reg(t + "/compare/kvo", [&c](benchmark::State &s) { kvo_compare(s, c); });
    reg(t + "/marshal/memcpy", [&c](benchmark::State &s) { memcpy_floor(s, c); });
    // A type without a hand-written round trip gives null and gets no floor rows. The tracked row
    // is added only where the entry's tracked member is set.
    if (const Floor *f = floor_of(c.type)) {
        reg(t + "/roundtrip/floor", [&c, f](benchmark::State &s) { floor_roundtrip(s, c, *f, false); });
        if (f->tracked)
            reg(t + "/roundtrip/floor_tracked", [&c, f](benchmark::State &s) { floor_roundtrip(s, c, *f, true); });
    }
}

// `p` names the peer: "pb" for the flat messages (reused, new and arena
// messages), "pbs" for the structurally equivalent ones, which decode into
// arena messages only (kept across iterations, or one per iteration), so
// that no pbs row measures protobuf's allocator.
// from_xml: the text-format parse of the same message. A parsed document
// has no counterpart in protobuf (its text parse tokenises as it goes), so
// from_doc has no peer row; the table sets it against the whole text parse.
template <class M>
void register_pb(const std::string &t, const PbCase<M> &c, const std::string &p = "pb") {
    std::vector<std::pair<PbMode, std::string>> modes;
    if (p == "pb")
        modes = {{PbMode::reused, "/pb"}, {PbMode::fresh, "/pb_new"}, {PbMode::arena, "/pb_arena"}};
    else
        modes = {{PbMode::kept, "/" + p}, {PbMode::arena, "/" + p + "_arena"}};
    reg(t + "/marshal/" + p, [&c](benchmark::State &s) { pb_marshal(s, c); });
    for (const auto &[m, impl] : modes) {
        const PbMode mode = m;
        reg(t + "/unmarshal" + impl, [&c, mode](benchmark::State &s) { pb_unmarshal(s, c, mode); });
        reg(t + "/roundtrip" + impl, [&c, mode](benchmark::State &s) { pb_roundtrip(s, c, mode); });
        reg(t + "/clone" + impl, [&c, mode](benchmark::State &s) { pb_clone(s, c, mode); });
        reg(t + "/from_xml" + impl, [&c, mode](benchmark::State &s) { pb_parse_text(s, c, mode); });
    }
    reg(t + "/hash/" + p, [&c](benchmark::State &s) { pb_hash(s, c); });
    reg(t + "/compare/" + p, [&c](benchmark::State &s) { pb_compare(s, c, PbEq::fields); });
    reg(t + "/compare/" + p + "_differencer", [&c](benchmark::State &s) { pb_compare(s, c, PbEq::differencer); });
    reg(t + "/compare/" + p + "_bytes", [&c](benchmark::State &s) { pb_compare(s, c, PbEq::bytes); });
    reg(t + "/print/" + p, [&c](benchmark::State &s) { pb_print(s, c); });
    reg(t + "/to_xml/" + p, [&c](benchmark::State &s) { pb_print(s, c); });
}

}  // namespace

void register_cases() {
    // In pairs, so that each case's implementations run next to each other.
    auto both = [](const char *t, auto &pb) {
        if (const KvoCase *c = kvo_case(t)) {
            register_kvo(*c);
            register_pb(t, pb);
        }
    };
    both("timestamp", pb_timestamp);
    reg("timestamp/lifecycle/kvo", [](benchmark::State &s) { lifecycle(s, kvo_lifecycle); });
    reg("timestamp/lifecycle/floor", [](benchmark::State &s) { lifecycle(s, floor_lifecycle); });
    reg("timestamp/lifecycle/pb", [](benchmark::State &s) { pb_lifecycle(s, pb_timestamp); });
    both("stat_counters", pb_stat_counters);
    both("ip_address", pb_ip_address);
    both("ip_address_v4", pb_ip_address_v4);
    both("vrf_info", pb_vrf_info);
    if (kvo_case("ip_address")) {
        register_pb("ip_address", pbs_ip_address, "pbs");
        register_pb("ip_address_v4", pbs_ip_address_v4, "pbs");
    }
    if (kvo_case("vrf_info")) register_pb("vrf_info", pbs_vrf_info, "pbs");
    both("ozm_vstring", pb_vstring);
    both("kvo_bytestr", pb_bytestr);
}

}  // namespace kb

int main(int argc, char **argv) {
    zumlog_set_silent(1);
    kb::register_cases();
    kb::register_scaling();
    kb::register_threads();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
