// Damaged forms fed to the unmarshal of every counted record: whatever the
// bytes say, nothing is allocated beyond what the form can carry and the
// length never exceeds the block that holds it.
#include "strings/text_api.hpp"

#include <kvo_comm/kvo_comm_all.h>

#include <memory>
#include <random>

using kvotest::Handle;
using kvotest::Mode;

namespace {

// Puts the text records and kvo_bytestr behind the same calls, so one test body serves both. The
// accessors read instance memory directly, which lets the test compare the length a record claims
// with the block it refers to.
struct Counted {
    std::string name;
    void *(*create)(ozm_handle_t *, uint32_t);
    void (*destroy)(ozm_handle_t *, uint32_t, void *);
    uint32_t (*marshal)(ozm_handle_t *, uint32_t, uint8_t *, const void *, int32_t, uint32_t *);
    uint32_t (*unmarshal)(ozm_handle_t *, uint32_t, const uint8_t *, void *, int32_t, uint32_t, uint32_t *);
    std::function<void(ozm_handle_t *, void *)> fill;
    std::function<uint32_t(const void *)> length;
    std::function<const uint8_t *(const void *)> block;
    std::function<const uint8_t *(const void *)> flags;  // null: none
};

std::vector<Counted> counted() {
    std::vector<Counted> v;
    for (const strtest::TextRecord &r : strtest::text_records()) {
        // The lambdas outlive this loop and keep p. That works because it points into the static
        // table behind text_records(), not to a copy made here.
        const strtest::TextRecord *p = &r;
        v.push_back({r.name, r.create, r.destroy, r.marshal, r.unmarshal,
                     [p](ozm_handle_t *h, void *inst) {
                         uint32_t slot = 0;
                         p->set(h, 1, inst, "corrupt me", 10, &slot);
                     },
                     [p](const void *inst) { return p->length(inst); },
                     [p](const void *inst) { return p->block(inst); }, nullptr});
    }
    v.push_back({"kvo_bytestr", kvo_bytestr_create, kvo_bytestr_destroy,
                 kvo_bytestr_marshal, kvo_bytestr_unmarshal,
                 [](ozm_handle_t *h, void *inst) {
                     const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
                     uint32_t slot = 0;
                     kvo_bytestr_bytes_set_mem(h, 1, inst, data, 6, &slot);
                 },
                 [](const void *inst) {
                     uint16_t n;
                     memcpy(&n, static_cast<const uint8_t *>(inst) + 12, 2);
                     return static_cast<uint32_t>(n);
                 },
                 [](const void *inst) {
                     const uint8_t *p;
                     memcpy(&p, static_cast<const uint8_t *>(inst) + 16, sizeof p);
                     return p;
                 },
                 [](const void *inst) {
                     const uint8_t *p = nullptr;
                     // The reference at offset 40 is read only when bit 0x08 of byte 10 is set;
                     // otherwise null comes back and the flag check is skipped.
                     if (static_cast<const uint8_t *>(inst)[10] & 0x08)
                         memcpy(&p, static_cast<const uint8_t *>(inst) + 40, sizeof p);
                     return p;
                 }});
    return v;
}

class Corrupt : public testing::TestWithParam<Mode> {};

TEST_P(Corrupt, DamagedFormsStayWithinTheirBlocks) {
    // The fixed seed repeats the same damage on every run. One generator serves the whole list, so
    // an added record or an extra draw changes the bytes that later records get.
    std::mt19937 rng(20240611);
    for (const Counted &t : counted()) {
        SCOPED_TRACE(t.name);
        Handle h(GetParam());
        void *a = t.create(h, 1);
        void *b = t.create(h, 1);
        t.fill(h, a);
        std::vector<uint8_t> form(128);
        uint32_t slot = 0;
        form.resize(t.marshal(h, 1, form.data(), a, 128, &slot));
        ASSERT_EQ(slot, 0u);
        // A null block may only go with length 0. Otherwise the pointer must be a live allocation
        // of at least n bytes; a larger one passes, since an emptied text can keep its old block.
        auto holds = [&](const uint8_t *p, uint32_t n) {
            if (p == nullptr) return n == 0;
            auto it = h.rec().live.find(const_cast<uint8_t *>(p));
            return it != h.rec().live.end() && it->second >= n;
        };
        // b is not reset between rounds, so each one unmarshals over the length and block that the
        // rounds before it left.
        for (int i = 0; i < 400; ++i) {
            std::vector<uint8_t> bad = form;
            const int flips = 1 + static_cast<int>(rng() % 3);
            for (int k = 0; k < flips; ++k) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
            const size_t n = 1 + rng() % bad.size();
            // The heap copy holds exactly the n bytes passed, so a read past them leaves the
            // allocation, where a memory checker can report it.
            std::unique_ptr<uint8_t[]> run(new uint8_t[n]);
            memcpy(run.get(), bad.data(), n);
            const size_t allocs = h.rec().allocs.size();
            slot = 0;
            // slot goes unchecked because a damaged form may be refused or may still be readable.
            // The random 0 or 1 covers both the call that may reuse the held block and the one
            // that may not.
            EXPECT_LE(t.unmarshal(h, 1, run.get(), b, static_cast<int32_t>(n), rng() % 2, &slot), n);
            for (size_t k = allocs; k < h.rec().allocs.size(); ++k)
                EXPECT_LE(h.rec().allocs[k].first, n) << "allocated more than the form carries";
            const uint32_t len = t.length(b);
            EXPECT_TRUE(holds(t.block(b), len)) << "len " << len << " beyond its block";
            if (t.flags && t.flags(b)) {
                EXPECT_TRUE(holds(t.flags(b), len)) << "fewer flags than bytes";
            }
        }
        t.destroy(h, 1, a);
        t.destroy(h, 1, b);
        h.expect_no_leaks();
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Corrupt, testing::ValuesIn(kvotest::all_modes),
                         [](const testing::TestParamInfo<Mode> &i) { return kvotest::mode_name(i.param); });

}  // namespace
