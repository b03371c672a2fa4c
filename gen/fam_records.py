"""Exports of the records of fixed-size fields, and the helpers every record
family module uses to generate its exports.

A record family module imports from here:

    from fam_records import forward, record_ops, scalar_field_ops, state_flag_ops, H, OID, SLOT

    forward(type_name, ret, op, params, target, lead=())
        the export <type>_<op>(params): `target` called with the `lead`
        arguments, then every parameter by name, in order.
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
import members_cpp
from kvo_gen import Fn, Member, tag, wrap

FAMILY = "records"
INCLUDES = ["records/record.hpp", "records/scalars.hpp"]
def header_doc(cat):
    return wrap(f"Records of fixed-size fields: {', '.join(cat.records(FAMILY))}.") + """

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


def _returning(ret, call):
    return call if ret == "void" else f"return {call}"


def param_name(param):
    """The name of a C parameter: data for "const uint8_t *data"."""
    return param.split()[-1].lstrip("*")


def forward(tname, ret, op, params, target, lead=(), trail=()):
    args = ", ".join(list(lead) + [param_name(p) for p in params] + list(trail))
    return _fn(tname, ret, op, params, _returning(ret, f"{target}({args})"))


def record_ops(tname, desc, get_all=(), set_all=(), skip=()):
    ns = "kvo::rec"
    ops = []

    def add(ret, op, params, call):
        if op in skip:
            return
        ops.append(_fn(tname, ret, op, params, _returning(ret, call)))

    def fwd(ret, op, params, target=None):
        if op in skip:
            return
        ops.append(forward(tname, ret, op, params, f"{ns}::{target or op}", lead=(desc,)))

    # The marshalled-form operations take the descriptor last: the caller's
    # arguments stay in the registers they arrived in.
    def fwd_last(ret, op, params):
        if op in skip:
            return
        ops.append(forward(tname, ret, op, params, f"{ns}::{op}", trail=(desc,)))

    fwd("void *", "create", [H, OID])
    fwd("void *", "create_internal", [H, OID])
    fwd("void *", "create_cr", [H])
    fwd("void", "initialize", [H, OID, INST, "ozm_type_info_t *ti", "uint32_t log_writes", "uint32_t skip_count",
                               "uint8_t add_flags", "void *sttr_base", SLOT])
    fwd("void", "set_instance_embedded", [H, OID, INST])
    fwd("uint32_t", "sizeof", [H], "size_of")
    fwd("uint32_t", "get_oid_count", [H, OID, INST, SLOT])
    fwd("void", "get_object_references", [H, OID, INST, "void *refs", "void *n_refs", SLOT])
    fwd("int", "offset_update", [H, OID, INST, "uint32_t location"])
    fwd("int", "offset_remove", [H, OID, INST, "uint32_t *location"])
    fwd("void", "destroy", [H, OID, INST])
    fwd("void", "destroy_cr", [H, INST])
    fwd("void", "destroy_internal", [H, OID, INST, "uint32_t release"])
    fwd("int32_t", "adjust_variant", [H, OID, INST, SLOT])
    fwd("void", "clone", [H, OID, "void *src", "void **dst", "uint8_t *buf", "uint32_t size", SLOT])
    fwd("void *", "clone_cr", [H, "void *src"])
    fwd("void", "copy_cr", [H, "void *src", "void *dst"])
    fwd("uint32_t", "len", [H, OID, "const void *inst"])
    fwd("uint32_t", "len_cr", [H, "const void *inst"])
    fwd("int32_t", "compare", ["const void *inst", "const void *other"])
    fwd("uint32_t", "hash", ["const void *inst", "uint32_t seed"])
    fwd("int32_t", "is_valid_cr", [H, "void *inst", "uint32_t member"])
    fwd("void *", "get", [H, OID, INST])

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

    fwd("void", "set_all_state_tracking_flag", [H, OID, INST, "uint32_t flag"])
    fwd("void", "set", [H, OID, "void *dst", "void *src", SLOT])
    fwd("void", "post_copyout_cleanup", [H, OID, "void *copy", INST, SLOT])
    fwd_last("uint32_t", "marshal", [H, OID, "uint8_t *buf", "const void *inst", "int32_t size", SLOT])
    fwd_last("uint32_t", "marshal_for_clone", [H, OID, "uint8_t *buf", "const void *inst", "int32_t size", SLOT])
    fwd("uint32_t", "type_type_backpropagate", [H, OID, INST, "uint32_t word"], "backpropagate")
    fwd_last("uint32_t", "unmarshal", [H, OID, "const uint8_t *buf", INST, "int32_t size", "uint32_t opt", SLOT])
    fwd("uint32_t", "print", [H, OID, "char *buf", "uint32_t indent", "const char *name", "const void *inst",
                              "uint32_t room", SLOT])
    fwd("uint32_t", "print_cr", [H, "const void *inst", "char *buf", "uint32_t room"])
    fwd("uint32_t", "to_xml",
        [H, OID, "const char *name", "char *buf", INST, "uint32_t room", "uint8_t state", SLOT])
    fwd("uint32_t", "toxml_cr", [H, INST, "char *buf", "uint32_t room"])
    fwd("void", "from_xml",
        [H, OID, "const char *path", "ozm_xml_doc_t doc", INST, SLOT, "char *msg", "int32_t msg_size"])
    tag(ops, "rec.")
    for fn in ops:
        if fn.doc in ("rec.get_all", "rec.set_all") and fn.params[-2] == INST:
            fn.doc += "0"  # no member values
    return ops


def state_flag_ops(tname, desc, field, index):
    lead = (desc, str(index))
    return tag([
        forward(tname, "uint8_t", f"{field}_state_flag_get", [H, OID, INST, SLOT],
                "kvo::rec::state_flag_get", lead),
        forward(tname, "void", f"{field}_state_flag_set", [H, OID, INST, "uint32_t flag", SLOT],
                "kvo::rec::state_flag_set", lead),
    ], "field.", field)


def scalar_field_ops(tname, desc, field, ctype, index,
                     ops=("get", "get_value", "set", "set_value", "state_flag_get", "state_flag_set")):
    p = f"{tname}_{field}"
    lead = (desc, str(index))
    fns = [
        Fn(f"{ctype} *", f"{p}_get", [H, OID, INST, SLOT],
           f"return static_cast<{ctype} *>(kvo::rec::field_get({desc}, {index}, h, oid, inst, slot))",
           type=tname),
        Fn(ctype, f"{p}_get_value", [H, OID, INST, SLOT],
           f"return static_cast<{ctype}>(kvo::rec::field_get_value({desc}, {index}, h, oid, inst, slot))",
           type=tname),
        forward(tname, "void", f"{field}_set", [H, OID, INST, f"const {ctype} *src", SLOT], "kvo::rec::field_set",
                lead),
        forward(tname, "void", f"{field}_set_value", [H, OID, INST, f"{ctype} value", SLOT],
                "kvo::rec::field_set_value", lead),
    ]
    tag(fns, "scalar.", field, c=ctype)
    fns += state_flag_ops(tname, desc, field, index)
    return [fn for fn in fns if fn.name[len(p) + 1:] in ops]


def chars_field_ops(tname, desc, field, index):
    """The operations of a fixed character member (time_second's `time`)."""
    lead = (desc, str(index))
    return tag([
        forward(tname, "void", f"{field}_get", [H, OID, INST, "char *buf", "uint32_t size", SLOT],
                "kvo::rec::chars_get", lead),
        forward(tname, "void", f"{field}_set", [H, OID, INST, "const char *text", "int32_t length", SLOT],
                "kvo::rec::chars_set", lead),
        forward(tname, "uint32_t", f"{field}_set_cr", [H, INST, "const char *text", "int32_t length"],
                "kvo::rec::chars_set_cr", lead),
    ], "chars.", field) + state_flag_ops(tname, desc, field, index)


def value_fields(cat, tname):
    """(name, C type) of a record's value members in member order: what its
    get_all and set_all carry."""
    return [(m.name, m.ctype) for m in cat.members(tname) if m.is_value]


def cpp_members(cat):
    """The members of this family's records for the C++ API (kvo_gen's Member)."""
    return {t: [Member(m.name, "scalar", ctype=m.ctype) if m.is_value else Member(m.name, "chars")
                for m in cat.members(t)] for t in cat.records(FAMILY)}


def functions(cat):
    fns = []
    for tname in cat.records(FAMILY):
        desc = members_cpp.desc(cat, tname)
        values = value_fields(cat, tname)
        fns += record_ops(tname, desc, get_all=values, set_all=values)
        for i, m in enumerate(cat.members(tname)):
            if m.is_value:
                fns += scalar_field_ops(tname, desc, m.name, m.ctype, i)
            elif m.kind == "chars":
                fns += chars_field_ops(tname, desc, m.name, i)
            else:
                raise ValueError(f"{tname}.{m.name}: {m.kind} is not a member kind of this family")
    return fns


def width_name(ctype):
    """u32 for uint32_t."""
    return ctype[:-2].replace("uint", "u")


def type_doc(cat, tname):
    t = cat.by_name()[tname]
    parts = []
    for m in cat.members(tname):
        if m.kind == "chars":
            parts.append(f"{m.name}: {m.count} characters (no terminator when all {m.count} are used)")
        else:
            parts.append(f"{m.name} {width_name(m.ctype)}")
    return (f"Record {tname}: {t.base_size}-byte instance ({tname}_sizeof gives the size with the\n"
            f"state area of a tracked handle); one state flag per member.\n"
            f"Members: {', '.join(parts)}. XML: one child element per member, named after it.")
