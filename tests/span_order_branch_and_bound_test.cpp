// The branch and bound over span orders, with either kind of neighbourhood: on
// small requests whose shortest schedule is proven it finds that schedule and says so;
// every schedule it returns keeps the tiles' spans apart and the orderings; out of budget
// it changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "../src/compile/search/exact/span_order_branch_and_bound.hpp"
#include "search_fixture.hpp"

namespace vandrel::detail::compile {
namespace {

using search_fixture::expect_schedule;
using search_fixture::first_fit_incumbent;
using search_fixture::Prepared;
using search_fixture::suite_case;

using Windows = SpanOrderBranchAndBound::Windows;
constexpr BranchAndBoundCosts COSTS{16, 32, 6};

class SpanOrdersTest : public testing::TestWithParam<Windows> {};

INSTANTIATE_TEST_SUITE_P(Windows, SpanOrdersTest, testing::Values(Windows::Mixed, Windows::Deadlines),
                         [](const testing::TestParamInfo<Windows>& windows) {
                             return windows.param == Windows::Mixed ? "Mixed" : "Deadlines";
                         });

// Requests whose shortest schedule an exhaustive search proved (the benchmark's best
// known): from the first fit the search reaches it, and knows it is the shortest (the
// pipeline's first fit is already the shortest, under the orderings of its after lists).
TEST_P(SpanOrdersTest, FindsAndProvesTheShortestScheduleOfSmallRequests) {
    for (const auto& [name, shortest] : {std::pair{"all_to_all/4/1", 216}, std::pair{"all_to_all_spread/4/16", 361},
                                         std::pair{"transpose/2x6/64", 233}, std::pair{"pipeline_ring4/6/64", 1185}}) {
        SCOPED_TRACE(name);
        const Prepared problem(suite_case(name));
        ASSERT_TRUE(span_order_searchable(problem.planned));
        Incumbent incumbent = first_fit_incumbent(problem);
        ASSERT_GE(incumbent.horizon(), shortest);
        SpanOrderBranchAndBound search(problem.planned, problem.orderings, GetParam(), COSTS);
        Budget budget(std::uint64_t{1} << 24);
        search.search(incumbent, budget);
        EXPECT_EQ(incumbent.horizon(), shortest);
        EXPECT_TRUE(search.proven());
        EXPECT_EQ(static_cast<std::int64_t>(schedule_horizon(problem.planned, incumbent.offsets().span())),
                  incumbent.horizon());
        expect_schedule(problem, incumbent.offsets().span());
        EXPECT_GT(budget.left(), 0U);  // it stopped when it knew
    }
}

// Turns continue one search: each returns a schedule no longer than it was given, and a
// schedule that keeps every rule, here with the memory orderings of an in-place shift and
// the after lists of a pipeline.
TEST_P(SpanOrdersTest, TurnsKeepEveryRuleAndNeverLengthen) {
    for (const char* name : {"halo_torus4/3x6/64", "pipeline_line4/6/64", "shift_in_place/8/64", "matmul/4x4/64"}) {
        SCOPED_TRACE(name);
        const Prepared problem(suite_case(name));
        Incumbent incumbent = first_fit_incumbent(problem);
        SpanOrderBranchAndBound search(problem.planned, problem.orderings, GetParam(), COSTS);
        for (int turn = 0; turn < 4 && !search.proven(); ++turn) {
            const std::int64_t before = incumbent.horizon();
            Budget budget(400 * search.node_cost());
            search.search(incumbent, budget);
            EXPECT_LE(incumbent.horizon(), before);
            EXPECT_EQ(static_cast<std::int64_t>(schedule_horizon(problem.planned, incumbent.offsets().span())),
                      incumbent.horizon());
            expect_schedule(problem, incumbent.offsets().span());
        }
    }
}

// A search stops where it reaches the floor, and without the budget for one node it
// changes nothing and leaves nothing: a higher effort runs the same steps and then more.
TEST_P(SpanOrdersTest, StopsAtTheFloorAndOutOfBudget) {
    const Prepared problem(suite_case("all_to_all/8/16"));
    const auto [start, start_horizon] = search_fixture::first_fit_of(problem);
    {
        SpanOrderBranchAndBound search(problem.planned, problem.orderings, GetParam(), COSTS);
        Incumbent incumbent(copied(start.span()), start_horizon, 0);
        Budget budget(search.node_cost() - 1);
        search.search(incumbent, budget);
        EXPECT_EQ(incumbent.horizon(), start_horizon);
        EXPECT_TRUE(std::equal(start.begin(), start.end(), incumbent.offsets().begin()));
        EXPECT_EQ(budget.left(), 0U);
        EXPECT_FALSE(search.proven());
    }
    SpanOrderBranchAndBound search(problem.planned, problem.orderings, GetParam(), COSTS);
    const std::int64_t floor = start_horizon - 20;
    Incumbent incumbent(copied(start.span()), start_horizon, floor);
    Budget budget(std::uint64_t{1} << 32);
    search.search(incumbent, budget);
    EXPECT_LE(incumbent.horizon(), floor);
    EXPECT_GT(budget.left(), 0U);
    expect_schedule(problem, incumbent.offsets().span());
    // Given a schedule at the floor, a new search has nothing to do and leaves it as it is.
    const std::vector<std::int64_t> reached(incumbent.offsets().begin(), incumbent.offsets().end());
    const std::int64_t reached_horizon = incumbent.horizon();
    incumbent.raise_floor(reached_horizon);
    SpanOrderBranchAndBound fresh(problem.planned, problem.orderings, GetParam(), COSTS);
    fresh.search(incumbent, budget);
    EXPECT_EQ(incumbent.horizon(), reached_horizon);
    EXPECT_TRUE(std::equal(reached.begin(), reached.end(), incumbent.offsets().begin()));
}

// Deadline windows where the spans lie on many tiles (a halo over a 16 x 16 torus), the
// mixed neighbourhoods on few (an all-to-all among 12 tiles, a halo over 4 x 4).
TEST(SpanOrdersWindowsTest, DeadlineWindowsWhereTheSpansLieOnManyTiles) {
    EXPECT_EQ(SpanOrderBranchAndBound::windows_for(
                  Prepared(suite_case("halo_torus4/16x16/64", workloads::SuiteSize::Medium)).planned),
              Windows::Deadlines);
    EXPECT_EQ(SpanOrderBranchAndBound::windows_for(
                  Prepared(suite_case("halo_torus4/8x16/64", workloads::SuiteSize::Medium)).planned),
              Windows::Deadlines);
    EXPECT_EQ(SpanOrderBranchAndBound::windows_for(Prepared(suite_case("all_to_all/12/16")).planned), Windows::Mixed);
    EXPECT_EQ(SpanOrderBranchAndBound::windows_for(Prepared(suite_case("halo_torus4/4x4/64")).planned), Windows::Mixed);
}

// The whole tree of an all-to-all among four tiles is not searched through in its first
// 1000 nodes; a budget that ends after them, short of what one more node costs, ends the
// deadline windows before the first: the search returns the best it found, no longer than
// it was given and keeping every rule, spends the budget and proves nothing. A second
// search with the same budget gives the same schedule.
TEST(SpanOrdersWindowsTest, ABudgetEndingBeforeTheFirstWindowKeepsTheWholeTreesBest) {
    const Prepared problem(workloads::all_to_all(workloads::tile_range(0, 3), 16));
    const auto searched = [&] {
        Incumbent incumbent = first_fit_incumbent(problem);
        const std::int64_t before = incumbent.horizon();
        SpanOrderBranchAndBound search(problem.planned, problem.orderings, Windows::Deadlines, COSTS);
        Budget budget(1000 * search.node_cost() + search.node_cost() / 2);
        search.search(incumbent, budget);
        EXPECT_FALSE(search.proven());
        EXPECT_EQ(budget.left(), 0U);
        EXPECT_LE(incumbent.horizon(), before);
        EXPECT_EQ(static_cast<std::int64_t>(schedule_horizon(problem.planned, incumbent.offsets().span())),
                  incumbent.horizon());
        expect_schedule(problem, incumbent.offsets().span());
        return copied(incumbent.offsets().span());
    };
    const Offsets first = searched();
    const Offsets again = searched();
    EXPECT_TRUE(std::equal(first.begin(), first.end(), again.begin()));
}

// Refuting deadlines above the floor, with budget enough, raises it to the shortest
// schedule there is (proven by exhaustive search), far above the simple bound, while the
// incumbent keeps its schedule: what a compile says of its words changes, not the words.
TEST(SpanOrderRefutationTest, RaisesTheFloorToTheShortestScheduleAndKeepsTheWords) {
    for (const auto& [name, shortest] :
         {std::pair{"all_to_all/4/1", 216}, std::pair{"all_to_all/4/16", 331}, std::pair{"transpose/2x6/64", 233}}) {
        SCOPED_TRACE(name);
        const Prepared problem(suite_case(name));
        const auto simple = static_cast<std::int64_t>(problem.problem.simple_bound);
        ASSERT_LT(simple, shortest);
        search_fixture::Workspace workspace(problem, simple);
        const std::int64_t horizon = workspace.incumbent.horizon();
        ASSERT_GT(horizon, shortest);  // the first fit
        const std::vector<std::int64_t> words(workspace.incumbent.offsets().begin(),
                                              workspace.incumbent.offsets().end());
        const std::unique_ptr<Step> refutation = make_span_order_refutation(workspace.run, COSTS);
        ASSERT_TRUE(refutation->applies());
        Budget budget(std::uint64_t{1} << 26);
        refutation->improve(workspace.incumbent, budget);
        EXPECT_EQ(workspace.incumbent.floor(), shortest);
        EXPECT_EQ(workspace.incumbent.horizon(), horizon);
        EXPECT_TRUE(std::equal(words.begin(), words.end(), workspace.incumbent.offsets().begin()));
        EXPECT_GT(budget.left(), 0U);  // it stopped when it knew
    }
}

// Within a small budget the floor rises as far as the deadlines it refutes, never past the
// shortest schedule known; without the budget for one node it stays. Where the problem is
// too large for the branch and bound, the step does not apply.
TEST(SpanOrderRefutationTest, RaisesTheFloorAsFarAsItsBudgetGoes) {
    const Prepared matmul(suite_case("matmul/4x4/64"));
    constexpr std::int64_t strong = 946;  // the strong bound
    constexpr std::int64_t best_known = 1029;
    {
        search_fixture::Workspace workspace(matmul, strong);
        const std::unique_ptr<Step> refutation = make_span_order_refutation(workspace.run, COSTS);
        Budget budget(std::uint64_t{1} << 21);
        refutation->improve(workspace.incumbent, budget);
        EXPECT_GT(workspace.incumbent.floor(), strong);
        EXPECT_LE(workspace.incumbent.floor(), best_known);
        EXPECT_EQ(budget.left(), 0U);
    }
    {
        search_fixture::Workspace workspace(matmul, strong);
        const std::unique_ptr<Step> refutation = make_span_order_refutation(workspace.run, COSTS);
        Budget budget(1);
        refutation->improve(workspace.incumbent, budget);
        EXPECT_EQ(workspace.incumbent.floor(), strong);
    }
    const Prepared large(workloads::all_to_all(workloads::tile_range(0, 63), 16));
    search_fixture::Workspace workspace(large);
    EXPECT_FALSE(make_span_order_refutation(workspace.run, COSTS)->applies());
}

// Only small problems are searched: a pair of spans per two roles of a tile grows with the
// square of its load.
TEST(SpanOrdersSearchableTest, OnlySmallProblemsAreSearchable) {
    EXPECT_TRUE(span_order_searchable(Prepared(workloads::all_to_all(workloads::tile_range(0, 11), 16)).planned));
    EXPECT_FALSE(span_order_searchable(Prepared(workloads::all_to_all(workloads::tile_range(0, 63), 16)).planned));
    EXPECT_FALSE(span_order_searchable(
        Prepared(workloads::gather(workloads::tile_range(1, 300), 0, 16)).planned));  // 300 spans on one tile
    EXPECT_FALSE(span_order_searchable(Prepared(workloads::broadcast(0, workloads::tile_range(1, 8), 64)).planned));
}

}  // namespace
}  // namespace vandrel::detail::compile
