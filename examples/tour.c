/* The README's tour: make a handle, create an instance, set fields, marshal,
 * unmarshal into a second instance and print it. */
#include <kvo_comm/kvo_comm.h>
#include <ozm/ozm_platform.h>
#include <stdio.h>

int main(void) {
    ozm_handle_t *h = ozm_handle_new();
    if (h == NULL) return 1;
    uint32_t err = 0;
    void *ts = timestamp_create(h, 1);
    timestamp_second_set_value(h, 1, ts, 5, &err);
    timestamp_microsec_set_value(h, 1, ts, 250, &err);

    uint8_t wire[64];
    uint32_t n = timestamp_marshal(h, 1, wire, ts, sizeof wire, &err);

    void *copy = timestamp_create(h, 2);
    timestamp_unmarshal(h, 2, wire, copy, (int32_t)n, 0, &err);

    char text[256];
    timestamp_print_cr(h, copy, text, sizeof text);
    fputs(text, stdout);

    timestamp_destroy(h, 1, ts);
    timestamp_destroy(h, 2, copy);
    ozm_handle_free(h);
    return err != 0;
}
