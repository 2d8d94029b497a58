// The seam between the compiler and its placement strategies. A strategy takes the
// planned transfers (their spans) and the orderings between them, which hold no cycle,
// and returns a schedule: one offset per transfer, no two spans of a tile overlapping and
// every ordering kept. It knows nothing of threads or emission; a driver that works
// behind the first pass watches it through an observer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "model.hpp"

namespace vandrel::detail::compile {

using Offsets = Buffer<std::int64_t>;

/// Hears how far a strategy's first pass has come.
class PlacementObserver {
public:
    virtual ~PlacementObserver() = default;
    /// `count` transfers of the watched order are placed; false stops the pass (its
    /// offsets are then not to be used).
    [[nodiscard]] virtual bool placed(std::size_t count) = 0;
};

/// A first pass to watch: it places the transfers in `order` (busiest_first's), writes
/// their offsets into `offsets` as it goes, and tells `observer` its progress. Only for
/// problems without orderings.
struct WatchedPass {
    std::span<const std::uint32_t> order;
    PlacementObserver& observer;
    Offsets& offsets;
};

/// Placement work a strategy may do beyond its first pass, counted in roles placed (a pass
/// over a problem costs its number of roles). Once a step finds too little left, nothing
/// is left: a search stops at the first step it cannot pay for, so a larger budget runs
/// the same steps as a smaller one and then more.
class Budget {
public:
    explicit Budget(std::uint64_t roles) noexcept : left_(roles) {}
    /// Pays for `roles` placements; false (and nothing left) when they are not there.
    [[nodiscard]] bool take(std::uint64_t roles) noexcept {
        if (roles > left_) {
            left_ = 0;
            return false;
        }
        left_ -= roles;
        return true;
    }
    [[nodiscard]] std::uint64_t left() const noexcept { return left_; }
    /// A budget of `roles` taken from this one (all that is left, when less is).
    [[nodiscard]] Budget split(std::uint64_t roles) noexcept {
        const std::uint64_t taken = std::min(roles, left_);
        left_ -= taken;
        return Budget(taken);
    }
    /// Takes back what `part` (split from this one) did not use.
    void give_back(Budget& part) noexcept {
        left_ += part.left_;
        part.left_ = 0;
    }

private:
    std::uint64_t left_;
};

/// splitmix64: the searches' moves are drawn from a seed, the same on every platform, so
/// that a problem and a budget give one schedule.
class Random {
public:
    explicit Random(std::uint64_t seed) noexcept : state_(seed) {}
    [[nodiscard]] std::uint64_t next() noexcept {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31U);
    }
    /// A number in [0, bound); bound > 0.
    [[nodiscard]] std::uint64_t below(std::uint64_t bound) noexcept { return next() % bound; }

private:
    std::uint64_t state_;
};

class PlacementStrategy {
public:
    virtual ~PlacementStrategy() = default;
    /// Whether the first pass's offsets are the schedule for `problem`: a driver may then
    /// emit behind it.
    [[nodiscard]] virtual bool first_pass_final(const PlannedRequest& problem) const noexcept = 0;
    /// One offset per transfer of `problem`. With `watched`, the first pass is that one;
    /// when its observer stops it the result is not to be used. `floor` is a horizon no
    /// schedule of the problem goes below: a search that reaches it stops.
    [[nodiscard]] virtual Offsets place(const PlannedRequest& problem, const Orderings& orderings,
                                        WatchedPass* watched = nullptr, std::uint64_t floor = 0) const = 0;
};

/// Each transfer at its earliest fit, busiest tiles first: one pass.
[[nodiscard]] std::unique_ptr<PlacementStrategy> first_fit_strategy();
/// The first fit (for transfers in paths and rings, then the schedule along them,
/// chain_schedule, and nothing more once it is known to be the shortest), then rounds of
/// packing the schedule to its end and back to its start,
/// from it and from up to eight more starts (starts.hpp) and, for a problem that repeats,
/// its quotient's schedule repeated, then by turns the branch and bound over the orders of
/// the quotient's spans, the searches over tile orders and around the tile that sets the
/// horizon, by ruin and recreate and, for small problems, over the orders of spans,
/// keeping the shortest; as far as the budget of `effort` (1 or more) goes.
[[nodiscard]] std::unique_ptr<PlacementStrategy> packing_strategy(unsigned effort);

/// The placement budget of `effort` (1 or more) for a problem of `roles` roles.
[[nodiscard]] std::uint64_t effort_budget(unsigned effort, std::uint64_t roles) noexcept;

/// Swaps spans along the critical path of `best`'s tile orders (a tabu search), keeping
/// the shortest schedule in `best`, while `budget` lasts and `best` is longer than `floor`.
/// A `seed` other than 0 first makes a few swaps drawn from it, to search elsewhere.
void search_tile_orders(const PlannedRequest& problem, const Orderings& orderings, Offsets& best,
                        std::int64_t& best_horizon, std::int64_t floor, std::uint64_t seed, Budget& budget);

/// Whether `problem` is small enough for SpanOrders.
[[nodiscard]] bool span_orders_searchable(const PlannedRequest& problem);

/// A branch and bound over which of two spans of a tile comes first, for small problems
/// (span_orders_searchable): one short search of the whole tree, then neighbourhoods of the
/// best schedule. It keeps its state from one search to the next, so that turns of it
/// continue one search.
class SpanOrders {
public:
    /// How the neighbourhoods of the best schedule are chosen (span_orders.cpp).
    enum class Windows : std::uint8_t {
        /// A stretch in time, the transfers of a few tiles, or any; a gain is a shorter
        /// schedule or one as short whose tiles end earlier in all.
        Mixed,
        /// The tiles nearest one that sets the horizon, all to end a cycle earlier, no other
        /// tile later than it did or than that: for problems where a few tiles set it.
        Deadlines,
    };
    /// The neighbourhoods for `problem`: deadline windows where its spans lie on many
    /// tiles (a halo over a 16 x 16 torus, a halo's quotient), the mixed ones on few (the
    /// small all-to-alls, where every tile ends near the horizon).
    [[nodiscard]] static Windows windows_for(const PlannedRequest& problem);
    SpanOrders(const PlannedRequest& problem, const Orderings& orderings, Windows windows = Windows::Mixed);
    ~SpanOrders();
    SpanOrders(const SpanOrders&) = delete;
    SpanOrders& operator=(const SpanOrders&) = delete;
    /// What one node of the search costs, in placements.
    [[nodiscard]] std::uint64_t node_cost() const noexcept;
    /// Searches from `best` (its horizon `best_horizon`), keeping the shortest schedule
    /// there, while `budget` lasts and `best` is longer than `floor`.
    void search(Offsets& best, std::int64_t& best_horizon, std::int64_t floor, Budget& budget);
    /// Whether the search has shown that no schedule is shorter than the best it was given.
    [[nodiscard]] bool proven() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// A search by ruin and recreate: a step takes out a few transfers
/// around the tile that sets the horizon and puts them back, each at its earliest fit among
/// the others, which stay; it keeps steps after which no tile ends later and no more end at
/// the horizon. It keeps its state from one search to the next.
class RuinRecreate {
public:
    RuinRecreate(const PlannedRequest& problem, const Orderings& orderings);
    ~RuinRecreate();
    RuinRecreate(const RuinRecreate&) = delete;
    RuinRecreate& operator=(const RuinRecreate&) = delete;
    /// Searches from `best` (its horizon `best_horizon`) or from where the last search
    /// stopped when `best` is no shorter, keeping the shortest schedule in `best`, while
    /// `budget` lasts and `best` is longer than `floor`.
    void search(Offsets& best, std::int64_t& best_horizon, std::int64_t floor, Budget& budget);

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// A schedule of a problem whose transfers form paths and rings: no orderings, no tile
/// holding more than two spans, no transfer sharing tiles with more than two others (a
/// shift, a ring shift, a transpose).
struct ChainSchedule {
    Offsets offsets;
    /// Whether no schedule of the problem is shorter (false only when a ring's steps allow
    /// a wait of 0 or less, or when the budget ran out within a ring).
    bool shortest = true;
};
/// The shortest schedule of such a problem (chains.cpp), paying `budget` a pass and about
/// two placements per transfer of each cut of a ring it tries; nothing for any other
/// problem, or when the budget does not hold it.
[[nodiscard]] std::optional<ChainSchedule> chain_schedule(const PlannedRequest& problem, const Orderings& orderings,
                                                          Budget& budget);

/// A problem that repeats (periodic.cpp): moving every tile on by a period (modulo one
/// more than the highest tile it holds) takes each transfer onto another of the problem,
/// its tiles in the same order. Its quotient holds one transfer per orbit of that move, on
/// the tiles of one period, each span the hull of the orbit's spans there; any schedule of
/// the quotient, repeated on every period (repeat_schedule), is one of the problem.
struct Quotient {
    PlannedRequest problem;
    std::vector<std::uint32_t> orbit_of;  ///< per transfer of the problem, its transfer in `problem`
};
/// The quotient of `problem` by its shortest period whose quotient has no transfer with two
/// spans on one tile and a lower bound no higher than the problem's; nothing when there is
/// none, when the problem has orderings or when two of its transfers hold the same tiles in
/// the same order.
[[nodiscard]] std::optional<Quotient> periodic_quotient(const PlannedRequest& problem, const Orderings& orderings);
/// The schedule `offsets` of the quotient, repeated on every period.
[[nodiscard]] Offsets repeat_schedule(const Quotient& quotient, const Offsets& offsets);

/// The branch and bound over the orders of a quotient's spans (SpanOrders by deadline
/// windows, when the quotient is small enough for it), from a schedule of the quotient;
/// each shorter one is repeated onto the problem. It keeps its state from one search to
/// the next.
class QuotientSearch {
public:
    QuotientSearch(Quotient quotient, Offsets offsets);
    ~QuotientSearch();
    QuotientSearch(const QuotientSearch&) = delete;
    QuotientSearch& operator=(const QuotientSearch&) = delete;
    /// Whether there is anything to search.
    [[nodiscard]] bool searchable() const noexcept;
    /// What one node of the search costs, in placements.
    [[nodiscard]] std::uint64_t node_cost() const noexcept;
    /// Searches the quotient while `budget` lasts and its schedule is longer than `floor`,
    /// keeping in `best` (a schedule of `problem`, its horizon `best_horizon`) the repeated
    /// schedule when that is shorter.
    void search(const PlannedRequest& problem, Offsets& best, std::int64_t& best_horizon, std::int64_t floor,
                Budget& budget);

private:
    Quotient quotient_;
    Orderings none_;
    Offsets offsets_;
    std::int64_t horizon_;
    std::unique_ptr<SpanOrders> span_orders_;
};

class Placer;
/// Moves the transfers around the tile that sets the horizon of `best` and places them
/// again, keeping every schedule no longer than the current one and the shortest in
/// `best`, while `budget` lasts and `best` is longer than `floor`; moves drawn from `seed`.
void search_around_horizon(Placer& placer, const PlannedRequest& problem, const Orderings& orderings, Offsets& best,
                           std::int64_t& best_horizon, std::int64_t floor, std::uint64_t seed, Budget& budget);

}  // namespace vandrel::detail::compile
