// The search around the horizon: a schedule is kept as the order of its transfers by
// start, and a step moves a few transfers of the tile that sets the horizon to other
// places in that order, places every transfer again at its earliest fit in the new
// order, and packs the result to its end and back. A step whose schedule is no longer
// than the current one is kept (so the search walks across schedules of one length),
// and the shortest is the result. The moves are drawn from the seed given: the same
// problem, seed and budget give the same schedule on every run.
#include <algorithm>
#include <functional>
#include <limits>

#include "placer.hpp"

namespace vandrel::detail::compile {
namespace {

// A step moves at most this many transfers of the tile that sets the horizon.
constexpr std::uint64_t MOST_MOVED = 3;
// A step costs this many passes: the new order, then packing to the end and back.
constexpr std::uint64_t PASSES_PER_STEP = 3;

// The tile whose last span ends latest in `offsets` (the lowest such tile).
std::uint16_t horizon_tile(const PlannedRequest& problem, const Offsets& offsets) noexcept {
    std::int64_t latest = std::numeric_limits<std::int64_t>::min();
    std::uint16_t tile = 0;
    for (const Role& role : problem.roles) {
        const std::int64_t end = offsets[role.transfer] + role.begin + role.length;
        if (end > latest || (end == latest && role.tile < tile)) {
            latest = end;
            tile = role.tile;
        }
    }
    return tile;
}

}  // namespace

void search_around_horizon(Placer& placer, const PlannedRequest& problem, const Orderings& orderings, Offsets& best,
                           std::int64_t& best_horizon, std::int64_t floor, std::uint64_t seed, Budget& budget) {
    const std::size_t count = problem.transfer_count();
    const std::uint64_t step_cost = PASSES_PER_STEP * problem.roles.size();
    if (count < 2 || budget.left() < step_cost) {
        return;
    }
    const TileRoles by_tile = group_roles(problem);
    Offsets current(count);
    std::copy(best.begin(), best.end(), current.begin());
    std::int64_t current_horizon = best_horizon;
    Offsets trial;
    Offsets mirrored;
    Random random(seed);
    while (best_horizon > floor && budget.take(step_cost)) {
        std::vector<std::int64_t> key = placer.extremes(current, false);
        // The roles of the tile, each named by its transfer.
        const std::span<const std::uint32_t> on_tile = by_tile.of(horizon_tile(problem, current));
        const auto transfer_of = [&](std::uint32_t role) { return problem.roles[role].transfer; };
        const std::uint64_t moved = 1 + random.below(std::min<std::uint64_t>(MOST_MOVED, on_tile.size()));
        for (std::uint64_t move = 0; move < moved; ++move) {
            const std::uint32_t transfer = transfer_of(on_tile[random.below(on_tile.size())]);
            if (random.below(2) == 0) {
                // Just before another transfer of the tile ...
                key[transfer] = key[transfer_of(on_tile[random.below(on_tile.size())])] - 1;
            } else {
                // ... or anywhere.
                key[transfer] =
                    static_cast<std::int64_t>(random.below(static_cast<std::uint64_t>(current_horizon) + 1));
            }
        }
        placer.pass<false>(order_by(key, orderings, false), trial);
        // Packed to its end (latest-ending first on the mirrored timeline) and back.
        key = placer.extremes(trial, true);
        std::transform(key.begin(), key.end(), key.begin(), std::negate<>());
        placer.pass<true>(order_by(key, orderings, true), mirrored);
        Placer::unmirror(mirrored, trial);
        placer.pass<false>(order_by(placer.extremes(trial, false), orderings, false), trial);
        const std::int64_t horizon = placer.horizon(trial);
        if (horizon <= current_horizon) {
            std::swap(current, trial);
            current_horizon = horizon;
            if (horizon < best_horizon) {
                std::copy(current.begin(), current.end(), best.begin());
                best_horizon = horizon;
            }
        }
    }
}

}  // namespace vandrel::detail::compile
