// Arbitrary bytes as a program of API calls over instances of every type.
#include "fuzz/api_entry.hpp"
#include "fuzz/target.hpp"

KVO_FUZZ_TARGET(kvofuzz::run_api)
