// The counted text member, once over the eleven text records and every kind
// of handle: write and read, block ownership through move, copy-out cleanup,
// clone and copy, the marshalled form and the text forms.
#include "records/record_cases.hpp"
#include "strings/text_api.hpp"

#include <kvo_comm/kvo_comm_all.h>

#include <memory>

using kvotest::Exact;
using kvotest::Handle;
using kvotest::Mode;
using kvotest::TraceCapture;
using strtest::Inst;
using strtest::TextRecord;

namespace {

// Holds the shortcuts the tests share. The record r, the handle h and tracked are inherited, so
// each test body is written once and takes offsets, widths and flag positions from r.
class Text : public kvotest::RecordTest<strtest::text_records> {
  protected:
    // length may be larger than s: the setter then finds the terminator of c_str() and fills up
    // with zeros. A failed ASSERT leaves only this helper, so the calling test goes on with the
    // failure recorded.
    void set(void *inst, const std::string &s, uint32_t length) {
        uint32_t slot = 0;
        r.set(h, 1, inst, s.c_str(), length, &slot);
        ASSERT_EQ(slot, 0u);
    }
    void set(void *inst, const std::string &s) { set(inst, s, static_cast<uint32_t>(s.size())); }
    // The buffer is one byte longer than the size passed on, and that last 'X' must survive. With
    // size 0 it is the only byte and there is no terminator to rely on, so a fixed word stands for
    // the result.
    std::string read(void *inst, uint32_t size, uint32_t *slot) {
        std::vector<char> buf(size + 1, 'X');
        r.get(h, 1, inst, buf.data(), size, slot);
        EXPECT_EQ(buf[size], 'X') << "wrote past the buffer";
        return size ? std::string(buf.data()) : std::string("untouched");
    }
    // Cut to the returned count, so comparisons see just the bytes that were written.
    std::vector<uint8_t> marshal(void *inst, uint32_t *slot, size_t room = 512) {
        std::vector<uint8_t> buf(room);
        const uint32_t n = r.marshal(h, 1, buf.data(), inst, static_cast<int32_t>(room), slot);
        buf.resize(n);
        return buf;
    }
    // Counts the instances created on the handle as well as their text blocks.
    size_t live() { return h.rec().live.size(); }
};

TEST_P(Text, WriteAndReadWithShortExactAndSmallBuffers) {
    {
        // The inner scope destroys the instance before the leak check at the end; the tests below
        // that use such a scope depend on the same order.
        Inst a(r, h);
        set(a, "ab", 5);  // a shorter text: the rest of the block is zeros
        EXPECT_EQ(r.length(a), 5u);
        EXPECT_EQ(r.text(a), std::string("ab\0\0\0", 5));
        if (tracked) {
            EXPECT_EQ(r.text_flag(a.p), 2) << "state flag of the text";
        }

        set(a, "hello");
        // "hello" needs 6 bytes with its terminator. Size 5 gives the cut but terminated "hell"
        // with error 28, size 1 has room for the terminator alone, and size 0 writes nothing and
        // gives 22.
        struct {
            uint32_t size;
            const char *want;
            uint32_t err;
        } reads[] = {{6, "hello", 0}, {100, "hello", 0}, {5, "hell", 28}, {1, "", 28}, {0, "untouched", 22}};
        for (const auto &c : reads) {
            SCOPED_TRACE(c.size);
            uint32_t slot = 0;
            EXPECT_EQ(read(a, c.size, &slot), c.want);
            EXPECT_EQ(slot, c.err);
        }

        set(a, "", 0);
        EXPECT_EQ(r.length(a), 0u);
        uint32_t slot = 0;
        // An empty text still writes its terminator and is no error, unlike the size 0 read above.
        EXPECT_EQ(read(a, 4, &slot), "");
        EXPECT_EQ(slot, 0u);
        // The _cr form reports through the handle.
        EXPECT_EQ(r.set_cr(h, a, "xyz", 3), 0u);
        EXPECT_EQ(r.text(a), "xyz");
        // An error already pending on the handle makes set_cr return it without touching the text.
        // It is set back to 0 afterwards so that it does not stay pending.
        h->stored_error = 5;
        EXPECT_EQ(r.set_cr(h, a, "q", 1), 5u);
        EXPECT_EQ(r.text(a), "xyz");
        h->stored_error = 0;
    }
    h.expect_no_leaks();
}

TEST_P(Text, EachWriteReplacesTheBlockAndAFailedOneLeavesNone) {
    Inst a(r, h);
    set(a, "first");
    set(a, "second");
    EXPECT_EQ(live(), 2u) << "the instance and one text block";

    // fail_at is the number of the allocation call to fail, so one more than the calls so far hits
    // the next one, which is the block for "third".
    h.rec().fail_at = h.rec().alloc_calls + 1;
    uint32_t slot = 0;
    r.set(h, 1, a, "third", 5, &slot);
    EXPECT_EQ(slot, 12u);
    // The setter gives up the old block even when the new one cannot be had, so "second" is lost
    // and the member is a valid empty text. Unmarshal behaves differently: it keeps the old text
    // on the same failure.
    EXPECT_EQ(r.block(a), nullptr);
    EXPECT_EQ(r.length(a), 0u);
    EXPECT_EQ(live(), 1u) << "the old block went, no new one came";
    slot = 0;
    EXPECT_EQ(read(a, 8, &slot), "");
    EXPECT_EQ(slot, 0u);
    // After the failure the record marshals like one whose text was never set, with no leftover
    // length or flag.
    std::vector<uint8_t> form = marshal(a, &slot);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(form, strtest::text_form(r, "", tracked, 0, 0, 0));
}

TEST_P(Text, MoveHandsTheBlockOverAndReleasesTheDestinationsOwn) {
    {
        Inst src(r, h), dst(r, h);
        set(src, "moving");
        set(dst, "old text");
        const uint8_t *blk = r.block(src);
        // Clearing the logs here makes the release count below cover the move alone.
        h.rec().clear_logs();
        uint32_t slot = 0;
        r.move(h, 1, dst, src, &slot);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(r.block(dst), blk);
        EXPECT_EQ(r.text(dst), "moving");
        if (tracked) {
            EXPECT_EQ(r.text_flag(dst.p), 2);
        }
        // The source has to be emptied, or both instances would release the same block when they
        // are destroyed.
        EXPECT_EQ(r.block(src), nullptr);
        EXPECT_EQ(r.length(src), 0u);
        EXPECT_EQ(h.rec().releases.size(), 1u) << "the destination's old block";
        // The two members cleared in the source must be logged as well: the 8-byte reference and
        // the length in its own width.
        EXPECT_TRUE(h.rec().logged(static_cast<uint8_t *>(src.p) + r.ref_offset, 8));
        EXPECT_TRUE(h.rec().logged(static_cast<uint8_t *>(src.p) + r.len_offset, r.width));

        // A destination that already refers to the incoming block (its bytes
        // were copied first) keeps it.
        set(src, "shared");
        // Offset 11 is the lowest at which a length member starts (if_name), so this copies length
        // and reference for every record and leaves the first 11 bytes of dst alone. With base 32
        // that is 21 bytes; state flags lie beyond base and are not copied.
        memcpy(static_cast<uint8_t *>(dst.p) + 11, static_cast<uint8_t *>(src.p) + 11, r.base - 11);
        // (dst's "moving" block is now referred to by nobody: release it here.)
        h->release(h->hook_ctx, 1, const_cast<uint8_t *>(blk));
        // Both sides now refer to one block. Releasing the destination's old block as usual would
        // free the text being handed over, so here the move may only clear the source.
        r.move(h, 1, dst, src, &slot);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(r.text(dst), "shared");
        EXPECT_EQ(r.block(src), nullptr);
    }
    h.expect_no_leaks();
}

TEST_P(Text, CopyOutCleanupLeavesTheBlockToTheCopy) {
    {
        Inst a(r, h), copy(r, h);
        set(a, "copied");
        // copy has no block of its own yet, so overwriting it loses nothing. After this both
        // instances refer to the same block, until the cleanup clears a.
        memcpy(copy.p, a.p, r.size_of(h));
        const size_t releases = h.rec().releases.size();
        uint32_t slot = 0;
        r.post_copyout_cleanup(h, 1, copy, a, &slot);
        EXPECT_EQ(r.block(a), nullptr);
        EXPECT_EQ(r.length(a), 0u);
        EXPECT_EQ(r.text(copy), "copied");
        // The cleanup only forgets the reference. A release here would leave copy with a dead
        // block, which its own destruction would release again.
        EXPECT_EQ(h.rec().releases.size(), releases);
    }
    h.expect_no_leaks();
}

TEST_P(Text, CloneAndCopyGiveTheDestinationItsOwnBlock) {
    {
        Inst a(r, h);
        set(a, "original");
        void *b = r.clone_cr(h, a);
        ASSERT_NE(b, nullptr);
        // Separate blocks let the original and the clone be destroyed in either order.
        EXPECT_NE(r.block(b), r.block(a));
        EXPECT_EQ(r.text(b), "original");
        if (tracked) {
            EXPECT_EQ(r.text_flag(b), 2);
        }

        // copy_cr into an instance that holds a text of another length.
        Inst d(r, h);
        set(d, "xy");
        // The source comes first here, while move takes the destination first.
        r.copy_cr(h, a, d);
        EXPECT_EQ(h->stored_error, 0u);
        EXPECT_EQ(r.text(d), "original");
        EXPECT_NE(r.block(d), r.block(a));
        // The clone is a bare pointer, not an Inst, so it must be destroyed by hand before the
        // leak check.
        r.destroy(h, 1, b);
    }
    h.expect_no_leaks();
}

TEST_P(Text, MarshalledFormAndRoundTrip) {
    Inst a(r, h);
    set(a, "abc");
    if (r.aes) {
        uint32_t slot = 0;
        r.version_set_value(h, 1, a, 0x1234, &slot);
    }
    uint32_t slot = 0;
    std::vector<uint8_t> form = marshal(a, &slot);
    EXPECT_EQ(slot, 0u);
    // Flag 2 is what a write leaves on a tracked handle, for the text as well as for version.
    // Comparing hex strings makes a mismatch readable.
    EXPECT_EQ(kvotest::hex(form), kvotest::hex(strtest::text_form(r, "abc", tracked, 2, r.aes ? 0x1234 : 0,
                                                                     tracked && r.aes ? 2 : 0)));
    // The length is an upper bound: on a tracked handle it counts a flag per
    // character.
    EXPECT_EQ(r.len(h, 1, a), form.size() + (tracked ? 3 : 0));

    Inst b(r, h);
    // The return value is the number of bytes consumed, which has to be the whole form.
    EXPECT_EQ(r.unmarshal(h, 1, form.data(), b, static_cast<int32_t>(form.size()), 0, &slot), form.size());
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(r.text(b), "abc");
    EXPECT_EQ(r.compare(a, b), 0);
    EXPECT_EQ(r.hash(a, 9), r.hash(b, 9));
    if (tracked) {
        EXPECT_EQ(r.text_flag(b.p), 2);
    }

    // An empty text: only the length, no state flag.
    set(a, "", 0);
    // Only the text was emptied, so version and its flag still travel in the AES forms.
    form = marshal(a, &slot);
    EXPECT_EQ(kvotest::hex(form), kvotest::hex(strtest::text_form(r, "", tracked, 0, r.aes ? 0x1234 : 0,
                                                                     tracked && r.aes ? 2 : 0)));
    // Unmarshalling it keeps the held block with length 0.
    const uint8_t *held = r.block(b);
    EXPECT_EQ(r.unmarshal(h, 1, form.data(), b, static_cast<int32_t>(form.size()), 1, &slot), form.size());
    EXPECT_EQ(r.length(b), 0u);
    EXPECT_EQ(r.block(b), held);
}

TEST_P(Text, UnmarshalReusesOrReplacesTheHeldBlock) {
    {
        Inst a(r, h), b(r, h);
        set(a, "same");
        uint32_t slot = 0;
        std::vector<uint8_t> four = marshal(a, &slot);
        set(a, "longer");
        std::vector<uint8_t> six = marshal(a, &slot);
        set(b, "abcd");

        // Each step starts from the block the step before left. "same" has the 4 characters of the
        // held "abcd" and option 1 allows reuse; "longer" does not fit in 4 and needs a new block;
        // the last step would fit exactly, but option 0 asks for a new block anyway.
        struct {
            const std::vector<uint8_t> *form;
            uint32_t opt;
            bool reused;
            const char *text;
        } steps[] = {{&four, 1, true, "same"}, {&six, 1, false, "longer"}, {&six, 0, false, "longer"}};
        for (const auto &s : steps) {
            SCOPED_TRACE(s.text);
            const uint8_t *held = r.block(b);
            const size_t allocs = h.rec().allocs.size(), releases = h.rec().releases.size();
            r.unmarshal(h, 1, s.form->data(), b, static_cast<int32_t>(s.form->size()), s.opt, &slot);
            EXPECT_EQ(slot, 0u);
            EXPECT_EQ(r.text(b), s.text);
            EXPECT_EQ(r.block(b) == held, s.reused);
            EXPECT_EQ(h.rec().allocs.size() - allocs, s.reused ? 0u : 1u);
            EXPECT_EQ(h.rec().releases.size() - releases, s.reused ? 0u : 1u) << "the replaced block";
        }
    }
    h.expect_no_leaks();
}

// Every strict prefix and a form claiming more characters than it carries:
// a clean error, the member as it was, nothing allocated beyond the form.
TEST_P(Text, TruncatedAndOverlongFormsLeaveTheMemberAsItWas) {
    {
        Inst a(r, h), b(r, h);
        set(a, "payload");
        set(b, "kept");
        uint32_t slot = 0;
        const std::vector<uint8_t> form = marshal(a, &slot);
        for (size_t n = 1; n < form.size(); ++n) {
            SCOPED_TRACE(n);
            Exact run(form, n);
            slot = 0;
            const size_t allocs = h.rec().allocs.size();
            const uint32_t used = r.unmarshal(h, 1, run.p.get(), b, static_cast<int32_t>(n), 1, &slot);
            EXPECT_LE(used, n);
            const std::string t = r.text(b);
            // A cut form is taken completely or not at all; a mixture of both texts or a shortened
            // one is a failure.
            EXPECT_TRUE(t == "kept" || t == "payload") << t;
            if (t == "kept") {
                EXPECT_NE(slot, 0u);
                EXPECT_EQ(h.rec().allocs.size(), allocs);
            }
            // On a tracked handle the last byte is the text's flag, so the prefix lacking only
            // that byte has all the characters and may go either way. With a 2-byte length
            // "payload" gives 6 + 2 + 7 + 1 = 16 bytes: 15 may be accepted, 14 and fewer must keep
            // the old text.
            if (n < form.size() - (tracked ? 1 : 0)) {
                EXPECT_EQ(t, "kept");
            }
        }
        // A length field claiming four billion characters.
        std::vector<uint8_t> bad = form;
        // The length follows the 6 header bytes and, in the AES records, the 2-byte version with
        // its flag if tracked, so it starts at 6, 8 or 9.
        const size_t at = 6 + (r.aes ? (tracked ? 3 : 2) : 0);
        // Depending on the width this claims 255, 65535 or 4294967295 characters, each more than
        // the form carries. The byte count in the header stays correct, so the text length alone
        // is at fault.
        for (uint32_t i = 0; i < r.width; ++i) bad[at + i] = 0xFF;
        set(b, "kept");
        slot = 0;
        const size_t allocs = h.rec().allocs.size();
        // Option 0 would take a new block for an accepted form, so an unchanged allocation count
        // shows that the length is refused first.
        r.unmarshal(h, 1, bad.data(), b, static_cast<int32_t>(bad.size()), 0, &slot);
        EXPECT_EQ(slot, 90u);
        EXPECT_EQ(r.text(b), "kept");
        EXPECT_EQ(h.rec().allocs.size(), allocs);
    }
    h.expect_no_leaks();
}

TEST_P(Text, FailedAllocationInUnmarshalLeavesTheMember) {
    {
        Inst a(r, h), b(r, h);
        set(a, "newer");
        set(b, "old");
        uint32_t slot = 0;
        const std::vector<uint8_t> form = marshal(a, &slot);
        // Option 0 forces an allocation and this makes it fail. The old block must not be given up
        // before the new one is there, otherwise "old" would be gone.
        h.rec().fail_at = h.rec().alloc_calls + 1;
        r.unmarshal(h, 1, form.data(), b, static_cast<int32_t>(form.size()), 0, &slot);
        EXPECT_EQ(slot, 12u);
        EXPECT_EQ(r.text(b), "old");
    }
    h.expect_no_leaks();
}

// The text has a less-than sign, which XML has to escape, and a double quote, which the quoted
// print has to escape.
TEST_P(Text, PrintAndXmlRoundTrip) {
    Inst a(r, h);
    set(a, "a<b\"c");
    char buf[512];
    uint32_t n = r.print_cr(h, a, buf, sizeof buf);
    ASSERT_NE(n, 0xFFFFFFFFu);
    const std::string text(buf, n);
    // A secret record prints the number of characters in place of the text. The length line below
    // is printed for both kinds.
    if (r.secret) {
        EXPECT_NE(text.find(std::string(r.text_name) + ": (5 characters, not shown)\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("a<b"), std::string::npos) << text;
    } else {
        EXPECT_NE(text.find(std::string(r.text_name) + ": \"a<b\\\"c\"\n"), std::string::npos) << text;
    }
    EXPECT_NE(text.find(std::string("  ") + r.len_name + ": 5\n"), std::string::npos) << text;

    // The XML form carries the characters of the secret records too; the round trip below reads
    // them back.
    n = r.toxml_cr(h, a, buf, sizeof buf);
    ASSERT_NE(n, 0xFFFFFFFFu);
    std::string xml(buf, n);
    // A "len" child that disagrees is ignored: the length comes from the text.
    const std::string len_child = std::string("<") + r.len_name + ">5</" + r.len_name + ">";
    ASSERT_NE(xml.find(len_child), std::string::npos) << xml;
    xml.replace(xml.find(len_child), len_child.size(), std::string("<") + r.len_name + ">99</" + r.len_name + ">");
    ozm_xml_doc_t doc = kvotest::parse_xml(xml);
    Inst b(r, h);
    uint32_t slot = 0;
    char msg[128] = "";
    r.from_xml(h, 1, (std::string("/") + r.name).c_str(), doc, b, &slot, msg, sizeof msg);
    EXPECT_EQ(slot, 0u) << msg;
    EXPECT_EQ(h->stored_error, 0u);
    EXPECT_EQ(r.text(b), "a<b\"c");
    if (tracked) {
        EXPECT_EQ(r.text_flag(b.p), 2);
    }
    // doc is used again for the second document, so the first has to be freed here.
    ozm_xml_free(doc);

    // Without the text child: error 2, the instance unchanged.
    const std::string bare = std::string("<") + r.name + "><" + r.len_name + ">3</" + r.len_name + "></" + r.name + ">";
    doc = kvotest::parse_xml(bare);
    r.from_xml(h, 1, (std::string("/") + r.name).c_str(), doc, b, &slot, msg, sizeof msg);
    EXPECT_EQ(slot, 2u);
    EXPECT_EQ(r.text(b), "a<b\"c");
    ozm_xml_free(doc);
}

TEST_P(Text, CompareAndHashLookAtLengthThenBytes) {
    Inst a(r, h), b(r, h);
    EXPECT_EQ(r.compare(nullptr, nullptr), 0);
    // Null sorts before an existing record and equals another null; its hash is the seed
    // unchanged.
    EXPECT_EQ(r.compare(nullptr, a), -1);
    EXPECT_EQ(r.compare(a, nullptr), 1);
    EXPECT_EQ(r.compare(a, b), 0) << "two empty texts";
    EXPECT_EQ(r.hash(nullptr, 77), 77u);
    set(a, "zz");
    set(b, "aaa");
    EXPECT_EQ(r.compare(a, b), -1) << "the shorter is smaller whatever its characters";
    EXPECT_EQ(r.compare(b, a), 1);
    set(b, "zy");
    // With equal lengths the bytes decide, and then only the sign of the result is relied on, not
    // the exact -1 or 1 that differing lengths give.
    EXPECT_GT(r.compare(a, b), 0);
    EXPECT_LT(r.compare(b, a), 0);
    set(b, "zz");
    // Compare and hash must ignore the state flag, so equal texts stay equal whatever has been
    // tracked for them.
    if (tracked) r.text_flag(b.p) = 7;
    EXPECT_EQ(r.compare(a, b), 0);
    EXPECT_EQ(r.hash(a, 3), r.hash(b, 3));
    EXPECT_NE(r.hash(a, 3), r.hash(a, 4));
}

TEST_P(Text, SizesValidityAndTheStateFlag) {
    EXPECT_EQ(r.size_of(h), r.base + (tracked ? r.state : 0));
    // The highest number is_valid_cr accepts here: 2 for the AES records with their version, 1 for
    // the others. The next one up must be refused.
    const uint32_t last = r.aes ? 2 : 1;
    EXPECT_EQ(r.is_valid_cr(h, nullptr, last), 1);
    EXPECT_EQ(r.is_valid_cr(h, nullptr, last + 1), 0);
    Inst a(r, h);
    uint32_t slot = 0;
    // A state flag is one byte, so 0x105 is stored as its low byte and read back as 5. An
    // untracked handle has no place for flags and reports 22.
    r.flag_set(h, 1, a, 0x105, &slot);
    if (!tracked) {
        EXPECT_EQ(slot, 22u);
        return;
    }
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(r.flag_get(h, 1, a, &slot), 5);
    r.set_all_state_tracking_flag(h, 1, a, 9);
    EXPECT_EQ(r.flag_get(h, 1, a, &slot), 9);
    if (r.aes) {
        EXPECT_EQ(static_cast<uint8_t *>(a.p)[r.base], 9) << "version's flag too";
    }
}

TEST_P(Text, DestroyWithoutReleaseStillReleasesTheBlock) {
    // A record that lives inside a parent: destroyed without release, its
    // block goes all the same.
    std::vector<uint8_t> mem(r.size_of(h) + 8, 0);
    uint32_t slot = 0;
    // The instance lies in the vector's memory, which the handle did not allocate. The text block
    // is therefore all the final leak check can find.
    void *inst = mem.data();
    r.initialize(h, 1, inst, r.ti, 0, 0, 0, nullptr, &slot);
    ASSERT_EQ(slot, 0u);
    set(inst, "inner");
    r.destroy_internal(h, 1, inst, 0);
    EXPECT_EQ(r.block(inst), nullptr);
    EXPECT_EQ(r.length(inst), 0u);
    h.expect_no_leaks();
}

INSTANTIATE_TEST_SUITE_P(All, Text, testing::ValuesIn(Text::cases()), Text::case_name);

// ---- what single families add ---------------------------------------------------

TEST(NameRecords, ReportTheirRangeWithoutEnforcingIt) {
    for (const TextRecord &r : strtest::text_records()) {
        // Rows without a range leave the three range functions empty, and calling an empty
        // std::function throws.
        if (r.range_max == 0) continue;
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.len_min(), 0u);
        EXPECT_EQ(r.len_max(), r.range_max);
        EXPECT_EQ(r.in_range(0), 1);
        EXPECT_EQ(r.in_range(r.range_max), 1);
        EXPECT_EQ(r.in_range(r.range_max + 1), 0);
        // Narrowed to 16 or 8 bits this would be 5 and pass, so the check has to look at the full
        // 32-bit value.
        EXPECT_EQ(r.in_range(0x10000 + 5), 0);

        // A longer name is stored and travels unchanged.
        Handle h;
        Inst a(r, h), b(r, h);
        // Both lengths lie above the reported maximum (64 or 256) but still fit the length member.
        // 300 would not fit in one byte, hence 200 there.
        const std::string name(r.width == 1 ? 200 : 300, 'n');
        uint32_t slot = 0;
        r.set(h, 1, a, name.c_str(), static_cast<uint32_t>(name.size()), &slot);
        std::vector<uint8_t> buf(1024);
        const uint32_t n = r.marshal(h, 1, buf.data(), a, 1024, &slot);
        r.unmarshal(h, 1, buf.data(), b, static_cast<int32_t>(n), 0, &slot);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(r.text(b), name);
        std::vector<char> out(name.size() + 1);
        r.get(h, 1, b, out.data(), static_cast<uint32_t>(out.size()), &slot);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(out.data(), name);
    }
}

TEST(NameRecords, XmlValueLongerThanTheLengthCanCountIsRefused) {
    struct {
        // Each size is one more than the length member can count, 255 for if_name and 65535 for
        // vrf_name. Cut to the member's width, either would become 0.
        const char *type;
        size_t size;
    } cases[] = {{"if_name", 256}, {"vrf_name", 65536}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        const TextRecord *r = nullptr;
        for (const auto &t : strtest::text_records())
            if (std::string(t.name) == c.type) r = &t;
        ASSERT_NE(r, nullptr);
        Handle h;
        Inst a(*r, h);
        uint32_t slot = 0;
        r->set(h, 1, a, "keep", 4, &slot);
        const std::string xml = std::string("<x><") + r->text_name + ">" + std::string(c.size, 'v') + "</" +
                                r->text_name + "></x>";
        ozm_xml_doc_t doc = kvotest::parse_xml(xml);
        // The unchanged count shows that the value is refused before a block is taken for it,
        // which is also why "keep" survives.
        const size_t allocs = h.rec().allocs.size();
        // The message buffer is null with size 0 here, so the error can only come back through
        // slot.
        r->from_xml(h, 1, "/x", doc, a, &slot, nullptr, 0);
        EXPECT_EQ(slot, 22u);
        EXPECT_EQ(r->text(a), "keep");
        EXPECT_EQ(h.rec().allocs.size(), allocs);
        ozm_xml_free(doc);
    }
}

// Runs once per handle mode and picks the AES rows itself, because the other rows have null
// version functions.
class AesVersion : public testing::TestWithParam<Mode> {};

TEST_P(AesVersion, TravelsComparesAndIsOptionalInXml) {
    const bool tracked = GetParam() == Mode::tracked;
    for (const TextRecord &r : strtest::text_records()) {
        if (!r.aes) continue;
        SCOPED_TRACE(r.name);
        Handle h(GetParam());
        Inst a(r, h), b(r, h);
        uint32_t slot = 0;
        r.set(h, 1, a, "zzzz", 4, &slot);
        r.set(h, 1, b, "a", 1, &slot);
        r.version_set_value(h, 1, a, 1, &slot);
        r.version_set_value(h, 1, b, 2, &slot);
        // By length alone a, with four characters against one, would be the larger; the result is
        // -1 because version 1 is below 2.
        EXPECT_EQ(r.compare(a, b), -1) << "version decides before the length";
        // Header 6, version 2, length 4 and 4 characters make 16. Tracked adds the two state flags
        // and one counted per character, 22 in all.
        EXPECT_EQ(r.len(h, 1, a), 6u + 2 + 4 + 4 + (tracked ? 2 + 4 : 0));

        // The first call only settles the writes above, so its result is not checked. The second
        // then finds nothing changed and returns 0, and a new version write brings back 1.
        r.backpropagate(h, 1, a, 0);
        EXPECT_EQ(r.backpropagate(h, 1, a, 0), 0u);
        r.version_set_value(h, 1, a, 3, &slot);
        EXPECT_EQ(r.backpropagate(h, 1, a, 0), 1u);

        // XML without "version": the text is read, version kept.
        const std::string xml = std::string("<x><") + r.text_name + ">new</" + r.text_name + "></x>";
        ozm_xml_doc_t doc = kvotest::parse_xml(xml);
        r.from_xml(h, 1, "/x", doc, a, &slot, nullptr, 0);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(h->stored_error, 0u) << "a missing element leaves no pending error";
        EXPECT_EQ(r.text(a), "new");
        EXPECT_EQ(r.version_get_value(h, 1, a, &slot), 3);
        ozm_xml_free(doc);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, AesVersion, testing::ValuesIn(kvotest::all_modes),
                         [](const testing::TestParamInfo<Mode> &i) { return kvotest::mode_name(i.param); });

}  // namespace
