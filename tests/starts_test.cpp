// The starts by rounds and by the list schedule: the sequences they give, on requests
// whose best sequence is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "../src/compile/model/orderings.hpp"
#include "../src/compile/model/planned_request.hpp"
#include "../src/compile/place/pass_sequence.hpp"
#include "../src/compile/plan/plan_request.hpp"
#include "../src/compile/search/starts/list_schedule.hpp"
#include "../src/compile/search/starts/rounds.hpp"
#include "vandrel/workloads.hpp"

namespace vandrel::detail::compile {
namespace {

constexpr ListCosts LIST_COSTS{8};

PlannedRequest planned(const std::vector<Transfer>& transfers) {
    auto request = plan_request(Topology::c600(), transfers, 1);
    EXPECT_TRUE(request.has_value());
    return std::move(*request);
}

// The transfers by key (then index), as a pass takes them.
std::vector<std::uint32_t> ranked(const std::vector<std::int64_t>& key) {
    std::vector<std::uint32_t> order(key.size());
    std::iota(order.begin(), order.end(), 0U);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return std::pair{key[a], a} < std::pair{key[b], b}; });
    return order;
}

// On a torus with an even number of rows and columns every tile has as many neighbours
// on the other side of a checkerboard as it has transfers, so the colouring needs no more
// rounds than the busiest tile has transfers of one kind, and every tile alternates: in
// the order of the start, each tile's transfers go send, receive, send, ... or receive,
// send, ... (the colour swaps along alternating paths are what makes this hold: a greedy
// colouring of this torus needs more rounds and leaves tiles sending twice in a row).
TEST(AlternatingRoundsTest, EveryTileOfAnEvenTorusTakesTurnsToSendAndReceive) {
    for (const auto& [rows, columns] : {std::pair{4U, 4U}, std::pair{6U, 8U}, std::pair{8U, 16U}}) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(columns));
        const auto halo = workloads::halo(workloads::tile_range(0, static_cast<std::uint16_t>(rows * columns - 1)),
                                          rows, columns, workloads::Boundary::Torus, workloads::Neighbours::Four, 64);
        ASSERT_TRUE(halo.has_value());
        const PlannedRequest problem = planned(*halo);
        const FirstSequence busiest = busiest_first(problem);
        const std::vector<std::int64_t> key = alternating_rounds(problem, two_sides(problem), busiest.sequence);
        ASSERT_EQ(key.size(), problem.transfer_count());
        // Per tile, whether its last transfer so far was a send.
        std::vector<int> last(problem.tile_count, -1);
        std::vector<std::size_t> turns(problem.tile_count, 0);
        for (const std::uint32_t transfer : ranked(key)) {
            const auto roles = problem.roles_of(transfer);
            for (std::size_t role = 0; role < roles.size(); ++role) {
                const int sends = role == 0 ? 1 : 0;
                EXPECT_NE(last[roles[role].tile], sends) << "tile " << roles[role].tile << ", transfer " << transfer;
                last[roles[role].tile] = sends;
                ++turns[roles[role].tile];
            }
        }
        // The rounds: four of each side, the tile's round being its key / count.
        std::int64_t last_round = 0;
        for (const std::int64_t k : key) {
            last_round = std::max(last_round, k / static_cast<std::int64_t>(problem.transfer_count()));
        }
        EXPECT_EQ(last_round, 7);
        EXPECT_EQ(*std::min_element(turns.begin(), turns.begin() + std::ptrdiff_t{rows} * columns), 8U);
    }
}

// The rounds put in another order keep every transfer's place within its round and move
// the rounds of each side to the places of that side (whole pairs, one colour of each
// side, or the second rounds re-paired with other first ones), so every tile of an even
// torus still takes turns; flipped, the side that received first sends first.
TEST(AlternatingRoundsTest, ReorderedPairsOfRoundsKeepEveryTileTakingTurns) {
    const auto halo = workloads::halo(workloads::tile_range(0, 47), 6, 8, workloads::Boundary::Torus,
                                      workloads::Neighbours::Four, 64);
    ASSERT_TRUE(halo.has_value());
    const PlannedRequest problem = planned(*halo);
    const std::vector<std::int64_t> key =
        alternating_rounds(problem, two_sides(problem), busiest_first(problem).sequence);
    ASSERT_EQ(round_pairs(key), 4U);
    const auto count = static_cast<std::int64_t>(problem.transfer_count());
    struct Order {
        std::vector<std::uint32_t> first;
        std::vector<std::uint32_t> second;
        bool flip;
    };
    const std::vector<Order> orders = {{{0, 1, 2, 3}, {0, 1, 2, 3}, false}, {{0, 1, 2, 3}, {0, 1, 2, 3}, true},
                                       {{3, 2, 1, 0}, {3, 2, 1, 0}, false}, {{1, 3, 0, 2}, {1, 3, 0, 2}, true},
                                       {{0, 1, 2, 3}, {1, 0, 3, 2}, false}, {{2, 0, 3, 1}, {0, 3, 1, 2}, true}};
    const auto text = [](const std::vector<std::uint32_t>& places) {
        std::string made;
        for (const std::uint32_t place : places) {
            made += std::to_string(place);
        }
        return made;
    };
    for (const auto& [first_places, second_places, flip] : orders) {
        SCOPED_TRACE(text(first_places) + " " + text(second_places) + (flip ? " flipped" : ""));
        const std::vector<std::int64_t> reordered = arrange_rounds(key, first_places, second_places, flip);
        ASSERT_EQ(reordered.size(), key.size());
        EXPECT_EQ(round_pairs(reordered), 4U);
        for (std::size_t transfer = 0; transfer < key.size(); ++transfer) {
            const std::int64_t round = key[transfer] / count;
            const std::int64_t side = round % 2;
            const auto pair = static_cast<std::size_t>(round / 2);
            const std::int64_t moved =
                2 * std::int64_t{side == 0 ? first_places[pair] : second_places[pair]} + (flip ? 1 - side : side);
            EXPECT_EQ(reordered[transfer], moved * count + key[transfer] % count) << "transfer " << transfer;
        }
        // Per tile, whether its last transfer so far was a send, and whether it sent first.
        std::vector<int> last(problem.tile_count, -1);
        std::vector<int> first(problem.tile_count, -1);
        for (const std::uint32_t transfer : ranked(reordered)) {
            const auto roles = problem.roles_of(transfer);
            for (std::size_t role = 0; role < roles.size(); ++role) {
                const int sends = role == 0 ? 1 : 0;
                EXPECT_NE(last[roles[role].tile], sends) << "tile " << roles[role].tile << ", transfer " << transfer;
                last[roles[role].tile] = sends;
                if (first[roles[role].tile] < 0) {
                    first[roles[role].tile] = sends;
                }
            }
        }
        // The tile that sends first in the start receives first when flipped.
        std::vector<int> unflipped(problem.tile_count, -1);
        for (const std::uint32_t transfer : ranked(key)) {
            for (const Role& role : problem.roles_of(transfer)) {
                if (unflipped[role.tile] < 0) {
                    unflipped[role.tile] = problem.roles_of(transfer)[0].tile == role.tile ? 1 : 0;
                }
            }
        }
        for (std::size_t tile = 0; tile < 48; ++tile) {
            EXPECT_EQ(first[tile], flip ? 1 - unflipped[tile] : unflipped[tile]) << "tile " << tile;
        }
    }
}

// No transfers, no rounds.
TEST(AlternatingRoundsTest, NoPairsOfRoundsWithoutTransfers) {
    EXPECT_EQ(round_pairs({}), 0U);
    EXPECT_TRUE(arrange_rounds({}, {}, {}, true).empty());
}

// Where tiles cannot be split into two sides that most transfers cross (an all-to-all
// among three tiles: a triangle; multicasts to tiles on both sides), there is no such
// start.
TEST(AlternatingRoundsTest, NoStartWhereFewTransfersCross) {
    for (const std::vector<Transfer>& request : {workloads::all_to_all(workloads::tile_range(0, 2), 16),
                                                 workloads::random_multicast(5, 64, 8, 16, std::uint16_t{32})}) {
        const PlannedRequest problem = planned(request);
        EXPECT_TRUE(alternating_rounds(problem, two_sides(problem), busiest_first(problem).sequence).empty());
    }
}

// The list schedule ranks every transfer once, after those it is ordered behind (a
// pipeline's forwards), and fills time as it comes: on a line of shifts the tiles that
// can start at once (every sender's receiver is free) all come first.
TEST(EarliestStartFirstTest, RanksEveryTransferOnceAfterThoseItIsOrderedBehind) {
    const auto pipeline = workloads::pipeline(workloads::tile_range(0, 5), 4, 64, workloads::Chain::Line);
    ASSERT_TRUE(pipeline.has_value());
    const PlannedRequest problem = planned(*pipeline);
    std::vector<Ordering> edges;
    for (std::uint32_t transfer = 0; transfer < pipeline->size(); ++transfer) {
        for (const std::uint32_t before : (*pipeline)[transfer].after) {
            edges.push_back(Ordering{before, transfer, 1});
        }
    }
    ASSERT_FALSE(edges.empty());
    const Orderings orderings = index_orderings(problem.transfer_count(), edges);
    for (const std::int64_t weight : {0, 8}) {
        SCOPED_TRACE("start weight " + std::to_string(weight));
        Budget budget(std::uint64_t{1} << 20);
        const std::vector<std::int64_t> key =
            earliest_start_first(problem, orderings, ListWeights{.start = weight}, LIST_COSTS, budget);
        ASSERT_EQ(key.size(), problem.transfer_count());
        std::vector<std::int64_t> sorted = key;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t at = 0; at < sorted.size(); ++at) {
            EXPECT_EQ(sorted[at], static_cast<std::int64_t>(at));
        }
        for (const Ordering& edge : edges) {
            EXPECT_LT(key[edge.from], key[edge.to]) << edge.from << " -> " << edge.to;
        }
        EXPECT_LT(budget.left(), std::uint64_t{1} << 20);
    }
}

// Tile 0 sends to twenty tiles; tiles 30 and 31 exchange one transfer. By start alone that
// transfer, free to start at once, comes right after tile 0's first; weighted, tile 0's
// far larger load left to send keeps it going first, each of its sends only one send
// later than the free transfer.
TEST(EarliestStartFirstTest, AWeightedStartLetsTheBusiestTileGoFirst) {
    std::vector<Transfer> request;
    for (std::uint16_t receiver = 1; receiver <= 20; ++receiver) {
        request.push_back(Transfer{0, 64, 0x10000U + 0x100U * receiver, {{receiver, 0x20000}}, {}});
    }
    request.push_back(Transfer{30, 64, 0x10000, {{31, 0x20000}}, {}});
    const PlannedRequest problem = planned(request);
    Budget budget(std::uint64_t{1} << 20);
    EXPECT_EQ(earliest_start_first(problem, Orderings{}, ListWeights{}, LIST_COSTS, budget).back(), 1);
    const std::vector<std::int64_t> weighted =
        earliest_start_first(problem, Orderings{}, ListWeights{.start = 8}, LIST_COSTS, budget);
    ASSERT_EQ(weighted.size(), request.size());
    EXPECT_GT(weighted.back(), 2);
}

// Tile 0 receives from tile 1 (listed first) and sends to tile 2, whose receive goes on
// long after tile 0's send has ended. Untailed the two tie and the receive comes first,
// so tile 0 ends with the send and tile 2 waits past tile 0's end; counting what the send
// still holds on tile 2 after tile 0's span, the send goes first.
TEST(EarliestStartFirstTest, CountingTailsPutsASendWhoseReceiverWaitsLongFirst) {
    const std::vector<Transfer> request{
        Transfer{1, 64, 0x10000, {{0, 0x20000}}, {}},
        Transfer{0, 64, 0x10000, {{2, 0x20000}}, {}},
    };
    const PlannedRequest problem = planned(request);
    const std::span<const Role> send = problem.roles_of(1);
    ASSERT_EQ(send.size(), 2U);
    ASSERT_EQ(send[0].tile, 0U);
    ASSERT_GT(send[1].begin + send[1].length, send[0].begin + send[0].length);  // tile 2 ends later
    Budget budget(std::uint64_t{1} << 20);
    EXPECT_EQ(earliest_start_first(problem, Orderings{}, ListWeights{.start = 8}, LIST_COSTS, budget),
              (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(earliest_start_first(problem, Orderings{}, ListWeights{.start = 8, .tail = 4}, LIST_COSTS, budget),
              (std::vector<std::int64_t>{1, 0}));
}

// Tiles 10 and 11 exchange one long transfer; tile 0 multicasts a shorter one to tiles 1 to
// 8. By the load left alone the long transfer's tiles have more to do and it goes first;
// counting sizes, the multicast, whose nine spans must all find their tiles free at
// once, goes first.
TEST(EarliestStartFirstTest, CountingSizesPutsAWideMulticastFirst) {
    std::vector<Receive> receivers;
    for (std::uint16_t receiver = 1; receiver <= 8; ++receiver) {
        receivers.push_back(Receive{receiver, 0x20000});
    }
    const std::vector<Transfer> request{
        Transfer{10, 512, 0x10000, {{11, 0x20000}}, {}},
        Transfer{0, 256, 0x10000, receivers, {}},
    };
    const PlannedRequest problem = planned(request);
    ASSERT_GT(problem.roles_of(0)[0].length, problem.roles_of(1)[0].length);  // more left on tile 10
    Budget budget(std::uint64_t{1} << 20);
    EXPECT_EQ(earliest_start_first(problem, Orderings{}, ListWeights{.start = 8}, LIST_COSTS, budget),
              (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(
        earliest_start_first(problem, Orderings{}, ListWeights{.start = 8, .size_eighths = 4}, LIST_COSTS, budget),
        (std::vector<std::int64_t>{1, 0}));
}

// The waiting transfers are kept by rank in buckets, those past the last bucket in a heap:
// with no bucket at all (one heap), a few or the default number, every weighting ranks
// the transfers alike and pays alike, with orderings (a pipeline's forwards, which bring
// in transfers of a rank below the last placed) and without.
TEST(EarliestStartFirstTest, RanksAlikeWhateverTheBucketsHold) {
    const auto pipeline = workloads::pipeline(workloads::tile_range(0, 7), 6, 64, workloads::Chain::Ring);
    ASSERT_TRUE(pipeline.has_value());
    struct Case {
        std::string name;
        std::vector<Transfer> transfers;
        bool ordered;
    };
    const std::vector<Case> cases{
        {"pipeline", *pipeline, true},
        {"all-to-all", workloads::all_to_all(workloads::tile_range(0, 11), 16), false},
        {"random multicast", workloads::random_multicast(7, 120, 5, 48, std::uint16_t{16}), false},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.name);
        const PlannedRequest problem = planned(one.transfers);
        std::vector<Ordering> edges;
        for (std::uint32_t transfer = 0; one.ordered && transfer < one.transfers.size(); ++transfer) {
            for (const std::uint32_t before : one.transfers[transfer].after) {
                edges.push_back(Ordering{before, transfer, 1});
            }
        }
        ASSERT_EQ(one.ordered, !edges.empty());
        const Orderings orderings = index_orderings(problem.transfer_count(), edges);
        for (const ListWeights& weights : {ListWeights{}, ListWeights{.start = 8, .size_eighths = 4},
                                           ListWeights{.start = 8, .tail = 4}, ListWeights{.start = 16, .tail = 1}}) {
            SCOPED_TRACE("start weight " + std::to_string(weights.start) + ", tail " + std::to_string(weights.tail));
            Budget heap_only(std::uint64_t{1} << 24);
            const std::vector<std::int64_t> expected =
                earliest_start_first(problem, orderings, weights, LIST_COSTS, heap_only, 0);
            ASSERT_EQ(expected.size(), problem.transfer_count());
            for (const std::uint64_t limit : {std::uint64_t{1}, std::uint64_t{7}, LIST_RANK_BUCKETS}) {
                Budget budget(std::uint64_t{1} << 24);
                EXPECT_EQ(earliest_start_first(problem, orderings, weights, LIST_COSTS, budget, limit), expected)
                    << limit << " buckets";
                EXPECT_EQ(budget.left(), heap_only.left()) << limit << " buckets";
            }
        }
    }
}

// Out of budget, there is no start and nothing left to spend: a higher effort runs the
// same steps and then more, never others.
TEST(EarliestStartFirstTest, RunningOutOfBudgetLeavesNothing) {
    const PlannedRequest problem = planned(workloads::all_to_all(workloads::tile_range(0, 15), 16));
    Budget budget(4);
    EXPECT_TRUE(earliest_start_first(problem, Orderings{}, ListWeights{.start = 8}, LIST_COSTS, budget).empty());
    EXPECT_EQ(budget.left(), 0U);
}

}  // namespace
}  // namespace vandrel::detail::compile
