/*
 * Parses the section headers of an ELF image held in memory and gives the sections their names.
 * sections() checks the magic, the class and byte order, the header size and the table bounds in
 * that order, and read() depends on it because it checks no bounds itself. Once sections() has
 * succeeded, u32() lets a caller read section contents in the image's own byte order.
 */
#include "tools/kvo/elf.hpp"

namespace elf {
namespace {

bool big_endian(const std::vector<uint8_t> &image) { return image[5] == 2; }

// Folds n bytes, at most 8, starting from the most significant one. The bytes 01 02 give 0x0102 in
// a big-endian image and 0x0201 in a little-endian one. The caller must have checked that pos + n
// lies inside the image.
uint64_t read(const std::vector<uint8_t> &image, size_t pos, size_t n) {
    uint64_t v = 0;
    if (big_endian(image))
        for (size_t i = 0; i < n; ++i) v = (v << 8) | image[pos + i];
    else
        for (size_t i = n; i-- > 0;) v = (v << 8) | image[pos + i];
    return v;
}

}  // namespace

uint32_t u32(const std::vector<uint8_t> &image, size_t pos) {
    return static_cast<uint32_t>(read(image, pos, 4));
}

bool sections(const std::vector<uint8_t> &image, std::vector<Section> &out, std::string &err) {
    out.clear();
    const size_t size = image.size();
    if (size < 16 || image[0] != 0x7f || image[1] != 'E' || image[2] != 'L' || image[3] != 'F') {
        err = "not an ELF file";
        return false;
    }
    const bool wide = image[4] == 2;
    if ((image[4] != 1 && image[4] != 2) || (image[5] != 1 && image[5] != 2)) {
        err = "unknown ELF class or byte order";
        return false;
    }
    const size_t ehsize = wide ? 64 : 52;
    if (size < ehsize) {
        err = "truncated ELF header";
        return false;
    }
    // Offsets of e_shoff, e_shentsize, e_shnum, e_shstrndx and the header size.
    const uint64_t shoff = wide ? read(image, 0x28, 8) : read(image, 0x20, 4);
    const uint64_t shentsize = read(image, wide ? 0x3a : 0x2e, 2);
    uint64_t shnum = read(image, wide ? 0x3c : 0x30, 2);
    uint64_t shstrndx = read(image, wide ? 0x3e : 0x32, 2);
    const uint64_t min_entry = wide ? 64 : 40;
    if (shoff == 0) {
        err = "no section headers";
        return false;
    }
    // Testing shoff > size first keeps size - shoff from wrapping. Passing also means header 0
    // fits, which the extended numbering below reads.
    if (shentsize < min_entry || shoff > size || shentsize > size - shoff) {
        err = "section headers lie outside the file";
        return false;
    }
    auto field = [&](uint64_t entry, size_t off64, size_t off32, size_t n64, size_t n32) {
        return wide ? read(image, entry + off64, n64) : read(image, entry + off32, n32);
    };
    // Extended numbering: the real counts stand in section header 0.
    if (shnum == 0) shnum = field(shoff, 0x20, 0x14, 8, 4);
    if (shstrndx == 0xffff) shstrndx = field(shoff, 0x28, 0x18, 4, 4);
    // Dividing avoids an overflow in shnum * shentsize: with 200 bytes left and entries of 64, at
    // most 3 headers pass.
    if (shnum == 0 || shnum > (size - shoff) / shentsize) {
        err = "section headers lie outside the file";
        return false;
    }
    for (uint64_t i = 0; i < shnum; ++i) {
        const uint64_t e = shoff + i * shentsize;
        Section s;
        s.name_offset = static_cast<uint32_t>(field(e, 0, 0, 4, 4));
        s.type = static_cast<uint32_t>(field(e, 4, 4, 4, 4));
        s.flags = field(e, 8, 8, 8, 4);
        s.offset = field(e, 0x18, 0x10, 8, 4);
        s.size = field(e, 0x20, 0x14, 8, 4);
        s.align = field(e, 0x30, 0x20, 8, 4);
        out.push_back(s);
    }
    // From here on out is already filled, so a caller must go by the return value and not by
    // whether out is empty.
    if (shstrndx >= shnum) {
        err = "no section name table";
        return false;
    }
    const Section &names = out[shstrndx];
    if (names.type == sht_nobits || names.offset > size || names.size > size - names.offset) {
        err = "section name table lies outside the file";
        return false;
    }
    for (Section &s : out) {
        if (s.name_offset >= names.size) continue;  // a name outside the table: nameless
        const uint64_t start = names.offset + s.name_offset, end = names.offset + names.size;
        for (uint64_t p = start; p < end && image[p] != 0; ++p) s.name += static_cast<char>(image[p]);
    }
    return true;
}

}  // namespace elf
