// The branch and bound over the orders of spans: on small requests whose shortest
// schedule is proven it finds that schedule and says so; every schedule it returns keeps
// the tiles' spans apart and the orderings; out of budget it changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../src/compile/model.hpp"
#include "../src/compile/placer.hpp"
#include "../src/compile/strategy.hpp"
#include "vandrel/workloads.hpp"

namespace vandrel::detail::compile {
namespace {

// A request planned, with its orderings (the after lists and the memory rules).
struct Problem {
    PlannedRequest planned;
    std::vector<Ordering> edges;
    Orderings orderings;
};

Problem problem_of(const std::vector<Transfer>& transfers) {
    auto planned = plan_request(Topology::c600(), transfers, 1);
    EXPECT_TRUE(planned.has_value());
    Problem problem{std::move(*planned), {}, {}};
    auto edges = order_transfers(transfers, problem.planned, group_roles(problem.planned), 1);
    EXPECT_TRUE(edges.has_value());
    problem.edges = std::move(*edges);
    problem.orderings = index_orderings(problem.planned.transfer_count(), problem.edges);
    return problem;
}

std::vector<Transfer> suite_case(const std::string& name) {
    for (workloads::SuiteCase& c : workloads::suite(workloads::SuiteSize::Small)) {
        if (c.name == name) {
            return std::move(c.transfers);
        }
    }
    ADD_FAILURE() << "no suite case " << name;
    return {};
}

// No two spans of a tile overlap and every ordering holds.
void expect_schedule(const Problem& problem, const Offsets& offsets) {
    struct Held {
        std::int64_t begin;
        std::int64_t end;
    };
    std::vector<std::vector<Held>> tiles(problem.planned.tile_count);
    for (const Role& role : problem.planned.roles) {
        const std::int64_t begin = offsets[role.transfer] + role.begin;
        EXPECT_GE(offsets[role.transfer], 0);
        tiles[role.tile].push_back(Held{begin, begin + role.length});
    }
    for (std::size_t tile = 0; tile < tiles.size(); ++tile) {
        std::vector<Held>& held = tiles[tile];
        std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.begin < b.begin; });
        for (std::size_t k = 1; k < held.size(); ++k) {
            EXPECT_LE(held[k - 1].end, held[k].begin) << "tile " << tile;
        }
    }
    for (const Ordering& edge : problem.edges) {
        EXPECT_GE(offsets[edge.to], offsets[edge.from] + edge.lag) << edge.from << " -> " << edge.to;
    }
}

// The first fit's schedule and its horizon.
std::pair<Offsets, std::int64_t> first_fit_of(const Problem& problem) {
    Placer placer(problem.planned, problem.orderings);
    Offsets offsets = first_fit(placer, problem.planned, problem.orderings, nullptr);
    const std::int64_t horizon = placer.horizon(offsets);
    return {std::move(offsets), horizon};
}

// Requests whose shortest schedule an exhaustive search proved (the benchmark's best
// known): from the first fit the search reaches it, and knows it is the shortest (the
// pipeline's first fit is already the shortest, under the orderings of its after lists).
TEST(SpanOrdersTest, FindsAndProvesTheShortestScheduleOfSmallRequests) {
    for (const auto& [name, shortest] : {std::pair{"all_to_all/4/1", 216}, std::pair{"all_to_all_spread/4/16", 361},
                                         std::pair{"transpose/2x6/64", 233}, std::pair{"pipeline_ring4/6/64", 1185}}) {
        SCOPED_TRACE(name);
        const Problem problem = problem_of(suite_case(name));
        ASSERT_TRUE(span_orders_searchable(problem.planned));
        auto [offsets, horizon] = first_fit_of(problem);
        ASSERT_GE(horizon, shortest);
        SpanOrders search(problem.planned, problem.orderings);
        Budget budget(std::uint64_t{1} << 24);
        search.search(offsets, horizon, 0, budget);
        EXPECT_EQ(horizon, shortest);
        EXPECT_TRUE(search.proven());
        EXPECT_EQ(static_cast<std::int64_t>(schedule_horizon(problem.planned, offsets.span())), horizon);
        expect_schedule(problem, offsets);
        EXPECT_GT(budget.left(), 0U);  // it stopped when it knew
    }
}

// Turns continue one search: each returns a schedule no longer than it was given, and a
// schedule that keeps every rule, here with the memory orderings of an in-place shift and
// the after lists of a pipeline.
TEST(SpanOrdersTest, TurnsKeepEveryRuleAndNeverLengthen) {
    for (const char* name : {"halo_torus4/3x6/64", "pipeline_line4/6/64", "shift_in_place/8/64", "matmul/4x4/64"}) {
        SCOPED_TRACE(name);
        const Problem problem = problem_of(suite_case(name));
        auto [offsets, horizon] = first_fit_of(problem);
        SpanOrders search(problem.planned, problem.orderings);
        for (int turn = 0; turn < 4 && !search.proven(); ++turn) {
            const std::int64_t before = horizon;
            Budget budget(400 * search.node_cost());
            search.search(offsets, horizon, 0, budget);
            EXPECT_LE(horizon, before);
            EXPECT_EQ(static_cast<std::int64_t>(schedule_horizon(problem.planned, offsets.span())), horizon);
            expect_schedule(problem, offsets);
        }
    }
}

// A search stops where it reaches the floor, and without the budget for one node it
// changes nothing and leaves nothing: a higher effort runs the same steps and then more.
TEST(SpanOrdersTest, StopsAtTheFloorAndOutOfBudget) {
    const Problem problem = problem_of(suite_case("all_to_all/8/16"));
    const auto [start, start_horizon] = first_fit_of(problem);
    {
        SpanOrders search(problem.planned, problem.orderings);
        Offsets offsets(start.size());
        std::copy(start.begin(), start.end(), offsets.begin());
        std::int64_t horizon = start_horizon;
        Budget budget(search.node_cost() - 1);
        search.search(offsets, horizon, 0, budget);
        EXPECT_EQ(horizon, start_horizon);
        EXPECT_TRUE(std::equal(offsets.begin(), offsets.end(), start.begin()));
        EXPECT_EQ(budget.left(), 0U);
        EXPECT_FALSE(search.proven());
    }
    SpanOrders search(problem.planned, problem.orderings);
    Offsets offsets(start.size());
    std::copy(start.begin(), start.end(), offsets.begin());
    std::int64_t horizon = start_horizon;
    const std::int64_t floor = start_horizon - 20;
    Budget budget(std::uint64_t{1} << 32);
    search.search(offsets, horizon, floor, budget);
    EXPECT_LE(horizon, floor);
    EXPECT_GT(budget.left(), 0U);
    expect_schedule(problem, offsets);
    // Given a schedule at the floor, a new search has nothing to do and leaves it as it is.
    const std::vector<std::int64_t> reached(offsets.begin(), offsets.end());
    const std::int64_t reached_horizon = horizon;
    SpanOrders fresh(problem.planned, problem.orderings);
    fresh.search(offsets, horizon, horizon, budget);
    EXPECT_EQ(horizon, reached_horizon);
    EXPECT_TRUE(std::equal(offsets.begin(), offsets.end(), reached.begin()));
}

// Only small problems are searched: a pair of spans per two roles of a tile grows with the
// square of its load.
TEST(SpanOrdersTest, OnlySmallProblemsAreSearchable) {
    EXPECT_TRUE(span_orders_searchable(problem_of(workloads::all_to_all(workloads::tile_range(0, 11), 16)).planned));
    EXPECT_FALSE(span_orders_searchable(problem_of(workloads::all_to_all(workloads::tile_range(0, 63), 16)).planned));
    EXPECT_FALSE(span_orders_searchable(
        problem_of(workloads::gather(workloads::tile_range(1, 300), 0, 16)).planned));  // 300 spans on one tile
    EXPECT_FALSE(span_orders_searchable(problem_of(workloads::broadcast(0, workloads::tile_range(1, 8), 64)).planned));
}

}  // namespace
}  // namespace vandrel::detail::compile
