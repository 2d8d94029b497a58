// Point-to-point and multicast plans.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "check_support.hpp"
#include "vandrel/exchange.hpp"

namespace vandrel {
namespace {

using E = ExchangeError;

// GoogleTest builds a new fixture for every test, so no test can depend on what another did with
// the topology.
class PlannerTest : public ::testing::Test {
protected:
    const Topology topology = Topology::c600();
};

// The expected rows are written without their tail. An ExchangeRow has nine slots and the ones
// left out are zero, so comparing whole rows also checks that nothing follows the return word.
struct PointCase {
    std::uint16_t sender;
    std::uint16_t receiver;
    std::uint32_t count;
    ExchangeRow sender_row;
    ExchangeRow receiver_row;
};

// In the first case the sender waits 0x86 + 1 = 135 cycles and sends 3 words. The receiver waits
// for 113 cycles, then its two stages last 3 + 49 = 52. With 4148 words the send word carries 64
// and the continuation the other 4084, while the receive stages last 52 + 4096.
TEST_F(PlannerTest, PointToPointWorkedExamples) {
    const std::array<PointCase, 6> cases{{
        {0,
         1286,
         3,
         {0x41800003, 0x40A00086, 0x78400001, 0x43A00000},
         {0x00000001, 0x41800003, 0x641C0000, 0x64008640, 0x61800000, 0x40A00007, 0x43A00000}},
        {736,
         100,
         52,
         {0x41800003, 0x40A0003E, 0x7E600002, 0x43A00000},
         {0x00000001, 0x41800003, 0x641C0000, 0x61D00000, 0x64000640, 0x40A00038, 0x43A00000}},
        {1286,
         1471,
         65,
         {0x41800003, 0x40A0007D, 0x7FE00002, 0x70000002, 0x43A00000},
         {0x00000001, 0x41800003, 0x641C0000, 0x61980000, 0x64030640, 0x40A00038, 0x43A00000}},
        {32,
         0,
         4148,
         {0x41800003, 0x40A0006C, 0x7FE00001, 0x766FC001, 0x43A00000},
         {0x00000001, 0x41800003, 0x641C0000, 0x61980000, 0x67FFC640, 0x40A00038, 0x43A00000}},
        // A pair with mux time 112: sender delay -1, so no delay word after the entry word.
        {780,
         0,
         1,
         {0x41800003, 0x78000002, 0x40A00004, 0x43A00000},
         {0x00000001, 0x41800003, 0x641C0000, 0x64000640, 0x61900000, 0x40A00005, 0x43A00000}},
        {780,
         0,
         5,
         {0x41800003, 0x78800002, 0x40A00000, 0x43A00000},
         {0x00000001, 0x41800003, 0x641C0000, 0x64010640, 0x61700000, 0x40A00009, 0x43A00000}},
    }};
    for (const PointCase& c : cases) {
        const Result<Plan> plan = topology.point_to_point(c.sender, c.receiver, c.count);
        ASSERT_TRUE(succeeded(plan)) << c.sender << "->" << c.receiver;
        EXPECT_EQ(*plan, (Plan{c.sender_row, c.receiver_row})) << c.sender << "->" << c.receiver << " x" << c.count;
    }
}

TEST_F(PlannerTest, PointToPointMuxTime112PairHasNoLeadingDelay) {
    const std::uint16_t sender = *topology.physical(780);
    const std::uint16_t receiver = *topology.physical(0);
    ASSERT_EQ(time_to_mux(sender, receiver), 112);
    // The send starts at cycle 0, and the row is padded to at least 6 cycles. One word takes 1
    // cycle and delay(4) the other 5; five words leave delay(0); six words fill the time and need
    // no delay.
    for (std::uint32_t count = 1; count <= 6; ++count) {
        const Result<Plan> plan = topology.point_to_point(780, 0, count);
        ASSERT_TRUE(succeeded(plan));
        EXPECT_TRUE(is_send(plan->sender[1])) << count;
        // Trailing delay of 5 - count cycles for count <= 5.
        if (count <= 5) {
            EXPECT_EQ(plan->sender[2], delay(5 - count)) << count;
            EXPECT_EQ(plan->sender[3], RETURN_WORD);
        } else {
            EXPECT_EQ(plan->sender[2], RETURN_WORD);
        }
    }
}

struct PointErrorCase {
    std::uint16_t sender;
    std::uint16_t receiver;
    std::uint32_t count;
    E error;
};

// The order is count, equal tiles, sender range, receiver range. So 5 to 5 with count 0 reports
// the count, 1472 to 1472 reports the duplicate although the tile does not exist, and 1472 to 1473
// names the sender.
TEST_F(PlannerTest, PointToPointChecksInOrder) {
    const std::array<PointErrorCase, 9> cases{{
        {0, 1, 0, E::Count{0}},
        {5, 5, 0, E::Count{0}},
        {0, 1, 4149, E::Count{4149}},
        {0, 1, 0xFFFFFFFF, E::Count{0xFFFFFFFF}},
        {5, 5, 1, E::DuplicateTile{}},
        {1472, 1472, 1, E::DuplicateTile{}},
        {1472, 1473, 1, E::Tile{1472}},
        {1472, 0, 1, E::Tile{1472}},
        {0, 60000, 1, E::Tile{60000}},
    }};
    for (const PointErrorCase& c : cases) {
        EXPECT_TRUE(failed_with(topology.point_to_point(c.sender, c.receiver, c.count), c.error))
            << c.sender << "->" << c.receiver << " x" << c.count;
    }
}

TEST_F(PlannerTest, PointToPointSendWordsByCount) {
    // The direction is worked out from physical tile numbers, so the logical ones have to be
    // converted first.
    const std::uint32_t dir = direction(*topology.physical(0), *topology.physical(1286));
    // A send word stores its count minus 1 and holds at most 64 words. Word 65 moves to a
    // continuation, whose count of 0 again stands for one word.
    const Result<Plan> sixty_four = topology.point_to_point(0, 1286, 64);
    ASSERT_TRUE(succeeded(sixty_four));
    EXPECT_EQ(sixty_four->sender[2], *encode_send(63, dir, 0));
    EXPECT_EQ(sixty_four->sender[3], RETURN_WORD) << "no continuation at 64 words";
    const Result<Plan> sixty_five = topology.point_to_point(0, 1286, 65);
    ASSERT_TRUE(succeeded(sixty_five));
    EXPECT_EQ(sixty_five->sender[3], send_off(0, dir, 0)) << "the continuation repeats the pair's direction";
}

TEST_F(PlannerTest, PointToPointReceiverLayoutsAroundCount52) {
    // Receiver 1286 is physical 53, row 0: receiver phase 0.
    const std::array<std::pair<std::uint32_t, std::array<std::uint32_t, 3>>, 5> cases{{
        {1, {delay_xpic(0, 0, 1600), delay_pic(50, 0, 0), delay(5)}},
        {51, {delay_xpic(50, 0, 1600), delay_pic(0, 0, 0), delay(55)}},
        {52, {delay_pic(50, 0, 0), delay_xpic(0, 0, 1600), delay(56)}},
        {53, {delay_pic(51, 0, 0), delay_xpic(0, 0, 1600), delay(56)}},
        {4148, {delay_pic(51, 0, 0), 0x67FFC640, delay(56)}},
    }};
    // Up to 52 words the two stages together last 52 cycles: 1 + 51 for one word and 51 + 1 for 51
    // words. From 52 on they last as long as the message, and the PIC stage comes first. 4148
    // words need 52 + 4096, which fills the 12-bit XPIC delay.
    for (const auto& [count, stages] : cases) {
        const Result<Plan> plan = topology.point_to_point(0, 1286, count);
        ASSERT_TRUE(succeeded(plan));
        const ExchangeRow& row = plan->receiver;
        EXPECT_EQ(row[0], 1U);
        EXPECT_EQ(row[1], ROW_ENTRY_WORD);
        // The tile bits of this word are still 0. The index 1 in slot 0 points here, counted from
        // the entry word, so that finalize_point_receiver can fill them in.
        EXPECT_EQ(row[2], delay_xpic(112, 0, 0));
        EXPECT_EQ((std::array{row[3], row[4], row[5]}), stages) << count;
        EXPECT_EQ(row[6], RETURN_WORD);
        EXPECT_EQ(row[7], 0U);
        EXPECT_EQ(row[8], 0U);
    }
}

TEST_F(PlannerTest, PointToPointTimingHoldsForEveryPair) {
    // receive cycle = sender delay + 1 + mux time = 112 for every pair, and rows stay well formed.
    for (std::uint16_t sender = 0; sender < 1472; sender += 7) {
        // The strides of 7 and 11 take a sample of the pairs, which keeps the test short while the
        // two tile numbers drift against each other.
        for (std::uint16_t receiver = 0; receiver < 1472; receiver += 11) {
            if (sender == receiver) {
                continue;
            }
            const Result<Plan> plan = topology.point_to_point(sender, receiver, 100);
            ASSERT_TRUE(succeeded(plan));
            const std::int32_t mux = time_to_mux(*topology.physical(sender), *topology.physical(receiver));
            // With a mux time of 112 slot 1 holds the send itself. Its advance is the length of
            // the message and not a wait, so it must count as 0.
            const std::uint32_t leading = is_delay(plan->sender[1]) ? instruction_advance(plan->sender[1]) : 0;
            // The advance of a delay word already includes the extra cycle, so the wait and the
            // mux time add up to 112. The sum is signed because time_to_mux returns a signed
            // value.
            ASSERT_EQ(static_cast<std::int32_t>(leading) + mux, 112) << sender << "->" << receiver;
        }
    }
}

TEST_F(PlannerTest, PlanRendering) {
    const Result<Plan> plan = topology.point_to_point(0, 1286, 3);
    ASSERT_TRUE(succeeded(plan));
    std::ostringstream out;
    // The stream is set to hex on purpose: the words must still print in decimal. 0x41800003
    // appears as 1098907651, and the zero slots are printed too.
    out << std::hex << *plan;
    EXPECT_EQ(out.str(),
              "Plan { sender: [1098907651, 1084227718, 2017460225, 1134559232, 0, 0, 0, 0, 0], "
              "receiver: [1, 1098907651, 1679556608, 1677755968, 1635778560, 1084227591, 1134559232, 0, 0] }");
}

// ---------------------------------------------------------------------------
// Multicast
// ---------------------------------------------------------------------------

struct MulticastCase {
    std::uint16_t sender;
    std::vector<std::uint16_t> receivers;
    std::uint32_t count;
    ExchangeRow sender_row;
    // One row for each receiver, in the order of `receivers`.
    std::vector<ExchangeRow> receiver_rows;
};

// Multicast receiver rows need no finalizing. They begin with the entry word, and the first delay
// already holds the sender's physical tile, such as 0x20 in 0x6414C020 for sender 736.
TEST_F(PlannerTest, MulticastWorkedExamples) {
    const std::vector<MulticastCase> cases{
        {0,
         {274, 1286},
         3,
         {0x41800003, 0x40A00016, 0x78400003, 0x43A00000},
         {{0x41800003, 0x64000000, 0x64008640, 0x61814000, 0x40A00007, 0x43A00000},
          {0x41800003, 0x64000000, 0x64008640, 0x61814000, 0x40A00007, 0x43A00000}}},
        {736,
         {100, 900},
         52,
         {0x41800003, 0x40A00021, 0x7E600003, 0x43A00000},
         {{0x41800003, 0x6414C020, 0x61D14000, 0x64000640, 0x40A00038, 0x43A00000},
          {0x41800003, 0x64000020, 0x62214000, 0x64000640, 0x40A00038, 0x43A00000}}},
        {0,
         {1},
         16,
         {0x41800003, 0x40A0001B, 0x79E00001, 0x43A00000},
         {{0x41800003, 0x64000000, 0x6403C640, 0x61194000, 0x40A00014, 0x43A00000}}},
    };
    for (const MulticastCase& c : cases) {
        const Result<MulticastPlan> plan = topology.multicast(c.sender, c.receivers, c.count, 0);
        ASSERT_TRUE(succeeded(plan));
        EXPECT_EQ(*plan, (MulticastPlan{c.sender_row, c.receiver_rows}));
    }
    // A second receiver changes the sender's row: the direction becomes 3 in place of the pair's
    // own 1, and the delay grows from 0x1B to 0x1E.
    const std::array<std::uint16_t, 2> two{1, 2};
    const Result<MulticastPlan> fanout = topology.multicast(0, two, 16, 0);
    ASSERT_TRUE(succeeded(fanout));
    EXPECT_EQ(fanout->sender, (ExchangeRow{0x41800003, 0x40A0001E, 0x79E00003, 0x43A00000}));
    EXPECT_EQ(fanout->receivers.size(), 2U);
}

TEST_F(PlannerTest, MulticastSingleReceiverUsesThePairDirectionAndContinuesOnThree) {
    // 65 words are one more than a send word holds. The send uses direction 1 of the pair, but the
    // continuation for the last word uses 3.
    const std::array<std::uint16_t, 1> one{274};
    const Result<MulticastPlan> plan = topology.multicast(0, one, 65, 0);
    ASSERT_TRUE(succeeded(plan));
    EXPECT_EQ(plan->sender,
              (ExchangeRow{ROW_ENTRY_WORD, delay(22), *encode_send(63, 1, 0), send_off(0, 3, 0), RETURN_WORD}));
    // This pair runs in direction 2 and has no leading delay, so the send moves up into slot 1.
    const std::array<std::uint16_t, 1> backwards{100};
    const Result<MulticastPlan> westward = topology.multicast(736, backwards, 16, 0);
    ASSERT_TRUE(succeeded(westward));
    // Mux time 49: the send starts at cycle 0, right after the entry word.
    EXPECT_EQ(westward->sender[1], *encode_send(15, 2, 0));
}

TEST_F(PlannerTest, MulticastOneWordRowsDropTheZeroLengthStage) {
    const std::array<std::uint16_t, 2> receivers{274, 2};
    const Result<MulticastPlan> plan = topology.multicast(0, receivers, 1, 0);
    ASSERT_TRUE(succeeded(plan));
    for (std::size_t i = 0; i < receivers.size(); ++i) {
        const ExchangeRow& row = plan->receivers[i];
        // Each row of 64 physical tiles adds 2 cycles: physical tile 130 would be in row 2 and
        // have a phase of 4.
        const std::uint32_t phase = (std::uint32_t{*topology.physical(receivers[i])} >> 6U) * 2;
        EXPECT_TRUE(is_xpic_delay(row[1]));
        // With one word the XPIC stage is left out and the PIC stage covers the time alone. At
        // phase 0 it lasts 52 cycles, the same as the 16 + 36 of a message with 16 words.
        EXPECT_EQ(row[2], delay_pic(phase + 51, 0, 0x14000));
        EXPECT_EQ(row[3], delay(5));
        EXPECT_EQ(row[4], RETURN_WORD);
        EXPECT_EQ(row[5], 0U);
    }
}

struct MulticastErrorCase {
    std::uint16_t sender;
    std::vector<std::uint16_t> receivers;
    std::uint32_t count;
    std::uint32_t offset;
    E error;
};

// The order is count, sender tile, receiver set, start cycle, receive cycles. From tile 0 to tile
// 1 the send starts at cycle 28, so offset 4068 gives 4096, one past the limit. 0xFFFFFFE4 + 28 is
// exactly 2^32 and would wrap to a valid 0 in 32 bits.
TEST_F(PlannerTest, MulticastChecksInOrder) {
    const std::vector<MulticastErrorCase> cases{
        {0, {1}, 0, 0, E::Count{0}},
        {1472, {}, 0, 0, E::Count{0}},
        {0, {1}, 4149, 0, E::Count{4149}},
        {1472, {}, 1, 0, E::Tile{1472}},
        {1472, {1472}, 1, 0, E::Tile{1472}},
        {0, {}, 1, 0, E::ReceiverSet{}},
        {0, {1, 1}, 1, 0, E::ReceiverSet{}},
        {0, {0}, 1, 0, E::ReceiverSet{}},
        {0, {1472}, 1, 0, E::ReceiverSet{}},
        {0, {1, 2, 65535}, 1, 0, E::ReceiverSet{}},
        {0, {1, 2, 3, 2}, 1, 0, E::ReceiverSet{}},
        // The receiver set is checked before the schedule.
        {0, {1, 1}, 1, 0xFFFFFFFF, E::ReceiverSet{}},
        {0, {1}, 1, 4068, E::Schedule{messages::MULTICAST_START_CYCLE}},
        {0, {1}, 1, 0xFFFFFFFF, E::Schedule{messages::MULTICAST_START_CYCLE}},
        {0, {1}, 1, 0xFFFFFFE4, E::Schedule{messages::MULTICAST_START_CYCLE}},
        {736, {100, 900}, 52, 4013, E::Schedule{messages::MULTICAST_RECEIVE_CYCLE}},
    };
    for (const MulticastErrorCase& c : cases) {
        EXPECT_TRUE(failed_with(topology.multicast(c.sender, c.receivers, c.count, c.offset), c.error))
            << c.sender << " x" << c.count << " offset " << c.offset;
    }
}

TEST_F(PlannerTest, MulticastScheduleLimits) {
    const std::array<std::uint16_t, 2> receivers{100, 900};
    // Tile 100 receives at cycle 83 plus the offset, so 4012 reaches 4095, the most its delay
    // field holds. The send starts at cycle 34 plus the offset and is still within its own limit,
    // so the receive cycle decides.
    const Result<MulticastPlan> latest = topology.multicast(736, receivers, 52, 4012);
    ASSERT_TRUE(succeeded(latest));
    EXPECT_EQ(instruction_advance(latest->receivers[0][1]) - 1, 4095U);
    EXPECT_EQ(instruction_advance(latest->receivers[1][1]) - 1, 4012U);
    const std::array<std::uint16_t, 1> one{1};
    // Here the start cycle decides: 28 + 4067 = 4095.
    const Result<MulticastPlan> last_start = topology.multicast(0, one, 1, 4067);
    ASSERT_TRUE(succeeded(last_start));
    EXPECT_EQ(instruction_advance(last_start->sender[1]), 4095U) << "sender delay is start cycle - 1";
}

// The offset is added to the sender's delay and to both receive delays alike, so the distance
// between sending and receiving stays the same.
TEST_F(PlannerTest, MulticastReceiveCyclesFollowTheStartCycle) {
    const std::array<std::uint16_t, 2> receivers{100, 900};
    for (const std::uint32_t offset : {0U, 1U, 100U}) {
        const Result<MulticastPlan> plan = topology.multicast(736, receivers, 52, offset);
        ASSERT_TRUE(succeeded(plan));
        EXPECT_EQ(plan->receivers[0][1], delay_xpic(83 + offset, 0, 32));
        EXPECT_EQ(plan->receivers[1][1], delay_xpic(0 + offset, 0, 32));
        EXPECT_EQ(plan->sender[1], delay(33 + offset));
    }
}

TEST_F(PlannerTest, MulticastToEveryOtherTile) {
    std::vector<std::uint16_t> receivers;
    for (std::uint16_t tile = 1; tile < 1472; ++tile) {
        receivers.push_back(tile);
    }
    // The smallest count, the most that fits in one send word, and the largest count a plan
    // accepts.
    for (const std::uint32_t count : {1U, 64U, 4148U}) {
        const Result<MulticastPlan> plan = topology.multicast(0, receivers, count, 0);
        ASSERT_TRUE(succeeded(plan)) << count;
        ASSERT_EQ(plan->receivers.size(), receivers.size());
        // The low three bits are the direction. The send is in slot 2 because a leading delay
        // fills slot 1.
        EXPECT_EQ(plan->sender[2] & 7U, 3U);
        for (std::size_t i = 0; i < receivers.size(); ++i) {
            const ExchangeRow& row = plan->receivers[i];
            ASSERT_EQ(row[0], ROW_ENTRY_WORD);
            ASSERT_EQ(row[1] & 0x1FFFU, 0U) << "the sender's physical tile is 0";
        }
    }
}

TEST_F(PlannerTest, MulticastRendering) {
    const std::array<std::uint16_t, 1> one{1};
    const Result<MulticastPlan> plan = topology.multicast(0, one, 16, 0);
    ASSERT_TRUE(succeeded(plan));
    std::ostringstream out;
    // The receivers print as a nested list, and each row shows all nine slots in decimal, as in
    // the point-to-point rendering.
    out << *plan;
    EXPECT_EQ(out.str(),
              "MulticastPlan { sender: [1098907651, 1084227611, 2044723201, 1134559232, 0, 0, 0, 0, 0], "
              "receivers: [[1098907651, 1677721600, 1677968960, 1629044736, 1084227604, 1134559232, 0, 0, 0]] }");
}

}  // namespace
}  // namespace vandrel
