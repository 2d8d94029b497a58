// A relay: logical tile 0 sends 64 words to tile 736, which then sends them on to tile
// 1286. Each exchange is planned on its own; the relay tile, which receives in the first
// and sends in the second, gets one straight-line program from the program builder.
//
// Run it to see every tile's words: `build/dev/examples/relay`.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include <vandrel/exchange.hpp>

namespace {

void print(const char* name, std::span<const std::uint32_t> words) {
    std::printf("%-30s", name);
    for (const std::uint32_t word : words) {
        std::printf(" %08X", static_cast<unsigned>(word));
    }
    std::printf("\n");
}

// The cycle at which the last tile of a plan is done: the largest event horizon of its rows.
std::uint32_t plan_horizon(const vandrel::MulticastPlan& plan) {
    std::uint32_t horizon = *vandrel::plan_event_cycles(plan.sender);
    for (const vandrel::ExchangeRow& row : plan.receivers) {
        horizon = std::max(horizon, *vandrel::plan_event_cycles(row));
    }
    return horizon;
}

int fail(const vandrel::ExchangeError& error) {
    std::printf("error: %s\n", vandrel::to_string(error).c_str());
    return 1;
}

}  // namespace

int main() {
    const vandrel::Topology topology = vandrel::Topology::c600();
    constexpr std::uint32_t WORDS = 64;
    constexpr std::uint32_t SOURCE_ADDRESS = 0x52000;  // where tile 0 keeps the data
    constexpr std::uint32_t RELAY_ADDRESS = 0x51000;   // where tile 736 keeps it
    constexpr std::uint32_t TARGET_ADDRESS = 0x53000;  // where tile 1286 wants it

    // First exchange: 0 -> 736, starting as early as the route allows (offset 0).
    const std::array<std::uint16_t, 1> first_receivers{736};
    auto first = topology.multicast(0, first_receivers, WORDS, 0);
    if (!first) {
        return fail(first.error());
    }
    // Second exchange: 736 -> 1286, scheduled to start after the first has ended.
    const std::uint32_t first_horizon = plan_horizon(*first);
    const std::array<std::uint16_t, 1> second_receivers{1286};
    auto second = topology.multicast(736, second_receivers, WORDS, first_horizon + 1);
    if (!second) {
        return fail(second.error());
    }

    // Rows are planned with address 0 for senders and 0x50000 for receivers: patch in
    // where each tile keeps its data. A patch changes no timing.
    for (const auto& patched : {vandrel::patch_sender_address(first->sender, SOURCE_ADDRESS),
                                vandrel::patch_receiver_address(first->receivers[0], RELAY_ADDRESS),
                                vandrel::patch_sender_address(second->sender, RELAY_ADDRESS),
                                vandrel::patch_receiver_address(second->receivers[0], TARGET_ADDRESS)}) {
        if (!patched) {
            return fail(patched.error());
        }
    }

    // The relay's program: its receive row, then its send row, on one event timeline, closed
    // at the second exchange's horizon so that every tile ends together.
    vandrel::PlanProgramBuilder relay;
    if (const auto appended = relay.append_scheduled_row(first->receivers[0]); !appended) {
        return fail(appended.error());
    }
    if (const auto appended = relay.append_scheduled_row(second->sender); !appended) {
        return fail(appended.error());
    }
    const std::uint32_t horizon = plan_horizon(*second);
    const auto program = std::move(relay).finish(horizon);
    if (!program) {
        return fail(program.error());
    }

    std::printf("first exchange ends at cycle %u, second at cycle %u\n", first_horizon, horizon);
    print("tile 0 (sends):", first->sender);
    print("tile 736 (receives, sends):", *program);
    print("tile 1286 (receives):", second->receivers[0]);
    return 0;
}
