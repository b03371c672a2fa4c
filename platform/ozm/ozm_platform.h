/*
 * Configuration API of the ozm runtime: making and configuring handles, and
 * the trace facility's capture hooks. Bundles never call these; clients,
 * tools and tests do.
 */
#ifndef OZM_PLATFORM_H
#define OZM_PLATFORM_H

#include "ozm/ozm_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Tracking modes of a handle's state-tracking block. */
enum ozm_tracking {
    OZM_TRACKING_NO_BLOCK = 0, /* no state-tracking block at all */
    OZM_TRACKING_OFF = 1,      /* block with marker 0xDDDD */
    OZM_TRACKING_ON = 2        /* block with marker 0xEEEE */
};

/* A new handle: instance allocator and release on malloc/free, write-log and
 * counter-write hooks that do nothing, metadata allocator on malloc, the
 * runtime's own type-info database, no state-tracking block, per-handle type
 * info off, every type in variant 0, `_cr` object id 0, hd mapping word 0, and
 * a 256 KiB workspace. Null when memory runs out. */
ozm_handle_t *ozm_handle_new(void);
/* Releases the handle, its per-handle type info copies, its domain and every
 * runtime table. Instances made through it are the caller's to destroy first. */
void ozm_handle_free(ozm_handle_t *h);

void ozm_handle_set_tracking(ozm_handle_t *h, enum ozm_tracking mode);
/* Puts any marker into the state-tracking block (making one if needed). */
void ozm_handle_set_sttr_marker(ozm_handle_t *h, uint32_t marker);
void ozm_handle_set_per_handle_type_info(ozm_handle_t *h, int on);
void ozm_handle_set_cr_oid(ozm_handle_t *h, uint32_t oid);
void ozm_handle_set_hd_mapping(ozm_handle_t *h, uint64_t word);
/* Workspace used by the clone_cr forms; 0 means none (clone_cr then fails with 2). */
int ozm_handle_set_workspace_size(ozm_handle_t *h, uint32_t size);

/* Domain: the variant the handle's domain gives a type (by type name), and an
 * error the lookup reports for it (0: none). */
void ozm_handle_set_domain_variant(ozm_handle_t *h, const char *type_name, int8_t variant);
void ozm_handle_set_domain_error(ozm_handle_t *h, const char *type_name, uint32_t err);

/* Whether ozm_store_epoch_err also writes 43 into the caller's slot (default 1). */
void ozm_handle_set_epoch_to_slot(ozm_handle_t *h, int on);

/* Object-id mapping: marks the instance oid-mapped (instance flag 0x01). Each
 * ozm_request_oid_mapping_destroy of it then consumes one remaining reference
 * and answers 0 while references remain, non-zero once none remain. A non-zero
 * err makes the request fail with that error. */
void ozm_handle_map_oid(ozm_handle_t *h, void *inst, uint32_t refs, uint32_t err);
/* Ra data of an instance (sets instance flag 0x20). */
void ozm_handle_set_ra_data(ozm_handle_t *h, void *inst, uint64_t ra, uint8_t ra_flag);
/* Error that ozm_hd_mapping_destroy reports (0: none). */
void ozm_handle_set_hd_mapping_error(ozm_handle_t *h, uint32_t err);

/* Calls seen by the runtime, for tests. */
typedef struct ozm_runtime_stats {
    uint32_t update_variant_info_calls;
    uint32_t update_variant_info_new;
    uint32_t oid_mapping_destroy_calls;
    uint32_t hd_mapping_destroy_calls;
    uint32_t adjust_variant_calls;
} ozm_runtime_stats_t;
void ozm_handle_get_stats(const ozm_handle_t *h, ozm_runtime_stats_t *out);

/* Trace facility. Each message is one line "module: text". By default none is
 * written anywhere except a fatal one, which always reaches stderr and is
 * followed by abort.
 *
 * zumlog_set_output: where lines go, "stderr" or a file path (appended to;
 * null or "" for nowhere), and the least severe one written: lines whose
 * severity is at most min_severity (ZUMLOG_FATAL 0 ... ZUMLOG_DEBUG 7).
 * Returns 0, 22 for a severity outside 0-7, or the errno of opening the file
 * (the output is then unchanged). Before any call the environment decides:
 * OZM_TRACE ("stderr" or a file path) and OZM_TRACE_LEVEL ("fatal", "err",
 * "info", "debug" or 0-7; debug when unset).
 *
 * A capture hook receives every message, whatever its severity, instead of
 * the output; silencing drops what would go to the output. */
typedef void (*zumlog_capture_fn)(void *ctx, const char *module, int severity, const char *line);
void zumlog_set_capture(zumlog_capture_fn fn, void *ctx);
int zumlog_set_output(const char *where, int min_severity);
void zumlog_set_silent(int on);
/* Number of registrations seen for a module name (0 when unknown). */
uint32_t zumlog_registration_count(const char *name);

/* The largest document ozm_xml_parse takes, in bytes (16 MiB). */
#define OZM_XML_MAX_DOCUMENT (16u * 1024u * 1024u)

/* Parses an XML document with the runtime's safe options (no network, no
 * entity substitution, no DTD loading; documents with a DOCTYPE are refused;
 * depth and size (OZM_XML_MAX_DOCUMENT) are capped). Null on failure, with a one-line reason in msg.
 * The document must not be changed once it has been read through
 * xml_get_element_value or xml_get_element_nodecount: reads remember, per
 * document and thread, where earlier paths led. A document made otherwise
 * (built or copied with libxml2) is read from its tree at every read. */
ozm_xml_doc_t ozm_xml_parse(const char *data, size_t len, char *msg, size_t msg_size);
void ozm_xml_free(ozm_xml_doc_t doc);

#ifdef __cplusplus
}
#endif

#endif
