// The packing strategy: the first fit, then rounds that pack the schedule towards its
// end (the same search on the mirrored timeline, latest-ending transfers first) and back
// towards its start (earliest-starting first), keeping the shortest schedule seen; from
// the first fit and from a second start, heaviest pairs of tiles first.
#include <algorithm>
#include <functional>

#include "placer.hpp"

namespace vandrel::detail::compile {
namespace {

// Improving one start stops after this many rounds (one mirrored and one forward pass
// each) ...
constexpr unsigned MAX_ROUNDS = 16;
// ... or after this many rounds in a row that found nothing shorter ...
constexpr unsigned MAX_STALE_ROUNDS = 4;
// ... or when another round would place more transfers than this in all (both starts):
// large requests keep their first schedule, whose quality grows with their size anyway.
constexpr std::size_t IMPROVEMENT_PLACEMENTS = std::size_t{1} << 22;

// Heaviest pairs first: a transfer ranks by the summed load of its tiles, then by index.
// A second start for the improvement: on patterns where one tile is not the whole story
// (random ones) it packs far better than busiest tiles first, and improves further.
std::vector<std::int64_t> heaviest_pairs_first(const PlannedRequest& request) {
    std::vector<std::int64_t> load(request.tile_count, 0);
    for (const Role& role : request.roles) {
        load[role.tile] += role.length;
    }
    std::vector<std::int64_t> key(request.transfer_count());
    for (std::size_t transfer = 0; transfer < key.size(); ++transfer) {
        std::int64_t summed = 0;
        for (const Role& role : request.roles_of(transfer)) {
            summed += load[role.tile];
        }
        key[transfer] = -summed;
    }
    return key;
}

// Rounds of packing a schedule to its end and back to its start, from `current`, while
// they shorten it and `budget` (placements) lasts; `best` keeps the shortest seen.
void improve_from(Placer& placer, const Orderings& orderings, Offsets& current, Offsets& best,
                  std::int64_t& best_horizon, std::size_t& budget) {
    const std::size_t count = current.size();
    Offsets mirrored;
    Offsets late;
    bool improved = false;
    const auto keep_if_shorter = [&](const Offsets& offsets) {
        if (const std::int64_t horizon = placer.horizon(offsets); horizon < best_horizon) {
            std::copy(offsets.begin(), offsets.end(), best.begin());
            best_horizon = horizon;
            improved = true;
        }
    };
    unsigned stale = 0;
    for (unsigned round = 0; round < MAX_ROUNDS && stale < MAX_STALE_ROUNDS && budget >= 2 * count; ++round) {
        budget -= 2 * count;
        improved = false;
        // Latest-ending first on the mirrored timeline packs the schedule to its end ...
        std::vector<std::int64_t> key = placer.extremes(current, true);
        std::transform(key.begin(), key.end(), key.begin(), std::negate<>());
        placer.pass<true>(order_by(key, orderings, true), mirrored);
        Placer::unmirror(mirrored, late);
        keep_if_shorter(late);
        // ... and earliest-starting first packs it back to its start.
        placer.pass<false>(order_by(placer.extremes(late, false), orderings, false), current);
        keep_if_shorter(current);
        stale = improved ? 0 : stale + 1;
    }
}

class Packing final : public PlacementStrategy {
public:
    [[nodiscard]] bool first_pass_final(std::size_t transfers) const noexcept override {
        return transfers == 0 || 4 * transfers > IMPROVEMENT_PLACEMENTS;
    }

    [[nodiscard]] Offsets place(const PlannedRequest& problem, const Orderings& orderings,
                                WatchedPass* watched) const override {
        const std::size_t count = problem.transfer_count();
        Placer placer(problem, orderings);
        Offsets best = first_fit(placer, problem, orderings, watched);
        if (first_pass_final(count)) {
            return best;
        }
        std::int64_t best_horizon = placer.horizon(best);
        // Half the budget improves the first schedule, the rest a second start.
        std::size_t budget = IMPROVEMENT_PLACEMENTS / 2;
        Offsets current(count);
        std::copy(best.begin(), best.end(), current.begin());
        improve_from(placer, orderings, current, best, best_horizon, budget);
        budget += IMPROVEMENT_PLACEMENTS / 2 - count;
        placer.pass<false>(order_by(heaviest_pairs_first(problem), orderings, false), current);
        if (const std::int64_t horizon = placer.horizon(current); horizon < best_horizon) {
            std::copy(current.begin(), current.end(), best.begin());
            best_horizon = horizon;
        }
        improve_from(placer, orderings, current, best, best_horizon, budget);
        return best;
    }
};

}  // namespace

std::unique_ptr<PlacementStrategy> packing_strategy() { return std::make_unique<Packing>(); }

}  // namespace vandrel::detail::compile
