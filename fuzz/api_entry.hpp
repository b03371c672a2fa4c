// The fuzz entry of API call sequences: the input is a handle mode and then a
// program of calls over a pool of live instances of every type
// (api_operations.hpp, api_member_operations.hpp), each call followed by the
// checks of what must always hold (api_invariants.hpp).
#pragma once

#include "fuzz/api_operations.hpp"

#include <string>

namespace kvofuzz {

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
