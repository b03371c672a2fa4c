// The exports of the eleven text records as one table, so the text member is
// tested once over all of them.
#pragma once

#include "records/record_cases.hpp"
#include "support/fixture.hpp"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace strtest {

using TextSet = std::function<void(ozm_handle_t *, uint32_t, void *, const char *, uint32_t, uint32_t *)>;
using TextSetCr = std::function<uint32_t(ozm_handle_t *, void *, const char *, uint32_t)>;

struct TextRecord {
    const char *name{};
    ozm_type_info_t *ti{};
    uint32_t base{};        // base part; the state flags follow it
    uint32_t state{};       // state flags on a tracked handle
    uint32_t width{};       // bytes of the length member
    uint32_t len_offset{};  // of the length member
    uint32_t ref_offset{};  // of the block reference
    const char *len_name{}, *text_name{};
    bool secret{};          // printed without its characters
    bool aes{};             // u16 `version` at 12 with the first state flag
    uint32_t range_max{};   // 0: no reported range
    TextSet set{};
    TextSetCr set_cr{};
    void (*get)(ozm_handle_t *, uint32_t, void *, char *, uint32_t, uint32_t *){};
    uint8_t (*flag_get)(ozm_handle_t *, uint32_t, void *, uint32_t *){};
    void (*flag_set)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *){};
    std::function<uint32_t()> len_min{}, len_max{};
    std::function<int32_t(uint32_t)> in_range{};

    void *(*create)(ozm_handle_t *, uint32_t){};
    void (*destroy)(ozm_handle_t *, uint32_t, void *){};
    void (*destroy_internal)(ozm_handle_t *, uint32_t, void *, uint32_t){};
    void (*initialize)(ozm_handle_t *, uint32_t, void *, ozm_type_info_t *, uint32_t, uint32_t, uint8_t, void *,
                       uint32_t *){};
    uint32_t (*size_of)(ozm_handle_t *){};
    void *(*clone_cr)(ozm_handle_t *, void *){};
    void (*copy_cr)(ozm_handle_t *, void *, void *){};
    uint32_t (*len)(ozm_handle_t *, uint32_t, const void *){};
    int32_t (*compare)(const void *, const void *){};
    uint32_t (*hash)(const void *, uint32_t){};
    int32_t (*is_valid_cr)(ozm_handle_t *, void *, uint32_t){};
    void (*set_all_state_tracking_flag)(ozm_handle_t *, uint32_t, void *, uint32_t){};
    void (*move)(ozm_handle_t *, uint32_t, void *, void *, uint32_t *){};
    void (*post_copyout_cleanup)(ozm_handle_t *, uint32_t, void *, void *, uint32_t *){};
    uint32_t (*marshal)(ozm_handle_t *, uint32_t, uint8_t *, const void *, int32_t, uint32_t *){};
    uint32_t (*backpropagate)(ozm_handle_t *, uint32_t, void *, uint32_t){};
    uint32_t (*unmarshal)(ozm_handle_t *, uint32_t, const uint8_t *, void *, int32_t, uint32_t, uint32_t *){};
    uint32_t (*print_cr)(ozm_handle_t *, const void *, char *, uint32_t){};
    uint32_t (*toxml_cr)(ozm_handle_t *, void *, char *, uint32_t){};
    void (*from_xml)(ozm_handle_t *, uint32_t, const char *, ozm_xml_doc_t, void *, uint32_t *, char *, int32_t){};
    // `version` of the AES-named records (null elsewhere).
    void (*version_set_value)(ozm_handle_t *, uint32_t, void *, uint16_t, uint32_t *){};
    uint16_t (*version_get_value)(ozm_handle_t *, uint32_t, void *, uint32_t *){};

    uint32_t length(const void *inst) const;
    const uint8_t *block(const void *inst) const {
        const uint8_t *p;
        memcpy(&p, static_cast<const uint8_t *>(inst) + ref_offset, sizeof p);
        return p;
    }
    std::string text(const void *inst) const {
        const uint8_t *p = block(inst);
        return p ? std::string(reinterpret_cast<const char *>(p), length(inst)) : std::string();
    }
    uint8_t &text_flag(void *inst) const { return static_cast<uint8_t *>(inst)[base + (aes ? 1 : 0)]; }
};

const std::vector<TextRecord> &text_records();

// The marshalled form: header, [version, its flag], the length, and when it
// is not 0 the characters and (tracked) the text's flag.
std::vector<uint8_t> text_form(const TextRecord &r, const std::string &text, bool tracked, uint8_t flag = 0,
                               uint16_t version = 0, uint8_t version_flag = 0);

// A handle-owned instance that is destroyed at scope end.
using Inst = kvotest::RecordInstance<TextRecord>;

}  // namespace strtest
