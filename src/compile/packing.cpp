// The packing strategy: the first fit, then rounds that pack the schedule towards its
// end (the same search on the mirrored timeline, latest-ending transfers first) and back
// towards its start (earliest-starting first), keeping the shortest schedule seen; from
// the first fit and from two more starts (heaviest pairs of tiles first; by rounds of
// transfers that share no tile); then the searches over tile orders and around the tile
// that sets the horizon, by turns. All of it within the budget of the effort asked for,
// in a fixed sequence of steps that a larger budget only continues: a higher effort never
// gives a longer schedule.
#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <utility>

#include "placer.hpp"

namespace vandrel::detail::compile {
namespace {

// Improving one start stops after this many rounds (one mirrored and one forward pass
// each) ...
constexpr unsigned MAX_ROUNDS = 16;
// ... or after this many rounds in a row that found nothing shorter.
constexpr unsigned MAX_STALE_ROUNDS = 4;

// The budget of effort 1, in roles placed: this many passes over the problem's roles ...
constexpr std::uint64_t PASSES = 64;
// ... and this many roles more, for small problems, whose planning and emission cost far
// more than a pass ...
constexpr std::uint64_t SMALL_PROBLEM_ROLES = std::uint64_t{1} << 14;
// ... but no more than this, so that a request of a few hundred thousand roles compiles in
// about three times its first schedule's time, and one past a million roles keeps its
// first schedule, whose quality grows with its size anyway (the budget must hold two
// passes). Each effort above 1 multiplies the budget by this.
constexpr std::uint64_t MOST_ROLES = std::uint64_t{1} << 21;
constexpr std::uint64_t EFFORT_STEP = 8;
// The searches take turns of this many passes' worth of placements.
constexpr std::uint64_t SEARCH_TURN_PASSES = 32;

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

// Rounds of transfers: each transfer, taken in `order`, joins the first round in which
// none of its tiles takes part yet (a greedy colouring of the transfers by shared tiles),
// and the transfers are ranked by round, then by `order`. A pass in this order lets each
// tile's transfers take turns with its neighbours' (a line of shifts alternates: even
// tiles send while odd ones receive, then the other way round).
std::vector<std::int64_t> by_rounds(const PlannedRequest& problem, std::span<const std::uint32_t> order) {
    const std::size_t count = problem.transfer_count();
    // Per tile, the rounds it takes part in, as bits.
    std::vector<std::vector<std::uint64_t>> taken(problem.tile_count);
    std::vector<std::uint64_t> either;
    std::vector<std::int64_t> key(count);
    for (std::size_t at = 0; at < order.size(); ++at) {
        const std::uint32_t transfer = order[at];
        either.clear();
        for (const Role& role : problem.roles_of(transfer)) {
            const std::vector<std::uint64_t>& bits = taken[role.tile];
            if (bits.size() > either.size()) {
                either.resize(bits.size(), 0);
            }
            for (std::size_t word = 0; word < bits.size(); ++word) {
                either[word] |= bits[word];
            }
        }
        std::size_t word = 0;
        while (word < either.size() && either[word] == ~std::uint64_t{0}) {
            ++word;
        }
        const std::size_t round =
            64 * word + (word < either.size() ? static_cast<std::size_t>(std::countr_one(either[word])) : 0);
        for (const Role& role : problem.roles_of(transfer)) {
            std::vector<std::uint64_t>& bits = taken[role.tile];
            if (round / 64 >= bits.size()) {
                bits.resize(round / 64 + 1, 0);
            }
            bits[round / 64] |= std::uint64_t{1} << (round % 64);
        }
        key[transfer] = static_cast<std::int64_t>(round * count + at);
    }
    return key;
}

// Rounds of packing a schedule to its end and back to its start, from `current`, while
// they shorten it, `budget` lasts and `best` is longer than `floor`; `best` keeps the
// shortest seen.
void improve_from(Placer& placer, const PlannedRequest& problem, const Orderings& orderings, Offsets& current,
                  Offsets& best, std::int64_t& best_horizon, std::int64_t floor, Budget& budget) {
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
    for (unsigned round = 0; round < MAX_ROUNDS && stale < MAX_STALE_ROUNDS && best_horizon > floor &&
                             budget.take(2 * problem.roles.size());
         ++round) {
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
    explicit Packing(unsigned effort) : effort_(effort) {}

    [[nodiscard]] bool first_pass_final(const PlannedRequest& problem) const noexcept override {
        return problem.transfer_count() == 0 || effort_budget(effort_, problem.roles.size()) < 2 * problem.roles.size();
    }

    [[nodiscard]] Offsets place(const PlannedRequest& problem, const Orderings& orderings, WatchedPass* watched,
                                std::uint64_t floor) const override {
        const std::size_t count = problem.transfer_count();
        Placer placer(problem, orderings);
        Offsets best = first_fit(placer, problem, orderings, watched);
        if (first_pass_final(problem)) {
            return best;
        }
        const auto least = static_cast<std::int64_t>(std::max(floor, lower_bound(problem)));
        std::int64_t best_horizon = placer.horizon(best);
        Budget budget(effort_budget(effort_, problem.roles.size()));
        // Two more starts: heaviest pairs of tiles first, and by rounds. Each start is then
        // packed in rounds, the shortest start first (ties in this order).
        std::array<Offsets, 3> starts;
        starts[0] = Offsets(count);
        std::copy(best.begin(), best.end(), starts[0].begin());
        std::array<std::pair<std::int64_t, std::size_t>, 3> ranked{};
        ranked[0] = {best_horizon, 0};
        std::size_t made = 1;
        for (const bool rounds : {false, true}) {
            if (best_horizon <= least || !budget.take(problem.roles.size())) {
                break;
            }
            const std::vector<std::int64_t> key =
                rounds ? by_rounds(problem, busiest_first(problem).order) : heaviest_pairs_first(problem);
            placer.pass<false>(order_by(key, orderings, false), starts[made]);
            ranked[made] = {placer.horizon(starts[made]), made};
            if (ranked[made].first < best_horizon) {
                std::copy(starts[made].begin(), starts[made].end(), best.begin());
                best_horizon = ranked[made].first;
            }
            ++made;
        }
        std::sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(made));
        for (std::size_t start = 0; start < made; ++start) {
            improve_from(placer, problem, orderings, starts[ranked[start].second], best, best_horizon, least, budget);
        }
        // Then the two searches by turns, in steps of a few passes each, each from the
        // shortest schedule so far.
        const std::uint64_t turn = SEARCH_TURN_PASSES * problem.roles.size();
        for (std::uint64_t round = 0; best_horizon > least && budget.left() > 0; ++round) {
            const std::uint64_t before = budget.left();
            Budget tile_orders = budget.split(turn);
            search_tile_orders(problem, orderings, best, best_horizon, least, round, tile_orders);
            budget.give_back(tile_orders);
            Budget around = budget.split(turn);
            search_around_horizon(placer, problem, orderings, best, best_horizon, least, round + 1, around);
            budget.give_back(around);
            if (budget.left() == before) {
                break;  // neither search can take a step
            }
        }
        return best;
    }

private:
    unsigned effort_;
};

}  // namespace

std::uint64_t effort_budget(unsigned effort, std::uint64_t roles) noexcept {
    std::uint64_t budget = std::min(PASSES * roles + SMALL_PROBLEM_ROLES, MOST_ROLES);
    for (unsigned level = 1; level < effort && budget < (std::uint64_t{1} << 60); ++level) {
        budget *= EFFORT_STEP;
    }
    return budget;
}

std::unique_ptr<PlacementStrategy> packing_strategy(unsigned effort) { return std::make_unique<Packing>(effort); }

}  // namespace vandrel::detail::compile
