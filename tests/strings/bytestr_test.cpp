// kvo_bytestr: element access with growth, the whole-member and per-element
// state flags, the marshalled form, the text forms and block ownership.
#include "support/fixture.hpp"

#include <kvo_comm/kvo_comm_all.h>

#include <memory>
#include <string>
#include <vector>

using kvotest::Handle;
using kvotest::Mode;
using kvotest::TraceCapture;

namespace {

// The growth test at the end counts trace lines with this text, so a change in the runtime's
// wording would make it see 0 messages where it wants 1.
constexpr const char *realloc_msg = "(ERR): Reallocating resource for kvo_bytestr";

// The instance as the runtime sees it.
uint16_t len_of(const void *inst) {
    // These helpers read the instance by fixed byte offsets: a 2-byte length at 12, the block
    // pointer at 16, the whole-member flag at 32 and the flag array pointer at 40. A change of
    // layout has to be followed here. Going through memcpy keeps the reads free of alignment and
    // aliasing trouble.
    uint16_t n;
    memcpy(&n, static_cast<const uint8_t *>(inst) + 12, 2);
    return n;
}
const uint8_t *block_of(const void *inst) {
    const uint8_t *p;
    memcpy(&p, static_cast<const uint8_t *>(inst) + 16, sizeof p);
    return p;
}
// A null block gives an empty vector, whatever the length field says. Tests that need to tell a
// missing block from an empty one call block_of as well.
std::vector<uint8_t> bytes_of(const void *inst) {
    const uint8_t *p = block_of(inst);
    return p ? std::vector<uint8_t>(p, p + len_of(inst)) : std::vector<uint8_t>();
}
// This and the flag helpers below are used on tracked instances only; the tests that run in
// several modes ask for tracked first.
uint8_t whole_flag(const void *inst) { return static_cast<const uint8_t *>(inst)[32]; }
const uint8_t *flags_of(const void *inst) {
    const uint8_t *p;
    memcpy(&p, static_cast<const uint8_t *>(inst) + 40, sizeof p);
    return p;
}
// The flag array carries no length of its own, so len_of supplies it. The array must hold at least
// len entries or this reads past its end. A non-empty result therefore also shows that the array
// pointer is not null.
std::vector<uint8_t> flag_vector(const void *inst) {
    const uint8_t *f = flags_of(inst);
    return f ? std::vector<uint8_t>(f, f + len_of(inst)) : std::vector<uint8_t>();
}

// Owns one instance for a scope and destroys it through the handle that created it, so the handle
// must outlive it. The conversion to void * lets it be passed straight to the kvo_bytestr calls.
struct Bytes {
    ozm_handle_t *h;
    void *p;
    explicit Bytes(ozm_handle_t *handle) : h(handle), p(kvo_bytestr_create(handle, 1)) {}
    ~Bytes() {
        if (p) kvo_bytestr_destroy(h, 1, p);
    }
    // A copy would hold the same instance pointer, and both destructors would destroy it.
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
    operator void *() const { return p; }
    void set(const std::vector<uint8_t> &v) {
        uint32_t slot = 0;
        kvo_bytestr_bytes_set_mem(h, 1, p, v.data(), static_cast<uint32_t>(v.size()), &slot);
        // A failed ASSERT returns from set() only. The calling test is marked as failed but
        // carries on with its next line.
        ASSERT_EQ(slot, 0u);
    }
};

// Marshals into a buffer of room bytes, then cuts the buffer to the count the call returns, so the
// size of the result is what was reported as written. Errors are left in slot for the caller to
// check.
std::vector<uint8_t> marshal(ozm_handle_t *h, void *inst, uint32_t *slot, size_t room = 256) {
    std::vector<uint8_t> buf(room);
    buf.resize(kvo_bytestr_marshal(h, 1, buf.data(), inst, static_cast<int32_t>(room), slot));
    return buf;
}

class ByteString : public testing::TestWithParam<Mode> {
  protected:
    // Members are initialised in the order of declaration: mode has to come before tracked and h,
    // which are both built from it.
    Mode mode = GetParam();
    bool tracked = mode == Mode::tracked;
    Handle h{mode};
};

TEST_P(ByteString, ElementWritesGrowTheArray) {
    {
        Bytes a(h);
        uint32_t slot = 0;
        // Writing index 3 of an empty string makes the length 4 and fills elements 0 to 2 with
        // zeros. On a tracked instance only the written element gets flag 2; the filler keeps 0.
        kvo_bytestr_bytes_set_value(h, 1, a, 3, 7, &slot);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(bytes_of(a), (std::vector<uint8_t>{0, 0, 0, 7}));
        if (tracked) {
            EXPECT_EQ(whole_flag(a), 2);
            EXPECT_EQ(flag_vector(a), (std::vector<uint8_t>{0, 0, 0, 2}));
        }
        // Growth from 4 to 6 has to carry over the old bytes and flags: the 7 at index 3 and its
        // flag stay, and the skipped index 4 reads 0 in both.
        kvo_bytestr_bytes_set_value(h, 1, a, 5, 9, &slot);
        EXPECT_EQ(bytes_of(a), (std::vector<uint8_t>{0, 0, 0, 7, 0, 9}));
        if (tracked) {
            EXPECT_EQ(flag_vector(a), (std::vector<uint8_t>{0, 0, 0, 2, 0, 2}));
        }

        Bytes b(h);
        kvo_bytestr_bytes_set(h, 1, b, 9, nullptr, &slot);  // only makes element 9 exist
        EXPECT_EQ(bytes_of(b), std::vector<uint8_t>(10, 0));
        // Only the low byte of the value is kept: 0x1AB is stored as 0xAB, with no error.
        EXPECT_EQ(kvo_bytestr_bytes_set_cr(h, b, 2, 0x1AB), 0u);
        EXPECT_EQ(kvo_bytestr_bytes_get_value(h, 1, b, 2, &slot), 0xAB);

        // Reads: an index at len is not found; a whole read longer than len
        // copies nothing.
        EXPECT_EQ(kvo_bytestr_bytes_get_value(h, 1, a, 6, &slot), 0);
        EXPECT_EQ(slot, 2u);
        // The length is 6 here, so a count of 6 copies everything, 7 is refused with 22, and 0 is
        // a valid read of nothing. The 0xEE fill shows any byte written beyond the expected ones.
        struct {
            uint32_t count;
            uint32_t err;
            size_t copied;
        } reads[] = {{6, 0, 6}, {7, 22, 0}, {0, 0, 0}};
        for (const auto &r : reads) {
            SCOPED_TRACE(r.count);
            std::vector<uint8_t> out(8, 0xEE);
            slot = 0;
            kvo_bytestr_bytes_get_mem(h, 1, a, out.data(), r.count, &slot);
            EXPECT_EQ(slot, r.err);
            std::vector<uint8_t> want(8, 0xEE);
            for (size_t i = 0; i < r.copied; ++i) want[i] = bytes_of(a)[i];
            EXPECT_EQ(out, want);
        }
    }
    // The leak check stands outside the inner block because the instances must have been destroyed
    // before what they held can count as leaked.
    h.expect_no_leaks();
}

// The length field has 16 bits, so 65535 is the longest string. A count of 65536 is refused, and
// so is index 65535, which would need a length of 65536. The allocation record must not grow on a
// refusal.
TEST_P(ByteString, LengthsTheMemberCannotHoldAreRefused) {
    Bytes a(h);
    a.set({1, 2, 3});
    const size_t allocs = h.rec().allocs.size();
    std::vector<uint8_t> big(65536, 1);
    uint32_t slot = 0;
    kvo_bytestr_bytes_set_mem(h, 1, a, big.data(), 65536, &slot);
    EXPECT_EQ(slot, 22u);
    slot = 0;
    kvo_bytestr_bytes_set_value(h, 1, a, 65535, 1, &slot);
    EXPECT_EQ(slot, 22u);
    EXPECT_EQ(bytes_of(a), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(h.rec().allocs.size(), allocs);
    // The largest length that fits is fine.
    slot = 0;
    kvo_bytestr_bytes_set_mem(h, 1, a, big.data(), 65535, &slot);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(len_of(a), 65535u);
}

TEST_P(ByteString, FailedAllocationsLeaveTheInstanceAsItWas) {
    {
        Bytes a(h);
        a.set({1, 2});
        // The new block, then (tracked) the new flag array.
        for (uint32_t which = 1; which <= (tracked ? 2u : 1u); ++which) {
            SCOPED_TRACE(which);
            // The failure is set as an absolute call number: the count so far plus which. With
            // which at 2 the new block is obtained and the flag array fails, so the old bytes must
            // still be in place at that point.
            h.rec().fail_at = h.rec().alloc_calls + which;
            const std::vector<uint8_t> more = {4, 5, 6};
            uint32_t slot = 0;
            kvo_bytestr_bytes_set_mem(h, 1, a, more.data(), 3, &slot);
            EXPECT_EQ(slot, 12u);
            EXPECT_EQ(bytes_of(a), (std::vector<uint8_t>{1, 2}));
            // Armed again because the call above has moved alloc_calls on. Index 4 would grow the
            // string from 2 to 5, so this write has to allocate too.
            h.rec().fail_at = h.rec().alloc_calls + which;
            slot = 0;
            kvo_bytestr_bytes_set_value(h, 1, a, 4, 9, &slot);
            EXPECT_EQ(slot, 12u);
            EXPECT_EQ(bytes_of(a), (std::vector<uint8_t>{1, 2}));
            if (tracked) {
                // The size comes from len, so 2 shows that the old array is still attached and the
                // length has not moved.
                EXPECT_EQ(flag_vector(a).size(), 2u);
            }
        }
        // No failure number may stay armed while the instance is destroyed and the leaks are
        // counted.
        h.rec().fail_at = 0;
    }
    h.expect_no_leaks();
}

TEST_P(ByteString, MarshalledFormAndRoundTrip) {
    {
        Bytes a(h);
        a.set({0xA1, 0xB2, 0xC3});
        uint32_t slot = 0;
        // set() leaves the element flags at 0 and the whole flag at 2, so this one write gives the
        // flag bytes 00 00 05 after the 02 in the expected form.
        if (tracked) kvo_bytestr_bytes_state_flag_set(h, 1, a, 2, 5, &slot);
        std::vector<uint8_t> form = marshal(h, a, &slot);
        EXPECT_EQ(slot, 0u);
        const std::string body = tracked ? "00 03 a1 b2 c3 02 00 00 05" : "00 03 a1 b2 c3";
        // The jump counts the bytes after the first two. Tracked, the form has 6 + 2 + 3 + 1 + 3 =
        // 15 bytes, giving 13 or 0d; untracked it has 6 + 2 + 3 = 11, giving 9.
        const std::string jump = tracked ? "00 00 00 0d" : "00 00 00 09";
        EXPECT_EQ(kvotest::hex(form), std::string(tracked ? "00 08 " : "00 00 ") + jump + " " + body);
        EXPECT_EQ(kvo_bytestr_len(h, 1, a), form.size());

        Bytes b(h);
        b.set({9, 9, 9});
        // The addresses are kept to tell reuse from replacement: equal contents alone would not
        // show whether the old block was written in place.
        const uint8_t *held = block_of(b);
        const uint8_t *held_flags = tracked ? flags_of(b) : nullptr;
        const size_t allocs = h.rec().allocs.size();
        // Same length and a non-zero option word: block and array reused.
        EXPECT_EQ(kvo_bytestr_unmarshal(h, 1, form.data(), b, static_cast<int32_t>(form.size()), 1, &slot),
                  form.size());
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(bytes_of(b), bytes_of(a));
        EXPECT_EQ(block_of(b), held);
        EXPECT_EQ(h.rec().allocs.size(), allocs);
        if (tracked) {
            EXPECT_EQ(flags_of(b), held_flags);
            EXPECT_EQ(whole_flag(b), 2);
            EXPECT_EQ(flag_vector(b), (std::vector<uint8_t>{0, 0, 5}));
        }
        EXPECT_EQ(kvo_bytestr_compare(a, b), 0);
        EXPECT_EQ(kvo_bytestr_hash(a, 1), kvo_bytestr_hash(b, 1));
        // Option word 0: fresh ones, the old released.
        kvo_bytestr_unmarshal(h, 1, form.data(), b, static_cast<int32_t>(form.size()), 0, &slot);
        // The addresses are sure to differ only if the new block is taken while the old one is
        // still held; released first, the same address could be handed out again.
        EXPECT_NE(block_of(b), held);
        EXPECT_EQ(bytes_of(b), bytes_of(a));

        // An empty string writes its length only.
        Bytes e(h);
        form = marshal(h, e, &slot);
        EXPECT_EQ(kvotest::hex(form), std::string(tracked ? "00 08" : "00 00") + " 00 00 00 06 00 00");
        // For an empty tracked string the length call gives 9 while 8 bytes are written, so it is
        // an upper bound there and not the exact size.
        EXPECT_EQ(kvo_bytestr_len(h, 1, e), form.size() + (tracked ? 1 : 0));
    }
    h.expect_no_leaks();
}

// Every strict prefix, and a length the form cannot carry.
TEST_P(ByteString, TruncatedAndOverlongFormsLeaveTheMember) {
    {
        Bytes a(h), b(h);
        a.set({1, 2, 3, 4, 5});
        b.set({7});
        uint32_t slot = 0;
        const std::vector<uint8_t> form = marshal(h, a, &slot);
        for (size_t n = 1; n < form.size(); ++n) {
            SCOPED_TRACE(n);
            // A heap run of exactly n bytes puts any read past the prefix outside its allocation,
            // where a memory checker can see it. Inside the full form such a read would go
            // unnoticed.
            std::unique_ptr<uint8_t[]> run(new uint8_t[n]);
            memcpy(run.get(), form.data(), n);
            slot = 0;
            const size_t allocs = h.rec().allocs.size();
            EXPECT_LE(kvo_bytestr_unmarshal(h, 1, run.get(), b, static_cast<int32_t>(n), 1, &slot), n);
            EXPECT_NE(slot, 0u);
            // Two outcomes are allowed: b still holds {7} and no allocation was recorded, or b
            // holds all five bytes because only flags were cut off. The second needs at least 6 +
            // 2 + 5 = 13 bytes. An untracked form is 13 bytes long, so no strict prefix of it can
            // get there.
            if (bytes_of(b) == std::vector<uint8_t>{7}) {
                EXPECT_EQ(h.rec().allocs.size(), allocs);
            } else {
                EXPECT_EQ(bytes_of(b), bytes_of(a));
                EXPECT_GE(n, 6u + 2 + 5) << "bytes taken from a form that lacks some";
                // Puts the starting state back, since the next prefix is judged by whether b still
                // holds {7}.
                b.set({7});
            }
        }
        std::vector<uint8_t> bad = form;
        // Bytes 6 and 7 are the length, after the 2-byte start and the 4-byte jump. They now claim
        // 65535 elements where 5 bytes follow, or 11 when tracked. This has to be found before a
        // block of that size is allocated.
        bad[6] = bad[7] = 0xFF;
        slot = 0;
        const size_t allocs = h.rec().allocs.size();
        kvo_bytestr_unmarshal(h, 1, bad.data(), b, static_cast<int32_t>(bad.size()), 0, &slot);
        EXPECT_EQ(slot, 90u);
        EXPECT_EQ(bytes_of(b), std::vector<uint8_t>{7});
        EXPECT_EQ(h.rec().allocs.size(), allocs);
    }
    h.expect_no_leaks();
}

TEST_P(ByteString, MoveAndCopyOutHandOverBytesAndFlags) {
    {
        Bytes src(h), dst(h);
        src.set({1, 2, 3});
        dst.set({4, 5});
        const uint8_t *blk = block_of(src);
        const uint8_t *flags = tracked ? flags_of(src) : nullptr;
        uint32_t slot = 0;
        // The block and flag array change hands without a copy, so dst ends up with the very
        // pointers src had. The block dst held for {4, 5} has to be released on the way, which the
        // leak check covers, and src is emptied so that its destructor does not free what dst now
        // owns.
        kvo_bytestr_set(h, 1, dst, src, &slot);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(block_of(dst), blk);
        EXPECT_EQ(bytes_of(dst), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(block_of(src), nullptr);
        EXPECT_EQ(len_of(src), 0u);
        if (tracked) {
            EXPECT_EQ(flags_of(dst), flags);
            EXPECT_EQ(flags_of(src), nullptr);
        }

        // Copy-out: the copy keeps bytes and flags; the instance lets go.
        Bytes copy(h);
        // After this raw copy both instances point to the same block and flags. The cleanup call
        // must follow before either is destroyed, or both would release them. The target is a
        // fresh instance with no block, so overwriting its fields loses nothing.
        memcpy(copy.p, dst.p, kvo_bytestr_sizeof(h));
        kvo_bytestr_post_copyout_cleanup(h, 1, copy, dst, &slot);
        EXPECT_EQ(block_of(dst), nullptr);
        if (tracked) {
            EXPECT_EQ(flags_of(dst), nullptr);
            EXPECT_EQ(flags_of(copy), flags);
        }
        EXPECT_EQ(bytes_of(copy), (std::vector<uint8_t>{1, 2, 3}));
    }
    h.expect_no_leaks();
}

TEST_P(ByteString, PrintAndXml) {
    {
        Bytes a(h);
        a.set({10, 20});
        char buf[512];
        uint32_t n = kvo_bytestr_print_cr(h, a, buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n), "kvo_bytestr@kvo_bytestr: {\n  len: 2\n  bytes[0]: 10\n  bytes[1]: 20\n}\n");

        // Three elements read into five: the first three change, len stays 5.
        a.set({1, 2, 3, 4, 5});
        // The <len> of 1 has no effect on the result: three elements are written and the length
        // stays 5. The third value shows that hexadecimal text is accepted.
        ozm_xml_doc_t doc = kvotest::parse_xml(
            "<b><len>1</len><bytes>7</bytes><bytes>8</bytes><bytes>0x09</bytes></b>");
        uint32_t slot = 0;
        kvo_bytestr_from_xml(h, 1, "/b", doc, a, &slot, nullptr, 0);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(bytes_of(a), (std::vector<uint8_t>{7, 8, 9, 4, 5}));
        ozm_xml_free(doc);

        n = kvo_bytestr_toxml_cr(h, a, buf, sizeof buf);
        // 0xFFFFFFFF is the failure return; used as a length below, it would read far past buf.
        ASSERT_NE(n, 0xFFFFFFFFu);
        const std::string xml(buf, n);
        // Elements 0 to 2 were written one by one from the XML and carry flag 2. Elements 3 and 4
        // still have flag 0 from set(), and a zero flag is written without an attribute.
        const std::string s = tracked ? " state=\"2\"" : "";
        EXPECT_EQ(xml, "<kvo_bytestr><len>5</len><bytes" + s + ">7</bytes><bytes" + s + ">8</bytes><bytes" + s +
                           ">9</bytes><bytes>4</bytes><bytes>5</bytes></kvo_bytestr>");
        Bytes b(h);
        doc = kvotest::parse_xml(xml);
        kvo_bytestr_from_xml(h, 1, "/kvo_bytestr", doc, b, &slot, nullptr, 0);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(bytes_of(b), bytes_of(a));
        ozm_xml_free(doc);

        // A value that is no byte ends the read with its error.
        doc = kvotest::parse_xml("<b><bytes>1</bytes><bytes>300</bytes></b>");
        kvo_bytestr_from_xml(h, 1, "/b", doc, b, &slot, nullptr, 0);
        EXPECT_NE(slot, 0u);
        // 2 is the code for an index past the end, as in the element reads above. A bad value must
        // give a different one, so that it is not taken for the end of the list.
        EXPECT_NE(slot, 2u);
        ozm_xml_free(doc);
    }
    h.expect_no_leaks();
}

// Elements read past the held length grow it one at a time, whatever room
// is provided ahead: a read that fails part way leaves the length at the last
// element read, and later writes past it grow the array as usual.
TEST_P(ByteString, XmlElementsPastTheLengthGrowItOneByOne) {
    {
        Bytes a(h);
        a.set({1, 2});
        ozm_xml_doc_t doc = kvotest::parse_xml(
            "<b><bytes>7</bytes><bytes>8</bytes><bytes>9</bytes><bytes>300</bytes><bytes>5</bytes></b>");
        uint32_t slot = 0;
        // The two held elements are overwritten, the third grows the string to 3, and 300 stops
        // the read, so the 5 after it is not stored.
        kvo_bytestr_from_xml(h, 1, "/b", doc, a, &slot, nullptr, 0);
        EXPECT_NE(slot, 0u);
        EXPECT_EQ(bytes_of(a), (std::vector<uint8_t>{7, 8, 9}));
        ozm_xml_free(doc);
        slot = 0;
        // Growing from 3 to 5 leaves a gap at index 3. It must read 0 with flag 0, even if room
        // taken for the failed read already lay there.
        kvo_bytestr_bytes_set_value(h, 1, a, 4, 6, &slot);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(bytes_of(a), (std::vector<uint8_t>{7, 8, 9, 0, 6}));
        if (tracked) {
            EXPECT_EQ(flag_vector(a), (std::vector<uint8_t>{2, 2, 2, 0, 2}));
        }

        Bytes b(h);
        doc = kvotest::parse_xml("<b><bytes>3</bytes><bytes>4</bytes><bytes>5</bytes></b>");
        kvo_bytestr_from_xml(h, 1, "/b", doc, b, &slot, nullptr, 0);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{3, 4, 5}));
        if (tracked) {
            EXPECT_EQ(flag_vector(b), (std::vector<uint8_t>{2, 2, 2}));
        }
        kvo_bytestr_bytes_set_value(h, 1, b, 3, 9, &slot);
        EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{3, 4, 5, 9}));
        ozm_xml_free(doc);
    }
    h.expect_no_leaks();
}

// Labels and element paths count the index up digit by digit: across 9, 99
// and 999 they must read as formatted ones do, and a path too long for that
// is formatted whole.
TEST_P(ByteString, LongArraysInTextForms) {
    {
        // 1001 elements give indexes 0 to 1000, enough to pass 9, 99 and 999. The values wrap at
        // 256, for example 37 * 7 = 259 is stored as 3.
        std::vector<uint8_t> v(1001);
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 7);
        Bytes a(h);
        a.set(v);
        std::vector<char> buf(64 * 1024);
        uint32_t slot = 0;
        uint32_t n = kvo_bytestr_print(h, 1, buf.data(), 0, "a", a, static_cast<uint32_t>(buf.size()), &slot);
        ASSERT_EQ(slot, 0u);
        std::string want = "a@kvo_bytestr: {\n  len: 1001\n";
        for (size_t i = 0; i < v.size(); ++i) want += "  bytes[" + std::to_string(i) + "]: " + std::to_string(v[i]) + "\n";
        EXPECT_EQ(std::string(buf.data(), n), want + "}\n");

        n = kvo_bytestr_to_xml(h, 1, "a", buf.data(), a, static_cast<uint32_t>(buf.size()), 0, &slot);
        ASSERT_EQ(slot, 0u);
        const std::string xml(buf.data(), n);
        ozm_xml_doc_t doc = kvotest::parse_xml(xml);
        Bytes b(h);
        kvo_bytestr_from_xml(h, 1, "/a", doc, b, &slot, nullptr, 0);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(bytes_of(b), v);
        ozm_xml_free(doc);

        // With its slash the root alone is a path of 241 characters, before the element name and
        // index are added.
        const std::string root(240, 'r');
        doc = kvotest::parse_xml("<" + root + "><bytes>4</bytes><bytes>5</bytes></" + root + ">");
        Bytes c(h);
        kvo_bytestr_from_xml(h, 1, ("/" + root).c_str(), doc, c, &slot, nullptr, 0);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(bytes_of(c), (std::vector<uint8_t>{4, 5}));
        ozm_xml_free(doc);
    }
    h.expect_no_leaks();
}

// Runs each TEST_P above once per entry of all_modes. The mode's name becomes part of the test
// name, so the names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, ByteString, testing::ValuesIn(kvotest::all_modes),
                         [](const testing::TestParamInfo<Mode> &i) { return kvotest::mode_name(i.param); });

TEST(ByteStringFlags, WholeAndPerElementFlags) {
    Handle h(Mode::tracked);
    {
        Bytes a(h);
        a.set({1, 2, 3, 4});
        uint32_t slot = 0;
        // Writing the whole array marks the whole-member flag and leaves the element flags at 0;
        // writing a single element marks that element.
        EXPECT_EQ(kvo_bytestr_bytes_state_flag_whole_get(h, 1, a, &slot), 2);
        EXPECT_EQ(flag_vector(a), std::vector<uint8_t>(4, 0));
        kvo_bytestr_bytes_set_value(h, 1, a, 1, 42, &slot);
        EXPECT_EQ(kvo_bytestr_bytes_state_flag_get(h, 1, a, 1, &slot), 2);
        EXPECT_EQ(kvo_bytestr_bytes_state_flag_get(h, 1, a, 4, &slot), 0);
        EXPECT_EQ(slot, 2u);

        // The array write wants exactly len flags.
        const std::vector<uint8_t> three = {7, 7, 7}, four = {1, 2, 3, 4};
        slot = 0;
        // Three flags for four elements are refused outright: the first three are not stored
        // either.
        kvo_bytestr_bytes_state_flag_set_arr(h, 1, a, three.data(), 3, &slot);
        EXPECT_EQ(slot, 2u);
        EXPECT_EQ(flag_vector(a), (std::vector<uint8_t>{0, 2, 0, 0}));
        slot = 0;
        kvo_bytestr_bytes_state_flag_set_arr(h, 1, a, four.data(), 4, &slot);
        uint8_t *arr = nullptr;
        kvo_bytestr_bytes_state_flag_get_arr(h, 1, a, &arr, &slot);
        EXPECT_EQ(slot, 0u);
        ASSERT_NE(arr, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(arr, arr + 4), four);

        // Only the low byte is kept, 0x109 becoming 9. This call leaves the element flags alone,
        // while the next one sets the whole flag and every element flag together.
        kvo_bytestr_bytes_state_flag_whole_set(h, 1, a, 0x109, &slot);
        EXPECT_EQ(whole_flag(a), 9);
        kvo_bytestr_set_all_state_tracking_flag(h, 1, a, 6);
        EXPECT_EQ(whole_flag(a), 6);
        EXPECT_EQ(flag_vector(a), std::vector<uint8_t>(4, 6));

        // A form without flags leaves no array; a flag write provides one.
        Handle plain;
        Bytes u(plain);
        u.set({5, 6, 7});
        std::vector<uint8_t> form = marshal(plain, u, &slot);
        Bytes b(h);
        kvo_bytestr_unmarshal(h, 1, form.data(), b, static_cast<int32_t>(form.size()), 0, &slot);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(flags_of(b), nullptr);
        // With no array to read, a flag is reported as 0 and not as an error. The write that
        // follows has to provide len entries, zero except for the one it sets.
        EXPECT_EQ(kvo_bytestr_bytes_state_flag_get(h, 1, b, 2, &slot), 0);
        kvo_bytestr_bytes_state_flag_set(h, 1, b, 2, 3, &slot);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(flag_vector(b), (std::vector<uint8_t>{0, 0, 3}));
    }
    h.expect_no_leaks();
}

// The longest string with its flags: a room one power of two short of the
// form (what a doubling writer tries first) is reported, not written as if
// the element flags that did not fit were not there.
TEST(ByteStringFlags, LongestStringKeepsEveryElementFlag) {
    Handle h(Mode::tracked);
    {
        Bytes a(h);
        std::vector<uint8_t> data(65535), flags(65535);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>(i * 7);
            // Flags run from 1 to 251 and are never 0, so a flag that was dropped and read back as
            // 0 shows up. Their period differs from the 256 of the data, so bytes mixed up between
            // the two show as well.
            flags[i] = static_cast<uint8_t>(i % 251 + 1);
        }
        a.set(data);
        uint32_t slot = 0;
        kvo_bytestr_bytes_state_flag_set_arr(h, 1, a, flags.data(), 65535, &slot);
        ASSERT_EQ(slot, 0u);
        const uint32_t len = kvo_bytestr_len(h, 1, a);
        EXPECT_EQ(len, 6u + 2 + 65535 + 1 + 65535);

        // The form needs 131079 bytes, 7 more than this room, so everything but the last 7 element
        // flags would fit. The call must report 90, although the returned count equals the full
        // room.
        std::vector<uint8_t> form = marshal(h, a, &slot, 131072);
        EXPECT_EQ(slot, 90u);
        EXPECT_EQ(form.size(), 131072u);

        slot = 0;
        form = marshal(h, a, &slot, len);
        ASSERT_EQ(slot, 0u);
        EXPECT_EQ(form.size(), len);
        Bytes b(h);
        EXPECT_EQ(kvo_bytestr_unmarshal(h, 1, form.data(), b, static_cast<int32_t>(form.size()), 0, &slot), len);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(bytes_of(b), data);
        EXPECT_EQ(flag_vector(b), flags);
    }
    h.expect_no_leaks();
}

TEST(ByteStringFlags, StateFlagChecks) {
    TraceCapture trace;
    // The handles are declared before the instances and so are destroyed after them. Each instance
    // is released through the handle that made it, even though the calls below mix handles and
    // instances.
    Handle off(Mode::off), none(Mode::no_block), on(Mode::tracked);
    Bytes a(off), t(on);
    uint32_t slot = 0;
    kvo_bytestr_bytes_state_flag_whole_get(off, 1, a, &slot);
    EXPECT_EQ(slot, 22u);
    EXPECT_EQ(trace.lines().size(), 0u) << "no message for marker 0xDDDD";
    slot = 0;
    // The same untracked instance gives the same error through this handle, but here with a trace
    // message. The whole-flag read and the element write word theirs differently.
    kvo_bytestr_bytes_state_flag_whole_get(none, 1, a, &slot);
    EXPECT_EQ(slot, 22u);
    EXPECT_TRUE(trace.contains("(ERR): The object is non state tracked"));
    slot = 0;
    kvo_bytestr_bytes_state_flag_set(none, 1, a, 0, 1, &slot);
    EXPECT_EQ(slot, 22u);
    EXPECT_TRUE(trace.contains("(ERR): The object is not state tracked"));
    // A tracked instance keeps working through a handle without a block.
    t.set({1});
    slot = 0;
    EXPECT_EQ(kvo_bytestr_bytes_state_flag_whole_get(none, 1, t, &slot), 2);
    EXPECT_EQ(slot, 0u);
    // On a tracked handle an untracked instance takes no element write.
    slot = 0;
    kvo_bytestr_bytes_set_value(on, 1, a, 0, 1, &slot);
    EXPECT_EQ(slot, 22u);
    EXPECT_EQ(len_of(a), 0u);
}

// The per-element array must never be shorter than len, also when the handle
// stops and resumes tracking an instance in between.
TEST(ByteStringFlags, TrackingSwitchedOffAndOnKeepsFlagsInBounds) {
    Handle h(Mode::tracked);
    {
        Bytes a(h);
        a.set({1, 2});
        h.set_mode(Mode::no_block);
        uint32_t slot = 0;
        // The string grows from 2 to 10 while the handle is not tracking. If the flag array kept
        // its 2 entries, the reads of indexes 2 to 9 after tracking resumes would run past its
        // end.
        kvo_bytestr_bytes_set_value(h, 1, a, 9, 1, &slot);
        std::vector<uint8_t> ten(10, 3);
        kvo_bytestr_bytes_set_mem(h, 1, a, ten.data(), 10, &slot);
        h.set_mode(Mode::tracked);
        for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(kvo_bytestr_bytes_state_flag_get(h, 1, a, i, &slot), 0);
        EXPECT_EQ(slot, 0u);
        std::vector<uint8_t> form = marshal(h, a, &slot);
        // 29 bytes: the form again carries the whole flag and one flag for each of the ten
        // elements, so marshalling reads the full array.
        EXPECT_EQ(form.size(), 6u + 2 + 10 + 1 + 10);
    }
    h.expect_no_leaks();
}

// The message comes once per process: checked in a process of its own.
TEST(ByteStringGrowthDeathTest, ReallocationIsTracedOncePerProcess) {
    // The threadsafe style starts the test binary anew for the child. A plain fork would inherit
    // the state of this process, where an earlier test may already have used up the one message.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto traced_once = [] {
        TraceCapture trace;
        Handle h;
        Bytes a(h);
        uint32_t slot = 0;
        kvo_bytestr_bytes_set_value(h, 1, a, 3, 7, &slot);  // no block yet: no message
        const size_t first = trace.count(realloc_msg);
        kvo_bytestr_bytes_set_value(h, 1, a, 5, 7, &slot);
        const size_t second = trace.count(realloc_msg);
        // This write grows the array again, and the count must stay at 1.
        kvo_bytestr_bytes_set_value(h, 1, a, 8, 7, &slot);
        const size_t third = trace.count(realloc_msg);
        return first == 0 && second == 1 && third == 1 && slot == 0;
    };
    // The child passes its verdict on as the exit status. The lambda has returned by then, so its
    // locals are already destroyed when exit runs.
    EXPECT_EXIT(exit(traced_once() ? 0 : 1),
        testing::ExitedWithCode(0), "");
}

}  // namespace
