// The search around the horizon: a schedule is kept as the sequence of its transfers by
// start, and a step moves a few transfers of the tile that sets the horizon to other
// places in that sequence, places every transfer again at its earliest fit in the new
// sequence, and packs the result to its end and back. A step whose schedule is no longer
// than the current one is kept (so the search walks across schedules of one length),
// and the shortest is the result. The moves are drawn from the seed given: the same
// problem, seed and budget give the same schedule on every run.
#include "around_horizon.hpp"

#include <algorithm>
#include <functional>
#include <limits>

#include "../../place/pass_sequence.hpp"

namespace vandrel::detail::compile {
namespace {

// A step moves at most this many transfers of the tile that sets the horizon.
constexpr std::uint64_t MOST_MOVED = 3;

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

void search_around_horizon(Run& run, Incumbent& incumbent, std::uint64_t seed, const AroundHorizonCosts& costs,
                           Budget& budget) {
    Placer& placer = run.placer;
    const PlannedRequest& problem = run.problem.planned;
    const Orderings& orderings = run.problem.orderings;
    const TileRoles& by_tile = run.problem.by_tile;
    const std::size_t count = problem.transfer_count();
    const std::uint64_t step_cost = costs.passes_per_step * problem.roles.size();
    if (count < 2 || budget.left() < step_cost) {
        return;
    }
    Offsets current = copied(incumbent.offsets().span());
    std::int64_t current_horizon = incumbent.horizon();
    Offsets trial;
    Offsets mirrored;
    Random random(seed);
    while (!incumbent.done() && budget.take(step_cost)) {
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
        placer.pass<false>(pass_sequence(key, orderings, false), trial);
        // Packed to its end (latest-ending first on the mirrored timeline) and back.
        key = placer.extremes(trial, true);
        std::transform(key.begin(), key.end(), key.begin(), std::negate<>());
        placer.pass<true>(pass_sequence(key, orderings, true), mirrored);
        Placer::unmirror(mirrored, trial);
        placer.pass<false>(pass_sequence(placer.extremes(trial, false), orderings, false), trial);
        const std::int64_t horizon = placer.horizon(trial);
        if (horizon <= current_horizon) {
            std::swap(current, trial);
            current_horizon = horizon;
            incumbent.offer(current.span(), horizon);
        }
    }
}

namespace {

// Turns of the search, each from the incumbent, the moves of each drawn from the turn's
// number and one.
class AroundHorizon final : public Step {
public:
    AroundHorizon(Run& run, const AroundHorizonCosts& costs) : run_(run), costs_(costs) {}

    [[nodiscard]] bool applies() const override { return true; }

    void improve(Incumbent& incumbent, Budget& budget) override {
        search_around_horizon(run_, incumbent, ++turns_, costs_, budget);
    }

private:
    Run& run_;
    AroundHorizonCosts costs_;
    std::uint64_t turns_ = 0;
};

}  // namespace

std::unique_ptr<Step> make_around_horizon(Run& run, const AroundHorizonCosts& costs) {
    return std::make_unique<AroundHorizon>(run, costs);
}

}  // namespace vandrel::detail::compile
