// Packing: rounds that pack a schedule towards its end (the same pass on the mirrored
// timeline, latest-ending transfers first) and back towards its start (earliest-starting
// first), while they shorten it.
#pragma once

#include <memory>

#include "../step.hpp"

namespace vandrel::detail::compile {

/// Packs `schedule` in rounds while they shorten it, `budget` lasts (two passes a round)
/// and the incumbent is above its floor; the incumbent keeps the shortest seen.
void pack(Run& run, Offsets& schedule, Incumbent& incumbent, Budget& budget);

/// The step: every start the starts made packed, the shortest first.
[[nodiscard]] std::unique_ptr<Step> make_packing(Run& run);

}  // namespace vandrel::detail::compile
