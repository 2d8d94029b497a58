// The parts of the module, one per subsystem.
#pragma once

#include <pybind11/pybind11.h>

namespace vandrel::python {

void bind_encoding(pybind11::module_& module);
void bind_exchange(pybind11::module_& module);
void bind_host(pybind11::module_& module);
void bind_compile(pybind11::module_& module);
void bind_workloads(pybind11::module_& module);
void bind_files(pybind11::module_& module);
// Methods of CompiledExchange that draw it (after bind_compile).
void bind_pictures(pybind11::module_& module);

}  // namespace vandrel::python
