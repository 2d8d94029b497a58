// The packing strategy: the first fit; for transfers in paths and rings, the shortest
// schedule found along them (chains.cpp); then rounds that pack the schedule towards its
// end (the same search on the mirrored timeline, latest-ending transfers first) and back
// towards its start (earliest-starting first), keeping the shortest schedule seen; from
// the first fit and from up to eight more starts (heaviest pairs of tiles first; by
// rounds of transfers that share no tile; rounds in which two sides of tiles take turns
// to send, coloured in two orders, each with its rounds then put in the order that packs
// best; earliest start first, weighted two to four ways), and for a problem that repeats
// from its quotient's schedule repeated (periodic.cpp); then, by turns, the branch and
// bound over the orders of the quotient's spans, the searches over tile orders and around
// the tile that sets the horizon, by ruin and recreate, and for small problems the branch
// and bound over the orders of spans.
// All of it within the budget of the effort asked for, in a fixed sequence of steps that
// a larger budget only continues: a higher effort never gives a longer schedule.
#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <optional>
#include <utility>

#include "placer.hpp"
#include "starts.hpp"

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
// The list schedule (earliest start first) is a start only for problems whose budget at
// the default effort holds this many passes: it costs a few.
constexpr std::uint64_t LIST_PASSES = 8;
// The list schedule is made four times, weighted four ways. Each ranks a transfer by a
// multiple of its start less its urgency, the most one of its tiles has left to hold: a
// tile with far more to do goes first when its transfer can start only a little later
// (on an all-to-all among 64 tiles, 16 words each, 8726 cycles against 9614 by start
// alone). No one weighting is best on every shape, so the starts try four:
constexpr std::array<ListWeights, 4> LIST_WEIGHTS{{
    // half the transfer's size added to the urgency, so that large multicasts go early,
    // while their many tiles can still be found free together (random multicasts of
    // 10,000 transfers: 23,022 to 23,082 cycles against 24,950 to 25,129 without);
    {.start = 8, .tail = 0, .size_eighths = 4},
    // four times each role's tail counted in its tile's load left, so that a busy tile
    // sends before it receives and does not leave its receivers waiting past its end
    // (that all-to-all: 8633 cycles);
    {.start = 8, .tail = 4, .size_eighths = 0},
    // a little of both, and the start counted twice as much with the whole size: these
    // two took the tori of 32 x 46 tiles with eight neighbours from 2127 and 2115 cycles
    // to 2083 and 2069, those random multicasts to 22,712 to 22,929, and a reduce-scatter
    // among 16 groups of 16 tiles from 3811 to 3764.
    {.start = 8, .tail = 1, .size_eighths = 4},
    {.start = 16, .tail = 1, .size_eighths = 8},
}};
// The last two are made only for problems that are not small enough for the branch and
// bound over the orders of spans (there the searches after the starts decide, and more
// starts only moved where they went: on the Small suite at effort 4, one all-to-all went
// from 1.024 to 1.035 of its best known) and whose tiles hold at most this many roles each.
// A list schedule costs far more time than the placements it is charged where tiles hold
// many: each placement leaves the ranks of all the tile's other transfers to be made again
// (on all-to-all among 128 tiles, 70 passes' time for 12 charged), and there the two
// found nothing shorter.
constexpr std::size_t ALWAYS_LISTED = 2;
constexpr std::size_t MOST_ROLES_ON_TILE_LISTED = 64;
// A problem that repeats is placed as its quotient within this share (1 / n) of effort 1's
// budget, the same at every effort: on the halo over all 32 x 46 tiles of the torus, a
// sixteenth of its size, the quotient's own steps take it from 1502 cycles (its first fit)
// to 1019, where the whole request's end at 1023 ...
constexpr std::uint64_t QUOTIENT_SHARE = 4;
// ... and its branch and bound (by deadline windows) then takes turns of this many of the
// searches' turns, first in each round (that halo: 1015 cycles at effort 2, 994 at 3 and
// 987 at 4, against 1023 at each; with turns twice as long, 1015 and 993 at efforts 2 and
// 3, four times as long, 1013 and 991).
constexpr std::uint64_t QUOTIENT_TURNS = 4;
// The searches take turns of this many passes' worth of placements.
constexpr std::uint64_t SEARCH_TURN_PASSES = 32;

// Small problems are searched also by a branch and bound over the orders of spans, in
// turns of this many nodes.
constexpr std::uint64_t SPAN_TURN_NODES = 1000;

// The search over the order of a start's pairs of rounds makes at most this many passes
// per pair.
constexpr std::size_t ROUND_ORDER_PASSES_PER_PAIR = 4;

// The starts after the first fit, in the order they are made.
constexpr std::size_t MORE_STARTS = 4 + LIST_WEIGHTS.size();

// The most roles any one tile holds.
std::size_t most_roles_on_a_tile(const PlannedRequest& problem) {
    const std::vector<std::uint32_t> held = roles_per_tile(problem);
    return held.empty() ? 0 : *std::max_element(held.begin(), held.end());
}

// The key of start `start` (0 to MORE_STARTS - 1); empty when it is not a start for
// `problem` (a decision on the problem alone, so that every effort makes the same starts):
// of the list schedules, the first `lists` weightings are made.
// The alternating rounds are coloured twice: in the busiest tiles' order, and in the
// request's (a generator lists each tile's transfers side by side in one order, so rounds
// coloured in it tend to keep one direction each, whose routes take about as long).
std::vector<std::int64_t> start_key(std::size_t start, const PlannedRequest& problem, const Orderings& orderings,
                                    std::span<const std::uint32_t> busiest, std::span<const std::uint32_t> listed,
                                    const Sides& sides, std::size_t lists, Budget& budget) {
    switch (start) {
        case 0:
            return heaviest_pairs_first(problem);
        case 1:
            return by_rounds(problem, busiest);
        case 2:
            return alternating_rounds(problem, sides, busiest);
        case 3:
            return alternating_rounds(problem, sides, listed);
        default:
            return LIST_PASSES * problem.roles.size() <= MOST_ROLES && start - 4 < lists
                       ? earliest_start_first(problem, orderings, LIST_WEIGHTS[start - 4], budget)
                       : std::vector<std::int64_t>{};
    }
}

// Whether start `start` is one of the alternating rounds.
constexpr bool by_alternating_rounds(std::size_t start) { return start == 2 || start == 3; }

// Puts the pairs of rounds of `key` (alternating rounds, placed in `placed`, whose horizon
// is `horizon`) in a better order: each move swaps two pairs, swaps the second rounds of
// two pairs (which colour of one side follows which of the other) or flips which side
// sends first, is placed by a pass and kept when that is shorter, until a sweep over the
// moves finds none, the passes allowed are made, `budget` runs out or `horizon` reaches
// `least`. (On the halo of a 32 x 46 torus the start then ends at 1023 cycles, 3 more than
// the best of all 1152 orders of its rounds; by swapping whole pairs alone, at 1060.)
void order_round_pairs(Placer& placer, const PlannedRequest& problem, const Orderings& orderings,
                       std::span<const std::int64_t> key, Offsets& placed, std::int64_t& horizon, std::int64_t least,
                       Budget& budget) {
    const std::size_t pairs = round_pairs(key);
    std::vector<std::uint32_t> first(pairs);
    std::iota(first.begin(), first.end(), 0U);
    std::vector<std::uint32_t> second = first;
    bool flip = false;
    Offsets tried;
    std::size_t passes = ROUND_ORDER_PASSES_PER_PAIR * pairs;
    // Move 0 flips; move 1 + i * pairs + j (i < j) swaps pairs i and j; move 1 + swaps +
    // i * pairs + j swaps their second rounds alone.
    const std::size_t swaps = pairs * pairs;
    const auto apply = [&](std::size_t move) {
        if (move == 0) {
            flip = !flip;
            return;
        }
        const std::size_t i = (move - 1) % swaps / pairs;
        const std::size_t j = (move - 1) % pairs;
        if (move <= swaps) {
            std::swap(first[i], first[j]);
        }
        std::swap(second[i], second[j]);
    };
    for (bool improved = true; improved;) {
        improved = false;
        for (std::size_t move = 0; move <= 2 * swaps && horizon > least; ++move) {
            if (move > 0 && (move - 1) % swaps / pairs >= (move - 1) % pairs) {
                continue;  // each swap once
            }
            if (passes == 0 || !budget.take(problem.roles.size())) {
                return;
            }
            --passes;
            apply(move);
            const std::vector<std::int64_t> reordered = reorder_rounds(key, first, second, flip);
            placer.pass<false>(order_by(reordered, orderings, false), tried);
            if (const std::int64_t length = placer.horizon(tried); length < horizon) {
                horizon = length;
                std::swap(placed, tried);
                improved = true;
            } else {
                apply(move);  // undo
            }
        }
    }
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
        Placer placer(problem, orderings);
        Offsets best = first_fit(placer, problem, orderings, watched);
        if (first_pass_final(problem)) {
            return best;
        }
        Budget budget(effort_budget(effort_, problem.roles.size()));
        improve(placer, problem, orderings, best, floor, budget, true);
        return best;
    }

private:
    // Everything after the first fit `best`, within `budget`; with `repeats`, a problem
    // that repeats is also placed as its quotient.
    void improve(Placer& placer, const PlannedRequest& problem, const Orderings& orderings, Offsets& best,
                 std::uint64_t floor, Budget& budget, bool repeats) const {
        const std::size_t count = problem.transfer_count();
        auto least = static_cast<std::int64_t>(std::max(floor, lower_bound(problem)));
        std::int64_t best_horizon = placer.horizon(best);
        // Transfers in paths and rings (shifts, transposes) have their shortest schedule
        // found directly; nothing is searched past it.
        if (best_horizon > least) {
            if (const std::optional<ChainSchedule> chained = chain_schedule(problem, orderings, budget)) {
                if (const std::int64_t horizon = placer.horizon(chained->offsets); horizon < best_horizon) {
                    std::copy(chained->offsets.begin(), chained->offsets.end(), best.begin());
                    best_horizon = horizon;
                }
                if (chained->shortest) {
                    least = std::max(least, best_horizon);
                }
            }
        }
        // More starts (heaviest pairs of tiles first, rounds, alternating rounds twice, the
        // list schedule), each placed by a pass; then each is packed in rounds, the shortest
        // start first (ties in this order).
        std::array<Offsets, 2 + MORE_STARTS> starts;
        starts[0] = Offsets(count);
        std::copy(best.begin(), best.end(), starts[0].begin());
        std::array<std::pair<std::int64_t, std::size_t>, 2 + MORE_STARTS> ranked{};
        ranked[0] = {best_horizon, 0};
        std::size_t made = 1;
        // A start, once ranked, becomes the best when it is shorter.
        const auto keep_if_shorter = [&](std::size_t start) {
            if (ranked[start].first < best_horizon) {
                std::copy(starts[start].begin(), starts[start].end(), best.begin());
                best_horizon = ranked[start].first;
            }
        };
        // A problem that repeats is placed as its quotient, all its steps within a share of
        // what effort 1 allows (the same at every effort), and that schedule repeated.
        std::optional<QuotientSearch> quotient_search;  // then searched by turns
        if (repeats && best_horizon > least) {
            if (std::optional<Quotient> quotient = periodic_quotient(problem, orderings)) {
                Offsets offsets = place_quotient(*quotient, problem.roles.size(), floor, budget);
                starts[made] = repeat_schedule(*quotient, offsets);
                ranked[made] = {placer.horizon(starts[made]), made};
                keep_if_shorter(made);
                ++made;
                quotient_search.emplace(std::move(*quotient), std::move(offsets));
            }
        }
        const FirstOrder busiest = busiest_first(problem);
        std::vector<std::uint32_t> listed(count);
        std::iota(listed.begin(), listed.end(), 0U);
        const Sides sides = two_sides(problem);
        const bool searchable = span_orders_searchable(problem);
        const std::size_t lists = !searchable && most_roles_on_a_tile(problem) <= MOST_ROLES_ON_TILE_LISTED
                                      ? LIST_WEIGHTS.size()
                                      : ALWAYS_LISTED;
        for (std::size_t start = 0; start < MORE_STARTS && best_horizon > least; ++start) {
            const std::vector<std::int64_t> key =
                start_key(start, problem, orderings, busiest.order, listed, sides, lists, budget);
            if (key.empty()) {
                continue;  // not a start for this problem
            }
            if (!budget.take(problem.roles.size())) {
                break;
            }
            placer.pass<false>(order_by(key, orderings, false), starts[made]);
            ranked[made] = {placer.horizon(starts[made]), made};
            if (by_alternating_rounds(start)) {
                order_round_pairs(placer, problem, orderings, key, starts[made], ranked[made].first, least, budget);
            }
            keep_if_shorter(made);
            ++made;
        }
        // The shortest first (a few starts: insertion keeps the order of ties).
        for (std::size_t next = 1; next < made; ++next) {
            for (std::size_t at = next; at > 0 && ranked[at] < ranked[at - 1]; --at) {
                std::swap(ranked[at], ranked[at - 1]);
            }
        }
        for (std::size_t start = 0; start < made; ++start) {
            improve_from(placer, problem, orderings, starts[ranked[start].second], best, best_horizon, least, budget);
        }
        // Then the searches by turns, in steps of a few passes each, each from the
        // shortest schedule so far.
        const std::uint64_t turn = SEARCH_TURN_PASSES * problem.roles.size();
        std::optional<SpanOrders> span_orders;
        std::optional<RuinRecreate> ruin_recreate;  // made when its first turn comes
        if (best_horizon > least && searchable) {
            span_orders.emplace(problem, orderings, SpanOrders::windows_for(problem));
        }
        for (std::uint64_t round = 0; best_horizon > least && budget.left() > 0; ++round) {
            const std::uint64_t before = budget.left();
            if (quotient_search && quotient_search->searchable() && best_horizon > least) {
                Budget part = budget.split(QUOTIENT_TURNS * turn);
                quotient_search->search(problem, best, best_horizon, least, part);
                budget.give_back(part);
            }
            Budget tile_orders = budget.split(turn);
            search_tile_orders(problem, orderings, best, best_horizon, least, round, tile_orders);
            budget.give_back(tile_orders);
            Budget around = budget.split(turn);
            search_around_horizon(placer, problem, orderings, best, best_horizon, least, round + 1, around);
            budget.give_back(around);
            if (best_horizon > least && budget.left() > 0) {
                if (!ruin_recreate) {
                    ruin_recreate.emplace(problem, orderings);
                }
                Budget part = budget.split(turn);
                ruin_recreate->search(best, best_horizon, least, part);
                budget.give_back(part);
            }
            if (span_orders) {
                Budget part = budget.split(SPAN_TURN_NODES * span_orders->node_cost());
                span_orders->search(best, best_horizon, least, part);
                budget.give_back(part);
                if (span_orders->proven()) {
                    break;  // nothing shorter exists
                }
            }
            if (budget.left() == before) {
                break;  // no search can take a step
            }
        }
    }

    // The quotient's schedule: its first fit, then its own steps within its share of
    // `budget` (it is not searched for a quotient again).
    [[nodiscard]] Offsets place_quotient(const Quotient& quotient, std::size_t roles, std::uint64_t floor,
                                         Budget& budget) const {
        const Orderings none = index_orderings(quotient.problem.transfer_count(), {});
        Placer placer(quotient.problem, none);
        Offsets offsets = first_fit(placer, quotient.problem, none, nullptr);
        Budget share = budget.split(effort_budget(1, roles) / QUOTIENT_SHARE);
        improve(placer, quotient.problem, none, offsets, floor, share, false);
        budget.give_back(share);
        return offsets;
    }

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
