#include "compile_twin.hpp"

#include <algorithm>

namespace bench {
namespace {

using namespace vandrel;

MulticastPlan plan_of(const Topology& topology, const Transfer& transfer, std::vector<std::uint16_t>& tiles) {
    tiles.clear();
    for (const Receive& receive : transfer.receivers) {
        tiles.push_back(receive.tile);
    }
    MulticastPlan plan = *topology.multicast(transfer.sender, tiles, transfer.count, 0);
    (void)patch_sender_address(plan.sender, transfer.send_address);
    for (std::size_t receiver = 0; receiver < tiles.size(); ++receiver) {
        (void)patch_receiver_address(plan.receivers[receiver], transfer.receivers[receiver].address);
    }
    return plan;
}

std::uint32_t send_start(const ExchangeRow& sender) {
    std::uint32_t cycles = 0;
    for (const std::uint32_t word : sender) {
        if (is_send(word)) {
            break;
        }
        cycles += instruction_advance(word);
    }
    return cycles;
}

}  // namespace

KnownSchedule known_schedule(const Topology& topology, std::span<const Transfer> transfers,
                             const CompiledExchange& exchange) {
    KnownSchedule schedule;
    schedule.shape.horizon = exchange.horizon;
    schedule.shape.lower_bound = exchange.lower_bound;
    schedule.shape.send_cycles = exchange.send_cycles;
    std::vector<std::size_t> slot_of(topology.tile_count(), 0);
    for (const TileProgram& program : exchange.programs) {
        slot_of[program.logical] = schedule.tiles.size();
        schedule.tiles.push_back(KnownSchedule::Tile{program.logical, program.physical, {}});
    }
    // Each role's span begins where its row's first timed word would, at its offset.
    struct Timed {
        std::int64_t at;
        KnownSchedule::Placed placed;
    };
    std::vector<std::vector<Timed>> timed(schedule.tiles.size());
    std::vector<std::uint16_t> tiles;
    std::size_t roles = 0;
    for (std::size_t index = 0; index < transfers.size(); ++index) {
        schedule.first_role.push_back(roles);
        const Transfer& transfer = transfers[index];
        roles += 1 + transfer.receivers.size();
        const MulticastPlan plan = plan_of(topology, transfer, tiles);
        const std::uint32_t offset = exchange.send_cycles[index] - send_start(plan.sender);
        const auto id = static_cast<std::uint32_t>(index);
        timed[slot_of[transfer.sender]].push_back(
            {std::int64_t{offset} + send_start(plan.sender) - 1, {id, 0, offset}});
        for (std::size_t receiver = 0; receiver < tiles.size(); ++receiver) {
            const std::int64_t wait = instruction_advance(plan.receivers[receiver][1]) - 1;
            timed[slot_of[tiles[receiver]]].push_back(
                {std::int64_t{offset} + wait, {id, static_cast<std::uint32_t>(1 + receiver), offset}});
        }
    }
    schedule.first_role.push_back(roles);
    for (std::size_t slot = 0; slot < timed.size(); ++slot) {
        std::sort(timed[slot].begin(), timed[slot].end(), [](const Timed& a, const Timed& b) { return a.at < b.at; });
        for (const Timed& entry : timed[slot]) {
            schedule.tiles[slot].rows.push_back(entry.placed);
        }
    }
    return schedule;
}

CompiledExchange emit_known(const Topology& topology, std::span<const Transfer> transfers,
                            const KnownSchedule& schedule, std::vector<ExchangeRow>& rows) {
    std::vector<std::uint16_t> tiles;
    for (std::size_t index = 0; index < transfers.size(); ++index) {
        const MulticastPlan plan = plan_of(topology, transfers[index], tiles);
        ExchangeRow* out = rows.data() + schedule.first_role[index];
        out[0] = plan.sender;
        std::copy(plan.receivers.begin(), plan.receivers.end(), out + 1);
    }
    CompiledExchange exchange;
    exchange.horizon = schedule.shape.horizon;
    exchange.lower_bound = schedule.shape.lower_bound;
    exchange.send_cycles = schedule.shape.send_cycles;
    exchange.programs.reserve(schedule.tiles.size());
    for (const KnownSchedule::Tile& tile : schedule.tiles) {
        PlanProgramBuilder builder;
        for (const KnownSchedule::Placed& placed : tile.rows) {
            (void)builder.append_scheduled_row_at(rows[schedule.first_role[placed.transfer] + placed.role],
                                                  placed.offset);
        }
        exchange.programs.push_back(
            TileProgram{tile.logical, tile.physical, *std::move(builder).finish(schedule.shape.horizon)});
    }
    return exchange;
}

}  // namespace bench
