"""Generates the C++ API, <kvo_comm/kvo_comm.hpp>, from the type catalog, the
families' member lists (cpp_members) and their exported functions.

Per type: a descriptor (desc::<type>, the type's C functions and their names)
that the templates of <kvo_comm/cpp_instance.hpp> turn into an owning class, a
view and a read-only view; per record type a template of member accessors, each a one-line call of
the member's C function; per enumeration an enum class and per flag type a
flags class, over the templates of <kvo_comm/cpp_enumeration.hpp> (both
headers come in through <kvo_comm/cpp_core.hpp>). Also src/cpp_coverage.inc:
compile-time checks, derived from the C export list alone, that every member
operation of every record has its C++ accessor and every constant its
enumerator.
"""
import os

# Record operations (not members): <type>_<op>.
RECORD_OPS = {
    "create", "create_internal", "create_cr", "initialize", "set_instance_embedded", "sizeof",
    "get_oid_count", "get_object_references", "offset_update", "offset_remove", "destroy", "destroy_cr",
    "destroy_internal", "adjust_variant", "clone", "clone_cr", "copy_cr", "len", "len_cr", "compare", "hash",
    "is_valid_cr", "get", "get_all", "set_all", "set_all_state_tracking_flag", "set", "post_copyout_cleanup",
    "marshal", "marshal_for_clone", "type_type_backpropagate", "unmarshal", "print", "print_cr", "to_xml",
    "toxml_cr", "from_xml", "variant_data_index_cap",
}

# Member operations, longest first, with the C++ expressions of which one must
# compile for each (t: the class, T: its type; a setter of a number is a
# template, whose address is not taken).
MEMBER_OPS = [
    ("state_flag_whole_get", "t.{m}_state()"),
    ("state_flag_whole_set", "t.set_{m}_state(0u)"),
    ("state_flag_get_arr", "t.{m}_states()"),
    ("state_flag_set_arr", "t.set_{m}_states(std::span<const uint8_t>{{}})"),
    ("state_flag_get", "t.{m}_state()"),
    ("state_flag_set", "t.set_{m}_state(0u)"),
    ("get_detach", "t.detach_{m}()"),
    ("get_value", "t.{m}()"),
    ("set_value", "&T::set_{m}", "t.set_{m}(0u)"),
    ("set_mem_cr", "&T::set_{m}"),
    ("set_mem", "&T::set_{m}"),
    ("get_mem", "t.{m}()"),
    ("set_cr", "&T::set_{m}", "t.set_{m}(0u)"),
    ("in_range", "T::{m}_in_range(0u)"),
    ("min", "T::{m}_min()"),
    ("max", "T::{m}_max()"),
    ("get", "t.{m}()"),
    ("set", "&T::set_{m}", "t.set_{m}(0u)"),
]

COMMON = ["create", "destroy", "len", "marshal", "unmarshal", "print", "to_xml", "from_xml", "compare",
          "hash", "set"]


def cls(t):
    """The C++ class owning an instance of catalog type t."""
    return t.name if t.kind == "type" else f"{t.name}_instance"


def descriptor(t, fns):
    ops = COMMON + (["clone"] if t.kind == "type" else ["get_value", "set_value"])
    out = [f"struct {t.name} {{", f'    static constexpr const char *name = "{t.name}";']
    for op in ops:
        c = f"{t.name}_{op}"
        assert c in fns, c
        out.append(f'    static constexpr auto {op} = &::{c}; static constexpr const char *fn_{op} = "{c}";')
    out.append("};")
    return out


def enum_code(cat, t):
    items = cat.enumerators(t.name)
    wire = cat.WIRE_FORMS.get(t.name, {})
    out = [f"enum class {t.name} : uint32_t {{"]
    out += [f"    {e} = {v}u," for e, v in items]
    out += ["};", "template <>", f"struct enum_traits<{t.name}> {{",
            f'    static constexpr std::string_view name = "{t.name}";',
            f"    static constexpr {t.name} values[] = {{{', '.join(f'{t.name}::{e}' for e, _ in items)}}};",
            f"    static constexpr std::string_view names[] = {{{', '.join(f'{chr(34)}{e}{chr(34)}' for e, _ in items)}}};",
            f"    static constexpr std::array<std::pair<uint32_t, uint32_t>, {len(wire)}> wire_forms = {{"
            + ", ".join(f"{{{{{u}u, {i}u}}}}" for u, i in wire.items()) + "};",
            "};"]
    out += [f"class {t.name}_instance;", f"using {t.name}_view = enum_api<basic_view<desc::{t.name}, {t.name}_instance>, {t.name}>;",
            f"using {t.name}_const_view = enum_api<basic_const_view<desc::{t.name}, {t.name}_instance>, {t.name}>;",
            f"class {t.name}_instance final : public enum_api<basic_instance<desc::{t.name}, {t.name}_instance>, "
            f"{t.name}> {{",
            "  public:", "    using enum_api::enum_api;", f"    using view = {t.name}_view;",
            f"    using const_view = {t.name}_const_view;",
            f"    using temporary = enum_api<basic_temporary<desc::{t.name}, {t.name}_instance>, {t.name}>;", "};"]
    return out


def flag_code(cat, t):
    bits = cat.FLAG_BITS[t.name]
    out = [f"enum class {t.name}_bit : uint32_t {{"]
    out += [f"    {e} = {i}u," for i, e in enumerate(bits)]
    out += ["};", f"using {t.name} = basic_flags<{t.name}_bit, {len(bits)}>;", f"class {t.name}_instance;",
            f"using {t.name}_view = flag_api<basic_view<desc::{t.name}, {t.name}_instance>, {t.name}>;",
            f"using {t.name}_const_view = flag_api<basic_const_view<desc::{t.name}, {t.name}_instance>, {t.name}>;",
            f"class {t.name}_instance final : public flag_api<basic_instance<desc::{t.name}, {t.name}_instance>, "
            f"{t.name}> {{",
            "  public:", "    using flag_api::flag_api;", f"    using view = {t.name}_view;",
            f"    using const_view = {t.name}_const_view;",
            f"    using temporary = flag_api<basic_temporary<desc::{t.name}, {t.name}_instance>, {t.name}>;", "};"]
    return out


def article(word):
    return "an" if word[0] in "aeiou" else "a"


def zero_byte(p):
    """A text ends at its first zero byte (the library keeps no more): a text
    holding one is refused rather than cut."""
    return (f"if (v.find('\\0') != std::string_view::npos) "
            f'return detail::make_error(22, "{p}_set", "text holds a zero byte"); ')


def accessors(tname, m, fns, kinds):
    """The accessor lines of member m of record tname."""
    p = f"{tname}_{m.name}"
    n = m.name

    def c(op):
        name = f"{p}_{op}"
        assert name in fns, name
        return f'"{name}", &::{name}'

    def flag_setter(what):
        """set_{n}_state(flag): a state flag is one byte."""
        return (f"template <std::integral F> result<void> set_{n}_state(F flag) {{ "
                f"{number('flag', 'uint8_t', f'{p}_{what}', kind='flag')}"
                f"return this->call({c(what)}, static_cast<uint32_t>(flag)); }}")

    out = []
    if m.kind in ("scalar", "length"):
        out.append(f"result<{m.ctype}> {n}() const {{ return this->call({c('get_value')}); }}")
        if m.kind == "scalar":
            out.append(f"template <std::integral V> result<void> set_{n}(V v) {{ "
                       f"{number('v', m.ctype, f'{p}_set_value')}"
                       f"return this->call({c('set_value')}, static_cast<{m.ctype}>(v)); }}")
    elif m.kind == "chars":
        out.append(f"result<std::string> {n}() const {{ return this->read_text({c('get')}, 0); }}")
        out.append(f"result<void> set_{n}(std::string_view v) {{ {zero_byte(p)}return this->call({c('set')}, "
                   f"detail::text_data(v), detail::text_size<int32_t>(v)); }}")
    elif m.kind == "text":
        out.append(f"result<std::string> {n}() const {{ auto k = this->{m.length}(); "
                   f"if (!k) return k.error(); return this->read_text({c('get')}, *k); }}")
        # A name's limit is its range's maximum (the library reports it and
        # stores longer ones); any other text's is what its length can count.
        limit = (f"v.size() > {m.length}_max()" if m.ranged else f"!detail::fits<{m.ctype}>(v.size())")
        out.append(f"result<void> set_{n}(std::string_view v) {{ {zero_byte(p)}if ({limit}) "
                   f'return detail::make_error(22, "{p}_set", "text too long"); '
                   f"return this->call({c('set')}, detail::text_data(v), static_cast<{m.ctype}>(v.size())); }}")
        if m.ranged:
            for op, ret, args, call in [("min", "uint32_t", "", ""), ("max", "uint32_t", "", ""),
                                        ("in_range", "bool", "uint32_t k", "k")]:
                f = f"{tname}_{m.length}_{op}"
                assert f in fns, f
                out.append(f"static {ret} {m.length}_{op}({args}) noexcept {{ return ::{f}({call}); }}")
    elif m.kind in ("array", "bytes"):
        if m.kind == "array":
            span = f"std::span<const uint8_t, {m.count}>"
            out += lent_span(f"result<{span}> {n}()", f"auto q = this->call({c('get')}, 0u); "
                             f"if (!q) return q.error(); return {span}(*q, {m.count});")
            out += lent_span(f"result<{span}> {n}_states()", f"uint8_t *q = nullptr; "
                             f"auto r = this->call({c('state_flag_get_arr')}, &q); "
                             f"if (!r) return r.error(); return {span}(q, {m.count});")
            size = "int32_t"
        else:
            span = "std::span<const uint8_t>"
            out += lent_span(f"result<{span}> {n}()", f"auto k = this->{m.length}(); if (!k) return k.error(); "
                             f"if (*k == 0) return {span}(); auto q = this->call({c('get')}, 0u); "
                             f"if (!q) return q.error(); return {span}(*q, *k);")
            out += lent_span(f"result<{span}> {n}_states()", f"auto k = this->{m.length}(); "
                             f"if (!k) return k.error(); uint8_t *q = nullptr; "
                             f"auto r = this->call({c('state_flag_get_arr')}, &q); "
                             f"if (!r) return r.error(); return {span}(q, *k);")
            size = "uint32_t"

        def index(what):
            return number("i", "uint32_t", f"{p}_{what}", code=2, kind="index")

        out.append(f"result<void> set_{n}(std::span<const uint8_t> v) {{ if (!detail::fits<{size}>(v.size())) "
                   f'return detail::make_error(22, "{p}_set_mem", "too many bytes"); '
                   f"return this->call({c('set_mem')}, v.data(), static_cast<{size}>(v.size())); }}")
        out.append(f"template <std::integral I> result<uint8_t> {n}_at(I i) const {{ {index('get_value')}"
                   f"return this->call({c('get_value')}, static_cast<uint32_t>(i)); }}")
        out.append(f"template <std::integral I, std::integral V> result<void> set_{n}_at(I i, V v) {{ "
                   f"{index('set_value')}{number('v', 'uint8_t', f'{p}_set_value')}"
                   f"return this->call({c('set_value')}, static_cast<uint32_t>(i), static_cast<uint8_t>(v)); }}")
        out.append(f"result<uint8_t> {n}_state() const {{ return this->call({c('state_flag_whole_get')}); }}")
        out.append(flag_setter("state_flag_whole_set"))
        out.append(f"template <std::integral I> result<uint8_t> {n}_state(I i) const {{ {index('state_flag_get')}"
                   f"return this->call({c('state_flag_get')}, static_cast<uint32_t>(i)); }}")
        out.append(f"template <std::integral I, std::integral F> result<void> set_{n}_state(I i, F flag) {{ "
                   f"{index('state_flag_set')}{number('flag', 'uint8_t', f'{p}_state_flag_set', kind='flag')}"
                   f"return this->call({c('state_flag_set')}, static_cast<uint32_t>(i), static_cast<uint8_t>(flag)); }}")
        out.append(f"result<void> set_{n}_states(std::span<const uint8_t> flags) {{ "
                   f"if (!detail::fits<uint32_t>(flags.size())) "
                   f'return detail::make_error(22, "{p}_state_flag_set_arr", "too many flags"); '
                   f"return this->call({c('state_flag_set_arr')}, flags.data(), "
                   f"static_cast<uint32_t>(flags.size())); }}")
        return writers_need_writable(out)  # their state flags are above
    elif m.kind == "embed":
        sub = kinds[m.sub]
        out.append(f"// `{n}`: {article(m.sub)} {m.sub} embedded in this instance, lent as a view.")
        out += lent_view(n, m.sub, c('get'))
        if sub.kind == "type":
            out.append(f"// Moves the source's content (and any block it owns) into `{n}`; a source made")
            out.append(f"// on another handle is refused (its block would go back through this one).")
            out.append(f"result<void> set_{n}({cls(sub)} &&src) {{ if (src.handle_ptr() != this->handle_ptr()) "
                       f'return detail::make_error(22, "{p}_set", "member made on another handle"); '
                       f"return this->call({c('set')}, src.raw()); }}")
        else:
            out.append(f"result<void> set_{n}(const {cls(sub)} &src) {{ return this->call({c('set')}, src.raw()); }}")
        if m.selector:
            e = m.sub
            out.append(f"result<{e}> {n}_value() const {{ auto v = this->call({c('get_value')}); "
                       f"if (!v) return v.error(); return static_cast<{e}>(*v); }}")
            out.append(f"result<void> set_{n}_value({e} v) {{ "
                       f"return this->call({c('set_value')}, static_cast<uint32_t>(v)); }}")
    elif m.kind == "ref":
        own = m.sub
        out.append(f"// `{n}`: {article(m.sub)} {m.sub} this instance owns; lent as a view, taken out by detach_{n}().")
        out += lent_view(n, m.sub, c('get'))
        out.append(f"result<void> set_{n}({own} &&member) {{ return this->template adopt_member<{own}>({c('get')}, "
                   f"{c('set')}, member); }}")
        out.append(f"result<{own}> detach_{n}() {{ return this->template take<{own}>({c('get_detach')}); }}")
    else:
        raise AssertionError(m.kind)
    if f"{p}_state_flag_get" in fns:
        out.append(f"result<uint8_t> {n}_state() const {{ return this->call({c('state_flag_get')}); }}")
        out.append(flag_setter("state_flag_set"))
    return writers_need_writable(out)


def lent_view(n, sub, get):
    """The accessors of a member lent as a view: writable from a writable
    lvalue, read-only from a const one, none from a temporary owner (nor from
    the temporary form `->` of a temporary result reaches)."""
    view, const_view = f"{sub}_view", f"{sub}_const_view"
    return [f"result<{view}> {n}() & requires(B::writable && B::lends) "
            f"{{ return this->template lend<{view}>({get}); }}",
            f"result<{const_view}> {n}() const & requires B::lends "
            f"{{ return this->template lend<{const_view}>({get}); }}",
            f"void {n}() const && requires B::owning = delete;  // a view of a temporary's member would dangle"]


def lent_span(decl, body):
    """A span into the instance: only from an object that lends, and never
    from a temporary owner (it would dangle)."""
    name = decl.split(" ")[-1].split("(")[0]
    return [f"{decl} const & requires B::lends {{ {body} }}",
            f"void {name}() const && requires B::owning = delete;  // a span into a temporary would dangle"]


def number(var, ctype, what, code=22, kind="value"):
    """Refuses a number the C parameter cannot hold: it would arrive cut."""
    return (f"if (!detail::holds<{ctype}>({var})) "
            f'return detail::make_error({code}, "{what}", "{kind} out of range"); ')


def writers_need_writable(lines):
    """Writers (set_..., detach_...) exist only where B writes: not on a read-only view."""
    out = []
    for line in lines:
        head = line.split("(", 1)[0]
        if line.startswith(("result<", "template <")) and (" set_" in head or " detach_" in head):
            at = line.index(") {")
            line = line[:at + 1] + " requires B::writable" + line[at + 1:]
        out.append(line)
    return out


def record_code(t, members, fns, kinds):
    out = ["template <class B>", f"class {t.name}_api : public B {{", "  public:", "    using B::B;"]
    for m in members:
        out += ["    " + line for line in accessors(t.name, m, fns, kinds)]
    out += ["};", f"class {t.name};",
            f"using {t.name}_view = {t.name}_api<basic_view<desc::{t.name}, {t.name}>>;",
            f"using {t.name}_const_view = {t.name}_api<basic_const_view<desc::{t.name}, {t.name}>>;",
            f"class {t.name} final : public {t.name}_api<basic_instance<desc::{t.name}, {t.name}>> {{",
            "  public:", f"    using {t.name}_api::{t.name}_api;", f"    using view = {t.name}_view;",
            f"    using const_view = {t.name}_const_view;",
            f"    using temporary = {t.name}_api<basic_temporary<desc::{t.name}, {t.name}>>;",
            f"    static constexpr std::array<std::string_view, {len(members)}> members = {{"
            + ", ".join(f'"{m.name}"' for m in members) + "};", "};"]
    return out


def header(cat, members, fns):
    types = cat.types()
    kinds = {t.name: t for t in types}
    out = ["// Generated by kvo_gen from the type catalog; do not edit.",
           "// The C++ API of libkvo_comm: see docs/cpp.md.",
           "#ifndef KVO_COMM_HPP", "#define KVO_COMM_HPP", "",
           "#include <kvo_comm/cpp_core.hpp>", "",
           "#ifdef KVO_COMM_CPP20  // else cpp_std.hpp stopped with a plain error", "",
           "#include <array>", "#include <functional>", "", "namespace kvo {", "",
           "// The C functions of each type.", "namespace desc {"]
    for t in types:
        out += descriptor(t, fns)
    out += ["}  // namespace desc", ""]
    order = [t for t in types if t.kind != "type"] + [t for t in types if t.kind == "type"]
    for t in order:
        out += ["", f"// ---- {t.name} ----"]
        if t.kind == "enum":
            out += enum_code(cat, t)
        elif t.kind == "flag":
            out += flag_code(cat, t)
        else:
            out += record_code(t, members[t.name], fns, kinds)
    out += ["",
            "using record_types = type_list<" + ", ".join(t.name for t in types if t.kind == "type") + ">;",
            "using enum_types = type_list<" + ", ".join(cls(t) for t in types if t.kind == "enum") + ">;",
            "using flag_types = type_list<" + ", ".join(cls(t) for t in types if t.kind == "flag") + ">;",
            "", "}  // namespace kvo", ""]
    for t in order:
        for c in ([cls(t), f"{t.name}_view", f"{t.name}_const_view"]):
            out.append(f"template <> struct std::hash<kvo::{c}> {{ size_t operator()(const kvo::{c} &v) const "
                       f"noexcept {{ return v.hash(); }} }};")
    # Streams of forms and record files, over the classes above.
    out += ["", "#include <kvo_comm/stream.hpp>", "", "#endif  // KVO_COMM_CPP20", "#endif", ""]
    return "\n".join(out)


def member_ops(t, fns):
    """(member, operation) of every member function of record t, from the export names alone."""
    found = []
    for f in sorted(fns):
        if not f.startswith(t + "_"):
            continue
        rest = f[len(t) + 1:]
        if rest in RECORD_OPS:
            continue
        for op, *_ in MEMBER_OPS:
            if rest.endswith("_" + op):
                found.append((rest[:-len(op) - 1], op))
                break
        else:
            raise AssertionError(f"{f}: no member operation")
    return found


def coverage(cat, fns):
    out = ["// Generated by kvo_gen: compile-time checks that the C++ API covers every member",
           "// operation of every record (from the C export names) and every constant.", ""]
    exprs = {op: alts for op, *alts in MEMBER_OPS}
    types = cat.types()
    out.append(f"static_assert(kvo::record_types::size + kvo::enum_types::size + kvo::flag_types::size == "
               f"{len(types)});")
    for t in types:
        out.append(f"static_assert(std::is_nothrow_move_constructible_v<kvo::{cls(t)}> && "
                   f"!std::is_copy_constructible_v<kvo::{cls(t)}> && kvo::{cls(t)}::type_name() == \"{t.name}\");")
        if t.kind == "type":
            for m, op in member_ops(t.name, fns):
                alts = [e.format(m=m) for e in exprs[op]]
                # Dependent on T, so that an alternative that does not apply is false, not ill-formed.
                test = " || ".join(f"requires(T &t) {{ {e}; }}" for e in alts)
                out.append(f"static_assert([](auto *p) {{ using T = std::remove_pointer_t<decltype(p)>; "
                           f"return {test}; }}(static_cast<kvo::{t.name} *>(nullptr)), "
                           f'"kvo::{t.name} lacks {" or ".join(alts)} for {t.name}_{m}_{op}");')
        elif t.kind == "enum":
            for e, _ in cat.enumerators(t.name):
                out.append(f"static_assert(static_cast<uint32_t>(kvo::{t.name}::{e}) == KVO_{t.name.upper()}_{e});")
        else:
            for e in cat.FLAG_BITS[t.name]:
                out.append(f"static_assert(static_cast<uint32_t>(kvo::{t.name}_bit::{e}) == "
                           f"KVO_{t.name.upper()}_{e});")
    out.append("")
    return "\n".join(out)


def generate(cat, members, fns, outdir, write):
    names = {f.name for f in fns}
    for t in cat.types():
        if t.kind == "type":
            assert t.name in members, f"no C++ members for {t.name}"
            listed = {m.name for m in members[t.name]}
            for m, op in member_ops(t.name, names):
                assert m in listed, f"{t.name}_{m}_{op}: member {m} has no C++ accessor"
    write(os.path.join(outdir, "include", "kvo_comm", "kvo_comm.hpp"), header(cat, members, names))
    write(os.path.join(outdir, "src", "cpp_coverage.inc"), coverage(cat, names))
