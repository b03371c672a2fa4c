// The strict reading of kvo encode: an XML Schema made from a type's shape
// (kvo schema prints it), validated with libxml2, and the rules a schema
// cannot say (a union member only when its selector makes it live, the
// length limits of texts given in either encoding, a written length that
// must match what it counts).
#pragma once

#include "tools/kvo/shape.hpp"

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <vector>

namespace kvo_check {

// The XML Schema of the documents kvo encode takes for the type.
std::string schema(const kvo_shape::Shape &s);

// Every problem of the document for the type, one line each:
// "LINE: PATH: what". Empty when the document is acceptable.
std::vector<std::string> problems(const kvo_shape::Shape &s, const std::string &xml);

// The schema of a <list> root holding any number of instances of the type
// (kvo schema --list); kvo encode checks each instance as a document.
std::string list_schema(const kvo_shape::Shape &s);

// The check of problems() with the schema made once, for many documents of
// the type (each parsed already; its numbers are trimmed in place).
class Checker {
  public:
    explicit Checker(const kvo_shape::Shape &s);
    ~Checker();
    Checker(const Checker &) = delete;
    Checker &operator=(const Checker &) = delete;
    std::vector<std::string> problems(xmlDoc *doc) const;

  private:
    struct Parts;
    const kvo_shape::Shape &s_;
    std::unique_ptr<Parts> p_;
};

// Every member of the type with its XML path, kind and limits, one line each.
std::vector<std::string> describe(const kvo_shape::Shape &s);

}  // namespace kvo_check
