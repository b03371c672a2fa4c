/* A client that calls only the library's own functions: linked with
 * --as-needed it records no need of the runtime, which the library must then
 * find by itself. Prints the number of usage lines it was given. */
#include <kvo_comm/kvo_comm.h>

#include <stdarg.h>
#include <stdio.h>

static int lines;

static int count_line(const char *fmt, ...) {
    (void)fmt;
    ++lines;
    return 0;
}

int main(void) {
    kvo_comm_type_variant_dump(count_line);
    printf("%d usage lines\n", lines);
    return lines > 0 ? 0 : 1;
}
