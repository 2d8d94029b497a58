// Which operations allocate, counted by replacing the global operator new in this binary.
#include <gtest/gtest.h>

#include "check_support.hpp"
#include "counting_new.hpp"
#include "vandrel/compile.hpp"
#include "vandrel/exchange.hpp"
#include "vandrel/host.hpp"
#include "vandrel/workloads.hpp"

namespace vandrel {
namespace {

// Number of allocations that `work` makes on this thread.
template <class Work>
std::size_t allocations_of(Work&& work) {
    // Taking the difference leaves out whatever was allocated before `work` runs, so tests can
    // build their inputs first and measure one call. An ASSERT inside a lambda returns from that
    // lambda alone, and the count is still compared afterwards.
    const std::size_t before = testing_support::allocations();
    work();
    return testing_support::allocations() - before;
}

class AllocationTest : public ::testing::Test {
protected:
    // Built with the fixture, before the test body starts, so its own setup never enters a count.
    const Topology topology = Topology::c600();
};

TEST_F(AllocationTest, PointToPointAllocatesNothing) {
    EXPECT_EQ(allocations_of([&] {
                  // Steps through 1, 98, 195 and so on up to 1456: 16 receivers with four counts
                  // each, 64 plans in one measurement.
                  for (std::uint16_t receiver = 1; receiver < 1472; receiver += 97) {
                      for (const std::uint32_t count : {1U, 52U, 53U, 4148U}) {
                          const Result<Plan> plan = topology.point_to_point(0, receiver, count);
                          ASSERT_TRUE(plan.has_value());
                      }
                  }
                  // A tile sending to itself is refused, and the refusal must not allocate either.
                  EXPECT_FALSE(topology.point_to_point(0, 0, 1).has_value());
              }),
              0U);
}

TEST_F(AllocationTest, PatchesOffsetsAndFinalizeAllocateNothing) {
    const Result<Plan> plan = topology.point_to_point(274, 1286, 64);
    ASSERT_TRUE(succeeded(plan));
    EXPECT_EQ(allocations_of([&] {
                  // The plan is const, so the patches work on a copy. The copy is made inside the
                  // measured lambda, which means copying a row must be free of allocations too.
                  ExchangeRow sender = plan->sender;
                  EXPECT_TRUE(patch_sender_address(sender, 0x50000).has_value());
                  EXPECT_FALSE(patch_sender_address(sender, 0x100000).has_value());
                  std::uint32_t word = sender[2];
                  EXPECT_TRUE(patch_sender_instruction(word, 0x50040).has_value());
                  EXPECT_TRUE(normalize_sender_instruction(sender).has_value());
                  const Result<ExchangeRow> receiver = finalize_point_receiver(plan->receiver, 9);
                  ASSERT_TRUE(receiver.has_value());
                  ExchangeRow row = *receiver;
                  EXPECT_TRUE(patch_receiver_address(row, 0x51000).has_value());
                  EXPECT_TRUE(offset_plan(row, 1000).has_value());
                  // Refused on a row already moved by 1000; the next call still has to read event
                  // cycles from that same row.
                  EXPECT_FALSE(offset_plan(row, 0xFFFFFFFF).has_value());
                  EXPECT_TRUE(plan_event_cycles(row).has_value());
              }),
              0U);
}

TEST_F(AllocationTest, EncodersAllocateNothing) {
    EXPECT_EQ(allocations_of([] {
                  EXPECT_FALSE(encode_send(64, 3, 0).has_value());
                  EXPECT_TRUE(encode_setzi_m(8, 0x604).has_value());
                  std::uint32_t word = delay(10);
                  EXPECT_TRUE(set_instruction_advance(word, 3).has_value());
                  EXPECT_FALSE(set_instruction_advance(word, 0).has_value());
              }),
              0U);
}

TEST_F(AllocationTest, MulticastAllocatesItsReceiverRowsOnce) {
    // Filled outside the measurement, so the vector's growth is not counted. Tile 0 is left out
    // because it is the sender.
    std::vector<std::uint16_t> receivers;
    for (std::uint16_t tile = 1; tile < 1472; ++tile) {
        receivers.push_back(tile);
    }
    // An exact count of 1 for 1, 8 and 1471 receivers rules out storage that grows row by row.
    for (const std::size_t n : {std::size_t{1}, std::size_t{8}, receivers.size()}) {
        const std::span<const std::uint16_t> some(receivers.data(), n);
        EXPECT_EQ(allocations_of([&] { ASSERT_TRUE(topology.multicast(0, some, 64, 0).has_value()); }), 1U) << n;
    }
}

TEST_F(AllocationTest, HostPlannersReserveTheirChunksOnce) {
    EXPECT_EQ(allocations_of([] { ASSERT_TRUE(plan_tile_to_host(2, 0x60004, 4, 2200).has_value()); }), 1U);
    // A transfer this much larger than the one above must still cost one allocation, which fails
    // if the chunk list regrows while it is filled.
    EXPECT_EQ(allocations_of([] { ASSERT_TRUE(plan_tile_to_host(0, 0, 64, 1U << 20U).has_value()); }), 1U);
    EXPECT_EQ(allocations_of([] { ASSERT_TRUE(plan_host_to_tile(0, 0x50000, 0, 0x4000).has_value()); }), 1U);
}

// The compiler allocates the planner's one block per transfer and storage per tile and per
// pass, never per word or per role: on one thread, doubling the transfers (on the same
// tiles) adds about one allocation per transfer added.
TEST_F(AllocationTest, CompileAllocatesOneBlockPerTransferAndStoragePerTile) {
    const std::vector<std::uint16_t> tiles = workloads::tile_range(0, 39);
    const std::vector<Transfer> small = workloads::all_to_all(tiles, 1);
    std::vector<Transfer> large = small;
    // Reads `small` while appending to `large`, so growth cannot invalidate the loop.
    for (const Transfer& transfer : small) {
        Transfer again = transfer;
        // Moves the duplicate's first destination while keeping its tiles, so per-tile storage
        // should cancel out in the subtraction below.
        again.receivers.front().address += 0x10000;
        large.push_back(again);
    }
    // The counter covers the calling thread, so work handed to other threads would escape it.
    const CompileOptions alone{.threads = 1, .improve = false};
    const std::size_t for_small =
        allocations_of([&] { ASSERT_TRUE(compile_exchange(topology, small, alone).has_value()); });
    const std::size_t for_large =
        allocations_of([&] { ASSERT_TRUE(compile_exchange(topology, large, alone).has_value()); });
    // The eighth is slack: for 800 added transfers, up to 900 more allocations pass. The
    // subtraction is unsigned, so a smaller second count would wrap and fail.
    EXPECT_LE(for_large - for_small, small.size() + small.size() / 8) << for_small << " then " << for_large;
    // Bounds the total as well, since a large fixed cost would vanish from the difference above.
    EXPECT_LE(for_small, small.size() + 64 * tiles.size()) << for_small;
}

}  // namespace
}  // namespace vandrel
