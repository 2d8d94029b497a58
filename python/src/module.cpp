#include <stdexcept>
#include <string>

#include "bindings.hpp"
#include "convert.hpp"
#include "vandrel/version.hpp"

#ifndef VANDREL_PYTHON_EXECUTABLE
#define VANDREL_PYTHON_EXECUTABLE "python3"
#endif

namespace {

// Rows and programs are NumPy arrays: without NumPy the import fails at once, naming the
// interpreter the module was built for, rather than at the first array.
void require_numpy() {
    try {
        pybind11::module_::import("numpy");
    } catch (pybind11::error_already_set& error) {
        if (!error.matches(PyExc_ImportError)) {
            throw;
        }
        const std::string message = std::string("vandrel needs NumPy for ") + VANDREL_PYTHON_EXECUTABLE + " (Python " +
                                    std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION) +
                                    ", Debian: python3-numpy): " + std::string(pybind11::str(error.value()));
        // The module's initialisation raises a C++ exception as an ImportError with its text.
        throw std::runtime_error(message);
    }
}

}  // namespace

// The extension vandrel._vandrel, which the package vandrel re-exports (python/vandrel).
PYBIND11_MODULE(_vandrel, module) {
    require_numpy();
    // Everything is made under the package's name, where users find it (vandrel.Topology,
    // vandrel.patterns, vandrel.patterns.halo); the extension takes its own name back at the end.
    const pybind11::object own_name = module.attr("__name__");
    module.attr("__name__") = "vandrel";
    module.doc() =
        "Exchange code generation for a many-tile processor: instruction encoders and decoder, exchange "
        "planners and patches, host programs, and the exchange compiler. Words are 32-bit unsigned integers; "
        "rows and programs are NumPy uint32 arrays. A refusal raises vandrel.ExchangeError (a ValueError). "
        "Pattern files and compiled exchanges are read and written in the vandrel tool's JSON form "
        "(load_pattern, save_pattern, load_compiled, save_compiled), and a compiled exchange draws the tool's "
        "picture of itself (CompiledExchange.svg, and in a notebook).";
    module.attr("__version__") = std::string(vandrel::VERSION);
    vandrel::python::register_errors(module);
    vandrel::python::bind_encoding(module);
    vandrel::python::bind_exchange(module);
    vandrel::python::bind_host(module);
    vandrel::python::bind_compile(module);
    vandrel::python::bind_pictures(module);
    vandrel::python::bind_workloads(module);
    vandrel::python::bind_files(module);
    module.attr("__name__") = own_name;
}
