// The one interface of the schedule search: every start and every search is a step that
// improves one incumbent within a budget, and one table (portfolio.cpp) orders the steps
// and owns their budget shares and costs. A step knows nothing of threads, emission or the
// other steps; what steps hand on to later ones (the starts made, the quotient's schedule)
// is kept in the run they share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "../model/schedule.hpp"
#include "../place/budget.hpp"
#include "../place/placer.hpp"
#include "../prepare/problem.hpp"

namespace vandrel::detail::compile {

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

/// The shortest schedule found so far, its horizon, and the floor: no schedule of the
/// problem is shorter than the floor, so a search that reaches it is done.
class Incumbent {
public:
    Incumbent(Offsets offsets, std::int64_t horizon, std::int64_t floor) noexcept
        : offsets_(std::move(offsets)), horizon_(horizon), floor_(floor) {}

    [[nodiscard]] const Offsets& offsets() const noexcept { return offsets_; }
    [[nodiscard]] std::int64_t horizon() const noexcept { return horizon_; }
    [[nodiscard]] std::int64_t floor() const noexcept { return floor_; }
    /// Whether the horizon is at the floor: nothing shorter exists.
    [[nodiscard]] bool done() const noexcept { return horizon_ <= floor_; }

    /// Keeps `offsets`, a schedule of `horizon`, when it is shorter; true when it is.
    bool offer(std::span<const std::int64_t> offsets, std::int64_t horizon) noexcept {
        if (horizon >= horizon_) {
            return false;
        }
        std::copy(offsets.begin(), offsets.end(), offsets_.begin());
        horizon_ = horizon;
        return true;
    }
    /// Raises the floor: a step has shown that nothing shorter than `floor` exists.
    void raise_floor(std::int64_t floor) noexcept { floor_ = std::max(floor_, floor); }

    /// The schedule, taken.
    [[nodiscard]] Offsets take() && noexcept { return std::move(offsets_); }

private:
    Offsets offsets_;
    std::int64_t horizon_;
    std::int64_t floor_;
};

/// What a later step works out ahead of its turn from a start that was made ahead (the
/// packing step's rounds), on a helper thread, while the start itself goes on to its turn;
/// the later step waits for what it needs of it at its turn.
class StartAhead {
public:
    StartAhead() = default;
    virtual ~StartAhead() = default;
    StartAhead(const StartAhead&) = delete;
    StartAhead& operator=(const StartAhead&) = delete;

    /// The work, paying from `unbounded` (ended where the compile is stopped, out of time or
    /// past the steps: what it leaves undone is then done in the turn); it tells the step
    /// waiting for it when it is finished, however it ends.
    virtual void work(Budget& unbounded) = 0;
};

/// One schedule a start made, with its horizon; and, for a start made ahead of its turn,
/// what a later step works out from it ahead of that step's turn.
struct Start {
    Offsets offsets;
    std::int64_t horizon = 0;
    std::shared_ptr<StartAhead> ahead;
};

/// Asks `budget`, every few thousand transfers a pass places, whether work ahead goes on:
/// a pass of work ahead ends as soon as the budget does.
class AskingBudget final : public PlacementObserver {
public:
    explicit AskingBudget(Budget& budget) noexcept : budget_(budget) {}
    [[nodiscard]] bool placed(std::size_t /*count*/) override { return budget_.left() > 0 && budget_.take(0); }

private:
    Budget& budget_;
};

/// The schedules the starts made, in the order made; the first is the incumbent's as it
/// stood before the first start. The packing step improves each, the shortest first.
class Starts {
public:
    /// Keeps `start` and offers it to `incumbent`.
    void add(Incumbent& incumbent, Start start) {
        seed(incumbent);
        incumbent.offer(start.offsets.span(), start.horizon);
        made_.push_back(std::move(start));
    }
    /// Every start, the shortest first (ties in the order made); the incumbent's schedule
    /// alone when no start was made.
    [[nodiscard]] std::vector<Start>& shortest_first(const Incumbent& incumbent) {
        seed(incumbent);
        // A few starts: insertion keeps the order of ties.
        for (std::size_t next = 1; next < made_.size(); ++next) {
            for (std::size_t at = next; at > 0 && made_[at].horizon < made_[at - 1].horizon; --at) {
                std::swap(made_[at], made_[at - 1]);
            }
        }
        return made_;
    }

private:
    void seed(const Incumbent& incumbent) {
        if (made_.empty()) {
            made_.push_back(Start{copied(incumbent.offsets().span()), incumbent.horizon(), nullptr});
        }
    }

    std::vector<Start> made_;
};

/// Schedules a quotient (its first fit, then the steps that make no quotient) within
/// `budget`, stopping at `floor` or at its own simple bound: what the quotient start runs;
/// nothing when the budget does not hold the first fit; with as many as `threads` threads
/// for the steps' work ahead. The portfolio hands it in, so that no step calls the
/// portfolio.
using ScheduleQuotient = std::optional<Offsets> (*)(const PlannedRequest& quotient, std::int64_t floor, Budget& budget,
                                                    unsigned threads);

/// What the steps of one run of the portfolio over one problem share.
struct Run {
    const Problem& problem;
    /// The pass machinery of `problem`.
    Placer& placer;
    /// The floor the portfolio was handed, before the problem's own simple bound.
    std::int64_t given_floor;
    ScheduleQuotient schedule_quotient;
    Starts starts;
    /// The quotient's schedule, once the quotient start has made it.
    std::optional<Offsets> quotient_schedule;
    /// How many threads the steps' work ahead of their turns may use (as the options count
    /// them: 0 for every core; 1, none ahead).
    unsigned threads = 1;

    /// A pass over the problem, in placements.
    [[nodiscard]] std::uint64_t pass() const noexcept { return problem.planned.roles.size(); }
};

/// A start or a search. The portfolio makes each step once per run, asks it whether it
/// applies, and hands it the incumbent and a share of the budget, once or by turns.
class Step {
public:
    Step() = default;
    virtual ~Step() = default;
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

    /// Whether the step can improve this problem (decided on the problem and on what the
    /// steps before it made, never on the budget: every effort runs the same steps).
    [[nodiscard]] virtual bool applies() const = 0;
    /// Improves `incumbent` within `budget`, never making it longer. A step may keep state
    /// from one turn to the next, so that its turns continue one search.
    virtual void improve(Incumbent& incumbent, Budget& budget) = 0;
    /// Whether the step has shown that nothing is shorter than the incumbent: the search
    /// then ends.
    [[nodiscard]] virtual bool proven() const noexcept { return false; }
    /// What one unit of the step's share costs, in placements: a pass, unless the step
    /// counts its work otherwise (the nodes of a branch and bound).
    [[nodiscard]] virtual std::uint64_t unit(const Run& run) const noexcept { return run.pass(); }
    /// Whether the step has work that depends on the problem alone (never on the incumbent,
    /// the budget or what other steps make), which work_ahead() can do before its turn,
    /// beside other steps' work ahead on other threads.
    [[nodiscard]] virtual bool works_ahead() const noexcept { return false; }
    /// The least the step's turn pays for that work, in placements: the runner works ahead
    /// only for the steps the budget can reach, so that little work is done for turns the
    /// budget never comes to. Asked again once the work is done ahead, when the step may
    /// know better.
    [[nodiscard]] virtual std::uint64_t paid_at_least(const Run& run) const noexcept { return run.pass(); }
    /// Does that work, once, before the step's turn, paying from `unbounded` (no limit, but
    /// ended where the compile is stopped or out of time: the turn then does the work
    /// itself). The turn pays for it what doing it there would have paid, so that the step
    /// makes the same whether its work was done ahead or not.
    virtual void work_ahead(Budget& /*unbounded*/) {}
    /// The start work_ahead() made, if it made one (nothing once the turn has taken it).
    [[nodiscard]] virtual Start* made_ahead() noexcept { return nullptr; }
    /// Whether the step works on the starts made before it, and can work out ahead of its
    /// turn what it does with one made ahead (ahead_from). The starts made ahead depend on
    /// the problem alone, and so does that work.
    [[nodiscard]] virtual bool works_ahead_from_starts() const noexcept { return false; }
    /// That work for `start`, made ahead, begun: what it needs of the start copied, so that
    /// the start may go on to its turn while a helper does the work. The step's turn
    /// finds it beside the start (Start::ahead).
    [[nodiscard]] virtual std::shared_ptr<StartAhead> ahead_from(const Start& /*start*/) { return nullptr; }
};

}  // namespace vandrel::detail::compile
