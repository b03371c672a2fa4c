// kvo encode / kvo decode, usable without the command line: the input
// parsing and the conversions work for every type of the library through the
// exported <type>_* functions, found at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvo_tool {

// Hex text to bytes: pairs of hex digits (either case), whitespace anywhere.
// False with a message naming the offset of the bad character.
bool parse_hex(const char *text, size_t len, std::vector<uint8_t> &out, std::string &err);

// The same, fed piece by piece (offsets count from the first piece): input
// that is no hex is refused at its first bad character, before the rest is
// read.
class HexParser {
  public:
    bool feed(const char *text, size_t len, std::vector<uint8_t> &out, std::string &err);
    // After the last piece: false when a digit is left without its partner.
    bool finish(std::string &err) const;

  private:
    int high_ = -1;
    size_t high_at_ = 0, offset_ = 0;
};

// Lowercase hex pairs, no separators.
std::string to_hex(const std::vector<uint8_t> &bytes);

struct Options {
    bool tracked = false;  // a handle with the tracking marker 0xEEEE
    bool xml = false;      // decode: the XML form instead of the text form
};

// Whether the library's parser takes the document (its limits: size, depth,
// no document type declaration); false with "XML does not parse: ...".
bool parses(const char *xml, size_t len, std::string &err);

// An XML document whose root element is named after the type, to the
// marshalled bytes of the instance it describes.
bool encode_xml(const std::string &type, const char *xml, size_t len, const Options &opt,
                std::vector<uint8_t> &out, std::string &err);

// Marshalled bytes, exactly one form of the type, to its text or XML form.
bool decode_bytes(const std::string &type, const uint8_t *data, size_t len, const Options &opt,
                  std::string &out, std::string &err);

// As decode_bytes, but bytes after the form are no error: `used` tells where
// the form ended.
bool decode_form(const std::string &type, const uint8_t *data, size_t len, const Options &opt, std::string &out,
                 size_t &used, std::string &err);

// kvo decode's input: hex text (pairs of digits, whitespace anywhere) or, with
// binary, the raw bytes, decoded as exactly one form of the type.
bool decode_input(const std::string &type, const char *data, size_t len, bool binary, const Options &opt,
                  std::string &out, std::string &err);

// "error 90 (message too long)": an error number of the library with its meaning.
std::string error_text(uint32_t code);

// The library writes a value outside its enumeration as the element
// "<addr_type value out of range/>", which no XML parser takes: replaces each
// by a comment naming the value the form (`bytes`, `len`) held.
void well_formed(const std::string &type, const uint8_t *bytes, size_t len, std::string &xml);

// The bundle's type names, in type table order.
std::vector<std::string> type_names();

}  // namespace kvo_tool
