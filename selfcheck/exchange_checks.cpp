/*
 * Checks the tile exchange planner: the logical to physical mapping, the sender and receiver rows
 * it plans, and the functions that patch, shift and join those rows. The cases build a c600
 * topology, ask it for a plan and compare words or cycle counts; only the check of the sender
 * address field builds its row by hand. Patching and shifting change a row in place, so a value
 * needed for comparison is read or copied first. The last case chains two plans by starting the
 * second after the horizon of the first, then joins both rows of the relay tile into one program.
 */
#include <algorithm>
#include <set>
#include <vector>

#include "cases.hpp"
#include "check_support.hpp"
#include "vandrel/exchange.hpp"

namespace vandrel::selfcheck {
namespace {

// One planner request with its expected result. Both rows are compared as whole arrays, so the
// zero words after the last instruction count as well.
struct PointVector {
    std::uint16_t sender;
    std::uint16_t receiver;
    std::uint32_t count;
    ExchangeRow sender_row;
    ExchangeRow receiver_row;
};

// Rows of the reference planner for the three receiver layouts, a continuation send,
// both directions and the largest count.
constexpr std::array<PointVector, 4> POINT_VECTORS{{
    {0,
     1286,
     3,
     {0x41800003, 0x40A00086, 0x78400001, 0x43A00000, 0, 0, 0, 0, 0},
     {0x00000001, 0x41800003, 0x641C0000, 0x64008640, 0x61800000, 0x40A00007, 0x43A00000, 0, 0}},
    {736,
     100,
     52,
     {0x41800003, 0x40A0003E, 0x7E600002, 0x43A00000, 0, 0, 0, 0, 0},
     {0x00000001, 0x41800003, 0x641C0000, 0x61D00000, 0x64000640, 0x40A00038, 0x43A00000, 0, 0}},
    {1286,
     1471,
     65,
     {0x41800003, 0x40A0007D, 0x7FE00002, 0x70000002, 0x43A00000, 0, 0, 0, 0},
     {0x00000001, 0x41800003, 0x641C0000, 0x61980000, 0x64030640, 0x40A00038, 0x43A00000, 0, 0}},
    {32,
     0,
     4148,
     {0x41800003, 0x40A0006C, 0x7FE00001, 0x766FC001, 0x43A00000, 0, 0, 0, 0},
     {0x00000001, 0x41800003, 0x641C0000, 0x61980000, 0x67FFC640, 0x40A00038, 0x43A00000, 0, 0}},
}};

// The largest event horizon among a plan's rows.
Result<std::uint32_t> plan_horizon(const MulticastPlan& plan) {
    // The sender's result seeds the maximum. If it is an error, the loop stops at once and the
    // error is returned; with no receivers the sender's cycles are the answer.
    Result<std::uint32_t> horizon = plan_event_cycles(plan.sender);
    for (const ExchangeRow& row : plan.receivers) {
        if (!horizon) {
            break;
        }
        const Result<std::uint32_t> cycles = plan_event_cycles(row);
        // A receiver's error replaces the maximum found so far, so a caller never gets a horizon
        // that leaves out a row.
        if (!cycles) {
            return cycles;
        }
        horizon = std::max(*horizon, *cycles);
    }
    return horizon;
}

}  // namespace

void c600_mapping_is_a_permutation() {
    const Topology topology = Topology::c600();
    std::set<std::uint16_t> physical;
    for (std::size_t logical = 0; logical < topology.tile_count(); ++logical) {
        const Result<std::uint16_t> tile = topology.physical(static_cast<std::uint16_t>(logical));
        ASSERT_TRUE(succeeded(tile)) << "logical tile " << logical;
        physical.insert(*tile);
    }
    // Together with the upper bound below, this proves the permutation: 1472 distinct numbers, all
    // under 1472, must be exactly 0 to 1471. It also ensures that the set is not empty before
    // rbegin is dereferenced.
    ASSERT_EQ(physical.size(), 1472U);
    const Result<std::uint16_t> first_reversed = topology.physical(46);
    ASSERT_TRUE(succeeded(first_reversed));
    ASSERT_EQ(*first_reversed, 1409U);
    ASSERT_LT(*physical.rbegin(), 1472U) << "every physical tile is below 1472";
}

void point_to_point_matches_cpp_oracle_vectors() {
    const Topology topology = Topology::c600();
    for (const PointVector& vector : POINT_VECTORS) {
        const Result<Plan> plan = topology.point_to_point(vector.sender, vector.receiver, vector.count);
        ASSERT_TRUE(succeeded(plan)) << vector.sender << " -> " << vector.receiver << ", count " << vector.count;
        // The sender word holds the count less one from bit 21: 52 words give 51 << 21 in
        // 0x7E600002. Beyond 64 words a continuation word follows. A count of 4148 leaves 4084
        // words, and 4083 = 0xFF3 is split in 0x766FC001 into its low six bits, 0x33, from bit 21
        // and its high six bits, 0x3F, from bit 14.
        ASSERT_EQ(plan->sender, vector.sender_row) << vector.sender << " -> " << vector.receiver;
        ASSERT_EQ(plan->receiver, vector.receiver_row) << vector.sender << " -> " << vector.receiver;
    }
}

void multicast_matches_cpp_oracle_vectors() {
    const Topology topology = Topology::c600();
    const std::array<std::uint16_t, 2> receivers{274, 1286};
    const Result<MulticastPlan> plan = topology.multicast(0, receivers, 3, 0);
    ASSERT_TRUE(succeeded(plan));
    ASSERT_EQ(plan->sender[0], 0x41800003U);
    ASSERT_EQ(plan->sender[1], 0x40A00016U);
    // The same three-word send to one receiver is 0x78400001 in POINT_VECTORS; only the low three
    // bits differ, 3 here and 1 there.
    ASSERT_EQ(plan->sender[2], 0x78400003U);
    ASSERT_EQ(plan->receivers[0][1], 0x64000000U);
    ASSERT_EQ(plan->receivers[0][2], 0x64008640U);
    ASSERT_EQ(plan->receivers[0][3], 0x61814000U);

    const std::array<std::uint16_t, 2> boundary_receivers{100, 900};
    const Result<MulticastPlan> boundary = topology.multicast(736, boundary_receivers, 52, 0);
    ASSERT_TRUE(succeeded(boundary));
    // The two words swap places compared with the case above: there the 0x64 word is at index 2
    // and the 0x61 word at index 3, here it is the other way round. A change to the receiver
    // layout must keep both orders.
    ASSERT_EQ(boundary->receivers[0][2], 0x61D14000U);
    ASSERT_EQ(boundary->receivers[0][3], 0x64000640U);
}

void one_word_multicast_omits_zero_length_xpic_stage() {
    const Topology topology = Topology::c600();
    std::vector<std::uint16_t> receivers;
    // Sends from tile 0 to every other tile, so the check below covers each receiver position on
    // the chip.
    for (std::size_t logical = 1; logical < topology.tile_count(); ++logical) {
        receivers.push_back(static_cast<std::uint16_t>(logical));
    }
    const Result<MulticastPlan> plan = topology.multicast(0, receivers, 1, 0);
    ASSERT_TRUE(succeeded(plan));
    for (const ExchangeRow& planned : plan->receivers) {
        // Works on a copy because the patch below writes to the row and the plan is const.
        ExchangeRow row = planned;
        ASSERT_EQ(std::count_if(row.begin(), row.end(), is_xpic_delay), 1) << "exactly one XPIC delay word";
        const Result<std::uint32_t> cycles = plan_event_cycles(row);
        ASSERT_TRUE(succeeded(cycles));
        ASSERT_TRUE(succeeded(patch_receiver_address(row, 0x50000)));
        // Patching may change only the address, not the timing, so the cycle count has to be the
        // same before and after.
        ASSERT_EQ(plan_event_cycles(row), cycles);
        // Rows have a fixed length and are filled up with zeros, so the search runs from the back
        // to find the last real word.
        const auto last = std::find_if(row.rbegin(), row.rend(), [](std::uint32_t word) { return word != 0; });
        ASSERT_NE(last, row.rend()) << "the row holds a non-zero word";
        ASSERT_EQ(*last, RETURN_WORD);
    }
}

void single_receiver_uses_the_directional_send_route() {
    const Topology topology = Topology::c600();
    const std::array<std::uint16_t, 1> one{1};
    const std::array<std::uint16_t, 2> two{1, 2};
    const Result<MulticastPlan> unicast = topology.multicast(0, one, 16, 0);
    ASSERT_TRUE(succeeded(unicast));
    const Result<MulticastPlan> fanout = topology.multicast(0, two, 16, 0);
    ASSERT_TRUE(succeeded(fanout));
    // The low three bits of the send word select the route. A single receiver gets 1, while two
    // receivers get 3, even though tile 1 is in both sets.
    ASSERT_EQ(unicast->sender[2] & 7U, 1U);
    ASSERT_EQ(fanout->sender[2] & 7U, 3U);
}

void validates_limits_and_patches_addresses() {
    const Topology topology = Topology::c600();
    ASSERT_TRUE(failed_with(topology.point_to_point(0, 1, 0), ExchangeError::Count{0}));
    const std::array<std::uint16_t, 2> repeated{1, 1};
    ASSERT_TRUE(failed_with(topology.multicast(0, repeated, 1, 0), ExchangeError::ReceiverSet{}));

    const std::array<std::uint16_t, 1> receiver{274};
    Result<MulticastPlan> plan = topology.multicast(0, receiver, 65, 0);
    ASSERT_TRUE(succeeded(plan));
    ASSERT_TRUE(succeeded(patch_sender_address(plan->sender, 0x52040)));
    ASSERT_TRUE(succeeded(patch_receiver_address(plan->receivers[0], 0x53080)));
    // 0x52040 / 4 is word 0x14810, and shifted left by 3 it is 0xA4080. The receiver word keeps
    // its index from bit 0 instead, so 0x53080 becomes 0x14C20 without a shift.
    ASSERT_EQ(plan->sender[2] & 0x1FFFF8U, 0xA4080U);
    ASSERT_EQ(plan->receivers[0][2] & 0x3FFFFU, 0x14C20U);
    // A second patch must replace the first address and not merge with it: OR-ing 0x23C00 into
    // 0x14C20 would give 0x37C20. The new index also needs the top bit of the 18-bit field.
    ASSERT_TRUE(succeeded(patch_receiver_address(plan->receivers[0], 0x8F000)));
    ASSERT_EQ(plan->receivers[0][2] & 0x3FFFFU, 0x23C00U);
    // 0x100000 / 4 is 0x40000, the first word index that no longer fits in 18 bits.
    ASSERT_TRUE(failed_with(patch_receiver_address(plan->receivers[0], 0x100000), ExchangeError::Address{0x100000}));
}

void normalizes_only_the_sender_address_field() {
    const Result<std::uint32_t> send = encode_send(1, 3, 0x1A048);
    ASSERT_TRUE(succeeded(send));
    std::array<std::uint32_t, 3> row{ROW_ENTRY_WORD, *send, RETURN_WORD};
    const std::array<std::uint32_t, 3> original = row;
    const std::optional<NormalizedSend> found = normalize_sender_instruction(row);
    ASSERT_TRUE(found.has_value()) << "normalize_sender_instruction found no send word";
    const NormalizedSend normalized = found.value_or(NormalizedSend{0, 0});
    ASSERT_EQ(normalized.index, 1U);
    ASSERT_EQ(normalized.original, original[1]);
    // The XOR shows which bits changed. It equals the old address field, so that field is now zero
    // and the count and route bits are as before.
    ASSERT_EQ(row[1] ^ original[1], original[1] & 0x1FFFF8U);
    ASSERT_EQ(row[0], original[0]);
    ASSERT_EQ(row[2], original[2]);
}

void finalizes_point_receiver_for_direct_execution() {
    const Topology topology = Topology::c600();
    const Result<Plan> plan = topology.point_to_point(274, 1286, 64);
    ASSERT_TRUE(succeeded(plan));
    const Result<std::uint16_t> source = topology.physical(274);
    ASSERT_TRUE(succeeded(source));
    // The second argument ends up in the low 13 bits of word 1. The return word is then at index
    // 5, one place earlier than the final word of the receiver rows in POINT_VECTORS.
    const Result<ExchangeRow> row = finalize_point_receiver(plan->receiver, 9);
    ASSERT_TRUE(succeeded(row));
    ASSERT_EQ((*row)[0], ROW_ENTRY_WORD);
    ASSERT_EQ((*row)[1] & 0x1FFFU, 9U);
    ASSERT_EQ((*row)[5], RETURN_WORD);
}

void plan_offsets_extend_beyond_route_timing_fields() {
    const Topology topology = Topology::c600();
    const std::array<std::uint16_t, 2> receivers{1, 2};
    Result<MulticastPlan> plan = topology.multicast(0, receivers, 4096, 0);
    ASSERT_TRUE(succeeded(plan));
    // Both cycle counts must be taken here, since offset_plan rewrites the rows themselves.
    const Result<std::uint32_t> sender_cycles = plan_event_cycles(plan->sender);
    ASSERT_TRUE(succeeded(sender_cycles));
    const Result<std::uint32_t> receiver_cycles = plan_event_cycles(plan->receivers[0]);
    ASSERT_TRUE(succeeded(receiver_cycles));
    // This is 2^19 + 70, so the offset needs 20 bits. The full amount has to appear in the cycle
    // count, with nothing lost to a narrower field.
    constexpr std::uint32_t offset = 524358;
    ASSERT_TRUE(succeeded(offset_plan(plan->sender, offset)));
    ASSERT_TRUE(succeeded(offset_plan(plan->receivers[0], offset)));
    const Result<std::uint32_t> sender_after = plan_event_cycles(plan->sender);
    ASSERT_TRUE(succeeded(sender_after));
    ASSERT_EQ(*sender_after, *sender_cycles + offset);
    const Result<std::uint32_t> receiver_after = plan_event_cycles(plan->receivers[0]);
    ASSERT_TRUE(succeeded(receiver_after));
    ASSERT_EQ(*receiver_after, *receiver_cycles + offset);
}

void event_horizon_tracks_transfer_size_and_route() {
    const Topology topology = Topology::c600();
    const std::array<std::uint16_t, 2> receivers{736, 1286};
    const Result<MulticastPlan> short_plan = topology.multicast(0, receivers, 1, 0);
    ASSERT_TRUE(succeeded(short_plan));
    const Result<MulticastPlan> long_plan = topology.multicast(0, receivers, 1024, 0);
    ASSERT_TRUE(succeeded(long_plan));
    const Result<std::uint32_t> short_horizon = plan_horizon(*short_plan);
    ASSERT_TRUE(succeeded(short_horizon));
    const Result<std::uint32_t> long_horizon = plan_horizon(*long_plan);
    ASSERT_TRUE(succeeded(long_horizon));
    ASSERT_GT(*short_horizon, 0U);
    ASSERT_GT(*long_horizon, *short_horizon);
    // One plan serves both receivers, so count and start are equal and only their place on the
    // route can make these cycles differ.
    const Result<std::uint32_t> near = plan_event_cycles(short_plan->receivers[0]);
    ASSERT_TRUE(succeeded(near));
    const Result<std::uint32_t> far = plan_event_cycles(short_plan->receivers[1]);
    ASSERT_TRUE(succeeded(far));
    ASSERT_NE(*near, *far) << "receivers at different places on the route end on different cycles";
}

void encoder_places_receive_then_send_on_one_event_timeline() {
    const Topology topology = Topology::c600();
    const std::array<std::uint16_t, 1> relay{736};
    const Result<MulticastPlan> first = topology.multicast(0, relay, 64, 0);
    ASSERT_TRUE(succeeded(first));
    const Result<std::uint32_t> first_horizon = plan_horizon(*first);
    ASSERT_TRUE(succeeded(first_horizon));
    const std::array<std::uint16_t, 1> onward{1286};
    // The relay may send only once the first transfer is over for all its rows, so the second plan
    // starts one cycle after that horizon.
    const Result<MulticastPlan> second = topology.multicast(736, onward, 64, *first_horizon + 1);
    ASSERT_TRUE(succeeded(second));
    const Result<std::uint32_t> horizon = plan_horizon(*second);
    ASSERT_TRUE(succeeded(horizon));

    PlanProgramBuilder builder;
    // Rows are appended in time order: tile 736 first receives, then sends.
    ASSERT_TRUE(succeeded(builder.append_scheduled_row(first->receivers[0])));
    ASSERT_TRUE(succeeded(builder.append_scheduled_row(second->sender)));
    // finish is called on an rvalue, so the builder is not used again. The horizon passed in also
    // covers the receiver of the second plan, which may end later than the relay's own send.
    const Result<std::vector<std::uint32_t>> program = std::move(builder).finish(*horizon);
    ASSERT_TRUE(succeeded(program));
    ASSERT_FALSE(program->empty()) << "the program holds words";
    ASSERT_EQ(program->back(), RETURN_WORD);
    // An entry word left over from either row would end up inside the joined program.
    ASSERT_EQ(std::count(program->begin(), program->end(), ROW_ENTRY_WORD), 0) << "no row entry word";
    const Result<std::uint32_t> program_cycles = plan_event_cycles(*program);
    ASSERT_TRUE(succeeded(program_cycles));
    ASSERT_EQ(*program_cycles, *horizon);
}

}  // namespace vandrel::selfcheck
