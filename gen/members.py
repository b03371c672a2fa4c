"""What the generators of the bindings (gen/cpp_visit.py, gen/python_api.py)
know of each record's members, in one place: today the families' member
lists (cpp_members) and their exported functions; the catalog's member
descriptions replace them here, and only here."""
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
    for fam in kvo_gen.load_families():
        for field, _, kind in getattr(fam, "UNION_MEMBERS", []):
            out[("ip_address", field)] = kind
    return out


def export_names(cat):
    """The names of every exported function."""
    names = set()
    for fam in kvo_gen.load_families():
        names |= {f.name for f in fam.functions(cat)}
    return names
