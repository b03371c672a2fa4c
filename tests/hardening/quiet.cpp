// The sweeps make the library trace a great deal on purpose; keep it off stderr.
#include <ozm/ozm_platform.h>

namespace {
const int quiet = [] {
    zumlog_set_silent(1);
    return 0;
}();
}  // namespace
