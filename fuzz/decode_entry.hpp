// The fuzz entry of kvo decode's input path: the tool's own parsing of hex
// text or raw bytes, then the decode of one form into the text or XML form;
// then kvo dump's walk of the same bytes, which must stay inside them and,
// where the library took them whole as one form, end exactly there.
#pragma once

#include "fuzz/harness.hpp"
#include "tools/kvo/codec.hpp"
#include "tools/kvo/dump.hpp"

namespace kvofuzz {

// Byte 0: bit 0 raw bytes (else hex text), bit 1 tracked handle, bit 2 XML
// form; byte 1 the type (type table index); the rest is the input.
inline std::string run_decode(const uint8_t *data, size_t size) {
    const auto &all = types();
    if (size < 2 || all.empty() || size > (1u << 20)) return {};
    const TypeOps &t = all[data[1] % all.size()];
    if (!t.available) return {};
    kvo_tool::Options opt;
    opt.tracked = (data[0] & 2) != 0;
    opt.xml = (data[0] & 4) != 0;
    Faults f(t.name + " decode");
    std::string err;
    const kvo_shape::Shape *shape = kvo_shape::shape_of(t.name, err);  // learnt once, before the watch
    f.expect(shape != nullptr, "no shape: %s", err.c_str());
    TraceWatch watch;
    Bytes in(data + 2, size - 2);
    std::string out;
    const char *text = reinterpret_cast<const char *>(in.ptr());
    const bool binary = (data[0] & 1) != 0;
    const bool ok = kvo_tool::decode_input(t.name, text, in.size(), binary, opt, out, err);
    f.expect(ok ? !out.empty() : !err.empty(), "decode %s without a %s", ok ? "succeeded" : "failed",
             ok ? "result" : "message");
    std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t *>(text), reinterpret_cast<const uint8_t *>(text) + in.size());
    if (shape && (binary || kvo_tool::parse_hex(text, in.size(), bytes, err))) {
        const kvo_dump::Walk w = kvo_dump::walk(*shape, bytes.data(), bytes.size());
        size_t next = 0;
        for (const kvo_dump::Piece &p : w.pieces) {
            f.expect(p.at >= next && p.len <= bytes.size() && p.at <= bytes.size() - p.len,
                     "dump piece at %zu (%zu bytes) outside the %zu bytes or before %zu", p.at, p.len, bytes.size(),
                     next);
            next = p.at + p.len;
        }
        if (ok)
            f.expect(w.stop.empty() && w.end == bytes.size(), "the library read %zu bytes as one form, the dump %s at %zu",
                     bytes.size(), w.stop.empty() ? "ended" : "stopped", w.end);
    }
    return f.first();
}

}  // namespace kvofuzz
