"""Exports of the 17 enumerations and of the flag type channel_state: one
forward per function into the enumeration family (enums/enum_family.hpp),
with the type's descriptor as first argument."""
from kvo_gen import Fn, tag
import docs

FAMILY = "enums"
INCLUDES = ["enums/enum_family.hpp"]
HEADER_DOC = """
Enumerations: a 32-bit value behind the instance header (16 bytes). set and
set_value accept only the type's values on instances of variant 0 or less
(error 43 otherwise); the marshalled form is the wire variant and the value
(5 bytes). channel_state: five flag bits (24-byte instance); its marshalled
form carries a variant jump (6 bytes) so that longer forms can be skipped.
"""

H = "ozm_handle_t *h"
OID = "uint32_t oid"
INST = "void *inst"
SLOT = "uint32_t *slot"


def _shared(t, d):
    """Lifecycle and the operations the flag type shares with the enumerations."""
    f = lambda ret, op, params, body: Fn(ret, f"{t}_{op}", params, body, type=t)  # noqa: E731
    e = "kvo::en::"
    return [
        f("void *", "create", [H, OID], f"return {e}create_internal({d}, h, oid)"),
        f("void *", "create_internal", [H, OID], f"return {e}create_internal({d}, h, oid)"),
        f("void *", "create_cr", [H], f"return {e}create_cr({d}, h)"),
        f("void", "initialize",
          [H, OID, INST, "ozm_type_info_t *ti", "uint32_t log_writes", "uint32_t skip_count",
           "uint8_t add_flags", "void *sttr_base", SLOT],
          f"(void)skip_count; (void)sttr_base; "
          f"{e}initialize({d}, h, oid, inst, ti, log_writes, add_flags, slot)"),
        f("void", "set_instance_embedded", [H, OID, INST],
          f"{e}set_instance_embedded({d}, h, oid, inst)"),
        f("uint32_t", "get_oid_count", [H, OID, INST, SLOT],
          f"(void)oid; return {e}get_oid_count({d}, h, inst, slot)"),
        f("void", "get_object_references", [H, OID, INST, "void *refs", "void *n_refs", SLOT],
          f"(void)oid; (void)refs; (void)n_refs; {e}get_object_references({d}, h, inst, slot)"),
        f("void", "destroy", [H, OID, INST], f"{e}destroy_internal({d}, h, oid, inst, 1)"),
        f("void", "destroy_internal", [H, OID, INST, "uint32_t release"],
          f"{e}destroy_internal({d}, h, oid, inst, release)"),
        f("void", "destroy_cr", [H, INST], f"{e}destroy_internal({d}, h, h->cr_oid, inst, 1)"),
        f("int32_t", "adjust_variant", [H, OID, INST, SLOT],
          f"return {e}adjust_variant({d}, h, oid, inst, slot)"),
        f("uint32_t", "sizeof", [], f"return {d}.size"),
        f("void *", "get", [H, OID, INST], f"(void)oid; return {e}get({d}, h, inst)"),
        f("uint32_t", "backpropagate", [H, OID, INST],
          f"(void)oid; return {e}backpropagate({d}, h, inst)"),
        f("uint32_t", "print_cr", [H, INST, "char *buf", "uint32_t room"],
          f"return {e}print_cr({d}, h, inst, buf, room)"),
        f("uint32_t", "toxml_cr", [H, INST, "char *buf", "uint32_t room"],
          f"return {e}toxml_cr({d}, h, inst, buf, room)"),
    ]


MARSHAL = [H, OID, "uint8_t *buf", INST, "int32_t room", SLOT]
UNMARSHAL = [H, OID, "const uint8_t *buf", INST, "int32_t room", "uint32_t opt", SLOT]
PRINT = [H, OID, "char *buf", "uint32_t indent", "const char *name", INST, "uint32_t room", SLOT]
TO_XML = [H, OID, "const char *name", "char *buf", INST, "uint32_t room", "uint8_t state", SLOT]
FROM_XML = [H, OID, "const char *path", "ozm_xml_doc_t doc", INST, SLOT, "char *msg",
            "int32_t msg_size"]


def _enum(t):
    d = f"kvo::en::{t}"
    e = "kvo::en::"
    f = lambda ret, op, params, body: Fn(ret, f"{t}_{op}", params, body, type=t)  # noqa: E731
    return _shared(t, d) + [
        f("uint32_t", "map_to_user_value", ["uint32_t value"], f"return {e}map_to_user_value({d}, value)"),
        f("uint32_t", "map_to_internal_value", ["uint32_t value"],
          f"return {e}map_to_internal_value({d}, value)"),
        f("int32_t", "compare", ["void *inst", "void *other"], f"return {e}compare({d}, inst, other)"),
        f("uint32_t", "hash", [INST, "uint32_t seed"], f"return {e}hash({d}, inst, seed)"),
        f("uint32_t", "len", [], f"return {d}.wire_len"),
        f("uint32_t", "len_cr", [H], f"return {e}len_cr({d}, h)"),
        f("uint32_t", "get_value", [H, OID, INST, SLOT],
          f"(void)oid; return {e}get_value({d}, h, inst, slot)"),
        f("void", "set", [H, OID, "void *dst", "void *src", SLOT],
          f"{e}set({d}, h, oid, dst, src, slot)"),
        f("void", "set_value", [H, OID, INST, "uint32_t value", SLOT],
          f"{e}set_value({d}, h, oid, inst, value, slot)"),
        f("uint32_t", "is_valid_cr", [H, "int32_t value"], f"return {e}is_valid_cr({d}, h, value)"),
        f("uint32_t", "marshal", MARSHAL, f"return {e}marshal({d}, h, oid, buf, inst, room, slot)"),
        f("uint32_t", "unmarshal", UNMARSHAL,
          f"return {e}unmarshal({d}, h, oid, buf, inst, room, opt, slot)"),
        f("uint32_t", "print", PRINT,
          f"return {e}print({d}, h, oid, buf, indent, name, inst, room, slot)"),
        f("uint32_t", "to_xml", TO_XML,
          f"(void)state; return {e}to_xml({d}, h, oid, name, buf, inst, room, slot)"),
        f("void", "from_xml", FROM_XML,
          f"{e}from_xml({d}, h, oid, path, doc, inst, slot, msg, msg_size)"),
    ]


def _flag(t):
    d = f"kvo::en::{t}"
    g = "kvo::en::flag::"
    f = lambda ret, op, params, body: Fn(ret, f"{t}_{op}", params, body, type=t)  # noqa: E731
    return _shared(t, d) + [
        f("uint32_t", "len", [H, OID, INST], f"(void)h; (void)oid; (void)inst; return {d}.wire_len"),
        f("uint32_t", "len_cr", [H, INST], f"(void)inst; return kvo::en::len_cr({d}, h)"),
        f("uint32_t", "in_range", ["uint32_t value"], f"return value < {g}bits"),
        f("uint32_t", "get_value", [H, OID, INST, "uint32_t bit", SLOT],
          f"(void)oid; return {g}get_value(h, inst, bit, slot)"),
        f("uint32_t", "get_cr", [H, INST, "uint32_t bit"], f"return {g}get_cr(h, inst, bit)"),
        f("void", "set_value", [H, OID, INST, "uint32_t bit", "uint32_t on", SLOT],
          f"{g}set_value(h, oid, inst, bit, on, slot)"),
        f("uint32_t", "set_cr", [H, INST, "uint32_t bit", "uint32_t on"],
          f"return {g}set_cr(h, inst, bit, on)"),
        f("void", "set", [H, OID, "void *dst", "void *src", SLOT], f"{g}set(h, oid, dst, src, slot)"),
        f("int32_t", "compare", ["void *inst", "void *other"], f"return {g}compare(inst, other)"),
        f("uint32_t", "hash", [INST, "uint32_t seed"], f"return {g}hash(inst, seed)"),
        f("uint32_t", "is_valid_cr", [H, "uint32_t value"], f"return {g}is_valid_cr(h, value)"),
        f("uint32_t", "marshal", MARSHAL, f"return {g}marshal(h, oid, buf, inst, room, slot)"),
        f("uint32_t", "unmarshal", UNMARSHAL,
          f"(void)opt; return {g}unmarshal(h, oid, buf, inst, room, slot)"),
        f("uint32_t", "print", PRINT, f"return {g}print(h, oid, buf, indent, name, inst, room, slot)"),
        f("uint32_t", "to_xml", TO_XML,
          f"(void)state; return {g}to_xml(h, oid, name, buf, inst, room, slot)"),
        f("void", "from_xml", FROM_XML, f"{g}from_xml(h, oid, path, doc, inst, slot, msg, msg_size)"),
    ]


def functions(cat):
    fns = []
    for t in cat.types():
        if t.kind == "enum":
            fns += tag(_enum(t.name), "enum.")
        elif t.kind == "flag":
            for fn in tag(_flag(t.name), "flag."):
                if fn.doc not in docs.TEMPLATES:  # shared with the enumerations
                    fn.doc = "enum." + fn.doc[len("flag."):]
                fns.append(fn)
    return fns


def type_doc(cat, tname):
    t = cat.by_name()[tname]
    if t.kind == "flag":
        return ("Flag type channel_state: 24-byte instance, five flags (KVO_CHANNEL_STATE_* bit\n"
                "numbers), any combination on. Marshalled form: variant, variant jump, flag byte.\n"
                "XML: one empty element per flag that is on.")
    first = cat.ENUMERATORS[tname][0]
    return (f"Enumeration {tname}: 16-byte instance holding a u32 value, one of the\n"
            f"KVO_{tname.upper()}_* constants (accepted: {_accepts(cat, tname)}). XML: the\n"
            f"enumerator's empty element, e.g. `<{first}/>`.")


def _accepts(cat, tname):
    values = [v for _, v in cat.enumerators(tname)]
    wire = cat.WIRE_FORMS.get(tname, {})
    if values == list(range(len(values))) and not wire:
        return f"0 to {len(values) - 1}"
    accepted = sorted(set(values) | set(wire.values()))
    return ", ".join(map(str, accepted[:-1])) + f" and {accepted[-1]}"


def doc_values(cat):
    out = {}
    for t in cat.types():
        if t.kind == "flag":
            out[t.name] = {"size": 24}
        elif t.kind == "enum":
            wire = cat.WIRE_FORMS.get(t.name, {})
            names = {v: e for e, v in cat.enumerators(t.name)}
            v = {"size": 16, "accepts": _accepts(cat, t.name), "wire": "@p value unchanged.",
                 "wire_note": "", "wire_back": ""}
            if wire:
                user, internal = next(iter(wire.items()))
                c = constant(t.name, names[user])
                v.update(wire=f"{internal} for {c} ({user}), else @p value.",
                         wire_note=f"; {c} ({user}) travels as {internal}",
                         wire_back=f" ({internal} becomes {c}, {user})")
            out[t.name] = v
    return out


# ---- enumerator constants and the library's enumerator tables --------------

CONSTANTS_DOC = """
Constants of libkvo_comm's enumerations and of channel_state's flags.

Naming: `KVO_<TYPE>_<ENUMERATOR>`, TYPE being the type name in upper case
and ENUMERATOR the name of the enumerator's XML element, as the element is
written: KVO_ADDR_TYPE_IPV6_ADDRESS is the addr_type value whose element is
`<IPV6_ADDRESS/>`. `KVO_<TYPE>_COUNT` is the number of enumerators (or
flags). Values are unsigned and are what the API takes: `<type>_set_value`
and `<type>_get_value` for enumerations; for channel_state the bit numbers that
channel_state_set_value and channel_state_get_value take, with
KVO_CHANNEL_STATE_MASK(bit) the mask that channel_state_get_value returns
for a bit that is on. Enumerators are listed in declaration order, the order
in which from_xml tries them.
"""


def constant(tname, element):
    return f"KVO_{tname.upper()}_{element}"


def _constant_rows(cat):
    """(type, kind, [(element, value, note)]) for every enumeration and flag type."""
    rows = []
    for t in cat.types():
        if t.kind == "enum":
            wire = cat.WIRE_FORMS.get(t.name, {})
            items = [(e, v, f"travels as {wire[v]} in the marshalled form" if v in wire else "")
                     for e, v in cat.enumerators(t.name)]
            rows.append((t.name, "enum", items))
        elif t.kind == "flag":
            rows.append((t.name, "flag", [(e, b, "") for b, e in enumerate(cat.FLAG_BITS[t.name])]))
    names = set()
    for tname, _, items in rows:
        for n in [constant(tname, e) for e, _, _ in items] + [constant(tname, "COUNT")]:
            assert n not in names, f"constant {n} defined twice"
            names.add(n)
    return rows


def constants_header(cat):
    rows = _constant_rows(cat)
    out = ["/* Generated by kvo_gen from the type catalog; do not edit. */",
           "/**", " * @file kvo_comm/constants.h"]
    out += [(" * " + line).rstrip() for line in CONSTANTS_DOC.strip().splitlines()]
    out += [" */", "#ifndef KVO_COMM_CONSTANTS_H", "#define KVO_COMM_CONSTANTS_H", ""]
    for tname, kind, items in rows:
        what = ("bit numbers of the flags" if kind == "flag"
                else "values")
        width = max(len(constant(tname, e)) for e, _, _ in items + [("COUNT", 0, "")])
        out += docs.type_block(tname, f"{tname}: {what}; XML element `<{items[0][0]}/>` for "
                                      f"{constant(tname, items[0][0])} and so on.")
        for e, v, note in items:
            line = f"#define {constant(tname, e):<{width}} {v}u"
            out.append(line + (f" /**< {note} */" if note else ""))
        out.append(f"#define {constant(tname, 'COUNT'):<{width}} {len(items)}u"
                   f" /**< number of {'flags' if kind == 'flag' else 'enumerators'} */")
        if kind == "flag":
            out.append(f"/** The mask of flag @p bit, as {tname}_get_value returns it when the flag is on. */")
            out.append(f"#define KVO_{tname.upper()}_MASK(bit) (1u << (bit))")
        out += ["/** @} */", ""]
    out += ["#endif", ""]
    return "\n".join(out)


def enum_tables(cat):
    """The library's enumerator tables (included by enums/catalog.cpp)."""
    out = ["// Generated by kvo_gen from the type catalog; do not edit.",
           "// Per enumeration: its enumerators in declaration order and its value shape.", ""]
    for tname, kind, items in _constant_rows(cat):
        out.append(f"constexpr uint32_t {tname}_size = {cat.by_name()[tname].base_size};  // instance bytes")
        out.append(f"constexpr uint32_t {tname}_form = {cat.FORM_LENGTH[kind]};  // marshalled bytes")
        out.append(f"constexpr Enumerator {tname}_items[] = {{")
        out += [f'    {{"{e}", "<{e}/>", {len(e) + 3}}},' for e, _, _ in items]
        out += ["};"]
        if kind == "flag":
            out.append("")
            continue
        values = [v for _, v, _ in items]
        wire = cat.WIRE_FORMS.get(tname, {})
        accepted = sorted(set(values) | set(wire.values()))
        largest = 0
        while largest + 1 in accepted:
            largest += 1
        above = [v for v in accepted if v > largest]
        if values == list(range(len(values))) and not wire:
            out.append(f"constexpr Shape {tname}_shape = {{nullptr, 0, {largest}, {largest}, 0, 0}};")
        else:
            # A value set with a gap: a mask of values 0..31 and at most one value above the run.
            assert len(above) <= 1 and all(v < 32 for v in accepted) and len(wire) <= 1, tname
            mask = sum(1 << v for v in accepted)
            user, internal = next(iter(wire.items())) if wire else (0, 0)
            out.append(f"constexpr uint32_t {tname}_values[] = {{{', '.join(map(str, values))}}};")
            out.append(f"constexpr Shape {tname}_shape = {{{tname}_values, 0x{mask:X}u, {largest}, "
                       f"{above[0] if above else largest}, {user}, {internal}}};")
        for e, v, _ in items:
            out.append(f"static_assert({constant(tname, e)} == {v}u);")
        out.append("")
    return "\n".join(out)


def enum_types(cat):
    """KVO_ENUM_TYPES: the enumerations (not the flag type) in type table order."""
    names = [t.name for t in cat.types() if t.kind == "enum"]
    rows, line = [], "   "
    for n in names:
        if len(line) + len(n) + 4 > 96:
            rows.append(line)
            line = "   "
        line += f" X({n})"
    rows.append(line)
    return "\n".join(["// Generated by kvo_gen from the type catalog; do not edit.",
                      "// The enumerations, for X-macro lists of their descriptors.",
                      "#define KVO_ENUM_TYPES(X) \\"] + [r + " \\" for r in rows[:-1]] + [rows[-1], ""])


def constant_table(cat):
    """A C11 table of every constant with its type and element, for the tests."""
    out = ["/* Generated by kvo_gen from the type catalog; do not edit. */",
           "#include <kvo_comm/kvo_comm.h>", '#include "enums/constant_table.h"', "",
           "const struct kvo_constant kvo_constants[] = {"]
    n = 0
    for tname, kind, items in _constant_rows(cat):
        for e, _, _ in items:
            out.append(f'    {{"{tname}", "{e}", {constant(tname, e)}, {int(kind == "flag")}}},')
            n += 1
        out.append(f'    {{"{tname}", "COUNT", {constant(tname, "COUNT")}, 2}},')
        n += 1
    out += ["};", f"const unsigned kvo_constant_count = {n};", ""]
    return "\n".join(out)


def header_extra(cat):
    return "#include <kvo_comm/constants.h>"


def extra(cat, outdir, write):
    import os
    write(os.path.join(outdir, "include", "kvo_comm", "constants.h"), constants_header(cat))
    write(os.path.join(outdir, "src", "enum_tables.inc"), enum_tables(cat))
    write(os.path.join(outdir, "src", "enum_types.inc"), enum_types(cat))
    write(os.path.join(outdir, "src", "constant_table.c"), constant_table(cat))
