// Bundle level: the type table and its records, the node in the module list,
// the handler slot, per-handle type info, the variant dump, trace registration.
#include "support/fixture.hpp"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kvotest::Handle;
using kvotest::Mode;

// The type table order: records, then enumerations, then the flag type.
const char *const table_names[] = {
    "timestamp", "ozm_vstring", "ozm_aes_password_vstring", "ozm_aes_vstring",
    "ozm_password_vstring", "ozm_username_vstring", "if_handle", "acl_handle", "kvo_handle_name",
    "if_name", "route_map_name", "kvo_bytestr", "acl_index", "en_address", "time_second",
    "addr_length", "ipv4_addr", "ipv6_addr", "ipv4_maddr", "ipv6_maddr", "ip_address", "vrf_name",
    "vrf_info", "rg_name", "rg_info_new", "stat_counters", "ozm_binidx", "process_id",
    "pak_direction", "addr_type", "ozm_boolean", "cfg_action", "ip_proto", "proto", "proto_l4_l7",
    "link_type", "encap_type", "stat_direction", "kvo_position", "arch_type", "upd_action",
    "ruk_obj_action", "object_status", "batch_state", "channel_state"};
// The indexes split into 27 records (0 to 26), 17 enumerations (27 to 43) and one flag type (44).
// The tests below use these bounds as plain numbers, so a new type means changing them too.
constexpr int n_types = 45;
// Stops the build when the name list and the count drift apart; otherwise the loops could read
// past the end of the list.
static_assert(sizeof table_names / sizeof table_names[0] == n_types);

// Walks the linked module list and compares by name, since other bundles may be linked in too.
// Returns null when the bundle is not in the list.
ozm_bundle_node_t *bundle_node() {
    for (ozm_bundle_node_t *b = ozm_module_tot_root.first; b; b = b->link.next)
        if (strcmp(b->name, "kvo_comm") == 0) return b;
    return nullptr;
}

// Null when the bundle is not linked. The tests that index the result directly depend on it being
// there, which the first test below asserts.
ozm_type_info_t *const *table() {
    ozm_bundle_node_t *node = bundle_node();
    return node ? node->types : nullptr;
}

// Looks a symbol up by its run-time name, so one loop can reach the per-type functions and
// records. T may be an object or a function type. The result is null if the name is not visible to
// the dynamic linker, so check it before use.
template <typename T>
T *symbol(const std::string &name) {
    return reinterpret_cast<T *>(dlsym(RTLD_DEFAULT, name.c_str()));
}

TEST(TypeTable, LinkedAtLoadInTableOrderWithStaticRecords) {
    ozm_bundle_node_t *node = bundle_node();
    ASSERT_NE(node, nullptr) << "kvo_comm not in the module list";
    EXPECT_EQ(node->types[0], &_timestamp_type_info_internal);
    EXPECT_GE(ozm_module_tot_root.count, 1u);
    for (int i = 0; i < n_types; ++i) {
        SCOPED_TRACE(table_names[i]);
        const ozm_type_info_t *ti = node->types[i];
        ASSERT_NE(ti, nullptr);
        // Compares addresses and not contents: the table has to point at the exported record
        // itself, because the counters and later edits go through that one object.
        EXPECT_EQ(ti, symbol<ozm_type_info_t>(std::string("_") + table_names[i] + "_type_info_internal"));
        EXPECT_EQ(ti->magic, 0xBEEFF00Du);
        EXPECT_STREQ(ti->type_name, table_names[i]);
        EXPECT_STREQ(ti->bundle_name, "kvo_comm");
        // Index 26 is the last "type", 27 to 43 are "enum" and 44 is "flag".
        EXPECT_STREQ(ti->kind, i < 27 ? "type" : i < 44 ? "enum" : "flag");
        EXPECT_EQ(ti->runtime_slot, -1);
        EXPECT_EQ(ti->single_threaded, 0u);
        // The raw digest and its text agree.
        ASSERT_EQ(strlen(ti->digest_text), 32u);
        // Room for 32 digits and a terminator. Each step writes two digits and a terminator that
        // the next step overwrites; the last one, at offset 30, leaves its terminator at 32.
        char hex[33];
        for (int b = 0; b < 16; ++b) snprintf(hex + 2 * b, 3, "%02x", ti->digest[b]);
        EXPECT_STREQ(hex, ti->digest_text);
        ASSERT_NE(ti->varinfo, nullptr);
        EXPECT_EQ(ti->varinfo->n_variants, 1);
        EXPECT_EQ(ti->varinfo->records[0].reserved, 0u);
        if (i >= 27 && i < 44) {
            EXPECT_EQ(ti->varinfo->records[0].used_length, 16u);
            EXPECT_EQ(ti->varinfo->records[0].alloc_slop, 0u);
        }
    }
    // The table ends in a null entry after the 45 types, so code can walk it without knowing the
    // count.
    EXPECT_EQ(node->types[n_types], nullptr);
    // Spot values of the records.
    EXPECT_STREQ(_process_id_type_info_internal.digest_text, "80324f00132e6feaeda06c7346e3c648");
    EXPECT_EQ(_ip_address_type_info_internal.varinfo->records[0].used_length, 88u);
    EXPECT_EQ(_ip_address_type_info_internal.varinfo->records[0].alloc_slop, 16u);
    EXPECT_EQ(_en_address_type_info_internal.varinfo->records[0].alloc_slop, 15u);
}

TEST(TypeTable, VariantDataIndexCapPassesNonPositiveNumbersThrough) {
    // With one variant per type, a positive number ends at index 0, the sole record, while 0 and
    // negative numbers come back unchanged. A caller therefore still has to deal with a negative
    // result before using it as an index.
    const std::pair<int8_t, int32_t> cases[] = {{-128, -128}, {-1, -1}, {0, 0}, {1, 0}, {2, 0}, {127, 0}};
    for (const char *name : table_names) {
        auto *cap = symbol<int32_t(int8_t)>(std::string(name) + "_variant_data_index_cap");
        ASSERT_NE(cap, nullptr) << name;
        for (auto [variant, index] : cases) EXPECT_EQ(cap(variant), index) << name << " " << int(variant);
    }
}

TEST(HandlerSlot, RegisterReturnsThePreviousHandler) {
    // Empties the slot first, because it is global and the first register below expects no
    // previous handler.
    kvo_comm_bundle_handler_unregister();
    // Just the addresses matter, as two distinct handler values. The slot must be empty again
    // before these locals go out of scope, which the unregister calls below ensure.
    int a = 0, b = 0;
    EXPECT_EQ(kvo_comm_bundle_handler_register(&a), nullptr);
    EXPECT_EQ(kvo_comm_bundle_registered_handler, &a);
    EXPECT_EQ(kvo_comm_bundle_handler_register(&b), &a);
    EXPECT_EQ(kvo_comm_bundle_handler_unregister(), &b);
    EXPECT_EQ(kvo_comm_bundle_registered_handler, nullptr);
    EXPECT_EQ(kvo_comm_bundle_handler_unregister(), nullptr);
}

// Installed copies are found by the object id together with the digest text, not by type name. The
// result is null if no copy is installed under that pair.
ozm_type_info_t *lookup(ozm_handle_t *h, uint32_t oid, const ozm_type_info_t &ti) {
    return h->tidb_lookup(h->tidb_ctx, oid, ti.digest_text);
}

// Returns a snapshot; call it again after further work to see new values.
ozm_runtime_stats_t stats(const Handle &h) {
    ozm_runtime_stats_t s{};
    ozm_handle_get_stats(h.get(), &s);
    return s;
}

TEST(PerHandleTypeInfo, InstallsCopiesThenReusesThem) {
    // A fresh handle for each setting, so the allocation and call counts start over.
    for (bool flag : {true, false}) {
        SCOPED_TRACE(flag ? "per-handle flag on" : "per-handle flag off");
        Handle h(Mode::no_block, flag);
        uint32_t slot = 0;
        kvo_comm_typeinfo_initialize(h, 7, &slot);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(h.rec().meta_calls, 45u);
        EXPECT_EQ(stats(h).update_variant_info_calls, 45u);
        EXPECT_EQ(stats(h).update_variant_info_new, 45u);
        for (int i = 0; i < n_types; ++i) {
            const ozm_type_info_t &ti = *table()[i];
            ozm_type_info_t *copy = lookup(h, 7, ti);
            ASSERT_NE(copy, nullptr) << ti.type_name;
            ASSERT_NE(copy, &ti);
            EXPECT_EQ(copy->single_threaded, flag ? 1u : 0u);
            EXPECT_EQ(copy->runtime_slot, -1);
            EXPECT_EQ(copy->varinfo, ti.varinfo) << "copies share the static variant info";
            // Compares the part before single_threaded, because that field is set from the
            // handle's flag and may differ from the static record.
            EXPECT_EQ(memcmp(copy, &ti, offsetof(ozm_type_info_t, single_threaded)), 0);
            // The allocation for a copy extends past the struct by at least these 16 bytes, which
            // must start out zero.
            uint64_t trailing[2];
            memcpy(trailing, copy + 1, sizeof trailing);
            EXPECT_EQ(trailing[0], 0u);
            EXPECT_EQ(trailing[1], 0u);
        }

        // A second run finds all 45 and allocates nothing.
        kvo_comm_typeinfo_initialize(h, 7, &slot);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(h.rec().meta_calls, 45u);
        EXPECT_EQ(stats(h).update_variant_info_calls, 90u);
        EXPECT_EQ(stats(h).update_variant_info_new, 45u);
    }
}

TEST(PerHandleTypeInfo, MetadataFailureStopsTheWalkAndKeepsEarlierCopies) {
    Handle h(Mode::tracked, true);
    // The eleventh metadata allocation fails, so the types at indexes 0 to 9 get their copies and
    // the walk ends at index 10.
    h.rec().meta_fail_at = 11;
    uint32_t slot = 0;
    kvo_comm_typeinfo_initialize(h, 3, &slot);
    EXPECT_EQ(slot, 12u);
    EXPECT_EQ(h->stored_error, 12u);
    EXPECT_EQ(stats(h).update_variant_info_calls, 10u);
    for (int i = 0; i < n_types; ++i)
        EXPECT_EQ(lookup(h, 3, *table()[i]) != nullptr, i < 10) << table_names[i];

    // Once memory is back the walk completes, reusing the ten copies.
    h.rec().meta_fail_at = 0;
    // The failure is also stored on the handle, so it is cleared there as well as in the local
    // slot before trying again.
    ozm_clear_last_error(h);
    slot = 0;
    kvo_comm_typeinfo_initialize(h, 3, &slot);
    EXPECT_EQ(slot, 0u);
    // 10 calls from the first walk plus 45 from the second make 55, while new copies are 10 + 35 =
    // 45 because the first ten are reused.
    EXPECT_EQ(stats(h).update_variant_info_calls, 55u);
    EXPECT_EQ(stats(h).update_variant_info_new, 45u);
    EXPECT_NE(lookup(h, 3, *table()[44]), nullptr);
}

// Global because the dump takes a plain printf-like function with no context argument. Clear it
// before each dump, or lines from an earlier test are counted too.
std::vector<std::string> dumped;

// Stands in for printf as the dump's output function: formats the line, stores it and returns the
// length like printf. Lines over 255 characters would be cut in the stored text.
int record_line(const char *fmt, ...) {
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    dumped.emplace_back(line);
    return n;
}

TEST(VariantDump, TwoLinesPerTypeInTableOrder) {
    dumped.clear();
    kvo_comm_type_variant_dump(record_line);
    ASSERT_EQ(dumped.size(), 90u);
    for (int i = 0; i < n_types; ++i) {
        const ozm_variant_record_t &v = table()[i]->varinfo->records[0];
        // Type i owns entries 2 * i and 2 * i + 1, so process_id, at index 27, has its variant
        // line at 55.
        EXPECT_EQ(dumped[2 * i], "n_variants 1\n") << table_names[i];
        EXPECT_EQ(dumped[2 * i + 1], "variant 0 used length " + std::to_string(v.used_length) +
                                         " alloc slop " + std::to_string(v.alloc_slop) + "\n");
    }
    EXPECT_EQ(dumped[2 * 27 + 1], "variant 0 used length 16 alloc slop 0\n");  // process_id
    EXPECT_EQ(dumped[1], "variant 0 used length 20 alloc slop 12\n");          // timestamp
}

TEST(VariantDump, MissingVariantInfoIsReportedAndSkipped) {
    kvotest::TraceCapture trace;
    ozm_variant_info_t *saved = _vrf_info_type_info_internal.varinfo;
    // Changes the static record that the whole program shares. The saved pointer is put back
    // before the first check, so a failing assertion cannot leave the record broken for later
    // tests.
    _vrf_info_type_info_internal.varinfo = nullptr;
    dumped.clear();
    kvo_comm_type_variant_dump(record_line);
    _vrf_info_type_info_internal.varinfo = saved;
    // 44 remaining types at two lines each: the type without variant info gives no lines, and the
    // dump carries on past it.
    EXPECT_EQ(dumped.size(), 88u);
    // An assertion and not an expectation, because the checks after it read the first captured
    // line.
    ASSERT_EQ(trace.count("type variant cached info is NULL during usage dump"), 1u);
    EXPECT_EQ(trace.lines()[0].severity, ZUMLOG_ERR);
    // A search from the end limited to position 0 is a test for the prefix.
    EXPECT_EQ(trace.lines()[0].text.rfind("(ERR): ", 0), 0u);
}

TEST(TraceModule, RegistersUnderItsNameEveryTime) {
    // Registrations add up over the life of the process, so the check is relative. Two calls add
    // two entries: a repeated registration is not filtered out.
    const uint32_t before = zumlog_registration_count("ozm_kvo_comm_type");
    ozm_kvo_comm_type_trace_init();
    ozm_kvo_comm_type_trace_init();
    EXPECT_EQ(zumlog_registration_count("ozm_kvo_comm_type"), before + 2);

    // Messages then go out under that module.
    kvotest::TraceCapture trace;
    ozm_variant_info_t *saved = _timestamp_type_info_internal.varinfo;
    // Missing variant info is used here as a simple way to provoke exactly one message and see
    // which module it carries.
    _timestamp_type_info_internal.varinfo = nullptr;
    dumped.clear();
    kvo_comm_type_variant_dump(record_line);
    _timestamp_type_info_internal.varinfo = saved;
    ASSERT_EQ(trace.lines().size(), 1u);
    EXPECT_EQ(trace.lines()[0].module, "ozm_kvo_comm_type");
}

}  // namespace
