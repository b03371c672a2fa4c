// The exported functions the API entry calls by name beyond those of TypeOps:
// the members of every record type, from the catalog, and for every type its
// own functions and its members' (gets and sets with their `_cr` forms, state
// flags, element and whole-member calls, detach), each looked up once.
#pragma once

#include "fuzz/harness.hpp"
#include "type_members.hpp"

#include <string>
#include <vector>

namespace kvofuzz {

// ---- the members of every record type ------------------------------------------------------

enum class MKind {
    scalar,  // fixed-width unsigned field: get, get_value, set, set_value
    text,    // counted or fixed text: set(text, length), get(buf, size)
    array,   // fixed byte array: element and whole-member operations
    bytes,   // counted byte string: like an array, with a length of its own
    sub_enum,  // embedded enumeration (value and whole-instance set)
    sub_rec,   // embedded record (lent by get, copied in by set)
    ref,       // union reference to a separately allocated record
};

struct MemberDesc {
    const char *type;
    const char *name;
    MKind kind;
    uint32_t width = 0;  // scalar: bytes; text: bytes of the length argument (0: signed 32-bit)
    uint32_t n = 0;      // array: elements
    const char *sub = nullptr;  // sub_enum, sub_rec, ref: the member's type
    uint32_t offset = 0;        // ref: where the reference lives in the union
};

// The members as the generated headers declare them (one row a member, in
// type table order), from the catalog's member table. Length members have
// no setters of their own and are left out.
inline const std::vector<MemberDesc> &member_table() {
    using K = MKind;
    using C = kvo::catalog::Kind;
    static const std::vector<MemberDesc> all = [] {
        std::vector<MemberDesc> v;
        for (const kvo::catalog::Record &r : kvo::catalog::records) {
            for (uint32_t i = 0; i < r.n_members; ++i) {
                const kvo::catalog::Member &m = r.members[i];
                MemberDesc d{r.name, m.name, K::scalar};
                switch (m.kind) {
                case C::u8: case C::u16: case C::u32: case C::u64: d.width = m.width; break;
                case C::length: continue;
                case C::chars: d.kind = K::text; break;  // a signed 32-bit length argument
                case C::text: d.kind = K::text, d.width = m.width; break;
                case C::bytes: d.kind = K::bytes; break;
                case C::array: d.kind = K::array, d.n = m.count; break;
                case C::enumeration: d.kind = K::sub_enum, d.sub = m.sub; break;
                case C::record: d.kind = K::sub_rec, d.sub = m.sub; break;
                case C::ref: d.kind = K::ref, d.sub = m.sub, d.offset = m.offset; break;
                }
                v.push_back(d);
            }
        }
        return v;
    }();
    return all;
}

// ---- what the entry calls beyond TypeOps ------------------------------------------------------

using h_fn = void *;  // any exported function, cast at the call to its declared type

struct Member {
    const MemberDesc *d = nullptr;
    int sub = -1;  // type table index of the member's type
    h_fn get = nullptr, get_value = nullptr, set = nullptr, set_value = nullptr, set_cr = nullptr;
    h_fn flag_get = nullptr, flag_set = nullptr;
    // arrays and byte strings
    h_fn get_mem = nullptr, set_mem = nullptr, set_mem_cr = nullptr, whole_get = nullptr, whole_set = nullptr;
    h_fn set_arr = nullptr, get_arr = nullptr, len_get_value = nullptr;
    h_fn detach = nullptr;  // references
};

struct Api {
    const TypeOps *t = nullptr;
    int index = 0;
    void *create_cr = nullptr, *destroy_cr = nullptr, *set = nullptr, *clone_cr = nullptr, *copy_cr = nullptr;
    void *copyout = nullptr, *print_cr = nullptr, *toxml_cr = nullptr, *embedded = nullptr;
    void *size_of = nullptr, *all_flags = nullptr, *get_value = nullptr, *set_value = nullptr;
    void *get_cr = nullptr, *set_cr = nullptr;  // the flag type
    std::vector<Member> members;
    bool usable = false;
};

inline void *sym(const std::string &name) { return dlsym(RTLD_DEFAULT, name.c_str()); }

inline const std::vector<Api> &apis() {
    static const std::vector<Api> all = [] {
        std::vector<Api> v;
        const auto &ts = types();
        for (size_t i = 0; i < ts.size(); ++i) {
            Api a;
            a.t = &ts[i];
            a.index = static_cast<int>(i);
            const std::string &n = ts[i].name;
            a.create_cr = sym(n + "_create_cr");
            a.destroy_cr = sym(n + "_destroy_cr");
            a.set = sym(n + "_set");
            a.print_cr = sym(n + "_print_cr");
            a.toxml_cr = sym(n + "_toxml_cr");
            a.embedded = sym(n + "_set_instance_embedded");
            a.size_of = sym(n + "_sizeof");
            if (ts[i].kind == Kind::record) {
                a.clone_cr = sym(n + "_clone_cr");
                a.copy_cr = sym(n + "_copy_cr");
                a.copyout = sym(n + "_post_copyout_cleanup");
                a.all_flags = sym(n + "_set_all_state_tracking_flag");
            } else {
                a.get_value = sym(n + "_get_value");
                a.set_value = sym(n + "_set_value");
            }
            if (ts[i].kind == Kind::flag) {
                a.get_cr = sym(n + "_get_cr");
                a.set_cr = sym(n + "_set_cr");
            }
            for (const MemberDesc &d : member_table()) {
                if (n != d.type) continue;
                Member m;
                m.d = &d;
                const std::string p = n + "_" + d.name;
                const bool element = d.kind == MKind::array || d.kind == MKind::bytes;
                m.get = sym(p + "_get");
                m.get_value = sym(p + "_get_value");
                m.set = sym(p + "_set");
                m.set_value = sym(p + "_set_value");
                m.set_cr = sym(p + "_set_cr");
                m.flag_get = sym(p + "_state_flag_get");
                m.flag_set = sym(p + "_state_flag_set");
                if (element) {
                    m.get_mem = sym(p + "_get_mem");
                    m.set_mem = sym(p + "_set_mem");
                    m.set_mem_cr = sym(p + "_set_mem_cr");
                    m.whole_get = sym(p + "_state_flag_whole_get");
                    m.whole_set = sym(p + "_state_flag_whole_set");
                    m.get_arr = sym(p + "_state_flag_get_arr");
                    m.set_arr = sym(p + "_state_flag_set_arr");
                }
                if (d.kind == MKind::bytes) m.len_get_value = sym(n + "_len_get_value");
                if (d.kind == MKind::ref) m.detach = sym(p + "_get_detach");
                for (size_t j = 0; d.sub && j < ts.size(); ++j)
                    if (ts[j].name == d.sub) m.sub = static_cast<int>(j);
                if (m.flag_get && m.flag_set) a.members.push_back(m);
            }
            a.usable = ts[i].available && a.create_cr && a.destroy_cr && a.set && a.print_cr && a.toxml_cr &&
                       a.embedded && a.size_of &&
                       (ts[i].kind == Kind::record ? a.clone_cr && a.copy_cr && a.copyout && a.all_flags
                                                   : a.get_value && a.set_value);
            v.push_back(std::move(a));
        }
        return v;
    }();
    return all;
}

}  // namespace kvofuzz
