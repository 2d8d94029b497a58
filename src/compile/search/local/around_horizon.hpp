// The search around the horizon: moves of a few transfers of the tile that sets the
// horizon to other places in the sequence of a pass, each followed by packing.
#pragma once

#include <cstdint>
#include <memory>

#include "../step.hpp"

namespace vandrel::detail::compile {

/// What the search pays: a step is `passes_per_step` passes (the new sequence, then
/// packing to the end and back).
struct AroundHorizonCosts {
    std::uint64_t passes_per_step;
};

/// Moves the transfers around the tile that sets the horizon of the incumbent and places
/// them again, keeping every schedule no longer than the current one and the shortest in
/// the incumbent, while `budget` lasts and the incumbent is above its floor; moves drawn
/// from `seed`.
void search_around_horizon(Run& run, Incumbent& incumbent, std::uint64_t seed, const AroundHorizonCosts& costs,
                           Budget& budget);

/// The step: turns of the search, the turn's number plus one its seed.
[[nodiscard]] std::unique_ptr<Step> make_around_horizon(Run& run, const AroundHorizonCosts& costs);

}  // namespace vandrel::detail::compile
