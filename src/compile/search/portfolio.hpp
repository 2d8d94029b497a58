// The schedule search: from the first fit, the steps of the portfolio in the order of its
// one table, within the budget of the effort asked for (portfolio.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "../model/schedule.hpp"
#include "../place/placer.hpp"
#include "../prepare/problem.hpp"
#include "step.hpp"

namespace vandrel::detail::compile {

/// When a step of the table runs: once, in the table's order; by turns after those; once
/// after the budget is spent (the search not stopped, the bound not met), within a budget
/// granted beyond it; or last, once the search has ended (not stopped, the bound not met),
/// within a share of what the effort gives beyond effort 1's budget, to raise the floor
/// alone.
enum class Runs : std::uint8_t { Once, ByTurns, AtTheEnd, Last };

/// What a step may spend at one go: all that is left, a number of the step's units
/// (Step::unit), effort 1's budget divided by `amount`, or (at the end) the run's own
/// budget, as it was given, divided by `amount`.
struct Share {
    enum class Of : std::uint8_t { Rest, Units, EffortOneFraction, GivenFraction } of;
    std::uint64_t amount;
};

/// One line of the portfolio's table.
struct PortfolioStep {
    std::string_view name;
    Runs runs;
    Share share;
    /// Whether the step takes part for the problem, beyond what the step decides itself.
    bool (*when)(const Problem&);
    std::unique_ptr<Step> (*make)(Run&);
};

/// The table: every step, in the order the steps run.
[[nodiscard]] std::span<const PortfolioStep> portfolio_steps() noexcept;

/// A run over `problem` (placed by `placer`) handed `floor`, with the portfolio's scheduler
/// of quotients, its steps' work ahead on as many as `threads` threads.
[[nodiscard]] Run make_run(const Problem& problem, Placer& placer, std::int64_t floor, unsigned threads = 1);

/// The placement budget of `effort` (1 or more) for a problem of `roles` roles.
[[nodiscard]] std::uint64_t effort_budget(unsigned effort, std::uint64_t roles) noexcept;

/// Whether `problem` is searched at `effort`: it has transfers and its budget holds two
/// passes. Otherwise the first fit is its schedule (a driver may emit behind that pass).
[[nodiscard]] bool searched(unsigned effort, const PlannedRequest& problem) noexcept;

/// How a search ended: the floor it reached (the floor it was handed or the problem's simple
/// bound, raised by what the steps proved: no schedule of the problem is shorter), and why
/// it stopped.
struct SearchOutcome {
    std::uint64_t floor = 0;
    SearchStop stop = SearchStop::NoSearch;
};

class Watch;

/// Shortens `schedule` (the first fit of `problem`, placed by `placer`) by the portfolio's
/// steps within the budget of `effort`, stopping at `floor` or at the problem's simple
/// bound, whichever is higher, or where `watch` (if any) ends it. The same problem, floor
/// and effort give the same schedule on any number of `threads` (which the steps' work
/// ahead of their turns may use while nothing watches), unless a deadline ends it.
SearchOutcome search(const Problem& problem, Placer& placer, Offsets& schedule, std::uint64_t floor, unsigned effort,
                     Watch* watch = nullptr, unsigned threads = 1);

/// The same search of the first fit that `place_first` places (with `placer`) into
/// `schedule` while the steps' work ahead begins on other threads.
SearchOutcome search(const Problem& problem, Placer& placer, const std::function<Offsets()>& place_first,
                     Offsets& schedule, std::uint64_t floor, unsigned effort, Watch* watch, unsigned threads);

}  // namespace vandrel::detail::compile
