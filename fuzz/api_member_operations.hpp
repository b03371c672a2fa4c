// The API entry's calls on the members of an instance: sets and gets of every
// kind of member (scalars by value and by pointer, texts with a length
// argument of the member's width, array elements and whole arrays, embedded
// enumerations and records, union references set and detached) and their
// state flags, with an error pending in the slot or stored in the handle.
#pragma once

#include "fuzz/api_invariants.hpp"

namespace kvofuzz {

class MemberOperations : public CheckedPool {
  protected:
    using CheckedPool::CheckedPool;

    // An instance with members and one of its members; names the operation.
    const Member *pick_member(Input &in, Obj &target, const char *what) {
        Obj *o = pick(in);
        if (o == nullptr || api(o->type).members.empty()) return nullptr;
        target = *o;
        const Member &m = api(target.type).members[in.u8() % api(target.type).members.size()];
        op_ = std::string(what) + " " + ty(target.type).name + "." + m.d->name;
        return &m;
    }

    void op_member_set(Input &in) {
        Obj target{};
        const Member *mp = pick_member(in, target, "set");
        if (mp == nullptr) return;
        const Member &m = *mp;
        ozm_handle_t *hh = h();
        void *inst = target.inst;
        const bool cr = in.u8() & 1;
        switch (m.d->kind) {
        case MKind::scalar: {
            const uint64_t v = in.u64();
            const bool by_ptr = in.u8() & 1;
            with_slot(in, [&](uint32_t &slot) { scalar_set(m, inst, v, by_ptr, slot); });
            break;
        }
        case MKind::text: {
            const uint32_t want = in.u8();
            std::vector<uint8_t> text = in.take(want);
            const uint32_t len = std::min<uint32_t>(want, static_cast<uint32_t>(text.size()));
            Bytes buf(text.data(), text.size());
            const auto *p = reinterpret_cast<const char *>(buf.data());
            if (cr && m.set_cr) {
                with_cr([&] { text_set_cr(m, inst, p, len); });
            } else {
                with_slot(in, [&](uint32_t &slot) { text_set(m, inst, p, len, slot); });
            }
            break;
        }
        case MKind::array:
        case MKind::bytes: {
            const uint8_t how = in.u8();
            const uint32_t index = in.u8() % (m.d->n + 40);
            const uint8_t value = in.u8();
            if (how & 1) {
                // The whole member from memory: a count near the member's size, sometimes negative.
                const int32_t count = static_cast<int32_t>(in.u8() % 48) - ((how & 2) ? 2 : 0);
                std::vector<uint8_t> data = in.take(count > 0 ? static_cast<size_t>(count) : 0);
                data.resize(count > 0 ? static_cast<size_t>(count) : 0, value);
                Bytes buf(data.data(), data.size());
                if (cr && m.set_mem_cr) {
                    with_cr([&] {
                        if (m.d->kind == MKind::array)
                            reinterpret_cast<uint32_t (*)(ozm_handle_t *, void *, const uint8_t *, int32_t)>(
                                m.set_mem_cr)(hh, inst, buf.data(), count);
                        else
                            reinterpret_cast<uint32_t (*)(ozm_handle_t *, void *, const uint8_t *, uint32_t)>(
                                m.set_mem_cr)(hh, inst, buf.data(), static_cast<uint32_t>(count));
                    });
                } else {
                    with_slot(in, [&](uint32_t &slot) {
                        if (m.d->kind == MKind::array)
                            reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, const uint8_t *, int32_t,
                                                      uint32_t *)>(m.set_mem)(hh, oid, inst, buf.data(), count,
                                                                              &slot);
                        else
                            reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, const uint8_t *, uint32_t,
                                                      uint32_t *)>(m.set_mem)(
                                hh, oid, inst, buf.data(), static_cast<uint32_t>(count), &slot);
                    });
                }
            } else if (how & 2) {
                uint8_t v = value;
                with_slot(in, [&](uint32_t &slot) {
                    reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, const uint8_t *,
                                              uint32_t *)>(m.set)(hh, oid, inst, index, &v, &slot);
                });
            } else if (cr && m.set_cr) {
                with_cr([&] {
                    reinterpret_cast<uint32_t (*)(ozm_handle_t *, void *, uint32_t, uint32_t)>(m.set_cr)(
                        hh, inst, index, value);
                });
            } else {
                with_slot(in, [&](uint32_t &slot) {
                    reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint8_t, uint32_t *)>(
                        m.set_value)(hh, oid, inst, index, value, &slot);
                });
            }
            break;
        }
        case MKind::sub_enum: {
            if (in.u8() & 1) {
                const uint32_t v = in.u32() % 8;
                with_slot(in, [&](uint32_t &slot) {
                    reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *)>(
                        m.set_value)(hh, oid, inst, v, &slot);
                });
                break;
            }
            [[fallthrough]];
        }
        case MKind::sub_rec: {
            Obj *src = pick_of(in, m.sub);
            if (src == nullptr) break;
            void *sp = src->inst;
            const bool from_sink = src->sink;
            if (from_sink && !target.sink && steer_around("set-from-sink-destroys-destination")) break;
            if (from_sink) op_ += " from a sink";
            const Snapshot before = snapshot();
            with_slot(in, [&](uint32_t &slot) {
                const uint32_t was = slot;
                reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, void *, uint32_t *)>(m.set)(
                    hh, oid, inst, sp, &slot);
                // A sink is no source: refused, and the member is as it was.
                if (was == 0 && from_sink && !target.sink) {
                    f_.expect(slot == 22, "%s reported %u, not 22", op_.c_str(), slot);
                    if (!steer_around("member-set-from-sink-marks-parent"))
                        expect_unchanged(before, "a source that is an error sink", false);
                }
            });
            break;
        }
        case MKind::ref: op_ref_set(in, target, m, cr); break;
        }
    }

    void scalar_set(const Member &m, void *inst, uint64_t v, bool by_ptr, uint32_t &slot) {
        ozm_handle_t *hh = h();
        switch (m.d->width) {
        case 1: scalar_set_as<uint8_t>(m, hh, inst, static_cast<uint8_t>(v), by_ptr, slot); break;
        case 2: scalar_set_as<uint16_t>(m, hh, inst, static_cast<uint16_t>(v), by_ptr, slot); break;
        case 4: scalar_set_as<uint32_t>(m, hh, inst, static_cast<uint32_t>(v), by_ptr, slot); break;
        default: scalar_set_as<uint64_t>(m, hh, inst, v, by_ptr, slot); break;
        }
    }
    template <typename T>
    static void scalar_set_as(const Member &m, ozm_handle_t *hh, void *inst, T v, bool by_ptr, uint32_t &slot) {
        if (by_ptr && m.set)
            reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, const T *, uint32_t *)>(m.set)(
                hh, oid, inst, &v, &slot);
        else
            reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, T, uint32_t *)>(m.set_value)(hh, oid, inst,
                                                                                                     v, &slot);
    }
    template <typename T>
    static T scalar_get_as(const Member &m, ozm_handle_t *hh, void *inst, bool by_ptr, uint32_t &slot) {
        if (by_ptr && m.get) {
            T *p = reinterpret_cast<T *(*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(m.get)(hh, oid, inst,
                                                                                              &slot);
            return p ? *p : 0;
        }
        return reinterpret_cast<T (*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(m.get_value)(hh, oid, inst,
                                                                                               &slot);
    }

    void text_set(const Member &m, void *inst, const char *p, uint32_t len, uint32_t &slot) {
        ozm_handle_t *hh = h();
        switch (m.d->width) {
        case 0:
            reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, const char *, int32_t, uint32_t *)>(m.set)(
                hh, oid, inst, p, static_cast<int32_t>(len), &slot);
            break;
        case 1:
            reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, const char *, uint8_t, uint32_t *)>(m.set)(
                hh, oid, inst, p, static_cast<uint8_t>(len), &slot);
            break;
        case 2:
            reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, const char *, uint16_t, uint32_t *)>(m.set)(
                hh, oid, inst, p, static_cast<uint16_t>(len), &slot);
            break;
        default:
            reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, const char *, uint32_t, uint32_t *)>(m.set)(
                hh, oid, inst, p, len, &slot);
            break;
        }
    }
    void text_set_cr(const Member &m, void *inst, const char *p, uint32_t len) {
        ozm_handle_t *hh = h();
        switch (m.d->width) {
        case 0:
            reinterpret_cast<uint32_t (*)(ozm_handle_t *, void *, const char *, int32_t)>(m.set_cr)(
                hh, inst, p, static_cast<int32_t>(len));
            break;
        case 1:
            reinterpret_cast<uint32_t (*)(ozm_handle_t *, void *, const char *, uint8_t)>(m.set_cr)(
                hh, inst, p, static_cast<uint8_t>(len));
            break;
        case 2:
            reinterpret_cast<uint32_t (*)(ozm_handle_t *, void *, const char *, uint16_t)>(m.set_cr)(
                hh, inst, p, static_cast<uint16_t>(len));
            break;
        default:
            reinterpret_cast<uint32_t (*)(ozm_handle_t *, void *, const char *, uint32_t)>(m.set_cr)(hh, inst, p,
                                                                                                   len);
            break;
        }
    }

    void op_member_get(Input &in) {
        Obj target{};
        const Member *mp = pick_member(in, target, "get");
        if (mp == nullptr) return;
        const Member &m = *mp;
        ozm_handle_t *hh = h();
        void *inst = target.inst;
        const bool by_ptr = in.u8() & 1;
        switch (m.d->kind) {
        case MKind::scalar:
            with_slot(in, [&](uint32_t &slot) {
                switch (m.d->width) {
                case 1: (void)scalar_get_as<uint8_t>(m, hh, inst, by_ptr, slot); break;
                case 2: (void)scalar_get_as<uint16_t>(m, hh, inst, by_ptr, slot); break;
                case 4: (void)scalar_get_as<uint32_t>(m, hh, inst, by_ptr, slot); break;
                default: (void)scalar_get_as<uint64_t>(m, hh, inst, by_ptr, slot); break;
                }
            });
            break;
        case MKind::text: {
            const uint32_t size = in.u8();
            Bytes buf(size);
            with_slot(in, [&](uint32_t &slot) {
                reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, char *, uint32_t, uint32_t *)>(m.get)(
                    hh, oid, inst, reinterpret_cast<char *>(buf.data()), size, &slot);
                if (slot == 0 && size > 0)
                    f_.expect(memchr(buf.data(), 0, size) != nullptr, "%s left the text unterminated",
                              op_.c_str());
            });
            break;
        }
        case MKind::array:
        case MKind::bytes: {
            const uint32_t index = in.u8() % (m.d->n + 40);
            if (by_ptr) {
                const int32_t count = static_cast<int32_t>(in.u8() % 48) - 2;
                Bytes buf(count > 0 ? static_cast<size_t>(count) : 0);
                with_slot(in, [&](uint32_t &slot) {
                    reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint8_t *, int32_t, uint32_t *)>(
                        m.get_mem)(hh, oid, inst, buf.data(), count, &slot);
                });
            } else {
                with_slot(in, [&](uint32_t &slot) {
                    (void)reinterpret_cast<uint8_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *)>(
                        m.get_value)(hh, oid, inst, index, &slot);
                    (void)reinterpret_cast<uint8_t *(*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *)>(
                        m.get)(hh, oid, inst, index, &slot);
                });
            }
            if (m.len_get_value)
                with_slot(in, [&](uint32_t &slot) {
                    (void)reinterpret_cast<uint16_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(
                        m.len_get_value)(hh, oid, inst, &slot);
                });
            break;
        }
        case MKind::sub_enum:
            with_slot(in, [&](uint32_t &slot) {
                (void)reinterpret_cast<uint32_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(m.get_value)(
                    hh, oid, inst, &slot);
            });
            break;
        case MKind::sub_rec:
        case MKind::ref:
            with_slot(in, [&](uint32_t &slot) {
                // Lent, not handed over.
                (void)reinterpret_cast<void *(*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(m.get)(hh, oid,
                                                                                                   inst, &slot);
            });
            break;
        }
    }

    void op_state_flag(Input &in) {
        Obj target{};
        const Member *mp = pick_member(in, target, "state flag");
        if (mp == nullptr) return;
        const Member &m = *mp;
        ozm_handle_t *hh = h();
        void *inst = target.inst;
        const uint8_t how = in.u8();
        const uint8_t flag = in.u8() % 4;
        const bool element = m.d->kind == MKind::array || m.d->kind == MKind::bytes;
        const uint32_t index = in.u8() % (m.d->n + 40);
        if (!element) {
            with_slot(in, [&](uint32_t &slot) {
                if (how & 1)
                    reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *)>(m.flag_set)(
                        hh, oid, inst, flag, &slot);
                else
                    (void)reinterpret_cast<uint8_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(m.flag_get)(
                        hh, oid, inst, &slot);
            });
            return;
        }
        with_slot(in, [&](uint32_t &slot) {
            switch (how % 6) {
            case 0:
                if (m.d->kind == MKind::array)
                    reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint8_t, uint32_t *)>(
                        m.flag_set)(hh, oid, inst, index, flag, &slot);
                else
                    reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t, uint32_t *)>(
                        m.flag_set)(hh, oid, inst, index, flag, &slot);
                break;
            case 1:
                (void)reinterpret_cast<uint8_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *)>(
                    m.flag_get)(hh, oid, inst, index, &slot);
                break;
            case 2:
                reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *)>(m.whole_set)(
                    hh, oid, inst, flag, &slot);
                break;
            case 3:
                (void)reinterpret_cast<uint8_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(m.whole_get)(
                    hh, oid, inst, &slot);
                break;
            case 4: {
                std::vector<uint8_t> flags(index % 40, flag);
                Bytes buf(flags.data(), flags.size());
                reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, const uint8_t *, uint32_t, uint32_t *)>(
                    m.set_arr)(hh, oid, inst, buf.data(), static_cast<uint32_t>(flags.size()), &slot);
                break;
            }
            default: {
                uint8_t *arr = nullptr;
                reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint8_t **, uint32_t *)>(m.get_arr)(
                    hh, oid, inst, &arr, &slot);
                break;
            }
            }
        });
    }

    // Union references: set one from the pool, detach the live one.
    void op_ref(Input &in) {
        Obj *o = pick(in);
        if (o == nullptr) return;
        const Obj target = *o;
        std::vector<const Member *> refs;
        for (const Member &m : api(target.type).members)
            if (m.d->kind == MKind::ref) refs.push_back(&m);
        if (refs.empty()) return;
        const Member &m = *refs[in.u8() % refs.size()];
        const uint8_t how = in.u8();
        if (how & 1) {
            op_ = "get_detach " + ty(target.type).name + "." + m.d->name;
            void *out = nullptr;
            with_slot(in, [&](uint32_t &slot) {
                out = reinterpret_cast<void *(*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(m.detach)(
                    h(), oid, target.inst, &slot);
                if (out) {
                    // Handed over: the caller's from now on.
                    pool_.push_back({m.sub, out, false});
                }
            });
            return;
        }
        op_ref_set(in, target, m, how & 2);
    }

    void op_ref_set(Input &in, const Obj &target, const Member &m, bool cr) {
        op_ = "set " + ty(target.type).name + "." + m.d->name;
        Obj *mo = pick_of(in, m.sub, false);
        void *member = mo ? mo->inst : nullptr;
        void *u = target.inst;
        auto taken = [&] {
            // The union took the member when its reference now points to it.
            if (member == nullptr || target.sink) return;
            void *r;
            memcpy(&r, static_cast<const uint8_t *>(u) + m.d->offset, sizeof r);
            if (r == member) forget(member);
        };
        if (cr) {
            with_cr(
                [&] {
                    reinterpret_cast<uint32_t (*)(ozm_handle_t *, void *, void *)>(m.set_cr)(h(), u, member);
                    taken();
                },
                true);
        } else {
            with_slot(
                in,
                [&](uint32_t &slot) {
                    reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, void *, uint32_t *)>(m.set)(
                        h(), oid, u, member, &slot);
                    taken();
                },
                true);
        }
    }
};

}  // namespace kvofuzz
