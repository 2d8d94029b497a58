/*
 * Replays a schedule that is already known, so that rows can be emitted without any search for a
 * place. A compiled exchange is first reduced to its figures, its send cycles and, for each tile,
 * its rows in time order with their offsets; the emitter then plans every transfer again and
 * appends its rows at those offsets. Both steps number rows by the transfer's position in the
 * request, so they need the same transfers in the same order.
 */
#include "compile_twin.hpp"

#include <algorithm>

namespace bench {
namespace {

using namespace vandrel;

// The transfer's rows, planned and patched as the compiler's are (its requests are valid).
const TimedTransfer& timed(const Topology& topology, std::span<const Transfer> transfers, std::size_t index,
                           TimedTransfer& into) {
    (void)time_transfer(topology, transfers, static_cast<std::uint32_t>(index), into);
    return into;
}

}  // namespace

KnownSchedule known_schedule(const Topology& topology, std::span<const Transfer> transfers,
                             const CompiledExchange& exchange) {
    KnownSchedule schedule;
    schedule.shape.horizon = exchange.horizon;
    schedule.shape.lower_bound = exchange.lower_bound;
    schedule.shape.strong_lower_bound = exchange.strong_lower_bound;
    schedule.shape.certified_bound = exchange.certified_bound;
    schedule.shape.effort = exchange.effort;
    schedule.shape.stop = exchange.stop;
    schedule.shape.send_cycles = exchange.send_cycles;
    // Maps a logical tile to its place in schedule.tiles. A tile without a program keeps 0, the
    // first slot, so each tile that a span names must have a program.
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
    std::vector<std::vector<Timed>> on_tile(schedule.tiles.size());
    TimedTransfer planned;
    std::size_t roles = 0;
    for (std::size_t index = 0; index < transfers.size(); ++index) {
        // Running sum of row counts, one sender plus the receivers: transfers with 2 and 1
        // receivers start at 0 and 3, and the closing entry 5 is the size the rows buffer needs.
        schedule.first_role.push_back(roles);
        roles += 1 + transfers[index].receivers.size();
        const TimedTransfer& transfer = timed(topology, transfers, index, planned);
        // Shifts the transfer from its own time to the exchange's: a send cycle of 40 with
        // send_start 4 gives offset 36, which applies to all its roles.
        const std::uint32_t offset = exchange.send_cycles[index] - transfer.send_start;
        const auto id = static_cast<std::uint32_t>(index);
        for (std::size_t role = 0; role < transfer.spans.size(); ++role) {
            const RoleSpan& span = transfer.spans[role];
            on_tile[slot_of[span.tile]].push_back(
                {std::int64_t{offset} + span.begin, {id, static_cast<std::uint32_t>(role), offset}});
        }
    }
    schedule.first_role.push_back(roles);
    for (std::size_t slot = 0; slot < on_tile.size(); ++slot) {
        // Spans were gathered in request order, but emit_known appends a tile's rows in the order
        // stored here, so they are put in order of time.
        std::sort(on_tile[slot].begin(), on_tile[slot].end(),
                  [](const Timed& a, const Timed& b) { return a.at < b.at; });
        for (const Timed& entry : on_tile[slot]) {
            schedule.tiles[slot].rows.push_back(entry.placed);
        }
    }
    return schedule;
}

// Fills the caller's buffer for all transfers before building any tile, since one tile's rows can
// come from many transfers. Each call overwrites the entries, so the buffer can be reused.
CompiledExchange emit_known(const Topology& topology, std::span<const Transfer> transfers,
                            const KnownSchedule& schedule, std::vector<ExchangeRow>& rows) {
    TimedTransfer planned;
    for (std::size_t index = 0; index < transfers.size(); ++index) {
        const MulticastPlan& plan = timed(topology, transfers, index, planned).rows;
        // The plan lives in planned, which the next transfer reuses, so its rows are copied out
        // now.
        ExchangeRow* out = rows.data() + schedule.first_role[index];
        out[0] = plan.sender;
        std::copy(plan.receivers.begin(), plan.receivers.end(), out + 1);
    }
    CompiledExchange exchange;
    exchange.horizon = schedule.shape.horizon;
    exchange.lower_bound = schedule.shape.lower_bound;
    exchange.strong_lower_bound = schedule.shape.strong_lower_bound;
    exchange.certified_bound = schedule.shape.certified_bound;
    exchange.effort = schedule.shape.effort;
    exchange.stop = schedule.shape.stop;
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
