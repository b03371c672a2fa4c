/* kvo_strerror from C: the header-only names of the error numbers, reached
 * through the one header of the C API. Exits non-zero on a wrong name. */
#include <kvo_comm/kvo_comm.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    static const struct {
        uint32_t err;
        const char *name;
    } table[] = {
        {0, "no error"},          {2, "not found"},       {12, "no memory"},        {22, "invalid argument"},
        {28, "no space"},         {43, "variant mismatch"}, {90, "message too long"}, {1, "unknown error"},
        {91, "unknown error"},    {0xFFFFFFFFu, "unknown error"},
    };
    int failed = 0;
    for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i) {
        const char *got = kvo_strerror(table[i].err);
        if (got == NULL || strcmp(got, table[i].name) != 0) {
            printf("kvo_strerror(%u): \"%s\", want \"%s\"\n", (unsigned)table[i].err, got ? got : "(null)",
                   table[i].name);
            failed = 1;
        }
    }
    return failed;
}
