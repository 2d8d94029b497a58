// The search by ruin and recreate: a step takes out a few transfers around the tile that
// sets the horizon and puts them back, each at its earliest fit among the others, which
// stay; it keeps steps after which no tile ends later and no more end at the horizon.
#pragma once

#include <cstdint>
#include <memory>

#include "../step.hpp"

namespace vandrel::detail::compile {

/// What ruin and recreate pays for a step, in placements: `placements_per_role` per role
/// it moves (it takes each out, puts it back, and may put it back where it was) and one
/// more for each `spans_per_placement` spans on the role's tile (which it moves along to
/// make room), one for each `tiles_per_placement` tiles it looks over to find those that
/// end at the horizon, and `placements_per_step` more.
struct RuinRecreateCosts {
    std::uint64_t placements_per_role;
    std::uint64_t spans_per_placement;
    std::uint64_t tiles_per_placement;
    std::uint64_t placements_per_step;
};

/// Ruin and recreate over one problem. It keeps its state from one search to the next.
class RuinRecreate {
public:
    RuinRecreate(const Problem& problem, const RuinRecreateCosts& costs);
    ~RuinRecreate();
    RuinRecreate(const RuinRecreate&) = delete;
    RuinRecreate& operator=(const RuinRecreate&) = delete;
    /// Searches from the incumbent, or from where the last search stopped when the
    /// incumbent is no shorter, keeping the shortest schedule in the incumbent, while
    /// `budget` lasts and the incumbent is above its floor.
    void search(Incumbent& incumbent, Budget& budget);

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// The step: turns of one search by ruin and recreate.
[[nodiscard]] std::unique_ptr<Step> make_ruin_recreate(Run& run, const RuinRecreateCosts& costs);

}  // namespace vandrel::detail::compile
