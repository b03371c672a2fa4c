// The usage-counter protocol as the bundle sets it up: which type info record
// an instance counts through, and which variant record it counts on.
#include "support/fixture.hpp"

#include <cstring>

namespace {

using kvotest::Handle;
using kvotest::Mode;

// An instance begins with the pointer to its type info. The bytes are copied out with memcpy so
// that the untyped memory is not read through a cast pointer. The instance must not be null.
const ozm_type_info_t *type_info_of(const void *inst) {
    const ozm_type_info_t *ti;
    memcpy(&ti, inst, sizeof ti);
    return ti;
}

// The record an instance points to depends on the handle's flag, but copies share the static
// variant info, so both cases must raise the same created and destroyed counters.
TEST(CounterProtocol, InstancesCountThroughTheRecordTheyPointTo) {
    for (bool per_handle : {false, true}) {
        SCOPED_TRACE(per_handle ? "per-handle copies" : "static records");
        Handle h(Mode::no_block, per_handle);
        ozm_type_info_t &st = _process_id_type_info_internal;
        // Taken before the create, since the static counters keep their values across both rounds
        // and other tests.
        const kvotest::Counts before = kvotest::counts(st);
        void *inst = process_id_create(h, 5);
        ASSERT_NE(inst, nullptr);
        const ozm_type_info_t *ti = type_info_of(inst);
        if (per_handle) {
            // The runtime installed the bundle's copies; the copy asks for plain counting.
            EXPECT_EQ(ti, h->tidb_lookup(h->tidb_ctx, 5, st.digest_text));
            EXPECT_NE(ti, &st);
            EXPECT_EQ(ti->single_threaded, 1u);
        } else {
            EXPECT_EQ(ti, &st);
            EXPECT_EQ(ti->single_threaded, 0u);
        }
        // Either way the counters are the type's one variant record.
        ASSERT_EQ(h.rec().counters.size(), 1u);
        // Checks the address of the counter and not just its value, which proves that an instance
        // made through a per-handle copy does not count on a private record.
        EXPECT_EQ(h.rec().counters[0].counter, &st.varinfo->records[0].created);
        EXPECT_EQ(kvotest::counts(st).created, before.created + 1);
        process_id_destroy(h, 5, inst);
        EXPECT_EQ(kvotest::counts(st).destroyed, before.destroyed + 1);
        h.expect_no_leaks();
    }
}

// An unsuitable variant number must not make the create fail or count elsewhere. The instance is
// still made, record zero is used, and at most a message is logged.
TEST(CounterProtocol, VariantAboveTheCountIsReportedAndCountsOnRecordZero) {
    const struct {
        int8_t variant;
        bool message;
    } cases[] = {{-1, false}, {0, false}, {1, false}, {2, true}, {100, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.variant));
        Handle h;
        // The variant is looked up per domain name on the handle, so it has to be set before the
        // create below.
        ozm_handle_set_domain_variant(h, "pak_direction", c.variant);
        // Starts inside the loop, so the captured lines belong to this case alone.
        kvotest::TraceCapture trace;
        ozm_type_info_t &st = _pak_direction_type_info_internal;
        const uint64_t before = st.varinfo->records[0].created;
        void *inst = pak_direction_create(h, 1);
        ASSERT_NE(inst, nullptr);
        ASSERT_EQ(h.rec().counters.size(), 1u);
        EXPECT_EQ(h.rec().counters[0].counter, &st.varinfo->records[0].created);
        EXPECT_EQ(st.varinfo->records[0].created, before + 1);
        const std::string text =
            "(info): variant " + std::to_string(c.variant) + " requested only 1 variants present";
        if (c.message) {
            // Must hold before the first line is read, since an empty capture has no element 0.
            ASSERT_EQ(trace.lines().size(), 1u);
            EXPECT_EQ(trace.lines()[0].text, text);
            EXPECT_EQ(trace.lines()[0].severity, ZUMLOG_INFO);
        } else {
            EXPECT_TRUE(trace.lines().empty());
        }
        pak_direction_destroy(h, 1, inst);
    }
}

}  // namespace
