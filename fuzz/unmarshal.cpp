// Arbitrary bytes as the marshalled form of any type, under any handle mode.
#include "fuzz/harness.hpp"
#include "fuzz/target.hpp"

KVO_FUZZ_TARGET(kvofuzz::run_unmarshal)
