// Lower bounds on the horizon of any schedule of a request.
#pragma once

#include <cstdint>
#include <optional>

#include "../model/planned_request.hpp"
#include "../plan/heads_and_tails.hpp"

namespace vandrel::detail::compile {

/// The lower bound of the timing model, in cycles: per tile, the earliest cycle any of its
/// spans could begin plus all it holds, and at least the end of each of its rows at offset
/// 0; the largest over tiles.
[[nodiscard]] std::uint64_t lower_bound(const PlannedRequest& request);

/// The strong lower bound, in cycles, never below the simple one: the longest chain of
/// orderings (each transfer's head plus tail), per tile the preemptive one-tile relaxation
/// with heads and tails (one_tile.hpp), every pair of small transfers that share tiles
/// scheduled alone exactly, and `shortest_known`, the horizon of a schedule known to be the
/// shortest there is (the driver's, along paths and rings). `ordered` says whether the
/// request has any orderings.
[[nodiscard]] std::uint64_t strong_lower_bound(const PlannedRequest& request, const TileRoles& by_tile,
                                               const HeadsAndTails& heads, bool ordered,
                                               std::optional<std::uint64_t> shortest_known, unsigned threads);

}  // namespace vandrel::detail::compile
