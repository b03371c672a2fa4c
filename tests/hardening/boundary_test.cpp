// Boundary values in marshalled forms: the instance variant, the object flag,
// the variant jump and declared lengths at their edges, and every 1-, 2- and
// 4-byte window of each sample form set to the values lengths are made of.
#include "tests/hardening/hardening.hpp"

namespace {

using namespace hard;
using kvofuzz::Bytes;

struct Outcome {
    uint32_t slot = 0;
    uint32_t used = 0;
    int8_t variant = 0;
    uint8_t flags_before = 0, flags_after = 0;
    uint32_t largest_alloc = 0;
    std::string exercise;
};

// Unmarshals a form into a fresh instance, runs every operation on what came
// of it and destroys it; the handle must then hold no block.
Outcome unmarshal_fresh(const TypeOps &t, kvotest::Handle &h, const std::vector<uint8_t> &form) {
    Outcome r;
    void *inst = t.create(h, oid);
    EXPECT_NE(inst, nullptr);
    if (inst == nullptr) return r;
    r.flags_before = flags_of(inst);
    Bytes in(form.data(), form.size());
    const size_t allocs = h.rec().allocs.size();
    r.used = t.unmarshal(h, oid, in.data(), inst, static_cast<int32_t>(form.size()), 0, &r.slot);
    for (size_t i = allocs; i < h.rec().allocs.size(); ++i)
        r.largest_alloc = std::max(r.largest_alloc, h.rec().allocs[i].first);
    r.variant = variant_of(inst);
    r.flags_after = flags_of(inst);
    r.exercise = exercise(t, h, inst);
    t.destroy(h, oid, inst);
    EXPECT_TRUE(h.rec().live.empty()) << "leak";
    return r;
}

void put_be(std::vector<uint8_t> &b, size_t at, size_t width, uint64_t v) {
    for (size_t i = width; i-- > 0; v >>= 8) b[at + i] = static_cast<uint8_t>(v);
}

// Where the variant jump of a record form lies (after the variant byte, the
// object flag and the ra data), or of the flag type's form.
size_t jump_at(const TypeOps &t, const std::vector<uint8_t> &form) {
    if (t.kind == Kind::flag) return 1;
    return 2 + ((form[1] & 0x20) ? 9 : 0);
}

class Boundary : public ::testing::TestWithParam<Case> {};

TEST_P(Boundary, InstanceVariants) {
    const TypeOps &t = *GetParam().t;
    kvotest::Handle h(GetParam().mode);
    for (const auto &form : sample_forms(t, GetParam().mode)) {
        for (int v : {-128, -1, 0, 1, 127}) {
            SCOPED_TRACE("variant " + std::to_string(v));
            auto b = form;
            b[0] = static_cast<uint8_t>(v);
            const Outcome r = unmarshal_fresh(t, h, b);
            // A negative variant has no fields; the jump steps over them.
            EXPECT_EQ(r.slot, 0u);
            EXPECT_EQ(r.used, b.size());
            EXPECT_EQ(r.variant, v > 0 ? 0 : v) << "a variant above 0 is read as 0";
            EXPECT_EQ(r.exercise, "");
        }
    }
}

class ObjectFlag : public ::testing::TestWithParam<Case> {};

TEST_P(ObjectFlag, EveryBitSet) {
    const TypeOps &t = *GetParam().t;
    kvotest::Handle h(GetParam().mode);
    for (const auto &form : sample_forms(t, GetParam().mode)) {
        auto b = form;
        b[1] = 0xFF;
        const Outcome r = unmarshal_fresh(t, h, b);
        EXPECT_LE(r.used, b.size());
        EXPECT_EQ(r.flags_after & ~r.flags_before & ~0x28u, 0u)
            << "only the state-tracked and ra-data bits come from the wire";
        EXPECT_LE(r.largest_alloc, std::max<uint32_t>(256, static_cast<uint32_t>(b.size())));
        EXPECT_EQ(r.exercise, "");
    }
}

class VariantJump : public ::testing::TestWithParam<Case> {};

TEST_P(VariantJump, EdgeValues) {
    const TypeOps &t = *GetParam().t;
    kvotest::Handle h(GetParam().mode);
    for (const auto &form : sample_forms(t, GetParam().mode)) {
        const size_t at = jump_at(t, form);
        const uint64_t exact = form.size() - at;
        struct {
            const char *what;
            uint64_t jump;
            bool ok;
        } cases[] = {
            {"0", 0, true},                       // ends before the fields: changes nothing
            {"less than the jump itself", 3, true},
            {"exactly what remains", exact, true},
            {"one more", exact + 1, false},       // claims a byte the run does not hold
            {"0xFFFFFFFF", 0xFFFFFFFFu, false},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string("jump ") + c.what);
            auto b = form;
            put_be(b, at, 4, c.jump);
            const Outcome r = unmarshal_fresh(t, h, b);
            EXPECT_LE(r.used, b.size());
            if (c.ok) {
                EXPECT_EQ(r.slot, 0u);
                EXPECT_EQ(r.used, b.size());
            } else {
                EXPECT_NE(r.slot, 0u);
            }
            EXPECT_EQ(r.exercise, "");
        }
    }
}

// The declared length of the text or byte members: where it lies in the
// form of each type that has one (untracked, tracked) and how wide it is.
struct LengthField {
    const char *type;
    size_t width, at_untracked, at_tracked;
};
constexpr LengthField length_fields[] = {
    {"ozm_vstring", 4, 6, 6},      {"ozm_password_vstring", 4, 6, 6}, {"ozm_username_vstring", 4, 6, 6},
    {"ozm_aes_password_vstring", 4, 8, 9}, {"ozm_aes_vstring", 4, 8, 9}, {"acl_handle", 2, 6, 6},
    {"kvo_handle_name", 2, 6, 6},  {"if_name", 1, 6, 6},              {"route_map_name", 2, 6, 6},
    {"vrf_name", 2, 6, 6},         {"rg_name", 2, 6, 6},              {"kvo_bytestr", 2, 6, 6},
};

const LengthField *length_field(const TypeOps &t) {
    for (const auto &f : length_fields)
        if (t.name == f.type) return &f;
    return nullptr;
}

class DeclaredLength : public ::testing::TestWithParam<Case> {};

TEST_P(DeclaredLength, EdgeValues) {
    const TypeOps &t = *GetParam().t;
    const LengthField *lf = length_field(t);
    kvotest::Handle h(GetParam().mode);
    for (const auto &form : sample_forms(t, GetParam().mode)) {
        const size_t at = tracked(GetParam().mode) ? lf->at_tracked : lf->at_untracked;
        const uint64_t remains = form.size() - at - lf->width;
        const uint64_t max = lf->width == 4 ? 0xFFFFFFFFu : (uint64_t{1} << (8 * lf->width)) - 1;
        struct {
            const char *what;
            uint64_t len;
            bool ok;
        } cases[] = {
            {"0", 0, true},
            {"1", 1, true},
            {"exactly what remains", remains, true},
            {"one more", remains + 1, false},
            {"the largest", max, false},
        };
        for (const auto &c : cases) {
            if (c.len > max) continue;
            SCOPED_TRACE(std::string("length ") + c.what);
            auto b = form;
            put_be(b, at, lf->width, c.len);
            const Outcome r = unmarshal_fresh(t, h, b);
            EXPECT_LE(r.used, b.size());
            EXPECT_EQ(r.slot == 0, c.ok) << "error " << r.slot;
            EXPECT_LE(r.largest_alloc, std::max<uint32_t>(256, static_cast<uint32_t>(b.size())))
                << "a declared length is checked against what remains before anything is allocated";
            EXPECT_EQ(r.exercise, "");
        }
    }
}

// Every window of every sample form set to each value a length can take at
// that place: soundness only (no crash, no count past the run, no allocation
// beyond the run, no stray flag bits, no leak, a sound instance afterwards).
TEST_P(Boundary, EveryWindowOfEveryForm) {
    const TypeOps &t = *GetParam().t;
    kvotest::Handle h(GetParam().mode);
    size_t tried = 0;
    for (const auto &form : sample_forms(t, GetParam().mode)) {
        for (size_t width : {1u, 2u, 4u}) {
            for (size_t at = 0; at + width <= form.size(); ++at) {
                const uint64_t remains = form.size() - at - width;
                const uint64_t max = width == 4 ? 0xFFFFFFFFu : (uint64_t{1} << (8 * width)) - 1;
                for (uint64_t v : {uint64_t{0}, uint64_t{1}, remains, remains + 1, max}) {
                    if (v > max) continue;
                    auto b = form;
                    put_be(b, at, width, v);
                    const Outcome r = unmarshal_fresh(t, h, b);
                    ++tried;
                    SCOPED_TRACE("bytes " + std::to_string(at) + ".." + std::to_string(at + width) + " := " +
                                 std::to_string(v) + " in " + kvotest::hex(b));
                    EXPECT_LE(r.used, b.size());
                    EXPECT_LE(r.largest_alloc, std::max<uint32_t>(256, static_cast<uint32_t>(b.size())));
                    if (t.kind == Kind::record) {
                        EXPECT_EQ(r.flags_after & ~r.flags_before & ~0x28u, 0u);
                    }
                    ASSERT_EQ(r.exercise, "");
                }
            }
        }
    }
    RecordProperty("windows", static_cast<int>(tried));
}

INSTANTIATE_TEST_SUITE_P(EveryType, Boundary, ::testing::ValuesIn(cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Records, ObjectFlag,
                         ::testing::ValuesIn(cases_where([](const TypeOps &t) { return t.kind == Kind::record; })),
                         case_name);
INSTANTIATE_TEST_SUITE_P(
    WithJump, VariantJump,
    ::testing::ValuesIn(cases_where([](const TypeOps &t) { return t.kind != Kind::enumeration; })), case_name);
INSTANTIATE_TEST_SUITE_P(
    WithLength, DeclaredLength,
    ::testing::ValuesIn(cases_where([](const TypeOps &t) { return length_field(t) != nullptr; })), case_name);

}  // namespace
