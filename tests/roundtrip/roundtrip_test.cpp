// Round trips of every type of the library's type table, on untracked and
// tracked handles: marshal/unmarshal, to_xml/from_xml and (records) clone,
// each of a rich instance that gives every member a value. The types' common
// operations are found by name, as the kvo tool finds them; only the filling
// is written per type.
#include "support/fixture.hpp"

#include <kvo_comm/kvo_comm.h>

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using kvotest::Handle;
using kvotest::Mode;

namespace {

using Fill = std::function<void(ozm_handle_t *, void *, uint32_t *)>;

void text(void (*set)(ozm_handle_t *, uint32_t, void *, const char *, uint16_t, uint32_t *), ozm_handle_t *h,
          void *i, uint32_t *s, const char *t) {
    set(h, 1, i, t, static_cast<uint16_t>(strlen(t)), s);
}
void vtext(void (*set)(ozm_handle_t *, uint32_t, void *, const char *, uint32_t, uint32_t *), ozm_handle_t *h,
           void *i, uint32_t *s, const char *t) {
    set(h, 1, i, t, static_cast<uint32_t>(strlen(t)), s);
}
template <size_t N>
void bytes(void (*set)(ozm_handle_t *, uint32_t, void *, const uint8_t *, int32_t, uint32_t *), ozm_handle_t *h,
           void *i, uint32_t *s) {
    uint8_t b[N];
    for (size_t k = 0; k < N; ++k) b[k] = static_cast<uint8_t>(0xA0 + 3 * k);
    set(h, 1, i, b, static_cast<int32_t>(N), s);
}

// A value for every member of every type.
const std::map<std::string, Fill> &fills() {
    static const std::map<std::string, Fill> f = {
        {"timestamp", [](ozm_handle_t *h, void *i, uint32_t *s) { timestamp_set_all(h, 1, i, 5, 250, s); }},
        {"ozm_vstring",
         [](ozm_handle_t *h, void *i, uint32_t *s) { vtext(ozm_vstring_vstring_set, h, i, s, "a <counted> text"); }},
        {"ozm_aes_password_vstring",
         [](ozm_handle_t *h, void *i, uint32_t *s) {
             ozm_aes_password_vstring_version_set_value(h, 1, i, 3, s);
             vtext(ozm_aes_password_vstring_password_set, h, i, s, "s3cr&t");
         }},
        {"ozm_aes_vstring",
         [](ozm_handle_t *h, void *i, uint32_t *s) {
             ozm_aes_vstring_version_set_value(h, 1, i, 0x1234, s);
             vtext(ozm_aes_vstring_aes_string_set, h, i, s, "ciphered");
         }},
        {"ozm_password_vstring",
         [](ozm_handle_t *h, void *i, uint32_t *s) { vtext(ozm_password_vstring_password_set, h, i, s, "hunter2"); }},
        {"ozm_username_vstring",
         [](ozm_handle_t *h, void *i, uint32_t *s) { vtext(ozm_username_vstring_username_set, h, i, s, "admin"); }},
        {"if_handle", [](ozm_handle_t *h, void *i, uint32_t *s) { if_handle_set_all(h, 1, i, 0xDEADBEEF, s); }},
        {"acl_handle", [](ozm_handle_t *h, void *i, uint32_t *s) { text(acl_handle_name_set, h, i, s, "acl-in"); }},
        {"kvo_handle_name",
         [](ozm_handle_t *h, void *i, uint32_t *s) { text(kvo_handle_name_name_set, h, i, s, "handle 7"); }},
        {"if_name",
         [](ozm_handle_t *h, void *i, uint32_t *s) {
             if_name_name_set(h, 1, i, "GigabitEthernet0/1", 18, s);
         }},
        {"route_map_name",
         [](ozm_handle_t *h, void *i, uint32_t *s) { text(route_map_name_str_set, h, i, s, "rm-out"); }},
        {"kvo_bytestr",
         [](ozm_handle_t *h, void *i, uint32_t *s) {
             const uint8_t b[] = {0, 1, 0xFF, 0x7F, 0x80, 9};
             kvo_bytestr_bytes_set_mem(h, 1, i, b, sizeof b, s);
         }},
        {"acl_index", [](ozm_handle_t *h, void *i, uint32_t *s) { acl_index_set_all(h, 1, i, 42, s); }},
        {"en_address", [](ozm_handle_t *h, void *i, uint32_t *s) { bytes<6>(en_address_addr_set_mem, h, i, s); }},
        {"time_second",
         [](ozm_handle_t *h, void *i, uint32_t *s) { time_second_time_set(h, 1, i, "12:34:56", 8, s); }},
        {"addr_length", [](ozm_handle_t *h, void *i, uint32_t *s) { addr_length_set_all(h, 1, i, 24, s); }},
        {"ipv4_addr", [](ozm_handle_t *h, void *i, uint32_t *s) { ipv4_addr_set_all(h, 1, i, 0xC0A80001, s); }},
        {"ipv6_addr", [](ozm_handle_t *h, void *i, uint32_t *s) { bytes<16>(ipv6_addr_addr_set_mem, h, i, s); }},
        {"ipv4_maddr", [](ozm_handle_t *h, void *i, uint32_t *s) { bytes<8>(ipv4_maddr_addr_set_mem, h, i, s); }},
        {"ipv6_maddr", [](ozm_handle_t *h, void *i, uint32_t *s) { bytes<32>(ipv6_maddr_addr_set_mem, h, i, s); }},
        {"ip_address",
         [](ozm_handle_t *h, void *i, uint32_t *s) {
             void *kept = ipv4_addr_create(h, 1);  // not live afterwards: not carried
             ipv4_addr_set_all(h, 1, kept, 0x0A000001, s);
             ip_address_v4_set(h, 1, i, kept, s);
             void *v6 = ipv6_addr_create(h, 1);
             bytes<16>(ipv6_addr_addr_set_mem, h, v6, s);
             ip_address_v6_set(h, 1, i, v6, s);
             addr_length_set_all(h, 1, ip_address_length_get(h, 1, i, s), 64, s);
         }},
        {"vrf_name", [](ozm_handle_t *h, void *i, uint32_t *s) { text(vrf_name_str_set, h, i, s, "blue"); }},
        {"vrf_info",
         [](ozm_handle_t *h, void *i, uint32_t *s) {
             vrf_info_set_all(h, 1, i, 100, 7, s);
             text(vrf_name_str_set, h, vrf_info_name_get(h, 1, i, s), s, "vrf-blue");
         }},
        {"rg_name", [](ozm_handle_t *h, void *i, uint32_t *s) { text(rg_name_str_set, h, i, s, "group"); }},
        {"rg_info_new",
         [](ozm_handle_t *h, void *i, uint32_t *s) {
             rg_info_new_set_all(h, 1, i, 9, s);
             text(rg_name_str_set, h, rg_info_new_name_get(h, 1, i, s), s, "rg-9");
         }},
        {"stat_counters",
         [](ozm_handle_t *h, void *i, uint32_t *s) { stat_counters_set_all(h, 1, i, 1ull << 40, 77, s); }},
        {"ozm_binidx", [](ozm_handle_t *h, void *i, uint32_t *s) { ozm_binidx_set_all(h, 1, i, 3, 0xFFFFFFFF, s); }},
        {"channel_state",
         [](ozm_handle_t *h, void *i, uint32_t *s) {
             channel_state_set_value(h, 1, i, 0, 1, s);
             channel_state_set_value(h, 1, i, 3, 1, s);
         }},
    };
    return f;
}

// The common operations of one type, by name.
struct Ops {
    std::string name;
    bool record;
    void *(*create)(ozm_handle_t *, uint32_t);
    void (*destroy)(ozm_handle_t *, uint32_t, void *);
    uint32_t (*marshal)(ozm_handle_t *, uint32_t, uint8_t *, void *, int32_t, uint32_t *);
    uint32_t (*unmarshal)(ozm_handle_t *, uint32_t, const uint8_t *, void *, int32_t, uint32_t, uint32_t *);
    uint32_t (*to_xml)(ozm_handle_t *, uint32_t, const char *, char *, void *, uint32_t, uint8_t, uint32_t *);
    void (*from_xml)(ozm_handle_t *, uint32_t, const char *, ozm_xml_doc_t, void *, uint32_t *, char *, int32_t);
    int32_t (*compare)(void *, void *);
    void (*set_value)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *);  // enumerations
    void *(*clone_cr)(ozm_handle_t *, void *);                                  // records
};

template <class F>
void find(F &fn, const std::string &sym) {
    fn = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, sym.c_str()));
}

std::vector<Ops> table() {
    EXPECT_EQ(process_id_sizeof(), 16u);  // keeps the library linked
    std::vector<Ops> v;
    for (const ozm_bundle_node_t *b = ozm_module_tot_root.first; b != nullptr; b = b->link.next) {
        if (strcmp(b->name, "kvo_comm") != 0) continue;
        for (int i = 0; b->types[i] != nullptr; ++i) {
            Ops o{};
            o.name = b->types[i]->type_name;
            o.record = strcmp(b->types[i]->kind, "type") == 0;
            find(o.create, o.name + "_create");
            find(o.destroy, o.name + "_destroy");
            find(o.marshal, o.name + "_marshal");
            find(o.unmarshal, o.name + "_unmarshal");
            find(o.to_xml, o.name + "_to_xml");
            find(o.from_xml, o.name + "_from_xml");
            find(o.compare, o.name + "_compare");
            if (strcmp(b->types[i]->kind, "enum") == 0) find(o.set_value, o.name + "_set_value");
            if (o.record) find(o.clone_cr, o.name + "_clone_cr");
            v.push_back(o);
        }
    }
    return v;
}

const std::vector<Ops> &types() {
    static const std::vector<Ops> t = table();
    return t;
}

struct Case {
    size_t type;
    Mode mode;
};

std::vector<Case> cases(bool records_only) {
    std::vector<Case> v;
    for (size_t i = 0; i < types().size(); ++i)
        if (!records_only || types()[i].record)
            for (Mode m : {Mode::no_block, Mode::tracked}) v.push_back({i, m});
    return v;
}

class RoundTrip : public testing::TestWithParam<Case> {
  protected:
    const Ops &t = types()[GetParam().type];
    Mode mode = GetParam().mode;
    Handle h{mode};
    uint32_t slot = 0;

    void SetUp() override {
        ASSERT_TRUE(t.create && t.destroy && t.marshal && t.unmarshal && t.to_xml && t.from_xml && t.compare)
            << t.name << " lacks a common operation";
        ASSERT_TRUE(t.record ? t.clone_cr != nullptr : true) << t.name;
    }

    void *rich() {
        void *inst = t.create(h, 1);
        if (t.set_value) {
            t.set_value(h, 1, inst, 1, &slot);  // every enumeration has a value 1
        } else {
            auto it = fills().find(t.name);
            EXPECT_NE(it, fills().end()) << "no filling for " << t.name;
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
    h.expect_no_leaks();
}

TEST_P(RoundTrip, XmlOutAndIn) {
    void *src = rich();
    const std::string text = xml(src);
    ozm_xml_doc_t doc = kvotest::parse_xml(text);
    void *dst = t.create(h, 1);
    char msg[256] = "";
    t.from_xml(h, 1, ("/" + t.name).c_str(), doc, dst, &slot, msg, sizeof msg);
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
    ASSERT_NE(copy, nullptr) << h->stored_error;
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
INSTANTIATE_TEST_SUITE_P(EveryRecord, Cloning, testing::ValuesIn(cases(true)), case_name);

}  // namespace
