// Arbitrary bytes as the input of kvo decode.
#include "fuzz/decode_entry.hpp"
#include "fuzz/target.hpp"

KVO_FUZZ_TARGET(kvofuzz::run_decode)
