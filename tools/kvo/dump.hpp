// A marshalled form taken apart piece by piece along a type's shape: the
// frame (variant, object flag, ra data, variant jump), every member and
// element, state bytes and the bytes a reader skips. kvo dump prints the
// pieces; kvo decode reports from them what the library read silently.
#pragma once

#include "tools/kvo/shape.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvo_dump {

struct Piece {
    size_t at = 0, len = 0;
    std::string path;
    std::string meaning;
};

struct Walk {
    std::vector<Piece> pieces;
    // What a reader passes over without a word: bytes skipped through a
    // variant jump, values outside an enumeration, unknown flag bits.
    std::vector<std::string> notes;
    size_t end = 0;    // where the form ended (or the walk stopped)
    std::string stop;  // why the walk stopped early; empty when the form is whole
    // A variant jump that ends past the bytes given: where it ends, its
    // record's path and the jump's offset (claims 0: none did).
    size_t claims = 0, claim_at = 0;
    std::string claim_path;
    // The first frame piece no writer makes (an object flag with unknown
    // bits), said with where it is; empty when there is none.
    std::string suspect;
    // The values outside their enumeration, in the order of the form (which
    // is the order the XML writer writes the enumerations in).
    std::vector<uint32_t> bad_enums;
};

Walk walk(const kvo_shape::Shape &s, const uint8_t *bytes, size_t len);

// The same walk without its pieces: notes, end, stop, claims, suspect and
// bad_enums as walk() finds them, for callers that print no pieces.
Walk notes_of(const kvo_shape::Shape &s, const uint8_t *bytes, size_t len);

// The walk as text: a header row, one line per piece, then the end (or the stop) and any
// trailing bytes.
std::string render(const Walk &w, const uint8_t *bytes, size_t len);

}  // namespace kvo_dump
