// Pictures of compiled exchanges: what compile_exchange leaves on the exchange it returns so
// that the exchange can draw itself (a notebook's display calls _repr_svg_ with no arguments).
#pragma once

#include <pybind11/pybind11.h>

#include "transfer_list.hpp"
#include "vandrel/compile.hpp"
#include "vandrel/exchange.hpp"

namespace vandrel::python {

// A CompiledExchange made into its Python object, which keeps the request it was compiled
// from; shows as CompiledExchange in signatures.
struct RememberingExchange {
    pybind11::object value;
};

// `compiled` as a Python object that keeps the topology and the transfers it was compiled
// from, for svg(), save_svg() and _repr_svg_ to draw it against.
RememberingExchange remembering(CompiledExchange&& compiled, const Topology& topology, const TransferList& transfers);

}  // namespace vandrel::python

namespace pybind11::detail {
template <>
struct type_caster<vandrel::python::RememberingExchange> {
    PYBIND11_TYPE_CASTER(vandrel::python::RememberingExchange, const_name("CompiledExchange"));
    static bool load(handle /*source*/, bool /*convert*/) { return false; }  // a result only
    static handle cast(const vandrel::python::RememberingExchange& exchange, return_value_policy /*policy*/,
                       handle /*parent*/) {
        return exchange.value.inc_ref();
    }
};
}  // namespace pybind11::detail
