// What the tests that run over a table of records on every kind of handle
// share: the cases and their names, the fixture's members, an instance that
// destroys itself and a buffer of exactly the size a test gives it. The table is a function returning a
// vector of records that have a `name` (rectest::records, strtest::text_records).
#pragma once

#include "support/fixture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace kvotest {

// One record of the table (its index) on one kind of handle.
struct RecordCase {
    size_t record;
    Mode mode;
};

template <auto Table>
class RecordTest : public testing::TestWithParam<RecordCase> {
  public:
    using Record = std::remove_cvref_t<decltype(Table()[0])>;

    // Every record on every kind of handle, record by record.
    static std::vector<RecordCase> cases() {
        std::vector<RecordCase> v;
        for (size_t i = 0; i < Table().size(); ++i)
            for (Mode m : all_modes) v.push_back({i, m});
        return v;
    }
    // "<record>_<mode>"
    static std::string case_name(const testing::TestParamInfo<RecordCase> &i) {
        return std::string(Table()[i.param.record].name) + "_" + mode_name(i.param.mode);
    }

  protected:
    const Record &r = Table()[GetParam().record];
    Mode mode = GetParam().mode;
    bool tracked = mode == Mode::tracked;
    Handle h{mode};
};

// An instance of a record of the table, made through the handle and
// destroyed at scope end.
template <class Record>
struct RecordInstance {
    const Record &r;
    ozm_handle_t *h;
    void *p;
    RecordInstance(const Record &rec, ozm_handle_t *handle) : r(rec), h(handle), p(rec.create(handle, 1)) {}
    ~RecordInstance() {
        if (p) r.destroy(h, 1, p);
    }
    RecordInstance(const RecordInstance &) = delete;
    RecordInstance &operator=(const RecordInstance &) = delete;
    operator void *() const { return p; }
};

// A heap block of exactly n bytes, so that ASan sees any access past it.
struct Exact {
    std::unique_ptr<uint8_t[]> p;
    size_t n;
    explicit Exact(size_t size) : p(new uint8_t[size ? size : 1]), n(size) {}
    Exact(const std::vector<uint8_t> &v, size_t size) : Exact(size) { memcpy(p.get(), v.data(), size); }
    uint8_t *get() { return p.get(); }
};

}  // namespace kvotest
