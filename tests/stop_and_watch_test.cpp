// A compile can be stopped and watched: a cancel flag set before or during the search, or a
// deadline that has passed, ends it with the best schedule found so far, which verifies;
// a progress listener hears the search advance; and a watch that ends nothing changes no
// word.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "compile_support.hpp"
#include "vandrel/workloads.hpp"

namespace vandrel {
namespace {

const Topology& c600() {
    static const Topology topology = Topology::c600();
    return topology;
}

// A request the default effort searches until its budget is spent.
const std::vector<Transfer>& searched_request() {
    static const std::vector<Transfer> request = workloads::all_to_all(workloads::tile_range(0, 11), 16);
    return request;
}

struct Heard {
    std::vector<CompileProgress> reports;
    std::atomic<bool>* cancel_on_first = nullptr;
};

void hear(void* context, const CompileProgress& progress) {
    auto* heard = static_cast<Heard*>(context);
    heard->reports.push_back(progress);
    if (heard->cancel_on_first != nullptr) {
        heard->cancel_on_first->store(true);
    }
}

TEST(StopAndWatchTest, ACancelledSearchReturnsTheBestScheduleSoFar) {
    const auto first = compile_exchange(c600(), searched_request(), CompileOptions{.threads = 1, .effort = 0});
    const auto whole = compile_exchange(c600(), searched_request(), CompileOptions{.threads = 1});
    ASSERT_TRUE(compiled(first));
    ASSERT_TRUE(compiled(whole));
    ASSERT_EQ(whole->stop, SearchStop::BudgetSpent);
    // Set before the compile: no step is paid for, the first schedule stands.
    std::atomic<bool> cancel{true};
    const auto stopped_at_once =
        compile_exchange(c600(), searched_request(), CompileOptions{.threads = 1, .cancel = &cancel});
    ASSERT_TRUE(compiled(stopped_at_once));
    EXPECT_EQ(stopped_at_once->stop, SearchStop::Stopped);
    EXPECT_EQ(stopped_at_once->horizon, first->horizon);
    EXPECT_TRUE(sound(c600(), searched_request(), *stopped_at_once));
    // Set by the listener at its first report: the search ends part of the way.
    std::atomic<bool> later{false};
    Heard heard{.reports = {}, .cancel_on_first = &later};
    const auto stopped_later = compile_exchange(
        c600(), searched_request(),
        CompileOptions{
            .threads = 1, .cancel = &later, .progress = hear, .progress_context = &heard, .progress_interval = {}});
    ASSERT_TRUE(compiled(stopped_later));
    EXPECT_EQ(stopped_later->stop, SearchStop::Stopped);
    EXPECT_LE(stopped_later->horizon, first->horizon);
    EXPECT_GE(stopped_later->horizon, whole->horizon);
    EXPECT_LE(stopped_later->certified_bound, stopped_later->horizon);
    EXPECT_TRUE(sound(c600(), searched_request(), *stopped_later));
    ASSERT_FALSE(heard.reports.empty());
    EXPECT_LT(heard.reports.back().placements, heard.reports.back().budget);
}

// Cancels once the placements reach the budget over `share`.
struct CancelPast {
    std::uint64_t share = 1;
    std::atomic<bool>* cancel = nullptr;
};

void cancel_past(void* context, const CompileProgress& progress) {
    auto* past = static_cast<CancelPast*>(context);
    if (progress.placements >= progress.budget / past->share) {
        past->cancel->store(true);
    }
}

// A cancel set once the search has made a given share of its placements ends it at the
// same place on every run: here once effort 1's budget is spent at effort 2, as the
// exhaustive search that runs then over the span orders of all-to-all among 6 tiles
// begins. The schedule so far verifies, and is no longer than the first.
TEST(StopAndWatchTest, ACancelAtAPlacementCountEndsTheSearchAtTheSamePlaceOnEveryRun) {
    const std::vector<Transfer> request = workloads::all_to_all(workloads::tile_range(0, 5), 4);
    const auto first = compile_exchange(c600(), request, CompileOptions{.threads = 1, .effort = 0});
    ASSERT_TRUE(compiled(first));
    const auto stopped = [&] {
        std::atomic<bool> cancel{false};
        CancelPast past{.share = 8, .cancel = &cancel};
        return compile_exchange(c600(), request,
                                CompileOptions{.threads = 1,
                                               .effort = 2,
                                               .cancel = &cancel,
                                               .progress = cancel_past,
                                               .progress_context = &past,
                                               .progress_interval = {}});
    };
    const auto once = stopped();
    const auto again = stopped();
    ASSERT_TRUE(compiled(once));
    ASSERT_TRUE(compiled(again));
    EXPECT_EQ(once->stop, SearchStop::Stopped);
    EXPECT_EQ(*once, *again);
    EXPECT_LT(once->horizon, first->horizon);
    EXPECT_TRUE(sound(c600(), request, *once));
}

TEST(StopAndWatchTest, APassedDeadlineEndsTheSearch) {
    const auto late = compile_exchange(
        c600(), searched_request(),
        CompileOptions{.threads = 1, .deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1)});
    ASSERT_TRUE(compiled(late));
    // The clock is read every few payments: a few steps may be made first.
    EXPECT_EQ(late->stop, SearchStop::TimeLimit);
    EXPECT_TRUE(sound(c600(), searched_request(), *late));
    // A deadline far off ends nothing: the words are the search's own.
    const auto whole = compile_exchange(c600(), searched_request(), CompileOptions{.threads = 1});
    auto far = compile_exchange(
        c600(), searched_request(),
        CompileOptions{.threads = 1, .deadline = std::chrono::steady_clock::now() + std::chrono::hours(1)});
    ASSERT_TRUE(compiled(far));
    EXPECT_EQ(*far, *whole);
}

TEST(StopAndWatchTest, TheListenerHearsTheSearchAdvanceAndChangesNoWord) {
    Heard heard;
    const std::atomic<bool> never{false};
    const auto watched = compile_exchange(
        c600(), searched_request(),
        CompileOptions{
            .threads = 1, .cancel = &never, .progress = hear, .progress_context = &heard, .progress_interval = {}});
    const auto unwatched = compile_exchange(c600(), searched_request(), CompileOptions{.threads = 1});
    ASSERT_TRUE(compiled(watched));
    ASSERT_TRUE(compiled(unwatched));
    EXPECT_EQ(*watched, *unwatched);
    ASSERT_GE(heard.reports.size(), 2U);
    for (std::size_t at = 1; at < heard.reports.size(); ++at) {
        const CompileProgress& before = heard.reports[at - 1];
        const CompileProgress& now = heard.reports[at];
        EXPECT_GE(now.placements, before.placements);
        EXPECT_LE(now.horizon, before.horizon);
        EXPECT_LE(now.certified_bound, now.horizon);
        EXPECT_EQ(now.budget, before.budget);
    }
    // The last report is the search's end: its horizon is the compile's.
    EXPECT_EQ(heard.reports.back().horizon, watched->horizon);
    EXPECT_EQ(heard.reports.back().certified_bound, watched->certified_bound);
    EXPECT_EQ(to_string(SearchStop::Stopped), "stopped");
    EXPECT_EQ(to_string(SearchStop::TimeLimit), "time limit");
}

// A request holding a cycle of orderings that fits (an in-place swap of tiles 0 and 736,
// which also copy to tile 6) is searched with the cycle as one group: the listener hears
// that search too, and it ends where the unwatched one does.
TEST(StopAndWatchTest, TheSearchOfACycleAsOneGroupIsWatched) {
    std::vector<Transfer> request{
        Transfer{0, 1, 0x20000, {{736, 0x20000}, {6, 0x80000}}, {}},
        Transfer{736, 1, 0x20000, {{0, 0x20000}, {6, 0x80100}}, {}},
    };
    for (Transfer& transfer : workloads::all_to_all(workloads::tile_range(20, 22), 4)) {
        request.push_back(std::move(transfer));
    }
    Heard heard;
    const std::atomic<bool> never{false};
    const auto watched = compile_exchange(
        c600(), request,
        CompileOptions{
            .threads = 1, .cancel = &never, .progress = hear, .progress_context = &heard, .progress_interval = {}});
    const auto unwatched = compile_exchange(c600(), request, CompileOptions{.threads = 1});
    ASSERT_TRUE(compiled(watched));
    ASSERT_TRUE(compiled(unwatched));
    EXPECT_EQ(*watched, *unwatched);
    EXPECT_NE(watched->stop, SearchStop::NoSearch);
    EXPECT_TRUE(sound(c600(), request, *watched));
    ASSERT_FALSE(heard.reports.empty());
    EXPECT_EQ(heard.reports.back().horizon, watched->horizon);
    // Cancelled before the compile: the cycle's first schedule stands, and verifies.
    const std::atomic<bool> cancel{true};
    const auto stopped = compile_exchange(c600(), request, CompileOptions{.threads = 1, .cancel = &cancel});
    const auto first = compile_exchange(c600(), request, CompileOptions{.threads = 1, .effort = 0});
    ASSERT_TRUE(compiled(stopped));
    ASSERT_TRUE(compiled(first));
    EXPECT_EQ(stopped->stop, SearchStop::Stopped);
    EXPECT_EQ(stopped->horizon, first->horizon);
    EXPECT_TRUE(sound(c600(), request, *stopped));
}

}  // namespace
}  // namespace vandrel
