// Steps shared by the counted text and byte-string members.
#include "strings/counted.hpp"

#include "records/scalar_kind.hpp"

namespace kvo::str {

namespace {

// A length member is written only together with its block, and read back
// from the form by the counted member itself (which must see the old length).
// Its part of the marshalled form is its frame's (LengthForm, strings.hpp).
template <class T>
constexpr rec::Kind length_kind() {
    rec::Kind k = rec::Scalar<T>::kind;
    k.marshal = nullptr;
    k.unmarshal = nullptr;
    k.from_xml = nullptr;
    k.set = nullptr;
    k.set_value = nullptr;
    return k;
}

}  // namespace

const rec::Kind kind_len8 = length_kind<uint8_t>();
const rec::Kind kind_len16 = length_kind<uint16_t>();
const rec::Kind kind_len32 = length_kind<uint32_t>();

uint32_t len_hash(const Member &m, uint32_t len, uint32_t seed) {
    if (m.n == 1) {
        const uint8_t v = static_cast<uint8_t>(len);
        return u_int8_hash(&v, seed);
    }
    if (m.n == 2) {
        const uint16_t v = static_cast<uint16_t>(len);
        return u_int16_hash(&v, seed);
    }
    return u_int32_hash(&len, seed);
}

int32_t counted_compare(const Member &m, const void *a, const void *b) {
    const uint32_t la = load_len(m, a), lb = load_len(m, b);
    if (la != lb) return la > lb ? 1 : -1;
    if (la == 0) return 0;
    return memdiff(block(m, a), block(m, b), la);
}

// The length member has hashed the length once; the text's length goes in
// again before its bytes.
uint32_t counted_hash(const Member &m, const void *inst, uint32_t seed) {
    const uint32_t n = load_len(m, inst);
    return block_hash(block(m, inst), n, len_hash(m, n, seed));
}

uint32_t counted_len_state(Ctx &, const Member &m, const void *inst) { return 1 + load_len(m, inst); }


void counted_before_move(Ctx &c, const Member &m, void *dst, const void *src) {
    uint8_t *old = block(m, dst);
    if (old != block(m, src)) release(c, old);
}

void counted_give_up(Ctx &c, const Member &m, void *inst) {
    if (!rec::writable(c.t, inst)) return;  // the error sink holds nothing
    store_block(c, m, inst, nullptr);
    store_len(c, m, inst, 0);
}

void counted_destroy(Ctx &c, const Member &m, void *inst) {
    uint8_t *p = block(m, inst);
    if (p == nullptr) return;
    release(c, p);
    counted_give_up(c, m, inst);
}

}  // namespace kvo::str
