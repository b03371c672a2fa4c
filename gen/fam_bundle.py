"""Bundle-level exports: the type info records, the trace identifiers, the
handler slot, per-handle type info installation, the variant dump and the
variant index cap of every type."""
from kvo_gen import Fn

FAMILY = "bundle"
INCLUDES = ["bundle/bundle.hpp"]
HEADER_DOC = """
Bundle level: registration in the runtime's module list happens when the
library is loaded and is undone when it is unloaded.
"""


def header_extra(cat):
    lines = ["/* Type info record of every type, in type table order. */"]
    lines += [f"extern KVO_API ozm_type_info_t _{t.name}_type_info_internal;" for t in cat.types()]
    lines += ["",
              "/* Trace module identifiers; the library traces under the first. */",
              "extern KVO_API uint16_t g_ozm_kvo_comm_type_trace_module_id;",
              "extern KVO_API uint16_t g_ozm_kvo_comm_queue_trace_module_id;",
              "extern KVO_API uint16_t g_ozm_kvo_comm_stub_trace_module_id;",
              "",
              "/* The one registered bundle handler (null at load); never called by the library. */",
              "extern KVO_API void *kvo_comm_bundle_registered_handler;",
              "",
              "typedef int (*kvo_comm_print_fn)(const char *fmt, ...);"]
    return "\n".join(lines)


def functions(cat):
    fns = [
        Fn("void", "kvo_comm_typeinfo_initialize",
           ["ozm_handle_t *h", "uint32_t oid", "uint32_t *slot"],
           "kvo::bundle::typeinfo_initialize(h, oid, slot)"),
        Fn("void", "kvo_comm_type_variant_dump", ["kvo_comm_print_fn print"],
           "kvo::bundle::variant_dump(print)"),
        Fn("void *", "kvo_comm_bundle_handler_register", ["void *handler"],
           "return kvo::bundle::handler_register(handler)"),
        Fn("void *", "kvo_comm_bundle_handler_unregister", [],
           "return kvo::bundle::handler_unregister()"),
        Fn("int", "ozm_kvo_comm_type_trace_init", [],
           "return kvo::bundle::trace_init()"),
    ]
    for t in cat.types():
        fns.append(Fn("int32_t", f"{t.name}_variant_data_index_cap", ["int8_t variant"],
                      "return kvo::variant_data_index_cap(variant)", type=t.name))
    return fns
