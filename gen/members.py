"""What the generators of the bindings (gen/cpp_visit.py, gen/python_api.py)
know of each record's members, in one place: the catalog's member
descriptions, as the families present them to the C++ API (cpp_members,
made from catalog.members), the union's selectors and the exported
functions."""
import kvo_gen


def member_lists(cat):
    """{record type: [kvo_gen.Member]} in declaration order."""
    out = {}
    for fam in kvo_gen.load_families():
        if hasattr(fam, "cpp_members"):
            out.update(fam.cpp_members(cat))
    return out


def union_selectors(cat):
    """{(record type, reference member): enumerator of its selector that makes it live}."""
    out = {}
    for rec in cat.records():
        for m in cat.members(rec):
            if m.kind == "ref":
                out[(rec, m.name)] = m.when
    return out


def export_names(cat):
    """The names of every exported function."""
    names = set()
    for fam in kvo_gen.load_families():
        names |= {f.name for f in fam.functions(cat)}
    return names
