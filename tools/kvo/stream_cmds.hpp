// Many forms at once: kvo decode --each and kvo dump --each (a stream of
// forms of one type), kvo encode of a <list> document or of several files,
// and the record file commands (kvo pack, kvo cat, kvo dump FILE).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvo_stream {

struct Batch {
    std::string cmd, type;
    std::string where;   // the input's name in messages
    std::string output;  // encode -o
    bool binary = false, tracked = false, xml = false, strict = false, lenient = false;
};

// Every form of the stream, one after another; 0, or 1 after the fault.
int decode_each(const Batch &b, const std::vector<uint8_t> &bytes);
int dump_each(const Batch &b, const std::vector<uint8_t> &bytes);

// Whether the document's root element is <list>.
bool is_list(const std::string &xml);
// One form per <TYPE> child of the <list> root; one form per file.
int encode_list(const Batch &b, const std::string &xml);
int encode_files(const Batch &b, const std::vector<std::string> &files);

// kvo dump FILE: one argument that names no type but a record file.
bool names_record_file(int argc, char **argv);
int dump_records(int argc, char **argv);

}  // namespace kvo_stream
