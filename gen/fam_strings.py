"""Exports of the string, name and byte-string records."""
import members_cpp
from fam_records import forward, record_ops, scalar_field_ops, state_flag_ops, width_name, H, OID, SLOT
from kvo_gen import Member, tag, wrap

FAMILY = "strings"
INCLUDES = ["strings/strings.hpp"]
def _shape(cat, tname):
    """How the opening comment describes a record's members."""
    values, (_, ln), (_, counted) = _parts(cat, tname)
    width = width_name(ln.ctype)
    if counted.kind == "bytes":
        return f"{ln.name} {width} and {counted.name}, with a flag per byte on a tracked handle"
    lead = "".join(f"{m.name} {width_name(m.ctype)}, " for _, m in values)
    if counted.limits:
        return f"{lead}a {width} length and a name"
    return f"{lead}{ln.name} {width} and a text"


def header_doc(cat):
    groups = {}
    for t in cat.records(FAMILY):
        groups.setdefault(_shape(cat, t), []).append(t)
    listed = "; ".join(f"{', '.join(ts)}: {shape}" for shape, ts in groups.items())
    return ("Records with a counted member whose characters or bytes live in a block the\n"
            "instance owns (from the handle's instance allocator):\n\n"
            + wrap(listed + ". The names report a length range (`<type>_<len>_min`, `_max`, "
                   "`_in_range`) that no operation enforces.", "  ") + """

A text write stores `length` characters (up to the text's first zero byte,
the rest zero-filled) in a new block and releases the old one; a failed
allocation leaves no block and length 0. A text read copies at most size - 1
characters and terminates them (error 28 when the text did not fit). The
whole-instance set moves the block from source to destination; copy-out
cleanup gives up the instance's claim to it; clone and copy give the
destination a block of its own. Marshalled form of the member: the length,
then (when it is not 0) the bytes and, on a tracked handle, the state flag.
An unmarshal whose block cannot be allocated reports 12 and returns 0; the
instance keeps its length and block (a record embedding a name does the same).
Passwords print as their length only.
""")


INST = "void *inst"

def text_ops(tname, desc, field, index, len_ctype):
    lead = (desc, str(index))
    return tag([
        forward(tname, "void", f"{field}_set", [H, OID, INST, "const char *text", f"{len_ctype} length", SLOT],
                "kvo::str::text_set", lead),
        forward(tname, "uint32_t", f"{field}_set_cr", [H, INST, "const char *text", f"{len_ctype} length"],
                "kvo::str::text_set_cr", lead),
        forward(tname, "void", f"{field}_get", [H, OID, INST, "char *buf", "uint32_t size", SLOT],
                "kvo::str::text_get", lead),
    ], "text.", field) + state_flag_ops(tname, desc, field, index)


def range_ops(tname, desc, len_field, text_index):
    lead = (desc, str(text_index))
    return tag([
        forward(tname, "uint32_t", f"{len_field}_min", [], "kvo::str::len_min", lead),
        forward(tname, "uint32_t", f"{len_field}_max", [], "kvo::str::len_max", lead),
        forward(tname, "int32_t", f"{len_field}_in_range", ["uint32_t length"], "kvo::str::len_in_range", lead),
    ], "range.", len_field)


def _parts(cat, tname):
    """A record's value members (with their indexes), its length member and
    its counted member (each with its index)."""
    ms = list(enumerate(cat.members(tname)))
    values = [(i, m) for i, m in ms if m.is_value]
    length = next((i, m) for i, m in ms if m.kind == "length")
    counted = next((i, m) for i, m in ms if m.kind in ("text", "bytes"))
    return values, length, counted


def cpp_members(cat):
    """The members of this family's records for the C++ API (kvo_gen's Member)."""
    out = {}
    for tname in cat.records(FAMILY):
        values, (_, ln), (_, counted) = _parts(cat, tname)
        if counted.kind == "bytes":
            last = Member(counted.name, "bytes", ctype="uint32_t", length=ln.name)
        else:
            last = Member(counted.name, "text", ctype=ln.ctype, length=ln.name, ranged=bool(counted.limits))
        out[tname] = [Member(m.name, "scalar", ctype=m.ctype) for _, m in values] + [
            Member(ln.name, "length", ctype=ln.ctype), last]
    return out


def functions(cat):
    fns = []
    for tname in cat.records(FAMILY):
        desc = members_cpp.desc(cat, tname)
        values, (li, ln), (ti, counted) = _parts(cat, tname)
        if counted.kind == "bytes":
            fns += bytestr_ops(tname, desc, ln, li, counted)
            continue
        ins = [(m.name, m.ctype) for _, m in values]
        fns += record_ops(tname, desc, get_all=ins + [(ln.name, ln.ctype)], set_all=ins)
        for i, m in values:
            fns += scalar_field_ops(tname, desc, m.name, m.ctype, i)
        fns += scalar_field_ops(tname, desc, ln.name, ln.ctype, li, ops=("get", "get_value"))
        fns += text_ops(tname, desc, counted.name, ti, ln.ctype)
        if counted.limits:
            fns += range_ops(tname, desc, ln.name, ti)
    return fns


# kvo_bytestr's `bytes` operations, in export order:
# (return type, operation, parameters, byte-string operation of strings/strings.hpp)
BYTESTR_OPS = [
    ("void", "set_mem", [H, OID, INST, "const uint8_t *data", "uint32_t count", SLOT], "bytes_set_mem"),
    ("uint32_t", "set_mem_cr", [H, INST, "const uint8_t *data", "uint32_t count"], "bytes_set_mem_cr"),
    ("void", "set", [H, OID, INST, "uint32_t index", "const uint8_t *value", SLOT], "bytes_set"),
    ("uint32_t", "set_cr", [H, INST, "uint32_t index", "uint32_t value"], "bytes_set_cr"),
    ("void", "set_value", [H, OID, INST, "uint32_t index", "uint8_t value", SLOT], "bytes_set_value"),
    ("void", "get_mem", [H, OID, INST, "uint8_t *buf", "uint32_t count", SLOT], "bytes_get_mem"),
    ("uint8_t *", "get", [H, OID, INST, "uint32_t index", SLOT], "bytes_get"),
    ("uint8_t", "get_value", [H, OID, INST, "uint32_t index", SLOT], "bytes_get_value"),
    ("uint8_t", "state_flag_whole_get", [H, OID, INST, SLOT], "bytes_whole_flag_get"),
    ("void", "state_flag_whole_set", [H, OID, INST, "uint32_t flag", SLOT], "bytes_whole_flag_set"),
    ("uint8_t", "state_flag_get", [H, OID, INST, "uint32_t index", SLOT], "bytes_flag_get"),
    ("void", "state_flag_set", [H, OID, INST, "uint32_t index", "uint32_t flag", SLOT], "bytes_flag_set"),
    ("void", "state_flag_get_arr", [H, OID, INST, "uint8_t **arr", SLOT], "bytes_flag_get_arr"),
    ("void", "state_flag_set_arr", [H, OID, INST, "const uint8_t *flags", "uint32_t count", SLOT],
     "bytes_flag_set_arr"),
]


def bytestr_ops(t, desc, ln, li, counted):
    fns = record_ops(t, desc, get_all=[(ln.name, ln.ctype)])
    fns += scalar_field_ops(t, desc, ln.name, ln.ctype, li, ops=("get", "get_value"))
    fns += tag([forward(t, ret, f"{counted.name}_{op}", params, f"kvo::str::{target}")
                for ret, op, params, target in BYTESTR_OPS], "bytes.", counted.name)
    return fns


def type_doc(cat, tname):
    t = cat.by_name()[tname]
    values, (_, ln), (_, counted) = _parts(cat, tname)
    width = width_name(ln.ctype)
    if counted.kind == "bytes":
        return (f"Record {tname}: {t.base_size}-byte instance ({t.base_size + cat.state_size(tname)} on a "
                f"tracked handle).\n"
                f"Members: {ln.name} {width} (read-only: the number of bytes), {counted.name}: up to "
                f"{(1 << (8 * ln.width)) - 1} bytes\n"
                "in a block the instance owns. Tracked handle: a whole-member state flag and\n"
                f"one flag per byte. XML: `<{ln.name}>` (not read back), one `<{counted.name}>` per byte.")
    members = "".join(f"{m.name} {width_name(m.ctype)} (state flag), " for _, m in values) + \
        f"{ln.name} {width} (read-only: set with the text), {counted.name}: a text block the instance owns"
    lines = [f"Record {tname}: {t.base_size}-byte instance ({tname}_sizeof gives the size with the",
             "state area of a tracked handle).", f"Members: {members} (state flag).",
             f"XML: {''.join(f'`<{m.name}>`, ' for _, m in values)}`<{ln.name}>` (not read back), "
             f"`<{counted.name}>`."]
    if counted.limits:
        lines.append(f"Admitted lengths: {tname}_{ln.name}_min() to _max(), reported only.")
    if counted.secret:
        lines.append("Printed as its length only; stored and marshalled as given.")
    return "\n".join(lines)
