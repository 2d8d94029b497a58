// Orderings between transfers: in-place exchanges whose old words leave before the new
// ones land, buffers reused in an order that `after` fixes, what is refused because no
// schedule exists, and the strong lower bound that counts the orderings.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "compile_support.hpp"
#include "hand_layout.hpp"
#include "vandrel/compile.hpp"

namespace vandrel {
namespace {

using CE = CompileError;

class OrderingsTest : public ::testing::Test {
protected:
    const Topology topology = Topology::c600();

    // Each tile sends `count` words from 0x20000 to the next (the last to the first),
    // received into the very buffer it sends.
    static std::vector<Transfer> ring_in_place(const std::vector<std::uint16_t>& tiles, std::uint32_t count) {
        std::vector<Transfer> ring;
        for (std::size_t k = 0; k < tiles.size(); ++k) {
            ring.push_back(Transfer{tiles[k], count, 0x20000, {{tiles[(k + 1) % tiles.size()], 0x20000}}, {}});
        }
        return ring;
    }

    void expect_same_on_threads(const std::vector<Transfer>& request) const {
        const auto one = compile_exchange(topology, request, CompileOptions{.threads = 1});
        for (const unsigned threads : {2U, 8U}) {
            EXPECT_EQ(compile_exchange(topology, request, CompileOptions{.threads = threads}), one) << threads;
        }
    }
};

// Far apart, the words of each send leave long before the other's land: both fit at once.
TEST_F(OrderingsTest, InPlaceSwapsAndRingsThatFitCompileAtTheirBound) {
    for (const std::vector<std::uint16_t>& tiles :
         {std::vector<std::uint16_t>{0, 736}, std::vector<std::uint16_t>{0, 736, 1471}}) {
        const std::vector<Transfer> ring = ring_in_place(tiles, 1);
        const auto exchange = compile_exchange(topology, ring);
        ASSERT_TRUE(compiled(exchange)) << tiles.size() << " tiles";
        EXPECT_TRUE(sound(topology, ring, *exchange));
        EXPECT_EQ(exchange->horizon, exchange->lower_bound);
        EXPECT_EQ(exchange->strong_lower_bound, exchange->horizon);
        // Each send ends before the words of the transfer into its buffer land.
        expect_same_on_threads(ring);
        const auto first_fit = compile_exchange(topology, ring, CompileOptions{.threads = 2, .improve = false});
        ASSERT_TRUE(compiled(first_fit));
        EXPECT_TRUE(sound(topology, ring, *first_fit));
    }
}

// Neighbours receive too soon after sending: no offsets keep every old word.
TEST_F(OrderingsTest, CyclesThatCannotFitAreRefusedNamingTheCycle) {
    EXPECT_TRUE(refused_with(compile_exchange(topology, ring_in_place({0, 1}, 1)), CE::OrderCycle{{0, 1}}));
    EXPECT_TRUE(refused_with(compile_exchange(topology, ring_in_place({10, 11, 12}, 1)), CE::OrderCycle{{0, 2, 1}}));
    // Far apart but too long: 64 words take longer to leave than the others take to come.
    EXPECT_TRUE(refused_with(compile_exchange(topology, ring_in_place({0, 736}, 64)), CE::OrderCycle{{0, 1}}));
    // A fitting swap beside a ring that cannot fit: the ring is named.
    std::vector<Transfer> both = ring_in_place({0, 736}, 1);
    for (Transfer transfer : ring_in_place({20, 21, 22}, 1)) {
        both.push_back(std::move(transfer));
    }
    EXPECT_TRUE(refused_with(compile_exchange(topology, both), CE::OrderCycle{{2, 4, 3}}));
    // Two rings that cannot fit: the one with the lowest transfer is named, also when the
    // other is ordered behind it (and so is judged first).
    std::vector<Transfer> pair = ring_in_place({20, 21, 22}, 1);
    for (Transfer transfer : ring_in_place({0, 1}, 1)) {
        pair.push_back(std::move(transfer));
    }
    EXPECT_TRUE(refused_with(compile_exchange(topology, pair), CE::OrderCycle{{0, 2, 1}}));
    pair[3].after = {0};
    EXPECT_TRUE(refused_with(compile_exchange(topology, pair), CE::OrderCycle{{0, 2, 1}}));
}

// A swap of tiles 0 and 736 in place whose transfers also multicast to tile `third`.
std::vector<Transfer> swap_with_copies_to(std::uint16_t third) {
    return {
        Transfer{0, 1, 0x20000, {{736, 0x20000}, {third, 0x80000}}, {}},
        Transfer{736, 1, 0x20000, {{0, 0x20000}, {third, 0x80100}}, {}},
    };
}

// A fitting swap whose transfers also multicast to one more tile: laid out around each
// other, their receives there must not share a cycle. At the least offsets the swap's
// orderings allow, the receives on tile 5 are already apart; on tiles 6 and 20 they
// overlap, and the one that begins later is moved behind the other, which the swap leaves
// room for. On tiles 732 and 1010 they begin together and the swap leaves no room for the
// second behind the first (it lets the second transfer begin no later than the first, or
// hardly), but the first fits behind the second.
TEST_F(OrderingsTest, ACycleThatFitsIsLaidOutApartOnSharedTiles) {
    for (const std::uint16_t third : std::array<std::uint16_t, 5>{5, 6, 20, 732, 1010}) {
        const std::vector<Transfer> swap = swap_with_copies_to(third);
        const auto exchange = compile_exchange(topology, swap);
        ASSERT_TRUE(compiled(exchange)) << "tile " << third;
        EXPECT_TRUE(sound(topology, swap, *exchange)) << "tile " << third;
        expect_same_on_threads(swap);
    }
}

// The receives on the third tile must follow one another, and the swap leaves no room for
// either order: on tile 29 the second transfer would have to begin 48 cycles after the
// first and may begin at most 46 after; on tile 769 the first would have to begin 91
// cycles after the second and may begin at most 90 after. No offsets keep both buffers
// and the tile's spans apart.
TEST_F(OrderingsTest, ACycleWithNoRoomToSetItsSpansApartIsRefused) {
    for (const std::uint16_t third : std::array<std::uint16_t, 2>{29, 769}) {
        const std::vector<Transfer> swap = swap_with_copies_to(third);
        const TimedTransfer first = *time_transfer(topology, swap, 0);
        const TimedTransfer second = *time_transfer(topology, swap, 1);
        // The orderings: each send's span ends before the other's words land on its tile.
        const std::int32_t second_at_least = first.spans[0].end - second.spans[1].begin;  // behind the first
        const std::int32_t first_at_least = second.spans[0].end - first.spans[1].begin;   // behind the second
        // On the third tile the second would have to follow the first by more than the swap
        // allows, and the first the second.
        EXPECT_GT(first.spans[2].end - second.spans[2].begin, -first_at_least) << "tile " << third;
        EXPECT_GT(second.spans[2].end - first.spans[2].begin, -second_at_least) << "tile " << third;
        EXPECT_TRUE(refused_with(compile_exchange(topology, swap), CE::OrderCycle{{0, 1}})) << "tile " << third;
        EXPECT_TRUE(refused_with(compile_exchange(topology, swap, CompileOptions{.threads = 2, .improve = false}),
                                 CE::OrderCycle{{0, 1}}))
            << "tile " << third;
    }
}

// A cycle that fits is placed as one beside transfers outside it: one unrelated, one
// ordered behind a transfer of the cycle by `after`, and one the cycle's second transfer
// is ordered behind.
TEST_F(OrderingsTest, ACycleIsPlacedAmongTheTransfersOutsideIt) {
    std::vector<Transfer> request = swap_with_copies_to(6);
    request.push_back(Transfer{300, 64, 0x20000, {{301, 0x80000}}, {}});
    request.push_back(Transfer{6, 16, 0x80000, {{7, 0x80000}}, {0}});     // forwards transfer 0's copy
    request.push_back(Transfer{900, 16, 0x20000, {{901, 0x80000}}, {}});  // transfer 1 goes behind it
    request[1].after = {4};
    for (const unsigned effort : {0U, 1U}) {
        const auto exchange = compile_exchange(topology, request, CompileOptions{.effort = effort});
        ASSERT_TRUE(compiled(exchange)) << "effort " << effort;
        EXPECT_TRUE(sound(topology, request, *exchange)) << "effort " << effort;
        EXPECT_GT(exchange->send_cycles[3], exchange->send_cycles[0]);
        EXPECT_GT(exchange->send_cycles[1], exchange->send_cycles[4]);
    }
    expect_same_on_threads(request);
}

// Overlapping receives ordered through a chain of `after` are told apart from unordered
// ones even when the after lists hold a cycle elsewhere (which is then what is refused).
TEST_F(OrderingsTest, ReuseIsJudgedBeforeAnAfterCycleElsewhere) {
    std::vector<Transfer> request{
        Transfer{1, 4, 0x20000, {{5, 0x40000}}, {2}},  // behind transfer 1 through transfer 2
        Transfer{2, 4, 0x20000, {{5, 0x40000}}, {}},  Transfer{3, 4, 0x20000, {{6, 0x40000}}, {1}},
        Transfer{7, 1, 0x20000, {{8, 0x40000}}, {4}}, Transfer{8, 1, 0x20000, {{9, 0x40000}}, {3}},
    };
    EXPECT_TRUE(refused_with(compile_exchange(topology, request), CE::OrderCycle{{3, 4}}));
    // An after list that leads into the cycle and never to transfer 1 orders nothing here.
    request[0].after = {3};
    EXPECT_TRUE(refused_with(compile_exchange(topology, request), CE::ReceiveOverlap{5, 0, 1}));
    request[0].after.clear();
    EXPECT_TRUE(refused_with(compile_exchange(topology, request), CE::ReceiveOverlap{5, 0, 1}));
    // Behind through the cycle itself: transfer 0 waits for 3, which (round the cycle)
    // waits for 4, which waits for 1.
    request[0].after = {3};
    request[4].after = {3, 1};
    EXPECT_TRUE(refused_with(compile_exchange(topology, request), CE::OrderCycle{{3, 4}}));
}

// Three receives into one buffer of tile 5, transfers 0 and 2 each behind 1 and neither
// behind the other: refused as a reuse that loses a write, even with a cycle of the after
// lists elsewhere (the receives are taken in an order in which each comes after what its
// list names, not in request order, where 0 and 2 would never be compared).
TEST_F(OrderingsTest, ReuseThroughACommonPredecessorIsJudgedBesideAnAfterCycle) {
    const std::vector<Transfer> request{
        Transfer{1, 4, 0x20000, {{5, 0x40000}}, {1}}, Transfer{2, 4, 0x20000, {{5, 0x40000}}, {}},
        Transfer{3, 4, 0x20000, {{5, 0x40000}}, {1}}, Transfer{7, 1, 0x20000, {{8, 0x40000}}, {4}},
        Transfer{8, 1, 0x20000, {{9, 0x40000}}, {3}},
    };
    EXPECT_TRUE(refused_with(compile_exchange(topology, request), CE::ReceiveOverlap{5, 0, 2}));
    const std::vector<Transfer> without_cycle(request.begin(), request.begin() + 3);
    EXPECT_TRUE(refused_with(compile_exchange(topology, without_cycle), CE::ReceiveOverlap{5, 0, 2}));
}

// Each transfer i waits for transfer i - 1, and the first for the last: every after lag is
// positive, so the cycle is refused whole, however long, and its message stays short.
TEST_F(OrderingsTest, LongAfterCycleIsRefusedWhole) {
    constexpr std::uint32_t COUNT = 100'000;
    constexpr auto TILES = static_cast<std::uint32_t>(C600_TILE_COUNT);
    std::vector<Transfer> request;
    request.reserve(COUNT);
    for (std::uint32_t i = 0; i < COUNT; ++i) {
        const auto sender = static_cast<std::uint16_t>(i % TILES);
        const auto receiver = static_cast<std::uint16_t>((i + 1) % TILES);
        request.push_back(
            Transfer{sender, 1, 0x20000, {{receiver, 0x80000 + 4 * (i / TILES)}}, {(i + COUNT - 1) % COUNT}});
    }
    const auto refused = compile_exchange(topology, request);
    ASSERT_FALSE(refused.has_value());
    const auto* cycle = refused.error().get_if<CE::OrderCycle>();
    ASSERT_NE(cycle, nullptr) << refused.error();
    ASSERT_EQ(cycle->transfers.size(), COUNT);
    for (std::uint32_t i = 0; i < COUNT; ++i) {
        ASSERT_EQ(cycle->transfers[i], i);
    }
    EXPECT_EQ(to_string(refused.error()),
              "OrderCycle { transfers: [0, 1, 2, 3, 4, ..., 99995, 99996, 99997, 99998, 99999], length: 100000 }");
    EXPECT_LT(explain(refused.error(), request).text.size(), 600U);
    // Every transfer receiving into the one buffer of its tile: each receive is ordered
    // behind every other through the cycle, so the cycle is what is refused.
    for (Transfer& transfer : request) {
        transfer.receivers.front().address = 0x80000;
    }
    EXPECT_EQ(compile_exchange(topology, request, CompileOptions{.threads = 2, .improve = false}), refused);
}

// A ring of in-place sends between the two halves of the tile numbering, `pairs` tile
// pairs taken round and round: transfer i sends a word of its own from tile t(i) into
// the word transfer i + 1 sends from t(i + 1), so each send must leave before the word
// of the transfer behind it lands. Far apart, each send leaves in time; the spans then
// share tiles and are laid out apart.
std::vector<Transfer> ring_between_halves(std::uint32_t count, std::uint16_t pairs) {
    const auto tile = [&](std::uint32_t i) {
        const auto pair = static_cast<std::uint16_t>(i / 2 % pairs);
        return static_cast<std::uint16_t>(i % 2 == 0 ? pair : 736 + pair);
    };
    std::vector<Transfer> ring;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t next = (i + 1) % count;
        ring.push_back(Transfer{tile(i), 1, 0x20000 + 4 * i, {{tile(next), 0x20000 + 4 * next}}, {}});
    }
    return ring;
}

// The ring's lags leave room; laid out around itself, it compiles, or, when the layout
// closes a cycle that cannot fit, it is refused naming the ring from its lowest transfer.
TEST_F(OrderingsTest, LongRingsThatFitAreLaidOutOrRefusedNamingTheRing) {
    const std::vector<Transfer> fits = ring_between_halves(1000, 200);
    const auto exchange = compile_exchange(topology, fits);
    ASSERT_TRUE(compiled(exchange));
    EXPECT_TRUE(sound(topology, fits, *exchange));
    for (const std::uint32_t count : {3000U, 20'000U}) {
        const std::vector<Transfer> crowded = ring_between_halves(count, 200);
        const auto refused = compile_exchange(topology, crowded, CompileOptions{.threads = 1});
        ASSERT_FALSE(refused.has_value()) << count;
        const auto* cycle = refused.error().get_if<CE::OrderCycle>();
        ASSERT_NE(cycle, nullptr) << refused.error();
        // Each transfer is ordered before the one before it: 0, count - 1, ..., 1.
        ASSERT_EQ(cycle->transfers.size(), count);
        EXPECT_EQ(cycle->transfers[0], 0U);
        EXPECT_EQ(cycle->transfers[1], count - 1);
        EXPECT_EQ(cycle->transfers.back(), 1U);
    }
}

// Tile 5 receives a batch into 0x40000, forwards it, then receives the next batch into
// the same buffer and forwards that.
std::vector<Transfer> relay_reusing_one_buffer() {
    return {
        Transfer{1, 16, 0x20000, {{5, 0x40000}}, {}},
        Transfer{5, 16, 0x40000, {{9, 0x80000}}, {0}},
        Transfer{2, 16, 0x20000, {{5, 0x40000}}, {1}},
        Transfer{5, 16, 0x40000, {{9, 0x80040}}, {2}},
    };
}

TEST_F(OrderingsTest, BufferReusedInAfterOrderCompiles) {
    const std::vector<Transfer> relay = relay_reusing_one_buffer();
    const auto exchange = compile_exchange(topology, relay);
    ASSERT_TRUE(compiled(exchange));
    EXPECT_TRUE(sound(topology, relay, *exchange));
    // Each forward after its batch, the next batch after the forward.
    EXPECT_LT(exchange->send_cycles[0], exchange->send_cycles[1]);
    EXPECT_LT(exchange->send_cycles[1], exchange->send_cycles[2]);
    EXPECT_LT(exchange->send_cycles[2], exchange->send_cycles[3]);
    expect_same_on_threads(relay);
}

TEST_F(OrderingsTest, SendsReadTheWriteOrderedLastBeforeThem) {
    // The second forward is after the first batch only: it sends that batch, so it must
    // leave before the second batch (ordered behind the first forward) lands.
    std::vector<Transfer> relay = relay_reusing_one_buffer();
    relay[3].after = {0};
    const auto exchange = compile_exchange(topology, relay);
    ASSERT_TRUE(compiled(exchange));
    EXPECT_TRUE(sound(topology, relay, *exchange));
    const std::int64_t second_send_ends = std::int64_t{exchange->send_cycles[3]} + 16;
    EXPECT_LE(second_send_ends,
              std::int64_t{exchange->send_cycles[2]} + time_to_mux(*topology.physical(2), *topology.physical(5)));
}

// Each tile of a relay pipeline receives a hundred batches into one buffer, each batch
// ordered behind the forward of the one before; whether two receives of the buffer are
// ordered is asked about far more writers than one batch of questions holds.
TEST_F(OrderingsTest, ABufferReusedByHundredsOfBatchesCompiles) {
    constexpr std::uint16_t TILES = 5;
    constexpr std::uint32_t BATCHES = 100;
    const std::vector<Transfer> pipeline = hand::relay_pipeline(TILES, BATCHES, 16);
    const auto exchange = compile_exchange(topology, pipeline);
    ASSERT_TRUE(compiled(exchange));
    EXPECT_TRUE(sound(topology, pipeline, *exchange));
    // Batch b + 1 reaches tile 1 only after tile 1 forwarded batch b.
    const auto into = [](std::uint32_t batch, std::uint32_t tile) { return batch * (TILES - 1U) + tile - 1; };
    for (std::uint32_t batch = 0; batch + 1 < BATCHES; ++batch) {
        EXPECT_GT(exchange->send_cycles[into(batch + 1, 1)], exchange->send_cycles[into(batch, 2)]) << batch;
    }
    // One link missing leaves batch 70's receive on tile 1 ordered behind none of the others.
    std::vector<Transfer> broken = pipeline;
    broken[into(70, 1)].after.clear();
    const auto refused = compile_exchange(topology, broken);
    ASSERT_FALSE(refused.has_value());
    const auto* overlap = refused.error().get_if<CE::ReceiveOverlap>();
    ASSERT_NE(overlap, nullptr) << refused.error();
    EXPECT_EQ(overlap->tile, 1U) << refused.error();
    EXPECT_EQ(overlap->second, into(70, 1)) << refused.error();
}

// Tile 5 receives three buffers that share no word, unordered, and then a fourth that
// covers the end of the first and the start of the second, behind both, and ends below the
// third: only receives that share a word must be ordered, also where the second begins
// right where the first ends.
TEST_F(OrderingsTest, OnlyReceivesThatShareAWordMustBeOrdered) {
    for (const std::uint32_t second : {0x1100U, 0x1180U}) {
        std::vector<Transfer> request{
            Transfer{1, 64, 0x20000, {{5, 0x1000}}, {}},
            Transfer{2, 64, 0x20000, {{5, second}}, {}},
            Transfer{4, 64, 0x20000, {{5, 0x1300}}, {}},
            Transfer{3, 64, 0x20000, {{5, 0x10C0}}, {0, 1}},
        };
        const auto exchange = compile_exchange(topology, request);
        ASSERT_TRUE(compiled(exchange)) << std::hex << second;
        EXPECT_TRUE(sound(topology, request, *exchange)) << std::hex << second;
        // Behind the second alone, the fourth may still lose words of the first.
        request[3].after = {1};
        EXPECT_TRUE(refused_with(compile_exchange(topology, request), CE::ReceiveOverlap{5, 0, 3}))
            << std::hex << second;
    }
}

TEST_F(OrderingsTest, UnorderedReuseIsRefused) {
    std::vector<Transfer> relay = relay_reusing_one_buffer();
    relay[2].after.clear();  // the second batch may land before the first is forwarded
    EXPECT_TRUE(refused_with(compile_exchange(topology, relay), CE::ReceiveOverlap{5, 0, 2}));
    // Ordered the wrong way round through the chain is still ordered: reuse compiles.
    relay = relay_reusing_one_buffer();
    relay[0].after = {};
    relay[2].after = {3};
    relay[3].after = {};
    relay[1].after = {0, 2};  // forwards after both batches: it reads the later one
    relay[3].after = {0};
    EXPECT_TRUE(compiled(compile_exchange(topology, relay)));
}

// A chain of transfers, each after the one before, sets the horizon: the strong bound
// counts it, the simple bound does not.
TEST_F(OrderingsTest, StrongBoundCountsChainsOfOrderings) {
    std::vector<Transfer> chain;
    const std::vector<std::uint16_t> tiles{3, 400, 800, 1200, 60};
    for (std::size_t k = 0; k + 1 < tiles.size(); ++k) {
        Transfer transfer{tiles[k], 32, 0x20000, {{tiles[k + 1], 0x20000}}, {}};
        if (k > 0) {
            transfer.after = {static_cast<std::uint32_t>(k - 1)};
        }
        chain.push_back(transfer);
    }
    const auto exchange = compile_exchange(topology, chain);
    ASSERT_TRUE(compiled(exchange));
    EXPECT_TRUE(sound(topology, chain, *exchange));
    EXPECT_EQ(exchange->strong_lower_bound, exchange->horizon);
    EXPECT_LT(exchange->lower_bound, exchange->strong_lower_bound);
}

// Two tiles swapping 64 words (into other buffers): each tile sends and receives, and the
// receive cannot begin until its sender has begun, so one of the two waits. The pair
// bound sees that; the per-tile bounds do not.
TEST_F(OrderingsTest, StrongBoundCountsTwoTransfersSharingTheirTiles) {
    const std::vector<Transfer> swap{
        Transfer{0, 64, 0x20000, {{1, 0x80000}}, {}},
        Transfer{1, 64, 0x20000, {{0, 0x80000}}, {}},
    };
    const auto exchange = compile_exchange(topology, swap);
    ASSERT_TRUE(compiled(exchange));
    EXPECT_LT(exchange->lower_bound, exchange->strong_lower_bound);
    EXPECT_EQ(exchange->strong_lower_bound, exchange->horizon);
}

}  // namespace
}  // namespace vandrel
