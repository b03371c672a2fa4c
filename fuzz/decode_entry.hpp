// The fuzz entry of kvo decode's input path: the tool's own parsing of hex
// text or raw bytes, then the decode of one form into the text or XML form.
#pragma once

#include "fuzz/harness.hpp"
#include "tools/kvo/codec.hpp"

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
    TraceWatch watch;
    Bytes in(data + 2, size - 2);
    std::string out, err;
    const bool ok = kvo_tool::decode_input(t.name, reinterpret_cast<const char *>(in.ptr()), in.size(),
                                           (data[0] & 1) != 0, opt, out, err);
    f.expect(ok ? !out.empty() : !err.empty(), "decode %s without a %s", ok ? "succeeded" : "failed",
             ok ? "result" : "message");
    return f.first();
}

}  // namespace kvofuzz
