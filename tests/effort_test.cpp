// The placement effort: every level's schedules verify, a higher level never gives a
// longer schedule, and a level gives the same words on any number of threads and every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "compile_support.hpp"
#include "vandrel/workloads.hpp"

namespace vandrel {
namespace {

using workloads::SuiteCase;
using workloads::SuiteSize;

// Efforts 0 (the first schedule) to 2 on every Small suite case: each verifies, lies at or
// above the strong bound, and is no longer than the level below.
TEST(EffortTest, EveryLevelVerifiesAndNoneIsLongerThanTheOneBelow) {
    const Topology topology = Topology::c600();
    for (const SuiteCase& c : workloads::suite(SuiteSize::Small)) {
        SCOPED_TRACE(c.name);
        std::uint32_t previous = UINT32_MAX;
        for (unsigned effort = 0; effort <= 2; ++effort) {
            SCOPED_TRACE("effort " + std::to_string(effort));
            const auto exchange =
                compile_exchange(topology, c.transfers, CompileOptions{.threads = 1, .effort = effort});
            ASSERT_TRUE(compiled(exchange));
            EXPECT_TRUE(sound(topology, c.transfers, *exchange));
            EXPECT_LE(exchange->strong_lower_bound, exchange->horizon);
            EXPECT_LE(exchange->horizon, previous);
            previous = exchange->horizon;
        }
    }
}

// Effort 0 is the first schedule, as improve = false is; improve = false wins over any effort.
TEST(EffortTest, LevelZeroIsTheFirstSchedule) {
    const Topology topology = Topology::c600();
    const std::vector<Transfer> request = workloads::all_to_all(workloads::tile_range(0, 7), 16);
    const auto first = compile_exchange(topology, request, CompileOptions{.threads = 1, .improve = false});
    ASSERT_TRUE(compiled(first));
    EXPECT_EQ(compile_exchange(topology, request, CompileOptions{.threads = 1, .effort = 0}), first);
    EXPECT_EQ(compile_exchange(topology, request, CompileOptions{.threads = 1, .improve = false, .effort = MAX_EFFORT}),
              first);
    const auto searched = compile_exchange(topology, request, CompileOptions{.threads = 1});
    ASSERT_TRUE(compiled(searched));
    EXPECT_LT(searched->horizon, first->horizon);
}

// The search over tile orders reaches schedules no order of a pass gives: in a line of
// shifts and a 2 x 6 transpose, the proven optimum (the exact search's) needs a tile to
// wait for a transfer placed after the one it holds.
TEST(EffortTest, DefaultReachesTheOptimumWhereEveryPassFallsShort) {
    const Topology topology = Topology::c600();
    struct Case {
        std::string name;
        std::uint32_t first_fit;
        std::uint32_t optimum;
    };
    const std::vector<SuiteCase> cases = workloads::suite(SuiteSize::Small);
    for (const Case& want : {Case{"shift_line/8/64", 229, 224}, Case{"transpose/2x6/64", 237, 233}}) {
        SCOPED_TRACE(want.name);
        const auto found =
            std::find_if(cases.begin(), cases.end(), [&](const SuiteCase& c) { return c.name == want.name; });
        ASSERT_NE(found, cases.end());
        const auto first = compile_exchange(topology, found->transfers, CompileOptions{.threads = 1, .effort = 0});
        const auto searched = compile_exchange(topology, found->transfers);
        ASSERT_TRUE(compiled(first));
        ASSERT_TRUE(compiled(searched));
        EXPECT_EQ(first->horizon, want.first_fit);
        EXPECT_EQ(searched->horizon, want.optimum);
        EXPECT_TRUE(sound(topology, found->transfers, *searched));
    }
}

// The default effort gives the same exchange on 1, 2 and 8 threads and on every run, with
// orderings (a pipeline) and without (a halo, an all-to-all, a random multicast).
TEST(EffortTest, SameWordsOnAnyThreadsAndEveryRun) {
    const Topology topology = Topology::c600();
    std::vector<std::vector<Transfer>> requests;
    for (const SuiteCase& c : workloads::suite(SuiteSize::Small)) {
        if (c.name == "halo_torus4/4x4/64" || c.name == "pipeline_ring4/6/64" || c.name == "all_to_all/12/16") {
            requests.push_back(c.transfers);
        }
    }
    requests.push_back(workloads::random_multicast(7, 300, 6, 64, 48));
    // Large enough for threads: its list schedules work ahead side by side, and one of
    // them makes the schedule.
    const auto reduce_scatter = workloads::reduce_scatter(workloads::tile_range(0, 127), 16, 64);
    ASSERT_TRUE(reduce_scatter.has_value());
    requests.push_back(*reduce_scatter);
    ASSERT_EQ(requests.size(), 5U);
    for (const std::vector<Transfer>& request : requests) {
        const auto one = compile_exchange(topology, request, CompileOptions{.threads = 1});
        ASSERT_TRUE(compiled(one));
        for (const unsigned threads : {1U, 2U, 8U}) {
            EXPECT_EQ(compile_exchange(topology, request, CompileOptions{.threads = threads}), one)
                << threads << " threads";
        }
        // Watched too: the listener hears the search, which it does not change.
        std::size_t heard = 0;
        const auto hear = [](void* context, const CompileProgress& /*progress*/) {
            ++*static_cast<std::size_t*>(context);
        };
        EXPECT_EQ(
            compile_exchange(
                topology, request,
                CompileOptions{.threads = 8, .progress = hear, .progress_context = &heard, .progress_interval = {}}),
            one);
        EXPECT_GT(heard, 0U);
    }
}

// A compile that proves its schedule optimal stops there: a longer budget gives the same
// words. Every Small suite case the default effort proves is compiled again at the highest
// effort; those with paths and rings, pipelines and all-to-alls among four tiles are among
// them.
TEST(EffortTest, ABoundMetStopsTheSearchWithTheWordsOfAnyLongerBudget) {
    const Topology topology = Topology::c600();
    std::size_t proven = 0;
    for (const SuiteCase& c : workloads::suite(SuiteSize::Small)) {
        SCOPED_TRACE(c.name);
        const auto exchange = compile_exchange(topology, c.transfers);
        ASSERT_TRUE(compiled(exchange));
        EXPECT_LE(exchange->strong_lower_bound, exchange->certified_bound);
        EXPECT_LE(exchange->certified_bound, exchange->horizon);
        EXPECT_EQ(exchange->effort, DEFAULT_EFFORT);
        if (!exchange->proven_optimal()) {
            EXPECT_NE(exchange->stop, SearchStop::BoundMet);
            continue;
        }
        ++proven;
        EXPECT_EQ(exchange->stop, SearchStop::BoundMet);
        auto longest = compile_exchange(topology, c.transfers, CompileOptions{.effort = MAX_EFFORT});
        ASSERT_TRUE(compiled(longest));
        EXPECT_EQ(longest->effort, MAX_EFFORT);
        longest->effort = exchange->effort;
        EXPECT_EQ(*longest, *exchange);
    }
    EXPECT_GE(proven, 16U);  // among them the all-to-all of 16 words among tiles 0..3 and the 4-tile reduce-scatters
}

// Above the default effort, once the search has ended, deadlines above the floor are
// refuted: among tiles 0..5, one word each, effort 2 certifies more than the strong bound,
// which is all effort 1 certifies (it spends nothing past its search there), and never more
// than its own horizon.
TEST(EffortTest, AboveTheDefaultRefutedDeadlinesRaiseTheCertifiedBound) {
    const Topology topology = Topology::c600();
    const std::vector<Transfer> request = workloads::all_to_all(workloads::tile_range(0, 5), 1);
    const auto standard = compile_exchange(topology, request);
    ASSERT_TRUE(compiled(standard));
    ASSERT_FALSE(standard->proven_optimal());
    EXPECT_EQ(standard->certified_bound, standard->strong_lower_bound);
    const auto more = compile_exchange(topology, request, CompileOptions{.effort = 2});
    ASSERT_TRUE(compiled(more));
    EXPECT_GT(more->certified_bound, standard->certified_bound);
    EXPECT_LE(more->certified_bound, more->horizon);
    EXPECT_LE(more->horizon, standard->horizon);
}

// Effort 0 makes no search and says so; what it certifies is the strong bound.
TEST(EffortTest, LevelZeroSaysNoSearchWasMade) {
    const Topology topology = Topology::c600();
    const std::vector<Transfer> request = workloads::all_to_all(workloads::tile_range(0, 7), 16);
    const auto first = compile_exchange(topology, request, CompileOptions{.effort = 0});
    ASSERT_TRUE(compiled(first));
    EXPECT_EQ(first->stop, SearchStop::NoSearch);
    EXPECT_EQ(first->effort, 0U);
    EXPECT_EQ(first->certified_bound, first->strong_lower_bound);
    const auto searched = compile_exchange(topology, request);
    ASSERT_TRUE(compiled(searched));
    EXPECT_EQ(searched->stop, SearchStop::BudgetSpent);
    EXPECT_EQ(to_string(SearchStop::BudgetSpent), "budget spent");
}

}  // namespace
}  // namespace vandrel
