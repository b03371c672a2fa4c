// kvo: looks at the kvo_comm bundle of the library it is linked against.
#include "tools/kvo/commands.hpp"

#include <cstdio>
#include <cstring>

namespace {

// Dispatches a kvo command line: the first argument is looked up by exact name in a constant
// table, and the function of the matching row is run. The usage text is built from the same table,
// so a new row shows up in the help as well. A command gets its own name as argv[0] and its
// arguments from argv[1] on. After it returns, main flushes stdout and lets a failed write turn a
// status of 0 into 1.
struct Command {
    const char *name;
    const char *args;
    const char *summary;
    int (*run)(int argc, char **argv);
    // The text of `kvo NAME --help`; null: the command writes its own.
    const char *help;
};

constexpr Command commands[] = {
    {"types", "", "list the bundle's types in type table order", cmd_types,
     "One line per type after a header row: index in the type table, name, kind\n"
     "(type, enum or flag), digest, instance size without state tracking, used\n"
     "length and alloc slop of variant 0.\n"},
    {"variants", "", "print the variant usage dump of every type", cmd_variants,
     "For every type in type table order, its name, then the library's variant\n"
     "dump: the number of variants and each variant's used length and alloc slop.\n"},
    {"manifest", "[FILE]", "print the type manifest records of a library file", cmd_manifest,
     "Prints the records of the .quelm section of FILE (the library kvo is linked\n"
     "against without FILE): the type manifest and the build record.\n"},
    {"describe", "TYPE", "list a type's members with their XML paths, or its enumerators", cmd_describe,
     "For a record, one line per member and nested member: its XML path, kind and\n"
     "what it holds (width, range, limit, the selector value that makes a union\n"
     "member live). For an enumeration or the flag type, one line per value: the\n"
     "value, the value on the wire (or the bit mask) and its XML element.\n"},
    {"schema", "TYPE", "print the XML Schema of the documents encode takes", cmd_schema,
     "Prints the XML Schema (XSD 1.0) that kvo encode checks a TYPE document\n"
     "against, for use with other tools, e.g.\n"
     "  kvo schema timestamp > ts.xsd && xmllint --noout --schema ts.xsd ts.xml\n"
     "kvo encode also checks what a schema cannot say: union members only when\n"
     "live, text lengths in either encoding and written lengths against what they\n"
     "count.\n"},
    {"encode", "TYPE [FILE]", "read an instance as XML, write its marshalled bytes", cmd_encode, nullptr},
    {"decode", "TYPE [FILE]", "read marshalled bytes, print the instance", cmd_decode, nullptr},
    {"dump", "TYPE [FILE]", "show marshalled bytes piece by piece, with their meaning", cmd_dump, nullptr},
    {"pack", "OUT FILE...", "write XML documents of any types into a record file", cmd_pack, nullptr},
    {"cat", "FILE", "print every record of a record file", cmd_cat, nullptr},
};

void usage(FILE *out) {
    fprintf(out, "usage: kvo COMMAND [ARGS]\n\ncommands:\n");
    for (const Command &c : commands) {
        char head[32];
        // Name and arguments are joined first so that the pair can be padded as one column of 22.
        // A row whose pair is longer than 31 characters would be cut here.
        snprintf(head, sizeof head, "%s %s", c.name, c.args);
        fprintf(out, "  %-22s %s\n", head, c.summary);
    }
    fprintf(out,
            "\noptions:\n"
            "  --help                 show this text (kvo COMMAND --help: the command's)\n"
            "  --version              show the version\n"
            "\n"
            "encode, decode and dump read standard input when no FILE is given;\n"
            "decode --each and dump --each read every form of a stream, kvo dump FILE\n"
            "shows a record file.\n"
            "Exit status: 0 done, 1 failed, 2 usage error.\n");
}

// Starts at 1 because argv[0] is the command's own name by now. The option counts at any later
// position, so "kvo types x --help" prints the help too.
bool asks_help(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) return true;
    return false;
}

}  // namespace

// Bytes from 0x80 up pass through, so UTF-8 text stays readable. A backslash already in the text
// is not doubled: the result is for reading, not for parsing back.
std::string one_line(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where plain char is signed, byte 0xc3 is negative and would compare below 0x20, so the
        // tests use the unsigned value.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7f) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            // High half first: byte 0x1b comes out as \x1b.
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    }
    return out;
}

// The message may quote arguments or file names that hold line breaks, hence one_line. The status
// comes back unchanged so that a caller can write "return fail(...)".
int fail(int status, const std::string &what) {
    fprintf(stderr, "kvo: %s\n", one_line(what).c_str());
    return status;
}

int main(int argc, char **argv) {
    if (argc < 2) return fail(2, "no command (see kvo --help)");
    const char *name = argv[1];
    if (strcmp(name, "--help") == 0 || strcmp(name, "-h") == 0) {
        usage(stdout);
        return 0;
    }
    if (strcmp(name, "--version") == 0) {
        printf("kvo %s\n", KVO_VERSION);
        return 0;
    }
    for (const Command &c : commands)
        if (strcmp(name, c.name) == 0) {
            // A row with a null help text passes --help on to its command.
            if (c.help && asks_help(argc - 1, argv + 1)) {
                // The blank is printed just for rows that take arguments, so the usage line of
                // "types" has none at its end.
                printf("usage: kvo %s%s%s\n\n%s", c.name, *c.args ? " " : "", c.args, c.help);
                return 0;
            }
            int status = c.run(argc - 1, argv + 1);
            // ferror too: a write that failed before the last flush (output
            // larger than the buffer) leaves nothing for fflush to report.
            if ((fflush(stdout) != 0 || ferror(stdout)) && status == 0) return fail(1, "cannot write the output");
            // A nonzero status from the command outranks a failed write: a 2 stays a 2.
            return status;
        }
    return fail(2, std::string("unknown command '") + name + "' (see kvo --help)");
}
