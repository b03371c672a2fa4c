// The strict reading of kvo encode: an XML Schema made from a type's shape
// (kvo schema prints it), validated with libxml2, and the rules a schema
// cannot say (a union member only when its selector makes it live, the
// length limits of texts given in either encoding, a written length that
// must match what it counts).
#pragma once

#include "tools/kvo/shape.hpp"

#include <string>
#include <vector>

namespace kvo_check {

// The XML Schema of the documents kvo encode takes for the type.
std::string schema(const kvo_shape::Shape &s);

// Every problem of the document for the type, one line each:
// "LINE: PATH: what". Empty when the document is acceptable.
std::vector<std::string> problems(const kvo_shape::Shape &s, const std::string &xml);

// A <list> root holding any number of instances of the type: its schema
// (kvo schema --list), and the problems of such a document, as problems().
std::string list_schema(const kvo_shape::Shape &s);
std::vector<std::string> list_problems(const kvo_shape::Shape &s, const std::string &xml);

// Every member of the type with its XML path, kind and limits, one line each.
std::vector<std::string> describe(const kvo_shape::Shape &s);

}  // namespace kvo_check
