// Seed inputs of the three fuzz targets, made from the sample instances of
// every type the library exports: the committed corpus is written from these,
// and the replay test runs them as well, so types that land later are covered
// before their corpus files are.
#pragma once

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

// target: "unmarshal", "from_xml" or "decode".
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
