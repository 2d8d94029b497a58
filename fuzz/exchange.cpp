// The two planners with arbitrary tiles, counts, receiver lists and offsets, then every
// patch, finalize_point_receiver and offset_plan on the planned rows and on arbitrary rows.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <vector>

#include "byte_source.hpp"
#include "invariants.hpp"
#include "vandrel/diagnostics.hpp"
#include "vandrel/exchange.hpp"

namespace {

using fuzz::require;
using fuzz::require_true;

const vandrel::Topology& topology() {
    static const vandrel::Topology c600 = vandrel::Topology::c600();
    return c600;
}

// Renders every event it receives, so that the event path runs under the sanitizers.
void render_event(void* /*context*/, const vandrel::DiagnosticEvent& event) {
    std::ostringstream text;
    text << event;
    require_true(!text.str().empty(), "diagnostic event", "empty rendering");
}

std::uint16_t take_tile(fuzz::ByteSource& in) {
    // Mostly tiles of the table, sometimes any 16-bit value.
    return in.take_bool() ? in.take_in<std::uint16_t>(0, 1471) : in.take<std::uint16_t>();
}

std::uint32_t take_count(fuzz::ByteSource& in) {
    return in.take_bool() ? in.take_in<std::uint32_t>(1, vandrel::MAX_TRANSFER_WORDS) : in.take_u32_near_edges();
}

// Every patch and edit on one row; none may break its promises.
void edit_row(fuzz::ByteSource& in, const vandrel::ExchangeRow& row) {
    const std::uint32_t address = in.take_bool() ? in.take_in<std::uint32_t>(0, 0x3FFFF) * 4 : in.take_u32_near_edges();
    require(invariants::patch_sender_address(row, address), "patch_sender_address");
    require(invariants::patch_receiver_address(row, address), "patch_receiver_address");
    require(invariants::normalize_sender_instruction(row), "normalize_sender_instruction");
    for (const std::uint32_t word : row) {
        require(invariants::patch_sender_instruction(word, address), "patch_sender_instruction");
    }
    const std::uint32_t cycles = in.take_u32_near_edges();
    require(invariants::offset_plan(row, cycles), "offset_plan");
    const auto finalized = vandrel::finalize_point_receiver(row, in.take<std::uint16_t>());
    require_true(!finalized || row[0] <= invariants::MAX_PATCH_INDEX, "finalize_point_receiver",
                 "accepted a bad patch index");
    (void)vandrel::plan_event_cycles(row);
}

void fuzz_point_to_point(fuzz::ByteSource& in) {
    const std::uint16_t sender = take_tile(in);
    const std::uint16_t receiver = take_tile(in);
    const std::uint32_t count = take_count(in);
    const auto plan = topology().point_to_point(sender, receiver, count);
    const bool valid =
        count >= 1 && count <= vandrel::MAX_TRANSFER_WORDS && sender != receiver && sender < 1472 && receiver < 1472;
    require_true(plan.has_value() == valid, "point_to_point", "wrong verdict");
    if (!plan) {
        return;
    }
    require(invariants::point_plan(*plan, *topology().physical(sender)), "point_to_point");
    edit_row(in, plan->sender);
    edit_row(in, plan->receiver);
}

void fuzz_multicast(fuzz::ByteSource& in) {
    const std::uint16_t sender = take_tile(in);
    const std::uint32_t count = take_count(in);
    const std::uint32_t offset = in.take_bool() ? in.take_in<std::uint32_t>(0, 4096) : in.take_u32_near_edges();
    std::vector<std::uint16_t> receivers;
    if (in.take_bool()) {
        // A run of consecutive tiles: up to the whole table from a few bytes.
        const std::uint16_t first = take_tile(in);
        const std::uint16_t length = in.take_in<std::uint16_t>(0, 2000);
        for (std::uint32_t tile = first; tile < std::uint32_t{first} + length && tile <= 0xFFFF; ++tile) {
            receivers.push_back(static_cast<std::uint16_t>(tile));
        }
    } else {
        const std::uint16_t length = in.take_in<std::uint16_t>(0, 64);
        for (std::uint16_t index = 0; index < length && !in.empty(); ++index) {
            receivers.push_back(take_tile(in));
        }
    }
    const auto plan = topology().multicast(sender, receivers, count, offset);
    if (!plan) {
        return;
    }
    require(invariants::multicast_plan(*plan, receivers.size()), "multicast");
    edit_row(in, plan->sender);
    const std::size_t pick = in.take<std::uint16_t>() % plan->receivers.size();
    edit_row(in, plan->receivers[pick]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteSource in(data, size);
    // Half the inputs run with a receiver installed; the planners must not care.
    const bool traced = in.take_bool();
    static constexpr vandrel::DiagnosticReceiver RENDERER{render_event, nullptr};
    vandrel::set_diagnostic_receiver(traced ? &RENDERER : nullptr);
    while (!in.empty()) {
        switch (in.take<std::uint8_t>() % 3) {
            case 0:
                fuzz_point_to_point(in);
                break;
            case 1:
                fuzz_multicast(in);
                break;
            default:
                edit_row(in, in.take_row());
                break;
        }
    }
    return 0;
}
