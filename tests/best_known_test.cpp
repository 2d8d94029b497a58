// The exact search of the benchmarks (bench/exact_search.hpp) and its data file
// (bench/best_known.json): on requests small enough to enumerate every order of every
// pair of spans, the search finds and proves the shortest schedule; every schedule it
// reports compiles to words that verify; every recorded best schedule still verifies,
// lies between the bounds and, when proven, is no longer than the compiler's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "best_known_file.hpp"
#include "exact_search.hpp"
#include "vandrel/compile.hpp"
#include "vandrel/workloads.hpp"

namespace {

using namespace vandrel;
namespace exact = bench::exact;

const Topology& c600() {
    static const Topology topology = Topology::c600();
    return topology;
}

// The shortest horizon by enumeration: every way to order every pair of spans that share
// a tile, the least offsets those orders and the orderings allow (longest paths, none when
// a cycle is positive), the shortest of their horizons. Shares nothing with the search.
// Nothing when there are more than `most` pairs.
std::optional<std::int64_t> shortest_by_enumeration(const exact::Problem& problem, std::size_t most) {
    struct Edge {
        std::size_t from;
        std::size_t to;
        std::int64_t lag;
    };
    struct Held {
        std::size_t transfer;
        exact::Span span;
    };
    std::vector<Held> held;
    for (std::size_t transfer = 0; transfer < problem.spans.size(); ++transfer) {
        for (const exact::Span& span : problem.spans[transfer]) {
            held.push_back(Held{transfer, span});
        }
    }
    std::vector<std::pair<Held, Held>> pairs;
    for (std::size_t a = 0; a < held.size(); ++a) {
        for (std::size_t b = a + 1; b < held.size(); ++b) {
            if (held[a].span.tile == held[b].span.tile && held[a].transfer != held[b].transfer) {
                pairs.emplace_back(held[a], held[b]);
            }
        }
    }
    if (pairs.size() > most) {
        return std::nullopt;
    }
    const std::size_t count = problem.spans.size();
    std::int64_t shortest = std::numeric_limits<std::int64_t>::max();
    for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << pairs.size()); ++mask) {
        std::vector<Edge> edges;
        for (const exact::Lag& lag : problem.lags) {
            edges.push_back(Edge{lag.from, lag.to, lag.lag});
        }
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            const auto& [first, second] = (mask >> k & 1U) != 0 ? std::pair{pairs[k].first, pairs[k].second}
                                                                : std::pair{pairs[k].second, pairs[k].first};
            edges.push_back(Edge{first.transfer, second.transfer, std::int64_t{first.span.end} - second.span.begin});
        }
        std::vector<std::int64_t> offset(count, 0);
        bool settled = false;
        for (std::size_t round = 0; round <= count && !settled; ++round) {
            settled = true;
            for (const Edge& edge : edges) {
                if (offset[edge.from] + edge.lag > offset[edge.to]) {
                    offset[edge.to] = offset[edge.from] + edge.lag;
                    settled = false;
                }
            }
        }
        if (!settled) {
            continue;  // a positive cycle: no offsets keep these orders
        }
        std::int64_t horizon = 0;
        for (std::size_t transfer = 0; transfer < count; ++transfer) {
            horizon = std::max(horizon, offset[transfer] + problem.extent[transfer]);
        }
        shortest = std::min(shortest, horizon);
    }
    return shortest;
}

// Small requests of every kind of ordering: random multicasts among three or four tiles,
// some sends `after` earlier transfers, some receives into the sender's own send buffer.
std::vector<std::vector<Transfer>> small_requests() {
    std::vector<std::vector<Transfer>> requests;
    const std::vector<std::uint16_t> near{0, 1, 2};
    const std::vector<std::uint16_t> far{0, 736, 1471, 100};
    for (std::uint64_t seed = 1; requests.size() < 40; ++seed) {
        std::uint64_t state = seed;
        const auto below = [&state](std::uint32_t bound) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<std::uint32_t>(state >> 33U) % bound;
        };
        const bool spread = below(2) == 1;
        std::vector<Transfer> request =
            workloads::random_multicast(seed, 3 + below(2), 2, 24, spread ? std::span(far) : std::span(near));
        for (std::size_t index = 1; index < request.size(); ++index) {
            if (below(3) == 0) {
                request[index].after.push_back(below(static_cast<std::uint32_t>(index)));
            }
        }
        if (below(2) == 0) {
            // One receive lands on its tile's send buffer: a memory ordering, or a refusal.
            Transfer& transfer = request[below(static_cast<std::uint32_t>(request.size()))];
            transfer.receivers[0].address = workloads::SEND_BASE;
        }
        if (compile_exchange(c600(), request)) {
            requests.push_back(std::move(request));
        }
    }
    return requests;
}

TEST(ExactSearch, FindsAndProvesTheShortestScheduleOfSmallRequests) {
    std::size_t shorter_than_first = 0;
    std::size_t with_orderings = 0;
    std::size_t enumerated = 0;
    for (const std::vector<Transfer>& request : small_requests()) {
        const auto problem = exact::make_problem(c600(), request);
        ASSERT_TRUE(problem.has_value()) << problem.error();
        const std::optional<std::int64_t> shortest = shortest_by_enumeration(*problem, 14);
        if (!shortest) {
            continue;
        }
        ++enumerated;
        with_orderings += problem->lags.empty() ? 0U : 1U;
        for (const exact::Branching branching : {exact::Branching::Critical, exact::Branching::Earliest}) {
            const auto solved = exact::solve(
                c600(), request, exact::Options{.seconds = 60, .branching = branching, .neighbourhood_share = 0});
            ASSERT_TRUE(solved.has_value()) << solved.error();
            EXPECT_TRUE(solved->best.proven);
            EXPECT_EQ(solved->best.horizon, *shortest) << "transfers: " << request.size();
            EXPECT_LE(solved->best.horizon, solved->compiled.horizon);
            EXPECT_GE(solved->best.horizon, solved->compiled.strong_lower_bound);
        }
        // The compiler's first schedule, before its searches.
        const auto first = compile_exchange(c600(), request, CompileOptions{.effort = 0});
        ASSERT_TRUE(first.has_value());
        shorter_than_first += *shortest < first->horizon ? 1U : 0U;
        // At every effort the certified bound lies between the strong bound and the shortest
        // schedule there is, and a schedule said to be optimal is that shortest one.
        for (unsigned effort = 0; effort <= 2; ++effort) {
            const auto compiled = compile_exchange(c600(), request, CompileOptions{.effort = effort});
            ASSERT_TRUE(compiled.has_value());
            EXPECT_LE(compiled->strong_lower_bound, compiled->certified_bound) << "effort " << effort;
            EXPECT_LE(std::int64_t{compiled->certified_bound}, *shortest) << "effort " << effort;
            if (compiled->proven_optimal()) {
                EXPECT_EQ(std::int64_t{compiled->horizon}, *shortest) << "effort " << effort;
            }
        }
    }
    // The requests are not all trivial: some have orderings, some a better schedule than
    // the first one.
    EXPECT_GE(enumerated, 20U);
    EXPECT_GT(with_orderings, 0U);
    EXPECT_GT(shorter_than_first, 0U);
}

TEST(ExactSearch, NeighbourhoodSearchReportsSchedulesThatVerify) {
    const std::vector<Transfer> request = workloads::all_to_all(workloads::tile_range(0, 5), 4);
    const auto solved = exact::solve(c600(), request, exact::Options{.seconds = 0.5, .neighbourhood_share = 0.8});
    ASSERT_TRUE(solved.has_value()) << solved.error();
    // The search starts from the compiler's schedule; how far it gets in its time depends on
    // the machine, so only that it is no longer is asked, and that what it reports verifies.
    EXPECT_LE(solved->best.horizon, solved->compiled.horizon);
    EXPECT_GE(solved->best.horizon, solved->best.root_bound);
    const auto again =
        exact::check_schedule(c600(), request, solved->best.offsets, static_cast<std::uint32_t>(solved->best.horizon));
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->horizon, solved->best.horizon);
}

TEST(ExactSearch, RefusesASchedulePutTogetherWrongly) {
    const std::vector<Transfer> request = workloads::all_to_all(workloads::tile_range(0, 3), 16);
    const auto problem = exact::make_problem(c600(), request);
    ASSERT_TRUE(problem.has_value());
    // Every transfer at offset 0: the receives of each tile overlap.
    const std::vector<std::uint32_t> together(request.size(), 0);
    EXPECT_FALSE(exact::horizon_of(*problem, together).has_value());
    EXPECT_FALSE(exact::check_schedule(c600(), request, together, 1000).has_value());
    // The compiler's schedule finished one cycle early does not verify.
    const auto compiled = compile_exchange(c600(), request);
    ASSERT_TRUE(compiled.has_value());
    const std::vector<std::uint32_t> offsets = exact::offsets_of(*problem, *compiled);
    EXPECT_TRUE(exact::check_schedule(c600(), request, offsets, compiled->horizon).has_value());
    EXPECT_FALSE(exact::check_schedule(c600(), request, offsets, compiled->horizon - 1).has_value());
}

// The data file: every entry names a request, its schedule keeps every rule and verifies
// at its horizon, which lies at or above the compiler's bounds; a proven one is no longer
// than the compiler's schedule, and the tiny proven ones are proven again by the search.
TEST(BestKnown, EveryRecordedScheduleVerifiesWithinTheBounds) {
    const auto recorded = exact::read_best_known(exact::BEST_KNOWN_PATH);
    ASSERT_TRUE(recorded.has_value()) << recorded.error();
    ASSERT_FALSE(recorded->empty());
    std::map<std::string, std::vector<Transfer>> requests;
    for (workloads::SuiteCase& c : workloads::suite(workloads::SuiteSize::Small)) {
        requests[c.name] = std::move(c.transfers);
    }
    std::size_t reproved = 0;
    for (const auto& [name, entry] : *recorded) {
        SCOPED_TRACE(name);
        const auto request = requests.find(name);
        ASSERT_NE(request, requests.end()) << "no such request";
        ASSERT_EQ(entry.transfers, request->second.size());
        const auto problem = exact::make_problem(c600(), request->second);
        ASSERT_TRUE(problem.has_value()) << problem.error();
        const auto horizon = exact::horizon_of(*problem, entry.offsets);
        ASSERT_TRUE(horizon.has_value()) << horizon.error();
        EXPECT_EQ(*horizon, entry.horizon);
        const auto checked =
            exact::check_schedule(c600(), request->second, entry.offsets, static_cast<std::uint32_t>(entry.horizon));
        EXPECT_TRUE(checked.has_value()) << checked.error();
        const auto compiled = compile_exchange(c600(), request->second);
        ASSERT_TRUE(compiled.has_value()) << compiled.error();
        EXPECT_GE(entry.horizon, std::int64_t{compiled->strong_lower_bound});
        EXPECT_GE(entry.horizon, std::int64_t{compiled->lower_bound});
        // No schedule is shorter than what the compile certifies, at any effort.
        for (unsigned effort = 0; effort <= 2; ++effort) {
            const auto at = compile_exchange(c600(), request->second, CompileOptions{.effort = effort});
            ASSERT_TRUE(at.has_value());
            EXPECT_GE(entry.horizon, std::int64_t{at->certified_bound}) << "effort " << effort;
        }
        EXPECT_GE(entry.horizon, entry.root_bound);
        if (entry.proven) {
            EXPECT_LE(entry.horizon, std::int64_t{compiled->horizon});
        }
        // A tiny proven one is proven again from the compiler's schedule by the complete
        // search alone, in few nodes.
        if (entry.proven && entry.transfers <= 24) {
            const auto solved = exact::solve(c600(), request->second,
                                             exact::Options{.seconds = 60, .nodes = 100000, .neighbourhood_share = 0});
            ASSERT_TRUE(solved.has_value()) << solved.error();
            EXPECT_TRUE(solved->best.proven);
            EXPECT_EQ(solved->best.horizon, entry.horizon);
            ++reproved;
        }
    }
    EXPECT_GT(reproved, 0U);
}

}  // namespace
