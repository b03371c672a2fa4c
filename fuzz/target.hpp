// One libFuzzer target over an entry of harness.hpp: a fault is printed and
// turned into a crash, so that libFuzzer saves the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#define KVO_FUZZ_TARGET(entry)                                                                  \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {                   \
        const std::string fault = entry(data, size);                                            \
        if (!fault.empty()) {                                                                   \
            fprintf(stderr, "==kvo fault== %s\n", fault.c_str());                               \
            abort();                                                                            \
        }                                                                                       \
        return 0;                                                                               \
    }
