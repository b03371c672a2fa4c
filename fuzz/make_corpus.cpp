// Writes the seed corpus of the fuzz targets: make_corpus DIR writes
// DIR/<target>/<type>-m<mode>-<n> for every type the library exports.
#include "fuzz/seeds.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

// Writes each target's seeds to one file apiece under that target's own directory, replacing files
// of the same name, and ends with 1 at the first failed write or 2 on wrong usage.
int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_corpus DIR\n");
        return 2;
    }
    zumlog_set_silent(1);
    const std::string dir = argv[1];
    // The result is ignored so that a rerun into an existing directory works.
    mkdir(dir.c_str(), 0755);
    for (const char *target : {"unmarshal", "from_xml", "decode", "api"}) {
        const std::string sub = dir + "/" + target;
        mkdir(sub.c_str(), 0755);
        size_t n = 0;
        for (const auto &seed : kvofuzz::seeds(target)) {
            std::ofstream out(sub + "/" + seed.name, std::ios::binary);
            out.write(reinterpret_cast<const char *>(seed.bytes.data()),
                      static_cast<std::streamsize>(seed.bytes.size()));
            // A file that could not be opened also ends up here, since writing to an unopened
            // stream sets its error state.
            if (!out) {
                fprintf(stderr, "make_corpus: cannot write %s/%s\n", sub.c_str(), seed.name.c_str());
                return 1;
            }
            ++n;
        }
        printf("%s: %zu seeds\n", target, n);
    }
    return 0;
}
