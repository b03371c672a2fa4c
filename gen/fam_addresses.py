"""Exports of the address and composite records: the four byte-array records,
the address union ip_address and the nested records vrf_info and rg_info_new.
Every export is a one-line forward into the record frame (records/record.hpp)
or into the member operations of addresses/addresses.hpp."""
import members_cpp
from fam_records import forward, record_ops, scalar_field_ops, state_flag_ops, value_fields, width_name, H, OID, SLOT
from kvo_gen import Fn, Member, tag, wrap

FAMILY = "addresses"
INCLUDES = ["addresses/addresses.hpp"]
def header_doc(cat):
    parts = ["Addresses and composite records."]
    arrays = [t for t in cat.records(FAMILY) if [m.kind for m in cat.members(t)] == ["array"]]
    if arrays:
        sizes = [str(cat.members(t)[0].count) for t in arrays]
        parts.append(wrap(f"{', '.join(arrays)}: one member `{cat.members(arrays[0])[0].name}` of "
                          f"{', '.join(sizes[:-1])} or {sizes[-1]} bytes. On a tracked handle its state area "
                          "is a whole-member flag and one flag per element; in the marshalled form these "
                          "follow all the elements."))
    nested = []
    for t in cat.records(FAMILY):
        ms = cat.members(t)
        sel, refs = _selector(cat, t), [m for m in ms if m.kind == "ref"]
        if refs:
            rest = [m for m in ms if m.kind == "record"]
            listed = ", ".join(f"`{m.name}` ({m.sub})" for m in refs[:-1]) + f" and `{refs[-1].name}` ({refs[-1].sub})"
            parts.append(wrap(
                f"{t}: an embedded {sel.sub} `{sel.name}` selects which of the references {listed} is live; "
                + "".join(f"`{m.name}` is an embedded {m.sub}. " for m in rest)
                + "The union owns the instances its references point to: destroy destroys them, the "
                "whole-instance set moves them, `<member>_get_detach` hands the live one back to the "
                "caller, `<member>_get` only lends it."))
        elif any(m.kind == "record" for m in ms):
            nested.append((t, ms))
    if nested:
        names = " and ".join(f"{t} ({', '.join(m.name for m in ms)})" for t, ms in nested)
        subs = " or ".join(ms[-1].sub for _, ms in nested)
        parts.append(wrap(f"{names} embed a whole {subs} instance as `{nested[0][1][-1].name}`."))
    return "\n\n".join(parts) + "\n"


INST = "void *inst"
NS = "kvo::rec"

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


def array_member_ops(tname, desc, field, index, count):
    return tag([forward(tname, ret, f"{field}_{op}", params, f"{NS}::{target}", lead=(desc, str(index)))
                for ret, op, params, target in ARRAY_MEMBER_OPS], "array.", field, n=count)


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


def ref_member_ops(tname, desc, field, index, rtype, constant):
    lead = (desc, str(index))
    return tag([
        forward(tname, "void *", f"{field}_get", [H, OID, INST, SLOT], f"{NS}::field_get", lead),
        forward(tname, "void", f"{field}_set", [H, OID, INST, "void *member", SLOT], f"{NS}::ref_set", lead),
        forward(tname, "uint32_t", f"{field}_set_cr", [H, INST, "void *member"], f"{NS}::ref_set_cr", lead),
        forward(tname, "void *", f"{field}_get_detach", [H, OID, INST, SLOT], f"{NS}::ref_get_detach", lead),
    ], "ref.", field, r=rtype, k=constant) + state_flag_ops(tname, desc, field, index)


def _selector(cat, tname):
    return next((m for m in cat.members(tname) if m.selector), None)


def when_constant(cat, tname, m):
    """The public constant of the selector value that makes reference m live."""
    return f"KVO_{_selector(cat, tname).sub.upper()}_{m.when}"


def functions(cat):
    fns = []
    for t in cat.records(FAMILY):
        d = members_cpp.desc(cat, t)
        ms = cat.members(t)
        values = value_fields(cat, t)
        outs = values + [(m.out, "uint32_t") for m in ms if m.kind == "enum" and m.out]
        fns += record_ops(t, d, get_all=outs, set_all=values)
        for i, m in enumerate(ms):
            if m.is_value:
                fns += scalar_field_ops(t, d, m.name, m.ctype, i)
            elif m.kind == "array":
                fns += array_member_ops(t, d, m.name, i, m.count)
            elif m.kind in ("enum", "record"):
                fns += sub_member_ops(t, d, m.name, i, m.sub, value=m.kind == "enum")
            elif m.kind == "ref":
                fns += ref_member_ops(t, d, m.name, i, m.sub, when_constant(cat, t, m))
            else:
                raise ValueError(f"{t}.{m.name}: {m.kind} is not a member kind of this family")
    return fns


def cpp_members(cat):
    """The members of this family's records for the C++ API (kvo_gen's Member)."""
    def one(m):
        if m.is_value:
            return Member(m.name, "scalar", ctype=m.ctype)
        if m.kind == "array":
            return Member(m.name, "array", count=m.count)
        if m.kind == "ref":
            return Member(m.name, "ref", sub=m.sub)
        return Member(m.name, "embed", sub=m.sub, selector=m.selector)
    return {t: [one(m) for m in cat.members(t)] for t in cat.records(FAMILY)}


def type_doc(cat, tname):
    t = cat.by_name()[tname]
    ms = cat.members(tname)
    head = f"Record {tname}: {t.base_size}-byte instance ({tname}_sizeof gives the size with the state area of a tracked handle)."
    if len(ms) == 1 and ms[0].kind == "array":
        n = ms[0].count
        return (f"{head}\nMember: addr, {n} bytes stored as given (no byte order, no notation). Tracked\n"
                f"handle: a whole-member state flag and one flag per byte; in the marshalled form\n"
                f"they follow all {n} bytes. XML: {n} `<addr>` children.")
    refs = [m for m in ms if m.kind == "ref"]
    if refs:
        sel = _selector(cat, tname)
        last = ms[-1]
        listed = "; ".join(f"{m.name}: {m.sub} reference, live for kind {when_constant(cat, tname, m)}" for m in refs)
        return (f"{head}\nMembers: {sel.name}: embedded {sel.sub}, the kind that selects the live member;\n"
                f"{listed}; {last.name}: embedded {last.sub}. One state flag each.\n"
                f"The union owns the instances its references point to (destroy destroys all\n"
                f"{['no', 'one', 'two', 'three', 'four'][len(refs)]}); only the live one is marshalled, printed and written as XML\n"
                f"(`<{sel.xml}>`, `<{refs[0].xml}>` ..., `<{last.xml}>`). The member setters and the\n"
                "whole-instance set overwrite references without destroying what they held;\n"
                "an XML read replaces the live member with a new instance and destroys the old.")
    scalars = ", ".join(f"{n} {width_name(c)}" for n, c in value_fields(cat, tname))
    name = ms[-1]
    return (f"{head}\nMembers: {scalars}, {name.name}: an embedded {name.sub} (its text block moves\n"
            f"with it). One state flag each, and the name's own. XML: one child per member.")
