// Properties of the planners, patches, builder and host operations on random valid and
// invalid arguments. A failure shrinks to a small counterexample.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "invariants.hpp"
#include "vandrel/exchange.hpp"
#include "vandrel/host.hpp"

namespace vandrel {
namespace {

using E = ExchangeError;

// Fails the property with the invariant that broke; the counterexample is shrunk and shown.
void holds(invariants::Violation broken) {
    // A null violation means the invariant held. RC_FAIL throws out of the property body, so
    // callers can chain calls to this helper without testing a result.
    if (broken != nullptr) {
        RC_FAIL(broken);
    }
}

// The function-local static is built on first use and then shared by every case. Properties reach
// it through a const reference, so no case can change the table for the next.
const Topology& c600() {
    static const Topology topology = Topology::c600();
    return topology;
}

constexpr std::uint16_t TILES = C600_TILE_COUNT;

// The upper bound of inRange is exclusive, so the largest tile drawn is TILES - 1.
rc::Gen<std::uint16_t> valid_tile() { return rc::gen::inRange<std::uint16_t>(0, TILES); }

// The draw is made in 32 bits because the exclusive bound 0x10000 does not fit in 16. Every value
// drawn is at most 0xFFFF, so the cast loses nothing.
rc::Gen<std::uint16_t> outside_tile() {
    return rc::gen::map(rc::gen::inRange<std::uint32_t>(TILES, 0x10000),
                        [](std::uint32_t tile) { return static_cast<std::uint16_t>(tile); });
}

// Zero is left out and MAX_TRANSFER_WORDS is included, the + 1 making up for the exclusive bound.
rc::Gen<std::uint32_t> valid_count() { return rc::gen::inRange<std::uint32_t>(1, MAX_TRANSFER_WORDS + 1); }

// A word of one of the classes rows hold, with arbitrary fields, or any word.
rc::Gen<std::uint32_t> instruction() {
    // oneOf weighs its eight alternatives equally, so the three fixed words make up about three in
    // eight draws. The delay forms take all their fields from shifted copies of a single draw, so
    // one number shrinks them together. For the send word, the mask bits are cleared before the
    // opcode is set, which keeps random bits out of the opcode field.
    return rc::gen::oneOf(rc::gen::just(ROW_ENTRY_WORD), rc::gen::just(RETURN_WORD), rc::gen::just(0U),
                          rc::gen::map(rc::gen::arbitrary<std::uint32_t>(), [](std::uint32_t v) { return delay(v); }),
                          rc::gen::map(rc::gen::arbitrary<std::uint32_t>(),
                                       [](std::uint32_t v) { return delay_pic(v, v >> 7U, v >> 8U); }),
                          rc::gen::map(rc::gen::arbitrary<std::uint32_t>(),
                                       [](std::uint32_t v) { return delay_xpic(v, v >> 12U, v >> 13U); }),
                          rc::gen::map(rc::gen::arbitrary<std::uint32_t>(),
                                       [](std::uint32_t v) { return SEND_OPCODE | (v & ~LONG_OPCODE_MASK); }),
                          rc::gen::arbitrary<std::uint32_t>());
}

// A row with the entry word first and a return word somewhere, or anything at all.
rc::Gen<ExchangeRow> any_row() {
    // Inside exec, each dereference of a generator is a recorded draw, so later draws can depend
    // on earlier ones and still shrink.
    return rc::gen::exec([] {
        ExchangeRow row{};
        for (std::uint32_t& word : row) {
            word = *instruction();
        }
        // About half of the rows get the shaped form below; the others stay as raw words.
        if (*rc::gen::arbitrary<bool>()) {
            row[0] = ROW_ENTRY_WORD;
            // Starting at 1 keeps the return word off the entry word in slot 0. An earlier slot
            // may hold a return word too, since instruction() can draw one, so end is not
            // necessarily the first return.
            const auto end = *rc::gen::inRange<std::size_t>(1, row.size());
            row[end] = RETURN_WORD;
            // Half of the shaped rows get zeros behind the return word, as free slots; the rest
            // keep random words there. When end is the last slot, the fill range is empty.
            if (*rc::gen::arbitrary<bool>()) {
                std::fill(row.begin() + static_cast<std::ptrdiff_t>(end) + 1, row.end(), 0U);
            }
        }
        return row;
    });
}

// A row as a planner hands it to one tile: a sender or receiver row of either planner.
rc::Gen<ExchangeRow> planned_row() {
    return rc::gen::exec([] {
        const std::uint16_t sender = *valid_tile();
        // Adding a step of 1 to TILES - 1 modulo TILES always gives a receiver other than the
        // sender, so no draw is discarded. With 1472 tiles, sender 1470 and step 5 give receiver
        // 3.
        const auto step = *rc::gen::inRange<std::uint16_t>(1, TILES);
        const auto receiver = static_cast<std::uint16_t>((sender + step) % TILES);
        const std::uint32_t count = *valid_count();
        if (*rc::gen::arbitrary<bool>()) {
            const Result<Plan> plan = c600().point_to_point(sender, receiver, count);
            RC_ASSERT(plan.has_value());
            if (*rc::gen::arbitrary<bool>()) {
                return plan->sender;
            }
            // A point-to-point receiver row is completed with the sender's physical number, not
            // its logical one, before it counts as a row. Multicast receiver rows below are used
            // as planned.
            const Result<ExchangeRow> row = finalize_point_receiver(plan->receiver, *c600().physical(sender));
            RC_ASSERT(row.has_value());
            return *row;
        }
        // A single receiver means that the plan's only receiver row is receivers[0].
        const std::array<std::uint16_t, 1> receivers{receiver};
        const Result<MulticastPlan> plan = c600().multicast(sender, receivers, count, 0);
        RC_ASSERT(plan.has_value());
        return *rc::gen::arbitrary<bool>() ? plan->sender : plan->receivers[0];
    });
}

// The first alternative gives word-aligned addresses from 0 to 0xFFFFC; the second gives any
// 32-bit value, so unaligned and very large addresses occur as well.
rc::Gen<std::uint32_t> field_address() {
    return rc::gen::oneOf(
        rc::gen::map(rc::gen::inRange<std::uint32_t>(0, 0x40000), [](std::uint32_t w) { return w * 4; }),
        rc::gen::arbitrary<std::uint32_t>());
}

// ---------------------------------------------------------------------------
// Planners
// ---------------------------------------------------------------------------

RC_GTEST_PROP(PointToPointProperty, EveryDistinctPairPlansAValidPlan, ()) {
    const std::uint16_t sender = *valid_tile();
    const std::uint16_t receiver = *valid_tile();
    // Equal tiles are discarded here because the planner refuses them, which the next property
    // checks.
    RC_PRE(sender != receiver);
    const std::uint32_t count = *valid_count();
    const Result<Plan> plan = c600().point_to_point(sender, receiver, count);
    RC_ASSERT(plan.has_value());
    holds(invariants::point_plan(*plan, *c600().physical(sender)));
}

// When several arguments are bad, the error must name the first in this order: count, equal tiles,
// sender, receiver. Sender and receiver both 2000 with a valid count give DuplicateTile, not Tile.
RC_GTEST_PROP(PointToPointProperty, BadArgumentsAreRefusedInOrder, ()) {
    const std::uint32_t count = *rc::gen::oneOf(valid_count(), rc::gen::just(0U),
                                                rc::gen::inRange<std::uint32_t>(MAX_TRANSFER_WORDS + 1, 0xFFFFFFFF));
    const std::uint16_t sender = *rc::gen::oneOf(valid_tile(), outside_tile());
    // Offering the sender itself makes equal tiles common, including pairs where both lie outside
    // the table.
    const std::uint16_t receiver = *rc::gen::oneOf(valid_tile(), outside_tile(), rc::gen::just(sender));
    // RapidCheck captures the operands of || and && in its macros: name the condition first.
    const bool refused = !validate_count(count) || sender == receiver || sender >= TILES || receiver >= TILES;
    RC_PRE(refused);
    const Result<Plan> plan = c600().point_to_point(sender, receiver, count);
    RC_ASSERT(!plan.has_value());
    // Each branch is converted to E because the alternatives are different types and the
    // conditional needs a common one. The order of the tests is the order being checked.
    const E expected = !validate_count(count) ? E(E::Count{count})
                       : sender == receiver   ? E(E::DuplicateTile{})
                       : sender >= TILES      ? E(E::Tile{sender})
                                              : E(E::Tile{receiver});
    RC_ASSERT(plan.error() == expected);
}

RC_GTEST_PROP(MulticastProperty, DistinctReceiversPlanOneExecutableRowEach, ()) {
    const std::uint16_t sender = *valid_tile();
    // The identity key makes the receivers distinct. Resizing to 200 lets long lists appear from
    // the first case on, instead of growing with the case's size.
    const auto receivers = *rc::gen::resize(
        200, rc::gen::nonEmpty(rc::gen::uniqueBy<std::vector<std::uint16_t>>(valid_tile(), [](auto t) { return t; })));
    // A sender among its own receivers is an invalid set, so such draws are discarded here and
    // covered by the next property.
    RC_PRE(std::ranges::find(receivers, sender) == receivers.end());
    const std::uint32_t count = *valid_count();
    const std::uint32_t offset = *rc::gen::inRange<std::uint32_t>(0, 5000);
    const Result<MulticastPlan> plan = c600().multicast(sender, receivers, count, offset);
    if (!plan) {
        // Only the schedule can refuse a set of distinct, valid receivers.
        RC_ASSERT(plan.error().kind() == E::Kind::Schedule);
        // A schedule refusal counts as a pass, since there are no rows to check.
        return;
    }
    holds(invariants::multicast_plan(*plan, receivers.size()));
}

// An outside tile, the sender itself and a repeated receiver must all give the same ReceiverSet
// error.
RC_GTEST_PROP(MulticastProperty, AReceiverNamedTwiceOrOutsideIsRefused, ()) {
    const std::uint16_t sender = *valid_tile();
    auto receivers = *rc::gen::uniqueBy<std::vector<std::uint16_t>>(valid_tile(), [](auto t) { return t; });
    // With the sender removed, the list has no fault until bad is inserted, so that entry alone
    // must cause the refusal.
    std::erase(receivers, sender);
    // elementOf needs a non-empty container, so an empty list falls back to an outside tile.
    const std::uint16_t bad = *rc::gen::oneOf(outside_tile(), rc::gen::just(sender),
                                              receivers.empty() ? outside_tile() : rc::gen::elementOf(receivers));
    // The position may equal the size, so the bad entry can come first, last or in between.
    const auto at = *rc::gen::inRange<std::size_t>(0, receivers.size() + 1);
    receivers.insert(receivers.begin() + static_cast<std::ptrdiff_t>(at), bad);
    const Result<MulticastPlan> plan = c600().multicast(sender, receivers, 64, 0);
    RC_ASSERT(!plan.has_value());
    RC_ASSERT(plan.error() == E(E::ReceiverSet{}));
}

// ---------------------------------------------------------------------------
// Patches and offsets
// ---------------------------------------------------------------------------

RC_GTEST_PROP(PatchProperty, PatchesKeepTheHorizonOrLeaveTheRow, ()) {
    // Planned rows have the layout the patches are meant for, while any_row also gives malformed
    // ones. The invariants must hold for both, whether a patch succeeds or is refused.
    const ExchangeRow row = *rc::gen::oneOf(planned_row(), any_row());
    const std::uint32_t address = *field_address();
    holds(invariants::patch_sender_address(row, address));
    holds(invariants::patch_receiver_address(row, address));
    holds(invariants::normalize_sender_instruction(row));
    // The single-instruction patch is tried on every word of the row, not just on those that a row
    // patch would pick.
    for (const std::uint32_t word : row) {
        holds(invariants::patch_sender_instruction(word, address));
    }
}

RC_GTEST_PROP(OffsetProperty, OffsetGrowsTheHorizonByItsCycles, ()) {
    const ExchangeRow row = *rc::gen::oneOf(planned_row(), any_row());
    // The bounded range stops one short of four full delays, so offsets needing several delay
    // words are common; the other alternative reaches the whole 32-bit range.
    const std::uint32_t cycles =
        *rc::gen::oneOf(rc::gen::inRange<std::uint32_t>(0, 4 * MAX_DELAY_CYCLES), rc::gen::arbitrary<std::uint32_t>());
    holds(invariants::offset_plan(row, cycles));
}

RC_GTEST_PROP(OffsetProperty, PlannedRowsTakeAnOffsetTheirFreeSlotsHold, ()) {
    ExchangeRow row = *planned_row();
    // This is the index of the first return word. The row must contain one: with end equal to
    // row.size(), the subtraction below would wrap.
    const auto end = static_cast<std::size_t>(std::ranges::find(row, RETURN_WORD) - row.begin());
    // Each slot behind the return word can take one delay of up to MAX_DELAY_CYCLES. A return word
    // at index size - 3 leaves two slots, and so twice that many cycles.
    const std::uint32_t free_cycles = static_cast<std::uint32_t>(row.size() - end - 1) * MAX_DELAY_CYCLES;
    // The + 1 includes the offset that uses up the free slots exactly.
    const std::uint32_t cycles = *rc::gen::inRange<std::uint32_t>(0, free_cycles + 1);
    RC_ASSERT(offset_plan(row, cycles).has_value());
    holds(invariants::executable_row(row));
}

RC_GTEST_PROP(AdvanceProperty, RewriteGivesTheAdvanceOrLeavesTheWord, ()) {
    const std::uint32_t word = *instruction();
    // The bounded range runs up to 0x80001, and the arbitrary draw adds much larger advances. Both
    // outcomes, a rewrite and an untouched word, are judged by the same invariant.
    const std::uint32_t advance =
        *rc::gen::oneOf(rc::gen::inRange<std::uint32_t>(0, 0x80002), rc::gen::arbitrary<std::uint32_t>());
    holds(invariants::set_instruction_advance(word, advance));
}

// ---------------------------------------------------------------------------
// Program builder
// ---------------------------------------------------------------------------

RC_GTEST_PROP(BuilderProperty, AppendsKeepTheInvariantAndFinishClosesAtTheHorizon, ()) {
    // Zero to seven rows are drawn, so an empty builder is finished too. Listing planned_row twice
    // makes about two rows in three planned ones.
    const auto rows = *rc::gen::container<std::vector<ExchangeRow>>(
        *rc::gen::inRange<std::size_t>(0, 8), rc::gen::oneOf(planned_row(), planned_row(), any_row()));
    PlanProgramBuilder builder;
    for (const ExchangeRow& row : rows) {
        const std::uint32_t offset =
            *rc::gen::oneOf(rc::gen::inRange<std::uint32_t>(0, 10000), rc::gen::arbitrary<std::uint32_t>());
        // The same builder runs through the loop, so each append is checked against the state that
        // the earlier ones left.
        holds(invariants::append_row(builder, row, offset));
    }
    // The horizon is drawn before the builder is moved away, because it depends on event_cycles().
    // Zero slack asks for a close exactly at the last event, while the arbitrary draw can fall
    // before it.
    const std::uint32_t horizon = *rc::gen::oneOf(
        rc::gen::arbitrary<std::uint32_t>(),
        rc::gen::map(rc::gen::inRange<std::uint32_t>(0, 0x100000),
                     [cycles = builder.event_cycles()](std::uint32_t slack) { return cycles + slack; }));
    holds(invariants::finish(std::move(builder), horizon));
}

// The latest cycle at which any tile of a plan ends its events.
std::uint32_t plan_horizon(const MulticastPlan& plan) {
    // The cycle counts are dereferenced without a check, so pass only plans that a planner
    // returned successfully.
    std::uint32_t horizon = *plan_event_cycles(plan.sender);
    for (const ExchangeRow& row : plan.receivers) {
        horizon = std::max(horizon, *plan_event_cycles(row));
    }
    return horizon;
}

// A tile that receives and then sends the data on, the send planned to start after the
// first plan's horizon: the relay's program always builds and ends at the second horizon.
RC_GTEST_PROP(BuilderProperty, RelayOfTwoPlansBuilds, ()) {
    const std::uint16_t source = *valid_tile();
    const std::uint16_t relay = *valid_tile();
    const std::uint16_t target = *valid_tile();
    const bool distinct = source != relay && relay != target && source != target;
    RC_PRE(distinct);
    const std::uint32_t count = *rc::gen::inRange<std::uint32_t>(1, 1024);
    const std::array<std::uint16_t, 1> first_receivers{relay};
    const Result<MulticastPlan> first = c600().multicast(source, first_receivers, count, 0);
    RC_ASSERT(first.has_value());
    const std::array<std::uint16_t, 1> second_receivers{target};
    // The offset of the second plan is one past the first horizon: if the first plan ends at cycle
    // 500, the second is planned with offset 501. This keeps the relay's send behind its receive.
    const Result<MulticastPlan> second = c600().multicast(relay, second_receivers, count, plan_horizon(*first) + 1);
    RC_ASSERT(second.has_value());
    PlanProgramBuilder builder;
    // The receive row must go in before the send row. Both use offset 0 because the second plan
    // already carries its delay.
    holds(invariants::append_row(builder, first->receivers[0], 0));
    holds(invariants::append_row(builder, second->sender, 0));
    // The builder must end where the send row ends on its own, not at the sum of the two rows'
    // cycles.
    RC_ASSERT(builder.event_cycles() == *plan_event_cycles(second->sender));
    holds(invariants::finish(std::move(builder), plan_horizon(*second)));
}

// ---------------------------------------------------------------------------
// Host transfers and frames
// ---------------------------------------------------------------------------

RC_GTEST_PROP(HostPlanProperty, PlansAreContiguousPagedAndSized, ()) {
    const std::uint16_t tile = *rc::gen::inRange<std::uint16_t>(0, MAX_HOST_TILE + 1);
    const bool to_tile = *rc::gen::arbitrary<bool>();
    // Toward the tile, addresses lie on a 32-byte grid starting at HOST_WINDOW_BEGIN, the last one
    // 0x3FE0 bytes in. Toward the host, any word-aligned 32-bit address can occur, up to
    // 0xFFFFFFFC.
    const std::uint32_t tile_address = to_tile ? HOST_WINDOW_BEGIN + *rc::gen::inRange<std::uint32_t>(0, 0x200) * 32
                                               : *rc::gen::inRange<std::uint32_t>(0, 0x40000000) * 4;
    const std::uint32_t host =
        4 * *rc::gen::oneOf(rc::gen::inRange<std::uint32_t>(0, 0x4000), rc::gen::inRange<std::uint32_t>(0, 0x40000000));
    // Sizes run from 4 to 65532 bytes in whole words, never zero.
    const std::uint32_t bytes = *rc::gen::inRange<std::uint32_t>(1, 0x4000) * 4;
    const auto chunks = to_tile ? plan_host_to_tile(tile, tile_address, host, bytes)
                                : plan_tile_to_host(tile, tile_address, host, bytes);
    if (!chunks) {
        // A chunk that no header can carry (past the host window, or past the address
        // range of a header) refuses the whole plan, with the packet error.
        RC_ASSERT(chunks.error() == E(E::HostPacket{}));
        return;
    }
    // The two directions have different chunk limits, and the invariant needs the one that belongs
    // to the plan.
    const std::uint32_t largest = to_tile ? HOST_TO_TILE_MAX_BYTES : TILE_TO_HOST_MAX_BYTES;
    holds(invariants::host_plan(*chunks, tile_address, host, bytes, largest));
}

// The planners walk runs of full chunks; the chunk-by-chunk loop is the reference.
RC_GTEST_PROP(HostPlanProperty, PlannersMatchTheChunkByChunkLoop, ()) {
    const std::uint16_t tile = *rc::gen::inRange<std::uint16_t>(0, MAX_HOST_TILE + 1);
    // Mostly word-aligned, so that most requests get as far as the chunking.
    const std::uint32_t host =
        *rc::gen::oneOf(rc::gen::inRange<std::uint32_t>(0, 0x10000), rc::gen::arbitrary<std::uint32_t>()) & ~3U;
    const std::uint32_t tile_address =
        *rc::gen::oneOf(rc::gen::just(HOST_WINDOW_BEGIN), rc::gen::inRange<std::uint32_t>(0x50000, 0x54100),
                        rc::gen::arbitrary<std::uint32_t>());
    const std::uint32_t bytes = *rc::gen::inRange<std::uint32_t>(0, 0x1800) * 4;
    // The size is already a multiple of 4 and the addresses are masked, so a zero size is the one
    // remaining case to discard.
    const bool aligned = bytes != 0;
    // The tile address is ignored because this packet does not take it. The parameter stays so
    // that plan_host_transfer can call both lambdas with the same three arguments.
    const auto to_host = [tile](std::uint32_t, std::uint32_t h, std::uint32_t b) {
        return tile_to_host_packet(tile, h, b);
    };
    const auto to_tile = [tile](std::uint32_t t, std::uint32_t h, std::uint32_t b) {
        return host_to_tile_packet(tile, t, h, b);
    };
    RC_PRE(aligned);
    const std::uint32_t word_address = tile_address & ~3U;
    // Whole results are compared, so the two must either give the same chunks or refuse with the
    // same error.
    const bool same_to_host = plan_tile_to_host(tile, word_address, host, bytes) ==
                              plan_host_transfer(word_address, host, bytes, TILE_TO_HOST_MAX_BYTES, to_host);
    RC_ASSERT(same_to_host);
    // The host-to-tile direction is compared on the 32-byte grid: 0x50035 becomes 0x50020 here,
    // but 0x50034 as a word address.
    const std::uint32_t grid_address = tile_address & ~31U;
    const bool same_to_tile = plan_host_to_tile(tile, grid_address, host, bytes) ==
                              plan_host_transfer(grid_address, host, bytes, HOST_TO_TILE_MAX_BYTES, to_tile);
    RC_ASSERT(same_to_tile);
}

RC_GTEST_PROP(HostPlanProperty, MisalignedRequestsAreRefused, ()) {
    const std::uint32_t host = *rc::gen::arbitrary<std::uint32_t>();
    const std::uint32_t bytes = *rc::gen::arbitrary<std::uint32_t>();
    const std::uint32_t tile_address = *rc::gen::arbitrary<std::uint32_t>();
    // One bad argument is enough. A host address of 6 leaves remainder 2, so the request must be
    // refused even if the rest is aligned.
    const bool misaligned = host % 4 != 0 || bytes % 4 != 0 || bytes == 0 || tile_address % 4 != 0;
    RC_PRE(misaligned);
    RC_ASSERT(plan_tile_to_host(0, tile_address, host, bytes).error() == E(E::HostPacket{}));
}

RC_GTEST_PROP(FrameProperty, FramesHaveTheirLength, ()) {
    auto operation = *rc::gen::container<std::vector<std::uint32_t>>(instruction());
    // Appending the return word meets the wrappers' precondition and keeps the operation from
    // being empty. The random words before it may include return words too.
    operation.push_back(RETURN_WORD);
    const std::uint16_t tile = *rc::gen::inRange<std::uint16_t>(0, MAX_HOST_TILE + 1);
    // Both plain wrappers must produce the same kind of frame, so one loop checks them alike.
    for (const auto& framed :
         {wrap_host_xreq_operation(tile, operation), wrap_host_target_operation(tile, operation)}) {
        RC_ASSERT(framed.has_value());
        holds(invariants::framed_operation(*framed, operation, invariants::Frame::Plain));
    }
    const std::uint32_t xreq_address = *rc::gen::inRange<std::uint32_t>(0, 0x20000) * 8;
    const auto combined = wrap_combined_host_operation(tile, operation, xreq_address);
    // The combined form needs at least three words, counting the return word. One random word plus
    // the return makes two and is refused; two random words make three and pass.
    RC_ASSERT(combined.has_value() == (operation.size() >= 3));
    if (combined) {
        holds(invariants::framed_operation(*combined, operation, invariants::Frame::Combined));
    }
}

RC_GTEST_PROP(FrameProperty, OperationsWithoutReturnAreRefused, ()) {
    auto operation = *rc::gen::container<std::vector<std::uint32_t>>(instruction());
    // empty() is tested first because back() on an empty vector is undefined.
    const bool unreturned = operation.empty() || operation.back() != RETURN_WORD;
    RC_PRE(unreturned);
    // The target and combined wrappers refuse the same operation with different messages, so each
    // is checked for its own text.
    RC_ASSERT(wrap_host_target_operation(0, operation).error() ==
              E(E::Schedule{messages::HOST_TARGET_OPERATION_RETURN}));
    RC_ASSERT(wrap_combined_host_operation(0, operation, 0).error() ==
              E(E::Schedule{messages::LOCAL_HOST_OPERATION_RETURN}));
}

}  // namespace
}  // namespace vandrel
