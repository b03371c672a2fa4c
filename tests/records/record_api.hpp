// The exports of the eight records of fixed-size fields as one table, so the
// frame's behaviour is tested once over all of them.
#pragma once

#include "records/record_cases.hpp"
#include "support/fixture.hpp"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace rectest {

using Setter = std::function<void(ozm_handle_t *, uint32_t, void *, uint64_t, uint32_t *)>;
using FlagGet = uint8_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t *);
using FlagSet = void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *);

struct Field {
    const char *name;
    uint32_t offset;
    uint32_t width;  // bytes in the instance and on the wire
    Setter set;      // writes a value derived from v (text for characters)
    FlagGet flag_get;
    FlagSet flag_set;
};

struct Record {
    const char *name;
    ozm_type_info_t *ti;
    uint32_t base, state;
    std::vector<Field> fields;
    void *(*create)(ozm_handle_t *, uint32_t);
    void *(*create_internal)(ozm_handle_t *, uint32_t);
    void *(*create_cr)(ozm_handle_t *);
    void (*initialize)(ozm_handle_t *, uint32_t, void *, ozm_type_info_t *, uint32_t, uint32_t, uint8_t, void *,
                       uint32_t *);
    void (*set_instance_embedded)(ozm_handle_t *, uint32_t, void *);
    uint32_t (*size_of)(ozm_handle_t *);
    uint32_t (*get_oid_count)(ozm_handle_t *, uint32_t, void *, uint32_t *);
    void (*get_object_references)(ozm_handle_t *, uint32_t, void *, void *, void *, uint32_t *);
    int (*offset_update)(ozm_handle_t *, uint32_t, void *, uint32_t);
    int (*offset_remove)(ozm_handle_t *, uint32_t, void *, uint32_t *);
    void (*destroy)(ozm_handle_t *, uint32_t, void *);
    void (*destroy_cr)(ozm_handle_t *, void *);
    void (*destroy_internal)(ozm_handle_t *, uint32_t, void *, uint32_t);
    int32_t (*adjust_variant)(ozm_handle_t *, uint32_t, void *, uint32_t *);
    void (*clone)(ozm_handle_t *, uint32_t, void *, void **, uint8_t *, uint32_t, uint32_t *);
    void *(*clone_cr)(ozm_handle_t *, void *);
    void (*copy_cr)(ozm_handle_t *, void *, void *);
    uint32_t (*len)(ozm_handle_t *, uint32_t, const void *);
    uint32_t (*len_cr)(ozm_handle_t *, const void *);
    int32_t (*compare)(const void *, const void *);
    uint32_t (*hash)(const void *, uint32_t);
    int32_t (*is_valid_cr)(ozm_handle_t *, void *, uint32_t);
    void *(*get)(ozm_handle_t *, uint32_t, void *);
    void (*set_all_state_tracking_flag)(ozm_handle_t *, uint32_t, void *, uint32_t);
    void (*set)(ozm_handle_t *, uint32_t, void *, void *, uint32_t *);
    void (*post_copyout_cleanup)(ozm_handle_t *, uint32_t, void *, void *, uint32_t *);
    uint32_t (*marshal)(ozm_handle_t *, uint32_t, uint8_t *, const void *, int32_t, uint32_t *);
    uint32_t (*marshal_for_clone)(ozm_handle_t *, uint32_t, uint8_t *, const void *, int32_t, uint32_t *);
    uint32_t (*backpropagate)(ozm_handle_t *, uint32_t, void *, uint32_t);
    uint32_t (*unmarshal)(ozm_handle_t *, uint32_t, const uint8_t *, void *, int32_t, uint32_t, uint32_t *);
    uint32_t (*print)(ozm_handle_t *, uint32_t, char *, uint32_t, const char *, const void *, uint32_t,
                      uint32_t *);
    uint32_t (*print_cr)(ozm_handle_t *, const void *, char *, uint32_t);
    uint32_t (*to_xml)(ozm_handle_t *, uint32_t, const char *, char *, void *, uint32_t, uint8_t, uint32_t *);
    uint32_t (*toxml_cr)(ozm_handle_t *, void *, char *, uint32_t);
    void (*from_xml)(ozm_handle_t *, uint32_t, const char *, ozm_xml_doc_t, void *, uint32_t *, char *, int32_t);
};

const std::vector<Record> &records();
const Record &record(const std::string &name);

// Field value as stored in the instance (big-endian not applied).
uint64_t field_value(const Field &f, const void *inst);
// The bytes a field's value takes on the wire (fixed-width big-endian;
// characters raw).
std::vector<uint8_t> wire_bytes(const Field &f, const void *inst);
// The state byte of field i.
inline uint8_t &state_byte(const Record &r, void *inst, size_t i) {
    return static_cast<uint8_t *>(inst)[r.base + i];
}

// The instance header as the runtime reads it.
struct Header {
    ozm_type_info_t *ti;
    int8_t variant;
    int8_t creation_variant;
    uint8_t flags;
};
inline Header *hdr(void *inst) { return static_cast<Header *>(inst); }

// A handle-owned instance that is destroyed at scope end.
using Inst = kvotest::RecordInstance<Record>;

// Gives every field a distinct non-zero value (seeded by k).
void fill(const Record &r, ozm_handle_t *h, void *inst, uint64_t k);
// The marshalled form expected for an instance: variant 0, object flag, jump,
// then each field's bytes and, when tracked, its state byte.
std::vector<uint8_t> expected_form(const Record &r, void *inst, bool tracked);

}  // namespace rectest

// The fixture names the scalar record tests share (`using namespace
// rectest::names;`).
namespace rectest::names {
using kvotest::Handle;
using kvotest::Mode;
using kvotest::TraceCapture;
using rectest::hdr;
using rectest::Inst;
using rectest::Record;
}  // namespace rectest::names
