// Seed inputs of the fuzz targets, made from the sample instances of
// every type the library exports: the committed corpus is written from these,
// and the replay test runs them as well, so types that land later are covered
// before their corpus files are.
#pragma once

#include "fuzz/api_entry.hpp"
#include "fuzz/harness.hpp"

#include <string>
#include <utility>
#include <vector>

namespace kvofuzz {

struct Seed {
    std::string name;
    std::vector<uint8_t> bytes;
};

inline std::string hex_text(const std::vector<uint8_t> &b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i && i % 16 == 0) s += '\n';
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s + "\n";
}

// A program of the API entry that takes one instance of a type through every
// operation: member sets with readable values, marshal, unmarshal, clone,
// compare, print, XML out and in, a round trip, the error sink and the
// whole-instance set, then a failed allocation and an unmarshal after it.
inline std::vector<uint8_t> api_program(size_t index, uint8_t mode) {
    const Api &a = apis()[index];
    std::vector<uint8_t> p{mode, static_cast<uint8_t>(index)};
    auto op = [&](std::initializer_list<uint8_t> bytes) { p.insert(p.end(), bytes); };
    const auto t = static_cast<uint8_t>(index);
    op({0, t});  // create: instance 0
    for (size_t i = 0; i < a.members.size(); ++i) {
        const auto m = static_cast<uint8_t>(i);
        switch (a.members[i].d->kind) {
        case MKind::scalar: op({3, 0, m, 0, 42, 1, 0, 0, 0, 0, 0, 0, 0, 0}); break;
        case MKind::text: op({3, 0, m, 0, 5, 'k', 'v', 'o', '-', '1', 0}); break;
        case MKind::array:
        case MKind::bytes: op({3, 0, m, 0, 1, 0, 7, 6, 1, 2, 3, 4, 5, 6, 0}); break;
        case MKind::sub_enum: op({3, 0, m, 0, 1, 2, 0, 0, 0, 0}); break;
        default: break;
        }
    }
    if (a.t->kind != Kind::record) op({20, 0, 4, 1, 0});  // value (or bit) 1
    op({6, 0, 0x80, 0});              // marshal into its length: form 0
    op({7, 0, 0, 0});                 // unmarshal form 0 into a new instance
    op({8, 0, 2, 0, 0});              // clone
    op({15, 0, 1});                   // compare and hash with a clone
    op({12, 0, 0, 4, 0, 0});          // print into 1024
    op({13, 0, 0, 4, 0, 1, 0});       // XML into 1024
    op({14, 0, 0, 0});                // XML read into a new instance
    op({22, 0});                      // round trip
    op({16, 1 | 2 << 1, 1, t, 16, 0});  // error 22 stored, create_cr (the sink), cleared
    op({10, 1, 0, 0});                // whole-instance set
    op({18, 0, 7, 0, 4, 0, 0});       // the next allocation fails; unmarshal form 0 into a held instance
    op({2, 0, 0});                    // destroy
    return p;
}

// target: "unmarshal", "from_xml", "decode" or "api".
inline std::vector<Seed> seeds(const std::string &target) {
    std::vector<Seed> out;
    const auto &all = types();
    // no block; 0xDDDD; tracked; tracked with per-handle type info; tracked, option word 1
    const uint8_t modes[] = {0, 1, 2, 6, 10};
    for (size_t i = 0; i < all.size(); ++i) {
        const TypeOps &t = all[i];
        if (!t.available) continue;
        const auto index = static_cast<uint8_t>(i);
        for (uint8_t mb : modes) {
            const Mode m = Mode::of(mb);
            const std::string tag = t.name + "-m" + std::to_string(mb) + "-";
            if (target == "unmarshal") {
                int k = 0;
                for (const auto &form : sample_forms(t, m)) {
                    std::vector<uint8_t> b{index, mb};
                    b.insert(b.end(), form.begin(), form.end());
                    out.push_back({tag + std::to_string(k++), b});
                }
            } else if (target == "from_xml" && (mb == 0 || mb == 2)) {
                int k = 0;
                for (const auto &doc : sample_documents(t, m)) {
                    std::vector<uint8_t> b{index, mb};
                    b.insert(b.end(), doc.begin(), doc.end());
                    out.push_back({tag + std::to_string(k++), b});
                }
            } else if (target == "api" && (mb == 0 || mb == 2 || mb == 6)) {
                if (i < apis().size() && apis()[i].usable) out.push_back({tag + "0", api_program(i, mb)});
            } else if (target == "decode" && (mb == 0 || mb == 2)) {
                int k = 0;
                for (const auto &form : sample_forms(t, m)) {
                    const uint8_t tracked = m.tracked() ? 2 : 0;
                    std::vector<uint8_t> hex{tracked, index};
                    const std::string text = hex_text(form);
                    hex.insert(hex.end(), text.begin(), text.end());
                    out.push_back({tag + "hex-" + std::to_string(k), hex});
                    std::vector<uint8_t> raw{static_cast<uint8_t>(tracked | 1 | 4), index};
                    raw.insert(raw.end(), form.begin(), form.end());
                    out.push_back({tag + "raw-xml-" + std::to_string(k++), raw});
                }
            }
        }
    }
    return out;
}

}  // namespace kvofuzz
