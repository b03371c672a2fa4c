// Truncation and room sweeps: every strict prefix of each sample's marshalled
// form is unmarshalled from an exact-size copy, and marshal, print and to_xml
// write into every room from 0 to the full length, each an exact-size buffer
// (the address sanitizer sees any byte past it).
#include "tests/hardening/hardening.hpp"

namespace {

using namespace hard;
using kvofuzz::Bytes;

class Sweep : public ::testing::TestWithParam<Case> {};

TEST_P(Sweep, EveryStrictPrefixIsAnError) {
    const TypeOps &t = *GetParam().t;
    kvotest::Handle h(GetParam().mode);
    const auto forms = sample_forms(t, GetParam().mode);
    ASSERT_FALSE(forms.empty());
    size_t tried = 0;
    for (const auto &form : forms) {
        for (size_t p = 0; p < form.size(); ++p, ++tried) {
            SCOPED_TRACE("prefix of " + std::to_string(p) + " of " + std::to_string(form.size()) + " bytes: " +
                         kvotest::hex(form));
            Bytes in(form.data(), p);
            void *inst = t.create(h, oid);
            ASSERT_NE(inst, nullptr);
            uint32_t slot = 0;
            const uint32_t n = t.unmarshal(h, oid, in.data(), inst, static_cast<int32_t>(p), 0, &slot);
            EXPECT_LE(n, p);
            EXPECT_NE(slot, 0u) << "a cut form must not read as complete";
            // Whatever the cut left behind is a sound instance.
            EXPECT_EQ(exercise(t, h, inst), "");
            t.destroy(h, oid, inst);
        }
    }
    h.expect_no_leaks();
    RecordProperty("prefixes", static_cast<int>(tried));
}

TEST_P(Sweep, MarshalIntoEveryRoom) {
    const TypeOps &t = *GetParam().t;
    kvotest::Handle h(GetParam().mode);
    size_t tried = 0;
    for (void *inst : samples(t, h)) {
        const uint32_t len = t.marshal_len(h, inst);
        Bytes full_buf(len);
        uint32_t slot = 0;
        const uint32_t full = t.marshal(h, oid, full_buf.data(), inst, static_cast<int32_t>(len), &slot);
        ASSERT_EQ(slot, 0u);
        // Every room below the form's length is reported: a room below 1 is
        // 12, any other 90 (a state byte that does not fit included), with
        // what fitted written; from the form's length up to the length
        // function's (an upper bound for texts) the whole form is written.
        for (uint32_t room = 0; room <= len; ++room, ++tried) {
            SCOPED_TRACE("room " + std::to_string(room) + " of " + std::to_string(full));
            Bytes out(room);
            slot = 0;
            const uint32_t n = t.marshal(h, oid, out.data(), inst, static_cast<int32_t>(room), &slot);
            EXPECT_LE(n, room);
            if (room >= full) {
                EXPECT_EQ(slot, 0u);
                EXPECT_EQ(out.vec(n), full_buf.vec(full));
            } else {
                EXPECT_EQ(slot, room == 0 ? 12u : 90u);
            }
        }
        slot = 0;
        EXPECT_EQ(t.marshal(h, oid, full_buf.data(), inst, -1, &slot), 0u);
        EXPECT_EQ(slot, 12u);
        t.destroy(h, oid, inst);
    }
    h.expect_no_leaks();
    RecordProperty("marshal_rooms", static_cast<int>(tried));
}

// Print and to_xml: below the full length plus its terminator the text is cut,
// reported (error 28), terminated and a prefix of the full text.
TEST_P(Sweep, TextFormsIntoEveryRoom) {
    const TypeOps &t = *GetParam().t;
    kvotest::Handle h(GetParam().mode);
    size_t tried = 0;
    for (void *inst : samples(t, h)) {
        for (bool xml : {false, true}) {
            kvofuzz::Faults f(t.name);
            const kvofuzz::Text full = xml ? kvofuzz::xml_text(f, t, h, inst) : kvofuzz::print_text(f, t, h, inst);
            ASSERT_EQ(full.slot, 0u);
            const uint32_t need = static_cast<uint32_t>(full.text.size()) + 1;
            for (uint32_t room = 0; room <= need; ++room, ++tried) {
                SCOPED_TRACE(std::string(xml ? "to_xml" : "print") + " into a room of " + std::to_string(room));
                Bytes out(room);
                char *buf = reinterpret_cast<char *>(out.data());
                uint32_t slot = 0;
                const uint32_t n = xml ? t.to_xml(h, oid, t.name.c_str(), buf, inst, room, 0, &slot)
                                       : t.print(h, oid, buf, 2, t.name.c_str(), inst, room, &slot);
                EXPECT_LE(n, room ? room - 1 : 0);
                if (room == need) {
                    EXPECT_EQ(slot, 0u);
                    EXPECT_EQ(std::string(buf, n), full.text);
                } else {
                    EXPECT_NE(slot, 0u) << "a cut text must be reported";
                    EXPECT_EQ(std::string(buf, n), full.text.substr(0, n));
                }
                if (room > 0) {
                    EXPECT_EQ(buf[n], '\0');
                }
            }
        }
        t.destroy(h, oid, inst);
    }
    h.expect_no_leaks();
    RecordProperty("text_rooms", static_cast<int>(tried));
}

INSTANTIATE_TEST_SUITE_P(EveryType, Sweep, ::testing::ValuesIn(cases()), case_name);

}  // namespace
