// What the record operations' files share: the walk that runs one step of
// every member in declaration order, and the small lookups around it.
#pragma once
#include "records/record.hpp"

#include <cstdint>

namespace kvo::rec {

inline uint8_t *bytes(void *p) { return static_cast<uint8_t *>(p); }

inline const Member *member_at(const Type &t, uint32_t i) { return i < t.n_members ? &t.members[i] : nullptr; }

// Runs one step of every member whose kind has it, in declaration order.
template <class Step, class... Args>
inline void each_member(Ctx &c, Step Kind::*step, Args &...args) {
    for (uint32_t i = 0; i < c.t.n_members; ++i) {
        const Member &m = c.t.members[i];
        if (m.kind->*step) (m.kind->*step)(c, m, args...);
    }
}

}  // namespace kvo::rec
