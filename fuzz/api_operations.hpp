// The calls a program of the API entry makes, each chosen by the input, over a
// pool of live instances of every type: creates (plain and `_cr`), member sets
// and gets and state flags (api_member_operations.hpp), marshal into a fuzzed
// room, unmarshal of saved, cut or mutated forms into new and reused
// instances, clone, copy, whole-instance set, copy-out cleanup, print and XML
// into fuzzed rooms, XML reads of generated documents, compare, hash and
// destroy, with errors pending in slots and in the handle, domain variants and
// errors, and allocations that fail on demand.
//
// Every call is followed by the checks of api_invariants.hpp. Some calls check
// their own promise as well (a failed unmarshal counts nothing, a
// whole-instance set from an error sink is refused, a clone compares and
// hashes equal and marshals to the same bytes). At the end every instance is
// destroyed and no block may be left.
#pragma once

#include "fuzz/api_member_operations.hpp"

#include <optional>

namespace kvofuzz {

constexpr int ops_max = 48;

class Program : public MemberOperations {
  public:
    Program(const Mode &m, const char *domain_type, Faults &f) : MemberOperations(m, domain_type, f) {}

    void run(Input &in) {
        for (int i = 0; i < ops_max && in.more() && f_.ok(); ++i) step(in);
        finish();
    }

  private:
    std::vector<std::pair<int, std::vector<uint8_t>>> forms_;  // saved marshalled forms by type

    // ---- the operations ----------------------------------------------------------------

    void step(Input &in) {
        const uint8_t op = in.u8();
        // KVO_FUZZ_TRACE=1 lists the calls of a program as they run (after each one).
        static const bool trace_ops = getenv("KVO_FUZZ_TRACE") != nullptr;
        if (trace_ops) fprintf(stderr, "kvo api: after %s: op %u\n", op_.c_str(), op % 24u);
        switch (op % 24) {
        case 0: op_create(in); break;
        case 1: op_create_cr(in); break;
        case 2: op_destroy(in); break;
        case 3: op_member_set(in); break;
        case 4: op_member_get(in); break;
        case 5: op_state_flag(in); break;
        case 6: op_marshal(in); break;
        case 7: op_unmarshal(in); break;
        case 8: op_clone(in); break;
        case 9: op_copy_cr(in); break;
        case 10: op_whole_set(in); break;
        case 11: op_copyout(in); break;
        case 12: op_text(in, false); break;
        case 13: op_text(in, true); break;
        case 14: op_from_xml(in); break;
        case 15: op_compare_hash(in); break;
        case 16: op_stored_error(in); break;
        case 17: op_domain(in); break;
        case 18: op_fail_alloc(in); break;
        case 19: op_embedded(in); break;
        case 20: op_value(in); break;
        case 21: op_ref(in); break;
        case 22: op_round_trip(in); break;
        case 23: op_all_flags(in); break;
        }
    }

    static std::string hex_of(const std::vector<uint8_t> &b) {
        std::string out;
        char x[4];
        for (size_t i = 0; i < b.size() && i < 48; ++i) {
            snprintf(x, sizeof x, "%02x", b[i]);
            out += x;
        }
        return out;
    }

    void op_create(Input &in) {
        const int t = pick_type(in);
        if (t < 0 || pool_.size() >= pool_max) return;
        name_op("create", t);
        adopt(t, make(t));
        check();
    }

    // A clone that failed may have failed in its create: while that fault
    // waits for its fix, the counters it left raised become the base.
    void failed_clone(int t) {
        if (steer_around("failed-create-raises-counters") && ty(t).nested()) rebase();
    }

    // A create; one that fails leaves every counter as it was.
    void *make(int t) {
        const Snapshot before = snapshot();
        void *inst = ty(t).create(h(), oid);
        if (inst != nullptr) return inst;
        if (steer_around("failed-create-raises-counters") && ty(t).nested())
            rebase();
        else
            expect_counts_unchanged(before);
        return nullptr;
    }

    void op_create_cr(Input &in) {
        const int t = pick_type(in);
        if (t < 0 || pool_.size() >= pool_max) return;
        name_op("create_cr", t);
        const bool pending = h()->stored_error != 0;
        const Snapshot before = snapshot();
        void *inst = reinterpret_cast<void *(*)(ozm_handle_t *)>(api(t).create_cr)(h());
        if (pending) {
            f_.expect(inst != nullptr, "%s with an error stored returned null", op_.c_str());
            if (inst) sinks_[inst] = t;
            expect_unchanged(before, "an error stored in the handle");
        } else if (inst == nullptr || h()->stored_error != 0) {
            // Out of memory: the sink with 12 stored, or null.
            if (inst) sinks_[inst] = t;
            if (steer_around("failed-create-raises-counters") && ty(t).nested())
                rebase();
            else
                expect_counts_unchanged(before);
        }
        adopt(t, inst);
        check();
    }

    void op_destroy(Input &in) {
        Obj *o = pick(in);
        if (o == nullptr) return;
        const Obj victim = *o;
        name_op("destroy", victim.type);
        const bool cr = in.u8() & 1;
        if (victim.sink) {
            // Destroying a sink does nothing.
            const Snapshot before = snapshot();
            if (cr)
                reinterpret_cast<void (*)(ozm_handle_t *, void *)>(api(victim.type).destroy_cr)(h(), victim.inst);
            else
                ty(victim.type).destroy(h(), oid, victim.inst);
            expect_unchanged(before, "an error sink");
            forget(victim.inst);
            check();
            return;
        }
        forget(victim.inst);
        if (cr)
            reinterpret_cast<void (*)(ozm_handle_t *, void *)>(api(victim.type).destroy_cr)(h(), victim.inst);
        else
            ty(victim.type).destroy(h(), oid, victim.inst);
        f_.expect(s_.heap.live.count(victim.inst) == 0, "%s left the instance allocated", op_.c_str());
        // Its members went with it.
        last_refs_.erase(std::remove_if(last_refs_.begin(), last_refs_.end(),
                                        [&](void *r) { return s_.heap.live.count(r) == 0; }),
                         last_refs_.end());
        check();
    }

    void op_all_flags(Input &in) {
        Obj *o = pick(in);
        if (o == nullptr || ty(o->type).kind != Kind::record) return;
        const Obj target = *o;
        name_op("set_all_state_tracking_flag", target.type);
        const uint32_t flag = in.u8() % 4;
        reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t)>(api(target.type).all_flags)(
            h(), oid, target.inst, flag);
        check();
    }

    void op_marshal(Input &in) {
        Obj *o = pick(in);
        if (o == nullptr) return;
        const Obj target = *o;
        name_op("marshal", target.type);
        const TypeOps &t = ty(target.type);
        const uint32_t len = t.marshal_len(h(), target.inst);
        const uint8_t r = in.u8();
        const uint32_t room = (r & 0x80) ? len + (r & 15) : (len * (r & 0x7F)) / 0x7F;
        Bytes buf(room);
        with_slot(in, [&](uint32_t &slot) {
            const uint32_t was = slot;
            const uint32_t n = t.marshal(h(), oid, buf.data(), target.inst, static_cast<int32_t>(room), &slot);
            f_.expect(n <= room, "%s wrote %u bytes into a room of %u", op_.c_str(), n, room);
            // The marshalled length is room enough, unless ra data or a nested member's frame adds to it.
            const bool ra = t.kind == Kind::record && (inst_flags(target.inst) & OZM_IFLAG_RA_DATA);
            f_.expect(was != 0 || room < len || room == 0 || ra || t.nested() || (slot != 90 && slot != 12),
                      "%s into %u bytes (its length %u) failed with %u", op_.c_str(), room, len, slot);
            if (slot == 0 && n <= room && forms_.size() < 16) forms_.emplace_back(target.type, buf.vec(n));
        });
    }

    // A saved form, whole, cut or with one byte changed, into a new or a held instance.
    void op_unmarshal(Input &in) {
        if (forms_.empty()) return;
        const auto &[ft, saved] = forms_[in.u8() % forms_.size()];
        std::vector<uint8_t> form = saved;
        const uint8_t how = in.u8();
        if ((how & 3) == 1 && !form.empty()) form.resize(in.u8() % form.size());
        if ((how & 3) == 2 && !form.empty()) form[in.u8() % form.size()] ^= in.u8();
        int t = ft;
        if (how & 0x10) {
            const int other = pick_type(in);
            if (other >= 0) t = other;
        }
        Obj *held = (how & 4) ? pick_of(in, t) : nullptr;
        if (held != nullptr && avoid_store(*held)) return;
        if (held == nullptr && pool_.size() >= pool_max) return;
        name_op(held ? "unmarshal into a held" : "unmarshal into a new", t);
        void *inst = held ? held->inst : make(t);
        if (inst == nullptr) return;
        if (!held) adopt(t, inst);
        check();
        const uint32_t opt = (how & 8) ? 1 : m_.opt;
        Bytes buf(form.data(), form.size());
        with_slot(in, [&](uint32_t &slot) {
            const uint32_t failed = s_.heap.failed, was = slot;
            const uint32_t n =
                ty(t).unmarshal(h(), oid, buf.data(), inst, static_cast<int32_t>(form.size()), opt, &slot);
            f_.expect(n <= form.size(), "%s counted %u bytes of %zu", op_.c_str(), n, form.size());
            // An unmarshal whose text or byte block could not be allocated
            // counts nothing, so that no caller steps over what never arrived
            // (the union only skips a member it could not create).
            if (s_.heap.failed == failed || was != 0 || ty(t).name == "ip_address") return;
            if (steer_around("unmarshal-counts-after-failed-block")) return;
            f_.expect(slot == 12 && n == 0, "%s without memory for a block failed with %u and counted %u bytes",
                      op_.c_str(), slot, n);
        });
    }

    void op_clone(Input &in) {
        Obj *o = pick(in);
        if (o == nullptr || ty(o->type).kind != Kind::record || pool_.size() >= pool_max) return;
        const Obj src = *o;
        const TypeOps &t = ty(src.type);
        const uint8_t how = in.u8();
        if (how & 1) {
            name_op("clone_cr", src.type);
            with_cr([&] {
                void *copy = reinterpret_cast<void *(*)(ozm_handle_t *, void *)>(api(src.type).clone_cr)(h(), src.inst);
                // A real instance joins the pool; a sink is only remembered.
                if (copy != nullptr && s_.heap.live.count(copy) != 0)
                    adopt(src.type, copy);
                else if (copy != nullptr)
                    sinks_[copy] = src.type;
                if (copy == nullptr || s_.heap.live.count(copy) == 0) failed_clone(src.type);
            });
            return;
        }
        name_op("clone", src.type);
        const uint32_t len = t.marshal_len(h(), src.inst);
        const uint32_t size = (how & 2) ? len + in.u8() % 16 : (len * in.u8()) / 255;
        Bytes scratch(size);
        void *copy = reinterpret_cast<void *>(1);
        with_slot(in, [&](uint32_t &slot) {
            const uint32_t was = slot;
            t.clone(h(), oid, src.inst, &copy, scratch.data(), size, &slot);
            if (was != 0) return;
            if (slot != 0) {
                f_.expect(copy == nullptr || copy == reinterpret_cast<void *>(1),
                          "%s failed with %u and left an instance", op_.c_str(), slot);
                copy = nullptr;
                failed_clone(src.type);
            } else if (f_.expect(copy != nullptr && copy != reinterpret_cast<void *>(1),
                                 "%s reported success without an instance", op_.c_str())) {
                adopt(src.type, copy);
            }
        });
    }

    void op_copy_cr(Input &in) {
        Obj *a = pick(in);
        if (a == nullptr || ty(a->type).kind != Kind::record) return;
        const Obj src = *a;
        Obj *b = pick_of(in, src.type);
        if (b == nullptr) return;
        const Obj dst = *b;
        name_op("copy_cr", src.type);
        // The copy is read into the destination, whose own instance flags
        // stay (ra data included): only a destination without ra data
        // must then marshal as the source does.
        // (The embedded members of the nested types keep theirs the same way.)
        const bool pending = h()->stored_error != 0 || (inst_flags(dst.inst) & OZM_IFLAG_RA_DATA) != 0 ||
                             ty(src.type).nested();
        with_cr([&] {
            reinterpret_cast<void (*)(ozm_handle_t *, void *, void *)>(api(src.type).copy_cr)(h(), src.inst,
                                                                                           dst.inst);
        });
        if (pending || h()->stored_error != 0 || dst.sink || src.sink || src.inst == dst.inst || !f_.ok()) return;
        // A copy carries exactly what the source's form carries.
        Faults q(op_);
        const Form a1 = marshal_form(q, ty(src.type), h(), src.inst), b1 = marshal_form(q, ty(src.type), h(), dst.inst);
        check();
        f_.expect(a1.slot != 0 || b1.slot != 0 || a1.bytes == b1.bytes, "%s: the copy marshals otherwise (%s, not %s)",
                  op_.c_str(), hex_of(b1.bytes).c_str(), hex_of(a1.bytes).c_str());
    }

    void op_whole_set(Input &in) {
        Obj *a = pick(in);
        if (a == nullptr) return;
        const Obj dst = *a;
        const uint8_t how = in.u8();
        // A source of the same type, or now and then of any type.
        Obj *b = (how & 0x40) ? pick(in) : pick_of(in, dst.type);
        if (b == nullptr) return;
        const Obj src = *b;
        const bool foreign = src.type != dst.type || src.sink;
        if (foreign && !dst.sink && steer_around("set-from-sink-destroys-destination")) return;
        if (avoid_store(dst)) return;
        name_op("whole-instance set", dst.type);
        if (src.sink) op_ += " from a sink";
        if (src.type != dst.type) op_ += " from " + ty(src.type).name;
        // The whole-instance set does not test its slot: no error is made pending.
        std::optional<std::vector<uint8_t>> src_form;
        // (Ra data lives in the runtime by instance: the set takes the flag
        // that says there is some, not the data.)
        if (!foreign && !dst.sink && src.inst != dst.inst && (inst_flags(src.inst) & OZM_IFLAG_RA_DATA) == 0) {
            Faults q(op_);
            const Form f = marshal_form(q, ty(src.type), h(), src.inst);
            check();
            if (f.slot == 0) src_form = f.bytes;
        }
        const Snapshot before = snapshot();
        uint32_t slot = 0;
        reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, void *, uint32_t *)>(api(dst.type).set)(
            h(), oid, dst.inst, src.inst, &slot);
        if (foreign && !dst.sink) {
            f_.expect(slot == 22, "%s reported %u, not 22", op_.c_str(), slot);
            expect_unchanged(before, "a source that is no instance of the type", false);
        }
        check(true);
        if (src.inst == dst.inst || foreign || dst.sink || slot != 0) return;
        // The destination now marshals as the source did (the text blocks and
        // the references moved along; what it held before is the caller's again).
        if (!f_.ok() || m_.tracked() || h()->sttr != nullptr || !src_form.has_value()) return;
        Faults q(op_);
        const Form now = marshal_form(q, ty(dst.type), h(), dst.inst);
        check();
        f_.expect(now.slot != 0 || now.bytes == *src_form,
                  "%s: the destination marshals otherwise than the source did (%s, not %s)", op_.c_str(),
                  hex_of(now.bytes).c_str(), hex_of(*src_form).c_str());
    }

    void op_copyout(Input &in) {
        Obj *o = pick(in, false);
        if (o == nullptr || ty(o->type).kind != Kind::record || pool_.size() >= pool_max) return;
        const Obj inst = *o;
        name_op("post_copyout_cleanup", inst.type);
        // The caller's copy: a fresh instance given the bytes of the original,
        // which then gives up its claim to what both now point to.
        void *copy = make(inst.type);
        if (copy == nullptr) return;
        adopt(inst.type, copy);
        check();
        const uint32_t size = size_of(inst.type);
        std::vector<uint8_t> fresh(static_cast<uint8_t *>(copy), static_cast<uint8_t *>(copy) + size);
        // The error slot is no precondition here: the records with blocks
        // give their claim up whatever it holds.
        uint32_t slot = 0;
        memcpy(copy, inst.inst, size);
        reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, void *, uint32_t *)>(api(inst.type).copyout)(
            h(), oid, copy, inst.inst, &slot);
        // The original kept its claim: the copy gives the bytes back.
        if (slot != 0) memcpy(copy, fresh.data(), size);
        check();
    }

    // print or to_xml (and their `_cr` forms) into a fuzzed room.
    void op_text(Input &in, bool xml) {
        Obj *o = pick(in);
        if (o == nullptr) return;
        const Obj target = *o;
        const Api &a = api(target.type);
        const TypeOps &t = ty(target.type);
        const uint32_t room = in.u16() % 2048;
        Bytes buf(room);
        char *b = reinterpret_cast<char *>(buf.data());
        if (in.u8() & 1) {
            name_op(xml ? "toxml_cr" : "print_cr", target.type);
            with_cr([&] {
                const uint32_t n = reinterpret_cast<uint32_t (*)(ozm_handle_t *, void *, char *, uint32_t)>(
                    xml ? a.toxml_cr : a.print_cr)(h(), target.inst, b, room);
                // All ones: the handle has an error stored.
                f_.expect(n == 0xFFFFFFFFu ? h()->stored_error != 0 : room == 0 ? n == 0 : n < room,
                          "%s claims %u characters in %u", op_.c_str(), n, room);
            });
            return;
        }
        name_op(xml ? "to_xml" : "print", target.type);
        const uint8_t state = xml ? in.u8() & 1 : 0;
        with_slot(in, [&](uint32_t &slot) {
            const uint32_t was = slot;
            const uint32_t n = xml ? t.to_xml(h(), oid, t.name.c_str(), b, target.inst, room, state, &slot)
                                   : t.print(h(), oid, b, 2, t.name.c_str(), target.inst, room, &slot);
            if (f_.expect(room == 0 ? n == 0 : n < room, "%s claims %u characters in %u", op_.c_str(), n, room))
                f_.expect(xml || was != 0 || room == 0 || b[n] == 0, "%s left its text unterminated", op_.c_str());
        });
    }

    // A document written by to_xml from a pool instance, with a digit or a
    // letter changed, read into a new or a held instance of the type.
    void op_from_xml(Input &in) {
        Obj *o = pick(in);
        if (o == nullptr) return;
        const Obj from = *o;
        const uint8_t how = in.u8();
        Faults quiet("xml");
        Text x = xml_text(quiet, ty(from.type), h(), from.inst);
        check();
        if (x.slot != 0 || x.text.empty()) return;
        if (how & 1) {
            const size_t at = in.u16() % x.text.size();
            const uint8_t c = in.u8();
            char &ch = x.text[at];
            if (ch >= '0' && ch <= '9') ch = static_cast<char>('0' + c % 10);
            else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) ch = static_cast<char>('A' + c % 26);
        }
        char msg[128];
        ozm_xml_doc_t doc = ozm_xml_parse(x.text.data(), x.text.size(), msg, sizeof msg);
        if (doc == nullptr) return;
        Obj *held = (how & 2) ? pick_of(in, from.type) : nullptr;
        if ((held == nullptr && pool_.size() >= pool_max) || (held && avoid_store(*held))) {
            ozm_xml_free(doc);
            return;
        }
        const int t = from.type;
        name_op(held ? "from_xml into a held" : "from_xml into a new", t);
        void *inst = held ? held->inst : make(t);
        if (inst != nullptr) {
            if (!held) adopt(t, inst);
            check();
            const std::string path = "/" + ty(t).name;
            with_slot(in, [&](uint32_t &slot) {
                char message[64];
                memset(message, 'x', sizeof message);
                ty(t).from_xml(h(), oid, path.c_str(), doc, inst, &slot, message, sizeof message);
            });
        }
        ozm_xml_free(doc);
    }

    // Compare and hash agree with a clone; compare is antisymmetric in sign.
    void op_compare_hash(Input &in) {
        Obj *a = pick(in);
        if (a == nullptr) return;
        const Obj x = *a;
        const TypeOps &t = ty(x.type);
        name_op("compare", x.type);
        Obj *b = pick_of(in, x.type);
        if (b != nullptr) {
            const int32_t ab = t.compare(x.inst, b->inst), ba = t.compare(b->inst, x.inst);
            f_.expect((ab > 0) == (ba < 0) && (ab == 0) == (ba == 0), "%s is not antisymmetric (%d, %d)",
                      op_.c_str(), ab, ba);
            // The union compares its live member only, and hashes every
            // member it holds: equal unions may hash apart.
            if (ab == 0 && t.name != "ip_address")
                f_.expect(t.hash(x.inst, 7) == t.hash(b->inst, 7), "%s: equal instances hash apart", op_.c_str());
        }
        f_.expect(t.compare(x.inst, x.inst) == 0, "%s: an instance is unequal to itself", op_.c_str());
        if (t.kind != Kind::record || x.sink || pool_.size() >= pool_max) return;
        name_op("clone for compare", x.type);
        const uint32_t len = t.marshal_len(h(), x.inst);
        Bytes scratch(len);
        void *copy = nullptr;
        uint32_t slot = 0;
        t.clone(h(), oid, x.inst, &copy, scratch.data(), len, &slot);
        if (copy == nullptr) failed_clone(x.type);
        adopt(x.type, copy);
        check();
        if (slot != 0 || copy == nullptr) return;
        // The nested types' members may have negative variants of their own
        // (no fields on the wire): compare decides only for the others.
        if (!t.nested() && inst_variant(x.inst) >= 0) {
            f_.expect(t.compare(x.inst, copy) == 0 && t.compare(copy, x.inst) == 0, "%s: a clone compares unequal",
                      op_.c_str());
            f_.expect(t.hash(x.inst, 99) == t.hash(copy, 99), "%s: a clone hashes differently", op_.c_str());
        }
        Faults q("clone");
        Form f1 = marshal_form(q, t, h(), x.inst), f2 = marshal_form(q, t, h(), copy);
        check();
        f_.expect(f1.slot != 0 || f2.slot != 0 || f1.bytes == f2.bytes, "%s: a clone marshals to other bytes",
                  op_.c_str());
    }

    // marshal -> unmarshal -> marshal gives the same bytes.
    void op_round_trip(Input &in) {
        Obj *o = pick(in);
        if (o == nullptr) return;
        const Obj x = *o;
        name_op("round trip", x.type);
        if (s_.heap.fail_in != 0) return;  // a planned failure would cut it short
        const TypeOps &t = ty(x.type);
        Faults q(op_);
        Form form = marshal_form(q, t, h(), x.inst);
        check();
        if (form.slot != 0 || pool_.size() >= pool_max) return;
        void *copy = make(x.type);
        if (copy == nullptr) return;
        adopt(x.type, copy);
        check();
        Bytes buf(form.bytes.data(), form.bytes.size());
        uint32_t slot = 0;
        const uint32_t n = t.unmarshal(h(), oid, buf.data(), copy, static_cast<int32_t>(buf.size()), 0, &slot);
        check();
        if (!f_.expect(slot == 0 && n == buf.size(), "%s: a form of %zu bytes reads back with error %u after %u",
                       op_.c_str(), buf.size(), slot, n))
            return;
        Form again = marshal_form(q, t, h(), copy);
        check();
        f_.expect(again.slot != 0 || again.bytes == form.bytes, "%s: the form read back marshals to other bytes",
                  op_.c_str());
    }

    void op_stored_error(Input &in) {
        const uint8_t e = in.u8();
        op_ = "stored error";
        if (e & 1)
            ozm_store_err(h(), error_codes[(e >> 1) % 6]);
        else
            ozm_clear_last_error(h());
        check();
    }

    void op_domain(Input &in) {
        const int t = pick_type(in);
        if (t < 0) return;
        const uint8_t how = in.u8();
        name_op("domain", t);
        const char *n = ty(t).name.c_str();
        switch (how % 4) {
        case 0: ozm_handle_set_domain_error(h(), n, 0); ozm_handle_set_domain_variant(h(), n, 0); break;
        case 1: ozm_handle_set_domain_variant(h(), n, -1); break;
        case 2: ozm_handle_set_domain_variant(h(), n, 1); break;
        default: ozm_handle_set_domain_error(h(), n, 22); break;
        }
        check();
    }

    void op_fail_alloc(Input &in) { s_.heap.fail_in = 1 + in.u8() % 6; }

    // The embedded mark goes into real instances only through their owners;
    // a sink refuses it.
    void op_embedded(Input &in) {
        Obj *o = pick(in);
        if (o == nullptr || !o->sink) return;
        const Obj target = *o;
        if (steer_around("sink-takes-stores")) return;
        name_op("set_instance_embedded on a sink", target.type);
        reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *)>(api(target.type).embedded)(h(), oid,
                                                                                            target.inst);
        check();
    }

    // Values of enumerations and of the flag type.
    void op_value(Input &in) {
        Obj *o = pick(in);
        if (o == nullptr || ty(o->type).kind == Kind::record) return;
        const Obj target = *o;
        const Api &a = api(target.type);
        const uint8_t how = in.u8();
        const uint32_t v = (how & 0x80) ? in.u32() : in.u8() % 20;
        const bool store = (how & 3) != 1;
        if (store && avoid_store(target)) return;
        ozm_handle_t *hh = h();
        if (ty(target.type).kind == Kind::flag) {
            name_op("flag value", target.type);
            const uint32_t on = (how >> 2) & 1;
            switch (how & 3) {
            case 0:
                with_slot(in, [&](uint32_t &slot) {
                    reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t, uint32_t *)>(
                        a.set_value)(hh, oid, target.inst, v, on, &slot);
                });
                break;
            case 1:
                with_slot(in, [&](uint32_t &slot) {
                    (void)reinterpret_cast<uint32_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *)>(
                        a.get_value)(hh, oid, target.inst, v, &slot);
                });
                break;
            default:
                with_cr([&] {
                    reinterpret_cast<uint32_t (*)(ozm_handle_t *, void *, uint32_t, uint32_t)>(a.set_cr)(
                        hh, target.inst, v, on);
                });
                break;
            }
            return;
        }
        name_op("enum value", target.type);
        with_slot(in, [&](uint32_t &slot) {
            if (store)
                reinterpret_cast<void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *)>(a.set_value)(
                    hh, oid, target.inst, v, &slot);
            else
                (void)reinterpret_cast<uint32_t (*)(ozm_handle_t *, uint32_t, void *, uint32_t *)>(a.get_value)(
                    hh, oid, target.inst, &slot);
        });
    }

    // ---- the end -----------------------------------------------------------------------------

    void finish() {
        if (!f_.ok()) return;  // the state may be broken; what was found is reported
        op_ = "the final destroys";
        s_.heap.fail_in = 0;
        ozm_clear_last_error(h());
        while (!pool_.empty() && f_.ok()) {
            const Obj o = pool_.back();
            pool_.pop_back();
            if (!o.sink) ty(o.type).destroy(h(), oid, o.inst);
            last_refs_.erase(std::remove_if(last_refs_.begin(), last_refs_.end(),
                                            [&](void *r) { return s_.heap.live.count(r) == 0; }),
                             last_refs_.end());
            check();
        }
        expect_clean_heap(f_, s_);
    }
};

}  // namespace kvofuzz
