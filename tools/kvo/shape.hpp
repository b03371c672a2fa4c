// What a type looks like to a reader of its XML and marshalled forms: its
// members in order with their element names, kinds, wire widths and limits,
// its enumerators or flag bits. Read from the catalog's tables compiled into
// the tool (generated from the same catalog as the library);
// tests/kvo_codec/shape_test.cpp holds them against the library's writers and
// readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvo_shape {

enum class Kind : uint8_t {
    number,       // an unsigned number of `width` bytes, at most `max`
    length,       // written but not read: the count of the counted member after it
    text,         // counted characters (its length member precedes it), at most `max`
    chars,        // characters in a fixed run of `width` bytes, at most `max`
    array,        // `count` elements of `width` bytes, each at most `max`
    bytestr,      // counted elements of one byte, at most `max` of them
    enumeration,  // an embedded instance of the enumeration `type`
    flags,        // an embedded instance of the flag type `type`
    record,       // an embedded instance of the record `type`
};

struct Shape;

struct Node {
    std::string name;  // element name
    Kind kind = Kind::number;
    unsigned width = 0;
    uint64_t max = 0;
    uint32_t count = 0;
    bool required = false;  // the reader fails without the element
    std::string type;       // enumeration, flags, record: the member's type
    const Shape *sub = nullptr;
    std::string live;   // union member: the selector value that makes it live
    int selector = -1;  // ... and the index of the selector member
};

struct Enumerator {
    std::string name;
    uint32_t value = 0;  // the value a caller sets; for flags, the bit number
    uint32_t wire = 0;   // the value the marshalled form carries
};

struct Shape {
    std::string type;
    std::string kind;  // "type", "enum" or "flag"
    std::vector<Node> members;
    std::vector<Enumerator> enumerators;
    uint32_t empty_form = 0;  // length of a fresh instance's marshalled form
    bool exact = true;        // every wire width is known (else kvo dump stops at the first unknown)
    // The library's reading of a form's value (`<type>_map_to_user_value`).
    uint32_t (*to_user)(uint32_t) = nullptr;
    const Enumerator *by_wire(uint32_t wire) const;
    // The enumerator the library reads a form's value as: the one carrying
    // it, else the one whose value the library maps it to.
    const Enumerator *by_form(uint32_t wire) const;
    const Enumerator *by_name(const std::string &name) const;
};

// The shape of a type of the bundle (cached), or null with a reason.
const Shape *shape_of(const std::string &type, std::string &err);

const char *kind_name(Kind k);

// Whether the library's trace lines are wanted (kvo --verbose), shown on
// stderr as "kvo: COMMAND: trace: ...". The tool takes every trace line
// from the moment a shape is looked up or this is called.
void set_trace(bool on, const std::string &command);
bool trace_wanted();

}  // namespace kvo_shape
