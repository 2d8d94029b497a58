// The facts of a placement problem, prepared once.
#include "problem.hpp"

#include "../bounds/bounds.hpp"
#include "../model/schedule.hpp"

namespace vandrel::detail::compile {
namespace {

// Paths and rings are scheduled within this many passes' worth of placements (a ring's
// cuts cost two per transfer each, and a few suffice).
constexpr std::uint64_t PATHS_AND_RINGS_PASSES = 64;

}  // namespace

std::optional<std::uint64_t> Problem::shortest_known() const {
    if (!paths_and_rings || !paths_and_rings->shortest) {
        return std::nullopt;
    }
    return schedule_horizon(planned, paths_and_rings->offsets.span());
}

Problem prepare_problem(const PlannedRequest& planned, const Orderings& orderings, const TileRoles& by_tile,
                        Preparing preparing) {
    Budget budget(PATHS_AND_RINGS_PASSES * planned.roles.size());
    Problem problem{.planned = planned,
                    .orderings = orderings,
                    .by_tile = by_tile,
                    .simple_bound = lower_bound(planned),
                    .paths_and_rings = paths_and_rings(planned, orderings, budget),
                    .quotient = std::nullopt};
    if (preparing == Preparing::ForSearch) {
        problem.quotient = periodic_quotient(planned, orderings);
    }
    return problem;
}

}  // namespace vandrel::detail::compile
