"""Exports of the address and composite records: the four byte-array records,
the address union ip_address and the nested records vrf_info and rg_info_new.
Every export is a one-line forward into the record frame (records/record.hpp)
or into the member operations of addresses/addresses.hpp."""
from fam_records import record_ops, scalar_field_ops, state_flag_ops, H, OID, SLOT
from kvo_gen import Fn

FAMILY = "addresses"
INCLUDES = ["addresses/addresses.hpp"]
HEADER_DOC = """
Addresses and composite records.

en_address, ipv4_maddr, ipv6_addr, ipv6_maddr: one member `addr` of 6, 8, 16
or 32 bytes. On a tracked handle its state area is a whole-member flag and one
flag per element; in the marshalled form these follow all the elements.

ip_address: an embedded addr_type `type` selects which of the references
`v4` (ipv4_addr), `v4m` (ipv4_maddr), `v6` (ipv6_addr) and `v6m`
(ipv6_maddr) is live; `length` is an embedded addr_length. The union owns
the instances its references point to: destroy destroys them, the
whole-instance set moves them, <member>_get_detach hands the live one back to
the caller, <member>_get only lends it.

vrf_info (table_id, vrf_id, name) and rg_info_new (rg_id, name) embed a whole
vrf_name or rg_name instance as `name`.
"""

INST = "void *inst"
NS = "kvo::rec"

ARRAYS = ["en_address", "ipv4_maddr", "ipv6_addr", "ipv6_maddr"]


def _f(tname, ret, name, params, call):
    body = call if ret == "void" else f"return {call}"
    return Fn(ret, f"{tname}_{name}", params, body, type=tname)


def array_member_ops(tname, desc, field, index):
    p = f"{field}"
    a = f"{desc}, {index}"
    f = lambda ret, op, params, call: _f(tname, ret, f"{p}_{op}", params, call)  # noqa: E731
    return [
        f("void", "get_mem", [H, OID, INST, "uint8_t *buf", "int32_t count", SLOT],
          f"{NS}::bytes_get_mem({a}, h, oid, inst, buf, count, slot)"),
        f("uint8_t *", "get", [H, OID, INST, "uint32_t index", SLOT],
          f"{NS}::bytes_get({a}, h, oid, inst, index, slot)"),
        f("uint8_t", "get_value", [H, OID, INST, "uint32_t index", SLOT],
          f"{NS}::bytes_get_value({a}, h, oid, inst, index, slot)"),
        f("void", "set_mem", [H, OID, INST, "const uint8_t *data", "int32_t count", SLOT],
          f"{NS}::bytes_set_mem({a}, h, oid, inst, data, count, slot)"),
        f("uint32_t", "set_mem_cr", [H, INST, "const uint8_t *data", "int32_t count"],
          f"{NS}::bytes_set_mem_cr({a}, h, inst, data, count)"),
        f("void", "set", [H, OID, INST, "uint32_t index", "const uint8_t *value", SLOT],
          f"{NS}::bytes_set({a}, h, oid, inst, index, value, slot)"),
        f("void", "set_value", [H, OID, INST, "uint32_t index", "uint8_t value", SLOT],
          f"{NS}::bytes_set_value({a}, h, oid, inst, index, value, slot)"),
        f("uint8_t", "state_flag_whole_get", [H, OID, INST, SLOT],
          f"{NS}::bytes_flag_whole_get({a}, h, oid, inst, slot)"),
        f("uint8_t", "state_flag_get", [H, OID, INST, "uint32_t index", SLOT],
          f"{NS}::bytes_flag_get({a}, h, oid, inst, index, slot)"),
        f("void", "state_flag_get_arr", [H, OID, INST, "uint8_t **out", SLOT],
          f"{NS}::bytes_flag_get_arr({a}, h, oid, inst, out, slot)"),
        f("void", "state_flag_whole_set", [H, OID, INST, "uint32_t flag", SLOT],
          f"{NS}::bytes_flag_whole_set({a}, h, oid, inst, flag, slot)"),
        f("void", "state_flag_set", [H, OID, INST, "uint32_t index", "uint8_t flag", SLOT],
          f"{NS}::bytes_flag_set({a}, h, oid, inst, index, flag, slot)"),
        f("void", "state_flag_set_arr", [H, OID, INST, "const uint8_t *flags", "uint32_t count", SLOT],
          f"{NS}::bytes_flag_set_arr({a}, h, oid, inst, flags, count, slot)"),
    ]


def sub_member_ops(tname, desc, field, index, value=False):
    """<field>_get (the embedded instance) and <field>_set (its type's
    whole-instance set from a caller's instance); with value, also the
    selector's _get_value and _set_value; then the two state-flag operations."""
    a = f"{desc}, {index}"
    fns = [
        _f(tname, "void *", f"{field}_get", [H, OID, INST, SLOT], f"{NS}::field_get({a}, h, oid, inst, slot)"),
    ]
    if value:
        fns.append(_f(tname, "uint32_t", f"{field}_get_value", [H, OID, INST, SLOT],
                      f"static_cast<uint32_t>({NS}::field_get_value({a}, h, oid, inst, slot))"))
    fns.append(_f(tname, "void", f"{field}_set", [H, OID, INST, "void *src", SLOT],
                  f"{NS}::field_set({a}, h, oid, inst, src, slot)"))
    if value:
        fns.append(_f(tname, "void", f"{field}_set_value", [H, OID, INST, "uint32_t value", SLOT],
                      f"{NS}::field_set_value({a}, h, oid, inst, value, slot)"))
    return fns + state_flag_ops(tname, desc, field, index)


def ref_member_ops(tname, desc, field, index):
    a = f"{desc}, {index}"
    return [
        _f(tname, "void *", f"{field}_get", [H, OID, INST, SLOT], f"{NS}::field_get({a}, h, oid, inst, slot)"),
        _f(tname, "void", f"{field}_set", [H, OID, INST, "void *member", SLOT],
           f"{NS}::ref_set({a}, h, oid, inst, member, slot)"),
        _f(tname, "uint32_t", f"{field}_set_cr", [H, INST, "void *member"],
           f"{NS}::ref_set_cr({a}, h, inst, member)"),
        _f(tname, "void *", f"{field}_get_detach", [H, OID, INST, SLOT],
           f"{NS}::ref_get_detach({a}, h, oid, inst, slot)"),
    ] + state_flag_ops(tname, desc, field, index)


def ip_address_ops():
    t, d = "ip_address", f"{NS}::ip_address"
    fns = record_ops(t, d, get_all=[("kind", "uint32_t")])
    fns += sub_member_ops(t, d, "type", 0, value=True)
    for i, field in enumerate(["v4", "v4m", "v6", "v6m"], start=1):
        fns += ref_member_ops(t, d, field, i)
    fns += sub_member_ops(t, d, "length", 5)
    return fns


# (type, scalar fields [(name, C type)], index of `name`)
NESTED = [
    ("vrf_info", [("table_id", "uint32_t"), ("vrf_id", "uint16_t")], 2),
    ("rg_info_new", [("rg_id", "uint32_t")], 1),
]


def nested_ops(tname, fields, name_index):
    d = f"{NS}::{tname}"
    fns = record_ops(tname, d, get_all=fields, set_all=fields)
    for i, (fname, ctype) in enumerate(fields):
        fns += scalar_field_ops(tname, d, fname, ctype, i)
    fns += sub_member_ops(tname, d, "name", name_index)
    return fns


def functions(cat):
    known = cat.by_name()
    fns = []
    for t in ARRAYS:
        assert known[t].kind == "type", t
        d = f"{NS}::{t}"
        fns += record_ops(t, d) + array_member_ops(t, d, "addr", 0)
    fns += ip_address_ops()
    for t, fields, name_index in NESTED:
        assert known[t].kind == "type", t
        fns += nested_ops(t, fields, name_index)
    return fns
