// Arbitrary bytes as an XML document read by any type.
#include "fuzz/harness.hpp"
#include "fuzz/target.hpp"

KVO_FUZZ_TARGET(kvofuzz::run_from_xml)
