// kvo types, kvo variants: read from the library's own records, found the way
// the runtime finds them (the module list, then the bundle's type table).
#include "tools/kvo/codec.hpp"
#include "tools/kvo/commands.hpp"
#include "common/bundle_lookup.hpp"

#include <kvo_comm/kvo_comm.h>

#include <cstdio>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

namespace {

const ozm_bundle_node_t *find_bundle(const char *name) { return kvo_bundle::find(name); }

std::vector<std::string> the_names;
size_t next_name = 0;

// The variant dump's print function: each type's block under its name.
int named_line(const char *format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (strncmp(line, "n_variants", 10) == 0)
        printf("%s\n", next_name < the_names.size() ? the_names[next_name++].c_str() : "?");
    printf("  %s", line);
    return n;
}

}  // namespace

int cmd_types(int argc, char **argv) {
    if (argc != 1) return fail(2, std::string(argv[0]) + ": takes no arguments");
    const ozm_bundle_node_t *b = find_bundle("kvo_comm");
    if (b == nullptr || b->types == nullptr) return fail(1, "types: the kvo_comm bundle is not registered");
    printf("%2s %-24s %-4s %-32s %3s %3s %3s\n", "#", "name", "kind", "digest", "siz", "len", "slp");
    for (int i = 0; b->types[i] != nullptr; ++i) {
        const ozm_type_info_t *ti = b->types[i];
        if (ti->magic != OZM_TYPE_INFO_MAGIC || ti->varinfo == nullptr || ti->varinfo->n_variants < 1 ||
            ti->varinfo->records == nullptr)
            return fail(1, "types: type info record " + std::to_string(i) + " is corrupted");
        const ozm_variant_record_t &v = ti->varinfo->records[0];
        printf("%2d %-24.64s %-4.64s %.32s %3u %3u %3u\n", i, ti->type_name, ti->kind, ti->digest_text,
               v.used_length + v.alloc_slop, v.used_length, v.alloc_slop);
    }
    return 0;
}

int cmd_variants(int argc, char **argv) {
    if (argc != 1) return fail(2, std::string(argv[0]) + ": takes no arguments");
    const ozm_bundle_node_t *b = find_bundle("kvo_comm");
    if (b == nullptr || b->types == nullptr) return fail(1, "variants: the kvo_comm bundle is not registered");
    // The library's dump gives each type's lines in type table order; each
    // block starts with its "n_variants" line.
    the_names = kvo_tool::type_names();
    next_name = 0;
    kvo_comm_type_variant_dump(named_line);
    return 0;
}
