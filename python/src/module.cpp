#include "bindings.hpp"
#include "convert.hpp"
#include "vandrel/version.hpp"

PYBIND11_MODULE(vandrel, module) {
    module.doc() =
        "Exchange code generation for a many-tile processor: instruction encoders and decoder, exchange "
        "planners and patches, host programs, and the exchange compiler. Words are 32-bit unsigned integers; "
        "rows and programs are NumPy uint32 arrays. A refusal raises vandrel.ExchangeError (a ValueError).";
    module.attr("__version__") = std::string(vandrel::VERSION);
    vandrel::python::register_errors(module);
    vandrel::python::bind_encoding(module);
    vandrel::python::bind_exchange(module);
    vandrel::python::bind_host(module);
    vandrel::python::bind_compile(module);
    vandrel::python::bind_workloads(module);
}
