/* Every public enumeration and flag constant with its type and element name:
 * a table generated from the catalog and compiled as strict C11 against the
 * public headers (so the headers and every constant build there). */
#ifndef KVO_TEST_CONSTANT_TABLE_H
#define KVO_TEST_CONSTANT_TABLE_H

#ifdef __cplusplus
extern "C" {
#endif

enum kvo_constant_kind { KVO_CONSTANT_ENUMERATOR, KVO_CONSTANT_FLAG_BIT, KVO_CONSTANT_COUNT };

struct kvo_constant {
    const char *type;     /* "addr_type" */
    const char *element;  /* "IPV6_ADDRESS", or "COUNT" */
    unsigned value;       /* KVO_ADDR_TYPE_IPV6_ADDRESS */
    int kind;             /* enum kvo_constant_kind */
};

extern const struct kvo_constant kvo_constants[];
extern const unsigned kvo_constant_count;

#ifdef __cplusplus
}
#endif

#endif
