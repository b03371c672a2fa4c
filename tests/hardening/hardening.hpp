// Shared by the hardening tests: every type the library exports (through the
// fuzz harness's type table), handle modes, sample forms and documents.
#pragma once

#include "fuzz/harness.hpp"
#include "support/fixture.hpp"

#include <string>
#include <vector>

namespace hard {

using kvofuzz::Kind;
using kvofuzz::TypeOps;
using kvofuzz::oid;

// A type and a handle mode: what most sweeps are parameterised by.
struct Case {
    const TypeOps *t;
    kvotest::Mode mode;
};

inline bool tracked(kvotest::Mode m) { return m == kvotest::Mode::tracked; }

inline kvofuzz::Mode fuzz_mode(kvotest::Mode m) {
    kvofuzz::Mode r;
    r.tracking = m == kvotest::Mode::tracked ? 2 : m == kvotest::Mode::off ? 1 : 0;
    return r;
}

// Every exported type (of those the predicate accepts), untracked (no block)
// and tracked.
template <typename Pred> std::vector<Case> cases_where(Pred pred) {
    std::vector<Case> out;
    for (const TypeOps &t : kvofuzz::types())
        if (t.available && pred(t))
            for (kvotest::Mode m : {kvotest::Mode::no_block, kvotest::Mode::tracked}) out.push_back({&t, m});
    return out;
}
inline std::vector<Case> cases() {
    return cases_where([](const TypeOps &) { return true; });
}

inline void PrintTo(const Case &c, std::ostream *os) { *os << c.t->name << " " << kvotest::mode_name(c.mode); }

inline std::string case_name(const ::testing::TestParamInfo<Case> &info) {
    return info.param.t->name + "_" + kvotest::mode_name(info.param.mode);
}

inline std::vector<void *> samples(const TypeOps &t, ozm_handle_t *h) { return kvofuzz::make_samples(t, h); }

inline std::string sample_xml(const TypeOps &t, kvotest::Mode m) {
    auto docs = kvofuzz::sample_documents(t, fuzz_mode(m));
    return docs.empty() ? std::string() : docs.front();
}

inline std::vector<std::vector<uint8_t>> sample_forms(const TypeOps &t, kvotest::Mode m) {
    return kvofuzz::sample_forms(t, fuzz_mode(m));
}

// Instance header fields.
inline uint8_t flags_of(const void *inst) { return kvofuzz::inst_flags(inst); }
inline int8_t variant_of(const void *inst) { return kvofuzz::inst_variant(inst); }

// Runs the harness's checks of every operation on an instance; empty when sound.
inline std::string exercise(const TypeOps &t, ozm_handle_t *h, void *inst) {
    kvofuzz::Faults f(t.name);
    kvofuzz::exercise(f, t, h, inst);
    return f.first();
}

}  // namespace hard
