// The kvo_comm extension module: handles, and a class per type of the
// catalog (generated into _bindings.inc).
#include "binding.hpp"

namespace py = pybind11;
using kvo_py::py_handle;

#include "_bindings.inc"

PYBIND11_MODULE(_kvo_comm, m) {
    m.doc() = "The types of libkvo_comm (use the package kvo_comm).";
    py::register_exception_translator(&kvo_py::translate);
    m.def("_set_error_factory", [](py::object f) { kvo_py::error_factory = f.release().ptr(); });

    py::class_<py_handle>(m, "Handle", "A runtime handle: the objects made on it share it.")
        .def(py::init([](bool tracked, bool per_handle_type_info, std::optional<py::dict> domain, bool counting) {
                 return py_handle{kvo_py::make_handle(tracked, per_handle_type_info, domain ? *domain : py::dict(),
                                                      counting)};
             }),
             py::arg("tracked") = false, py::arg("per_handle_type_info") = false, py::arg("domain") = py::none(),
             py::arg("count_allocations") = false)
        .def_property_readonly("tracked", [](const py_handle &h) { return h.p->tracked; })
        .def_property_readonly("per_handle_type_info", [](const py_handle &h) { return h.p->per_handle_type_info; })
        .def_property_readonly("live_allocations", [](const py_handle &h) -> py::object {
            if (!h.p->counting) return py::none();
            return py::int_(h.p->live.load());
        }, "Instance allocations not yet released (a handle made with count_allocations=True).")
        .def("__eq__", [](const py_handle &a, const py_handle &b) { return a.p == b.p; })
        .def("__hash__", [](const py_handle &h) { return std::hash<const void *>()(h.p.get()); })
        .def("__repr__", [](const py_handle &h) {
            return std::string("Handle(tracked=") + (h.p->tracked ? "True" : "False") +
                   ", per_handle_type_info=" + (h.p->per_handle_type_info ? "True" : "False") + ")";
        });
    m.def("default_handle", [](bool tracked) { return py_handle{kvo_py::default_handle(tracked)}; },
          py::arg("tracked") = false, "This thread's handle for objects made without one.");

    py::module_ enums = py::module_::import("kvo_comm._enums");
    bind_all(m, enums);
    kvo_py::bind_streams(m);
}
