// Just enough ELF to find a section of a file: every offset and size read from
// the file is checked against what remains before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace elf {

struct Section {
    std::string name;
    uint32_t name_offset = 0;  // into the section name table
    uint32_t type = 0;
    uint64_t flags = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t align = 0;
};

constexpr uint32_t sht_nobits = 8;
constexpr uint64_t shf_alloc = 0x2;

// The section headers of an ELF image (32 or 64 bit, either byte order).
// False with a reason in err when the image is not one or is damaged.
bool sections(const std::vector<uint8_t> &image, std::vector<Section> &out, std::string &err);

// A u32 of the image in its byte order (the image passed sections()).
uint32_t u32(const std::vector<uint8_t> &image, size_t pos);

}  // namespace elf
