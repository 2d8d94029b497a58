// Planning a request: every transfer through the multicast planner and the address
// patches (time_transfer), and the span each of its rows holds.
#pragma once

#include <expected>
#include <span>

#include "../model/planned_request.hpp"
#include "vandrel/compile.hpp"

namespace vandrel::detail::compile {

/// Plans and patches every transfer, checking the request transfer by transfer (planner
/// and patch refusals, `after` indices, address ranges); the first refusal in request
/// order is returned.
[[nodiscard]] std::expected<PlannedRequest, CompileError> plan_request(const Topology& topology,
                                                                       std::span<const Transfer> transfers,
                                                                       unsigned threads);

}  // namespace vandrel::detail::compile
