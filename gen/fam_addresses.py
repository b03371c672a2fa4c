"""Exports of the address and composite records: the four byte-array records,
the address union ip_address and the nested records vrf_info and rg_info_new.
Every export is a one-line forward into the record frame (records/record.hpp)
or into the member operations of addresses/addresses.hpp."""
from fam_records import forward, record_ops, scalar_field_ops, state_flag_ops, H, OID, SLOT
from kvo_gen import Fn, Member, tag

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
whole-instance set moves them, `<member>_get_detach` hands the live one back
to the caller, `<member>_get` only lends it.

vrf_info (table_id, vrf_id, name) and rg_info_new (rg_id, name) embed a whole
vrf_name or rg_name instance as `name`.
"""

INST = "void *inst"
NS = "kvo::rec"

ARRAYS = ["en_address", "ipv4_maddr", "ipv6_addr", "ipv6_maddr"]
# Elements of each byte-array record's `addr` (addresses/arrays.cpp).
ARRAY_SIZES = {"en_address": 6, "ipv4_maddr": 8, "ipv6_addr": 16, "ipv6_maddr": 32}


# The byte-array member's operations, in export order:
# (return type, operation, parameters, member operation of addresses/addresses.hpp)
ARRAY_MEMBER_OPS = [
    ("void", "get_mem", [H, OID, INST, "uint8_t *buf", "int32_t count", SLOT], "bytes_get_mem"),
    ("uint8_t *", "get", [H, OID, INST, "uint32_t index", SLOT], "bytes_get"),
    ("uint8_t", "get_value", [H, OID, INST, "uint32_t index", SLOT], "bytes_get_value"),
    ("void", "set_mem", [H, OID, INST, "const uint8_t *data", "int32_t count", SLOT], "bytes_set_mem"),
    ("uint32_t", "set_mem_cr", [H, INST, "const uint8_t *data", "int32_t count"], "bytes_set_mem_cr"),
    ("void", "set", [H, OID, INST, "uint32_t index", "const uint8_t *value", SLOT], "bytes_set"),
    ("void", "set_value", [H, OID, INST, "uint32_t index", "uint8_t value", SLOT], "bytes_set_value"),
    ("uint8_t", "state_flag_whole_get", [H, OID, INST, SLOT], "bytes_flag_whole_get"),
    ("uint8_t", "state_flag_get", [H, OID, INST, "uint32_t index", SLOT], "bytes_flag_get"),
    ("void", "state_flag_get_arr", [H, OID, INST, "uint8_t **out", SLOT], "bytes_flag_get_arr"),
    ("void", "state_flag_whole_set", [H, OID, INST, "uint32_t flag", SLOT], "bytes_flag_whole_set"),
    ("void", "state_flag_set", [H, OID, INST, "uint32_t index", "uint8_t flag", SLOT], "bytes_flag_set"),
    ("void", "state_flag_set_arr", [H, OID, INST, "const uint8_t *flags", "uint32_t count", SLOT],
     "bytes_flag_set_arr"),
]


ARRAY_N = {"en_address": 6, "ipv4_maddr": 8, "ipv6_addr": 16, "ipv6_maddr": 32}


def array_member_ops(tname, desc, field, index):
    return tag([forward(tname, ret, f"{field}_{op}", params, f"{NS}::{target}", lead=(desc, str(index)))
                for ret, op, params, target in ARRAY_MEMBER_OPS], "array.", field, n=ARRAY_N[tname])


def sub_member_ops(tname, desc, field, index, sub, value=False):
    """<field>_get (the embedded instance) and <field>_set (its type's
    whole-instance set from a caller's instance); with value, also the
    selector's _get_value and _set_value; then the two state-flag operations."""
    lead = (desc, str(index))
    fns = [forward(tname, "void *", f"{field}_get", [H, OID, INST, SLOT], f"{NS}::field_get", lead)]
    if value:
        fns.append(Fn("uint32_t", f"{tname}_{field}_get_value", [H, OID, INST, SLOT],
                      f"return static_cast<uint32_t>({NS}::field_get_value({desc}, {index}, h, oid, inst, slot))",
                      type=tname))
    fns.append(forward(tname, "void", f"{field}_set", [H, OID, INST, "void *src", SLOT], f"{NS}::field_set", lead))
    if value:
        fns.append(forward(tname, "void", f"{field}_set_value", [H, OID, INST, "uint32_t value", SLOT],
                           f"{NS}::field_set_value", lead))
    return tag(fns, "sub.", field, r=sub) + state_flag_ops(tname, desc, field, index)


def ref_member_ops(tname, desc, field, index, rtype, kind):
    lead = (desc, str(index))
    return tag([
        forward(tname, "void *", f"{field}_get", [H, OID, INST, SLOT], f"{NS}::field_get", lead),
        forward(tname, "void", f"{field}_set", [H, OID, INST, "void *member", SLOT], f"{NS}::ref_set", lead),
        forward(tname, "uint32_t", f"{field}_set_cr", [H, INST, "void *member"], f"{NS}::ref_set_cr", lead),
        forward(tname, "void *", f"{field}_get_detach", [H, OID, INST, SLOT], f"{NS}::ref_get_detach", lead),
    ], "ref.", field, r=rtype, k=f"KVO_ADDR_TYPE_{kind}") + state_flag_ops(tname, desc, field, index)


# The union's member references: (member, referenced type, kind that makes it live).
UNION_MEMBERS = [("v4", "ipv4_addr", "IPV4_ADDRESS"), ("v4m", "ipv4_maddr", "IPV4_ADDRESS_MCAST"),
                 ("v6", "ipv6_addr", "IPV6_ADDRESS"), ("v6m", "ipv6_maddr", "IPV6_ADDRESS_MCAST")]


def ip_address_ops():
    t, d = "ip_address", f"{NS}::ip_address"
    fns = record_ops(t, d, get_all=[("kind", "uint32_t")])
    fns += sub_member_ops(t, d, "type", 0, "addr_type", value=True)
    for i, (field, rtype, kind) in enumerate(UNION_MEMBERS, start=1):
        fns += ref_member_ops(t, d, field, i, rtype, kind)
    fns += sub_member_ops(t, d, "length", 5, "addr_length")
    return fns


# (type, scalar fields [(name, C type)], index of `name`)
NESTED = [
    ("vrf_info", [("table_id", "uint32_t"), ("vrf_id", "uint16_t")], 2),
    ("rg_info_new", [("rg_id", "uint32_t")], 1),
]


NAME_TYPE = {"vrf_info": "vrf_name", "rg_info_new": "rg_name"}


def nested_ops(tname, fields, name_index):
    d = f"{NS}::{tname}"
    fns = record_ops(tname, d, get_all=fields, set_all=fields)
    for i, (fname, ctype) in enumerate(fields):
        fns += scalar_field_ops(tname, d, fname, ctype, i)
    fns += sub_member_ops(tname, d, "name", name_index, NAME_TYPE[tname])
    return fns


def cpp_members(cat):
    """The members of this family's records for the C++ API (kvo_gen's Member)."""
    out = {t: [Member("addr", "array", count=ARRAY_SIZES[t])] for t in ARRAYS}
    out["ip_address"] = ([Member("type", "embed", sub="addr_type", selector=True)]
                         + [Member(f, "ref", sub=r) for f, r, _ in UNION_MEMBERS]
                         + [Member("length", "embed", sub="addr_length")])
    for t, fields, _ in NESTED:
        out[t] = [Member(f, "scalar", ctype=c) for f, c in fields] + [Member("name", "embed", sub=NAME_TYPE[t])]
    return out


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


def type_doc(cat, tname):
    t = cat.by_name()[tname]
    head = f"Record {tname}: {t.base_size}-byte instance ({tname}_sizeof gives the size with the state area of a tracked handle)."
    if tname in ARRAY_N:
        n = ARRAY_N[tname]
        return (f"{head}\nMember: addr, {n} bytes stored as given (no byte order, no notation). Tracked\n"
                f"handle: a whole-member state flag and one flag per byte; in the marshalled form\n"
                f"they follow all {n} bytes. XML: {n} `<addr>` children.")
    if tname == "ip_address":
        refs = "; ".join(f"{f}: {r} reference, live for kind KVO_ADDR_TYPE_{k}" for f, r, k in UNION_MEMBERS)
        return (f"{head}\nMembers: type: embedded addr_type, the kind that selects the live member;\n"
                f"{refs}; length: embedded addr_length. One state flag each.\n"
                "The union owns the instances its references point to (destroy destroys all\n"
                "four); only the live one is marshalled, printed and written as XML\n"
                "(`<type>`, `<type-v4>` ..., `<length>`). The member setters and the\n"
                "whole-instance set overwrite references without destroying what they held;\n"
                "an XML read replaces the live member with a new instance and destroys the old.")
    fields, _ = next((f, i) for n, f, i in NESTED if n == tname)
    scalars = ", ".join(f"{n} {c[:-2].replace('uint', 'u')}" for n, c in fields)
    return (f"{head}\nMembers: {scalars}, name: an embedded {NAME_TYPE[tname]} (its text block moves\n"
            f"with it). One state flag each, and the name's own. XML: one child per member.")
