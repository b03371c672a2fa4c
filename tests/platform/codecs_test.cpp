// Primitive and frame codecs: byte encodings, room checks, the error slot.
#include "support/fixture.hpp"

#include <cstring>
#include <functional>

namespace {

using kvotest::Handle;
using kvotest::hex;

TEST(Codecs, MarshalWritesBigEndianAndChecksRoom) {
    Handle h;
    // The bytes of the wider values all differ, so a wrong byte order or a dropped byte shows in
    // the comparison.
    const uint64_t v64 = 0x0102030405060708ull;
    const uint32_t v32 = 0xA1B2C3D4u;
    const uint16_t v16 = 0xBEEF;
    const uint8_t v8 = 0x7F;
    struct Case {
        const char *what;
        uint32_t size;
        // The wrapper gives codecs of different value types one signature: buffer, room in bytes,
        // error slot. The handle and the value are captured by reference, and the result is the
        // number of bytes written, 0 on refusal.
        std::function<uint32_t(uint8_t *, int32_t, uint32_t *)> run;
        const char *bytes;
    } cases[] = {
        {"u8", 1, [&](uint8_t *b, int32_t r, uint32_t *s) { return u_int8_marshal(h, 0, b, &v8, r, s); }, "7f"},
        {"u16", 2, [&](uint8_t *b, int32_t r, uint32_t *s) { return u_int16_marshal(h, 0, b, &v16, r, s); },
         "be ef"},
        {"u32", 4, [&](uint8_t *b, int32_t r, uint32_t *s) { return u_int32_marshal(h, 0, b, &v32, r, s); },
         "a1 b2 c3 d4"},
        {"u64", 8, [&](uint8_t *b, int32_t r, uint32_t *s) { return u_int64_marshal(h, 0, b, &v64, r, s); },
         "01 02 03 04 05 06 07 08"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Room is signed, and a negative value has to count as too little instead of turning into
        // a huge unsigned number. For a 32-bit value the rooms tried are 0, 3, -1 and -100.
        for (int32_t room : {0, static_cast<int32_t>(c.size) - 1, -1, -100}) {
            uint8_t buf[16];
            // The 0xAA fill makes an unwanted write visible, both in a refused call and in the
            // byte just behind a value written in full.
            memset(buf, 0xAA, sizeof buf);
            uint32_t slot = 0;
            // The handle keeps its last error between calls, so it is cleared each time; otherwise
            // the 90 of an earlier round could satisfy the check below.
            h->stored_error = 0;
            EXPECT_EQ(c.run(buf, room, &slot), 0u) << "room " << room;
            EXPECT_EQ(slot, 90u);
            EXPECT_EQ(h->stored_error, 90u);
            EXPECT_EQ(buf[0], 0xAA) << "nothing written with room " << room;
        }
        uint8_t buf[16];
        memset(buf, 0xAA, sizeof buf);
        // Only the slot starts afresh. The handle still holds the 90 of the last refusal, and the
        // call is nevertheless expected to run: when a slot is given, an old error on the handle
        // does not stop the codec.
        uint32_t slot = 0;
        EXPECT_EQ(c.run(buf, static_cast<int32_t>(c.size), &slot), c.size);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(hex(buf, c.size), c.bytes);
        EXPECT_EQ(buf[c.size], 0xAA) << "wrote past the value";
        // A pending error makes the codec do nothing.
        slot = 5;
        memset(buf, 0xAA, sizeof buf);
        // There is ample room and the value is present, so only the 5 already in the slot can be
        // the reason for doing nothing. It must also survive, so that the first error of a chain
        // of calls is the one reported.
        EXPECT_EQ(c.run(buf, 16, &slot), 0u);
        EXPECT_EQ(slot, 5u);
        EXPECT_EQ(buf[0], 0xAA);
    }
}

TEST(Codecs, UnmarshalReadsBackAndChecksRoom) {
    Handle h;
    const uint8_t wire[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    uint64_t v64 = 0;
    uint32_t v32 = 0, slot = 0;
    uint16_t v16 = 0;
    // The three reads start at the same address with exactly the room they need. Each takes its
    // own width from the front, most significant byte first, so the 32-bit read gives 0x01020304
    // and the 16-bit one 0x0102.
    EXPECT_EQ(u_int64_unmarshal(h, 0, wire, &v64, 8, 0, &slot), 8u);
    EXPECT_EQ(v64, 0x0102030405060708ull);
    EXPECT_EQ(u_int32_unmarshal(h, 0, wire, &v32, 4, 0, &slot), 4u);
    EXPECT_EQ(v32, 0x01020304u);
    EXPECT_EQ(u_int16_unmarshal(h, 0, wire, &v16, 2, 0, &slot), 2u);
    EXPECT_EQ(v16, 0x0102);
    EXPECT_EQ(slot, 0u);
    EXPECT_TRUE(h.rec().writes.empty()) << "unmarshal does not write-log";

    // A value that the wire bytes do not produce, so that even a partial store would show.
    v32 = 0x55;
    EXPECT_EQ(u_int32_unmarshal(h, 0, wire, &v32, 3, 0, &slot), 0u);
    EXPECT_EQ(slot, 90u);
    EXPECT_EQ(v32, 0x55u) << "target untouched when the room is short";
    // The slot must be cleared between the calls. With 90 still in it, the next call would return
    // 0 because of the pending error and its room would not be tested.
    slot = 0;
    EXPECT_EQ(u_int32_unmarshal(h, 0, wire, &v32, -4, 0, &slot), 0u);
    EXPECT_EQ(slot, 90u);
}

// Refusals of every fixed-width codec: a short room wins over missing
// pointers (90 before 2), a missing buffer or value is 2, and the handle's
// stored error is set also when the caller passes no slot.
TEST(Codecs, FixedWidthCodecsRefuseInOrder) {
    Handle h;
    using Run = std::function<uint32_t(uint8_t *buf, bool value, int32_t room, uint32_t *slot)>;
    uint8_t v8 = 1;
    uint16_t v16 = 1;
    uint32_t v32 = 1;
    uint64_t v64 = 1;
    // The variant codecs take a signed byte, hence a variable of its own beside the unsigned v8.
    int8_t vs = 1;
    struct Case {
        const char *what;
        int32_t size;
        Run run;
    } cases[] = {
        {"u8 out", 1, [&](uint8_t *b, bool v, int32_t r, uint32_t *s) { return u_int8_marshal(h, 0, b, v ? &v8 : nullptr, r, s); }},
        {"u16 out", 2, [&](uint8_t *b, bool v, int32_t r, uint32_t *s) { return u_int16_marshal(h, 0, b, v ? &v16 : nullptr, r, s); }},
        {"u32 out", 4, [&](uint8_t *b, bool v, int32_t r, uint32_t *s) { return u_int32_marshal(h, 0, b, v ? &v32 : nullptr, r, s); }},
        {"u64 out", 8, [&](uint8_t *b, bool v, int32_t r, uint32_t *s) { return u_int64_marshal(h, 0, b, v ? &v64 : nullptr, r, s); }},
        {"u8 in", 1, [&](uint8_t *b, bool v, int32_t r, uint32_t *s) { return u_int8_unmarshal(h, 0, b, v ? &v8 : nullptr, r, 0, s); }},
        {"u16 in", 2, [&](uint8_t *b, bool v, int32_t r, uint32_t *s) { return u_int16_unmarshal(h, 0, b, v ? &v16 : nullptr, r, 0, s); }},
        {"u32 in", 4, [&](uint8_t *b, bool v, int32_t r, uint32_t *s) { return u_int32_unmarshal(h, 0, b, v ? &v32 : nullptr, r, 0, s); }},
        {"u64 in", 8, [&](uint8_t *b, bool v, int32_t r, uint32_t *s) { return u_int64_unmarshal(h, 0, b, v ? &v64 : nullptr, r, 0, s); }},
        {"variant out", 1, [&](uint8_t *b, bool v, int32_t r, uint32_t *s) { return _ozm_instance_variant_marshal(h, 0, b, v ? &vs : nullptr, r, s); }},
        {"variant in", 1, [&](uint8_t *b, bool v, int32_t r, uint32_t *s) { return _ozm_instance_variant_unmarshal(h, 0, b, v ? &vs : nullptr, r, s); }},
        {"flag out", 1, [&](uint8_t *b, bool v, int32_t r, uint32_t *s) { return _ozm_instance_obj_flag_marshal(h, 0, b, v ? &v8 : nullptr, r, s); }},
        {"flag in", 1, [&](uint8_t *b, bool v, int32_t r, uint32_t *s) { return _ozm_instance_obj_flag_unmarshal(h, 0, b, v ? &v8 : nullptr, r, s); }},
        {"jump out", 4, [&](uint8_t *b, bool v, int32_t r, uint32_t *s) { return _ozm_variant_jump_marshal(h, 0, b, v ? &v32 : nullptr, r, s); }},
        {"jump in", 4, [&](uint8_t *b, bool v, int32_t r, uint32_t *s) { return _ozm_variant_jump_unmarshal(h, 0, b, v ? &v32 : nullptr, r, s); }},
    };
    struct Refusal {
        // The flags say whether the pointer is given; short_room takes one byte off the size. The
        // rows with a missing pointer and a short room together fix the order of the checks: they
        // must give 90, not 2.
        bool buf, value, short_room;
        uint32_t code;
    } refusals[] = {
        {false, true, false, 2}, {true, false, false, 2}, {false, false, false, 2},
        {false, true, true, 90}, {true, false, true, 90},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &f : refusals) {
            uint8_t buf[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
            // One byte less than needed is the tightest refusal: 0 for a one-byte codec, 7 for an
            // eight-byte one.
            const int32_t room = f.short_room ? c.size - 1 : c.size;
            uint32_t slot = 0;
            h->stored_error = 0;
            EXPECT_EQ(c.run(f.buf ? buf : nullptr, f.value, room, &slot), 0u);
            EXPECT_EQ(slot, f.code) << "buf " << f.buf << " value " << f.value << " room " << room;
            EXPECT_EQ(h->stored_error, f.code);
            EXPECT_EQ(buf[0], 0xAA);
            // The same refusal without a slot. The handle is cleared first, so the code found
            // afterwards can only come from this second call.
            h->stored_error = 0;
            EXPECT_EQ(c.run(f.buf ? buf : nullptr, f.value, room, nullptr), 0u);
            EXPECT_EQ(h->stored_error, f.code) << "no slot";
        }
        // No slot and nothing wrong: the codec runs.
        uint8_t buf[8] = {};
        h->stored_error = 0;
        // Confirms that a null slot is allowed and is not itself a reason to refuse. The readers
        // get zeros from the fresh buffer, and the writers put the value into it.
        EXPECT_EQ(c.run(buf, true, c.size, nullptr), static_cast<uint32_t>(c.size));
        EXPECT_EQ(h->stored_error, 0u);
    }
}

TEST(Codecs, FrameCodecsRoundTrip) {
    Handle h;
    uint8_t buf[16];
    memset(buf, 0, sizeof buf);
    uint32_t slot = 0;
    // In two's complement -3 is the byte fd, the first of the expected form. The jump 0x00000106
    // gives 00 00 01 06 at its end.
    int8_t variant = -3;
    uint8_t flag = 0x28, ra_flag = 0x5A;
    uint64_t ra = 0x1122334455667788ull;
    uint32_t jump = 0x00000106;
    uint32_t pos = _ozm_instance_variant_marshal(h, 0, buf, &variant, 16, &slot);
    // Each codec returns how much it wrote, so pos is both the next place to write and what is
    // taken off the room. The pieces have to follow in frame order: variant, object flag, ra data,
    // jump.
    pos += _ozm_instance_obj_flag_marshal(h, 0, buf + pos, &flag, 16 - pos, &slot);
    pos += _ozm_instance_ra_data_marshal(h, 0, buf + pos, &ra, &ra_flag, 16 - pos, &slot);
    pos += _ozm_variant_jump_marshal(h, 0, buf + pos, &jump, 16 - pos, &slot);
    ASSERT_EQ(slot, 0u);
    // 1 for the variant, 1 for the object flag, 9 for the ra data and 4 for the jump.
    ASSERT_EQ(pos, 15u);
    EXPECT_EQ(hex(buf, pos), "fd 28 11 22 33 44 55 66 77 88 5a 00 00 01 06");

    int8_t v2 = 0;
    uint8_t f2 = 0, rf2 = 0;
    uint64_t ra2 = 0;
    uint32_t j2 = 0;
    // Reading starts with 15, the exact length of the form, so the last codec is left with just
    // the four bytes it needs.
    pos = _ozm_instance_variant_unmarshal(h, 0, buf, &v2, 15, &slot);
    pos += _ozm_instance_obj_flag_unmarshal(h, 0, buf + pos, &f2, 15 - pos, &slot);
    pos += _ozm_instance_ra_data_unmarshal(h, 0, buf + pos, &ra2, &rf2, 15 - pos, &slot);
    pos += _ozm_variant_jump_unmarshal(h, 0, buf + pos, &j2, 15 - pos, &slot);
    EXPECT_EQ(pos, 15u);
    EXPECT_EQ(v2, -3);
    EXPECT_EQ(f2, 0x28);
    EXPECT_EQ(ra2, ra);
    EXPECT_EQ(rf2, 0x5A);
    EXPECT_EQ(j2, jump);

    // Ra data needs all nine bytes.
    slot = 0;
    ra2 = 0;
    // The ra data begins at offset 2, after variant and object flag. Eight bytes would hold the ra
    // value but not its flag, so the call must refuse as a whole and leave ra2 at 0.
    EXPECT_EQ(_ozm_instance_ra_data_unmarshal(h, 0, buf + 2, &ra2, &rf2, 8, &slot), 0u);
    EXPECT_EQ(slot, 90u);
    EXPECT_EQ(ra2, 0u);
}

TEST(Codecs, AccessorsLogAndRejectNullFields) {
    Handle h;
    uint32_t field = 1, src = 42, slot = 0;
    // The 7 is the object id that must turn up in the log entry. This form takes a pointer to the
    // new value, while the _value form below takes the value itself.
    u_int32_set(h, 7, &field, &src, &slot);
    EXPECT_EQ(field, 42u);
    ASSERT_EQ(h.rec().writes.size(), 1u);
    EXPECT_TRUE(h.rec().logged(&field, 4));
    EXPECT_EQ(h.rec().writes[0].oid, 7u);
    uint64_t f64 = 0;
    u_int64_set_value(h, 0, &f64, 99, &slot);
    EXPECT_EQ(f64, 99u);
    EXPECT_TRUE(h.rec().logged(&f64, 8));
    // The getter hands out the address of the field itself, not a copy.
    EXPECT_EQ(u_int32_get(h, 0, &field, &slot), &field);
    EXPECT_EQ(u_int32_get_value(h, 0, &field, &slot), 42u);
    EXPECT_EQ(slot, 0u);

    u_int32_set_value(h, 0, nullptr, 1, &slot);
    EXPECT_EQ(slot, 2u);
    // Cleared before each further call, because a pending error would otherwise hide what the next
    // accessor reports by itself.
    slot = 0;
    u_int32_set(h, 0, &field, nullptr, &slot);
    EXPECT_EQ(slot, 2u);
    EXPECT_EQ(field, 42u);
    slot = 0;
    EXPECT_EQ(u_int16_get(h, 0, nullptr, &slot), nullptr);
    EXPECT_EQ(slot, 2u);
    slot = 0;
    // The 0 returned for a null field could also be a stored value; only the slot tells the two
    // apart.
    EXPECT_EQ(u_int8_get_value(h, 0, nullptr, &slot), 0u);
    EXPECT_EQ(slot, 2u);
    // The two entries come from the successful stores to field and f64.
    EXPECT_EQ(h.rec().writes.size(), 2u) << "failed stores are not logged";

    // The length depends on the type alone, so a null value is accepted and still gives 8, and 1
    // for char.
    EXPECT_EQ(u_int64_len(h, 0, nullptr), 8u);
    EXPECT_EQ(char_len(h, 0, nullptr), 1u);
    // With no value to hash the seed comes back unchanged.
    EXPECT_EQ(u_int32_hash(nullptr, 77), 77u);
    uint32_t x = 0x01020304;
    // The hash runs over the four bytes as they lie in memory, not over the big-endian wire form.
    EXPECT_EQ(u_int32_hash(&x, 5), SuperFastHash(reinterpret_cast<const char *>(&x), 4, 5));
}

TEST(Codecs, U8CreateUsesTheInstanceAllocator) {
    Handle h;
    uint8_t *p = u_int8_create(h, 3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 0);
    ASSERT_EQ(h.rec().allocs.size(), 1u);
    EXPECT_EQ(h.rec().allocs[0].first, 1u);
    // The second argument matches the one given to create. The leak check comes after this, when
    // the one allocation has been returned.
    u_int8_destroy(h, 3, p);
    h.expect_no_leaks();
    // Failures are placed by call number, so counting on from the calls made so far makes exactly
    // the next allocation fail. create must then return null.
    h.rec().fail_at = h.rec().alloc_calls + 1;
    EXPECT_EQ(u_int8_create(h, 3), nullptr);
}

TEST(SuperFastHash, MatchesThePublishedFunctionWhenSeededWithTheLength) {
    // The function works in blocks of four bytes and treats a rest of one to three separately. The
    // lengths cover every rest: 4 leaves none, 1, 5 and 13 leave one, 2 leaves two, 3 leaves
    // three. The bytes from 0x80 up check how a signed char in the rest is widened.
    struct Case {
        const char *data;
        int len;
        uint32_t hash;
    } cases[] = {
        {"hello", 5, 0xb09dc87bu},         {"a", 1, 0x115ea782u},    {"ab", 2, 0x516b8b44u},
        {"abc", 3, 0xd2be198au},           {"abcd", 4, 0xdad8b8dbu}, {"hello world!!", 13, 0x6ba3b45du},
        {"\xff\xfe\xfd", 3, 0x547a507eu},  {"\x80", 1, 0xf30533c4u},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SuperFastHash(c.data, c.len, static_cast<uint32_t>(c.len)), c.hash) << c.data;
    EXPECT_EQ(SuperFastHash("", 0, 0), 0u);
    // Zero length, a null pointer and a negative length give 0, not the seed. This differs from
    // u_int32_hash above, which returns its seed for a null value.
    EXPECT_EQ(SuperFastHash("abc", 0, 123), 0u);
    EXPECT_EQ(SuperFastHash(nullptr, 4, 123), 0u);
    EXPECT_EQ(SuperFastHash("abc", -1, 123), 0u);
    EXPECT_NE(SuperFastHash("hello", 5, 1), SuperFastHash("hello", 5, 2)) << "the seed matters";
}

}  // namespace
