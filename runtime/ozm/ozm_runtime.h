/*
 * ozm runtime interface: the handle, the type-system records the runtime reads
 * directly, and every runtime and trace service that type bundles call.
 *
 * Conventions: `oid` is the caller's object id, `slot` the caller's u32 error
 * slot. Services that take a slot do nothing (and return 0) while *slot is
 * non-zero. Error numbers are errno values: 2, 12, 22, 28, 43, 90.
 *
 * Codecs write fixed-width values in network byte order. Every marshal and
 * unmarshal codec checks its room: a room below the value's size sets error 90
 * (slot and handle), returns 0 and touches nothing. Text helpers write at most
 * room - 1 characters, always terminate when room > 0, and return what they
 * wrote; a cut text sets error 28.
 */
#ifndef OZM_RUNTIME_H
#define OZM_RUNTIME_H

#include <stdint.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define OZM_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define OZM_PRINTF(f, a)
#endif

/* libxml2 document; the same type as xmlDocPtr. */
struct _xmlDoc;
typedef struct _xmlDoc *ozm_xml_doc_t;

/* ---- type system records (read directly by the runtime) ---------------- */

#define OZM_TYPE_INFO_MAGIC 0xBEEFF00Du

typedef struct ozm_variant_record {
    uint32_t reserved;
    uint32_t used_length;
    uint32_t alloc_slop;
    uint64_t created;
    uint64_t destroyed;
    uint64_t live;
} ozm_variant_record_t;

typedef struct ozm_variant_info {
    int8_t n_variants;
    ozm_variant_record_t *records;
} ozm_variant_info_t;

typedef struct ozm_type_info {
    uint32_t magic;
    uint8_t digest[16];
    char digest_text[33];
    char type_name[64];
    char bundle_name[64];
    char kind[64];
    int32_t runtime_slot;
    ozm_variant_info_t *varinfo;
    uint32_t single_threaded;
} ozm_type_info_t;

typedef struct ozm_bundle_node ozm_bundle_node_t;
struct ozm_bundle_node {
    const char *name;
    ozm_type_info_t **types; /* NULL-terminated */
    struct {
        ozm_bundle_node_t *next;
        ozm_bundle_node_t **prev_next;
    } link;
};

typedef struct ozm_module_root {
    uint32_t count;
    ozm_bundle_node_t *first;
    ozm_bundle_node_t **last;
} ozm_module_root_t;

/* The list of loaded bundles (a tail queue). */
extern ozm_module_root_t ozm_module_tot_root;

/* ---- handle ------------------------------------------------------------ */

#define OZM_STTR_MARKER_OFF 0xDDDDu
#define OZM_STTR_MARKER_ON 0xEEEEu

/* Instance flag bits. */
#define OZM_IFLAG_OID_MAPPED 0x01u
#define OZM_IFLAG_EMBEDDED 0x02u
#define OZM_IFLAG_NESTED 0x04u
#define OZM_IFLAG_STATE_TRACKED 0x08u
#define OZM_IFLAG_RA_DATA 0x20u
#define OZM_IFLAG_STTR_OFFSET 0x40u

typedef struct ozm_handle ozm_handle_t;
typedef struct ozm_domain ozm_domain_t;

typedef void *(*ozm_alloc_fn)(void *ctx, uint32_t oid, uint32_t size);
typedef void (*ozm_release_fn)(void *ctx, uint32_t oid, void *mem);
typedef void (*ozm_write_log_fn)(void *ctx, const void *addr, uint32_t len, uint32_t oid);
typedef void (*ozm_counter_write_fn)(void *ctx, const void *counter, int64_t delta, uint32_t oid);
typedef void *(*ozm_meta_alloc_fn)(void *ctx, uint32_t oid, uint32_t size);
typedef ozm_type_info_t *(*ozm_tidb_lookup_fn)(void *ctx, uint32_t oid, const char *digest_text);
typedef int (*ozm_tidb_insert_fn)(void *ctx, uint32_t oid, const char *digest_text, ozm_type_info_t *copy);
typedef void (*ozm_typeinfo_init_fn)(ozm_handle_t *h, uint32_t oid, uint32_t *slot);

typedef struct ozm_sttr_block {
    uint32_t marker; /* OZM_STTR_MARKER_OFF or OZM_STTR_MARKER_ON */
    uint32_t reserved;
} ozm_sttr_block_t;

struct ozm_handle {
    void *hook_ctx;                    /* context of the four instance hooks */
    ozm_alloc_fn alloc;                /* instance allocator */
    ozm_release_fn release;            /* instance release */
    ozm_write_log_fn write_log;        /* called before every store into an instance */
    ozm_counter_write_fn counter_write;/* called before every usage-counter change */
    void *meta_ctx;
    ozm_meta_alloc_fn meta_alloc;      /* metadata allocator (per-handle type info) */
    void *tidb_ctx;                    /* type-info database, keyed by digest text */
    ozm_tidb_lookup_fn tidb_lookup;
    ozm_tidb_insert_fn tidb_insert;
    uint32_t per_handle_type_info;     /* non-zero: instances use per-handle copies */
    uint32_t stored_error;             /* pending error; the slot of every _cr form */
    uint32_t cr_oid;                   /* object id of the _cr forms */
    uint32_t cr_mode;                  /* set while a _cr create runs */
    ozm_domain_t *domain;              /* decides each type's variant */
    ozm_sttr_block_t *sttr;            /* null: no state tracking */
    uint64_t hd_mapping;               /* non-zero when the handle keeps hd mappings */
    void *rt;                          /* runtime-private state */
};

/* ---- handle, instance and error services ------------------------------- */

void ozm_clear_last_error(ozm_handle_t *h);
void ozm_store_err(ozm_handle_t *h, uint32_t code);
void ozm_store_epoch_err(ozm_handle_t *h, uint32_t code, uint32_t *slot);
int8_t ozm_domain_lookup_variant(ozm_handle_t *h, ozm_domain_t *domain, const ozm_type_info_t *ti,
                                 uint32_t *err);
ozm_type_info_t *ozm_type_info_ptr_get(ozm_handle_t *h, uint32_t oid, ozm_type_info_t *static_ti,
                                       ozm_typeinfo_init_fn init);
void ozm_update_variant_info(ozm_handle_t *h, uint32_t oid, ozm_type_info_t *copy,
                             ozm_type_info_t *static_ti, uint32_t is_new);

/* (a, b) is (0, 1) for enumeration and flag instances, (1, 0) for records and
 * (1, 1) for a record's enumeration field. */
int8_t ozm_get_instance_variant(const void *inst, int a, int b);
uint8_t ozm_get_instance_modified(const void *inst, int a, int b);
void ozm_set_instance_modified(void *inst, int a, int b, int on);
uint8_t ozm_get_instance_obj_flag(const void *inst, int a, int b);

/* Non-zero: the mapping is gone and the instance may be freed; 0: references remain. */
int ozm_request_oid_mapping_destroy(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t *err);
int ozm_hd_mapping_destroy(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t *err);

int32_t ozmlib_adjust_variant(ozm_handle_t *h, uint32_t oid, void *inst, const ozm_type_info_t *ti,
                              uint32_t flags, uint32_t *slot);
uint32_t ozmlib_get_sttr_offset(ozm_handle_t *h, uint32_t oid, const void *inst);
int ozmlib_update_sttr_offset(ozm_handle_t *h, uint32_t oid, void *inst, uint32_t offset);
uint32_t ozmlib_get_ra_data(ozm_handle_t *h, uint32_t oid, const void *inst, uint64_t *ra,
                            uint8_t *ra_flag);
uint32_t ozmlib_update_ra_all(ozm_handle_t *h, uint32_t oid, void *inst, uint64_t ra, uint8_t ra_flag);
void ozmlib_get_handle_ws(ozm_handle_t *h, uint8_t **buf, uint32_t *size);

/* ---- primitive codecs -------------------------------------------------- */

#define OZM_DECLARE_UINT_CODECS(N, T)                                                               \
    uint32_t u_int##N##_marshal(ozm_handle_t *h, uint32_t oid, uint8_t *buf, const T *v,          \
                                int32_t room, uint32_t *slot);                                      \
    uint32_t u_int##N##_unmarshal(ozm_handle_t *h, uint32_t oid, const uint8_t *buf, T *target,   \
                                  int32_t room, uint32_t opt, uint32_t *slot);                      \
    uint32_t u_int##N##_len(ozm_handle_t *h, uint32_t oid, const T *field);                        \
    T *u_int##N##_get(ozm_handle_t *h, uint32_t oid, T *field, uint32_t *slot);                    \
    T u_int##N##_get_value(ozm_handle_t *h, uint32_t oid, const T *p, uint32_t *slot);             \
    void u_int##N##_set(ozm_handle_t *h, uint32_t oid, T *field, const T *src, uint32_t *slot);    \
    void u_int##N##_set_value(ozm_handle_t *h, uint32_t oid, T *field, T value, uint32_t *slot);   \
    uint32_t u_int##N##_hash(const T *field, uint32_t seed);                                       \
    uint32_t u_int##N##_backpropagate(ozm_handle_t *h, uint32_t oid, T *field, uint32_t word);     \
    uint32_t u_int##N##_print(ozm_handle_t *h, uint32_t oid, char *buf, uint32_t indent,           \
                              const char *name, const T *field, uint32_t room, uint32_t *slot);     \
    uint32_t u_int##N##_to_xml(ozm_handle_t *h, uint32_t oid, const char *name, char *buf,         \
                               const T *field, uint32_t room, uint8_t state, uint32_t *slot);       \
    void u_int##N##_from_xml(ozm_handle_t *h, uint32_t oid, const char *path, ozm_xml_doc_t doc,   \
                             T *field, uint32_t *slot, char *msg, int32_t msg_size);

OZM_DECLARE_UINT_CODECS(8, uint8_t)
OZM_DECLARE_UINT_CODECS(16, uint16_t)
OZM_DECLARE_UINT_CODECS(32, uint32_t)
OZM_DECLARE_UINT_CODECS(64, uint64_t)

/* A separately allocated u8 (through the handle's instance allocator). */
uint8_t *u_int8_create(ozm_handle_t *h, uint32_t oid);
void u_int8_destroy(ozm_handle_t *h, uint32_t oid, uint8_t *p);
uint32_t u_int8_sizeof(void);

uint32_t char_sizeof(void);
uint32_t char_len(ozm_handle_t *h, uint32_t oid, const char *p);
uint32_t char_marshal(ozm_handle_t *h, uint32_t oid, uint8_t *buf, const char *v, int32_t room,
                      uint32_t *slot);
uint32_t char_unmarshal(ozm_handle_t *h, uint32_t oid, const uint8_t *buf, char *target, int32_t room,
                        uint32_t opt, uint32_t *slot);

/* ---- frame codecs of the record form ---------------------------------- */

uint32_t _ozm_instance_variant_marshal(ozm_handle_t *h, uint32_t oid, uint8_t *buf, const int8_t *v,
                                       int32_t room, uint32_t *slot);
uint32_t _ozm_instance_obj_flag_marshal(ozm_handle_t *h, uint32_t oid, uint8_t *buf, const uint8_t *f,
                                        int32_t room, uint32_t *slot);
uint32_t _ozm_instance_ra_data_marshal(ozm_handle_t *h, uint32_t oid, uint8_t *buf, const uint64_t *ra,
                                       const uint8_t *ra_flag, int32_t room, uint32_t *slot);
uint32_t _ozm_variant_jump_marshal(ozm_handle_t *h, uint32_t oid, uint8_t *buf, const uint32_t *jump,
                                   int32_t room, uint32_t *slot);
uint32_t _ozm_instance_variant_unmarshal(ozm_handle_t *h, uint32_t oid, const uint8_t *buf, int8_t *v,
                                         int32_t room, uint32_t *slot);
uint32_t _ozm_instance_obj_flag_unmarshal(ozm_handle_t *h, uint32_t oid, const uint8_t *buf, uint8_t *f,
                                          int32_t room, uint32_t *slot);
uint32_t _ozm_instance_ra_data_unmarshal(ozm_handle_t *h, uint32_t oid, const uint8_t *buf, uint64_t *ra,
                                         uint8_t *ra_flag, int32_t room, uint32_t *slot);
uint32_t _ozm_variant_jump_unmarshal(ozm_handle_t *h, uint32_t oid, const uint8_t *buf, uint32_t *jump,
                                     int32_t room, uint32_t *slot);

/* ---- strings ---------------------------------------------------------- */

uint32_t var_string_print(ozm_handle_t *h, uint32_t oid, char *buf, uint32_t indent, const char *name,
                          const char *text, uint32_t room, uint32_t length, uint32_t *slot);
uint32_t var_string_to_xml(ozm_handle_t *h, uint32_t oid, const char *name, char *buf, const char *text,
                           uint32_t room, uint32_t length, uint8_t state, uint32_t *slot);
void var_string_from_xml(ozm_handle_t *h, uint32_t oid, const char *path, ozm_xml_doc_t doc, char *buf,
                         uint32_t buf_size, uint32_t *slot, char *msg, int32_t msg_size);
uint32_t null_string_print(ozm_handle_t *h, uint32_t oid, char *buf, uint32_t indent, const char *name,
                           const char *text, uint32_t room, uint32_t capacity, uint32_t *slot);
uint32_t null_string_to_xml(ozm_handle_t *h, uint32_t oid, const char *name, char *buf, const char *text,
                            uint32_t room, uint32_t capacity, uint8_t state, uint32_t *slot);
void null_string_from_xml(ozm_handle_t *h, uint32_t oid, const char *path, ozm_xml_doc_t doc, char *field,
                          uint32_t capacity, uint32_t *slot, char *msg, int32_t msg_size);

/* ---- XML and text ------------------------------------------------------ */

uint32_t start_tag(ozm_handle_t *h, uint32_t oid, char *buf, const char *name, uint32_t room,
                   uint8_t state, uint32_t *slot);
uint32_t end_tag(ozm_handle_t *h, uint32_t oid, char *buf, const char *name, uint32_t room,
                 uint32_t *slot);
uint32_t xml_enum_print(ozm_handle_t *h, uint32_t oid, char *buf, const char *text, uint32_t room,
                        uint32_t text_len, uint32_t *slot);
/* 0 found, 2 not found, 28 value longer than the buffer (needed size reported). */
uint32_t xml_get_element_value(ozm_xml_doc_t doc, const char *path, char *buf, uint32_t size,
                               uint32_t *needed);
uint32_t xml_get_element_nodecount(ozm_xml_doc_t doc, const char *path, uint32_t *count);
uint32_t ozm_snprintf(ozm_handle_t *h, uint32_t oid, char *buf, uint32_t room, uint32_t *slot,
                      const char *fmt, ...) OZM_PRINTF(6, 7);
uint32_t ozm_print_space(ozm_handle_t *h, uint32_t oid, char *buf, uint32_t indent, uint32_t room,
                         uint32_t *slot);

uint32_t SuperFastHash(const char *data, int len, uint32_t seed);

/* ---- trace facility ---------------------------------------------------- */

#define ZUMLOG_FATAL 0
#define ZUMLOG_ERR 3
#define ZUMLOG_INFO 6
#define ZUMLOG_DEBUG 7

int zumlog_module_init_fn(const char *name, uint16_t *id, uint32_t *word);
void zumlog_wrapper(uint16_t id, int severity, int flags, const char *fmt, ...) OZM_PRINTF(4, 5);

#ifdef __cplusplus
}
#endif

#endif
