// Faults the fuzzers and sweeps found, each kept as the smallest case that
// shows it (the inputs themselves replay from fuzz/regressions).
#include "tests/hardening/hardening.hpp"

namespace {

using namespace hard;

// A marshal whose domain lookup fails must not report success because the ra
// data lookup that follows succeeded: the pieces before it were not written.
TEST(Regression, RaDataLookupKeepsAnEarlierError) {
    for (const TypeOps &t : kvofuzz::types()) {
        if (!t.available || t.kind != Kind::record) continue;
        SCOPED_TRACE(t.name);
        kvotest::Handle h;
        void *inst = t.create(h, oid);
        ASSERT_NE(inst, nullptr);
        ozm_handle_set_ra_data(h, inst, 0x1122334455667788u, 5);
        ozm_handle_set_domain_error(h, t.name.c_str(), 22);
        std::vector<uint8_t> buf(256);
        uint32_t slot = 0;
        t.marshal(h, oid, buf.data(), inst, static_cast<int32_t>(buf.size()), &slot);
        EXPECT_EQ(slot, 22u);
        t.destroy(h, oid, inst);
    }
}

}  // namespace
