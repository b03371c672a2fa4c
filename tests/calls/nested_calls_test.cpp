// The runtime calls of the marshalled form of records with nested instances
// (the address union with each kind of live member, vrf_info with its name)
// and of records of each member kind (scalar fields of two widths, a counted
// text, a byte string), on untracked and tracked handles, with enough room
// and with too little:
// every codec call with its room and buffer position, the values it writes,
// and the write-log between them, in order, against the recording kept in
// tests/data/nested_calls.txt. The form is also marshalled into every
// shorter buffer and read back from it; those runs are kept as a digest of
// their recording. KVO_WRITE_CALLS=1 writes the file instead.
//
// The codecs are interposed here: this executable defines them, so the
// library's calls reach these, which record and call the runtime's own.
#include "support/fixture.hpp"

#include <kvo_comm/addresses.h>
#include <kvo_comm/records.h>
#include <kvo_comm/strings.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The interposed functions below run for every call the process makes to them. This flag keeps the
// creates, setters and length calls of the setup out of the log.
bool recording = false;
std::ostringstream calls;
// Must point at the current buffer before recording starts. Positions are logged as distances from
// it because addresses differ from run to run.
const uint8_t *scratch = nullptr;  // the buffer positions are logged from here

// A null position is logged as -1, which no place inside the buffer can give.
long at(const uint8_t *p) { return p ? p - scratch : -1; }

// RTLD_NEXT looks behind this executable in the search order and so finds the runtime's
// definition. An ordinary lookup would come back to the interposer and recurse without end. A
// missing symbol aborts, since there would be nothing to forward to.
template <class F>
F real(const char *name) {
    F f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    if (f == nullptr) abort();
    return f;
}

// Every codec call is logged in this one form, after the real call has returned, so that its
// result fits on the same line.
void line(const char *name, const uint8_t *buf, int32_t room, uint64_t value, uint32_t result) {
    if (recording) calls << name << " at " << at(buf) << " room " << room << " value " << value << " -> " << result << "\n";
}

}  // namespace

extern "C" {

// C linkage and the runtime's exact signature are what make the library's reference bind to this
// definition. The static pointer is looked up once, on the first call.
void ozm_clear_last_error(ozm_handle_t *h) {
    static auto f = real<void (*)(ozm_handle_t *)>("ozm_clear_last_error");
    if (recording) calls << "clear_last_error\n";
    f(h);
}

// Logged after the call because the line carries the answer, unlike ozm_clear_last_error, which
// has none.
int8_t ozm_domain_lookup_variant(ozm_handle_t *h, ozm_domain_t *domain, const ozm_type_info_t *ti, uint32_t *err) {
    static auto f = real<int8_t (*)(ozm_handle_t *, ozm_domain_t *, const ozm_type_info_t *, uint32_t *)>(
        "ozm_domain_lookup_variant");
    const int8_t v = f(h, domain, ti, err);
    if (recording) calls << "domain_lookup_variant -> " << int(v) << "\n";
    return v;
}

// Defines an interposed writer: it forwards every argument unchanged and logs the value that v
// points at. A null v is logged as 0 and still handed on. #NAME supplies both the lookup name and
// the logged name, so the two cannot differ.
#define KVO_OUT(NAME, T)                                                                                   \
    uint32_t NAME(ozm_handle_t *h, uint32_t oid, uint8_t *buf, const T *v, int32_t room, uint32_t *slot) { \
        static auto f = real<uint32_t (*)(ozm_handle_t *, uint32_t, uint8_t *, const T *, int32_t, uint32_t *)>(#NAME); \
        const uint32_t r = f(h, oid, buf, v, room, slot);                                                 \
        line(#NAME, buf, room, v ? static_cast<uint64_t>(*v) : 0, r);                                      \
        return r;                                                                                          \
    }
// The reading counterpart, for codecs that take an extra opt argument. The value is read after the
// real call, so the log shows what v holds once the decoding is done, also when the call failed.
#define KVO_IN(NAME, T)                                                                                    \
    uint32_t NAME(ozm_handle_t *h, uint32_t oid, const uint8_t *buf, T *v, int32_t room, uint32_t opt,    \
                  uint32_t *slot) {                                                                        \
        static auto f = real<uint32_t (*)(ozm_handle_t *, uint32_t, const uint8_t *, T *, int32_t, uint32_t, \
                                          uint32_t *)>(#NAME);                                             \
        const uint32_t r = f(h, oid, buf, v, room, opt, slot);                                            \
        line(#NAME, buf, room, v ? static_cast<uint64_t>(*v) : 0, r);                                      \
        return r;                                                                                          \
    }
// Like KVO_IN, for the readers of the framing fields, whose signature has no opt argument. Using
// the wrong macro would shift the arguments after room.
#define KVO_FRAME_IN(NAME, T)                                                                              \
    uint32_t NAME(ozm_handle_t *h, uint32_t oid, const uint8_t *buf, T *v, int32_t room, uint32_t *slot) { \
        static auto f = real<uint32_t (*)(ozm_handle_t *, uint32_t, const uint8_t *, T *, int32_t, uint32_t *)>(#NAME); \
        const uint32_t r = f(h, oid, buf, v, room, slot);                                                 \
        line(#NAME, buf, room, v ? static_cast<uint64_t>(*v) : 0, r);                                      \
        return r;                                                                                          \
    }

// The type has to be the codec's own, since it fixes both how many bytes are read through v and
// how they are widened for the log. A signed int8_t of -1 is logged as 18446744073709551615.
KVO_OUT(_ozm_instance_variant_marshal, int8_t)
KVO_OUT(_ozm_instance_obj_flag_marshal, uint8_t)
KVO_OUT(_ozm_variant_jump_marshal, uint32_t)
KVO_OUT(u_int8_marshal, uint8_t)
KVO_OUT(u_int16_marshal, uint16_t)
KVO_OUT(u_int32_marshal, uint32_t)
KVO_OUT(u_int64_marshal, uint64_t)
KVO_FRAME_IN(_ozm_instance_variant_unmarshal, int8_t)
KVO_FRAME_IN(_ozm_instance_obj_flag_unmarshal, uint8_t)
KVO_FRAME_IN(_ozm_variant_jump_unmarshal, uint32_t)
KVO_IN(u_int8_unmarshal, uint8_t)
KVO_IN(u_int16_unmarshal, uint16_t)
KVO_IN(u_int32_unmarshal, uint32_t)
KVO_IN(u_int64_unmarshal, uint64_t)

uint32_t char_sizeof(void) {
    static auto f = real<uint32_t (*)()>("char_sizeof");
    if (recording) calls << "char_sizeof\n";
    return f();
}

}  // extern "C"

namespace {

using kvotest::Handle;
using kvotest::Mode;

// The write-log and the block allocator between the codec calls.
ozm_write_log_fn fixture_log = nullptr;
// The handle's original hooks wait in these three while round_trip has the logging ones installed,
// and the hooks below forward to them.
ozm_alloc_fn fixture_alloc = nullptr;
ozm_release_fn fixture_release = nullptr;
// Logs the length only; the address would differ between runs. Because it writes to the same
// stream as the codecs, the file also fixes where each write-log call falls between them.
void log_write(void *ctx, const void *addr, uint32_t len, uint32_t oid) {
    if (recording) calls << "write_log " << len << "\n";
    fixture_log(ctx, addr, len, oid);
}
// The size is logged and the returned pointer is not, for the same reason. The line comes before
// the allocation, so a failed one is on record too.
void *log_alloc(void *ctx, uint32_t oid, uint32_t size) {
    if (recording) calls << "alloc " << size << "\n";
    return fixture_alloc(ctx, oid, size);
}
void log_release(void *ctx, uint32_t oid, void *mem) {
    if (recording) calls << "release\n";
    fixture_release(ctx, oid, mem);
}

// Marshal into a buffer of `room` bytes, then unmarshal what came out into
// `dst`, recording both; the slot's value closes each part.
void round_trip(Handle &h, Mode mode, const char *what, uint32_t (*out)(ozm_handle_t *, uint32_t, uint8_t *, const void *, int32_t, uint32_t *),
                uint32_t (*in)(ozm_handle_t *, uint32_t, const uint8_t *, void *, int32_t, uint32_t, uint32_t *),
                const void *src, void *dst, int32_t room) {
    // 512 bytes is also the largest room a caller may pass. The buffer is zeroed so that nothing
    // in the recording depends on old stack contents.
    uint8_t buf[512] = {};
    scratch = buf;
    // The hooks must be the handle's own at this point. If the logging ones were still installed,
    // each would be saved as its own target and call itself for ever, which is why they are put
    // back at the end of every run.
    fixture_log = h->write_log;
    fixture_alloc = h->alloc;
    fixture_release = h->release;
    h->write_log = log_write;
    h->alloc = log_alloc;
    h->release = log_release;
    uint32_t slot = 0;
    calls << "== " << what << " " << kvotest::mode_name(mode) << " room " << room << "\n";
    recording = true;
    const uint32_t n = out(h, 1, buf, src, room, &slot);
    // Off before the summary line is put together, so that only calls made by the marshal itself
    // are recorded.
    recording = false;
    calls << "marshal -> " << n << " slot " << slot << " bytes " << kvotest::hex(buf, n) << "\n";
    // Cleared so that an error left by the marshal is not reported as the unmarshal's.
    slot = 0;
    recording = true;
    // The room is the length the marshal returned, not the size of the buffer. The read also runs
    // after a marshal that failed, so the handling of that input is part of the recording.
    const uint32_t m = in(h, 1, buf, dst, static_cast<int32_t>(n), 1, &slot);
    recording = false;
    calls << "unmarshal -> " << m << " slot " << slot << "\n";
    h->write_log = fixture_log;
    h->alloc = fixture_alloc;
    h->release = fixture_release;
}

// The 64-bit FNV-1a hash: xor the byte in, then multiply, wrapping at 64 bits. Reading through
// unsigned char keeps bytes above 127 from being sign-extended, which would make the digests
// depend on the platform's char.
uint64_t digest(const std::string &text) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char ch : text) h = (h ^ ch) * 1099511628211ull;
    return h;
}

// round_trip into every buffer shorter than the form, one digest line each.
void sweep(Handle &h, Mode mode, const char *what,
           uint32_t (*out)(ozm_handle_t *, uint32_t, uint8_t *, const void *, int32_t, uint32_t *),
           uint32_t (*in)(ozm_handle_t *, uint32_t, const uint8_t *, void *, int32_t, uint32_t, uint32_t *),
           const void *src, void *dst, int32_t full) {
    // calls serves as the work buffer of each run below, so the log so far is set aside here and
    // put back afterwards.
    const std::string before = calls.str();
    std::ostringstream lines;
    // Starts at 1 and stops one short of the full length: a form of 20 bytes gives 19 digest
    // lines.
    for (int32_t room = 1; room < full; ++room) {
        // Emptied for every room, so a digest covers one run alone and a mismatch names the room
        // that changed.
        calls.str("");
        round_trip(h, mode, what, out, in, src, dst, room);
        // std::dec undoes std::hex, which would otherwise stay on the stream and print the next
        // room in hexadecimal.
        lines << what << " room " << room << " digest " << std::hex << digest(calls.str()) << std::dec << "\n";
    }
    calls.str(before + lines.str());
    // Setting the text of an ostringstream leaves the write position at the start, so without this
    // the next output would overwrite the log from its beginning.
    calls.seekp(0, std::ios_base::end);
}

// Builds the whole recording from an empty log. The order of the modes, kinds and records here is
// the order of the data file, so moving a block changes the expected text.
std::string recorded() {
    calls.str("");
    for (Mode mode : {Mode::no_block, Mode::tracked}) {
        // Each mode gets a new handle, so no tracking state or hook carries over.
        Handle h(mode);
        uint32_t slot = 0;
        for (uint32_t kind : {1u, 2u, 3u, 4u}) {
            void *u = ip_address_create(h, 1);
            void *member = nullptr;
            switch (kind) {
            case 1:
                member = ipv4_addr_create(h, 1);
                ipv4_addr_addr_set_value(h, 1, member, 0x0a000001, &slot);
                ip_address_v4_set(h, 1, u, member, &slot);
                break;
            case 2: {
                member = ipv6_addr_create(h, 1);
                uint8_t b[16];
                // Bytes 0x20 to 0x2f, all different, so that a swapped or shifted byte shows in
                // the recorded form.
                for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(0x20 + i);
                ipv6_addr_addr_set_mem(h, 1, member, b, 16, &slot);
                ip_address_v6_set(h, 1, u, member, &slot);
                break;
            }
            // The two multicast kinds are given no address, so they are recorded with the values
            // their create left.
            case 3:
                member = ipv4_maddr_create(h, 1);
                ip_address_v4m_set(h, 1, u, member, &slot);
                break;
            default:
                member = ipv6_maddr_create(h, 1);
                ip_address_v6m_set(h, 1, u, member, &slot);
                break;
            }
            // Gives 25 to 28 for kinds 1 to 4, so the recorded forms differ in this field as well.
            addr_length_length_set_value(h, 1, ip_address_length_get(h, 1, u, &slot), 24 + kind, &slot);
            // Comes after the setters, so that the form is marshalled with the flags this call
            // leaves and not with those of the single writes.
            if (mode == Mode::tracked) ip_address_set_all_state_tracking_flag(h, 1, u, 2);
            EXPECT_EQ(slot, 0u);
            const std::string what = "ip_address kind " + std::to_string(kind);
            // A fresh destination (its member is created by the read), one that
            // holds the member already, and a buffer that ends inside the form.
            void *dst = ip_address_create(h, 1);
            // The first two calls are the same on purpose: only the state of dst differs, so their
            // recordings can differ in the allocations made while reading.
            round_trip(h, mode, what.c_str(), ip_address_marshal, ip_address_unmarshal, u, dst, 512);
            round_trip(h, mode, what.c_str(), ip_address_marshal, ip_address_unmarshal, u, dst, 512);
            round_trip(h, mode, what.c_str(), ip_address_marshal, ip_address_unmarshal, u, dst, 21);
            // The room limit comes from the record's own length function, which is called with
            // recording off and adds no lines.
            sweep(h, mode, what.c_str(), ip_address_marshal, ip_address_unmarshal, u, dst,
                  static_cast<int32_t>(ip_address_len(h, 1, u)));
            ip_address_destroy(h, 1, dst);
            // Destroys the member too; it was handed to the union by the set call and has no
            // destroy of its own here.
            ip_address_destroy(h, 1, u);
        }
        void *v = vrf_info_create(h, 1);
        vrf_info_set_all(h, 1, v, 7, 3, &slot);
        vrf_name_str_set(h, 1, vrf_info_name_get(h, 1, v, &slot), "red", 3, &slot);
        if (mode == Mode::tracked) vrf_info_set_all_state_tracking_flag(h, 1, v, 1);
        void *w = vrf_info_create(h, 1);
        // Both runs read into the same w, so the short form is read over what the complete one
        // left there.
        for (int32_t room : {512, 14})
            round_trip(h, mode, "vrf_info", vrf_info_marshal, vrf_info_unmarshal, v, w, room);
        sweep(h, mode, "vrf_info", vrf_info_marshal, vrf_info_unmarshal, v, w,
              static_cast<int32_t>(vrf_info_len(h, 1, v)));
        vrf_info_destroy(h, 1, w);
        vrf_info_destroy(h, 1, v);

        // One record of each member kind, its form into a fresh destination
        // and into one that holds what the form brings.
        const auto each = [&](const char *what, void *src, void *(*create)(ozm_handle_t *, uint32_t),
                              auto marshal, auto unmarshal, auto len, void (*destroy)(ozm_handle_t *, uint32_t, void *)) {
            void *dst = create(h, 1);
            round_trip(h, mode, what, marshal, unmarshal, src, dst, 512);
            round_trip(h, mode, what, marshal, unmarshal, src, dst, 512);
            sweep(h, mode, what, marshal, unmarshal, src, dst, static_cast<int32_t>(len(h, 1, src)));
            destroy(h, 1, dst);
            destroy(h, 1, src);
        };
        void *t = timestamp_create(h, 1);
        timestamp_set_all(h, 1, t, 1700000000, 250000, &slot);
        if (mode == Mode::tracked) timestamp_set_all_state_tracking_flag(h, 1, t, 1);
        each("timestamp", t, timestamp_create, timestamp_marshal, timestamp_unmarshal, timestamp_len,
             timestamp_destroy);
        void *sc = stat_counters_create(h, 1);
        // The first value needs more than 32 bits, so a codec that handled only the low half would
        // be noticed.
        stat_counters_set_all(h, 1, sc, 0x123456789ull, 77, &slot);
        each("stat_counters", sc, stat_counters_create, stat_counters_marshal, stat_counters_unmarshal,
             stat_counters_len, stat_counters_destroy);
        void *vs = ozm_vstring_create(h, 1);
        // The length argument counts the characters without a terminator; the text has exactly 20.
        ozm_vstring_vstring_set(h, 1, vs, "text of twenty chars", 20, &slot);
        if (mode == Mode::tracked) ozm_vstring_set_all_state_tracking_flag(h, 1, vs, 2);
        each("ozm_vstring", vs, ozm_vstring_create, ozm_vstring_marshal, ozm_vstring_unmarshal, ozm_vstring_len,
             ozm_vstring_destroy);
        void *bs = kvo_bytestr_create(h, 1);
        const uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        kvo_bytestr_bytes_set_mem(h, 1, bs, bytes, sizeof bytes, &slot);
        if (mode == Mode::tracked) kvo_bytestr_set_all_state_tracking_flag(h, 1, bs, 3);
        each("kvo_bytestr", bs, kvo_bytestr_create, kvo_bytestr_marshal, kvo_bytestr_unmarshal, kvo_bytestr_len,
             kvo_bytestr_destroy);
        // Checks the setter calls above. round_trip has a slot of its own, so the errors expected
        // from short buffers do not reach this one.
        EXPECT_EQ(slot, 0u);
    }
    return calls.str();
}

TEST(NestedCalls, SameRuntimeCallsInTheSameOrder) {
    const std::string file = std::string(KVO_SOURCE_DIR) + "/tests/data/nested_calls.txt";
    const std::string now = recorded();
    // Only the presence of the variable counts, whatever its value. Skipping ends the test here,
    // so a file just written is not compared with itself and reported as a pass.
    if (getenv("KVO_WRITE_CALLS")) {
        std::ofstream(file) << now;
        GTEST_SKIP() << "wrote " << file;
    }
    std::ifstream in(file);
    // A missing data file stops the test here instead of showing up as a difference from an empty
    // text.
    ASSERT_TRUE(in) << file;
    std::stringstream want;
    want << in.rdbuf();
    // Compares the full text, so an added, missing or reordered call fails just as a changed value
    // does.
    EXPECT_EQ(now, want.str());
}

}  // namespace
