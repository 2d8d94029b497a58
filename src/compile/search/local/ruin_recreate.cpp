// The search by ruin and recreate: a step takes out a few transfers around the tile that
// sets the horizon (every transfer of the tiles of the transfer that ends last, or the
// last few of that tile) and puts them back one by one, each at its earliest fit among
// all the others, which stay where they are, in an order drawn at random or in the
// schedule's order with a few of them moved. A step is kept when no tile then ends past
// the horizon and no more tiles end at it, so the search walks across schedules of one
// horizon, fixing one of the tiles that set it at a time (a regular pattern has many,
// alike), and the horizon falls once none is left. A step costs a few placements per role
// it moves, not a pass: on a large problem it takes thousands of steps in the time of one
// pass-based step.
#include "ruin_recreate.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace vandrel::detail::compile {
namespace {

// A step takes out at most this many transfers ...
constexpr std::size_t MOST_RUINED = 24;
// ... and, when it takes the last spans of the tile that sets the horizon, from two up to
// this many.
constexpr std::uint64_t MOST_LAST = 12;
// Putting them back in the schedule's order, it moves up to this many to other places.
constexpr std::uint64_t MOST_MOVED = 3;

constexpr std::int64_t NEVER = std::numeric_limits<std::int64_t>::max();

// A span held on a tile, in positions.
struct Held {
    std::int64_t begin;
    std::int64_t end;
    std::uint32_t transfer;
};

}  // namespace

struct RuinRecreate::State {
    State(const Problem& prepared, const RuinRecreateCosts& costs_in)
        : problem(prepared.planned),
          orderings(prepared.orderings),
          by_tile(prepared.by_tile),
          costs(costs_in),
          held(prepared.planned.roles.size()),
          filled(prepared.planned.tile_count, 0),
          ends(prepared.planned.tile_count, 0),
          offsets(prepared.planned.transfer_count()),
          out(prepared.planned.transfer_count(), false),
          random(1) {}

    const PlannedRequest& problem;
    const Orderings& orderings;
    const TileRoles& by_tile;
    RuinRecreateCosts costs;
    // Per tile t, its spans by begin in held[by_tile.first[t] .. + filled[t]).
    Buffer<Held> held;
    std::vector<std::size_t> filled;
    std::vector<std::int64_t> ends;  // per tile, the end of its last span (0: none)
    Offsets offsets;                 // the current schedule
    std::int64_t horizon = 0;        // the latest end of a span, in positions
    std::size_t at_horizon = 0;      // tiles whose last span ends there
    bool taken = false;
    std::vector<bool> out;  // per transfer: taken out and not yet put back
    Random random;
    // One step's transfers, their offsets before it and the tiles it touches.
    std::vector<std::uint32_t> ruined;
    std::uint32_t critical = 0;  // the transfer that ends last on the tile chosen
    std::vector<std::int64_t> before;
    std::vector<std::uint16_t> touched;
    std::vector<std::int64_t> touched_ends;

    [[nodiscard]] std::span<Held> spans_of(std::size_t tile) noexcept {
        return held.span().subspan(by_tile.first[tile], filled[tile]);
    }

    void hold(std::uint32_t transfer) noexcept {
        for (const Role& role : problem.roles_of(transfer)) {
            const Held span{offsets[transfer] + role.begin, offsets[transfer] + role.begin + role.length, transfer};
            Held* const first = held.begin() + by_tile.first[role.tile];
            Held* const last = first + filled[role.tile];
            Held* const at =
                std::upper_bound(first, last, span.begin, [](std::int64_t b, const Held& h) { return b < h.begin; });
            std::move_backward(at, last, last + 1);
            *at = span;
            ++filled[role.tile];
        }
    }

    void release(std::uint32_t transfer) noexcept {
        for (const Role& role : problem.roles_of(transfer)) {
            Held* const first = held.begin() + by_tile.first[role.tile];
            Held* const last = first + filled[role.tile];
            Held* const at = std::find_if(first, last, [&](const Held& h) { return h.transfer == transfer; });
            std::move(at + 1, last, at);
            --filled[role.tile];
        }
    }

    [[nodiscard]] std::int64_t end_of(std::size_t tile) noexcept {
        return filled[tile] == 0 ? 0 : held[by_tile.first[tile] + filled[tile] - 1].end;
    }

    void count_horizon() noexcept {
        horizon = *std::max_element(ends.begin(), ends.end());
        at_horizon = static_cast<std::size_t>(std::count(ends.begin(), ends.end(), horizon));
    }

    void take(const Offsets& schedule) {
        std::copy(schedule.begin(), schedule.end(), offsets.begin());
        std::fill(filled.begin(), filled.end(), 0);
        for (std::uint32_t transfer = 0; transfer < offsets.size(); ++transfer) {
            hold(transfer);
        }
        for (std::size_t tile = 0; tile < ends.size(); ++tile) {
            ends[tile] = end_of(tile);
        }
        count_horizon();
        taken = true;
    }

    // The earliest offset from `from` at which every span of `transfer` fits between the
    // spans held.
    [[nodiscard]] std::int64_t earliest(std::uint32_t transfer, std::int64_t from) noexcept {
        const std::span<const Role> roles = problem.roles_of(transfer);
        std::int64_t offset = from;
        for (std::size_t fitted = 0, next = 0; fitted < roles.size(); next = (next + 1) % roles.size()) {
            const Role& role = roles[next];
            const std::int64_t begin = offset + role.begin;
            const std::span<const Held> spans = spans_of(role.tile);
            auto at = std::upper_bound(spans.begin(), spans.end(), begin,
                                       [](std::int64_t b, const Held& h) { return b < h.begin; });
            std::int64_t fit = begin;
            if (at != spans.begin() && std::prev(at)->end > fit) {
                fit = std::prev(at)->end;
            }
            for (; at != spans.end() && at->begin < fit + role.length; ++at) {
                fit = std::max(fit, at->end);
            }
            if (fit == begin) {
                ++fitted;
            } else {
                offset = fit - role.begin;
                fitted = 1;
            }
        }
        return offset;
    }

    // The window the orderings leave `transfer` among the transfers in place: [first, last].
    [[nodiscard]] std::pair<std::int64_t, std::int64_t> window(std::uint32_t transfer) const noexcept {
        std::int64_t first = 0;
        std::int64_t last = NEVER;
        if (orderings.empty()) {
            return {first, last};
        }
        for (std::size_t slot = orderings.first_predecessor[transfer]; slot < orderings.first_predecessor[transfer + 1];
             ++slot) {
            if (!out[orderings.predecessors[slot]]) {
                first = std::max(first, offsets[orderings.predecessors[slot]] + orderings.predecessor_lags[slot]);
            }
        }
        for (std::size_t slot = orderings.first_successor[transfer]; slot < orderings.first_successor[transfer + 1];
             ++slot) {
            if (!out[orderings.successors[slot]]) {
                last = std::min(last, offsets[orderings.successors[slot]] - orderings.lags[slot]);
            }
        }
        return {first, last};
    }

    void ruin(std::uint32_t transfer) {
        if (!out[transfer]) {
            out[transfer] = true;
            ruined.push_back(transfer);
        }
    }

    // Takes out the transfers of one step; false when there is nothing to take.
    bool choose(std::uint64_t& looked) {
        ruined.clear();
        // A tile that ends at the horizon, drawn among them, and its last span's transfer.
        std::size_t pick = random.below(at_horizon);
        std::size_t tile = 0;
        for (; tile < ends.size(); ++tile) {
            if (ends[tile] == horizon && pick-- == 0) {
                break;
            }
        }
        looked += ends.size();
        if (tile == ends.size() || filled[tile] == 0) {
            return false;
        }
        const std::span<const Held> on_tile = spans_of(tile);
        critical = on_tile.back().transfer;
        std::size_t around = 0;
        for (const Role& role : problem.roles_of(critical)) {
            around += filled[role.tile];
        }
        if (around <= MOST_RUINED + problem.roles_of(critical).size()) {
            // Every transfer of the last transfer's tiles ...
            for (const Role& role : problem.roles_of(critical)) {
                for (const Held& span : spans_of(role.tile)) {
                    ruin(span.transfer);
                }
            }
        } else {
            // ... or the last few of the tile.
            const std::size_t count = std::min<std::size_t>(on_tile.size(), 2 + random.below(MOST_LAST - 1));
            for (std::size_t index = on_tile.size() - count; index < on_tile.size(); ++index) {
                ruin(on_tile[index].transfer);
            }
        }
        return true;
    }

    // The order to put the transfers back in: drawn at random, or (as often) their order in
    // the schedule with the last transfer and up to two more moved to places drawn at
    // random, which keeps most of what the schedule had.
    void reorder() {
        if (random.below(2) == 0) {
            for (std::size_t index = ruined.size(); index > 1; --index) {
                std::swap(ruined[index - 1], ruined[random.below(index)]);
            }
            return;
        }
        std::sort(ruined.begin(), ruined.end(), [&](std::uint32_t a, std::uint32_t b) {
            return offsets[a] != offsets[b] ? offsets[a] < offsets[b] : a < b;
        });
        const std::uint64_t moves = 1 + random.below(MOST_MOVED);
        for (std::uint64_t move = 0; move < moves; ++move) {
            const auto from = static_cast<std::ptrdiff_t>(
                move == 0 ? static_cast<std::size_t>(std::find(ruined.begin(), ruined.end(), critical) - ruined.begin())
                          : random.below(ruined.size()));
            const auto to = static_cast<std::ptrdiff_t>(random.below(ruined.size()));
            if (from < to) {
                std::rotate(ruined.begin() + from, ruined.begin() + from + 1, ruined.begin() + to + 1);
            } else {
                std::rotate(ruined.begin() + to, ruined.begin() + from, ruined.begin() + from + 1);
            }
        }
    }

    // One step; true when it is kept.
    bool step() {
        reorder();
        before.clear();
        touched.clear();
        for (const std::uint32_t transfer : ruined) {
            before.push_back(offsets[transfer]);
            for (const Role& role : problem.roles_of(transfer)) {
                touched.push_back(role.tile);
            }
            release(transfer);
        }
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        touched_ends.clear();
        for (const std::uint16_t tile : touched) {
            touched_ends.push_back(ends[tile]);
        }
        bool fits = true;
        std::size_t placed = 0;
        for (; placed < ruined.size() && fits; ++placed) {
            const std::uint32_t transfer = ruined[placed];
            const auto [first, last] = window(transfer);
            offsets[transfer] = earliest(transfer, first);
            fits = offsets[transfer] <= last;
            hold(transfer);
            out[transfer] = false;
        }
        std::size_t count = at_horizon;
        for (std::size_t index = 0; index < touched.size() && fits; ++index) {
            const std::int64_t end = end_of(touched[index]);
            fits = end <= horizon;
            count = count - static_cast<std::size_t>(touched_ends[index] == horizon) +
                    static_cast<std::size_t>(end == horizon);
        }
        if (fits && count <= at_horizon) {
            for (const std::uint16_t tile : touched) {
                ends[tile] = end_of(tile);
            }
            if (count == 0) {
                count_horizon();
            } else {
                at_horizon = count;
            }
            return true;
        }
        // Undone: every span back where it was.
        for (std::size_t index = 0; index < placed; ++index) {
            release(ruined[index]);
        }
        for (std::size_t index = 0; index < ruined.size(); ++index) {
            offsets[ruined[index]] = before[index];
            hold(ruined[index]);
            out[ruined[index]] = false;
        }
        return false;
    }
};

RuinRecreate::RuinRecreate(const Problem& problem, const RuinRecreateCosts& costs)
    : state_(std::make_unique<State>(problem, costs)) {}

RuinRecreate::~RuinRecreate() = default;

void RuinRecreate::search(Incumbent& incumbent, Budget& budget) {
    State& state = *state_;
    if (state.problem.transfer_count() < 2) {
        return;
    }
    if (!state.taken || incumbent.horizon() + POSITION_OF_CYCLE_ZERO < state.horizon) {
        state.take(incumbent.offsets());
    } else {
        incumbent.offer(state.offsets.span(), state.horizon - POSITION_OF_CYCLE_ZERO);
    }
    while (!incumbent.done()) {
        std::uint64_t looked = 0;
        if (!state.choose(looked)) {
            return;
        }
        std::uint64_t cost = looked / state.costs.tiles_per_placement + state.costs.placements_per_step;
        for (const std::uint32_t transfer : state.ruined) {
            for (const Role& role : state.problem.roles_of(transfer)) {
                cost += state.costs.placements_per_role + state.filled[role.tile] / state.costs.spans_per_placement;
            }
        }
        if (!budget.take(cost)) {
            for (const std::uint32_t transfer : state.ruined) {
                state.out[transfer] = false;
            }
            return;
        }
        if (state.step()) {
            incumbent.offer(state.offsets.span(), state.horizon - POSITION_OF_CYCLE_ZERO);
        }
    }
}

namespace {

// Turns of ruin and recreate, one search continued.
class RuinRecreateStep final : public Step {
public:
    RuinRecreateStep(const Run& run, const RuinRecreateCosts& costs) : search_(run.problem, costs) {}

    [[nodiscard]] bool applies() const override { return true; }
    void improve(Incumbent& incumbent, Budget& budget) override { search_.search(incumbent, budget); }

private:
    RuinRecreate search_;
};

}  // namespace

std::unique_ptr<Step> make_ruin_recreate(Run& run, const RuinRecreateCosts& costs) {
    return std::make_unique<RuinRecreateStep>(run, costs);
}

}  // namespace vandrel::detail::compile
