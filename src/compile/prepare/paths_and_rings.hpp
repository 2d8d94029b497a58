// Paths and rings of transfers: where nothing is ordered, no tile holds more than two spans
// and no transfer shares tiles with more than two others (a shift, a ring shift, a
// transpose), the one choice is which of a shared tile's two spans comes first, and the
// shortest schedule is found directly.
#pragma once

#include <cstdint>
#include <optional>

#include "../model/orderings.hpp"
#include "../model/planned_request.hpp"
#include "../model/schedule.hpp"
#include "../place/budget.hpp"

namespace vandrel::detail::compile {

/// A schedule of a problem whose transfers form paths and rings.
struct PathsAndRings {
    Offsets offsets;
    /// Whether no schedule of the problem is shorter (false only when a ring's steps allow
    /// a wait of 0 or less, or when the budget ran out within a ring).
    bool shortest = true;
    /// The placements it was paid.
    std::uint64_t cost = 0;
};

/// The shortest schedule of such a problem, paying `budget` a pass and about two
/// placements per transfer of each cut of a ring it tries; nothing for any other problem,
/// or when the budget does not hold it.
[[nodiscard]] std::optional<PathsAndRings> paths_and_rings(const PlannedRequest& problem, const Orderings& orderings,
                                                           Budget& budget);

}  // namespace vandrel::detail::compile
