// Arbitrary bytes as a record file (and as a stream of forms).
#include "fuzz/records_entry.hpp"
#include "fuzz/target.hpp"

KVO_FUZZ_TARGET(kvofuzz::run_records)
