// The nested records: the embedded name's lifecycle and counters, its state
// byte in the parent's area, the name's text block through name_set, the
// whole-instance set and copy-out cleanup, and the nested forms.
#include "support/fixture.hpp"

#include <kvo_comm/addresses.h>
#include <kvo_comm/strings.h>

#include <cstring>
#include <string>
#include <vector>

using kvotest::Handle;
using kvotest::Mode;
using kvotest::TraceCapture;

namespace {

// One row per nested record type: the C entry points of the parent and of its embedded name,
// gathered as function pointers so the same test bodies run on both types. A row is filled by
// position from the macro below, so a member added or moved here must be added or moved there in
// the same place.
struct Nested {
    const char *name;
    uint32_t fields;  // F: the parent's own state flags; the name's byte follows them
    // Size of an instance without state bytes, and so also the offset at which the state bytes
    // start on a tracked handle.
    uint32_t base;
    ozm_type_info_t *ti, *name_ti;
    void *(*create)(ozm_handle_t *, uint32_t);
    void (*destroy)(ozm_handle_t *, uint32_t, void *);
    uint32_t (*size_of)(ozm_handle_t *);
    int32_t (*is_valid_cr)(ozm_handle_t *, void *, uint32_t);
    void *(*name_get)(ozm_handle_t *, uint32_t, void *, uint32_t *);
    void (*name_set)(ozm_handle_t *, uint32_t, void *, void *, uint32_t *);
    void (*set)(ozm_handle_t *, uint32_t, void *, void *, uint32_t *);
    void (*copyout)(ozm_handle_t *, uint32_t, void *, void *, uint32_t *);
    int32_t (*compare)(const void *, const void *);
    uint32_t (*backpropagate)(ozm_handle_t *, uint32_t, void *, uint32_t);
    // the name type
    void *(*name_create)(ozm_handle_t *, uint32_t);
    void (*name_destroy)(ozm_handle_t *, uint32_t, void *);
    void (*str_set)(ozm_handle_t *, uint32_t, void *, const char *, uint16_t, uint32_t *);
    void (*str_get)(ozm_handle_t *, uint32_t, void *, char *, uint32_t, uint32_t *);
    uint16_t (*name_len)(ozm_handle_t *, uint32_t, void *, uint32_t *);
    uint8_t (*str_flag_get)(ozm_handle_t *, uint32_t, void *, uint32_t *);
};

// Builds a row by pasting the parent type T and the name type N into the generated function names.
// F and BASE are typed in by hand, and the lifecycle test checks them against the size function.
#define NESTED(T, N, F, BASE)                                                                             \
    Nested {                                                                                              \
        #T, F, BASE, &_##T##_type_info_internal, &_##N##_type_info_internal, T##_create, T##_destroy,     \
            T##_sizeof, T##_is_valid_cr, T##_name_get, T##_name_set, T##_set, T##_post_copyout_cleanup,    \
            T##_compare, T##_type_type_backpropagate, N##_create, N##_destroy, N##_str_set, N##_str_get,  \
            N##_len_get_value, N##_str_state_flag_get                                                     \
    }

// With these numbers a tracked vrf_info takes 64 + 3 + 1 = 68 bytes and a tracked rg_info_new 56 +
// 2 + 1 = 59; the extra byte belongs to the embedded name.
const Nested types[] = {NESTED(vrf_info, vrf_name, 3, 64), NESTED(rg_info_new, rg_name, 2, 56)};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Nested; without it a failing case would print the row as raw bytes.
void PrintTo(const Nested &n, std::ostream *os) { *os << n.name; }
// The result becomes part of the test name, so it has to be unique and made of letters, digits and
// underscores, which the C type names are.
std::string nested_name(const testing::TestParamInfo<Nested> &i) { return i.param.name; }

class NestedRecord : public testing::TestWithParam<Nested> {
  protected:
    const Nested &t = GetParam();
    // Error slot shared by the calls of one test. It is expected to stay 0; a test that provokes
    // an error on purpose sets it back to 0 before going on.
    uint32_t slot = 0;

    // Makes a standalone name holding the text. The caller owns it and must pass it to
    // name_destroy, even after its text has been moved into a parent.
    void *named(ozm_handle_t *h, const char *text) {
        void *n = t.name_create(h, 1);
        t.str_set(h, 1, n, text, static_cast<uint16_t>(strlen(text)), &slot);
        return n;
    }
    // Reads through a slot of its own, so the fixture's slot keeps its value. The buffer starts as
    // "?" so that a read which writes nothing is not mistaken for an empty text.
    std::string text_of(ozm_handle_t *h, void *name) {
        char buf[300] = "?";
        uint32_t s = 0;
        t.str_get(h, 1, name, buf, sizeof buf, &s);
        return buf;
    }
    // Start of the state area. Use it just on instances created in tracked mode: with tracking off
    // an instance ends at base, and this would point past it.
    uint8_t *state(void *inst) const { return static_cast<uint8_t *>(inst) + t.base; }
};

TEST_P(NestedRecord, TheNameLivesAndDiesWithItsParent) {
    Handle off(Mode::off), h(Mode::tracked);
    EXPECT_EQ(t.size_of(off), t.base);
    EXPECT_EQ(t.size_of(h), t.base + t.fields + 1);
    // Field indexes run from 0 to F - 1, so for vrf_info 2 is accepted and 3 is refused, although
    // byte 3 of the state area exists: it is the name's own and not a field of the parent.
    EXPECT_EQ(t.is_valid_cr(h, nullptr, t.fields - 1), 1);
    EXPECT_EQ(t.is_valid_cr(h, nullptr, t.fields), 0);

    // The counters belong to the type and carry over from test to test, so the checks below
    // compare against these starting values and not against absolute numbers.
    const auto parent0 = kvotest::counts(*t.ti), name0 = kvotest::counts(*t.name_ti);
    void *p = t.create(h, 1);
    EXPECT_EQ(kvotest::counts(*t.ti).live, parent0.live + 1);
    EXPECT_EQ(kvotest::counts(*t.name_ti).created, name0.created + 1);
    EXPECT_EQ(kvotest::counts(*t.name_ti).live, name0.live + 1);

    // The name's own state byte is byte F of the parent's state area.
    void *n = t.name_get(h, 1, p, &slot);
    // The name is embedded, not pointed to: the getter returns an address inside the parent, at
    // offset 24 in vrf_info and 16 in rg_info_new.
    ASSERT_EQ(n, static_cast<uint8_t *>(p) + (t.fields == 3 ? 24 : 16));
    // An arbitrary value written straight into the parent's memory and read back through the name
    // shows that both look at the same byte. The text set that follows then overwrites it with 2.
    state(p)[t.fields] = 0x3C;
    EXPECT_EQ(t.str_flag_get(h, 1, n, &slot), 0x3C);
    t.str_set(h, 1, n, "abc", 3, &slot);  // a block, written in place
    EXPECT_EQ(state(p)[t.fields], 2);
    EXPECT_EQ(slot, 0u);

    // Destroying the parent is enough to end the name; a separate name_destroy on n would count
    // and release it a second time.
    t.destroy(h, 1, p);
    EXPECT_EQ(kvotest::counts(*t.name_ti).destroyed, name0.destroyed + 1);
    EXPECT_EQ(kvotest::counts(*t.name_ti).live, name0.live);
    EXPECT_EQ(kvotest::counts(*t.ti).live, parent0.live);
    h.expect_no_leaks();  // the name's block went with it
}

TEST_P(NestedRecord, NameSetMovesTheTextIn) {
    Handle h(Mode::tracked);
    void *p = t.create(h, 1);
    void *src = named(h, "red");
    // Clears the parent's modified mark first, so that the nonzero mark checked below can come
    // just from name_set.
    ozm_set_instance_modified(p, 1, 0, 0);
    t.name_set(h, 1, p, src, &slot);
    ASSERT_EQ(slot, 0u);
    void *n = t.name_get(h, 1, p, &slot);
    EXPECT_EQ(text_of(h, n), "red");
    EXPECT_EQ(t.name_len(h, 1, src, &slot), 0);  // the source gave its block up
    // Byte F - 1 is the parent's flag for its name field, which name_set writes. It is distinct
    // from byte F, the flag the name keeps for its own text.
    EXPECT_EQ(state(p)[t.fields - 1], 2);
    EXPECT_NE(ozm_get_instance_modified(p, 1, 0), 0);

    // A parent without state bytes on a tracked handle: the text still moves,
    // then 22 (no flag, no mark).
    h.set_mode(Mode::off);
    void *plain = t.create(h, 1);
    void *src2 = named(h, "blue");
    h.set_mode(Mode::tracked);
    TraceCapture tc;
    t.name_set(h, 1, plain, src2, &slot);
    EXPECT_EQ(slot, 22u);
    // Exactly one message is wanted although two steps, the flag and the mark, are skipped.
    EXPECT_EQ(tc.count("(ERR): The object is not state tracked"), 1u) << "said once";
    EXPECT_EQ(ozm_get_instance_modified(plain, 1, 0), 0);
    // Tracking goes off again so that reading the untracked instance does not raise the same
    // error, and the slot is cleared of the 22 it still holds.
    h.set_mode(Mode::off);
    slot = 0;
    EXPECT_EQ(text_of(h, t.name_get(h, 1, plain, &slot)), "blue");
    // Parents and sources are both destroyed. As the text was moved and not shared, each block
    // must be released once; a source that kept its pointer would show up as a double release.
    for (void *x : {p, plain}) t.destroy(h, 1, x);
    for (void *x : {src, src2}) t.name_destroy(h, 1, x);
    EXPECT_FALSE(h.rec().double_release);
    h.expect_no_leaks();
}

// The destination's earlier block is released (it is not the one moving
// in); the source's block ends with exactly one owner.
TEST_P(NestedRecord, WholeInstanceSetMovesTheNameAndReleasesWhatTheDestinationHeld) {
    // Runs without and with state bytes, since the move of the text must come out the same while
    // the byte check further down makes sense in tracked mode alone.
    for (Mode mode : {Mode::no_block, Mode::tracked}) {
        Handle h(mode);
        void *src = t.create(h, 1), *dst = t.create(h, 1);
        t.str_set(h, 1, t.name_get(h, 1, src, &slot), "source", 6, &slot);
        t.str_set(h, 1, t.name_get(h, 1, dst, &slot), "earlier", 7, &slot);
        // Taken after both texts are set, so it includes the blocks of "source" and "earlier". A
        // move allocates nothing and frees one, hence the expected drop by exactly one.
        const size_t blocks = h.rec().live.size();
        t.set(h, 1, dst, src, &slot);
        ASSERT_EQ(slot, 0u) << kvotest::mode_name(mode);
        EXPECT_EQ(h.rec().live.size(), blocks - 1);  // "earlier" released
        EXPECT_EQ(text_of(h, t.name_get(h, 1, dst, &slot)), "source");
        EXPECT_EQ(t.name_len(h, 1, t.name_get(h, 1, src, &slot), &slot), 0);
        if (mode == Mode::tracked) {
            // The destination's name finds its own byte in the destination.
            void *dn = t.name_get(h, 1, dst, &slot);
            // If the set had copied the source's name bytes as they are, the name could still
            // refer to the source's state area. Writing 0x71 in the destination and reading it
            // through its name rules that out.
            state(dst)[t.fields] = 0x71;
            EXPECT_EQ(t.str_flag_get(h, 1, dn, &slot), 0x71);
        }
        // Setting an instance from itself must be caught before the old block is released, or the
        // text would be freed and then moved from the same place.
        t.set(h, 1, dst, dst, &slot);  // the same instance: nothing moves
        EXPECT_EQ(text_of(h, t.name_get(h, 1, dst, &slot)), "source");
        EXPECT_EQ(slot, 0u);
        t.destroy(h, 1, src);
        t.destroy(h, 1, dst);
        EXPECT_FALSE(h.rec().double_release);
        h.expect_no_leaks();
    }
}

// The error about missing state bytes must not stop the move halfway: the destination ends up with
// the new text, the source is empty, the old block is gone, and the call still reports 22.
TEST_P(NestedRecord, WholeInstanceSetIntoAnUntrackedDestinationStillMoves) {
    Handle h(Mode::off);
    void *dst = t.create(h, 1);
    t.str_set(h, 1, t.name_get(h, 1, dst, &slot), "old", 3, &slot);
    // The destination already exists without state bytes; from here on the handle expects them,
    // and the source gets them.
    h.set_mode(Mode::tracked);
    void *src = t.create(h, 1);
    t.str_set(h, 1, t.name_get(h, 1, src, &slot), "new", 3, &slot);
    TraceCapture tc;
    t.set(h, 1, dst, src, &slot);
    EXPECT_EQ(slot, 22u);
    h.set_mode(Mode::off);
    slot = 0;
    EXPECT_EQ(text_of(h, t.name_get(h, 1, dst, &slot)), "new");
    EXPECT_EQ(t.name_len(h, 1, t.name_get(h, 1, src, &slot), &slot), 0);
    t.destroy(h, 1, src);
    t.destroy(h, 1, dst);
    EXPECT_FALSE(h.rec().double_release);
    h.expect_no_leaks();
}

TEST_P(NestedRecord, CopyOutCleanupGivesTheBlockToTheCopy) {
    Handle h;
    void *p = t.create(h, 1), *copy = t.create(h, 1);
    t.str_set(h, 1, t.name_get(h, 1, p, &slot), "abc", 3, &slot);
    // Copies the base part alone, leaving out any state bytes behind it. For a moment both
    // instances refer to the same text block, so destroying them now would release it twice. The
    // copy has had no text set, so nothing of this test's is lost by overwriting it.
    memcpy(copy, p, t.base);
    // The copy goes first and the original second. The call settles the shared block on the copy
    // and leaves the original's name with length 0, after which both can be destroyed.
    t.copyout(h, 1, copy, p, &slot);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(text_of(h, t.name_get(h, 1, copy, &slot)), "abc");
    EXPECT_EQ(t.name_len(h, 1, t.name_get(h, 1, p, &slot), &slot), 0);
    t.destroy(h, 1, p);
    t.destroy(h, 1, copy);
    EXPECT_FALSE(h.rec().double_release);
    h.expect_no_leaks();
}

TEST_P(NestedRecord, CompareAndBackpropagateReachTheName) {
    Handle h;
    void *a = t.create(h, 1), *b = t.create(h, 1);
    t.str_set(h, 1, t.name_get(h, 1, a, &slot), "abc", 3, &slot);
    t.str_set(h, 1, t.name_get(h, 1, b, &slot), "abz", 3, &slot);
    // Equal lengths are decided by the first differing character: 'c' - 'z' is 99 - 122 = -23, so
    // the result is a difference and not just a sign.
    EXPECT_EQ(t.compare(a, b), 'c' - 'z');
    t.str_set(h, 1, t.name_get(h, 1, a, &slot), "ab", 2, &slot);
    EXPECT_EQ(t.compare(a, b), -1);  // shorter, whatever the characters
    EXPECT_EQ(t.compare(b, a), 1);

    // The name's own mark is collected and cleared with the parent's walk.
    void *n = t.name_get(h, 1, a, &slot);
    // The parent's own mark is cleared, which leaves the name's mark, raised by the text sets
    // above. The 1 returned by the first walk therefore comes from the name, and the second walk
    // finds nothing left.
    ozm_set_instance_modified(a, 1, 0, 0);
    ASSERT_NE(ozm_get_instance_modified(n, 1, 0), 0);
    EXPECT_EQ(t.backpropagate(h, 1, a, 0), 1u);
    EXPECT_EQ(ozm_get_instance_modified(n, 1, 0), 0);
    EXPECT_EQ(t.backpropagate(h, 1, a, 0), 0u);
    t.destroy(h, 1, a);
    t.destroy(h, 1, b);
}

INSTANTIATE_TEST_SUITE_P(Addresses, NestedRecord, testing::ValuesIn(types), nested_name);

// ---- the forms, on vrf_info ---------------------------------------------------------------

std::vector<uint8_t> marshal(ozm_handle_t *h, void *v, uint32_t *slot) {
    std::vector<uint8_t> buf(256);
    buf.resize(vrf_info_marshal(h, 1, buf.data(), v, 256, slot));
    return buf;
}

TEST(VrfInfo, MarshalledFormNestsTheNameForm) {
    Handle h(Mode::tracked);
    uint32_t slot = 0;
    void *v = vrf_info_create(h, 1);
    vrf_info_set_all(h, 1, v, 7, 3, &slot);
    // A value that differs from the other flags, so a flag written in the wrong position would
    // show in the form.
    vrf_info_vrf_id_state_flag_set(h, 1, v, 5, &slot);
    // Writes through the embedded name and not through vrf_info_name_set, so the text's own flag
    // becomes 2 while the parent's flag for the name stays 0, as the last two bytes of the form
    // show.
    vrf_name_str_set(h, 1, vrf_info_name_get(h, 1, v, &slot), "red", 3, &slot);
    ASSERT_EQ(slot, 0u);
    // frame | table_id, flag | vrf_id, flag | vrf_name: frame, len, text, its flag | name flag
    const std::vector<uint8_t> want = {0, 8, 0, 0, 0, 0x19, 0, 0, 0, 7, 0, 0, 3, 5,
                                       0, 8, 0, 0, 0, 0x0a, 0, 3, 'r', 'e', 'd', 2, 0};
    const auto form = marshal(h, v, &slot);
    EXPECT_EQ(kvotest::hex(form), kvotest::hex(want));
    // The length function may give more than the form takes, so it serves as an upper bound for a
    // buffer and not as the exact size.
    EXPECT_GE(vrf_info_len(h, 1, v), form.size());

    void *back = vrf_info_create(h, 1);
    // The return value is the number of bytes consumed, here all 27, so nothing of the nested form
    // is left unread.
    EXPECT_EQ(vrf_info_unmarshal(h, 1, form.data(), back, static_cast<int32_t>(form.size()), 0, &slot), form.size());
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(vrf_info_compare(v, back), 0);
    EXPECT_EQ(vrf_name_str_state_flag_get(h, 1, vrf_info_name_get(h, 1, back, &slot), &slot), 2);
    vrf_info_destroy(h, 1, v);
    vrf_info_destroy(h, 1, back);
    h.expect_no_leaks();
}

TEST(VrfInfo, PrintAndXmlNestTheName) {
    Handle h(Mode::tracked);
    uint32_t slot = 0;
    void *v = vrf_info_create(h, 1);
    vrf_info_set_all(h, 1, v, 7, 3, &slot);
    void *src = vrf_name_create(h, 1);
    vrf_name_str_set(h, 1, src, "red", 3, &slot);
    // Going through the parent's setter also sets the parent's flag for the name, which is why the
    // XML below has state="2" on the name element as well as on str. The two fields from set_all
    // have flag 0 and print no state attribute.
    vrf_info_name_set(h, 1, v, src, &slot);
    char text[1024];
    vrf_info_print_cr(h, v, text, sizeof text);
    EXPECT_EQ(std::string(text),
              "vrf_info@vrf_info: {\n  table_id: 7\n  vrf_id: 3\n  name@vrf_name: {\n    len: 3\n    str: \"red\"\n"
              "  }\n}\n");
    vrf_info_toxml_cr(h, v, text, sizeof text);
    EXPECT_EQ(std::string(text),
              "<vrf_info><table_id>7</table_id><vrf_id>3</vrf_id><name state=\"2\"><len>3</len>"
              "<str state=\"2\">red</str></name></vrf_info>");
    vrf_info_destroy(h, 1, v);
    // The source gave up its text but is still an instance of its own and has to be destroyed
    // separately.
    vrf_name_destroy(h, 1, src);
    h.expect_no_leaks();
}

}  // namespace
