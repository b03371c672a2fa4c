/* A small C11 client of libkvo_comm: registers the trace module, holds a
 * bundle handler, installs per-handle type info and prints the variant dump. */
#include <kvo_comm/kvo_comm.h>
#include <ozm/ozm_platform.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static int dump_lines;

static int print_line(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vprintf(fmt, ap);
    va_end(ap);
    ++dump_lines;
    return n;
}

static int handler_token; /* stands for a client's handler */

int main(void) {
    ozm_handle_t *h = ozm_handle_new();
    if (h == NULL) {
        fprintf(stderr, "client: no handle\n");
        return 1;
    }
    int failures = 0;
    ozm_kvo_comm_type_trace_init();

    void *handler = &handler_token;
    if (kvo_comm_bundle_handler_register(handler) != NULL) ++failures;
    if (kvo_comm_bundle_handler_unregister() != handler) ++failures;

    uint32_t err = 0;
    ozm_handle_set_per_handle_type_info(h, 1);
    kvo_comm_typeinfo_initialize(h, 1, &err);
    if (err != 0) ++failures;

    kvo_comm_type_variant_dump(print_line);
    if (dump_lines != 90) ++failures;
    if (strcmp(_process_id_type_info_internal.type_name, "process_id") != 0) ++failures;

    printf("client: %s, %d dump lines, %s\n", _timestamp_type_info_internal.bundle_name, dump_lines,
           failures == 0 ? "ok" : "FAILED");
    ozm_handle_free(h);
    return failures == 0 ? 0 : 1;
}
