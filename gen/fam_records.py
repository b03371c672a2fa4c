"""Exports of the records of fixed-size fields, and the helpers every record
family module uses to generate its exports.

A record family module imports from here:

    from fam_records import record_ops, scalar_field_ops, state_flag_ops, H, OID, SLOT

    record_ops(type_name, desc, get_all=[...], set_all=[...])
        the operations every record type exports (create ... from_xml), each a
        one-line forward to kvo::rec::<op>(desc, ...). get_all / set_all list
        (member name, C type) pairs of the fields they carry, in field order.
    scalar_field_ops(type_name, desc, field, ctype, index, ops=(...))
        <type>_<field>_get, _get_value, _set, _set_value and the two state-flag
        operations of a scalar member at position `index` of the member list;
        `ops` picks a subset (e.g. ("get", "get_value") for a length member).
    chars_field_ops(type_name, desc, field, index)
        the operations of a fixed character member.
    state_flag_ops(type_name, desc, field, index)
        only the two state-flag operations (for members with their own setters).

`desc` is the C++ expression of the type's descriptor (a `kvo::rec::Type`),
for example "kvo::rec::timestamp". `skip` drops operations a family writes
itself (by operation name, e.g. {"set_all"}).
"""
from kvo_gen import Fn

FAMILY = "records"
INCLUDES = ["records/record.hpp", "records/scalars.hpp"]
HEADER_DOC = """
Records of fixed-size fields: timestamp, if_handle, acl_index, time_second,
addr_length, ipv4_addr, stat_counters, ozm_binidx.

An instance is the 11-byte header followed by the fields; on a handle whose
state-tracking marker is 0xEEEE each field also has a state flag (2 after a
setter wrote it). The marshalled form is: instance variant, object flag, [ra
data], variant jump, then each field followed by its state flag when tracked.
"""

H = "ozm_handle_t *h"
OID = "uint32_t oid"
SLOT = "uint32_t *slot"
INST = "void *inst"


def _fn(tname, ret, op, params, body):
    return Fn(ret, f"{tname}_{op}", params, body, type=tname)


def record_ops(tname, desc, get_all=(), set_all=(), skip=()):
    ns = "kvo::rec"
    ops = []

    def add(ret, op, params, call):
        if op in skip:
            return
        body = call if ret == "void" else f"return {call}"
        ops.append(_fn(tname, ret, op, params, body))

    add("void *", "create", [H, OID], f"{ns}::create({desc}, h, oid)")
    add("void *", "create_internal", [H, OID], f"{ns}::create_internal({desc}, h, oid)")
    add("void *", "create_cr", [H], f"{ns}::create_cr({desc}, h)")
    add("void", "initialize",
        [H, OID, INST, "ozm_type_info_t *ti", "uint32_t log_writes", "uint32_t skip_count",
         "uint8_t add_flags", "void *sttr_base", SLOT],
        f"{ns}::initialize({desc}, h, oid, inst, ti, log_writes, skip_count, add_flags, sttr_base, slot)")
    add("void", "set_instance_embedded", [H, OID, INST],
        f"{ns}::set_instance_embedded({desc}, h, oid, inst)")
    add("uint32_t", "sizeof", [H], f"{ns}::size_of({desc}, h)")
    add("uint32_t", "get_oid_count", [H, OID, INST, SLOT],
        f"{ns}::get_oid_count({desc}, h, oid, inst, slot)")
    add("void", "get_object_references", [H, OID, INST, "void *a", "void *b", SLOT],
        f"{ns}::get_object_references({desc}, h, oid, inst, a, b, slot)")
    add("int", "offset_update", [H, OID, INST, "uint32_t location"],
        f"{ns}::offset_update({desc}, h, oid, inst, location)")
    add("int", "offset_remove", [H, OID, INST, "uint32_t *x"],
        f"{ns}::offset_remove({desc}, h, oid, inst, x)")
    add("void", "destroy", [H, OID, INST], f"{ns}::destroy({desc}, h, oid, inst)")
    add("void", "destroy_cr", [H, INST], f"{ns}::destroy_cr({desc}, h, inst)")
    add("void", "destroy_internal", [H, OID, INST, "uint32_t release"],
        f"{ns}::destroy_internal({desc}, h, oid, inst, release)")
    add("int32_t", "adjust_variant", [H, OID, INST, SLOT],
        f"{ns}::adjust_variant({desc}, h, oid, inst, slot)")
    add("void", "clone",
        [H, OID, "void *src", "void **dst", "uint8_t *buf", "uint32_t size", SLOT],
        f"{ns}::clone({desc}, h, oid, src, dst, buf, size, slot)")
    add("void *", "clone_cr", [H, "void *src"], f"{ns}::clone_cr({desc}, h, src)")
    add("void", "copy_cr", [H, "void *src", "void *dst"], f"{ns}::copy_cr({desc}, h, src, dst)")
    add("uint32_t", "len", [H, OID, "const void *inst"], f"{ns}::len({desc}, h, oid, inst)")
    add("uint32_t", "len_cr", [H, "const void *inst"], f"{ns}::len_cr({desc}, h, inst)")
    add("int32_t", "compare", ["const void *a", "const void *b"], f"{ns}::compare({desc}, a, b)")
    add("uint32_t", "hash", ["const void *inst", "uint32_t seed"], f"{ns}::hash({desc}, inst, seed)")
    add("int32_t", "is_valid_cr", [H, "void *unused", "uint32_t member"],
        f"{ns}::is_valid_cr({desc}, h, unused, member)")
    add("void *", "get", [H, OID, INST], f"{ns}::get({desc}, h, oid, inst)")

    if get_all:
        outs = ", ".join(f"{n}_out" for n, _ in get_all)
        add("void", "get_all", [H, OID, INST] + [f"{c} *{n}_out" for n, c in get_all] + [SLOT],
            f"void *const outs[] = {{{outs}}}; {ns}::get_all({desc}, h, oid, inst, outs, slot)")
    else:
        add("void", "get_all", [H, OID, INST, SLOT], f"{ns}::get_all({desc}, h, oid, inst, nullptr, slot)")
    if set_all:
        vals = ", ".join(n for n, _ in set_all)
        add("void", "set_all", [H, OID, INST] + [f"{c} {n}" for n, c in set_all] + [SLOT],
            f"const uint64_t values[] = {{{vals}}}; {ns}::set_all({desc}, h, oid, inst, values, slot)")
    else:
        add("void", "set_all", [H, OID, INST, SLOT], f"{ns}::set_all({desc}, h, oid, inst, nullptr, slot)")

    add("void", "set_all_state_tracking_flag", [H, OID, INST, "uint32_t flag"],
        f"{ns}::set_all_state_tracking_flag({desc}, h, oid, inst, flag)")
    add("void", "set", [H, OID, "void *dst", "void *src", SLOT], f"{ns}::set({desc}, h, oid, dst, src, slot)")
    add("void", "post_copyout_cleanup", [H, OID, "void *copy", INST, SLOT],
        f"{ns}::post_copyout_cleanup({desc}, h, oid, copy, inst, slot)")
    add("uint32_t", "marshal", [H, OID, "uint8_t *buf", "const void *inst", "int32_t size", SLOT],
        f"{ns}::marshal({desc}, h, oid, buf, inst, size, slot)")
    add("uint32_t", "marshal_for_clone", [H, OID, "uint8_t *buf", "const void *inst", "int32_t size", SLOT],
        f"{ns}::marshal_for_clone({desc}, h, oid, buf, inst, size, slot)")
    add("uint32_t", "type_type_backpropagate", [H, OID, INST, "uint32_t word"],
        f"{ns}::backpropagate({desc}, h, oid, inst, word)")
    add("uint32_t", "unmarshal",
        [H, OID, "const uint8_t *buf", INST, "int32_t size", "uint32_t opt", SLOT],
        f"{ns}::unmarshal({desc}, h, oid, buf, inst, size, opt, slot)")
    add("uint32_t", "print",
        [H, OID, "char *buf", "uint32_t indent", "const char *name", "const void *inst", "uint32_t room",
         SLOT],
        f"{ns}::print({desc}, h, oid, buf, indent, name, inst, room, slot)")
    add("uint32_t", "print_cr", [H, "const void *inst", "char *buf", "uint32_t room"],
        f"{ns}::print_cr({desc}, h, inst, buf, room)")
    add("uint32_t", "to_xml",
        [H, OID, "const char *name", "char *buf", INST, "uint32_t room", "uint8_t state", SLOT],
        f"{ns}::to_xml({desc}, h, oid, name, buf, inst, room, state, slot)")
    add("uint32_t", "toxml_cr", [H, INST, "char *buf", "uint32_t room"],
        f"{ns}::toxml_cr({desc}, h, inst, buf, room)")
    add("void", "from_xml",
        [H, OID, "const char *path", "ozm_xml_doc_t doc", INST, SLOT, "char *msg", "int32_t msg_size"],
        f"{ns}::from_xml({desc}, h, oid, path, doc, inst, slot, msg, msg_size)")
    return ops


def state_flag_ops(tname, desc, field, index):
    p = f"{tname}_{field}"
    return [
        Fn("uint8_t", f"{p}_state_flag_get", [H, OID, INST, SLOT],
           f"return kvo::rec::state_flag_get({desc}, {index}, h, oid, inst, slot)", type=tname),
        Fn("void", f"{p}_state_flag_set", [H, OID, INST, "uint32_t flag", SLOT],
           f"kvo::rec::state_flag_set({desc}, {index}, h, oid, inst, flag, slot)", type=tname),
    ]


def scalar_field_ops(tname, desc, field, ctype, index,
                     ops=("get", "get_value", "set", "set_value", "state_flag_get", "state_flag_set")):
    p = f"{tname}_{field}"
    fns = [
        Fn(f"{ctype} *", f"{p}_get", [H, OID, INST, SLOT],
           f"return static_cast<{ctype} *>(kvo::rec::field_get({desc}, {index}, h, oid, inst, slot))",
           type=tname),
        Fn(ctype, f"{p}_get_value", [H, OID, INST, SLOT],
           f"return static_cast<{ctype}>(kvo::rec::field_get_value({desc}, {index}, h, oid, inst, slot))",
           type=tname),
        Fn("void", f"{p}_set", [H, OID, INST, f"const {ctype} *src", SLOT],
           f"kvo::rec::field_set({desc}, {index}, h, oid, inst, src, slot)", type=tname),
        Fn("void", f"{p}_set_value", [H, OID, INST, f"{ctype} value", SLOT],
           f"kvo::rec::field_set_value({desc}, {index}, h, oid, inst, value, slot)", type=tname),
    ] + state_flag_ops(tname, desc, field, index)
    return [fn for fn in fns if fn.name[len(p) + 1:] in ops]


def chars_field_ops(tname, desc, field, index):
    """The operations of a fixed character member (time_second's `time`)."""
    p = f"{tname}_{field}"
    return [
        Fn("void", f"{p}_get", [H, OID, INST, "char *buf", "uint32_t size", SLOT],
           f"kvo::rec::chars_get({desc}, {index}, h, oid, inst, buf, size, slot)", type=tname),
        Fn("void", f"{p}_set", [H, OID, INST, "const char *text", "int32_t length", SLOT],
           f"kvo::rec::chars_set({desc}, {index}, h, oid, inst, text, length, slot)", type=tname),
        Fn("uint32_t", f"{p}_set_cr", [H, INST, "const char *text", "int32_t length"],
           f"return kvo::rec::chars_set_cr({desc}, {index}, h, inst, text, length)", type=tname),
    ] + state_flag_ops(tname, desc, field, index)


# The records of this family: (type, [(field, C type), ...]) in field order;
# member indexes follow this order in records/scalars.cpp.
SCALAR_RECORDS = [
    ("timestamp", [("second", "uint32_t"), ("microsec", "uint32_t")]),
    ("if_handle", [("handle", "uint32_t")]),
    ("acl_index", [("index", "uint32_t")]),
    ("addr_length", [("length", "uint32_t")]),
    ("ipv4_addr", [("addr", "uint32_t")]),
    ("stat_counters", [("byte_cnt", "uint64_t"), ("pkt_cnt", "uint64_t")]),
    ("ozm_binidx", [("val", "uint32_t"), ("seq_num", "uint32_t")]),
]


def functions(cat):
    known = cat.by_name()
    fns = []
    for tname, fields in SCALAR_RECORDS:
        assert known[tname].kind == "type", tname
        desc = f"kvo::rec::{tname}"
        fns += record_ops(tname, desc, get_all=fields, set_all=fields)
        for i, (fname, ctype) in enumerate(fields):
            fns += scalar_field_ops(tname, desc, fname, ctype, i)
    assert known["time_second"].kind == "type"
    fns += record_ops("time_second", "kvo::rec::time_second")
    fns += chars_field_ops("time_second", "kvo::rec::time_second", "time", 0)
    return fns
