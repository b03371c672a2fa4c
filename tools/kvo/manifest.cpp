// kvo manifest [FILE]: the records of the .quelm section of a library file.
#include "tools/kvo/commands.hpp"
#include "tools/kvo/elf.hpp"

#include <kvo_comm/kvo_comm.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

// Loads a library file into memory, finds its .quelm section through the ELF reader and prints the
// records in it. A record is a u32 length and a u32 kind in the byte order of the file, then
// length bytes of text ending in a zero byte, then padding to a multiple of 4 counted from the
// section start. The section is checked as a whole before printing starts, so a damaged one gives
// an error and no partial listing.
constexpr uint64_t max_file = 1ull << 30;

// The library this tool is linked against, else the installed one.
std::string own_library() {
    // Asks the dynamic loader which file a function of the library was loaded from.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&kvo_comm_type_variant_dump), &info) != 0 &&
        info.dli_fname != nullptr && info.dli_fname[0] != '\0')
        return info.dli_fname;
    return KVO_INSTALLED_LIB;
}

// A message that already names the path starts with a quote. cmd_manifest looks at that first
// character to avoid naming the path twice.
bool load(const std::string &path, std::vector<uint8_t> &out, std::string &err) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        err = strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        err = "'" + path + "' is a directory";
        return false;
    }
    // The size from stat decides how much is read, and for pipes or devices it does not tell that.
    if (!S_ISREG(st.st_mode)) {
        err = "'" + path + "' is not a regular file";
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > max_file) {
        err = "file too large";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    out.resize(static_cast<size_t>(st.st_size));
    // An empty file needs no read and gives an empty image. A file that shrank after stat makes
    // the read fall short and fail.
    if (!in || (!out.empty() && !in.read(reinterpret_cast<char *>(out.data()),
                                         static_cast<std::streamsize>(out.size())))) {
        err = "cannot read";
        return false;
    }
    return true;
}

const char *kind_name(uint32_t kind) {
    switch (kind) {
    case 1: return "build record";
    case 2: return "type manifest";
    default: return "unknown kind";
    }
}

// Text as it stands, with anything but printable ASCII, newline and tab escaped.
void put_text(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7f))
            putchar(c);
        else
            printf("\\x%02x", c);
    }
}

}  // namespace

int cmd_manifest(int argc, char **argv) {
    if (argc > 2) return fail(2, "manifest: takes at most one FILE");
    // A lone "-" is taken as a file name.
    if (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0')
        return fail(2, std::string("manifest: unknown option '") + argv[1] + "' (see kvo manifest --help)");
    const std::string path = argc == 2 ? argv[1] : own_library();
    const std::string where = "manifest: " + path + ": ";
    std::vector<uint8_t> image;
    std::string err;
    if (!load(path, image, err)) return fail(1, "manifest: " + (err[0] == '\'' ? err : path + ": " + err));
    std::vector<elf::Section> secs;
    if (!elf::sections(image, secs, err)) return fail(1, where + err);
    const elf::Section *q = nullptr;
    // There is no break, so with several sections of this name the last one counts.
    for (const elf::Section &s : secs)
        if (s.name == ".quelm") q = &s;
    if (q == nullptr) return fail(1, where + "no .quelm section");
    if (q->type == elf::sht_nobits || q->offset > image.size() || q->size > image.size() - q->offset)
        return fail(1, where + ".quelm section lies outside the file");

    // Check every record before printing any.
    struct Record {
        uint32_t kind;
        size_t text, length;
    };
    std::vector<Record> records;
    const size_t base = static_cast<size_t>(q->offset), size = static_cast<size_t>(q->size);
    size_t pos = 0;
    while (pos < size) {
        const std::string at = "record at offset " + std::to_string(pos) + ": ";
        // pos stays at or below size, so the subtraction cannot wrap.
        if (size - pos < 8) return fail(1, where + at + "truncated header");
        const uint32_t length = elf::u32(image, base + pos), kind = elf::u32(image, base + pos + 4);
        pos += 8;
        // A length of 0 would make the next check read the byte before the text.
        if (length == 0 || length > size - pos) return fail(1, where + at + "length outside the section");
        if (image[base + pos + length - 1] != 0) return fail(1, where + at + "text is not terminated");
        records.push_back({kind, base + pos, length - 1});
        pos += length;
        // Bytes to the next multiple of 4: pos 13 gives 3, pos 16 gives 0. The last record may
        // lack its padding, and pos then stops at size.
        const size_t pad = (4 - pos % 4) % 4;
        pos = pad <= size - pos ? pos + pad : size;
    }
    if (records.empty()) return fail(1, where + "the .quelm section holds no record");
    for (size_t i = 0; i < records.size(); ++i) {
        const Record &r = records[i];
        printf("record %zu: kind %u (%s), %zu bytes\n", i + 1, r.kind, kind_name(r.kind), r.length + 1);
        put_text(&image[r.text], r.length);
        if (r.length == 0 || image[r.text + r.length - 1] != '\n') putchar('\n');
    }
    return 0;
}
