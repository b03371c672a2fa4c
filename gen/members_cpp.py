"""The records' member lists and type declarations for the library, and the
catalog's member table for the tool, the fuzzers and the tests, all from the
members in catalog.py.

    src/members/<family>.inc, <family>_held.inc
                             the family's records its source (header) declares
    src/members/<family>_extern.inc
                             the declarations of the family's records that
                             its source defines (for its header)
    src/members/<type>.inc   the record's `kvo::rec::Member` list, the
                             operations of the types its members hold, its
                             declaration (KVO_FIXED_RECORD_TYPE, or
                             KVO_INLINE_RECORD_TYPE for a type other records
                             hold) and the layout checks; included inside
                             the type's namespace where its kinds are defined
    catalog/type_members.hpp kvo::catalog: every record's members as plain
                             constants (no library internals)
"""

REC = "::kvo::rec::"
STR = "::kvo::str::"

# The C++ namespace of each family's record descriptors.
NAMESPACE = {"records": "kvo::rec::", "strings": "kvo::str::", "addresses": "kvo::rec::"}

# What a member of each kind occupies, as a C++ type (the layout checks).
_CTYPE = {"chars": "char[{count}]", "array": "uint8_t[{count}]", "text": "char *", "bytes": "uint8_t *",
          "ref": "void *"}

_TEXT_KIND = {False: "kind_text", True: "kind_secret_text"}


def desc(cat, tname):
    """The C++ expression of record type `tname`'s descriptor."""
    return NAMESPACE[cat.family(tname)] + tname


def _path(m):
    return f'"%s/{m.xml}[%d]"' if m.kind == "array" else f'"%s/{m.xml}"'


def _state(m):
    return -1 if m.state_pos is None else m.state_pos


def _layout_type(m):
    if m.ctype and m.kind in ("u8", "u16", "u32", "u64", "length"):
        return m.ctype
    return _CTYPE.get(m.kind, "").format(count=m.count)


def member_inc(cat, tname):
    """The text of src/members/<tname>.inc."""
    held = tname in cat.held_types()
    inline = "inline " if held else ""
    ms = cat.members(tname)
    t = cat.by_name()[tname]
    selector = next((m for m in ms if m.selector), None)
    pre, rows = [], []
    for m in ms:
        name, off, pos, path = f'"{m.name}"', m.offset, _state(m), _path(m)
        if m.is_value:
            rows.append(f"{REC}scalar({name}, {off}, {pos}, {path}, {REC}kind_{m.kind})")
        elif m.kind == "chars":
            rows.append(f"{{{name}, {off}, {pos}, 0, {path}, &{REC}kind_chars, {m.count}, 0, nullptr}}")
        elif m.kind == "length":
            rows.append(f"{STR}length({name}, {off}, {STR}kind_len{8 * m.width})")
        elif m.kind in ("text", "bytes"):
            length = next(x for x in ms if x.kind == "length")
            bounds = "nullptr"
            if m.limits:
                bounds = f"&{tname}_{m.name}_limits"
                pre.append(f"{inline}constexpr {STR}Bounds {tname}_{m.name}_limits = "
                           f"{{{m.limits[0]}, {m.limits[1]}}};")
            if m.kind == "text":
                rows.append(f"{STR}text({name}, {off}, {pos}, {path}, {m.width}, {length.offset}, {bounds}, "
                            f"{STR}{_TEXT_KIND[m.secret]})")
            else:
                rows.append(f"{{{name}, {off}, {pos}, 0, {path}, &{STR}kind_bytes, {m.width}, {length.offset}, "
                            f"nullptr}}")
        elif m.kind == "array":
            rows.append(f"{{{name}, {off}, {pos}, 0, {path}, &{REC}kind_bytes, {m.count}, 0, nullptr}}")
        elif m.kind == "enum":
            ops = f"{tname}_{m.name}_ops"
            pre.append(f"{inline}constexpr {REC}EnumOps {ops} = KVO_ENUM_OPS({m.sub});")
            flags = " | ".join([f"{REC}M_GET_ALL"] * bool(m.out) + [f"{REC}M_ENUM_PAIR"])
            rows.append(f"{{{name}, {off}, {pos}, {flags}, {path}, &{REC}kind_sub_enum, 0, 0, &{ops}}}")
        elif m.kind == "record":
            ops = f"{tname}_{m.name}_ops"
            base = cat.by_name()[m.sub].base_size
            pre.append(f"{inline}constexpr {REC}RecordOps {ops} = KVO_RECORD_OPS({m.sub}, {base});")
            rows.append(f"{{{name}, {off}, {pos}, 0, {path}, &{REC}kind_sub_record, {base}, 0, &{ops}, "
                        f"&::{desc(cat, m.sub)}}}")
        elif m.kind == "ref":
            ops, ref = f"{tname}_{m.name}_ops", f"{tname}_{m.name}_ref"
            base = cat.by_name()[m.sub].base_size
            pre.append(f"{inline}constexpr {REC}RecordOps {ops} = KVO_RECORD_OPS({m.sub}, {base});")
            pre.append(f'{inline}constexpr {REC}MemberRef {ref} = {{"{m.label}", &{ops}, '
                       f"&::kvo::en::{selector.sub}}};")
            value = cat.enumerator_value(selector.sub, m.when)
            rows.append(f'{{"{m.xml}", {off}, {pos}, 0, {path}, &{REC}kind_member_ref, {value}, '
                        f"{selector.offset}, &{ref}, &::{desc(cat, m.sub)}}}")
    out = [f"// Generated by kvo_gen from the type catalog; do not edit.",
           f"// {tname}: {len(ms)} member(s), used length {t.used_length}, base size {t.base_size}, "
           f"state area {cat.state_size(tname)}."]
    out += pre
    out.append(f"{inline}constexpr {REC}Member {tname}_members[] = {{")
    out += [f"    {r}," for r in rows]
    out.append("};")
    macro = "KVO_INLINE_RECORD_TYPE" if held else "KVO_FIXED_RECORD_TYPE"
    out.append(f"{macro}({tname}, {t.base_size}, {cat.state_size(tname)})")
    # The layout against the C++ types: each member aligned, after the one
    # before it, and the last ending at the used length.
    prev = cat.HEADER_SIZE
    for i, m in enumerate(ms):
        nxt = ms[i + 1].offset if i + 1 < len(ms) else t.used_length
        if m.kind == "record":
            size, align = f"::{desc(cat, m.sub)}.base_size", "8"
        elif m.kind == "enum":
            size, align = str(m.size), "8"
        else:
            ct = _layout_type(m)
            size, align = f"sizeof({ct})", f"alignof({ct})"
        check = "==" if i + 1 == len(ms) else "<="
        out.append(f"static_assert({off_of(m)} % {align} == 0 && {off_of(m)} >= {prev} && "
                   f"{off_of(m)} + {size} {check} {nxt}, \"{tname}.{m.name} layout\");")
        prev = m.offset + m.size
    out.append(f"static_assert({tname}.base_size == {t.used_length} + {t.alloc_slop} && "
               f"{tname}.n_members == {len(ms)}, \"{tname} layout\");")
    if any(m.kind in ("enum", "record", "ref") for m in ms):
        out.append(f"static_assert({tname}.base_size <= {REC}set_snapshot_max, "
                   f"\"the whole-instance set keeps the destination's members\");")
    return "\n".join(out) + "\n"


def off_of(m):
    return str(m.offset)


# ---- the plain member table ------------------------------------------------------

_KIND_ENUM = ["u8", "u16", "u32", "u64", "chars", "length", "text", "bytes", "array", "enum", "record", "ref"]


def _cstr(s):
    return f'"{s}"' if s is not None else "nullptr"


def table_hpp(cat):
    out = ["// Generated by kvo_gen from the type catalog; do not edit.",
           "// Every record's members as the catalog describes them, for the tool,",
           "// the fuzzers and the tests (the library's own lists are members/<type>.inc).",
           "#pragma once", "", "#include <cstdint>", "#include <string_view>", "",
           "namespace kvo::catalog {", "",
           "enum class Kind : uint8_t { " + ", ".join(k if k != "enum" else "enumeration" for k in _KIND_ENUM)
           + " };", "",
           "struct Member {",
           "    const char *name;       // in function names",
           "    Kind kind;",
           "    uint32_t width;         // value or length member: bytes; text, bytes: of its length",
           "    uint32_t count;         // chars, array: elements",
           "    uint32_t offset;        // from the start of the instance",
           "    int32_t state_pos;      // first state byte in the state area; -1: none",
           "    uint32_t state_count;   // state bytes it owns",
           "    const char *xml;        // XML element (the path is <parent path>/<xml>)",
           "    const char *label;      // print label",
           "    const char *sub;        // enumeration, record, ref: the held type",
           "    uint32_t when;          // ref: the selector value that makes it live",
           "    int32_t limit_min;      // text: reported length range in bytes; -1: none",
           "    int32_t limit_max;",
           "    bool secret;            // text: printed as its length only",
           "    bool selector;          // enumeration: selects the live reference",
           "    bool required;          // a document's root record needs its element",
           "};", "",
           "struct Record {",
           "    const char *name;",
           "    uint32_t index;         // in the type table",
           "    uint32_t used_length;",
           "    uint32_t base_size;",
           "    uint32_t state_size;    // state area on a tracked handle",
           "    uint32_t fresh_form;    // marshalled length of a fresh instance (untracked)",
           "    const Member *members;",
           "    uint32_t n_members;",
           "};", "",
           "struct Enumerator {",
           "    const char *name;       // also its XML element <name/>",
           "    uint32_t value;         // what a caller sets; for flags, the bit number",
           "    uint32_t wire;          // what the marshalled form carries; for flags, the mask",
           "};", "",
           "struct Enumeration {",
           "    const char *name;",
           "    uint32_t index;         // in the type table",
           "    bool flags;             // the flag type: any of them on at once",
           "    uint32_t form;          // marshalled length",
           "    const Enumerator *items;  // declaration (bit) order",
           "    uint32_t n_items;",
           "};", ""]
    for t in cat.types():
        if t.name not in cat.RECORDS:
            continue
        out.append(f"inline constexpr Member {t.name}_members[] = {{")
        for m in cat.members(t.name):
            kind = "enumeration" if m.kind == "enum" else m.kind
            when = cat.enumerator_value(next(x for x in cat.members(t.name) if x.selector).sub, m.when) \
                if m.kind == "ref" else 0
            lo, hi = m.limits if m.limits else (-1, -1)
            out.append(f"    {{{_cstr(m.name)}, Kind::{kind}, {m.width}, {m.count}, {m.offset}, {_state(m)}, "
                       f"{m.state_count}, {_cstr(m.xml)}, {_cstr(m.label)}, {_cstr(m.sub)}, {when}, {lo}, {hi}, "
                       f"{'true' if m.secret else 'false'}, {'true' if m.selector else 'false'}, "
                       f"{'true' if m.required else 'false'}}},")
        out.append("};")
    out += ["", "// In type table order.", "inline constexpr Record records[] = {"]
    for t in cat.types():
        if t.name in cat.RECORDS:
            out.append(f"    {{\"{t.name}\", {t.index}, {t.used_length}, {t.base_size}, {cat.state_size(t.name)}, "
                       f"{cat.fresh_form_length(t.name)}, {t.name}_members, {len(cat.members(t.name))}}},")
    out += ["};", ""]
    enums = [t for t in cat.types() if t.kind in ("enum", "flag")]
    for t in enums:
        items = cat.flags(t.name) if t.kind == "flag" else \
            [(e, v, cat.wire_value(t.name, v)) for e, v in cat.enumerators(t.name)]
        out.append(f"inline constexpr Enumerator {t.name}_items[] = {{")
        out += [f'    {{"{e}", {v}, {w}}},' for e, v, w in items]
        out.append("};")
    out += ["", "// In type table order.", "inline constexpr Enumeration enumerations[] = {"]
    for t in enums:
        n = len(cat.FLAG_BITS[t.name]) if t.kind == "flag" else len(cat.ENUMERATORS[t.name])
        out.append(f'    {{"{t.name}", {t.index}, {"true" if t.kind == "flag" else "false"}, '
                   f'{cat.FORM_LENGTH[t.kind]}, {t.name}_items, {n}}},')
    out += ["};", "",
            "// The enumeration or flag type named `name`, or null.",
            "constexpr const Enumeration *enumeration(std::string_view name) {",
            "    for (const Enumeration &e : enumerations)",
            "        if (name == e.name) return &e;",
            "    return nullptr;",
            "}", "",
            "// The record named `name`, or null.",
            "constexpr const Record *record(std::string_view name) {",
            "    for (const Record &r : records)",
            "        if (name == r.name) return &r;",
            "    return nullptr;",
            "}", "",
            "// Member `name` of `r`, or null.",
            "constexpr const Member *member(const Record &r, std::string_view name) {",
            "    for (uint32_t i = 0; i < r.n_members; ++i)",
            "        if (name == r.members[i].name) return &r.members[i];",
            "    return nullptr;",
            "}", "",
            "}  // namespace kvo::catalog", ""]
    return "\n".join(out)


# Kinds whose tables are private to the source that defines them: a record
# with such a member is declared there (by its own members/<type>.inc), not
# in its family's list.
LOCAL_KINDS = {"bytes"}


def family_lists(cat):
    """{file name: [record type, ...]}: members/<family>.inc lists the
    family's records that its source declares, members/<family>_held.inc
    those its header declares (held by other records)."""
    held = cat.held_types()
    out = {}
    for fam in dict.fromkeys(cat.family(t) for t in cat.records()):
        types = cat.records(fam)
        out[f"{fam}_held.inc"] = [t for t in types if t in held]
        out[f"{fam}_extern.inc"] = [t for t in types if t not in held]
        out[f"{fam}.inc"] = [t for t in types if t not in held and
                             not any(m.kind in LOCAL_KINDS for m in cat.members(t))]
    return out


def member_files(cat):
    """The files `generate` writes below src/members/."""
    return [f"{t}.inc" for t in cat.records()] + list(family_lists(cat))


def generate(cat, outdir, write):
    import os
    for tname in cat.records():
        write(os.path.join(outdir, "src", "members", f"{tname}.inc"), member_inc(cat, tname))
    for name, types in family_lists(cat).items():
        lines = ["// Generated by kvo_gen from the type catalog; do not edit."]
        if name.endswith("_extern.inc"):
            lines += [f"extern const {REC}Type {t};" for t in types]
        else:
            lines += [f'#include "members/{t}.inc"' for t in types]
        write(os.path.join(outdir, "src", "members", name), "\n".join(lines) + "\n")
    write(os.path.join(outdir, "catalog", "type_members.hpp"), table_hpp(cat))
