/**
 * @file kvo_comm/forms.h
 * libkvo_comm: forms one after another, and record files of mixed types.
 * Header-only helpers over the exported type info records: nothing here is
 * a library function.
 *
 * A marshalled form carries neither its type nor an overall length, but
 * once its type is known its first bytes tell how long it is:
 *
 * - an enumeration form is 5 bytes;
 * - a record form is its frame (variant, object flag, 9 bytes of ra data
 *   when the flag has 0x20, the variant jump) and the jump counts the bytes
 *   from the jump's first byte to the end: the form is jump base + jump
 *   bytes long, jump base + 4 when the jump is below 4 (the jump always
 *   takes its own 4 bytes);
 * - the flag type's form is variant, jump and flag byte: 1 + jump bytes,
 *   at least 6.
 *
 * kvo_form_extent_of() applies the rule to the bytes received so far. To
 * read a form in a stream, hand `<type>_unmarshal` exactly that many bytes
 * of room: it then consumes them all or reports an error (a form whose
 * members do not fit in what its jump says is damaged). With more room it
 * could read into the next form when the form is damaged.
 *
 * A record file is a file header (the magic "KVOR", then the version u16,
 * 1, and a reserved u16, 0) and records one after another, each a u32 form
 * length, the type's 16-byte digest and the form; numbers are big-endian
 * (docs/wire-format.md, "Record files").
 */
#ifndef KVO_COMM_FORMS_H
#define KVO_COMM_FORMS_H

#include <kvo_comm/kvo_comm_base.h>

#include <stddef.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/** What the bytes received so far say of a form (or a record). */
enum {
    KVO_FORM_COMPLETE = 0,  /**< `length` bytes make the form; more may follow */
    KVO_FORM_NEED_MORE = 1, /**< at least `more` further bytes are needed */
    KVO_FORM_DAMAGED = 2    /**< no form can start with these bytes: `why` says what is wrong */
};

/** The longest form `<type>_unmarshal` can take: its room is an int32. */
#define KVO_FORM_MAX_LENGTH 0x7FFFFFFFu

typedef struct kvo_form_extent {
    int status;      /**< KVO_FORM_COMPLETE, KVO_FORM_NEED_MORE or KVO_FORM_DAMAGED */
    uint64_t length; /**< complete: the length; need more: the length when the header gave it, else 0 */
    uint64_t more;   /**< need more: at least this many bytes more */
    const char *why; /**< damaged: a short reason; NULL otherwise */
} kvo_form_extent;

/* The record file format. */
#define KVO_RECORDS_MAGIC "KVOR"
#define KVO_RECORDS_VERSION 1u
#define KVO_RECORDS_FILE_HEADER_SIZE 8u /**< magic, version u16, reserved u16 */
#define KVO_RECORDS_HEADER_SIZE 20u     /**< form length u32, type digest (16 bytes) */

static inline uint32_t kvo_form_be32(const uint8_t *b) {
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | (uint32_t)b[3];
}

static inline kvo_form_extent kvo_form_extent_make(int status, uint64_t length, uint64_t more, const char *why) {
    kvo_form_extent e;
    e.status = status;
    e.length = length;
    e.more = more;
    e.why = why;
    return e;
}

/* A run of `length` bytes of which `have` are in hand. */
static inline kvo_form_extent kvo_form_extent_known(uint64_t length, size_t have) {
    if (have < length) return kvo_form_extent_make(KVO_FORM_NEED_MORE, length, length - have, NULL);
    return kvo_form_extent_make(KVO_FORM_COMPLETE, length, 0, NULL);
}

/* A form of `length` bytes: none is longer than unmarshal takes. */
static inline kvo_form_extent kvo_form_extent_sized(uint64_t length, size_t have) {
    if (length > KVO_FORM_MAX_LENGTH)
        return kvo_form_extent_make(KVO_FORM_DAMAGED, length, 0, "the variant jump points past the longest form");
    return kvo_form_extent_known(length, have);
}

/** The three shapes of form, by the kind of type. */
enum { KVO_FORM_RECORD = 0, KVO_FORM_ENUM = 1, KVO_FORM_FLAG = 2, KVO_FORM_NO_TYPE = -1 };

/** The shape of form of type @p ti: KVO_FORM_RECORD, _ENUM, _FLAG, or _NO_TYPE for no type info record. */
static inline int kvo_form_kind(const ozm_type_info_t *ti) {
    if (ti == NULL || ti->magic != OZM_TYPE_INFO_MAGIC) return KVO_FORM_NO_TYPE;
    if (strncmp(ti->kind, "enum", sizeof ti->kind) == 0) return KVO_FORM_ENUM;
    if (strncmp(ti->kind, "flag", sizeof ti->kind) == 0) return KVO_FORM_FLAG;
    return KVO_FORM_RECORD;
}

/** kvo_form_extent_of() for a type whose shape of form (kvo_form_kind) is @p kind. */
static inline kvo_form_extent kvo_form_extent_kind(int kind, const uint8_t *bytes, size_t have) {
    if (kind == KVO_FORM_RECORD) {
        size_t header, base;
        uint32_t jump;
        if (have < 2) return kvo_form_extent_make(KVO_FORM_NEED_MORE, 0, 6 - have, NULL);
        header = (bytes[1] & OZM_IFLAG_RA_DATA) ? 15 : 6;
        if (have < header) return kvo_form_extent_make(KVO_FORM_NEED_MORE, 0, header - have, NULL);
        base = header - 4;
        jump = kvo_form_be32(bytes + base);
        return kvo_form_extent_sized(base + (uint64_t)(jump < 4 ? 4 : jump), have);
    }
    if (kind == KVO_FORM_ENUM) return kvo_form_extent_sized(5, have);
    if (kind == KVO_FORM_FLAG) {
        uint32_t jump;
        if (have < 5) return kvo_form_extent_make(KVO_FORM_NEED_MORE, 0, 6 - have, NULL);
        jump = kvo_form_be32(bytes + 1);
        return kvo_form_extent_sized(1u + (uint64_t)(jump < 5 ? 5 : jump), have);
    }
    return kvo_form_extent_make(KVO_FORM_DAMAGED, 0, 0, "not a type info record");
}

/**
 * The length of the form of type @p ti that starts at @p bytes, of which
 * @p have bytes are in hand (the rest of the stream may follow them).
 * Reads at most the first 15 bytes.
 */
static inline kvo_form_extent kvo_form_extent_of(const ozm_type_info_t *ti, const uint8_t *bytes, size_t have) {
    return kvo_form_extent_kind(kvo_form_kind(ti), bytes, have);
}

/** The kvo_comm bundle's node in the runtime's module list; NULL when it is not there. */
static inline const ozm_bundle_node_t *kvo_comm_bundle_node(void) {
    const ozm_bundle_node_t *b = ozm_module_tot_root.first;
    uint32_t seen = 0;
    for (; b != NULL && seen <= ozm_module_tot_root.count; b = b->link.next, ++seen)
        if (b->name != NULL && strcmp(b->name, "kvo_comm") == 0) return b;
    return NULL;
}

/** The type info record of the bundle's type @p name; NULL for a name it has no type of. */
static inline const ozm_type_info_t *kvo_type_info_by_name(const char *name) {
    const ozm_bundle_node_t *b = kvo_comm_bundle_node();
    size_t i;
    if (b == NULL || b->types == NULL || name == NULL) return NULL;
    for (i = 0; b->types[i] != NULL; ++i)
        if (strncmp(b->types[i]->type_name, name, sizeof b->types[i]->type_name) == 0) return b->types[i];
    return NULL;
}

/** The type info record of the bundle's type whose digest is the 16 bytes at @p digest; NULL if none. */
static inline const ozm_type_info_t *kvo_type_info_by_digest(const uint8_t *digest) {
    const ozm_bundle_node_t *b = kvo_comm_bundle_node();
    size_t i;
    if (b == NULL || b->types == NULL || digest == NULL) return NULL;
    for (i = 0; b->types[i] != NULL; ++i)
        if (memcmp(b->types[i]->digest, digest, 16) == 0) return b->types[i];
    return NULL;
}

/** Writes the 8 bytes of a record file's header. */
static inline void kvo_records_put_file_header(uint8_t *out) {
    memcpy(out, KVO_RECORDS_MAGIC, 4);
    out[4] = 0;
    out[5] = (uint8_t)KVO_RECORDS_VERSION;
    out[6] = 0;
    out[7] = 0;
}

/** Checks a record file's header: complete with length 8, need more, or damaged. */
static inline kvo_form_extent kvo_records_file_header(const uint8_t *bytes, size_t have) {
    size_t i;
    for (i = 0; i < have && i < 4; ++i)
        if (bytes[i] != (uint8_t)KVO_RECORDS_MAGIC[i])
            return kvo_form_extent_make(KVO_FORM_DAMAGED, 0, 0, "not a record file (no KVOR magic)");
    if (have < KVO_RECORDS_FILE_HEADER_SIZE)
        return kvo_form_extent_make(KVO_FORM_NEED_MORE, KVO_RECORDS_FILE_HEADER_SIZE,
                                    KVO_RECORDS_FILE_HEADER_SIZE - have, NULL);
    if (bytes[4] != 0 || bytes[5] != KVO_RECORDS_VERSION)
        return kvo_form_extent_make(KVO_FORM_DAMAGED, 0, 0, "a record file of another version");
    if (bytes[6] != 0 || bytes[7] != 0)
        return kvo_form_extent_make(KVO_FORM_DAMAGED, 0, 0, "a record file header with reserved bits set");
    return kvo_form_extent_make(KVO_FORM_COMPLETE, KVO_RECORDS_FILE_HEADER_SIZE, 0, NULL);
}

/** Writes a record's 20 header bytes: the form's length and the type's digest. */
static inline void kvo_records_put_header(uint8_t *out, const ozm_type_info_t *ti, uint32_t form_length) {
    out[0] = (uint8_t)(form_length >> 24);
    out[1] = (uint8_t)(form_length >> 16);
    out[2] = (uint8_t)(form_length >> 8);
    out[3] = (uint8_t)form_length;
    memcpy(out + 4, ti->digest, 16);
}

/** The length of the form of the record at @p record (its first 4 bytes). */
static inline uint32_t kvo_records_form_length(const uint8_t *record) { return kvo_form_be32(record); }

/** The type digest of the record at @p record (16 bytes). */
static inline const uint8_t *kvo_records_digest(const uint8_t *record) { return record + 4; }

/**
 * The whole length (20 + form) of the record that starts at @p bytes, of
 * which @p have are in hand. A form longer than @p max_form is damaged:
 * a reader refuses it before it makes room for it.
 */
static inline kvo_form_extent kvo_records_extent(const uint8_t *bytes, size_t have, uint32_t max_form) {
    uint32_t form;
    if (have < KVO_RECORDS_HEADER_SIZE)
        return kvo_form_extent_make(KVO_FORM_NEED_MORE, 0, KVO_RECORDS_HEADER_SIZE - have, NULL);
    form = kvo_records_form_length(bytes);
    if (form > max_form || form > KVO_FORM_MAX_LENGTH)
        return kvo_form_extent_make(KVO_FORM_DAMAGED, KVO_RECORDS_HEADER_SIZE + (uint64_t)form, 0,
                                    "the record's length is above the limit");
    if (form == 0) return kvo_form_extent_make(KVO_FORM_DAMAGED, KVO_RECORDS_HEADER_SIZE, 0, "an empty record");
    return kvo_form_extent_known(KVO_RECORDS_HEADER_SIZE + (uint64_t)form, have);
}

/**
 * Whether the complete record at @p record holds one whole form of type
 * @p ti: complete when the form's own length is the record's, damaged
 * otherwise.
 */
static inline kvo_form_extent kvo_records_check_form(const ozm_type_info_t *ti, const uint8_t *record) {
    const uint32_t length = kvo_records_form_length(record);
    const kvo_form_extent e = kvo_form_extent_of(ti, record + KVO_RECORDS_HEADER_SIZE, length);
    if (e.status == KVO_FORM_DAMAGED) return e;
    if (e.status == KVO_FORM_NEED_MORE)
        return kvo_form_extent_make(KVO_FORM_DAMAGED, length, 0, "the form is longer than its record");
    if (e.length != length)
        return kvo_form_extent_make(KVO_FORM_DAMAGED, length, 0, "the form is shorter than its record");
    return e;
}

#ifdef __cplusplus
}
#endif

#endif
