// Several threads creating, cloning and destroying instances of the same
// types at once: the usage counters of every variant record must come out
// exact. Run under ThreadSanitizer as well (the tsan preset).
#include "tests/hardening/hardening.hpp"

#include <atomic>
#include <thread>

namespace {

using namespace hard;

std::vector<kvotest::Counts> snapshot() {
    std::vector<kvotest::Counts> v;
    for (const TypeOps &t : kvofuzz::types()) v.push_back(kvotest::counts(*t.ti));
    return v;
}

// One round on a handle: every type's samples (made through from_xml or the
// setters), a clone of each, a fresh instance, and all of them destroyed.
void round_on(ozm_handle_t *h) {
    for (const TypeOps &t : kvofuzz::types()) {
        if (!t.available) continue;
        std::vector<void *> made = samples(t, h);
        made.push_back(t.create(h, oid));
        const size_t n = made.size();
        for (size_t i = 0; i + 1 < n; ++i) {
            if (!t.clone) break;
            uint8_t buf[1024];
            void *copy = nullptr;
            uint32_t slot = 0;
            t.clone(h, oid, made[i], &copy, buf, sizeof buf, &slot);
            made.push_back(copy);
        }
        for (void *p : made)
            if (p) t.destroy(h, oid, p);
    }
}

struct Delta {
    uint64_t created, destroyed;
    int64_t live;
};

std::vector<Delta> delta(const std::vector<kvotest::Counts> &before, const std::vector<kvotest::Counts> &after) {
    std::vector<Delta> d;
    for (size_t i = 0; i < before.size(); ++i)
        d.push_back({after[i].created - before[i].created, after[i].destroyed - before[i].destroyed,
                     static_cast<int64_t>(after[i].live - before[i].live)});
    return d;
}

// What one round counts, type by type (a nested record also counts its
// embedded records).
std::vector<Delta> one_round(bool per_handle) {
    ozm_handle_t *h = ozm_handle_new();
    ozm_handle_set_per_handle_type_info(h, per_handle ? 1 : 0);
    const auto before = snapshot();
    round_on(h);
    const auto after = snapshot();
    ozm_handle_free(h);
    return delta(before, after);
}

constexpr int threads = 8;
constexpr int rounds = 25;

void expect_rounds(const std::vector<Delta> &per_round, const std::vector<Delta> &got, uint64_t n) {
    const auto &all = kvofuzz::types();
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        EXPECT_EQ(got[i].created, per_round[i].created * n);
        EXPECT_EQ(got[i].destroyed, per_round[i].destroyed * n);
        EXPECT_EQ(got[i].live, 0) << "everything made was destroyed";
    }
}

TEST(Concurrency, AtomicCountersAreExact) {
    const auto per_round = one_round(false);
    const auto before = snapshot();
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([] {
            ozm_handle_t *h = ozm_handle_new();  // static type info: atomic counting
            for (int r = 0; r < rounds; ++r) round_on(h);
            ozm_handle_free(h);
        });
    for (auto &th : pool) th.join();
    const auto got = delta(before, snapshot());
    expect_rounds(per_round, got, uint64_t{threads} * rounds);
    uint64_t created = 0, destroyed = 0;
    int64_t live = 0;
    for (const Delta &d : got) {
        created += d.created;
        destroyed += d.destroyed;
        live += d.live;
    }
    RecordProperty("created", static_cast<int>(created));
    RecordProperty("destroyed", static_cast<int>(destroyed));
    RecordProperty("live_change", static_cast<int>(live));
}

// A handle with per-handle type info gets copies whose single-threaded word
// is set, but the copies share the library's variant records with every other
// handle: handles of this kind used from threads at once must still count
// exactly.
TEST(Concurrency, PerHandleTypeInfoCountsExactlyAcrossThreads) {
    const auto per_round = one_round(true);
    // The checking create/destroy of each type adds one instance per thread.
    const auto single = [] {
        ozm_handle_t *h = ozm_handle_new();
        ozm_handle_set_per_handle_type_info(h, 1);
        const auto b = snapshot();
        for (const TypeOps &t : kvofuzz::types())
            if (t.available) t.destroy(h, oid, t.create(h, oid));
        auto d = delta(b, snapshot());
        ozm_handle_free(h);
        return d;
    }();
    const auto before = snapshot();
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&ready] {
            ozm_handle_t *h = ozm_handle_new();
            ozm_handle_set_per_handle_type_info(h, 1);
            ready.fetch_add(1);
            while (ready.load() < threads) {
            }
            for (const TypeOps &t : kvofuzz::types()) {
                if (!t.available) continue;
                void *p = t.create(h, oid);
                ASSERT_NE(p, nullptr);
                const auto *ti = *static_cast<ozm_type_info_t *const *>(p);
                EXPECT_NE(ti, t.ti) << t.name;
                EXPECT_EQ(ti->single_threaded, 1u) << t.name;
                t.destroy(h, oid, p);
            }
            for (int r = 0; r < rounds; ++r) round_on(h);
            ozm_handle_free(h);
        });
    for (auto &th : pool) th.join();
    const auto got = delta(before, snapshot());
    const auto &all = kvofuzz::types();
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        EXPECT_EQ(got[i].created, (per_round[i].created * rounds + single[i].created) * threads);
        EXPECT_EQ(got[i].destroyed, (per_round[i].destroyed * rounds + single[i].destroyed) * threads);
        EXPECT_EQ(got[i].live, 0);
    }
}

}  // namespace

namespace {

using backprop_fn = uint32_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t);
using grow_fn = void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint8_t, uint32_t *);

// What the library keeps process-wide besides the counters: the trace module
// registration that every record create repeats, read by every message, and
// the once-per-process message of a byte-string growth. Threads that create,
// trace and grow at once from a fresh process (a re-executed child, so that
// nothing is registered or traced yet) must not race on either.
void race_from_a_fresh_process() {
    const TypeOps *rec = kvofuzz::find_type("timestamp");
    auto backprop = kvofuzz::resolve<backprop_fn>("timestamp", "type_type_backpropagate");
    auto grow = kvofuzz::resolve<grow_fn>("kvo_bytestr", "bytes_set_value");
    const TypeOps *bytes = kvofuzz::find_type("kvo_bytestr");
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            ozm_handle_t *h = ozm_handle_new();
            void *b = bytes ? bytes->create(h, oid) : nullptr;
            uint32_t slot = 0;
            if (grow && b) grow(h, oid, b, 0, 1, &slot);
            ready.fetch_add(1);
            while (ready.load() < threads) {
            }
            if (grow && b) grow(h, oid, b, 5, 1, &slot);  // grows a held block: the message, once
            for (int r = 0; r < 200; ++r) {
                if (i % 2 == 0 && rec) rec->destroy(h, oid, rec->create(h, oid));  // registers the module
                if (i % 2 == 1 && backprop) backprop(h, oid, nullptr, 0);         // traces under its id
            }
            if (b) bytes->destroy(h, oid, b);
            ozm_handle_free(h);
        });
    for (auto &th : pool) th.join();
}

TEST(Concurrency, ProcessWideStateFromAFreshProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            zumlog_set_silent(1);
            race_from_a_fresh_process();
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
