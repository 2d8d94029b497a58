// The steps of the search that have no test file of their own: the start along paths and
// rings, heaviest pairs first, the starts kept and packed shortest first, the tabu search
// over span orders and the search around the horizon, each on requests whose answer is
// known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "../src/compile/search/local/around_horizon.hpp"
#include "../src/compile/search/local/packing.hpp"
#include "../src/compile/search/local/span_order_tabu.hpp"
#include "../src/compile/search/starts/heaviest_pairs.hpp"
#include "../src/compile/search/starts/list_schedule.hpp"
#include "../src/compile/search/starts/paths_and_rings_start.hpp"
#include "../src/compile/search/starts/request_order.hpp"
#include "search_fixture.hpp"

namespace vandrel::detail::compile {
namespace {

using search_fixture::expect_schedule;
using search_fixture::first_fit_incumbent;
using search_fixture::horizon_of;
using search_fixture::Prepared;
using search_fixture::step_named;
using search_fixture::suite_case;
using search_fixture::Workspace;

constexpr TabuCosts TABU{8};
constexpr AroundHorizonCosts AROUND{3};
constexpr std::uint64_t PLENTY = std::uint64_t{1} << 26;

// Along a line of shifts the start is the shortest schedule, so the floor rises to it and
// nothing is searched past it; an all-to-all is no set of paths and rings.
TEST(PathsAndRingsStartTest, TakesTheShortestScheduleAndRaisesTheFloorToIt) {
    const Prepared line(suite_case("shift_line/8/64"));
    Workspace workspace(line);
    const std::unique_ptr<Step> start = make_paths_and_rings_start(workspace.run);
    ASSERT_TRUE(start->applies());
    ASSERT_GT(workspace.incumbent.horizon(), 224);  // the first fit
    Budget budget(PLENTY);
    start->improve(workspace.incumbent, budget);
    EXPECT_EQ(workspace.incumbent.horizon(), 224);  // the proven optimum
    EXPECT_TRUE(workspace.incumbent.done());
    EXPECT_EQ(PLENTY - budget.left(), line.problem.paths_and_rings->cost);

    const Prepared all_to_all(suite_case("all_to_all/8/16"));
    Workspace other(all_to_all);
    EXPECT_FALSE(make_paths_and_rings_start(other.run)->applies());
}

// Tile 0 sends to tiles 1 and 2, and tiles 3 and 4 exchange one transfer: the transfers of
// the loaded tile 0 rank first, the one on two lightly loaded tiles last.
TEST(HeaviestPairsTest, TransfersOnLoadedTilesRankFirst) {
    const Prepared request({Transfer{0, 64, 0x10000, {{1, 0x20000}}, {}}, Transfer{3, 64, 0x10000, {{4, 0x20000}}, {}},
                            Transfer{0, 64, 0x10100, {{2, 0x20000}}, {}}});
    const std::vector<std::int64_t> key = heaviest_pairs_first(request.planned);
    ASSERT_EQ(key.size(), 3U);
    EXPECT_LT(key[0], key[1]);
    EXPECT_LT(key[2], key[1]);
    // Its start is kept beside the schedule the starts began from.
    Workspace workspace(request);
    const std::unique_ptr<Step> start = make_heaviest_pairs_start(workspace.run);
    Budget budget(PLENTY);
    start->improve(workspace.incumbent, budget);
    EXPECT_EQ(workspace.run.starts.shortest_first(workspace.incumbent).size(), 2U);
}

// Tile 0 sends three transfers to tiles 1, 2 and 3: forwards the request's first transfer
// is placed first and the other two wait for tile 0; backwards its last.
TEST(RequestOrderTest, PlacesTheRequestForwardsAndBackwards) {
    EXPECT_EQ(request_order_backwards(3), (std::vector<std::int64_t>{0, -1, -2}));
    const Prepared request({Transfer{0, 64, 0x10000, {{1, 0x20000}}, {}}, Transfer{0, 64, 0x10100, {{2, 0x20000}}, {}},
                            Transfer{0, 64, 0x10200, {{3, 0x20000}}, {}}});
    Workspace workspace(request);
    const std::unique_ptr<Step> start = make_request_order_start(workspace.run);
    ASSERT_TRUE(start->applies());
    Budget budget(PLENTY);
    start->improve(workspace.incumbent, budget);
    EXPECT_EQ(PLENTY - budget.left(), 2 * workspace.run.pass());  // one pass each
    const std::vector<Start>& made = workspace.run.starts.shortest_first(workspace.incumbent);
    ASSERT_EQ(made.size(), 3U);  // beside the schedule the starts began from
    // The starts in which `transfer` alone is placed first.
    const auto placed_first = [&](std::size_t transfer) {
        return std::count_if(made.begin(), made.end(), [&](const Start& one) {
            const std::int64_t at = one.offsets[transfer];
            return std::count_if(one.offsets.begin(), one.offsets.end(),
                                 [&](std::int64_t other) { return other <= at; }) == 1;
        });
    };
    EXPECT_GE(placed_first(0), 1);
    EXPECT_GE(placed_first(2), 1);
    for (const Start& one : made) {
        expect_schedule(request, one.offsets.span());
    }
}

// Stops whatever is paid.
class Stopping final : public BudgetObserver {
public:
    [[nodiscard]] bool ended(std::uint64_t /*roles*/) noexcept override { return true; }
    [[nodiscard]] bool stopping() const noexcept override { return true; }
};

// Whether a step's work is done ahead of its turn, and whether a stopping compile ends it.
enum class Ahead { None, Done, Stopped };

// What the step `make` makes from `budget` in its turn, its work done as `ahead` says: the
// budget left and the starts.
std::pair<std::uint64_t, std::vector<std::vector<std::int64_t>>> made_from(
    const Prepared& request, const std::function<std::unique_ptr<Step>(Run&)>& make, std::uint64_t budget,
    Ahead ahead) {
    Workspace workspace(request);
    const std::unique_ptr<Step> step = make(workspace.run);
    EXPECT_TRUE(step->works_ahead());
    Stopping stopping;
    AheadObserver observer(ahead == Ahead::Stopped ? &stopping : nullptr);
    Budget unbounded(std::numeric_limits<std::uint64_t>::max(), &observer);
    if (ahead != Ahead::None) {
        step->work_ahead(unbounded);
    }
    EXPECT_EQ(unbounded.left() == 0, ahead == Ahead::Stopped);
    Budget given(budget);
    step->improve(workspace.incumbent, given);
    std::vector<std::vector<std::int64_t>> starts;
    for (const Start& start : workspace.run.starts.shortest_first(workspace.incumbent)) {
        starts.emplace_back(start.offsets.begin(), start.offsets.end());
    }
    return {given.left(), starts};
}

// The list schedule's work done ahead of its turn makes the same start and leaves the same
// budget as the work done in the turn, whether the budget holds the list and its pass, the
// list alone or not even that; work ahead that a stopping compile ends leaves the turn to
// do the work itself.
TEST(ListScheduleStartTest, WorkedAheadMakesAndPaysTheSame) {
    const Prepared request(workloads::random_multicast(7, 120, 5, 48, std::uint16_t{16}));
    constexpr ListWeights weights{.start = 8, .tail = 4, .size_eighths = 0};
    constexpr ListCosts costs{.looks_per_placement = 8};
    Budget measured(PLENTY);
    ASSERT_FALSE(earliest_start_first(request.planned, request.orderings, weights, costs, measured).empty());
    const std::uint64_t list = PLENTY - measured.left();
    const std::uint64_t pass = request.planned.roles.size();
    ASSERT_GT(list, 1U);
    const auto make = [&](compile::Run& run) { return make_list_schedule_start(run, weights, costs); };
    for (const std::uint64_t budget : {PLENTY, list + pass, list + pass - 1, list, list - 1}) {
        SCOPED_TRACE(budget);
        const auto in_turn = made_from(request, make, budget, Ahead::None);
        EXPECT_EQ(made_from(request, make, budget, Ahead::Done), in_turn);
        EXPECT_EQ(made_from(request, make, budget, Ahead::Stopped), in_turn);
        // A start beside the first fit exactly when the budget holds the list and its pass.
        EXPECT_EQ(in_turn.second.size(), budget >= list + pass ? 2U : 1U);
    }
}

// The keyed starts' passes placed ahead of their turns by placers of their own make the
// same starts and leave the same budget as passes placed in the turn, whether the budget
// holds every pass, one or none; placing ahead that a stopping compile ends leaves the turn
// to place the start itself.
TEST(KeyedStartsTest, PlacedAheadMakeAndPayTheSame) {
    const Prepared request(workloads::random_multicast(11, 90, 4, 32, std::uint16_t{12}));
    const std::uint64_t pass = request.planned.roles.size();
    for (const char* name : {"heaviest pairs first", "request order", "rounds"}) {
        SCOPED_TRACE(name);
        const auto make = [&](compile::Run& run) { return step_named(name).make(run); };
        for (const std::uint64_t budget : {PLENTY, 2 * pass, 2 * pass - 1, pass, pass - 1}) {
            SCOPED_TRACE(budget);
            const auto in_turn = made_from(request, make, budget, Ahead::None);
            EXPECT_EQ(made_from(request, make, budget, Ahead::Done), in_turn);
            EXPECT_EQ(made_from(request, make, budget, Ahead::Stopped), in_turn);
            EXPECT_EQ(in_turn.second.size() > 1, budget >= pass);  // a start made when a pass is paid
        }
    }
}

// The starts are packed the shortest first, ties in the order they were made, after the
// schedule the starts began from, which is kept when the first start is added.
TEST(StartsTest, ShortestFirstTiesInTheOrderMade) {
    Incumbent incumbent(Offsets(1), 50, 0);
    Starts starts;
    for (const std::int64_t horizon : {60, 40, 60, 45}) {
        Offsets offsets(1);
        offsets[0] = horizon;  // names the start
        starts.add(incumbent, Start{std::move(offsets), horizon, nullptr});
    }
    EXPECT_EQ(incumbent.horizon(), 40);
    std::vector<std::int64_t> made;
    for (const Start& start : starts.shortest_first(incumbent)) {
        made.push_back(start.horizon);
    }
    EXPECT_EQ(made, (std::vector<std::int64_t>{40, 45, 50, 60, 60}));
    // Without any start, the incumbent's schedule alone.
    Starts none;
    EXPECT_EQ(none.shortest_first(incumbent).size(), 1U);
}

// Packing shortens the first fit of an all-to-all, keeping every rule.
TEST(PackingTest, ShortensTheFirstFit) {
    const Prepared request(suite_case("all_to_all/8/16"));
    Workspace workspace(request);
    const std::int64_t first = workspace.incumbent.horizon();
    const std::unique_ptr<Step> packing = make_packing(workspace.run);
    Budget budget(PLENTY);
    packing->improve(workspace.incumbent, budget);
    EXPECT_LT(workspace.incumbent.horizon(), first);
    expect_schedule(request, workspace.incumbent.offsets().span());
}

// Ends the budget once it has heard `payments` payments.
class EndingAfter final : public BudgetObserver {
public:
    explicit EndingAfter(std::uint64_t payments) noexcept : left_(payments) {}
    [[nodiscard]] bool ended(std::uint64_t /*roles*/) noexcept override {
        if (left_ == 0) {
            return true;
        }
        --left_;
        return false;
    }

private:
    std::uint64_t left_;
};

// The rounds of packing worked out ahead of the packing step's turn, from starts made
// ahead, keep the same schedule and leave the same budget as packing in the turn: whether
// the budget holds every round, one or none, and whether the work ahead got through every
// round, ended in the second (the turn packs on from the first) or before the first.
TEST(PackingTest, RoundsWorkedAheadKeepAndPayTheSame) {
    const Prepared request(suite_case("all_to_all/8/16"));
    const std::uint64_t pass = request.planned.roles.size();
    // The payments the work ahead may make, if there is any: a round pays once and asks
    // twice (after each of its passes), so 4 end it in the second round.
    using Payments = std::optional<std::uint64_t>;
    const auto packed = [&](std::uint64_t budget, Payments ahead) {
        Workspace workspace(request);
        const std::unique_ptr<Step> packing = make_packing(workspace.run);
        EXPECT_TRUE(packing->works_ahead_from_starts());
        for (const char* name : {"heaviest pairs first", "request order"}) {
            const std::unique_ptr<Step> start = step_named(name).make(workspace.run);
            Budget unbounded(PLENTY);
            start->work_ahead(unbounded);
            Start* made = start->made_ahead();
            EXPECT_NE(made, nullptr);
            if (made != nullptr && ahead) {
                made->ahead = packing->ahead_from(*made);
                EndingAfter ending(*ahead);
                Budget ending_budget(PLENTY, &ending);
                made->ahead->work(ending_budget);
            }
            Budget plenty(PLENTY);
            start->improve(workspace.incumbent, plenty);
        }
        const std::int64_t before = workspace.incumbent.horizon();
        Budget given(budget);
        packing->improve(workspace.incumbent, given);
        const Offsets& kept = workspace.incumbent.offsets();
        return std::tuple{given.left(), workspace.incumbent.horizon() < before,
                          std::vector<std::int64_t>(kept.begin(), kept.end())};
    };
    for (const std::uint64_t budget : {PLENTY, 6 * pass, 2 * pass, 2 * pass - 1}) {
        SCOPED_TRACE(budget);
        const auto in_turn = packed(budget, std::nullopt);
        EXPECT_EQ(std::get<1>(in_turn), budget >= 2 * pass);  // the rounds shorten it
        for (const std::uint64_t ahead : {PLENTY, std::uint64_t{4}, std::uint64_t{0}}) {
            SCOPED_TRACE(ahead);
            EXPECT_EQ(packed(budget, ahead), in_turn);
        }
    }
}

// In a 2 x 6 transpose and a line of shifts the proven optimum needs a tile to wait for a
// transfer placed after the one it holds, which no pass gives; the tabu search reaches it
// from the first fit.
TEST(SpanOrderTabuTest, ReachesWhatNoPassGives) {
    for (const auto& [name, optimum] : {std::pair{"transpose/2x6/64", 233}, std::pair{"shift_line/8/64", 224}}) {
        SCOPED_TRACE(name);
        const Prepared request(suite_case(name));
        Incumbent incumbent = first_fit_incumbent(request);
        ASSERT_GT(incumbent.horizon(), optimum);
        for (std::uint64_t seed = 0; seed < 8 && incumbent.horizon() > optimum; ++seed) {
            Budget budget(PLENTY);
            search_span_order_tabu(request.problem, incumbent, seed, TABU, budget);
        }
        EXPECT_EQ(incumbent.horizon(), optimum);
        expect_schedule(request, incumbent.offsets().span());
    }
}

// A seed other than 0 kicks the search elsewhere before it starts: it then walks another
// way (on this halo, seed 4 ends shorter than no kick within the same budget),
// and each seed gives one schedule.
TEST(SpanOrderTabuTest, EachSeedOneSchedule) {
    const Prepared request(suite_case("halo_torus4/4x4/64"));
    const auto searched = [&](std::uint64_t seed) {
        Incumbent incumbent = first_fit_incumbent(request);
        Budget budget(2000);
        search_span_order_tabu(request.problem, incumbent, seed, TABU, budget);
        EXPECT_EQ(budget.left(), 0U);
        return std::pair{incumbent.horizon(), copied(incumbent.offsets().span())};
    };
    const auto [kicked, kicked_offsets] = searched(4);
    const auto [again, again_offsets] = searched(4);
    EXPECT_EQ(kicked, again);
    EXPECT_TRUE(std::equal(kicked_offsets.begin(), kicked_offsets.end(), again_offsets.begin()));
    EXPECT_LT(kicked, searched(0).first);
}

// From a schedule it cannot shorten (the first fit of this pipeline is the shortest there
// is) the tabu search, kicked elsewhere by seed 2, walks away, goes back to the shortest
// after a run of steps without a gain, and ends with the shortest, keeping every rule;
// the seed gives one schedule.
TEST(SpanOrderTabuTest, WithoutAGainItReturnsToTheShortestAndKeepsEveryRule) {
    const Prepared request(suite_case("pipeline_line4/6/64"));
    const std::int64_t optimum = first_fit_incumbent(request).horizon();
    ASSERT_EQ(optimum, 1081);
    const auto searched = [&] {
        Incumbent incumbent = first_fit_incumbent(request);
        Budget budget(40000);
        search_span_order_tabu(request.problem, incumbent, 2, TABU, budget);
        EXPECT_LT(budget.left(), 10000U);  // it searched on past many runs without a gain
        EXPECT_EQ(incumbent.horizon(), optimum);
        expect_schedule(request, incumbent.offsets().span());
        return copied(incumbent.offsets().span());
    };
    const Offsets first = searched();
    const Offsets again = searched();
    EXPECT_TRUE(std::equal(first.begin(), first.end(), again.begin()));
}

// The search around the horizon shortens the first fit of a halo and of an all-to-all,
// keeps every rule (here also a pipeline's after lists), and one seed gives one schedule.
TEST(AroundHorizonTest, ShortensKeepsEveryRuleTheSameForASeed) {
    for (const char* name : {"halo_torus4/4x4/64", "all_to_all/8/16", "pipeline_ring4/6/64"}) {
        SCOPED_TRACE(name);
        const Prepared request(suite_case(name));
        const auto searched = [&](std::uint64_t seed) {
            Workspace workspace(request);
            Budget budget(4096 * workspace.run.pass());
            search_around_horizon(workspace.run, workspace.incumbent, seed, AROUND, budget);
            expect_schedule(request, workspace.incumbent.offsets().span());
            EXPECT_EQ(workspace.incumbent.horizon(), horizon_of(request.planned, workspace.incumbent.offsets().span()));
            return std::pair{workspace.incumbent.horizon(), copied(workspace.incumbent.offsets().span())};
        };
        const auto [horizon, offsets] = searched(1);
        const auto [again, again_offsets] = searched(1);
        EXPECT_EQ(horizon, again);
        EXPECT_TRUE(std::equal(offsets.begin(), offsets.end(), again_offsets.begin()));
        if (std::string_view(name) != "pipeline_ring4/6/64") {  // its first fit is the shortest
            EXPECT_LT(horizon, first_fit_incumbent(request).horizon());
        }
    }
}

}  // namespace
}  // namespace vandrel::detail::compile
