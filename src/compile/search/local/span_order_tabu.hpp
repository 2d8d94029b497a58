// The tabu search over span orders: a schedule kept as the order of the spans on each
// tile, a step swapping spans along the path of orders that sets the horizon.
#pragma once

#include <cstdint>
#include <memory>

#include "../step.hpp"

namespace vandrel::detail::compile {

/// What the tabu search pays: an evaluation (the least offsets of the span orders) visits
/// each role and transfer once, about one in `evaluations_per_pass` of a pass.
struct TabuCosts {
    std::uint64_t evaluations_per_pass;
};

/// Swaps spans along the critical path of the incumbent's span orders (a tabu search),
/// keeping the shortest schedule in the incumbent, while `budget` lasts and the incumbent
/// is above its floor. A `seed` other than 0 first makes a few swaps drawn from it, to
/// search elsewhere.
void search_span_order_tabu(const Problem& problem, Incumbent& incumbent, std::uint64_t seed, const TabuCosts& costs,
                            Budget& budget);

/// The step: turns of the tabu search, the turn's number its seed.
[[nodiscard]] std::unique_ptr<Step> make_span_order_tabu(Run& run, const TabuCosts& costs);

}  // namespace vandrel::detail::compile
