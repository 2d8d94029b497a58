// Paths and rings of transfers: the schedule found along them is as short as the best
// of every order of every shared tile's two spans, keeps the spans apart, and is what the
// search returns; other requests are not paths and rings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "search_fixture.hpp"

namespace vandrel::detail::compile {
namespace {

using search_fixture::expect_schedule;
using search_fixture::first_fit_of;
using search_fixture::Prepared;

// The shortest horizon over every order of the two spans of every tile that holds two,
// each set of orders placed at its earliest offsets (none when the orders wait on each
// other in a circle).
std::int64_t shortest_by_every_order(const PlannedRequest& problem) {
    std::vector<std::vector<std::uint32_t>> on_tile(problem.tile_count);
    for (std::uint32_t role = 0; role < problem.roles.size(); ++role) {
        on_tile[problem.roles[role].tile].push_back(role);
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> shared;
    for (const auto& roles : on_tile) {
        if (roles.size() == 2) {
            shared.emplace_back(roles[0], roles[1]);
        }
    }
    EXPECT_LE(shared.size(), 16U) << "too many orders to try";
    const std::size_t count = problem.transfer_count();
    std::int64_t shortest = std::numeric_limits<std::int64_t>::max();
    for (std::uint32_t orders = 0; orders < (1U << shared.size()); ++orders) {
        Offsets offsets(count);
        std::fill(offsets.begin(), offsets.end(), 0);
        bool settled = false;
        for (std::size_t sweep = 0; sweep <= count && !settled; ++sweep) {
            settled = true;
            for (std::size_t k = 0; k < shared.size(); ++k) {
                const bool first_ahead = ((orders >> k) & 1U) != 0;
                const Role& earlier = problem.roles[first_ahead ? shared[k].first : shared[k].second];
                const Role& later = problem.roles[first_ahead ? shared[k].second : shared[k].first];
                const std::int64_t least =
                    offsets[earlier.transfer] + earlier.begin + earlier.length - std::int64_t{later.begin};
                if (offsets[later.transfer] < least) {
                    offsets[later.transfer] = least;
                    settled = false;
                }
            }
        }
        if (settled) {
            shortest = std::min(shortest, static_cast<std::int64_t>(schedule_horizon(problem, offsets.span())));
        }
    }
    return shortest;
}

// A shift around `tiles` in the order given, as a ring or a line.
std::vector<Transfer> shift_among(const std::vector<std::uint16_t>& tiles, bool ring, std::uint32_t count = 64) {
    return workloads::shift(tiles, count, false, ring);
}

std::vector<Transfer> transposed(std::uint16_t first, std::uint32_t rows, std::uint32_t columns) {
    auto transfers = workloads::transpose(
        workloads::tile_range(first, static_cast<std::uint16_t>(first + rows * columns - 1)), rows, columns, 64);
    EXPECT_TRUE(transfers.has_value());
    return transfers.value_or(std::vector<Transfer>{});
}

// Tiles far apart and in no order, so that the routes differ in length from link to link.
std::vector<std::uint16_t> scattered(std::uint32_t seed, std::size_t count) {
    std::mt19937 random(seed);
    std::vector<std::uint16_t> tiles = workloads::tile_range(0, 1471);
    std::shuffle(tiles.begin(), tiles.end(), random);
    tiles.resize(count);
    return tiles;
}

// Words per transfer of the scattered shifts: spans of a few cycles to about a thousand.
constexpr std::array<std::uint32_t, 3> WORDS = {1, 64, 900};

struct Case {
    std::string name;
    std::vector<Transfer> transfers;
};

std::vector<Case> paths_and_rings() {
    std::vector<Case> cases = {
        {"line of 8", shift_among(workloads::tile_range(0, 7), false)},
        {"ring of 8", shift_among(workloads::tile_range(40, 47), true)},
        {"ring of 2", shift_among({5, 900}, true)},
        {"transpose 4x4 (rings of 2)", transposed(0, 4, 4)},
        {"transpose 2x6", transposed(100, 2, 6)},
        {"transpose 3x5", transposed(700, 3, 5)},
        // A multicast in the middle of a path: 1 sends to 2 and 3; 0 to 1; 3 to 4.
        {"multicast path",
         {Transfer{1, 64, 0x20000, {Receive{2, 0x80000}, Receive{3, 0x80000}}, {}},
          Transfer{0, 64, 0x20000, {Receive{1, 0x80000}}, {}}, Transfer{3, 64, 0x20000, {Receive{400, 0x80000}}, {}}}},
    };
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        cases.push_back({"scattered ring " + std::to_string(seed),
                         shift_among(scattered(seed, 2 + seed % 11), true, WORDS[seed % 3])});
        cases.push_back({"scattered line " + std::to_string(seed),
                         shift_among(scattered(seed + 50, 2 + seed % 12), false, WORDS[seed % 3])});
    }
    return cases;
}

// The schedule along the paths and rings of `prepared` with budget to spare, which must be
// there and be known to be the shortest.
Offsets shortest_along(const Prepared& prepared) {
    Budget budget(std::uint64_t{1} << 30);
    std::optional<PathsAndRings> chained = paths_and_rings(prepared.planned, prepared.orderings, budget);
    EXPECT_TRUE(chained.has_value());
    if (!chained) {
        return Offsets{};
    }
    EXPECT_TRUE(chained->shortest);
    return std::move(chained->offsets);
}

TEST(PathsAndRingsTest, IsAsShortAsTheBestOfEveryOrderAndKeepsTheSpansApart) {
    for (const Case& c : paths_and_rings()) {
        SCOPED_TRACE(c.name);
        const Prepared problem(c.transfers);
        const Offsets chained = shortest_along(problem);
        ASSERT_EQ(chained.size(), problem.planned.transfer_count());
        expect_schedule(problem, chained.span());
        EXPECT_EQ(static_cast<std::int64_t>(schedule_horizon(problem.planned, chained.span())),
                  shortest_by_every_order(problem.planned));
        EXPECT_LE(schedule_horizon(problem.planned, chained.span()),
                  static_cast<std::uint64_t>(first_fit_of(problem).second));
    }
}

// The search returns the schedule along paths and rings at every effort above 0 (a ring of
// 300 tiles, a transpose of 9 x 16 tiles in rings of 15), and it is prepared once with the
// problem.
TEST(PathsAndRingsTest, IsWhatTheSearchReturns) {
    for (const Case& c :
         {Case{"ring of 300", shift_among(scattered(7, 300), true)}, Case{"transpose 9x16", transposed(200, 9, 16)}}) {
        SCOPED_TRACE(c.name);
        const Prepared problem(c.transfers);
        const Offsets chained = shortest_along(problem);
        ASSERT_EQ(chained.size(), problem.planned.transfer_count());
        const std::uint64_t shortest = schedule_horizon(problem.planned, chained.span());
        EXPECT_EQ(problem.problem.shortest_known(), shortest);
        for (const unsigned effort : {1U, 2U}) {
            auto [placed, horizon] = first_fit_of(problem);
            Placer placer(problem.planned, problem.orderings);
            search(problem.problem, placer, placed, 0, effort);
            expect_schedule(problem, placed.span());
            EXPECT_EQ(schedule_horizon(problem.planned, placed.span()), shortest) << "effort " << effort;
        }
    }
}

// Compiled, such a request meets its strong bound: the bound counts the shortest schedule
// along the paths and rings.
TEST(PathsAndRingsTest, IsTheStrongBoundOfACompiledRequest) {
    for (const Case& c :
         {Case{"line of 40", shift_among(scattered(3, 40), false)}, Case{"transpose 9x16", transposed(200, 9, 16)}}) {
        SCOPED_TRACE(c.name);
        const auto exchange = compile_exchange(Topology::c600(), c.transfers);
        ASSERT_TRUE(exchange.has_value());
        EXPECT_EQ(exchange->strong_lower_bound, exchange->horizon);
        EXPECT_LT(exchange->lower_bound, exchange->horizon);
        // The first schedule alone is longer; the bound stays.
        const auto first = compile_exchange(Topology::c600(), c.transfers, CompileOptions{.effort = 0});
        ASSERT_TRUE(first.has_value());
        EXPECT_GT(first->horizon, exchange->horizon);
        EXPECT_EQ(first->strong_lower_bound, exchange->horizon);
    }
}

TEST(PathsAndRingsTest, RefusesWhatIsNotPathsAndRings) {
    const auto all_to_all = workloads::all_to_all(workloads::tile_range(0, 2), 16);
    // 0 sends to 1, 2 and 3, each of which sends on: the multicast shares tiles with three.
    const std::vector<Transfer> star = {
        Transfer{0, 64, 0x20000, {Receive{1, 0x80000}, Receive{2, 0x80000}, Receive{3, 0x80000}}, {}},
        Transfer{1, 64, 0x20000, {Receive{11, 0x80000}}, {}}, Transfer{2, 64, 0x20000, {Receive{12, 0x80000}}, {}},
        Transfer{3, 64, 0x20000, {Receive{13, 0x80000}}, {}}};
    // Forwarded: the second transfer is after the first.
    const std::vector<Transfer> relay = {Transfer{0, 64, 0x20000, {Receive{1, 0x80000}}, {}},
                                         Transfer{1, 64, 0x80000, {Receive{2, 0x80000}}, {0}}};
    for (const auto& [name, transfers] :
         {std::pair{"three spans on a tile", all_to_all}, std::pair{"a transfer sharing tiles with three", star},
          std::pair{"an ordering", relay}}) {
        SCOPED_TRACE(name);
        const Prepared problem(transfers);
        Budget budget(std::uint64_t{1} << 20);
        EXPECT_FALSE(paths_and_rings(problem.planned, problem.orderings, budget).has_value());
        EXPECT_FALSE(problem.problem.shortest_known().has_value());
    }
    // Out of budget: nothing.
    const Prepared ring(shift_among(workloads::tile_range(0, 9), true));
    Budget none(0);
    EXPECT_FALSE(paths_and_rings(ring.planned, ring.orderings, none).has_value());
}

// A budget that runs out within a ring: with none left for a cut there is no schedule;
// with some cuts made, the best of them is a schedule, not said to be the shortest.
TEST(PathsAndRingsTest, OutOfBudgetWithinARing) {
    const Prepared ring(shift_among(workloads::tile_range(40, 47), true));
    const std::uint64_t pass = ring.planned.roles.size();
    const std::uint64_t cut = 2 * ring.planned.transfer_count();
    Budget enough(std::uint64_t{1} << 20);
    const std::optional<PathsAndRings> shortest = paths_and_rings(ring.planned, ring.orderings, enough);
    ASSERT_TRUE(shortest.has_value());
    ASSERT_TRUE(shortest->shortest);
    EXPECT_EQ(shortest->cost, (std::uint64_t{1} << 20) - enough.left());
    const std::uint64_t cuts = (shortest->cost - pass) / cut;
    ASSERT_GE(cuts, 2U) << "the ring needs more than one cut for this test";
    Budget no_cut(pass);
    EXPECT_FALSE(paths_and_rings(ring.planned, ring.orderings, no_cut).has_value());
    Budget one_cut(pass + cut);
    const std::optional<PathsAndRings> cut_short = paths_and_rings(ring.planned, ring.orderings, one_cut);
    ASSERT_TRUE(cut_short.has_value());
    EXPECT_FALSE(cut_short->shortest);
    expect_schedule(ring, cut_short->offsets.span());
    EXPECT_GE(schedule_horizon(ring.planned, cut_short->offsets.span()),
              schedule_horizon(ring.planned, shortest->offsets.span()));
    EXPECT_EQ(one_cut.left(), 0U);
}

}  // namespace
}  // namespace vandrel::detail::compile
