// The search by ruin and recreate, for requests too large for the branch and bound: it
// shortens a first fit, every schedule it returns keeps the tiles' spans apart and every
// ordering (the memory orderings of an in-place shift, the after lists of a pipeline),
// turns never lengthen, and it stops at the floor and out of budget, the same on every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "search_fixture.hpp"

namespace vandrel::detail::compile {
namespace {

using search_fixture::expect_schedule;
using search_fixture::first_fit_of;
using search_fixture::Problem;
using search_fixture::problem_of;
using search_fixture::suite_case;
using workloads::SuiteSize;

constexpr std::uint64_t TURN = std::uint64_t{1} << 17;

std::int64_t horizon_of(const Problem& problem, const Offsets& offsets) {
    return static_cast<std::int64_t>(schedule_horizon(problem.planned, offsets.span()));
}

// An all-to-all among 64 tiles in which every fifth transfer from the 64th on waits for the
// one 63 places before it (the previous sender's to the same place in its list): orderings
// the search must keep as it moves transfers, later ones as well as earlier.
std::vector<Transfer> all_to_all_with_after_lists() {
    std::vector<Transfer> transfers = suite_case("all_to_all/64/16", SuiteSize::Medium);
    for (std::uint32_t index = 64; index < transfers.size(); index += 5) {
        transfers[index].after = {index - 63};
    }
    return transfers;
}

// From the first fit, turns shorten the schedule and never lengthen it, and each keeps
// every rule: on halos, an all-to-all, a transpose, a line of shifts, and the all-to-all
// with after lists.
TEST(RuinRecreateTest, TurnsShortenTheFirstFitAndKeepEveryRule) {
    for (const char* name : {"halo_torus4/8x16/64", "halo_grid8/16x16/64", "all_to_all/64/16", "transpose/8x16/64",
                             "shift_line/256/64", "after lists"}) {
        SCOPED_TRACE(name);
        const std::string named(name);
        const Problem problem =
            problem_of(named == "after lists" ? all_to_all_with_after_lists() : suite_case(named, SuiteSize::Medium));
        ASSERT_EQ(problem.edges.empty(), named != "after lists");
        auto [offsets, horizon] = first_fit_of(problem);
        const std::int64_t first = horizon;
        RuinRecreate search(problem.planned, problem.orderings);
        for (int turn = 0; turn < 4; ++turn) {
            const std::int64_t before = horizon;
            Budget budget(TURN);
            search.search(offsets, horizon, 0, budget);
            EXPECT_LE(horizon, before);
            EXPECT_EQ(horizon_of(problem, offsets), horizon);
            expect_schedule(problem, offsets);
        }
        EXPECT_LT(horizon, first);
    }
}

// A search handed a shorter schedule than its own goes on from that one; handed a longer
// one, from where it stopped: either way the schedule it returns is no longer.
TEST(RuinRecreateTest, GoesOnFromTheShorterSchedule) {
    const Problem problem = problem_of(suite_case("halo_torus4/8x16/64", SuiteSize::Medium));
    auto [offsets, horizon] = first_fit_of(problem);
    const Offsets first = [&] {
        Offsets copy(offsets.size());
        std::copy(offsets.begin(), offsets.end(), copy.begin());
        return copy;
    }();
    const std::int64_t first_horizon = horizon;
    RuinRecreate search(problem.planned, problem.orderings);
    Budget budget(TURN);
    search.search(offsets, horizon, 0, budget);
    ASSERT_LT(horizon, first_horizon);
    // Handed the longer first fit again, it answers with its own shorter schedule.
    Offsets again(first.size());
    std::copy(first.begin(), first.end(), again.begin());
    std::int64_t again_horizon = first_horizon;
    Budget more(TURN);
    search.search(again, again_horizon, 0, more);
    EXPECT_LE(again_horizon, horizon);
    EXPECT_EQ(horizon_of(problem, again), again_horizon);
    expect_schedule(problem, again);
}

// Without the budget for one step it changes nothing; it stops at the floor; and the same
// problem and budget give the same schedule on every run.
TEST(RuinRecreateTest, StopsAtTheFloorAndOutOfBudgetTheSameOnEveryRun) {
    const Problem problem = problem_of(suite_case("all_to_all/64/16", SuiteSize::Medium));
    const std::pair<Offsets, std::int64_t> first_fit = first_fit_of(problem);
    const Offsets& start = first_fit.first;
    const std::int64_t start_horizon = first_fit.second;
    const auto run = [&](std::uint64_t roles, std::int64_t floor) {
        Offsets offsets(start.size());
        std::copy(start.begin(), start.end(), offsets.begin());
        std::int64_t horizon = start_horizon;
        RuinRecreate search(problem.planned, problem.orderings);
        Budget budget(roles);
        search.search(offsets, horizon, floor, budget);
        return std::tuple{std::vector<std::int64_t>(offsets.begin(), offsets.end()), horizon, budget.left()};
    };
    const auto [unchanged, unchanged_horizon, nothing_left] = run(1, 0);
    EXPECT_EQ(unchanged_horizon, start_horizon);
    EXPECT_TRUE(std::equal(unchanged.begin(), unchanged.end(), start.begin()));
    const auto [once, once_horizon, once_left] = run(4 * TURN, 0);
    const auto [twice, twice_horizon, twice_left] = run(4 * TURN, 0);
    EXPECT_LT(once_horizon, start_horizon);
    EXPECT_EQ(once_horizon, twice_horizon);
    EXPECT_EQ(once, twice);
    const std::int64_t floor = start_horizon - 10;
    EXPECT_EQ(once_left, 0U);
    const auto [floored, floored_horizon, floored_left] = run(4 * TURN, floor);
    EXPECT_LE(floored_horizon, floor);
    EXPECT_GT(floored_left, 0U);  // it stopped there
    const auto [at_floor, at_floor_horizon, at_floor_left] = run(4 * TURN, start_horizon);
    EXPECT_TRUE(std::equal(at_floor.begin(), at_floor.end(), start.begin()));
}

}  // namespace
}  // namespace vandrel::detail::compile
