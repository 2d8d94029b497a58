// A compiled exchange in numbers: each tile's busy and idle cycles and busy share, the
// busiest tile, and the horizon against both bounds. The one definition the tool's summary
// and pictures and the Python module show.
#include <algorithm>
#include <limits>

#include "vandrel/compile.hpp"

namespace vandrel {
namespace {

// Half-open, in cycles of the whole exchange, and already clipped to 0 up to the horizon, which is
// why unsigned fields suffice.
struct HeldSpan {
    std::uint64_t begin;
    std::uint64_t end;
};

// A zero bound is kept out of the division: a zero horizon meets it exactly and gives 1.0, while
// any longer horizon gives 0.0, a marker and not a true ratio. Otherwise 120 over 100 gives 1.2.
double ratio(std::uint32_t horizon, std::uint32_t bound) {
    if (bound == 0) {
        return horizon == 0 ? 1.0 : 0.0;
    }
    return static_cast<double>(horizon) / static_cast<double>(bound);
}

// Cycles covered by `spans` (each counted once where two overlap); sorts them.
std::uint64_t covered(std::vector<HeldSpan>& spans) {
    // The sweep below depends on this order: if [5, 8) came before [0, 3), the latter would end
    // before `reached` and be lost.
    std::ranges::sort(spans, {}, &HeldSpan::begin);
    std::uint64_t cycles = 0;
    std::uint64_t reached = 0;
    for (const HeldSpan& span : spans) {
        // Only the part past what is already covered counts. For [0, 5), [3, 8) and [4, 6) the
        // sweep adds 5, then 3, then nothing, 8 in all.
        const std::uint64_t from = std::max(span.begin, reached);
        if (span.end > from) {
            cycles += span.end - from;
            reached = span.end;
        }
    }
    return cycles;
}

Violation violation(std::string_view rule, std::optional<std::uint32_t> transfer = std::nullopt) {
    Violation v;
    v.rule = rule;
    v.transfer = transfer;
    return v;
}

}  // namespace

// Times each transfer again from the topology, shifts its spans to the compiled send cycle and
// adds them to the tiles' programs. The first mismatch ends the work and is returned in place of
// the numbers.
std::expected<ExchangeStatistics, Violation> exchange_statistics(const Topology& topology,
                                                                 std::span<const Transfer> transfers,
                                                                 const CompiledExchange& compiled) {
    // The loop over transfers indexes send_cycles by transfer, so the sizes must agree first.
    if (compiled.send_cycles.size() != transfers.size()) {
        Violation v = violation(violations::SEND_CYCLES);
        // Both counts are capped at the 32-bit maximum, as a plain narrowing would wrap a larger
        // size to a small, misleading number.
        v.found = static_cast<std::uint32_t>(
            std::min<std::size_t>(compiled.send_cycles.size(), std::numeric_limits<std::uint32_t>::max()));
        v.expected = static_cast<std::uint32_t>(
            std::min<std::size_t>(transfers.size(), std::numeric_limits<std::uint32_t>::max()));
        return std::unexpected(v);
    }
    // `busiest` starts one past the last slot, meaning none, and stays there when there are no
    // programs.
    ExchangeStatistics statistics{.horizon = compiled.horizon,
                                  .lower_bound = compiled.lower_bound,
                                  .strong_lower_bound = compiled.strong_lower_bound,
                                  .tiles = std::vector<TileStatistics>(compiled.programs.size()),
                                  .busiest = compiled.programs.size(),
                                  .over_lower_bound = ratio(compiled.horizon, compiled.lower_bound),
                                  .over_strong_lower_bound = ratio(compiled.horizon, compiled.strong_lower_bound)};
    const std::size_t no_program = compiled.programs.size();
    // Maps a logical tile to its program's slot. If two programs name one tile, the later slot
    // takes all its spans; a program whose tile lies outside the topology keeps its entry but
    // receives none.
    std::vector<std::size_t> slot_of(topology.tile_count(), no_program);
    for (std::size_t slot = 0; slot < compiled.programs.size(); ++slot) {
        const TileProgram& program = compiled.programs[slot];
        statistics.tiles[slot].logical = program.logical;
        statistics.tiles[slot].physical = program.physical;
        if (program.logical < slot_of.size()) {
            slot_of[program.logical] = slot;
        }
    }
    const std::uint64_t horizon = compiled.horizon;
    std::vector<std::vector<HeldSpan>> held(compiled.programs.size());
    TimedTransfer timed;
    for (std::uint32_t index = 0; index < transfers.size(); ++index) {
        if (auto planned = time_transfer(topology, transfers, index, timed); !planned) {
            Violation v = violation(violations::PLANNER_REFUSAL, index);
            // Only a Plan refusal carries an exchange error to pass on; for other refusals the
            // violation names just the rule and the transfer.
            if (const auto* refused = planned.error().get_if<CompileError::Plan>()) {
                v.error = refused->error;
            }
            return std::unexpected(v);
        }
        // Moves the transfer's own timeline onto the exchange's. With a send cycle of 100 and a
        // send start of 12 the offset is 88, so a span [11, 40) becomes [99, 128). Signed 64-bit,
        // since a send cycle below the send start makes it negative.
        const std::int64_t offset = std::int64_t{compiled.send_cycles[index]} - timed.send_start;
        for (std::size_t role = 0; role < timed.spans.size(); ++role) {
            const RoleSpan& span = timed.spans[role];
            // A tile outside the topology and a tile without a program both end up as no_program,
            // and the range test guards the lookup.
            const std::size_t slot = span.tile < slot_of.size() ? slot_of[span.tile] : no_program;
            if (slot == no_program) {
                Violation v = violation(violations::MISSING_PROGRAM, index);
                v.tile = span.tile;
                return std::unexpected(v);
            }
            // Negative cycles are raised to 0 before the cast, which would otherwise turn them
            // into huge values. With a horizon of 100, -7 becomes 0 and 128 becomes 100.
            const auto clip = [horizon](std::int64_t cycle) {
                return std::min(static_cast<std::uint64_t>(std::max<std::int64_t>(cycle, 0)), horizon);
            };
            const HeldSpan clipped{clip(offset + span.begin), clip(offset + span.end)};
            TileStatistics& tile = statistics.tiles[slot];
            const std::uint64_t length = clipped.end - clipped.begin;
            // Span 0 is taken as the sender's and every later one as a receiver's. These sums
            // count overlapping spans in full, so sending plus receiving can exceed the tile's
            // busy cycles.
            if (role == 0) {
                ++tile.sends;
                tile.sending += length;
            } else {
                ++tile.receives;
                tile.receiving += length;
            }
            held[slot].push_back(clipped);
        }
    }
    for (std::size_t slot = 0; slot < statistics.tiles.size(); ++slot) {
        TileStatistics& tile = statistics.tiles[slot];
        tile.busy = covered(held[slot]);
        // Cannot wrap below zero: the spans were clipped to the horizon, so their union is no
        // longer than it.
        tile.idle = horizon - tile.busy;
        tile.share = horizon == 0 ? 0.0 : static_cast<double>(tile.busy) / static_cast<double>(horizon);
        // The first test must precede the lookup, as no_program is past the end of the tiles. The
        // strict comparison keeps the lowest slot on a tie: busy cycles of 40, 70 and 70 choose
        // slot 1.
        if (statistics.busiest == no_program || tile.busy > statistics.tiles[statistics.busiest].busy) {
            statistics.busiest = slot;
        }
    }
    return statistics;
}

}  // namespace vandrel
