// Replays every committed corpus input and every saved fault input of the fuzz
// targets through the same entry functions, plus the seeds of every exported
// type made afresh (types that landed after the corpus was written).
#include "fuzz/api_entry.hpp"
#include "fuzz/decode_entry.hpp"
#include "fuzz/seeds.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

using Entry = std::string (*)(const uint8_t *, size_t);

struct Target {
    const char *name;
    Entry entry;
};
void PrintTo(const Target &t, std::ostream *os) { *os << t.name; }

constexpr Target targets[] = {
    {"unmarshal", kvofuzz::run_unmarshal},
    {"from_xml", kvofuzz::run_from_xml},
    {"decode", kvofuzz::run_decode},
    {"api", kvofuzz::run_api},
};

std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<uint8_t> slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Replay : public ::testing::TestWithParam<Target> {};

TEST_P(Replay, CorpusAndSavedFaults) {
    const Target &t = GetParam();
    size_t n = 0;
    for (const char *kind : {"corpus", "regressions"}) {
        for (const auto &file : files_in(std::string(KVO_SOURCE_DIR) + "/fuzz/" + kind + "/" + t.name)) {
            // A saved fault input whose fix has not landed yet is not replayed.
            const std::string base = file.substr(file.rfind('/') + 1);
            if (std::string(kind) == "regressions" && kvofuzz::awaiting_fix().count(base)) continue;
            const auto bytes = slurp(file);
            EXPECT_EQ(t.entry(bytes.data(), bytes.size()), "") << file;
            ++n;
        }
    }
    EXPECT_GT(n, 0u) << "no corpus for " << t.name;
}

TEST_P(Replay, FreshSeedsOfEveryExportedType) {
    const Target &t = GetParam();
    for (const auto &seed : kvofuzz::seeds(t.name))
        EXPECT_EQ(t.entry(seed.bytes.data(), seed.bytes.size()), "") << seed.name;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(targets),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
