// The branch and bound over the span orders of a problem's quotient (deadline windows, when
// the quotient is small enough for it), from the schedule the quotient start made; each
// shorter schedule of the quotient, repeated on every period, is offered to the incumbent.
#pragma once

#include <memory>

#include "../step.hpp"
#include "span_order_branch_and_bound.hpp"

namespace vandrel::detail::compile {

/// The step: turns of the quotient's branch and bound, each a share of passes over the
/// problem (not the quotient).
[[nodiscard]] std::unique_ptr<Step> make_quotient_search(Run& run, const BranchAndBoundCosts& costs);

}  // namespace vandrel::detail::compile
