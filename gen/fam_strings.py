"""Exports of the string, name and byte-string records."""
from fam_records import forward, record_ops, scalar_field_ops, state_flag_ops, H, OID, SLOT
from kvo_gen import Member, tag

FAMILY = "strings"
INCLUDES = ["strings/strings.hpp"]
HEADER_DOC = """
Records with a counted member whose characters or bytes live in a block the
instance owns (from the handle's instance allocator):

  ozm_vstring, ozm_password_vstring, ozm_username_vstring: len u32 and a text;
  ozm_aes_password_vstring, ozm_aes_vstring: version u16, len u32, a text;
  acl_handle, kvo_handle_name, route_map_name, vrf_name, rg_name: a u16 length
  and a name; if_name: a u8 length and a name. The names report a length
  range (`<type>_<len>_min`, `_max`, `_in_range`) that no operation enforces;
  kvo_bytestr: len u16 and bytes, with a flag per byte on a tracked handle.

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
"""

INST = "void *inst"

# (type, version member?, (length member, C type), text member, has a range)
TEXT_RECORDS = [
    ("ozm_vstring", False, ("len", "uint32_t"), "vstring", False),
    ("ozm_password_vstring", False, ("len", "uint32_t"), "password", False),
    ("ozm_username_vstring", False, ("len", "uint32_t"), "username", False),
    ("ozm_aes_password_vstring", True, ("len", "uint32_t"), "password", False),
    ("ozm_aes_vstring", True, ("len", "uint32_t"), "aes_string", False),
    ("acl_handle", False, ("name_len", "uint16_t"), "name", True),
    ("kvo_handle_name", False, ("name_len", "uint16_t"), "name", True),
    ("if_name", False, ("name_len", "uint8_t"), "name", True),
    ("route_map_name", False, ("len", "uint16_t"), "str", True),
    ("vrf_name", False, ("len", "uint16_t"), "str", True),
    ("rg_name", False, ("len", "uint16_t"), "str", True),
]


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


def cpp_members(cat):
    """The members of this family's records for the C++ API (kvo_gen's Member)."""
    out = {}
    for tname, has_version, (len_field, len_ctype), text, ranged in TEXT_RECORDS:
        out[tname] = ([Member("version", "scalar", ctype="uint16_t")] if has_version else []) + [
            Member(len_field, "length", ctype=len_ctype),
            Member(text, "text", ctype=len_ctype, length=len_field, ranged=ranged)]
    out["kvo_bytestr"] = [Member("len", "length", ctype="uint16_t"),
                          Member("bytes", "bytes", ctype="uint32_t", length="len")]
    return out


def functions(cat):
    known = cat.by_name()
    fns = []
    for tname, has_version, (len_field, len_ctype), text, ranged in TEXT_RECORDS:
        assert known[tname].kind == "type", tname
        desc = f"kvo::str::{tname}"
        first = 1 if has_version else 0  # index of the length member
        outs = ([("version", "uint16_t")] if has_version else []) + [(len_field, len_ctype)]
        ins = [("version", "uint16_t")] if has_version else []
        fns += record_ops(tname, desc, get_all=outs, set_all=ins)
        if has_version:
            fns += scalar_field_ops(tname, desc, "version", "uint16_t", 0)
        fns += scalar_field_ops(tname, desc, len_field, len_ctype, first, ops=("get", "get_value"))
        fns += text_ops(tname, desc, text, first + 1, len_ctype)
        if ranged:
            fns += range_ops(tname, desc, len_field, first + 1)
    assert known["kvo_bytestr"].kind == "type"
    fns += bytestr_ops()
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


def bytestr_ops():
    t, desc = "kvo_bytestr", "kvo::str::kvo_bytestr"
    fns = record_ops(t, desc, get_all=[("len", "uint16_t")])
    fns += scalar_field_ops(t, desc, "len", "uint16_t", 0, ops=("get", "get_value"))
    fns += tag([forward(t, ret, f"bytes_{op}", params, f"kvo::str::{target}")
                for ret, op, params, target in BYTESTR_OPS], "bytes.", "bytes")
    return fns


def type_doc(cat, tname):
    t = cat.by_name()[tname]
    if tname == "kvo_bytestr":
        return (f"Record kvo_bytestr: {t.base_size}-byte instance (48 on a tracked handle).\n"
                "Members: len u16 (read-only: the number of bytes), bytes: up to 65535 bytes\n"
                "in a block the instance owns. Tracked handle: a whole-member state flag and\n"
                "one flag per byte. XML: `<len>` (not read back), one `<bytes>` per byte.")
    for name, version, (len_field, len_ctype), text, ranged in TEXT_RECORDS:
        if name == tname:
            width = len_ctype[:-2].replace("uint", "u")
            members = ("version u16 (state flag), " if version else "") + \
                f"{len_field} {width} (read-only: set with the text), {text}: a text block the instance owns"
            lines = [f"Record {tname}: {t.base_size}-byte instance ({tname}_sizeof gives the size with the",
                     "state area of a tracked handle).", f"Members: {members} (state flag).",
                     f"XML: {'`<version>`, ' if version else ''}`<{len_field}>` (not read back), `<{text}>`."]
            if ranged:
                lines.append(f"Admitted lengths: {tname}_{len_field}_min() to _max(), reported only.")
            if "password" in text:
                lines.append("Printed as its length only; stored and marshalled as given.")
            return "\n".join(lines)
    raise KeyError(tname)
