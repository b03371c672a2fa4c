// The kvo commands. Each takes the arguments from the command name on
// (argv[0] is the command), prints its result on stdout, reports a failure as
// one line on stderr and returns the exit status: 0 done, 1 failed, 2 usage.
#pragma once

#include <ozm/ozm_platform.h>

#include <cstddef>
#include <string>

// The most input a command reads: the runtime's XML reader takes documents up
// to 16 MiB; a marshalled form (its room an int32) is read as at most 1 GiB of
// hex or raw bytes. An endless input (/dev/zero, a pipe that never closes its
// end after writing too much) stops there.
constexpr size_t max_document = OZM_XML_MAX_DOCUMENT;
constexpr size_t max_form_input = size_t{1} << 30;

int cmd_types(int argc, char **argv);
int cmd_variants(int argc, char **argv);
int cmd_manifest(int argc, char **argv);
int cmd_encode(int argc, char **argv);
int cmd_decode(int argc, char **argv);
int cmd_dump(int argc, char **argv);
int cmd_describe(int argc, char **argv);
int cmd_schema(int argc, char **argv);
int cmd_pack(int argc, char **argv);
int cmd_cat(int argc, char **argv);

// "kvo: <what>" on stderr, on one line (see one_line); returns status.
int fail(int status, const std::string &what);
// Writes out whole to the file path (created or emptied), or to standard
// output when path is empty and may_be_stdout; a failure is "<cmd>: cannot …"
// (status 1).
int write_output(const std::string &cmd, const std::string &path, const std::string &out, bool may_be_stdout = true);
// `text` with its control characters written as \n, \r, \t or \xHH: a name,
// option or file name the user gave, or text from a document, cannot break a
// message into lines that do not start with "kvo: ".
std::string one_line(const std::string &text);
