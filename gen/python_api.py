#!/usr/bin/env python3
"""Generates the per-type parts of the Python package kvo_comm from the type
catalog and the records' members (gen/members.py):

    python_api.py OUTDIR

    OUTDIR/_bindings.inc          the pybind11 classes: per record its members'
                                  properties and setters, per enumeration and
                                  the flag type the `value` property (python/module.cpp
                                  includes it; python/binding.hpp has what all share)
    OUTDIR/kvo_comm/_enums.py     an enum.IntEnum per enumeration, enum.IntFlag for the flag type
    OUTDIR/kvo_comm/_kvo_comm.pyi the stubs of every class, property and method
    OUTDIR/kvo_comm/_members.py   what each class holds, member by member
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import catalog  # noqa: E402
import kvo_gen  # noqa: E402
import members as member_source  # noqa: E402

# Records with a text form in the C++ API (kvo::to_text / from_text): their
# `addr` also takes the text, and their dict and repr show it.
TEXT_FORMS = {"ipv4_addr", "ipv6_addr"}


def camel(name):
    return "".join(p[:1].upper() + p[1:] for p in name.split("_"))


def py_class(t):
    """The Python class of an instance of catalog type t."""
    return camel(t.name) if t.kind == "type" else camel(t.name) + "Instance"


def cpp_class(t):
    return f"kvo::{t.name}" if t.kind == "type" else f"kvo::{t.name}_instance"


# ---- the binding -----------------------------------------------------------------

def member_code(t, m, members, fns, kinds):
    """(functions, member_def row, property line, extra defs) of member m of record t."""
    n, tn = m.name, t.name
    w = f'"{tn}.{n}"'
    fn = []
    getter_ret = "py::object"
    setter = None
    text_form = tn in TEXT_FORMS and n == "addr"
    from_text = (f"if (PyUnicode_Check(x.ptr())) {{ kvo_py::ok(kvo::from_text(v, kvo_py::text_in(x, {w}))); return; }} "
                 if text_form else "")
    if m.kind in ("scalar", "length"):
        getter_ret = m.ctype
        get = f"return kvo_py::ok(v.{n}());"
        if m.kind == "scalar":
            setter = f"{from_text}kvo_py::ok(v.set_{n}(kvo_py::to_uint<{m.ctype}>(x, {w})));"
    elif m.kind in ("chars", "text"):
        get = f"return kvo_py::text_out(kvo_py::ok(v.{n}()));"
        if m.kind == "text":
            lim = (f"T::{m.length}_min(), T::{m.length}_max()" if m.ranged
                   else f"0u, std::numeric_limits<{m.ctype}>::max()")
            setter = (f"auto s = kvo_py::text_in(x, {w}); kvo_py::check_text(s, {lim}, {w}); "
                      f"kvo_py::ok(v.set_{n}(s));")
        else:
            setter = f"kvo_py::ok(v.set_{n}(kvo_py::text_in(x, {w})));"
    elif m.kind in ("array", "bytes"):
        get = f"return kvo_py::bytes_out(kvo_py::ok(v.{n}()));"
        if m.kind == "array":
            check = f"kvo_py::check_count(b.size(), {m.count}, {w}); "
        else:
            lt = next(x.ctype for x in members if x.name == m.length)
            check = (f"if (b.size() > std::numeric_limits<{lt}>::max()) kvo_py::raise(22, std::string({w}) + "
                     f"\": at most \" + std::to_string(std::numeric_limits<{lt}>::max()) + \" bytes\"); ")
        setter = f"{from_text}auto b = kvo_py::bytes_in(x, {w}); {check}kvo_py::ok(v.set_{n}(b));"
    elif m.kind == "embed" and m.selector:
        get = f"return kvo_py::enum_out(kvo_py::ok(v.{n}_value()));"
        setter = f"kvo_py::ok(v.set_{n}_value(kvo_py::enum_in<kvo::{m.sub}>(x, {w})));"
    elif m.kind == "embed":
        assert kinds[m.sub].kind == "type", (tn, n)
        get = f"return kvo_py::embed_out<kvo::{m.sub}, {members.index(m)}>(o, kvo_py::ok(v.{n}()).raw());"
        setter = (f"kvo_py::embed_in<kvo::{m.sub}>(o, x, [](auto &pv, kvo::{m.sub} &&s) "
                  f"{{ return pv.set_{n}(std::move(s)); }}, {w}); (void)v;")
    elif m.kind == "ref":
        g = f"&::{tn}_{n}_get"
        assert f"{tn}_{n}_get" in fns
        get = f"(void)v; return kvo_py::ref_out<kvo::{m.sub}, {members.index(m)}>(o, {g});"
        setter = (f"(void)v; kvo_py::ref_in<kvo::{m.sub}>(o, x, {g}, [](auto &pv, kvo::{m.sub} &&s) "
                  f"{{ return pv.set_{n}(std::move(s)); }}, [](auto &pv) {{ return pv.detach_{n}(); }}, {w});")
    else:
        raise AssertionError(m.kind)
    fn.append(f"static {getter_ret} get_{n}(const O &o) {{ auto v = o.v(); {get} }}")
    if setter:
        fn.append(f"static void set_{n}(O &o, py::handle x) {{ auto v = o.v(); {setter} }}")
    has_state = f"{tn}_{n}_state_flag_get" in fns or f"{tn}_{n}_state_flag_whole_get" in fns
    if has_state:
        fn.append(f"static uint32_t state_{n}(const O &o) {{ auto v = o.v(); return kvo_py::ok(v.{n}_state()); }}")
        fn.append(f"static void set_state_{n}(O &o, uint32_t f) {{ auto v = o.v(); kvo_py::ok(v.set_{n}_state(f)); }}")
    q = f"&py_{tn}::"
    row = (f'{{"{n}", {q + "set_" + n if setter else "nullptr"}, {q + "state_" + n if has_state else "nullptr"}, '
           f'{q + "set_state_" + n if has_state else "nullptr"}}}')
    doc = doc_of(m, kinds)
    prop = f'kvo_py::property<&get_{n}, {"&set_" + n if setter else "nullptr"}>(c, "{n}", "{doc}");'
    extra = []
    if m.kind == "ref":
        fn.append(f"static py::object detach_{n}(O &o) {{ auto v = o.v(); "
                  f"return py::cast(kvo_py::adopt<kvo::{m.sub}>(o.own->h, kvo_py::ok(v.detach_{n}()))); }}")
        extra.append(f'c.def("detach_{n}", &detach_{n}, "Takes the live member {n} out: an instance of its own.");')
    return fn, row, prop, extra


def doc_of(m, kinds):
    if m.kind in ("scalar", "length"):
        return m.ctype[:-2] + (", the length of the text (read-only)" if m.kind == "length" else "")
    return {
        "chars": "fixed characters",
        "text": "text",
        "array": f"{m.count} bytes",
        "bytes": "byte string",
        "embed": f"embedded {m.sub}",
        "ref": f"{m.sub} reference (None unless set)",
    }[m.kind]


def record_binding(t, members, fns, kinds):
    """(declarations, bind function) of record t."""
    ns = f"py_{t.name}"
    head = [f"namespace {ns} {{", f"using T = kvo::{t.name};", "using O = kvo_py::obj<T>;"]
    rows, props, extras = [], [], []
    for m in members:
        f, row, prop, extra = member_code(t, m, members, fns, kinds)
        head += f
        rows.append(row)
        props.append(prop)
        extras += extra
    bp = f"{t.name}_type_type_backpropagate"
    assert bp in fns, bp
    head.append(f"static uint32_t backpropagate(const O &o) {{ return ::{bp}(o.hs().get(), o.hs().oid(), o.resolve(), 0); }}")
    head.append(f"}}  // namespace {ns}")
    head += [f"template <> struct kvo_py::members_of<kvo::{t.name}> {{",
             f"    static inline const member_def<kvo::{t.name}> list[] = {{{', '.join(rows)}}};", "};"]
    bind = [f"static void bind_{t.name}(py::module_ &m) {{", f"    using namespace {ns};",
            f'    py::class_<O> c(m, "{py_class(t)}", "The record {t.name}.");',
            f'    kvo_py::common<T>(c, "{bp}", &backpropagate);']
    bind += ["    " + p for p in props + extras] + ["}"]
    return head, bind


def value_binding(cat, t, fns):
    """(declarations, bind function) of an enumeration's or the flag type's instances."""
    ns = f"py_{t.name}"
    w = f'"{t.name}.value"'
    head = [f"namespace {ns} {{", f"using T = {cpp_class(t)};", "using O = kvo_py::obj<T>;"]
    if t.kind == "enum":
        head.append(f"static py::object get_value(const O &o) {{ auto v = o.v(); return kvo_py::enum_out(kvo_py::ok(v.value())); }}")
        head.append(f"static void set_value(O &o, py::handle x) {{ auto v = o.v(); "
                    f"kvo_py::ok(v.set_value(kvo_py::enum_in<kvo::{t.name}>(x, {w}))); }}")
    else:
        head.append(f"static py::object get_value(const O &o) {{ auto v = o.v(); return "
                    f"py::reinterpret_borrow<py::object>(kvo_py::enum_class<kvo::{t.name}>)(kvo_py::ok(v.value()).to_wire()); }}")
        head.append(f"static void set_value(O &o, py::handle x) {{ auto v = o.v(); "
                    f"const uint32_t bits = kvo_py::to_uint<uint32_t>(x, {w}); "
                    f"if (!kvo::{t.name}::is_valid(bits)) kvo_py::raise(22, std::string({w}) + \": bits that name no flag\"); "
                    f"kvo_py::ok(v.set_value(kvo::{t.name}::from_wire(bits))); }}")
    bp = f"{t.name}_backpropagate"
    assert bp in fns, bp
    head.append(f"static uint32_t backpropagate(const O &o) {{ return ::{bp}(o.hs().get(), o.hs().oid(), o.resolve()); }}")
    head.append(f"}}  // namespace {ns}")
    head += [f"template <> struct kvo_py::members_of<{cpp_class(t)}> {{",
             f'    static inline const member_def<{cpp_class(t)}> list[] = {{{{"value", &{ns}::set_value, nullptr, nullptr}}}};',
             "};"]
    what = "enumeration" if t.kind == "enum" else "flag type"
    bind = [f"static void bind_{t.name}(py::module_ &m) {{", f"    using namespace {ns};",
            f'    py::class_<O> c(m, "{py_class(t)}", "An instance of the {what} {t.name}.");',
            f'    kvo_py::common<T>(c, "{bp}", &backpropagate);',
            f'    kvo_py::property<&get_value, &set_value>(c, "value", "The {what}\'s value.");', "}"]
    return head, bind


def bindings(cat, lists, fns):
    types = cat.types()
    kinds = {t.name: t for t in types}
    out = ["// Generated by python_api.py from the type catalog; do not edit.", ""]
    binds = []
    for t in types:
        if t.kind == "type":
            head, bind = record_binding(t, lists[t.name], fns, kinds)
        else:
            head, bind = value_binding(cat, t, fns)
        out += head + [""]
        binds += bind
    out += binds
    out += ["", "// Every class, in type table order, and the enumeration classes.",
            "static void bind_all(py::module_ &m, py::module_ &enums) {"]
    for t in types:
        if t.kind != "type":
            out.append(f'    kvo_py::enum_class<kvo::{t.name}> = py::object(enums.attr("{camel(t.name)}")).release().ptr();')
    out += [f"    bind_{t.name}(m);" for t in types]
    out.append("    m.attr(\"TYPES\") = py::make_tuple(" + ", ".join(f'm.attr("{py_class(t)}")' for t in types) + ");")
    out += ["}", ""]
    return "\n".join(out)


# ---- enumerations ------------------------------------------------------------------

def enums_module(cat):
    out = ['"""The enumerations of kvo_comm (generated from the type catalog; do not edit)."""',
           "import enum", "", "__all__ = [" + ", ".join(f'"{camel(t.name)}"' for t in cat.types() if t.kind != "type")
           + "]", ""]
    for t in cat.types():
        if t.kind == "enum":
            out += ["", f"class {camel(t.name)}(enum.IntEnum):", f'    """The enumeration {t.name}."""', ""]
            out += [f"    {e} = {v}" for e, v in cat.enumerators(t.name)]
        elif t.kind == "flag":
            out += ["", f"class {camel(t.name)}(enum.IntFlag):", f'    """The flags of {t.name}."""', ""]
            out += [f"    {e} = {1 << i}" for i, e in enumerate(cat.FLAG_BITS[t.name])]
    out.append("")
    return "\n".join(out)


# ---- member descriptions -----------------------------------------------------------

def member_info(m, kinds, live, tname):
    if m.kind in ("scalar", "length"):
        return (m.name, m.kind, m.ctype)
    if m.kind == "chars":
        return (m.name, "chars", None)
    if m.kind == "text":
        return (m.name, "text", (m.ctype, m.ranged, m.length))
    if m.kind == "array":
        return (m.name, "array", m.count)
    if m.kind == "bytes":
        return (m.name, "bytes", m.length)
    if m.kind == "embed" and m.selector:
        return (m.name, "selector", camel(m.sub))
    if m.kind == "embed":
        return (m.name, "embed", py_class(kinds[m.sub]))
    return (m.name, "ref", (py_class(kinds[m.sub]), live.get((tname, m.name))))


def members_module(cat, lists, live):
    kinds = {t.name: t for t in cat.types()}
    out = ['"""What each record class holds (generated from the type catalog; do not edit).',
           "",
           "MEMBERS[class name]: (name, kind, detail) per member in declaration order. Kinds:",
           "scalar and length (detail: the C type), chars, text ((C type of its length, whether",
           "its length has declared limits, the length member)), array (its byte count), bytes",
           "(its length member), selector (the enumeration class), embed (the member's class),",
           'ref ((the member\'s class, the selector\'s enumerator that makes it live))."""', "",
           "MEMBERS = {"]
    for t in cat.types():
        if t.kind == "type":
            rows = ", ".join(repr(member_info(m, kinds, live, t.name)) for m in lists[t.name])
            out.append(f"    {py_class(t)!r}: ({rows},),")
        else:
            out.append(f"    {py_class(t)!r}: ({('value', t.kind, camel(t.name))!r},),")
    out += ["}", ""]
    return "\n".join(out)


# ---- stubs -------------------------------------------------------------------------

def py_type(m, kinds):
    if m.kind in ("scalar", "length"):
        return "int"
    if m.kind in ("chars", "text"):
        return "str"
    if m.kind in ("array", "bytes"):
        return "bytes"
    if m.kind == "embed" and m.selector:
        return camel(m.sub)
    if m.kind == "embed":
        return py_class(kinds[m.sub])
    return f"{py_class(kinds[m.sub])} | None"


def set_type(m, kinds, tname):
    base = py_type(m, kinds)
    if m.kind == "scalar" and tname in TEXT_FORMS:
        return "int | str"
    if m.kind in ("array", "bytes"):
        return "bytes | bytearray | memoryview | str"
    if m.kind == "embed" and m.selector:
        return f"{base} | int | str"
    if m.kind == "embed":
        return f"{base} | dict[str, Any]"
    if m.kind == "ref":
        return f"{base} | dict[str, Any]"
    return base


def stub_common(cls):
    return [
        f"    type_name: ClassVar[str]",
        f"    _members: ClassVar[tuple[str, ...]]",
        f"    def marshal(self) -> bytes: ...",
        f"    def __bytes__(self) -> bytes: ...",
        f"    def marshalled_len(self) -> int: ...",
        f"    @staticmethod",
        f"    def unmarshal(data: bytes | bytearray | memoryview, option: int = 0, handle: Handle | None = None) -> {cls}: ...",
        f"    @staticmethod",
        f"    def unmarshal_prefix(data: bytes | bytearray | memoryview, option: int = 0, "
        f"handle: Handle | None = None) -> tuple[{cls}, int]: ...",
        f"    def to_xml(self, name: str | None = None) -> str: ...",
        f"    @staticmethod",
        f"    def from_xml(text: str | bytes, root: str | None = None, handle: Handle | None = None) -> {cls}: ...",
        f"    def print(self, name: str | None = None, indent: int = 0) -> str: ...",
        f"    def to_dict(self) -> dict[str, Any]: ...",
        f"    @staticmethod",
        f"    def from_dict(d: dict[str, Any], handle: Handle | None = None) -> {cls}: ...",
        f"    def __eq__(self, other: object) -> bool: ...",
        f"    def __ne__(self, other: object) -> bool: ...",
        f"    def __lt__(self, other: {cls}) -> bool: ...",
        f"    def __le__(self, other: {cls}) -> bool: ...",
        f"    def __gt__(self, other: {cls}) -> bool: ...",
        f"    def __ge__(self, other: {cls}) -> bool: ...",
        f"    __hash__: ClassVar[None]  # type: ignore[assignment]",
        f"    def compare(self, other: {cls}) -> int: ...",
        f"    def hash(self, seed: int = 0) -> int: ...",
        f"    def clone(self) -> {cls}: ...",
        f"    def __copy__(self) -> {cls}: ...",
        f"    def __deepcopy__(self, memo: Any) -> {cls}: ...",
        f"    @property",
        f"    def runtime_handle(self) -> Handle: ...",
        f"    @property",
        f"    def state_flags(self) -> dict[str, int]: ...",
        f"    def set_state_flag(self, member: str, flag: int) -> None: ...",
        f"    def backpropagate(self) -> bool: ...",
        f"    @staticmethod",
        f"    def read_forms(source: bytes | bytearray | memoryview | int | IO[bytes], handle: Handle | None = None, "
        f"max_form: int = 1048576) -> Iterator[{cls}]: ...",
    ]


def stubs(cat, lists):
    types = cat.types()
    kinds = {t.name: t for t in types}
    out = ['"""Stubs of the kvo_comm extension (generated from the type catalog; do not edit)."""',
           "from typing import IO, Any, ClassVar, Iterator", "",
           "from ._enums import " + ", ".join(camel(t.name) for t in types if t.kind != "type"), "",
           "class Handle:",
           "    def __init__(self, tracked: bool = False, per_handle_type_info: bool = False,",
           "                 domain: dict[str, int] | None = None, count_allocations: bool = False) -> None: ...",
           "    @property", "    def tracked(self) -> bool: ...",
           "    @property", "    def per_handle_type_info(self) -> bool: ...",
           "    @property", "    def live_allocations(self) -> int | None: ...",
           "    def __eq__(self, other: object) -> bool: ...", "",
           "def default_handle(tracked: bool = False) -> Handle: ...", "",
           "TYPES: tuple[type, ...]", "",
           "class UnknownRecord:",
           "    @property", "    def digest(self) -> str: ...",
           "    @property", "    def form(self) -> bytes: ...", "",
           "def read_records(source: bytes | bytearray | memoryview | int | IO[bytes], handle: Handle | None = None,",
           "                 max_form: int = 1048576) -> Iterator[tuple[int, Any]]: ...",
           "def write_records(objects: Any) -> bytes: ...", ""]
    for t in types:
        cls = py_class(t)
        if t.kind == "type":
            ms = [m for m in lists[t.name]]
            settable = [m for m in ms if m.kind != "length"]
            kw = "".join(f", {m.name}: {set_type(m, kinds, t.name)} = ..." for m in settable)
            out += [f"class {cls}:", f'    """The record {t.name}."""',
                    f"    def __init__(self, handle: Handle | None = None, /, *{kw}) -> None: ..."]
            for m in ms:
                out += ["    @property", f"    def {m.name}(self) -> {py_type(m, kinds)}: ..."]
                if m.kind != "length":
                    out += [f"    @{m.name}.setter", f"    def {m.name}(self, value: {set_type(m, kinds, t.name)}) -> None: ..."]
                if m.kind == "ref":
                    out.append(f"    def detach_{m.name}(self) -> {py_class(kinds[m.sub])}: ...")
        else:
            vt = camel(t.name)
            st = f"{vt} | int | str" if t.kind == "enum" else f"{vt} | int"
            out += [f"class {cls}:", f'    """An instance of {t.name}."""',
                    f"    def __init__(self, handle: Handle | None = None, /, *, value: {st} = ...) -> None: ...",
                    "    @property", f"    def value(self) -> {vt}: ...", "    @value.setter",
                    f"    def value(self, value: {st}) -> None: ..."]
        out += stub_common(cls) + [""]
    return "\n".join(out)


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    outdir = argv[1]
    lists = member_source.member_lists(catalog)
    fns = member_source.export_names(catalog)
    kvo_gen.write_if_changed(os.path.join(outdir, "_bindings.inc"), bindings(catalog, lists, fns))
    kvo_gen.write_if_changed(os.path.join(outdir, "kvo_comm", "_enums.py"), enums_module(catalog))
    kvo_gen.write_if_changed(os.path.join(outdir, "kvo_comm", "_kvo_comm.pyi"), stubs(catalog, lists))
    kvo_gen.write_if_changed(os.path.join(outdir, "kvo_comm", "_members.py"),
                             members_module(catalog, lists, member_source.union_selectors(catalog)))


if __name__ == "__main__":
    main(sys.argv)
