// The kvo tool: types, variants, manifest (also on damaged files), usage.
#include "support/tool_run.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kvo_run::Result;
using kvo_run::Tool;
using kvo_run::slurp;
using kvo_run::temp_path;

Result kvo(const std::string &args) { return kvo_run::kvo(args, ""); }

// A final newline adds no empty element: "a\nb\n" gives two lines. The counts below rely on that.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// One line on stderr, starting "kvo: ".
void expect_one_error_line(const Result &r) {
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // search the rest of the text.
    EXPECT_EQ(r.err.rfind("kvo: ", 0), 0u) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
}

TEST_F(Tool, TypesListsTheTableFromTheLibrary) {
    Result r = kvo("types");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> l = lines(r.out);
    // One heading and 45 types, so the type with number i stands at l[1 + i].
    ASSERT_EQ(l.size(), 1u + 45u);
    EXPECT_EQ(l[0], " # name                     kind digest                           siz len slp");
    // The size column is the sum of the two after it: 20 + 12 = 32 here, 88 + 16 = 104 for
    // ip_address and 16 + 0 = 16 for process_id.
    EXPECT_EQ(l[1], " 0 timestamp                type df3c9f979f0250729a6f112391dfbca9  32  20  12");
    EXPECT_EQ(l[1 + 20], "20 ip_address               type 90c81dc89d8586184953580d8b3eb262 104  88  16");
    EXPECT_EQ(l[1 + 27], "27 process_id               enum 80324f00132e6feaeda06c7346e3c648  16  16   0");
    EXPECT_EQ(l[1 + 44], "44 channel_state            flag 47ae525f2f8f5d080627e4d981e2f364  24  16   8");
}

TEST_F(Tool, VariantsPrintsTheDump) {
    Result r = kvo("variants");
    ASSERT_EQ(r.status, 0) << r.err;
    // Each type's name, then the library's two lines for it.
    std::vector<std::string> l = lines(r.out);
    // Three lines for each type put the name of type i at 3 * i: process_id, number 27, starts at
    // l[81] and its variant line is l[83].
    ASSERT_EQ(l.size(), 3u * 45u);
    EXPECT_EQ(l[0], "timestamp");
    EXPECT_EQ(l[1], "  n_variants 1");
    EXPECT_EQ(l[2], "  variant 0 used length 20 alloc slop 12");
    EXPECT_EQ(l[3 * 27], "process_id");
    EXPECT_EQ(l[3 * 27 + 2], "  variant 0 used length 16 alloc slop 0");
    EXPECT_EQ(l[3 * 44], "channel_state");
}

TEST_F(Tool, ManifestOfTheLinkedLibrary) {
    // The same expectations hold without a path and with the library's path given, so both ways
    // must reach the same records.
    for (const std::string args : {"manifest", "manifest '" KVO_LIB_FILE "'"}) {
        SCOPED_TRACE(args);
        Result r = kvo(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> l = lines(r.out);
        // Two opening lines, 45 types, the heading of record 2 and six lines of its text make 54,
        // so the highest index used below, 53, exists.
        ASSERT_GE(l.size(), 2u + 45 + 1 + 6);
        EXPECT_EQ(l[0], "record 1: kind 2 (type manifest), 3619 bytes");
        EXPECT_EQ(l[1], "# kvo_comm.vorlin");
        EXPECT_EQ(l[2], "1fae87d7fe0fc623da34441a83b0ff92:e8e35db6f619a62a0a061604dc658d1atype000:00024N");
        // Found by content instead of by index. The newlines on both sides make it match a whole
        // line only.
        EXPECT_NE(r.out.find("\n80324f00132e6feaeda06c7346e3c648:0b34ed948e27b88240c7d85a806c0bb0enum000:00016N\n"),
                  std::string::npos);
        // Only the prefix is compared, as the byte count after it is left open. Index 47 follows
        // from the 2 + 45 lines of the first record.
        EXPECT_EQ(l[47].rfind("record 2: kind 1 (build record), ", 0), 0u) << l[47];
        EXPECT_EQ(l[48], "kvo_comm");
        EXPECT_EQ(l[49].rfind("built by: ", 0), 0u);
        EXPECT_EQ(l[53].rfind("comment: ", 0), 0u);
    }
}

// Minimal ELF64 little-endian access, to damage chosen fields of a copy.
struct Elf {
    std::string image;
    // memcpy allows offsets that are not aligned for T. Bytes are taken in host order, so the host
    // has to be little-endian like the file, and the caller must keep at + sizeof(T) within the
    // image.
    template <typename T>
    T get(size_t at) const {
        T v;
        memcpy(&v, image.data() + at, sizeof v);
        return v;
    }
    template <typename T>
    void put(size_t at, T v) {
        memcpy(image.data() + at, &v, sizeof v);
    }
    // Offset of the section header named `name`.
    size_t header(const char *name) const {
        // Fixed places in the ELF64 header: the file offset of the section header table, then the
        // size of one entry, the number of entries and the index of the section that holds the
        // names.
        const auto shoff = get<uint64_t>(0x28);
        const auto entsize = get<uint16_t>(0x3a), num = get<uint16_t>(0x3c), strndx = get<uint16_t>(0x3e);
        // The name table's own header is entry strndx; 0x18 into a section header is the file
        // offset of its contents. With 64-byte entries and index 30 the field is read at shoff +
        // 1920 + 24.
        const auto names = get<uint64_t>(shoff + strndx * entsize + 0x18);
        for (size_t i = 0; i < num; ++i) {
            const size_t h = shoff + i * entsize;
            // The first field of a section header is the offset of its name within the name table.
            // c_str() keeps a zero byte after the image, which ends the comparison.
            if (strcmp(image.c_str() + names + get<uint32_t>(h), name) == 0) return h;
        }
        // Zero can stand for "not found" because the ELF header occupies offset 0, so no section
        // header starts there.
        return 0;
    }
};

TEST_F(Tool, ManifestRejectsDamagedFilesWithOneLine) {
    const Elf lib{slurp(KVO_LIB_FILE)};
    // Makes sure that the 4096-byte cut below really shortens the file.
    ASSERT_GT(lib.image.size(), 4096u);
    const size_t quelm = lib.header(".quelm");
    ASSERT_NE(quelm, 0u);
    // File offset of the section's contents, where the first record begins.
    const uint64_t quelm_off = lib.get<uint64_t>(quelm + 0x18);

    struct Case {
        const char *what;
        std::string image;
        // A part of the error line that must appear, so each case has to fail at its own check and
        // not merely fail.
        const char *reason;
    };
    std::vector<Case> cases;
    // Each case changes a copy of the intact image, so damage does not add up from one case to the
    // next.
    auto damaged = [&](const char *what, const char *reason, auto change) {
        Elf e = lib;
        change(e);
        cases.push_back({what, e.image, reason});
    };
    cases.push_back({"empty", "", "not an ELF file"});
    cases.push_back({"text", "hello, this is no library\n", "not an ELF file"});
    // The literal is split because E is a hex digit and "\x7fELF" would read it as part of the
    // escape.
    cases.push_back({"magic only", std::string("\x7f" "ELF", 4), "not an ELF file"});
    // An ELF64 header takes 64 bytes, so 40 keep the magic but end inside the header.
    cases.push_back({"header cut", lib.image.substr(0, 40), "truncated ELF header"});
    // Every cut keeps the whole ELF header and loses at least the last byte of the file. The
    // answer expected for size - 1 needs the section header table to run to the end of the file.
    for (size_t cut : {size_t{64}, size_t{4096}, lib.image.size() / 2, lib.image.size() - 1})
        cases.push_back({"cut", lib.image.substr(0, cut), "section headers lie outside the file"});
    // The offset is 2^64 - 9. Adding one 64-byte header wraps to 55, so a bounds check that adds
    // first and compares afterwards would let it pass.
    damaged("section headers far away", "section headers lie outside the file",
            [](Elf &e) { e.put<uint64_t>(0x28, ~0ull - 8); });
    // 0xfff0 is 65520 entries; at 64 bytes each the table would need about 4 MB behind its offset.
    damaged("too many sections", "section headers lie outside the file",
            [](Elf &e) { e.put<uint16_t>(0x3c, 0xfff0); });
    damaged("name table index outside", "no section name table",
            [](Elf &e) { e.put<uint16_t>(0x3e, 0xfff0); });
    // The name offset points far beyond the name table, so the section can no longer be found by
    // its name.
    damaged("no such section", "no .quelm section", [&](Elf &e) { e.put<uint32_t>(quelm, 0xffffff00u); });
    damaged("section past the end", ".quelm section lies outside the file",
            [&](Elf &e) { e.put<uint64_t>(quelm + 0x20, ~0ull); });
    // The record starts with its 32-bit length, and its text follows 8 bytes in. A length near
    // 2^32 also wraps if it is added in 32 bits.
    damaged("record length past the section", "length outside the section",
            [&](Elf &e) { e.put<uint32_t>(quelm_off, 0xfffffff0u); });
    // Overwrites the last of the record's 3619 bytes, at section offset 3626, where the
    // terminating zero belongs.
    damaged("text not terminated", "text is not terminated",
            [&](Elf &e) { e.image[quelm_off + 8 + 3619 - 1] = 'x'; });
    // 3619 bytes of text padded to a multiple of four make 3620. The section then ends 4 bytes
    // into the second record's 8-byte header.
    damaged("header cut inside the section", "truncated header",
            [&](Elf &e) { e.put<uint64_t>(quelm + 0x20, 8 + 3620 + 4); });

    const std::string path = temp_path("damaged");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary stream closes at the end of the statement, so the whole image is written
        // before the tool opens the path. Opening it also truncates the previous case's file.
        std::ofstream(path, std::ios::binary) << c.image;
        Result r = kvo("manifest '" + path + "'");
        EXPECT_EQ(r.status, 1) << r.err;
        expect_one_error_line(r);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    std::remove(path.c_str());

    // A path that does not exist and a directory. The reason is left open here; only the status
    // and the single error line are fixed.
    for (const char *other : {"/nonexistent/libkvo_comm.so", "/"}) {
        Result r = kvo(std::string("manifest ") + other);
        EXPECT_EQ(r.status, 1) << other;
        expect_one_error_line(r);
    }
}

TEST_F(Tool, UsageErrorsAndOptions) {
    struct Case {
        const char *args;
        int status;
        const char *out;  // stdout starts with this
    };
    const Case cases[] = {
        {"--version", 0, "kvo 1."},
        {"--help", 0, "usage: kvo COMMAND"},
        {"", 2, ""},
        {"frobnicate", 2, ""},
        {"types extra", 2, ""},
        {"variants extra", 2, ""},
        {"manifest a b", 2, ""},
        {"encode", 2, ""},
        {"decode", 2, ""},
    };
    // Usage errors exit with 2, where an unreadable or damaged file exits with 1. Errors leave
    // stdout empty and successful options leave stderr empty.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        Result r = kvo(c.args);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.out, "");
            expect_one_error_line(r);
        }
    }
    Result help = kvo("--help");
    // Each command must be listed in the general help behind two spaces and must answer --help
    // itself, without needing its other arguments.
    for (const char *cmd : {"types", "variants", "manifest", "describe", "schema", "encode", "decode", "dump"}) {
        SCOPED_TRACE(cmd);
        EXPECT_NE(help.out.find(std::string("  ") + cmd), std::string::npos);
        Result own = kvo(std::string(cmd) + " --help");
        EXPECT_EQ(own.status, 0);
        EXPECT_EQ(own.err, "");
        EXPECT_EQ(own.out.rfind(std::string("usage: kvo ") + cmd, 0), 0u) << own.out;
        EXPECT_GE(lines(own.out).size(), 3u);
    }
}

}  // namespace
