// How kvo_bytestr's costs grow with its length: marshal, unmarshal, print,
// to_xml and from_xml at 64, 1 Ki, 8 Ki and 64 Ki - 1 bytes, each with the
// benchmark library's complexity fit ("kvo_bytestr_scaling/<op>/<n>").
//
// from_xml is measured three ways: into an instance that already holds the
// length (each element is an in-place write), into a new instance (the length
// grows by one per element, within room provided once for all the elements
// present: linear in the length), and the runtime's part alone (the element
// reads at "P/bytes[k]" for k = 1 .. n + 1).
#include "common.hpp"
#include "have_types.h"

#ifdef KVO_BENCH_HAVE_kvo_bytestr

#include "peer.pb.h"

#include <google/protobuf/text_format.h>


namespace kb {

namespace {

// The length is read back as a uint16_t, so 65535 is the longest run it can express; that is why
// the last size stops one short of 64 Ki.
const int64_t sizes[] = {64, 1024, 8192, 65535};

// Byte i is (31 * i + 7) mod 256: 7 at i = 0, 255 at i = 8, then 286 wraps to 30 at i = 9. As 31
// is odd, any 256 consecutive bytes hold each value once, zero included. The content depends on n
// alone, so the library and the peer encode identical data.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + 7);
    return v;
}

// Output room for n elements: a print line or an XML element per byte.
int32_t text_room(size_t n) { return static_cast<int32_t>(64 * n + 4096); }

// Owns one instance for the length of a scope. The handle must outlive it, and it must not be
// copied, because both copies would destroy the same p.
struct Bytestr {
    ozm_handle_t *h;
    void *p;
    explicit Bytestr(ozm_handle_t *hd, size_t n) : h(hd), p(kvo_bytestr_create(hd, oid)) {
        // With n = 0 the instance stays as created, which is how an empty destination is made.
        if (n) {
            uint32_t err = 0;
            const std::vector<uint8_t> data = pattern(n);
            kvo_bytestr_bytes_set_mem(h, oid, p, data.data(), static_cast<uint32_t>(n), &err);
        }
    }
    ~Bytestr() { kvo_bytestr_destroy(h, oid, p); }
    uint16_t len() const {
        uint32_t err = 0;
        return kvo_bytestr_len_get_value(h, oid, p, &err);
    }
};

// Called after the timed loop. The fit needs the length from each run, and a nonzero code left in
// the slot turns the run into a reported error.
void set_n(benchmark::State &st, size_t n, uint32_t err) {
    st.SetComplexityN(static_cast<int64_t>(n));
    if (err) st.SkipWithError(("error " + std::to_string(err)).c_str());
}

void marshal(benchmark::State &st) {
    const auto n = static_cast<size_t>(st.range(0));
    ozm_handle_t *h = handle(false);
    Bytestr src(h, n);
    // The 64 bytes beyond the payload leave room for the frame and the length field.
    std::vector<uint8_t> buf(n + 64);
    uint32_t err = 0;
    for (auto _ : st) {
        // Keeping the result and clobbering memory stop the optimizer from dropping a call whose
        // output nobody reads.
        benchmark::DoNotOptimize(kvo_bytestr_marshal(h, oid, buf.data(), src.p, static_cast<int32_t>(buf.size()), &err));
        benchmark::ClobberMemory();
    }
    set_n(st, n, err);
    // Throughput counts payload bytes only, not the framing around them.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}

void unmarshal(benchmark::State &st) {
    const auto n = static_cast<size_t>(st.range(0));
    ozm_handle_t *h = handle(false);
    // dst starts empty, so the first pass has to bring it to length n; later passes find a block
    // of that length already held.
    Bytestr src(h, n), dst(h, 0);
    std::vector<uint8_t> buf(n + 64);
    uint32_t err = 0;
    // The written size w, not the buffer's capacity, is passed on as the input size, so decoding
    // sees exactly one message.
    const auto w = static_cast<int32_t>(kvo_bytestr_marshal(h, oid, buf.data(), src.p, static_cast<int32_t>(buf.size()), &err));
    for (auto _ : st) {
        benchmark::DoNotOptimize(kvo_bytestr_unmarshal(h, oid, buf.data(), dst.p, w, 1, &err));
        benchmark::ClobberMemory();
    }
    // Compared once, outside the timed loop; zero means equal.
    if (kvo_bytestr_compare(src.p, dst.p) != 0) st.SkipWithError("decoded differs");
    set_n(st, n, err);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}

// Writes a text form of an instance holding n bytes each iteration:
// write(h, out, room, inst, &err).
template <class Write>
void text_form(benchmark::State &st, Write write) {
    const auto n = static_cast<size_t>(st.range(0));
    ozm_handle_t *h = handle(false);
    Bytestr src(h, n);
    std::vector<char> out(static_cast<size_t>(text_room(n)));
    uint32_t err = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(write(h, out.data(), static_cast<uint32_t>(out.size()), src.p, &err));
        benchmark::ClobberMemory();
    }
    set_n(st, n, err);
}

void print(benchmark::State &st) {
    text_form(st, [](ozm_handle_t *h, char *out, uint32_t room, void *inst, uint32_t *err) {
        return kvo_bytestr_print(h, oid, out, 0, "kvo_bytestr", inst, room, err);
    });
}

// A failure comes back as an empty string; the error code itself is not passed on.
std::string xml_of(ozm_handle_t *h, void *inst, size_t n) {
    std::vector<char> out(static_cast<size_t>(text_room(n)));
    uint32_t err = 0;
    const uint32_t w = kvo_bytestr_to_xml(h, oid, "kvo_bytestr", out.data(), inst, static_cast<uint32_t>(out.size()), 0, &err);
    return std::string(out.data(), err ? 0 : w);
}

void to_xml(benchmark::State &st) {
    text_form(st, [](ozm_handle_t *h, char *out, uint32_t room, void *inst, uint32_t *err) {
        return kvo_bytestr_to_xml(h, oid, "kvo_bytestr", out, inst, room, 0, err);
    });
}

// into: 0 an instance holding n bytes, 1 a new instance, 2 the runtime's reads only.
void from_xml(benchmark::State &st, int into) {
    const auto n = static_cast<size_t>(st.range(0));
    ozm_handle_t *h = handle(false);
    Bytestr src(h, n), dst(h, n);
    const std::string text = xml_of(h, src.p, n);
    char msg[256];
    // Parsed once and shared by all passes, so the timings cover reading from the document but not
    // parsing the text.
    ozm_xml_doc_t doc = ozm_xml_parse(text.data(), text.size(), msg, sizeof msg);
    if (doc == nullptr) {
        st.SkipWithError(msg);
        return;
    }
    uint32_t err = 0;
    // The runtime's part: the element reads the library makes, with their
    // paths formatted beforehand.
    std::vector<std::string> paths;
    // For n = 64 this gives 65 paths, bytes[1] to bytes[65]; the last lies past the end and makes
    // the read that finds no element.
    if (into == 2)
        for (size_t k = 1; k <= n + 1; ++k) paths.push_back("/kvo_bytestr/bytes[" + std::to_string(k) + "]");
    for (auto _ : st) {
        if (into == 0) {
            kvo_bytestr_from_xml(h, oid, "/kvo_bytestr", doc, dst.p, &err, msg, sizeof msg);
        } else if (into == 1) {
            // Creation and destruction happen inside the loop, so this variant's time includes
            // both.
            Bytestr fresh(h, 0);
            kvo_bytestr_from_xml(h, oid, "/kvo_bytestr", doc, fresh.p, &err, msg, sizeof msg);
            benchmark::DoNotOptimize(fresh.len());
        } else {
            uint8_t v = 0;
            for (const std::string &p : paths) {
                u_int8_from_xml(h, oid, p.c_str(), doc, &v, &err, msg, sizeof msg);
                if (err) break;
            }
            // Code 2 is taken as the normal end of the elements. It is cleared so that set_n does
            // not report it as a failure.
            if (err == 2) err = 0;
            benchmark::DoNotOptimize(v);
        }
    }
    ozm_xml_free(doc);
    // Only variant 0 decodes into dst; the other two never write to it.
    if (into == 0 && kvo_bytestr_compare(src.p, dst.p) != 0) st.SkipWithError("decoded differs");
    set_n(st, n, err);
}

// The peer: a bytes field of the same length.
kvobench::ByteStr pb_of(size_t n) {
    // The string is built from an iterator range, so the pattern's zero bytes do not cut it short.
    kvobench::ByteStr m;
    const std::vector<uint8_t> data = pattern(n);
    m.set_bytes(std::string(data.begin(), data.end()));
    return m;
}

// Runs op each iteration over a form of n bytes.
template <class Op>
void run_peer_bytes(benchmark::State &st, size_t n, Op op) {
    for (auto _ : st) {
        benchmark::DoNotOptimize(op());
        benchmark::ClobberMemory();
    }
    st.SetComplexityN(static_cast<int64_t>(n));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}

void pb_marshal(benchmark::State &st) {
    const auto n = static_cast<size_t>(st.range(0));
    const kvobench::ByteStr m = pb_of(n);
    std::vector<uint8_t> buf(n + 64);
    run_peer_bytes(st, n, [&] { return m.SerializeToArray(buf.data(), static_cast<int>(buf.size())); });
}

void pb_unmarshal(benchmark::State &st) {
    const auto n = static_cast<size_t>(st.range(0));
    const std::string wire = pb_of(n).SerializeAsString();
    kvobench::ByteStr dst;
    run_peer_bytes(st, n, [&] { return dst.ParseFromArray(wire.data(), static_cast<int>(wire.size())); });
}

void pb_print(benchmark::State &st) {
    const auto n = static_cast<size_t>(st.range(0));
    const kvobench::ByteStr m = pb_of(n);
    // PrintToString replaces the previous content, so the text does not grow from pass to pass.
    std::string out;
    for (auto _ : st) {
        google::protobuf::TextFormat::PrintToString(m, &out);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetComplexityN(static_cast<int64_t>(n));
}

void pb_parse_text(benchmark::State &st) {
    const auto n = static_cast<size_t>(st.range(0));
    std::string text;
    google::protobuf::TextFormat::PrintToString(pb_of(n), &text);
    kvobench::ByteStr dst;
    bool ok = true;
    // The &= does not short-circuit: every pass still parses after a failure, and a single failure
    // keeps ok false.
    for (auto _ : st) ok &= google::protobuf::TextFormat::ParseFromString(text, &dst);
    if (!ok) st.SkipWithError("text parse failed");
    st.SetComplexityN(static_cast<int64_t>(n));
}

template <class Fn>
void add(const char *name, Fn fn) {
    auto *b = benchmark::RegisterBenchmark(name, fn);
    for (int64_t n : sizes) b->Arg(n);
    b->Complexity(benchmark::oAuto);
}

void add_from_xml(const char *name, int into) {
    add(name, [into](benchmark::State &st) { from_xml(st, into); });
}

}  // namespace

// Must be called before the benchmarks are run. The size is appended to each name, as in
// "kvo_bytestr_scaling/marshal/64". The names ending in _pb are the peer's; parse_text_pb is its
// text-reading counterpart to from_xml.
void register_scaling() {
    add("kvo_bytestr_scaling/marshal", marshal);
    add("kvo_bytestr_scaling/unmarshal", unmarshal);
    add("kvo_bytestr_scaling/print", print);
    add("kvo_bytestr_scaling/to_xml", to_xml);
    add_from_xml("kvo_bytestr_scaling/from_xml", 0);
    add_from_xml("kvo_bytestr_scaling/from_xml_new", 1);
    add_from_xml("kvo_bytestr_scaling/from_xml_runtime", 2);
    add("kvo_bytestr_scaling/marshal_pb", pb_marshal);
    add("kvo_bytestr_scaling/unmarshal_pb", pb_unmarshal);
    add("kvo_bytestr_scaling/print_pb", pb_print);
    add("kvo_bytestr_scaling/parse_text_pb", pb_parse_text);
}

}  // namespace kb

#else

namespace kb {
// Without the type there is nothing to register, but callers can still call and link this.
void register_scaling() {}
}  // namespace kb

#endif
