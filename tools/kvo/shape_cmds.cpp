// kvo describe TYPE: the members of a type with their XML paths and limits,
// or its enumerators with their values; kvo schema TYPE: the XML Schema of
// the documents kvo encode takes.
#include "tools/kvo/commands.hpp"
#include "tools/kvo/schema.hpp"

#include <cstdio>

namespace {

int one_type(int argc, char **argv, const kvo_shape::Shape *&s) {
    const std::string cmd = argv[0];
    if (argc != 2 || argv[1][0] == '-')
        return fail(2, argc == 2 ? cmd + ": unknown option '" + argv[1] + "'" : cmd + ": usage: kvo " + cmd + " TYPE");
    std::string err;
    s = kvo_shape::shape_of(argv[1], err);
    return s ? 0 : fail(1, cmd + ": " + err);
}

}  // namespace

int cmd_describe(int argc, char **argv) {
    const kvo_shape::Shape *s = nullptr;
    if (int status = one_type(argc, argv, s)) return status;
    for (const std::string &line : kvo_check::describe(*s)) printf("%s\n", line.c_str());
    return 0;
}

int cmd_schema(int argc, char **argv) {
    const kvo_shape::Shape *s = nullptr;
    // --list: the schema of a <list> of instances (kvo encode's batch documents).
    const bool list = argc == 3 && std::string(argv[1]) == "--list";
    if (list) argv[1] = argv[0];
    if (int status = one_type(argc - list, argv + list, s)) return status;
    fputs((list ? kvo_check::list_schema(*s) : kvo_check::schema(*s)).c_str(), stdout);
    return 0;
}
