// The program builder on arbitrary sequences of rows (planned ones and arbitrary ones),
// schedule offsets and horizons.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "byte_source.hpp"
#include "invariants.hpp"
#include "vandrel/exchange.hpp"

namespace {

using fuzz::require;

// Built on the first call and kept for the whole process, so that the many inputs of one run share
// a single topology.
const vandrel::Topology& topology() {
    static const vandrel::Topology c600 = vandrel::Topology::c600();
    return c600;
}

// A row as a tile would get it from a planner, or an arbitrary one.
vandrel::ExchangeRow take_row(fuzz::ByteSource& in) {
    // Sender and receiver may come out equal. Such a pair goes to the planner like any other, and
    // whatever the planner refuses ends at the arbitrary row below.
    const std::uint16_t sender = in.take_in<std::uint16_t>(0, 1471);
    const std::uint16_t receiver = in.take_in<std::uint16_t>(0, 1471);
    const std::uint32_t count = in.take_in<std::uint32_t>(1, vandrel::MAX_TRANSFER_WORDS);
    switch (in.take<std::uint8_t>() % 4) {
        case 0:
            if (const auto plan = topology().point_to_point(sender, receiver, count)) {
                if (in.take_bool()) {
                    return plan->sender;
                }
                // A planned receiver row still needs the sender's physical number. The dereference
                // relies on the plan above having succeeded for that same sender.
                if (const auto row = vandrel::finalize_point_receiver(plan->receiver, *topology().physical(sender))) {
                    return *row;
                }
            }
            break;
        case 1: {
            const std::array<std::uint16_t, 1> receivers{receiver};
            const std::uint32_t offset = in.take_in<std::uint32_t>(0, 4096);
            if (const auto plan = topology().multicast(sender, receivers, count, offset)) {
                return in.take_bool() ? plan->sender : plan->receivers[0];
            }
            break;
        }
        default:
            break;
    }
    // Reached by selectors 2 and 3, and by planned cases that yield no row.
    return in.take_row();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteSource in(data, size);
    vandrel::PlanProgramBuilder builder;
    // Ends because a row takes at least one byte while any are left. With 5 left, the tile numbers
    // use four, the count one, and the rest reads as zeros.
    while (in.remaining() > 4) {
        const vandrel::ExchangeRow row = take_row(in);
        const std::uint32_t offset = in.take_bool() ? in.take_in<std::uint32_t>(0, 0x200000) : in.take_u32_near_edges();
        require(invariants::append_row(builder, row, offset), "append_scheduled_row_at");
        (void)vandrel::plan_event_cycles(std::span<const std::uint32_t>(row));
    }
    const std::uint32_t slack = in.take<std::uint32_t>();
    // Must be computed before the builder is moved from. The first form never asks for less than
    // the builder's event count plus a bounded slack; the second may ask for a horizon already
    // passed.
    const std::uint32_t horizon = in.take_bool() ? builder.event_cycles() + slack % 0x200000 : slack;
    require(invariants::finish(std::move(builder), horizon), "finish");
    return 0;
}
