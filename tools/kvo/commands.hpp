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

// "kvo: <what>" on stderr; returns status.
int fail(int status, const std::string &what);
