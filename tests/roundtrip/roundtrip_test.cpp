// Round trips of every type of the library's type table, on untracked and
// tracked handles: marshal/unmarshal, to_xml/from_xml and (records) clone,
// each of a rich instance that gives every member a value. The types' common
// operations are found by name, as the kvo tool finds them; only the filling
// is written per type.
#include "support/fills.hpp"
#include "support/fixture.hpp"
#include "common/bundle_lookup.hpp"

#include <kvo_comm/kvo_comm.h>

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using kvotest::fills;
using kvotest::Handle;
using kvotest::Mode;

namespace {

// The common operations of one type, by name.
struct Ops {
    // Also the prefix of every symbol looked up below, the root element in the XML and the key
    // into fills().
    std::string name;
    bool record;
    void *(*create)(ozm_handle_t *, uint32_t);
    void (*destroy)(ozm_handle_t *, uint32_t, void *);
    uint32_t (*marshal)(ozm_handle_t *, uint32_t, uint8_t *, void *, int32_t, uint32_t *);
    uint32_t (*unmarshal)(ozm_handle_t *, uint32_t, const uint8_t *, void *, int32_t, uint32_t, uint32_t *);
    uint32_t (*to_xml)(ozm_handle_t *, uint32_t, const char *, char *, void *, uint32_t, uint8_t, uint32_t *);
    void (*from_xml)(ozm_handle_t *, uint32_t, const char *, ozm_xml_doc_t, void *, uint32_t *, char *, int32_t);
    int32_t (*compare)(void *, void *);
    // Null unless the type's kind is "enum"; rich() picks its way of filling by that.
    void (*set_value)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *);  // enumerations
    void *(*clone_cr)(ozm_handle_t *, void *);                                  // records
};

// Leaves fn null when no loaded library exports the symbol. The cast takes the signature from the
// member of Ops, and nothing checks it against the library, so the two must be kept in step by
// hand.
template <class F>
void find(F &fn, const std::string &sym) {
    fn = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, sym.c_str()));
}

std::vector<Ops> table() {
    EXPECT_EQ(process_id_sizeof(), 16u);  // keeps the library linked
    std::vector<Ops> v;
    kvo_bundle::each_type([&](const ozm_type_info_t &t) {
        // Zeroed, so an operation that is not looked up for this kind stays null.
        Ops o{};
        o.name = t.type_name;
        o.record = strcmp(t.kind, "type") == 0;
        find(o.create, o.name + "_create");
        find(o.destroy, o.name + "_destroy");
        find(o.marshal, o.name + "_marshal");
        find(o.unmarshal, o.name + "_unmarshal");
        find(o.to_xml, o.name + "_to_xml");
        find(o.from_xml, o.name + "_from_xml");
        find(o.compare, o.name + "_compare");
        if (strcmp(t.kind, "enum") == 0) find(o.set_value, o.name + "_set_value");
        if (o.record) find(o.clone_cr, o.name + "_clone_cr");
        v.push_back(o);
    });
    return v;
}

// Built on first use and never changed afterwards, so the indexes in Case and the references held
// by fixtures stay valid.
const std::vector<Ops> &types() {
    static const std::vector<Ops> t = table();
    return t;
}

struct Case {
    size_t type;
    Mode mode;
};

// With records_only the index still counts through the whole table, not through the records alone,
// because the fixture uses it on types().
std::vector<Case> cases(bool records_only) {
    std::vector<Case> v;
    for (size_t i = 0; i < types().size(); ++i)
        if (!records_only || types()[i].record)
            for (Mode m : {Mode::no_block, Mode::tracked}) v.push_back({i, m});
    return v;
}

// mode has to stay declared ahead of h, which is built from it. The slot is never cleared, so each
// check for 0 also covers the calls made before it.
class RoundTrip : public testing::TestWithParam<Case> {
  protected:
    const Ops &t = types()[GetParam().type];
    Mode mode = GetParam().mode;
    Handle h{mode};
    uint32_t slot = 0;

    // A failed assertion here keeps the test body from running, so a missing operation is reported
    // by type name and never called through a null pointer.
    void SetUp() override {
        ASSERT_TRUE(t.create && t.destroy && t.marshal && t.unmarshal && t.to_xml && t.from_xml && t.compare)
            << t.name << " lacks a common operation";
        ASSERT_TRUE(t.record ? t.clone_cr != nullptr : true) << t.name;
    }

    // The caller owns the result and must destroy it before the leak check.
    void *rich() {
        void *inst = t.create(h, 1);
        if (t.set_value) {
            t.set_value(h, 1, inst, 1, &slot);  // every enumeration has a value 1
        } else {
            auto it = fills().find(t.name);
            EXPECT_NE(it, fills().end()) << "no filling for " << t.name;
            // A type without a filling fails the test but still yields its unfilled instance, so
            // the caller can go on and destroy it.
            if (it != fills().end()) it->second(h, inst, &slot);
        }
        EXPECT_EQ(slot, 0u) << t.name;
        return inst;
    }
    std::vector<uint8_t> form(void *inst) {
        std::vector<uint8_t> buf(1024);
        buf.resize(t.marshal(h, 1, buf.data(), inst, static_cast<int32_t>(buf.size()), &slot));
        EXPECT_EQ(slot, 0u);
        return buf;
    }
    // The text is cut to the length to_xml returns instead of relying on a terminator. A filling
    // whose text outgrows the 8192 characters would need a larger buffer here.
    std::string xml(void *inst) {
        std::vector<char> buf(8192);
        const uint32_t n = t.to_xml(h, 1, t.name.c_str(), buf.data(), inst, 8192, 0, &slot);
        EXPECT_EQ(slot, 0u);
        return {buf.data(), n};
    }
};

TEST_P(RoundTrip, MarshalUnmarshal) {
    void *src = rich();
    const auto bytes = form(src);
    void *dst = t.create(h, 1);
    EXPECT_EQ(t.unmarshal(h, 1, bytes.data(), dst, static_cast<int32_t>(bytes.size()), 0, &slot), bytes.size());
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(t.compare(src, dst), 0);
    EXPECT_EQ(kvotest::hex(form(dst)), kvotest::hex(bytes));  // state flags included when tracked
    t.destroy(h, 1, src);
    t.destroy(h, 1, dst);
    // Only after both instances are gone, since a live one would still hold memory of the handle.
    h.expect_no_leaks();
}

TEST_P(RoundTrip, XmlOutAndIn) {
    void *src = rich();
    const std::string text = xml(src);
    ozm_xml_doc_t doc = kvotest::parse_xml(text);
    void *dst = t.create(h, 1);
    char msg[256] = "";
    // The path names the root element, which xml() wrote under the type's own name.
    t.from_xml(h, 1, ("/" + t.name).c_str(), doc, dst, &slot, msg, sizeof msg);
    // Freed before dst is compared and written out again, so dst must own all it took from the
    // document.
    ozm_xml_free(doc);
    EXPECT_EQ(slot, 0u) << msg;
    EXPECT_EQ(t.compare(src, dst), 0) << text;
    if (mode != Mode::tracked) {
        EXPECT_EQ(xml(dst), text);  // reading writes no state flags; untracked there are none
    }
    t.destroy(h, 1, src);
    t.destroy(h, 1, dst);
    h.expect_no_leaks();
}

// Records only: enumerations have no clone.
class Cloning : public RoundTrip {};

TEST_P(Cloning, CarriesEverything) {
    void *src = rich();
    void *copy = t.clone_cr(h, src);
    // clone_cr has no slot to report through, so a failure shows as null and its code is read from
    // the handle.
    ASSERT_NE(copy, nullptr) << h->stored_error;
    // Both pointers are destroyed below; a clone that returned its source would be destroyed
    // twice.
    EXPECT_NE(copy, src);
    EXPECT_EQ(t.compare(src, copy), 0);
    EXPECT_EQ(kvotest::hex(form(copy)), kvotest::hex(form(src)));
    t.destroy(h, 1, src);
    t.destroy(h, 1, copy);
    h.expect_no_leaks();
}

std::string case_name(const testing::TestParamInfo<Case> &i) {
    return types()[i.param.type].name + "_" + kvotest::mode_name(i.param.mode);
}

INSTANTIATE_TEST_SUITE_P(EveryType, RoundTrip, testing::ValuesIn(cases(false)), case_name);
// Cloning inherits the fixture but not RoundTrip's tests, so it needs cases of its own. They are
// limited to records, because only for those is clone_cr looked up.
INSTANTIATE_TEST_SUITE_P(EveryRecord, Cloning, testing::ValuesIn(cases(true)), case_name);

}  // namespace
