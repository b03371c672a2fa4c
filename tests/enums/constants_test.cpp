// The public constants against what the library does: each enumeration
// constant, set as a value, is written as its own element and printed as its
// own name; each flag bit turns on the flag of that name; the counts and the
// first and last enumerators agree with the types' own lists.
#include "enums/constant_table.h"
#include "enums/enum_api.hpp"

#include <map>
#include <set>
#include <string>

namespace kvotest {
namespace {

// Keeps table order, which the first and last checks below depend on. The pointers lead into the
// constant table itself and need no freeing.
std::vector<const kvo_constant *> constants_of(const std::string &type, int kind) {
    std::vector<const kvo_constant *> out;
    for (unsigned i = 0; i < kvo_constant_count; ++i)
        if (type == kvo_constants[i].type && kvo_constants[i].kind == kind) out.push_back(&kvo_constants[i]);
    return out;
}

TEST(Constants, EveryEnumeratorIsTheValueOfItsElement) {
    Handle h(Mode::tracked);
    for (const EnumApi &a : enum_apis()) {
        SCOPED_TRACE(a.name);
        std::vector<const kvo_constant *> cs = constants_of(a.name, KVO_CONSTANT_ENUMERATOR);
        // Must stop the test on a mismatch, since front() and back() on an empty list are
        // undefined.
        ASSERT_EQ(cs.size(), a.count);
        EXPECT_STREQ(cs.front()->element, a.first);
        EXPECT_STREQ(cs.back()->element, a.last);
        std::set<unsigned> values;
        // One instance serves all constants of a type, so each value also has to replace the one
        // before it.
        void *p = a.create(h, 1);
        for (const kvo_constant *c : cs) {
            SCOPED_TRACE(c->element);
            EXPECT_TRUE(values.insert(c->value).second) << "value given twice";
            uint32_t slot = 0;
            a.set_value(h, 1, p, c->value, &slot);
            ASSERT_EQ(slot, 0u);
            EXPECT_EQ(a.get_value(h, 1, p, &slot), c->value);
            char buf[256];
            uint32_t n = a.toxml_cr(h, p, buf, sizeof buf);
            // 0xFFFFFFFF signals failure. Going on would build a string of that length from a
            // 256-byte buffer.
            ASSERT_NE(n, 0xFFFFFFFFu);
            // The bracket before the name and the slash after it force a whole match: IPV6_ADDRESS
            // must not be found inside IPV6_ADDRESS_MCAST. The colon and newline do the same for
            // the printed form.
            EXPECT_NE(std::string(buf, n).find(std::string("<") + c->element + "/>"), std::string::npos)
                << std::string(buf, n);
            n = a.print_cr(h, p, buf, sizeof buf);
            ASSERT_NE(n, 0xFFFFFFFFu);
            EXPECT_NE(std::string(buf, n).find(std::string(":") + c->element + "\n"), std::string::npos)
                << std::string(buf, n);
        }
        a.destroy(h, 1, p);
        std::vector<const kvo_constant *> count = constants_of(a.name, KVO_CONSTANT_COUNT);
        ASSERT_EQ(count.size(), 1u);
        EXPECT_EQ(count[0]->value, a.count);
    }
}

// The user value and the wire value differ here: 16 is mapped to 4 on the way out and back to 16
// on the way in. The form takes 5 bytes, one for the variant and four for the value.
TEST(Constants, ProcessMaxIsSixteenAndTravelsAsFour) {
    EXPECT_EQ(KVO_PROCESS_ID_PROCESS_MAX, 16u);
    Handle h;
    void *p = process_id_create(h, 1);
    uint32_t slot = 0;
    process_id_set_value(h, 1, p, KVO_PROCESS_ID_PROCESS_MAX, &slot);
    uint8_t wire[8];
    ASSERT_EQ(process_id_marshal(h, 1, wire, p, sizeof wire, &slot), 5u);
    EXPECT_EQ(process_id_map_to_internal_value(KVO_PROCESS_ID_PROCESS_MAX), 4u);
    void *q = process_id_create(h, 1);
    process_id_unmarshal(h, 1, wire, q, 5, 0, &slot);
    EXPECT_EQ(process_id_get_value(h, 1, q, &slot), KVO_PROCESS_ID_PROCESS_MAX);
    EXPECT_EQ(slot, 0u);
    process_id_destroy(h, 1, p);
    process_id_destroy(h, 1, q);
}

TEST(Constants, EveryFlagBitTurnsOnTheFlagOfItsName) {
    std::vector<const kvo_constant *> bits = constants_of("channel_state", KVO_CONSTANT_FLAG_BIT);
    ASSERT_EQ(bits.size(), KVO_CHANNEL_STATE_COUNT);
    Handle h;
    std::set<unsigned> seen;
    for (const kvo_constant *c : bits) {
        SCOPED_TRACE(c->element);
        EXPECT_TRUE(seen.insert(c->value).second);
        EXPECT_EQ(channel_state_in_range(c->value), 1u);
        // A fresh instance per bit, so the printed line must hold this one name and nothing else.
        void *p = channel_state_create(h, 1);
        uint32_t slot = 0;
        channel_state_set_value(h, 1, p, c->value, 1, &slot);
        ASSERT_EQ(slot, 0u);
        // The constant is a bit number going in and a mask coming out: 3 is set and 8 is read.
        EXPECT_EQ(channel_state_get_value(h, 1, p, c->value, &slot), KVO_CHANNEL_STATE_MASK(c->value));
        char buf[256];
        uint32_t n = channel_state_print_cr(h, p, buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n), std::string("channel_state@channel_state:") + c->element + " \n");
        n = channel_state_toxml_cr(h, p, buf, sizeof buf);
        EXPECT_NE(std::string(buf, n).find(std::string("<") + c->element + "/>"), std::string::npos);
        channel_state_destroy(h, 1, p);
    }
    // Bit numbers start at 0, so the count is the first number out of range.
    EXPECT_EQ(channel_state_in_range(KVO_CHANNEL_STATE_COUNT), 0u);
}

}  // namespace
}  // namespace kvotest
