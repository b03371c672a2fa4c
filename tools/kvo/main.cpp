// kvo: looks at the kvo_comm bundle of the library it is linked against.
#include "tools/kvo/commands.hpp"

#include <cstdio>
#include <cstring>

namespace {

struct Command {
    const char *name;
    const char *args;
    const char *summary;
    int (*run)(int argc, char **argv);
};

constexpr Command commands[] = {
    {"types", "", "list the bundle's types in type table order", cmd_types},
    {"variants", "", "print the variant usage dump of every type", cmd_variants},
    {"manifest", "[FILE]", "print the type manifest records of a library file", cmd_manifest},
    {"encode", "TYPE [FILE]", "read an instance as XML, write its marshalled bytes", cmd_encode},
    {"decode", "TYPE [FILE]", "read marshalled bytes, print the instance", cmd_decode},
};

void usage(FILE *out) {
    fprintf(out, "usage: kvo COMMAND [ARGS]\n\ncommands:\n");
    for (const Command &c : commands) {
        char head[32];
        snprintf(head, sizeof head, "%s %s", c.name, c.args);
        fprintf(out, "  %-22s %s\n", head, c.summary);
    }
    fprintf(out,
            "\noptions:\n"
            "  --help                 show this text\n"
            "  --version              show the version\n"
            "\n"
            "encode and decode read standard input when no FILE is given. Their options:\n"
            "  --binary               raw bytes instead of hex (encode output, decode input)\n"
            "  --tracked              use a state-tracked handle\n"
            "  --xml                  decode: print the XML form instead of the text form\n"
            "  --verbose              show the library's trace messages\n"
            "\n"
            "types prints: index, name, kind, digest, instance size without state tracking,\n"
            "used length, alloc slop. manifest reads the library kvo is linked against when\n"
            "no FILE is given.\n");
}

}  // namespace

int fail(int status, const std::string &what) {
    fprintf(stderr, "kvo: %s\n", what.c_str());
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
            int status = c.run(argc - 1, argv + 1);
            if (fflush(stdout) != 0 && status == 0) return fail(1, "cannot write the output");
            return status;
        }
    return fail(2, std::string("unknown command '") + name + "' (see kvo --help)");
}
