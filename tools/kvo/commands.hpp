// The kvo commands. Each takes the arguments from the command name on
// (argv[0] is the command), prints its result on stdout, reports a failure as
// one line on stderr and returns the exit status: 0 done, 1 failed, 2 usage.
#pragma once

#include <string>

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
// `text` with its control characters written as \n, \r, \t or \xHH: a name,
// option or file name the user gave, or text from a document, cannot break a
// message into lines that do not start with "kvo: ".
std::string one_line(const std::string &text);
