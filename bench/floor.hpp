// Hand-written marshal and unmarshal of the benchmarked types: the floor of a
// round trip (floor.cpp).
#pragma once

#include "common.hpp"

namespace kb {

struct Floor {
    const char *type;  // a benchmark case's name
    uint32_t (*marshal)(ozm_handle_t *, uint8_t *, const void *, int32_t, uint32_t *);
    uint32_t (*unmarshal)(ozm_handle_t *, const uint8_t *, void *, int32_t, uint32_t *);
    bool tracked;  // written for tracked handles too
};

// Null for a case without a floor.
const Floor *floor_of(const char *type);

// The floor of kvo_lifecycle (common.hpp): the same calls, stores and counter
// updates, written out by hand.
uint64_t floor_lifecycle(ozm_handle_t *h, uint8_t *buf, int32_t size);

}  // namespace kb
