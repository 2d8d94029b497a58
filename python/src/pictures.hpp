// Pictures of compiled exchanges: what compile_exchange leaves on the exchange it returns so
// that the exchange can draw itself (a notebook's display calls _repr_svg_ with no arguments).
#pragma once

#include <pybind11/pybind11.h>

#include "transfer_list.hpp"
#include "vandrel/exchange.hpp"

namespace vandrel::python {

// Keeps the topology and the transfers `compiled` was compiled from on it, for svg(),
// save_svg() and _repr_svg_ to draw it against.
void remember_request(const pybind11::object& compiled, const Topology& topology, const TransferList& transfers);

}  // namespace vandrel::python
