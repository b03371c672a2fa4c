// kvo encode, kvo decode.
#include "tools/kvo/commands.hpp"

int cmd_encode(int, char **) { return fail(2, "encode: not available yet"); }
int cmd_decode(int, char **) { return fail(2, "decode: not available yet"); }
