// Handle, error, domain, type-info, instance, mapping and trace services.
#include "support/fixture.hpp"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using kvotest::Handle;
using kvotest::TraceCapture;

// Owns a handle straight from ozm_handle_new, with nothing configured on it, so a test sees the
// defaults. The tests declare it before their other locals, so it is freed last, after the records
// that were passed to it have gone out of use.
struct RawHandle {
    ozm_handle_t *h = ozm_handle_new();
    ~RawHandle() { ozm_handle_free(h); }
};

// A record-shaped instance: header, then room for fields and state bytes.
struct Instance {
    // Stays null unless a test points it at a record. SttrOffsetsAndRaData relies on that for its
    // instance without type info, where the offset reads as 0.
    ozm_type_info_t *ti = nullptr;
    int8_t variant = 0;
    int8_t creation_variant = 0;
    uint8_t flags = 0;
    // With 8-byte pointers this brings the struct to 8 + 3 + 29 = 40 bytes, more than the 32 that
    // SttrOffsetsAndRaData expects as the base size.
    uint8_t rest[29] = {};
};

// The 20 and 12 add up to 32, the offset SttrOffsetsAndRaData expects for an instance with nothing
// recorded. Changing either number means changing those expectations too.
ozm_variant_record_t test_record = {0, 20, 12, 0, 0, 0};
ozm_variant_info_t test_varinfo = {1, &test_record};

// Builds a record by value from zeroed memory. Both texts are copied with a bound, so an overlong
// one is cut and still terminated. The varinfo is shared by every record made here, and the magic
// must be set because a record with magic 0 gets offset 0 instead of its base size.
ozm_type_info_t make_type(const char *name, const char *digest) {
    ozm_type_info_t ti{};
    ti.magic = OZM_TYPE_INFO_MAGIC;
    snprintf(ti.digest_text, sizeof ti.digest_text, "%s", digest);
    snprintf(ti.type_name, sizeof ti.type_name, "%s", name);
    ti.runtime_slot = -1;
    ti.varinfo = &test_varinfo;
    return ti;
}

TEST(HandleServices, DefaultsAndErrors) {
    RawHandle r;
    ozm_handle_t *h = r.h;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->sttr, nullptr);
    EXPECT_EQ(h->per_handle_type_info, 0u);
    EXPECT_EQ(h->cr_oid, 0u);
    EXPECT_EQ(h->hd_mapping, 0u);
    // A request for zero bytes must still give a distinct, writable pointer; the store into byte 0
    // would show an address that is not really backed, above all in a sanitizer build.
    void *zero = h->alloc(h->hook_ctx, 0, 0);
    ASSERT_NE(zero, nullptr);
    static_cast<uint8_t *>(zero)[0] = 1;  // a real byte
    h->release(h->hook_ctx, 0, zero);
    h->write_log(h->hook_ctx, &zero, 8, 0);
    h->counter_write(h->hook_ctx, &zero, 1, 0);

    uint8_t *ws = nullptr;
    uint32_t size = 0;
    ozmlib_get_handle_ws(h, &ws, &size);
    EXPECT_NE(ws, nullptr);
    EXPECT_EQ(size, 256u * 1024);
    // Size 0 is a valid request: it returns 0 for success, and the workspace then reads back as a
    // null pointer with size 0 instead of the default 256 * 1024 = 262144 bytes.
    EXPECT_EQ(ozm_handle_set_workspace_size(h, 0), 0);
    ozmlib_get_handle_ws(h, &ws, &size);
    EXPECT_EQ(ws, nullptr);
    EXPECT_EQ(size, 0u);

    // The block appears on the first ON. OFF keeps the block and only changes its marker, so code
    // holding h->sttr can still read it; NO_BLOCK is the mode that takes the pointer back to null.
    ozm_handle_set_tracking(h, OZM_TRACKING_ON);
    ASSERT_NE(h->sttr, nullptr);
    EXPECT_EQ(h->sttr->marker, OZM_STTR_MARKER_ON);
    ozm_handle_set_tracking(h, OZM_TRACKING_OFF);
    EXPECT_EQ(h->sttr->marker, OZM_STTR_MARKER_OFF);
    ozm_handle_set_sttr_marker(h, 0x1234);
    EXPECT_EQ(h->sttr->marker, 0x1234u);
    ozm_handle_set_tracking(h, OZM_TRACKING_NO_BLOCK);
    EXPECT_EQ(h->sttr, nullptr);

    ozm_store_err(h, 22);
    EXPECT_EQ(h->stored_error, 22u);
    ozm_clear_last_error(h);
    EXPECT_EQ(h->stored_error, 0u);
    uint32_t slot = 0;
    // An epoch error lands in two places, the caller's slot and the handle. After
    // set_epoch_to_slot(h, 0) the slot is left alone, which is why it is reset to 0 before the
    // second call.
    ozm_store_epoch_err(h, 43, &slot);
    EXPECT_EQ(slot, 43u);
    EXPECT_EQ(h->stored_error, 43u);
    ozm_handle_set_epoch_to_slot(h, 0);
    slot = 0;
    ozm_store_epoch_err(h, 43, &slot);
    EXPECT_EQ(slot, 0u);
    ozm_store_epoch_err(h, 43, nullptr);
}

TEST(HandleServices, DomainVariantsAndErrors) {
    RawHandle r;
    ozm_handle_t *h = r.h;
    ozm_type_info_t ts = make_type("timestamp", "d1"), pid = make_type("process_id", "d2");
    uint32_t err = 0;
    // An empty domain answers variant 0, and so does a null type info or, further down, a null
    // domain. Variant 0 therefore also stands for having no entry.
    EXPECT_EQ(ozm_domain_lookup_variant(h, h->domain, &ts, &err), 0);
    EXPECT_EQ(ozm_domain_lookup_variant(h, h->domain, nullptr, &err), 0);
    ozm_handle_set_domain_variant(h, "timestamp", -2);
    ozm_handle_set_domain_error(h, "process_id", 43);
    // Variant and error are separate settings: the type with only a variant leaves err at 0, while
    // the type with only an error reports 43 next to the default variant 0.
    EXPECT_EQ(ozm_domain_lookup_variant(h, h->domain, &ts, &err), -2);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(ozm_domain_lookup_variant(h, h->domain, &pid, &err), 0);
    EXPECT_EQ(err, 43u);
    EXPECT_EQ(ozm_domain_lookup_variant(h, h->domain, &pid, nullptr), 0);
    EXPECT_EQ(ozm_domain_lookup_variant(h, nullptr, &ts, &err), 0);
}

// Lookups are cached per type info record; every change of the domain must
// show in the next answer, and an error is reported on every lookup.
TEST(HandleServices, DomainAnswersFollowChanges) {
    RawHandle r;
    ozm_handle_t *h = r.h;
    // The copy has the same name and digest at another address. An answer cached for one record
    // must therefore not be needed for the other to be right, and neither may go stale.
    ozm_type_info_t ts = make_type("timestamp", "d1"), ts_copy = make_type("timestamp", "d1"),
                    other = make_type("if_handle", "d3");
    ozm_handle_set_domain_variant(h, "if_handle", 3);  // a domain with entries
    uint32_t err = 0;
    EXPECT_EQ(ozm_domain_lookup_variant(h, h->domain, &ts, &err), 0);  // no entry: 0, cached
    // This change follows a lookup that already answered 0 for the same record, so a cache that
    // kept its negative answers would return 0 here instead of 5.
    ozm_handle_set_domain_variant(h, "timestamp", 5);
    EXPECT_EQ(ozm_domain_lookup_variant(h, h->domain, &ts, &err), 5);
    EXPECT_EQ(ozm_domain_lookup_variant(h, h->domain, &ts_copy, &err), 5);
    ozm_handle_set_domain_variant(h, "timestamp", -1);
    EXPECT_EQ(ozm_domain_lookup_variant(h, h->domain, &ts, &err), -1);
    EXPECT_EQ(ozm_domain_lookup_variant(h, h->domain, &other, &err), 3);
    ozm_handle_set_domain_error(h, "timestamp", 22);
    // The second round asks again with nothing changed in between. With err cleared each time, it
    // shows that a repeated answer brings the error along as well as the variant.
    for (int i = 0; i < 2; ++i) {
        err = 0;
        EXPECT_EQ(ozm_domain_lookup_variant(h, h->domain, &ts, &err), -1);
        EXPECT_EQ(err, 22u);
    }
    // Error 0 removes only the error. The variant -1 set earlier survives, and so does the 3 of
    // the unrelated type.
    ozm_handle_set_domain_error(h, "timestamp", 0);
    err = 0;
    EXPECT_EQ(ozm_domain_lookup_variant(h, h->domain, &ts, &err), -1);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(ozm_domain_lookup_variant(h, h->domain, &other, &err), 3);
}

// Installs copies of every type it is told about, as a bundle's initializer does.
std::vector<ozm_type_info_t *> *install_list = nullptr;
// Counts runs of either initializer, so a test can tell whether a lookup found a record or had to
// run one. It is a global and must be reset before use.
int init_calls = 0;
// Installs the whole list whichever type triggered the call. The assertion inside returns from
// this function only, not from the test that led here.
void install(ozm_handle_t *h, uint32_t oid, uint32_t *) {
    ++init_calls;
    for (ozm_type_info_t *ti : *install_list) {
        auto *copy = static_cast<ozm_type_info_t *>(h->meta_alloc(h->meta_ctx, 0xFFFFFFFFu, sizeof *ti + 16));
        ASSERT_NE(copy, nullptr);
        *copy = *ti;
        // The key text passed is the copy's own, not the source's, so it lives as long as the
        // record it names. The source records are locals of the test.
        h->tidb_insert(h->tidb_ctx, oid, copy->digest_text, copy);
        ozm_update_variant_info(h, oid, copy, ti, 1);
    }
}
void install_nothing(ozm_handle_t *, uint32_t, uint32_t *) { ++init_calls; }

TEST(HandleServices, TypeInfoCopiesAreInstalledOnceAndFreedWithTheHandle) {
    RawHandle r;
    ozm_handle_t *h = r.h;
    ozm_type_info_t a = make_type("a", "aaaa"), b = make_type("b", "bbbb");
    std::vector<ozm_type_info_t *> list{&a, &b};
    install_list = &list;
    init_calls = 0;
    // The first lookup runs install, which brings in both a and b. The lookup of b must then find
    // its copy already there, so init_calls stays at 1 through all three lookups.
    ozm_type_info_t *ca = ozm_type_info_ptr_get(h, 1, &a, install);
    ASSERT_NE(ca, &a);
    EXPECT_STREQ(ca->digest_text, "aaaa");
    ozm_type_info_t *cb = ozm_type_info_ptr_get(h, 1, &b, install);
    EXPECT_NE(cb, &b);
    EXPECT_EQ(ozm_type_info_ptr_get(h, 1, &a, install), ca);
    EXPECT_EQ(init_calls, 1);
    ozm_runtime_stats_t st;
    ozm_handle_get_stats(h, &st);
    // Two records in the list give two update calls, and both count as new because neither was
    // known to the handle before.
    EXPECT_EQ(st.update_variant_info_calls, 2u);
    EXPECT_EQ(st.update_variant_info_new, 2u);

    ozm_type_info_t c = make_type("c", "cccc");
    EXPECT_EQ(ozm_type_info_ptr_get(h, 1, &c, install_nothing), &c) << "nothing installed: the static record";
    EXPECT_EQ(init_calls, 2);
    // Without an initializer there is nothing to run, so the caller's own record comes back and
    // init_calls stays at 2.
    EXPECT_EQ(ozm_type_info_ptr_get(h, 1, &c, nullptr), &c);
    // The list is a local of this test, so the global pointer to it is cleared before it goes out
    // of scope.
    install_list = nullptr;
    // The copies came from the default metadata allocator: the handle frees
    // them (the sanitizer build checks for leaks).
}

TEST(InstanceServices, HeaderBytes) {
    Instance inst;
    inst.variant = -5;
    inst.flags = 0x28;
    EXPECT_EQ(ozm_get_instance_variant(&inst, 1, 0), -5);
    EXPECT_EQ(ozm_get_instance_variant(nullptr, 1, 0), 0);
    EXPECT_EQ(ozm_get_instance_modified(&inst, 1, 0), 0);
    // The last argument is the new value of the modified bit. Setting it turns 0x28 into 0x28 |
    // 0x80 = 0xA8, and clearing it gives 0x28 back, so the other flag bits must survive both ways.
    ozm_set_instance_modified(&inst, 0, 1, 1);
    EXPECT_EQ(inst.flags, 0xA8);
    EXPECT_EQ(ozm_get_instance_modified(&inst, 0, 1), 1);
    EXPECT_EQ(ozm_get_instance_obj_flag(&inst, 1, 0), 0xA8);
    ozm_set_instance_modified(&inst, 1, 1, 0);
    EXPECT_EQ(inst.flags, 0x28);
    // Null is accepted throughout: the setter does nothing and the getters answer 0.
    ozm_set_instance_modified(nullptr, 1, 0, 1);
    EXPECT_EQ(ozm_get_instance_modified(nullptr, 1, 0), 0);
    EXPECT_EQ(ozm_get_instance_obj_flag(nullptr, 1, 0), 0);
}

TEST(InstanceServices, OidMappings) {
    Handle h;
    Instance mapped, failing, plain;
    ozm_handle_map_oid(h, &mapped, 2, 0);
    ozm_handle_map_oid(h, &failing, 0, 16);
    EXPECT_EQ(mapped.flags, OZM_IFLAG_OID_MAPPED);
    uint32_t err = 0;
    // The mapping was made with a count of 2, so two calls answer 0 and the third answers 1. After
    // that the address is unknown, and an unknown instance also answers 1, as plain does below.
    EXPECT_EQ(ozm_request_oid_mapping_destroy(h, 0, &mapped, &err), 0);
    EXPECT_EQ(ozm_request_oid_mapping_destroy(h, 0, &mapped, &err), 0);
    EXPECT_EQ(ozm_request_oid_mapping_destroy(h, 0, &mapped, &err), 1) << "last reference released";
    EXPECT_EQ(ozm_request_oid_mapping_destroy(h, 0, &mapped, &err), 1) << "forgotten";
    EXPECT_EQ(err, 0u);
    // A mapping made with an error answers 0 and puts that error, here 16, into the slot. The
    // successful calls before it left err at 0.
    EXPECT_EQ(ozm_request_oid_mapping_destroy(h, 0, &failing, &err), 0);
    EXPECT_EQ(err, 16u);
    EXPECT_EQ(ozm_request_oid_mapping_destroy(h, 0, &plain, nullptr), 1);

    err = 0;
    EXPECT_EQ(ozm_hd_mapping_destroy(h, 0, &plain, &err), 0);
    ozm_handle_set_hd_mapping_error(h, 5);
    EXPECT_EQ(ozm_hd_mapping_destroy(h, 0, &plain, &err), 5);
    EXPECT_EQ(err, 5u);
    uint32_t slot = 0;
    EXPECT_EQ(ozmlib_adjust_variant(h, 0, &plain, nullptr, 0, &slot), 0);
    ozm_runtime_stats_t st;
    ozm_handle_get_stats(h, &st);
    // Four calls for mapped, one for failing and one for plain make 6: calls that fail or find no
    // mapping are counted too.
    EXPECT_EQ(st.oid_mapping_destroy_calls, 6u);
    EXPECT_EQ(st.hd_mapping_destroy_calls, 2u);
    EXPECT_EQ(st.adjust_variant_calls, 1u);
}

TEST(InstanceServices, SttrOffsetsAndRaData) {
    Handle h;
    ozm_type_info_t ti = make_type("t", "tttt");
    Instance a, b, c;
    a.ti = b.ti = &ti;
    EXPECT_EQ(ozmlib_get_sttr_offset(h, 0, &a), 32u) << "unknown instance: its base size";
    EXPECT_EQ(ozmlib_get_sttr_offset(h, 0, &c), 0u) << "no type info";
    // A copy with only the magic changed, so the 0 that follows can come from nothing but the
    // magic check.
    ozm_type_info_t broken = ti;
    broken.magic = 0;
    c.ti = &broken;
    EXPECT_EQ(ozmlib_get_sttr_offset(h, 0, &c), 0u);
    // The recorded offset wins over the base size and belongs to one instance: b has the same type
    // and still answers 32. The large value shows that all 32 bits are kept.
    EXPECT_EQ(ozmlib_update_sttr_offset(h, 0, &a, 0xFFFFFFF0u), 0);
    EXPECT_EQ(a.flags, OZM_IFLAG_STTR_OFFSET);
    EXPECT_EQ(ozmlib_get_sttr_offset(h, 0, &a), 0xFFFFFFF0u);
    EXPECT_EQ(ozmlib_get_sttr_offset(h, 0, &b), 32u);

    // Both outputs start at 1, so the zeros read back prove that a lookup with no data writes
    // them.
    uint64_t ra = 1;
    uint8_t flag = 1;
    EXPECT_EQ(ozmlib_get_ra_data(h, 0, &b, &ra, &flag), 0u);
    EXPECT_EQ(ra, 0u);
    EXPECT_EQ(flag, 0u);
    ozm_handle_set_ra_data(h, &b, 0xABCDEF, 7);
    EXPECT_EQ(b.flags, OZM_IFLAG_RA_DATA);
    ozmlib_get_ra_data(h, 0, &b, &ra, &flag);
    EXPECT_EQ(ra, 0xABCDEFu);
    EXPECT_EQ(flag, 7);
    EXPECT_EQ(ozmlib_update_ra_all(h, 0, &b, 9, 1), 0u);
    ozmlib_get_ra_data(h, 0, &b, &ra, &flag);
    EXPECT_EQ(ra, 9u);
    EXPECT_EQ(flag, 1);

    // Dropping the hd mapping forgets what was kept for the address.
    uint32_t err = 0;
    EXPECT_EQ(ozm_hd_mapping_destroy(h, 0, &a, &err), 0);
    EXPECT_EQ(ozmlib_get_sttr_offset(h, 0, &a), 32u);
    EXPECT_EQ(ozm_hd_mapping_destroy(h, 0, &b, &err), 0);
    ozmlib_get_ra_data(h, 0, &b, &ra, &flag);
    EXPECT_EQ(ra, 0u);
}

TEST(Trace, RegistrationAndCapture) {
    uint16_t id1 = 0, id2 = 0, other = 0;
    uint32_t word = 0;
    // Registrations add up for the whole process, so the test compares with a starting count.
    // Registering one name twice yields the same id but raises the count by 2.
    uint32_t before = zumlog_registration_count("platform_test_module");
    EXPECT_EQ(zumlog_module_init_fn("platform_test_module", &id1, &word), 0);
    EXPECT_EQ(zumlog_module_init_fn("platform_test_module", &id2, &word), 0);
    EXPECT_EQ(zumlog_module_init_fn("platform_test_other", &other, &word), 0);
    EXPECT_NE(id1, 0);
    EXPECT_EQ(id1, id2);
    EXPECT_NE(other, id1);
    EXPECT_EQ(zumlog_registration_count("platform_test_module"), before + 2);
    EXPECT_EQ(zumlog_registration_count("never_registered"), 0u);

    TraceCapture cap;
    zumlog_wrapper(id1, ZUMLOG_ERR, 0, "(ERR): error in %s create: %s", "timestamp", "No memory");
    // No module in this test holds this id. The line is still captured, under the module name
    // zumlog.
    zumlog_wrapper(60000, ZUMLOG_INFO, 0, "(info): %d", 5);
    std::string long_text(3000, 'x');
    zumlog_wrapper(other, ZUMLOG_DEBUG, 0, "%s", long_text.c_str());
    // Stops the test on a wrong count, since the checks below index the lines.
    ASSERT_EQ(cap.lines().size(), 3u);
    EXPECT_EQ(cap.lines()[0].module, "platform_test_module");
    EXPECT_EQ(cap.lines()[0].severity, ZUMLOG_ERR);
    EXPECT_EQ(cap.lines()[0].text, "(ERR): error in timestamp create: No memory");
    EXPECT_EQ(cap.lines()[1].module, "zumlog");
    EXPECT_EQ(cap.lines()[2].text, long_text) << "long lines are not cut";
}

TEST(Trace, ConcurrentRegistrationAndTracing) {
    TraceCapture cap;
    const uint32_t before = zumlog_registration_count("platform_test_threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                uint16_t id = 0;
                uint32_t word = 0;
                zumlog_module_init_fn("platform_test_threads", &id, &word);
                zumlog_wrapper(id, ZUMLOG_DEBUG, 0, "(debug): %d", i);
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(cap.lines().size(), 800u);
    EXPECT_EQ(zumlog_registration_count("platform_test_threads"), before + 800) << "threads that ended";
}

// Each thread counts its own registrations; a count adds up those of the
// threads still running, of those that ended, and of modules in turn.
TEST(Trace, RegistrationsAreCountedAcrossThreads) {
    const char *a = "platform_test_count_a", *b = "platform_test_count_b";
    const uint32_t a0 = zumlog_registration_count(a), b0 = zumlog_registration_count(b);
    std::atomic<int> ready{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            uint16_t id = 0;
            uint32_t word = 0;
            for (int i = 0; i < 100; ++i) {
                zumlog_module_init_fn(a, &id, &word);
                if (t == 0 && i % 10 == 0) zumlog_module_init_fn(b, &id, &word);  // alternating modules
            }
            ready.fetch_add(1);
            while (!done.load()) std::this_thread::yield();
        });
    while (ready.load() < 3) std::this_thread::yield();
    EXPECT_EQ(zumlog_registration_count(a), a0 + 300) << "threads still running";
    EXPECT_EQ(zumlog_registration_count(b), b0 + 10);
    done = true;
    for (auto &t : threads) t.join();
    uint16_t id = 0;
    uint32_t word = 0;
    zumlog_module_init_fn(a, &id, &word);
    EXPECT_EQ(zumlog_registration_count(a), a0 + 301) << "threads that ended, and this one";
    EXPECT_EQ(zumlog_registration_count(b), b0 + 10);
}

std::string file_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a statement writes on stderr (file descriptor 2).
template <class F>
std::string stderr_of(F &&f) {
    const std::string path = ::testing::TempDir() + "trace_stderr_" + std::to_string(getpid());
    fflush(stderr);
    const int saved = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    f();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text = file_text(path);
    unlink(path.c_str());
    return text;
}

TEST(Trace, OutputAndLeastSeverity) {
    uint16_t id = 0;
    uint32_t word = 0;
    zumlog_module_init_fn("platform_test_output", &id, &word);
    const std::string file = ::testing::TempDir() + "trace_out_" + std::to_string(getpid());
    auto lines = [&] {
        zumlog_wrapper(id, ZUMLOG_ERR, 0, "(ERR): Reallocating resource for %s", "kvo_bytestr");
        zumlog_wrapper(id, ZUMLOG_INFO, 0, "(info): %d", 6);
        zumlog_wrapper(id, ZUMLOG_DEBUG, 0, "(debug): %d", 7);
    };
    const std::string err = "platform_test_output: (ERR): Reallocating resource for kvo_bytestr\n";
    const std::string info = "platform_test_output: (info): 6\n";
    const std::string debug = "platform_test_output: (debug): 7\n";
    struct Case {
        const char *where;  // "file": the temporary file
        int least;
        std::string on_stderr, in_file;
    } cases[] = {
        {nullptr, ZUMLOG_DEBUG, "", ""},  // nowhere: the default
        {"", ZUMLOG_DEBUG, "", ""},
        {"stderr", ZUMLOG_FATAL, "", ""},
        {"stderr", ZUMLOG_ERR, err, ""},
        {"stderr", ZUMLOG_DEBUG, err + info + debug, ""},
        {"file", ZUMLOG_INFO, "", err + info},
        {"file", ZUMLOG_DEBUG, "", err + info + debug},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.where ? c.where : "null") + " " + std::to_string(c.least));
        unlink(file.c_str());
        const bool to_file = c.where && std::string(c.where) == "file";
        ASSERT_EQ(zumlog_set_output(to_file ? file.c_str() : c.where, c.least), 0);
        EXPECT_EQ(stderr_of(lines), c.on_stderr);
        ASSERT_EQ(zumlog_set_output(nullptr, ZUMLOG_FATAL), 0);  // closes the file
        EXPECT_EQ(file_text(file), c.in_file);
    }
    unlink(file.c_str());

    // Silenced or captured: nothing reaches the output.
    ASSERT_EQ(zumlog_set_output("stderr", ZUMLOG_DEBUG), 0);
    zumlog_set_silent(1);
    EXPECT_EQ(stderr_of(lines), "");
    zumlog_set_silent(0);
    {
        TraceCapture cap;
        EXPECT_EQ(stderr_of(lines), "");
        EXPECT_EQ(cap.lines().size(), 3u) << "the hook sees every severity";
    }
    // Refused: the output stays as it was.
    EXPECT_EQ(zumlog_set_output("stderr", 8), 22);
    EXPECT_EQ(zumlog_set_output("stderr", -1), 22);
    EXPECT_EQ(zumlog_set_output("/nonexistent-dir/trace", ZUMLOG_DEBUG), ENOENT);
    EXPECT_EQ(stderr_of(lines), err + info + debug);
    ASSERT_EQ(zumlog_set_output(nullptr, ZUMLOG_FATAL), 0);
    EXPECT_EQ(stderr_of(lines), "");
}

// The environment chooses the output of a process that made no choice itself.
TEST(TraceDeathTest, OutputFromTheEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this body again: it takes the parent's file name.
    if (getenv("KVO_TEST_TRACE_FILE") == nullptr)
        setenv("KVO_TEST_TRACE_FILE", (::testing::TempDir() + "trace_env_" + std::to_string(getpid())).c_str(), 1);
    const std::string file = getenv("KVO_TEST_TRACE_FILE");
    struct Case {
        const char *where, *level;
        const char *expected;  // in the file
    } cases[] = {
        {"file", nullptr, "zumlog: (ERR): e\nzumlog: (info): i\nzumlog: (debug): d\n"},
        {"file", "info", "zumlog: (ERR): e\nzumlog: (info): i\n"},
        {"file", "3", "zumlog: (ERR): e\n"},
        {"file", "fatal", ""},
        {"file", "loud", ""},  // not a severity: the default stays
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level ? c.level : "no level");
        unlink(file.c_str());
        setenv("OZM_TRACE", file.c_str(), 1);
        if (c.level)
            setenv("OZM_TRACE_LEVEL", c.level, 1);
        else
            unsetenv("OZM_TRACE_LEVEL");
        EXPECT_EXIT(
            {
                zumlog_wrapper(0, ZUMLOG_ERR, 0, "(ERR): e");
                zumlog_wrapper(0, ZUMLOG_INFO, 0, "(info): i");
                zumlog_wrapper(0, ZUMLOG_DEBUG, 0, "(debug): d");
                exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(file_text(file), c.expected);
    }
    unsetenv("OZM_TRACE");
    unsetenv("OZM_TRACE_LEVEL");
    unlink(file.c_str());
}

TEST(TraceDeathTest, FatalMessageAborts) {
    uint16_t id = 0;
    uint32_t word = 0;
    zumlog_module_init_fn("platform_test_fatal", &id, &word);
    EXPECT_DEATH(zumlog_wrapper(id, ZUMLOG_FATAL, 0, "(FATAL): %s", "Corrupted OZM Handle"),
                 "platform_test_fatal: \\(FATAL\\): Corrupted OZM Handle");
    // Also when captured, silenced or written to a file: the line still reaches stderr.
    EXPECT_DEATH(
        {
            TraceCapture cap;
            zumlog_set_silent(1);
            zumlog_wrapper(id, ZUMLOG_FATAL, 0, "(FATAL): tinfo is null or corrupted");
        },
        "tinfo is null or corrupted");
    const std::string file = ::testing::TempDir() + "trace_fatal_" + std::to_string(getpid());
    EXPECT_DEATH(
        {
            zumlog_set_output(file.c_str(), ZUMLOG_DEBUG);
            zumlog_wrapper(id, ZUMLOG_FATAL, 0, "(FATAL): %s", "Corrupted OZM Handle");
        },
        "platform_test_fatal: \\(FATAL\\): Corrupted OZM Handle");
    EXPECT_EQ(file_text(file), "platform_test_fatal: (FATAL): Corrupted OZM Handle\n");
    unlink(file.c_str());
}

}  // namespace
