// A placement problem and the facts the driver prepares for it once, for the bounds and the
// searches alike: neither computes them again, and neither calls the other.
#pragma once

#include <cstdint>
#include <optional>

#include "../model/orderings.hpp"
#include "../model/planned_request.hpp"
#include "paths_and_rings.hpp"
#include "periodic_quotient.hpp"

namespace vandrel::detail::compile {

/// The spans to place, their orderings (for a problem the searches place, without cycles)
/// and what is known of them.
struct Problem {
    const PlannedRequest& planned;
    const Orderings& orderings;
    const TileRoles& by_tile;
    /// The simple lower bound of `planned`, in cycles.
    std::uint64_t simple_bound = 0;
    /// Where the transfers form paths and rings, their shortest schedule.
    std::optional<PathsAndRings> paths_and_rings;
    /// Where the problem repeats (and the quotient was asked for), its quotient.
    std::optional<Quotient> quotient;

    /// The horizon of a schedule known to be the shortest there is, if any.
    [[nodiscard]] std::optional<std::uint64_t> shortest_known() const;
};

/// What is prepared: a problem to bound, or one the searches will place too (its quotient).
enum class Preparing : std::uint8_t { ForBounds, ForSearch };

/// The facts of `planned` under `orderings`, whose roles by tile are `by_tile`. The
/// paths-and-rings schedule is looked for within a fixed budget (the same at every effort:
/// it is a bound as well as a schedule).
[[nodiscard]] Problem prepare_problem(const PlannedRequest& planned, const Orderings& orderings,
                                      const TileRoles& by_tile, Preparing preparing);

}  // namespace vandrel::detail::compile
