// Requests that repeat: which have a quotient (the halo over every tile of the 32 x 46
// torus by two rows, an all-gather among groups of four by a group), which have none
// (orderings, a transfer whose tiles meet in the quotient, hulls that raise the bound,
// two transfers on the same tiles), that the quotient's spans cover every span of their
// orbits, and that any schedule of the quotient repeated is one of the request, as the
// search over the quotient keeps it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "../src/compile/bounds/bounds.hpp"
#include "../src/compile/search/exact/quotient_search.hpp"
#include "../src/compile/search/exact/span_order_branch_and_bound.hpp"
#include "../src/compile/search/starts/quotient_start.hpp"
#include "search_fixture.hpp"

namespace vandrel::detail::compile {
namespace {

using search_fixture::expect_schedule;
using search_fixture::Prepared;
using search_fixture::suite_case;
using search_fixture::verified;
using search_fixture::Workspace;
using workloads::SuiteSize;

std::int64_t horizon_of(const PlannedRequest& problem, const Offsets& offsets) {
    return search_fixture::horizon_of(problem, offsets.span());
}

// The request's quotient; the test fails where it has none (and goes on with an empty one).
Quotient quotient_of(const Prepared& problem) {
    std::optional<Quotient> quotient = periodic_quotient(problem.planned, problem.orderings);
    if (!quotient) {
        ADD_FAILURE() << "no quotient";
        return Quotient{};
    }
    return std::move(*quotient);
}

// The quotient's first fit.
Offsets first_fit_of(const Quotient& quotient) {
    const Orderings none = index_orderings(quotient.problem.transfer_count(), {});
    Placer placer(quotient.problem, none);
    return first_fit(placer, quotient.problem, none, nullptr);
}

struct Repeating {
    const char* name;
    SuiteSize size;
    std::size_t period;
    std::size_t transfers;
};

void PrintTo(const Repeating& repeating, std::ostream* out) { *out << repeating.name; }

class QuotientTest : public testing::TestWithParam<Repeating> {};

// Each transfer's spans lie within its orbit's, on the tile of the quotient its tile
// comes to, and the first fit of the quotient repeated keeps every tile's spans apart,
// no longer than the quotient's.
TEST_P(QuotientTest, HullsCoverTheirOrbitsAndTheQuotientsScheduleRepeats) {
    const Repeating& expected = GetParam();
    const Prepared problem(suite_case(expected.name, expected.size));
    const Quotient quotient = quotient_of(problem);
    EXPECT_EQ(quotient.problem.tile_count, expected.period);
    EXPECT_EQ(quotient.problem.transfer_count(), expected.transfers);
    ASSERT_EQ(quotient.orbit_of.size(), problem.planned.transfer_count());
    std::vector<std::size_t> members(quotient.problem.transfer_count(), 0);
    for (std::size_t transfer = 0; transfer < problem.planned.transfer_count(); ++transfer) {
        const std::uint32_t orbit = quotient.orbit_of[transfer];
        ASSERT_LT(orbit, quotient.problem.transfer_count());
        ++members[orbit];
        const std::span<const Role> roles = problem.planned.roles_of(transfer);
        const std::span<const Role> hulls = quotient.problem.roles_of(orbit);
        ASSERT_EQ(roles.size(), hulls.size());
        for (std::size_t k = 0; k < roles.size(); ++k) {
            EXPECT_EQ(hulls[k].tile, roles[k].tile % expected.period);
            EXPECT_LE(hulls[k].begin, roles[k].begin);
            EXPECT_GE(hulls[k].begin + hulls[k].length, roles[k].begin + roles[k].length);
        }
    }
    // Every orbit has as many transfers as there are periods.
    for (const std::size_t count : members) {
        EXPECT_EQ(count, problem.planned.transfer_count() / expected.transfers);
    }
    EXPECT_LE(lower_bound(quotient.problem), lower_bound(problem.planned));
    const Offsets offsets = first_fit_of(quotient);
    const Offsets repeated = repeat_schedule(quotient, offsets);
    expect_schedule(problem, repeated.span());
    EXPECT_LE(horizon_of(problem.planned, repeated), horizon_of(quotient.problem, offsets));
    // The search is handed it prepared.
    ASSERT_TRUE(problem.problem.quotient.has_value());
    EXPECT_EQ(problem.problem.quotient->orbit_of, quotient.orbit_of);
}

INSTANTIATE_TEST_SUITE_P(Requests, QuotientTest,
                         testing::Values(Repeating{"halo_torus4/32x46/64", SuiteSize::Full, 92, 368},
                                         Repeating{"all_gather4/16/64", SuiteSize::Small, 4, 4},
                                         Repeating{"reduce_scatter4/16/64", SuiteSize::Small, 4, 12}),
                         [](const testing::TestParamInfo<Repeating>& case_info) {
                             std::string name = case_info.param.name;
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return std::isalnum(c) == 0; }, '_');
                             return name;
                         });

// No quotient: where transfers are ordered (a pipeline's after lists), where every move
// brings a transfer's tiles together (an all-to-all, a transpose), where the hulls would
// raise the bound (a 16 x 16 torus, whose rows' routes differ), and for a random
// multicast, which does not repeat.
TEST(QuotientTest, NoneWhereTheRequestDoesNotRepeatOrTheQuotientWouldBeHarder) {
    for (const auto& [name, size] :
         std::vector<std::pair<std::string, SuiteSize>>{{"pipeline_line4/6/64", SuiteSize::Small},
                                                        {"all_to_all/8/1", SuiteSize::Small},
                                                        {"transpose/4x4/64", SuiteSize::Small},
                                                        {"halo_torus4/16x16/64", SuiteSize::Medium},
                                                        {"halo_torus8/32x46/64", SuiteSize::Full}}) {
        SCOPED_TRACE(name);
        const Prepared problem(suite_case(name, size));
        EXPECT_EQ(name == "pipeline_line4/6/64", !problem.edges.empty());
        EXPECT_FALSE(periodic_quotient(problem.planned, problem.orderings).has_value());
        EXPECT_FALSE(problem.problem.quotient.has_value());
    }
    const Prepared random(workloads::random_multicast(1, 200, 3, 16, 16));
    EXPECT_FALSE(periodic_quotient(random.planned, random.orderings).has_value());
}

// Two transfers on the same tiles in the same order: a move could take a third onto either,
// so there is no quotient, though the request repeats otherwise.
TEST(QuotientTest, NoneWhereTwoTransfersHoldTheSameTiles) {
    std::vector<Transfer> transfers = suite_case("all_gather4/16/64");
    ASSERT_TRUE(periodic_quotient(Prepared(transfers).planned, Orderings{}).has_value());
    // The first transfer again, into words past everything the request writes.
    Transfer again = transfers.front();
    std::uint32_t past = 0;
    for (const Transfer& transfer : transfers) {
        for (const Receive& receive : transfer.receivers) {
            past = std::max(past, receive.address + 4 * transfer.count);
        }
    }
    for (Receive& receive : again.receivers) {
        receive.address = past;
    }
    transfers.push_back(again);
    const Prepared problem(transfers);
    EXPECT_FALSE(periodic_quotient(problem.planned, problem.orderings).has_value());
}

// The quotient start schedules the quotient within its share and offers it repeated: a
// schedule of the request, no longer than the quotient's first fit repeated, kept as a
// start; the quotient's own schedule is kept for the quotient's search.
TEST(QuotientStartTest, OffersTheQuotientsScheduleRepeatedAndKeepsIt) {
    const Prepared problem(suite_case("halo_torus4/32x46/64", SuiteSize::Full));
    const Quotient quotient = quotient_of(problem);
    const Offsets repeated_first_fit = repeat_schedule(quotient, first_fit_of(quotient));
    Workspace workspace(problem);
    const std::unique_ptr<Step> start = make_quotient_start(workspace.run);
    ASSERT_TRUE(start->applies());
    Budget budget(std::uint64_t{1} << 22);
    start->improve(workspace.incumbent, budget);
    ASSERT_TRUE(workspace.run.quotient_schedule.has_value());
    const Offsets repeated = repeat_schedule(quotient, *workspace.run.quotient_schedule);
    EXPECT_LE(horizon_of(problem.planned, repeated), horizon_of(problem.planned, repeated_first_fit));
    EXPECT_LE(workspace.incumbent.horizon(), horizon_of(problem.planned, repeated));
    EXPECT_TRUE(verified(problem, repeated.span()));
    // Without a quotient it does not apply.
    const Prepared all_to_all(suite_case("all_to_all/8/16"));
    Workspace none(all_to_all);
    EXPECT_FALSE(make_quotient_start(none.run)->applies());
}

// Turns of the search over the quotient never lengthen the request's schedule, keep it a
// schedule of the request, and shorten the halo's repeated first fit.
TEST(QuotientSearchTest, TurnsShortenTheRepeatedScheduleAndKeepEveryRule) {
    const Prepared problem(suite_case("halo_torus4/32x46/64", SuiteSize::Full));
    const Quotient quotient = quotient_of(problem);
    Workspace workspace(problem);
    workspace.run.quotient_schedule = first_fit_of(quotient);
    const Offsets repeated = repeat_schedule(quotient, *workspace.run.quotient_schedule);
    workspace.incumbent = Incumbent(copied(repeated.span()), horizon_of(problem.planned, repeated), 0);
    const std::int64_t first = workspace.incumbent.horizon();
    const std::unique_ptr<Step> search = make_quotient_search(workspace.run, BranchAndBoundCosts{16, 32, 6});
    ASSERT_TRUE(search->applies());
    for (int turn = 0; turn < 4; ++turn) {
        const std::int64_t before = workspace.incumbent.horizon();
        Budget budget(128 * workspace.run.pass());
        search->improve(workspace.incumbent, budget);
        EXPECT_LE(workspace.incumbent.horizon(), before);
        EXPECT_EQ(workspace.incumbent.horizon(), horizon_of(problem.planned, workspace.incumbent.offsets()));
    }
    EXPECT_LT(workspace.incumbent.horizon(), first);
    expect_schedule(problem, workspace.incumbent.offsets().span());
    // Before the quotient start has made a schedule of the quotient there is nothing to
    // search from.
    Workspace fresh(problem);
    EXPECT_FALSE(make_quotient_search(fresh.run, BranchAndBoundCosts{16, 32, 6})->applies());
}

// On the halo's quotient, where a few tiles of the 92 set the horizon, windows that aim
// every tile near one of them at a cycle less go much further than the mixed
// neighbourhoods within the same budget, and their schedule repeated is one of the request.
TEST(QuotientSearchTest, DeadlineWindowsGoFurtherOnTheHalosQuotient) {
    const Prepared problem(suite_case("halo_torus4/32x46/64", SuiteSize::Full));
    const Quotient quotient = quotient_of(problem);
    const Orderings none;
    std::int64_t reached[2] = {0, 0};
    using Windows = SpanOrderBranchAndBound::Windows;
    for (const Windows windows : {Windows::Mixed, Windows::Deadlines}) {
        Offsets offsets = first_fit_of(quotient);
        const std::int64_t horizon = horizon_of(quotient.problem, offsets);
        Incumbent incumbent(std::move(offsets), horizon, 0);
        SpanOrderBranchAndBound search(quotient.problem, none, windows, BranchAndBoundCosts{16, 32, 6});
        Budget budget(2'000'000);
        search.search(incumbent, budget);
        EXPECT_EQ(incumbent.horizon(), horizon_of(quotient.problem, incumbent.offsets()));
        expect_schedule(problem, repeat_schedule(quotient, incumbent.offsets()).span());
        reached[windows == Windows::Deadlines] = incumbent.horizon();
    }
    EXPECT_LT(reached[1], reached[0] - 100);
    EXPECT_LT(reached[1], 1050);
}

// The search places the halo as its quotient: its schedule at effort 1 is no longer than
// the quotient's first fit repeated, and a schedule of the request.
TEST(QuotientSearchTest, TheSearchPlacesARepeatingRequestAsItsQuotient) {
    const Prepared problem(suite_case("halo_torus4/32x46/64", SuiteSize::Full));
    const Quotient quotient = quotient_of(problem);
    const Offsets repeated = repeat_schedule(quotient, first_fit_of(quotient));
    auto [placed, horizon] = search_fixture::first_fit_of(problem);
    Placer placer(problem.planned, problem.orderings);
    search(problem.problem, placer, placed, 0, 1);
    expect_schedule(problem, placed.span());
    EXPECT_LE(horizon_of(problem.planned, placed), horizon_of(problem.planned, repeated));
}

}  // namespace
}  // namespace vandrel::detail::compile
