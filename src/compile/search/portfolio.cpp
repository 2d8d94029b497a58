// The portfolio of the schedule search: every step, in the order the steps run, with the
// share of the budget each may spend at a time and what its work costs; the effort budget;
// and the runner that hands the steps the incumbent. How the steps work is told in
// docs/compiler.md; each step's file holds its own limits.
//
// A step runs only while the incumbent is above its floor and budget is left. The steps
// marked Once run one after another, in the table's order; then those marked ByTurns take
// turns, in the table's order, round after round, until one proves that nothing shorter
// exists or a round takes no step. Every decision of whether a step takes part is made on
// the problem alone, so every effort runs the same steps, and a larger budget only lets
// the same sequence of steps run further: a higher effort never gives a longer schedule.
// Where the run has threads, the steps marked Once are made before the first turn, and
// helper threads do their work ahead (what depends on the problem alone) while the steps
// before them take their turns; each pays for it in its own turn as if it had done it
// there, so the words are the same on any number of threads.
#include "portfolio.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "../../common/parallel.hpp"
#include "exact/quotient_search.hpp"
#include "exact/span_order_branch_and_bound.hpp"
#include "local/around_horizon.hpp"
#include "local/packing.hpp"
#include "local/ruin_recreate.hpp"
#include "local/span_order_tabu.hpp"
#include "starts/heaviest_pairs.hpp"
#include "starts/list_schedule.hpp"
#include "starts/paths_and_rings_start.hpp"
#include "starts/quotient_start.hpp"
#include "starts/request_order.hpp"
#include "starts/rounds.hpp"
#include "step.hpp"
#include "watch.hpp"

namespace vandrel::detail::compile {
namespace {

// ---------------------------------------------------------------------------------------
// The effort budget, in placements (a pass over a problem costs its number of roles)
// ---------------------------------------------------------------------------------------

// Effort 1 places this many passes over the problem's roles ...
constexpr std::uint64_t PASSES = 64;
// ... and this many roles more, for small problems, whose planning and emission cost far
// more than a pass ...
constexpr std::uint64_t SMALL_PROBLEM_ROLES = std::uint64_t{1} << 14;
// ... but no more than this, so that a request of tens of thousands of roles and more
// compiles in a few times its first schedule's time. (Twice this finds shorter schedules
// only on all-to-alls among a hundred tiles and more, by a fifth of a percent, at half as
// much again of the compile's time.)
constexpr std::uint64_t MOST_ROLES = std::uint64_t{1} << 20;
// Yet a small problem, where a search costs milliseconds, is searched as far as this many
// placements or this many passes, whichever is less ...
constexpr std::uint64_t SMALL_PROBLEM_FLOOR = std::uint64_t{1} << 18;
constexpr std::uint64_t SMALL_PROBLEM_PASSES = 1024;
// ... and one of a few hundred roles (the exchanges of a few tiles, each run millions of
// times), where a placement costs tens of nanoseconds, as far as this many placements or
// passes, the placements fewer in proportion past a few hundred roles: at a few
// thousand roles this floor is below the one above.
constexpr std::uint64_t FEW_ROLES_FLOOR = std::uint64_t{1} << 19;
constexpr std::uint64_t FEW_ROLES_PASSES = 16384;
constexpr std::uint64_t FEW_ROLES_WORK = std::uint64_t{1} << 28;  // placements x roles
// ... and every problem gets at least this many passes, so that one past a million roles
// (all-to-all among all 1472 tiles) is searched too, in a few times its first schedule.
constexpr std::uint64_t LEAST_PASSES = 2;
// Each effort above 1 multiplies the budget by this.
constexpr std::uint64_t EFFORT_STEP = 8;

// ---------------------------------------------------------------------------------------
// Budget shares
// ---------------------------------------------------------------------------------------

// A problem that repeats is placed as its quotient within this share (1 / n) of effort 1's
// budget, the same at every effort.
constexpr std::uint64_t QUOTIENT_SHARE = 4;
// The searches take turns of this many passes ...
constexpr std::uint64_t SEARCH_TURN_PASSES = 32;
// ... the quotient's branch and bound turns this many times as long, first in each round ...
constexpr std::uint64_t QUOTIENT_TURNS = 4;
// ... and the branch and bound over span orders turns of this many nodes.
constexpr std::uint64_t SPAN_TURN_NODES = 1000;

// Once the budget is spent, the whole tree of span orders is searched from the schedule
// found, within this share (1 / n) of the budget more: a proof certifies it optimal.
constexpr std::uint64_t PROOF_SHARE = 2;
// Once the search has ended, deadlines above the floor are refuted within this share (1 /
// n) of what the effort gives beyond effort 1's budget, more again: nothing at effort 1.
constexpr std::uint64_t REFUTATION_SHARE = 4;

constexpr Share REST{Share::Of::Rest, 0};
constexpr Share units(std::uint64_t count) { return Share{Share::Of::Units, count}; }
constexpr Share effort_one_over(std::uint64_t divisor) { return Share{Share::Of::EffortOneFraction, divisor}; }
constexpr Share given_over(std::uint64_t divisor) { return Share{Share::Of::GivenFraction, divisor}; }

// ---------------------------------------------------------------------------------------
// What the steps' work costs, in placements
// ---------------------------------------------------------------------------------------

constexpr ListCosts LIST_COSTS{.looks_per_placement = 8};
constexpr TabuCosts TABU_COSTS{.evaluations_per_pass = 8};
constexpr AroundHorizonCosts AROUND_HORIZON_COSTS{.passes_per_step = 3};
constexpr RuinRecreateCosts RUIN_RECREATE_COSTS{
    .placements_per_role = 2, .spans_per_placement = 64, .tiles_per_placement = 64, .placements_per_step = 8};
constexpr BranchAndBoundCosts BRANCH_AND_BOUND_COSTS{.node_share = 16, .node_overhead = 32, .window_node_share = 6};

// ---------------------------------------------------------------------------------------
// When a step takes part, beyond what it decides itself
// ---------------------------------------------------------------------------------------

// The list schedule is a start only for problems of at most this many roles: it costs a
// few passes, and what it costs in time grows faster than its charge.
constexpr std::uint64_t MOST_ROLES_LISTED = std::uint64_t{1} << 18;
// Two of its weightings are made only where tiles hold at most this many roles each: each
// placement leaves the ranks of all the tile's other transfers to be made again, which
// costs far more time than the placements it is charged.
constexpr std::size_t MOST_ROLES_ON_TILE_LISTED = 64;

bool always(const Problem& /*problem*/) { return true; }
bool list_affordable(const Problem& problem) { return problem.planned.roles.size() <= MOST_ROLES_LISTED; }
// Not for problems the branch and bound searches, either: there the searches after the
// starts decide, and more starts only move where they go.
bool more_lists_pay(const Problem& problem) {
    return list_affordable(problem) && !span_order_searchable(problem.planned) &&
           most_roles_on_a_tile(problem.planned) <= MOST_ROLES_ON_TILE_LISTED;
}

// ---------------------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------------------

constexpr std::array STEPS{
    // Once each, in this order. The starts keep each schedule they make and offer it to the
    // incumbent; packing then improves each, the shortest first.
    PortfolioStep{"paths and rings", Runs::Once, REST, always, make_paths_and_rings_start},
    PortfolioStep{"quotient", Runs::Once, effort_one_over(QUOTIENT_SHARE), always, make_quotient_start},
    PortfolioStep{"heaviest pairs first", Runs::Once, REST, always, make_heaviest_pairs_start},
    PortfolioStep{"request order", Runs::Once, REST, always, make_request_order_start},
    PortfolioStep{"rounds", Runs::Once, REST, always, make_rounds_start},
    PortfolioStep{"alternating rounds", Runs::Once, REST, always, make_alternating_rounds_start},
    // No one weighting of the list schedule wins on every shape: counting sizes suits wide
    // multicasts, counting tails busy tiles that should send before they receive.
    PortfolioStep{
        "list schedule counting sizes", Runs::Once, REST, list_affordable,
        [](Run& run) { return make_list_schedule_start(run, {.start = 8, .tail = 0, .size_eighths = 4}, LIST_COSTS); }},
    PortfolioStep{
        "list schedule counting tails", Runs::Once, REST, list_affordable,
        [](Run& run) { return make_list_schedule_start(run, {.start = 8, .tail = 4, .size_eighths = 0}, LIST_COSTS); }},
    PortfolioStep{
        "list schedule counting a little of both", Runs::Once, REST, more_lists_pay,
        [](Run& run) { return make_list_schedule_start(run, {.start = 8, .tail = 1, .size_eighths = 4}, LIST_COSTS); }},
    PortfolioStep{"list schedule counting the start twice", Runs::Once, REST, more_lists_pay,
                  [](Run& run) {
                      return make_list_schedule_start(run, {.start = 16, .tail = 1, .size_eighths = 8}, LIST_COSTS);
                  }},
    PortfolioStep{"packing", Runs::Once, REST, always, make_packing},
    // By turns, round after round, each from the shortest schedule so far.
    PortfolioStep{"quotient's branch and bound", Runs::ByTurns, units(QUOTIENT_TURNS* SEARCH_TURN_PASSES), always,
                  [](Run& run) { return make_quotient_search(run, BRANCH_AND_BOUND_COSTS); }},
    PortfolioStep{"span order tabu search", Runs::ByTurns, units(SEARCH_TURN_PASSES), always,
                  [](Run& run) { return make_span_order_tabu(run, TABU_COSTS); }},
    PortfolioStep{"around the horizon", Runs::ByTurns, units(SEARCH_TURN_PASSES), always,
                  [](Run& run) { return make_around_horizon(run, AROUND_HORIZON_COSTS); }},
    PortfolioStep{"ruin and recreate", Runs::ByTurns, units(SEARCH_TURN_PASSES), always,
                  [](Run& run) { return make_ruin_recreate(run, RUIN_RECREATE_COSTS); }},
    PortfolioStep{"span order branch and bound", Runs::ByTurns, units(SPAN_TURN_NODES), always,
                  [](Run& run) { return make_span_order_branch_and_bound(run, BRANCH_AND_BOUND_COSTS); }},
    // At the end, beyond the budget.
    PortfolioStep{"span order proof", Runs::AtTheEnd, given_over(PROOF_SHARE), always,
                  [](Run& run) { return make_span_order_proof(run, BRANCH_AND_BOUND_COSTS); }},
    // Last, once the search has ended: the floor alone raised.
    PortfolioStep{"span order refutation", Runs::Last, given_over(REFUTATION_SHARE), always,
                  [](Run& run) { return make_span_order_refutation(run, BRANCH_AND_BOUND_COSTS); }},
};

// ---------------------------------------------------------------------------------------
// The runner
// ---------------------------------------------------------------------------------------

std::uint64_t share_of(const Share& share, const Step& step, const Run& run, std::uint64_t given) {
    switch (share.of) {
        case Share::Of::GivenFraction:
            return given / share.amount;
        case Share::Of::Units:
            return share.amount * step.unit(run);
        case Share::Of::EffortOneFraction:
            return effort_budget(1, run.pass()) / share.amount;
        case Share::Of::Rest:
            break;
    }
    return std::numeric_limits<std::uint64_t>::max();
}

// One turn of `step`: its share split from `budget`, what it did not use given back.
void take_turn(Step& step, const Share& share, Run& run, Incumbent& incumbent, Budget& budget) {
    Budget part = budget.split(share_of(share, step, run, 0));
    step.improve(incumbent, part);
    budget.give_back(part);
}

[[nodiscard]] bool stopped(const Incumbent& incumbent, const Budget& budget) {
    return incumbent.done() || budget.left() == 0;
}

// Why the steps stopped where `stopped` says they must.
SearchStop stop_of(const Incumbent& incumbent, const Watch* watch) {
    if (incumbent.done()) {
        return SearchStop::BoundMet;
    }
    if (watch != nullptr) {
        if (const std::optional<SearchStop> why = watch->why()) {
            return *why;
        }
    }
    return SearchStop::BudgetSpent;
}

// The steps that run at the end, each within a budget granted beyond `budget` (its share of
// `given`); BoundMet when one proves the incumbent the shortest there is.
std::optional<SearchStop> run_at_the_end(Run& run, Incumbent& incumbent, const Budget& budget, const Watch* watch,
                                         std::uint64_t given) {
    for (const PortfolioStep& entry : STEPS) {
        if (entry.runs != Runs::AtTheEnd || !entry.when(run.problem)) {
            continue;
        }
        const std::unique_ptr<Step> step = entry.make(run);
        if (!step->applies()) {
            continue;
        }
        // A budget of its own, watched as the search is.
        Budget granted = Budget(budget).split(0);
        granted.grant(share_of(entry.share, *step, run, given));
        step->improve(incumbent, granted);
        if (step->proven()) {
            incumbent.raise_floor(incumbent.horizon());
            return SearchStop::BoundMet;
        }
        if (watch != nullptr && watch->why()) {
            return watch->why();
        }
    }
    return std::nullopt;
}

// The steps that run last, once the search has ended, each within a budget granted beyond
// `budget` (its share of `beyond`, what the effort gave past effort 1's budget). They keep
// no schedule; BoundMet when one raises the floor to the horizon.
std::optional<SearchStop> run_last(Run& run, Incumbent& incumbent, const Budget& budget, const Watch* watch,
                                   std::uint64_t beyond) {
    for (const PortfolioStep& entry : STEPS) {
        if (entry.runs != Runs::Last || !entry.when(run.problem) || incumbent.done()) {
            continue;
        }
        const std::unique_ptr<Step> step = entry.make(run);
        if (!step->applies()) {
            continue;
        }
        Budget granted = Budget(budget).split(0);
        granted.grant(share_of(entry.share, *step, run, beyond));
        if (granted.left() == 0) {
            continue;
        }
        step->improve(incumbent, granted);
        if (watch != nullptr && watch->why()) {
            return watch->why();
        }
    }
    if (incumbent.done()) {
        return SearchStop::BoundMet;
    }
    return std::nullopt;
}

// The work ahead of the steps that run once (Step::works_ahead), done while the steps
// before them take their turns: helper threads take the steps' work in the table's order,
// and the runner, at a step's turn, does the work itself if no helper has taken it yet, or
// waits for the helper that has. A helper that made a start goes on to what the follower
// (the packing step, if the budget reaches it) works out ahead from it, once the start is
// free for its turn; the follower waits for that at its own turn. What each step pays at
// least is known better once its work is done (a list schedule's looks): once the steps
// before the follower pay more than the budget holds, the follower's work ahead ends.
// Work still going when the steps end is abandoned (ended at its next payment), and the
// helpers are joined.
class WorkAhead {
public:
    // `least`: what each of `steps` pays at least; `budget`: what they may pay at least
    // together for the follower's turn to be reached.
    WorkAhead(const Run& run, std::vector<Step*> steps, const std::vector<std::uint64_t>& least, Step* follower,
              std::uint64_t budget, const BudgetObserver* watched, std::size_t helpers)
        : run_(run),
          steps_(std::move(steps)),
          states_(steps_.size()),
          least_(least.size()),
          follower_(follower),
          budget_(budget),
          watched_(watched) {
        for (std::size_t item = 0; item < least.size(); ++item) {
            least_[item].store(least[item], std::memory_order_relaxed);
        }
        for (std::size_t helper = 0; helper < helpers; ++helper) {
            helpers_.emplace_back([this] {
                for (std::size_t item = 0; item < steps_.size() && !abandoned_.load(std::memory_order_relaxed);
                     ++item) {
                    if (take(item)) {
                        work(item, true);
                    }
                }
            });
        }
    }
    WorkAhead(const WorkAhead&) = delete;
    WorkAhead& operator=(const WorkAhead&) = delete;
    ~WorkAhead() {
        abandoned_.store(true, std::memory_order_relaxed);
        follower_ended_.store(true, std::memory_order_relaxed);
        helpers_.clear();
    }

    /// Before `step`'s turn: its work done, or, when it is not `needed` and no helper has
    /// taken it, never to be.
    void settle(const Step* step, bool needed) {
        const auto found = std::find(steps_.begin(), steps_.end(), step);
        if (found == steps_.end()) {
            return;
        }
        const auto item = static_cast<std::size_t>(found - steps_.begin());
        if (take(item)) {
            if (needed) {
                work(item, false);
            } else {
                done(item);
            }
            return;
        }
        while (states_[item].load(std::memory_order_acquire) != DONE) {
            states_[item].wait(TAKEN, std::memory_order_acquire);
        }
    }

private:
    static constexpr int WAITING = 0;
    static constexpr int TAKEN = 1;
    static constexpr int DONE = 2;

    [[nodiscard]] bool take(std::size_t item) noexcept {
        int waiting = WAITING;
        return states_[item].compare_exchange_strong(waiting, TAKEN, std::memory_order_acq_rel);
    }
    // The work of `item`; on a helper, then what the follower works out from its start.
    void work(std::size_t item, bool on_helper) {
        AheadObserver observer(watched_, &abandoned_);
        Budget unbounded(std::numeric_limits<std::uint64_t>::max(), &observer);
        steps_[item]->work_ahead(unbounded);
        if (follower_ != nullptr) {
            least_[item].store(steps_[item]->paid_at_least(run_), std::memory_order_relaxed);
            std::uint64_t reached = 0;
            for (const std::atomic<std::uint64_t>& least : least_) {
                reached += least.load(std::memory_order_relaxed);
            }
            if (reached > budget_) {
                follower_ended_.store(true, std::memory_order_relaxed);
            }
        }
        std::shared_ptr<StartAhead> from_start;
        if (Start* made = steps_[item]->made_ahead();
            made != nullptr && follower_ != nullptr && on_helper && !follower_ended_.load(std::memory_order_relaxed)) {
            from_start = made->ahead = follower_->ahead_from(*made);
        }
        done(item);  // the start is the turn's from here on
        if (from_start) {
            AheadObserver following(watched_, &follower_ended_);
            Budget again(std::numeric_limits<std::uint64_t>::max(), &following);
            from_start->work(again);
        }
    }
    void done(std::size_t item) noexcept {
        states_[item].store(DONE, std::memory_order_release);
        states_[item].notify_all();
    }

    const Run& run_;
    std::vector<Step*> steps_;
    std::vector<std::atomic<int>> states_;  // never resized: atomics stay put
    // What each step pays at least.
    std::vector<std::atomic<std::uint64_t>> least_;
    Step* follower_;
    std::uint64_t budget_;
    const BudgetObserver* watched_;
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> follower_ended_{false};
    std::vector<std::jthread> helpers_;
};

// The steps that run once, made before their turns, and their work ahead (ended and
// joined before the steps are destroyed).
struct OnceSteps {
    std::vector<std::unique_ptr<Step>> steps = std::vector<std::unique_ptr<Step>>(STEPS.size());
    std::optional<WorkAhead> ahead;
};

// The steps that run once, made into `made` by their places in the table, and the work
// ahead begun of those that `budget` can reach (what each pays at least summed over them,
// in the table's order), when the run has threads for it and some step has such work;
// else nothing.
void begin_work_ahead(Run& run, const Budget& budget, OnceSteps& made) {
    std::vector<std::unique_ptr<Step>>& once = made.steps;
    const std::size_t threads = thread_count(run.threads);
    if (threads <= 1) {
        return;
    }
    std::vector<Step*> ahead;
    std::vector<std::uint64_t> least;
    Step* follower = nullptr;
    std::uint64_t reached = 0;
    for (std::size_t index = 0; index < STEPS.size(); ++index) {
        if (STEPS[index].runs == Runs::Once && STEPS[index].when(run.problem)) {
            once[index] = STEPS[index].make(run);
            const bool from_starts = follower == nullptr && once[index]->works_ahead_from_starts();
            if (once[index]->works_ahead() || from_starts) {
                const std::uint64_t paid = once[index]->paid_at_least(run);
                reached += paid;
                if (reached > budget.left()) {
                    break;
                }
                if (from_starts) {
                    follower = once[index].get();
                } else {
                    ahead.push_back(once[index].get());
                    least.push_back(paid);
                }
            }
        }
    }
    if (ahead.empty()) {
        return;
    }
    const std::size_t helpers = std::min(threads - 1, ahead.size());
    // The follower's turn is reached when the budget holds what it and every step before it
    // pay at least.
    const std::uint64_t follower_budget =
        follower == nullptr ? 0 : budget.left() - std::min(budget.left(), follower->paid_at_least(run));
    made.ahead.emplace(run, std::move(ahead), least, follower, follower_budget, budget.observer(), helpers);
}

// The steps in the table's order within `budget`. Those that run at the end run once
// effort 1's budget is spent (`first`, of the `given` budget), or the whole budget when
// that is less, so that a search that effort 1 settles there ends with effort 1's words at
// every effort above; the quotient's own runs keep to their budget (`at_the_end` false).
SearchStop run_steps(Run& run, Incumbent& incumbent, Budget& budget, const Watch* watch, bool at_the_end,
                     OnceSteps& once_steps) {
    const std::uint64_t given = budget.left();
    const std::uint64_t first = std::min(given, effort_budget(1, run.pass()));
    bool ended = !at_the_end;
    // Whether the steps at the end are due, and then their verdict.
    const auto at_the_end_due = [&]() -> std::optional<SearchStop> {
        if (ended || given - budget.left() < first) {
            return std::nullopt;
        }
        ended = true;
        return run_at_the_end(run, incumbent, budget, watch, first);
    };
    // The search's verdict, once the steps at the end have had their run where it ended by
    // its budget or with nothing left to try.
    const auto finish = [&](SearchStop stop) {
        if (!ended && (stop == SearchStop::BudgetSpent || stop == SearchStop::NothingToTry)) {
            ended = true;
            return run_at_the_end(run, incumbent, budget, watch, first).value_or(stop);
        }
        return stop;
    };
    std::vector<std::unique_ptr<Step>>& once = once_steps.steps;
    std::optional<WorkAhead>& ahead = once_steps.ahead;
    for (std::size_t index = 0; index < STEPS.size(); ++index) {
        const PortfolioStep& entry = STEPS[index];
        if (entry.runs != Runs::Once || !entry.when(run.problem)) {
            continue;
        }
        if (stopped(incumbent, budget)) {
            return finish(stop_of(incumbent, watch));
        }
        const std::unique_ptr<Step> step = once[index] != nullptr ? std::move(once[index]) : entry.make(run);
        const bool applies = step->applies();
        if (ahead) {
            ahead->settle(step.get(), applies);
        }
        if (applies) {
            take_turn(*step, entry.share, run, incumbent, budget);
        }
    }
    ahead.reset();
    if (stopped(incumbent, budget)) {
        return finish(stop_of(incumbent, watch));
    }
    std::vector<std::pair<const PortfolioStep*, std::unique_ptr<Step>>> turns;
    for (const PortfolioStep& entry : STEPS) {
        if (entry.runs == Runs::ByTurns && entry.when(run.problem)) {
            turns.emplace_back(&entry, entry.make(run));
        }
    }
    while (!stopped(incumbent, budget)) {
        const std::uint64_t before = budget.left();
        for (const auto& [entry, step] : turns) {
            if (stopped(incumbent, budget)) {
                return finish(stop_of(incumbent, watch));
            }
            if (!step->applies()) {
                continue;
            }
            take_turn(*step, entry->share, run, incumbent, budget);
            if (step->proven()) {
                incumbent.raise_floor(incumbent.horizon());  // nothing shorter exists
                return SearchStop::BoundMet;
            }
            if (budget.left() > 0) {
                if (const std::optional<SearchStop> verdict = at_the_end_due();
                    verdict && (*verdict == SearchStop::BoundMet || (watch != nullptr && watch->why()))) {
                    return *verdict;
                }
            }
        }
        if (budget.left() == before) {
            return finish(SearchStop::NothingToTry);
        }
    }
    return finish(stop_of(incumbent, watch));
}

std::optional<Offsets> schedule_quotient(const PlannedRequest& quotient, std::int64_t floor, Budget& budget,
                                         unsigned threads);

// The steps from `schedule` (the first fit, or, with `place_first`, what it places while the
// steps' work ahead begins), which keeps the shortest schedule found; `watch`, when given,
// follows the incumbent.
SearchOutcome run_from(const Problem& problem, Placer& placer, Offsets& schedule, std::int64_t floor, Budget& budget,
                       Watch* watch, bool at_the_end, unsigned threads,
                       const std::function<Offsets()>* place_first = nullptr) {
    Run run = make_run(problem, placer, floor, threads);
    OnceSteps once;
    begin_work_ahead(run, budget, once);
    if (place_first != nullptr) {
        schedule = (*place_first)();
    }
    const std::int64_t horizon = placer.horizon(schedule);
    Incumbent incumbent(std::move(schedule), horizon, std::max(floor, static_cast<std::int64_t>(problem.simple_bound)));
    if (watch != nullptr) {
        watch->follow(&incumbent);
    }
    const std::uint64_t given = budget.left();
    SearchStop stop = run_steps(run, incumbent, budget, watch, at_the_end, once);
    once.ahead.reset();  // what no turn came to, abandoned
    if (at_the_end && stop != SearchStop::BoundMet && (watch == nullptr || !watch->why())) {
        const std::uint64_t first = std::min(given, effort_budget(1, run.pass()));
        stop = run_last(run, incumbent, budget, watch, given - first).value_or(stop);
    }
    if (watch != nullptr) {
        watch->report();
        watch->follow(nullptr);
    }
    const auto reached = static_cast<std::uint64_t>(std::min(incumbent.floor(), incumbent.horizon()));
    schedule = std::move(incumbent).take();
    return SearchOutcome{reached, stop};
}

// The quotient's first fit, paid for, then the steps (which find no quotient of a quotient).
std::optional<Offsets> schedule_quotient(const PlannedRequest& quotient, std::int64_t floor, Budget& budget,
                                         unsigned threads) {
    if (!budget.take(quotient.roles.size())) {
        return std::nullopt;
    }
    const Orderings none;
    const TileRoles by_tile = group_roles(quotient);
    const Problem problem = prepare_problem(quotient, none, by_tile, Preparing::ForBounds);
    Placer placer(quotient, none);
    Offsets offsets = first_fit(placer, quotient, none, nullptr);
    static_cast<void>(run_from(problem, placer, offsets, floor, budget, nullptr, false, threads));
    return offsets;
}

}  // namespace

std::span<const PortfolioStep> portfolio_steps() noexcept { return STEPS; }

Run make_run(const Problem& problem, Placer& placer, std::int64_t floor, unsigned threads) {
    return Run{.problem = problem,
               .placer = placer,
               .given_floor = floor,
               .schedule_quotient = &schedule_quotient,
               .starts = {},
               .quotient_schedule = std::nullopt,
               .threads = threads};
}

std::uint64_t effort_budget(unsigned effort, std::uint64_t roles) noexcept {
    const std::uint64_t few_roles =
        roles == 0 ? 0 : std::min({FEW_ROLES_FLOOR, FEW_ROLES_PASSES * roles, FEW_ROLES_WORK / roles});
    std::uint64_t budget =
        std::max({std::min(PASSES * roles + SMALL_PROBLEM_ROLES, MOST_ROLES),
                  std::min(SMALL_PROBLEM_FLOOR, SMALL_PROBLEM_PASSES * roles), few_roles, LEAST_PASSES * roles});
    for (unsigned level = 1; level < effort && budget < (std::uint64_t{1} << 60); ++level) {
        budget *= EFFORT_STEP;
    }
    return budget;
}

bool searched(unsigned effort, const PlannedRequest& problem) noexcept {
    const std::uint64_t roles = problem.roles.size();
    return effort > 0 && problem.transfer_count() > 0 && effort_budget(effort, roles) >= 2 * roles;
}

SearchOutcome search(const Problem& problem, Placer& placer, Offsets& schedule, std::uint64_t floor, unsigned effort,
                     Watch* watch, unsigned threads) {
    Budget budget(effort_budget(effort, problem.planned.roles.size()), watch);
    return run_from(problem, placer, schedule, static_cast<std::int64_t>(floor), budget, watch, true, threads);
}

SearchOutcome search(const Problem& problem, Placer& placer, const std::function<Offsets()>& place_first,
                     Offsets& schedule, std::uint64_t floor, unsigned effort, Watch* watch, unsigned threads) {
    Budget budget(effort_budget(effort, problem.planned.roles.size()), watch);
    return run_from(problem, placer, schedule, static_cast<std::int64_t>(floor), budget, watch, true, threads,
                    &place_first);
}

}  // namespace vandrel::detail::compile
