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

#include "../src/compile/search/local/ruin_recreate.hpp"
#include "search_fixture.hpp"

namespace vandrel::detail::compile {
namespace {

using search_fixture::expect_schedule;
using search_fixture::first_fit_incumbent;
using search_fixture::Prepared;
using search_fixture::suite_case;
using workloads::SuiteSize;

constexpr std::uint64_t TURN = std::uint64_t{1} << 17;
constexpr RuinRecreateCosts COSTS{2, 64, 64, 8};

std::int64_t horizon_of(const Prepared& problem, const Offsets& offsets) {
    return search_fixture::horizon_of(problem.planned, offsets.span());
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
        const Prepared problem(named == "after lists" ? all_to_all_with_after_lists()
                                                      : suite_case(named, SuiteSize::Medium));
        ASSERT_EQ(problem.edges.empty(), named != "after lists");
        Incumbent incumbent = first_fit_incumbent(problem);
        const std::int64_t first = incumbent.horizon();
        RuinRecreate search(problem.problem, COSTS);
        for (int turn = 0; turn < 4; ++turn) {
            const std::int64_t before = incumbent.horizon();
            Budget budget(TURN);
            search.search(incumbent, budget);
            EXPECT_LE(incumbent.horizon(), before);
            EXPECT_EQ(horizon_of(problem, incumbent.offsets()), incumbent.horizon());
            expect_schedule(problem, incumbent.offsets().span());
        }
        EXPECT_LT(incumbent.horizon(), first);
    }
}

// A search handed a shorter schedule than its own goes on from that one; handed a longer
// one, from where it stopped: either way the schedule it returns is no longer.
TEST(RuinRecreateTest, GoesOnFromTheShorterSchedule) {
    const Prepared problem(suite_case("halo_torus4/8x16/64", SuiteSize::Medium));
    Incumbent incumbent = first_fit_incumbent(problem);
    const Offsets first = copied(incumbent.offsets().span());
    const std::int64_t first_horizon = incumbent.horizon();
    RuinRecreate search(problem.problem, COSTS);
    Budget budget(TURN);
    search.search(incumbent, budget);
    ASSERT_LT(incumbent.horizon(), first_horizon);
    // Handed the longer first fit again, it answers with its own shorter schedule.
    Incumbent again(copied(first.span()), first_horizon, 0);
    Budget more(TURN);
    search.search(again, more);
    EXPECT_LE(again.horizon(), incumbent.horizon());
    EXPECT_EQ(horizon_of(problem, again.offsets()), again.horizon());
    expect_schedule(problem, again.offsets().span());
}

// Without the budget for one step it changes nothing; it stops at the floor; and the same
// problem and budget give the same schedule on every run.
TEST(RuinRecreateTest, StopsAtTheFloorAndOutOfBudgetTheSameOnEveryRun) {
    const Prepared problem(suite_case("all_to_all/64/16", SuiteSize::Medium));
    const std::pair<Offsets, std::int64_t> first_fit = search_fixture::first_fit_of(problem);
    const Offsets& start = first_fit.first;
    const std::int64_t start_horizon = first_fit.second;
    const auto run = [&](std::uint64_t roles, std::int64_t floor) {
        Incumbent incumbent(copied(start.span()), start_horizon, floor);
        RuinRecreate search(problem.problem, COSTS);
        Budget budget(roles);
        search.search(incumbent, budget);
        return std::tuple{std::vector<std::int64_t>(incumbent.offsets().begin(), incumbent.offsets().end()),
                          incumbent.horizon(), budget.left()};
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
