// The tabu search over span orders. A schedule is kept as the order of the spans on each tile;
// its offsets are the least that keep those orders and the orderings between transfers
// (longest paths through the graph of transfers, an arc from each span to the next on its
// tile). The spans that set the horizon form a critical path, and a step swaps two spans
// that follow each other on a tile of that path: of all such swaps the one giving the
// shortest schedule is taken, unless it undoes a recent swap (a tabu search), and the
// shortest schedule seen is the result. Unlike a pass, which puts each transfer at its
// earliest fit, this reaches schedules in which a transfer waits for one placed after it.
// Swaps whose orders close a cycle among transfers are not taken.
#include <algorithm>
#include <limits>
#include <optional>

#include "span_order_tabu.hpp"

namespace vandrel::detail::compile {
namespace {

// A swap stays forbidden to be undone for this many steps ...
constexpr std::uint64_t TABU_STEPS = 8;
// ... and the search goes back to the shortest schedule after this many steps without a
// shorter one.
constexpr std::uint64_t STALE_STEPS = 64;
// A search from elsewhere starts with at most this many swaps drawn from its seed.
constexpr std::uint64_t MOST_KICKS = 4;
// A span on the critical path is tried before each of this many spans before it.
constexpr std::uint64_t MOST_JUMPED = 3;
constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// A schedule's horizon, then the sum of the ends of its tiles' last spans: among schedules
// of one horizon, the one whose tiles finish earlier leaves more room to shorten it.
struct Score {
    std::int64_t horizon;
    std::int64_t ends;
    auto operator<=>(const Score&) const = default;
};

class SpanOrders {
public:
    SpanOrders(const PlannedRequest& problem, const Orderings& orderings, const TileRoles& by_tile)
        : problem_(problem),
          orderings_(orderings),
          grouped_(by_tile),
          sequence_(problem.roles.size()),
          position_(problem.roles.size()),
          offsets_(problem.transfer_count()),
          binding_(problem.transfer_count()),
          waiting_(problem.transfer_count()),
          ready_(problem.transfer_count()) {}

    // Takes the span orders of a schedule (spans by where they begin).
    void take(const Offsets& offsets) {
        std::copy(grouped_.ids.begin(), grouped_.ids.end(), sequence_.begin());
        for (std::size_t tile = 0; tile < problem_.tile_count; ++tile) {
            const auto begin = sequence_.begin() + static_cast<std::ptrdiff_t>(grouped_.first[tile]);
            const auto end = sequence_.begin() + static_cast<std::ptrdiff_t>(grouped_.first[tile + 1]);
            std::sort(begin, end,
                      [&](std::uint32_t a, std::uint32_t b) { return start(offsets, a) < start(offsets, b); });
        }
        for (std::size_t slot = 0; slot < sequence_.size(); ++slot) {
            position_[sequence_[slot]] = slot;
        }
    }

    // The least offsets keeping the span orders and the orderings, and how good they are;
    // nothing when the orders close a cycle.
    [[nodiscard]] std::optional<Score> evaluate() {
        const std::size_t count = problem_.transfer_count();
        // Predecessors of a transfer: the span before each of its spans, and its orderings.
        std::fill(waiting_.begin(), waiting_.end(), 0);
        for (std::size_t role = 0; role < problem_.roles.size(); ++role) {
            if (previous(role) != NONE) {
                ++waiting_[problem_.roles[role].transfer];
            }
        }
        if (!orderings_.empty()) {
            for (std::size_t transfer = 0; transfer < count; ++transfer) {
                waiting_[transfer] +=
                    orderings_.first_predecessor[transfer + 1] - orderings_.first_predecessor[transfer];
            }
        }
        std::size_t head = 0;
        std::size_t tail = 0;
        for (std::size_t transfer = 0; transfer < count; ++transfer) {
            offsets_[transfer] = 0;
            binding_[transfer] = NONE;
            if (waiting_[transfer] == 0) {
                ready_[tail++] = static_cast<std::uint32_t>(transfer);
            }
        }
        std::int64_t end = POSITION_OF_CYCLE_ZERO;
        while (head < tail) {
            const std::uint32_t transfer = ready_[head++];
            const std::int64_t offset = offsets_[transfer];
            for (std::size_t role = problem_.first_role[transfer]; role < problem_.first_role[transfer + 1]; ++role) {
                const Role& held = problem_.roles[role];
                end = std::max(end, offset + held.begin + held.length);
                const std::uint32_t after = following(role);
                if (after == NONE) {
                    continue;
                }
                const Role& next = problem_.roles[after];
                raise(next.transfer, offset + held.begin + held.length - next.begin, static_cast<std::uint32_t>(after),
                      tail);
            }
            if (!orderings_.empty()) {
                for (std::size_t slot = orderings_.first_successor[transfer];
                     slot < orderings_.first_successor[transfer + 1]; ++slot) {
                    raise(orderings_.successors[slot], offset + orderings_.lags[slot], NONE, tail);
                }
            }
        }
        if (tail < count) {
            return std::nullopt;
        }
        // Each tile's last span ends where the span after it would begin.
        std::int64_t ends = 0;
        for (std::size_t tile = 0; tile < problem_.tile_count; ++tile) {
            if (grouped_.first[tile + 1] > grouped_.first[tile]) {
                const Role& last = problem_.roles[sequence_[grouped_.first[tile + 1] - 1]];
                ends += offsets_[last.transfer] + last.begin + last.length;
            }
        }
        return Score{end - POSITION_OF_CYCLE_ZERO, ends};
    }

    // The pairs of spans one after the other on a tile along the critical path of the
    // last evaluation: the later span of each (its role), latest first.
    void critical_swaps(std::vector<std::uint32_t>& swaps) const {
        swaps.clear();
        std::int64_t latest = std::numeric_limits<std::int64_t>::min();
        std::uint32_t transfer = NONE;
        for (const Role& role : problem_.roles) {
            const std::int64_t end = offsets_[role.transfer] + role.begin + role.length;
            if (end > latest) {
                latest = end;
                transfer = role.transfer;
            }
        }
        // Each transfer's offset was set by its binding span's predecessor, or by nothing.
        for (std::size_t steps = 0; transfer != NONE && steps < problem_.transfer_count(); ++steps) {
            const std::uint32_t role = binding_[transfer];
            if (role == NONE) {
                break;
            }
            swaps.push_back(role);
            transfer = problem_.roles[previous(role)].transfer;
        }
    }

    // Moves the span of `role` forward over `count` spans of its tile.
    void move_forward(std::uint32_t role, std::uint64_t count) {
        for (; count > 0; --count) {
            swap(sequence_[position_[role] + 1]);
        }
    }

    // Swaps the span of `role` with the one before it on its tile.
    void swap(std::uint32_t role) {
        const std::size_t slot = position_[role];
        std::swap(sequence_[slot - 1], sequence_[slot]);
        position_[sequence_[slot]] = slot;
        position_[sequence_[slot - 1]] = slot - 1;
    }

    [[nodiscard]] std::uint32_t previous(std::size_t role) const noexcept {
        const std::size_t slot = position_[role];
        return slot == grouped_.first[problem_.roles[role].tile] ? NONE : sequence_[slot - 1];
    }

    [[nodiscard]] const Offsets& offsets() const noexcept { return offsets_; }

private:
    [[nodiscard]] std::int64_t start(const Offsets& offsets, std::uint32_t role) const noexcept {
        return offsets[problem_.roles[role].transfer] + problem_.roles[role].begin;
    }
    [[nodiscard]] std::uint32_t following(std::size_t role) const noexcept {
        const std::size_t slot = position_[role] + 1;
        return slot == grouped_.first[problem_.roles[role].tile + 1] ? NONE : sequence_[slot];
    }
    void raise(std::uint32_t transfer, std::int64_t offset, std::uint32_t by_role, std::size_t& tail) {
        if (offset > offsets_[transfer]) {
            offsets_[transfer] = offset;
            binding_[transfer] = by_role;
        }
        if (--waiting_[transfer] == 0) {
            ready_[tail++] = transfer;
        }
    }

    const PlannedRequest& problem_;
    const Orderings& orderings_;
    const TileRoles& grouped_;  // the roles by tile; sequence_ holds them in the same ranges
    std::vector<std::uint32_t> sequence_;
    std::vector<std::size_t> position_;
    Offsets offsets_;
    std::vector<std::uint32_t> binding_;  // per transfer, the role whose tile order set its offset
    std::vector<std::size_t> waiting_;
    std::vector<std::uint32_t> ready_;
};

}  // namespace

void search_span_order_tabu(const Problem& problem, Incumbent& incumbent, std::uint64_t seed, const TabuCosts& costs,
                            Budget& budget) {
    const PlannedRequest& planned = problem.planned;
    // An evaluation visits each role and transfer once.
    const std::uint64_t cost = (planned.roles.size() + planned.transfer_count()) / costs.evaluations_per_pass + 1;
    if (planned.transfer_count() < 2 || incumbent.done() || !budget.take(cost)) {
        return;
    }
    SpanOrders orders(planned, problem.orderings, problem.by_tile);
    orders.take(incumbent.offsets());
    if (!orders.evaluate()) {
        return;  // its orders close a cycle among transfers (two spans of one group on a tile)
    }
    std::vector<std::uint32_t> swaps;
    if (seed != 0) {
        // Somewhere else: a few swaps along the critical path, whatever they cost.
        Random random(seed);
        for (std::uint64_t move = 1 + random.below(MOST_KICKS); move > 0; --move) {
            orders.critical_swaps(swaps);
            if (swaps.empty() || !budget.take(cost)) {
                break;
            }
            const std::uint32_t role = swaps[random.below(swaps.size())];
            const std::uint32_t before = orders.previous(role);
            orders.swap(role);
            if (!orders.evaluate()) {
                orders.swap(before);
                static_cast<void>(orders.evaluate());
            }
        }
    }
    // Tabu: a swap made at step s may not be undone before step s + TABU_STEPS.
    std::vector<std::uint64_t> tabu_until(planned.roles.size(), 0);
    std::uint64_t since_best = 0;
    for (std::uint64_t step = 1; !incumbent.done(); ++step) {
        orders.critical_swaps(swaps);
        std::uint32_t chosen = NONE;
        std::uint64_t chosen_depth = 0;
        Score chosen_score{std::numeric_limits<std::int64_t>::max(), 0};
        for (const std::uint32_t role : swaps) {
            // The span moves back over 1 to MOST_JUMPED spans of its tile.
            std::uint64_t moved = 0;
            for (std::uint64_t depth = 1; depth <= MOST_JUMPED && orders.previous(role) != NONE; ++depth) {
                if (!budget.take(cost)) {
                    return;
                }
                orders.swap(role);
                ++moved;
                const std::optional<Score> score = orders.evaluate();
                const bool allowed = tabu_until[role] <= step || (score && score->horizon < incumbent.horizon());
                if (score && allowed && *score < chosen_score) {
                    chosen = role;
                    chosen_depth = depth;
                    chosen_score = *score;
                }
            }
            orders.move_forward(role, moved);
        }
        if (chosen == NONE) {
            return;
        }
        for (std::uint64_t depth = 0; depth < chosen_depth; ++depth) {
            tabu_until[orders.previous(chosen)] = step + TABU_STEPS;
            orders.swap(chosen);
        }
        if (!budget.take(cost)) {
            return;
        }
        // The offsets of the orders chosen, scored chosen_score when they were tried.
        static_cast<void>(orders.evaluate());
        if (incumbent.offer(orders.offsets().span(), chosen_score.horizon)) {
            since_best = 0;
        } else if (++since_best == STALE_STEPS) {
            // Back to the shortest, whose orders hold no cycle (it was evaluated).
            orders.take(incumbent.offsets());
            static_cast<void>(orders.evaluate());
            since_best = 0;
        }
    }
}

namespace {

// Turns of the tabu search, each from the incumbent; every turn after the first starts
// with a few swaps drawn from the turn's number, to search elsewhere.
class SpanOrderTabu final : public Step {
public:
    SpanOrderTabu(Run& run, const TabuCosts& costs) : run_(run), costs_(costs) {}

    [[nodiscard]] bool applies() const override { return true; }

    void improve(Incumbent& incumbent, Budget& budget) override {
        search_span_order_tabu(run_.problem, incumbent, turns_++, costs_, budget);
    }

private:
    Run& run_;
    TabuCosts costs_;
    std::uint64_t turns_ = 0;
};

}  // namespace

std::unique_ptr<Step> make_span_order_tabu(Run& run, const TabuCosts& costs) {
    return std::make_unique<SpanOrderTabu>(run, costs);
}

}  // namespace vandrel::detail::compile
