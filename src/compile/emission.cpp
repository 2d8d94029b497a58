// Emission: each tile's rows appended to its own builder in time order and finished at
// the common horizon. Tiles are independent, so they are emitted in parallel.
#include <algorithm>
#include <mutex>
#include <optional>

#include "model.hpp"
#include "parallel.hpp"

namespace vandrel::detail::compile {

// Turns the placed offsets into one finished program for each tile that holds a role, in ascending
// logical tile order. The tiles taking part are listed first, and their slots are then split over
// threads. For each slot the roles are sorted by time, their rows go to a fresh builder, and the
// builder is finished at the shared horizon. A slot writes just its own program and its own tile's
// role list, which is reordered in place, so the mutex guards only the refusal. A single refusal
// discards the programs.
std::expected<std::vector<TileProgram>, CompileError> emit_programs(const Topology& topology,
                                                                    const PlannedRequest& request, TileRoles& by_tile,
                                                                    std::span<const std::int64_t> offsets,
                                                                    std::uint32_t horizon, unsigned threads) {
    std::vector<std::uint16_t> tiles;
    for (std::size_t tile = 0; tile < request.tile_count; ++tile) {
        if (by_tile.first[tile + 1] != by_tile.first[tile]) {
            tiles.push_back(static_cast<std::uint16_t>(tile));
        }
    }
    std::vector<TileProgram> programs(tiles.size());
    std::optional<std::pair<std::size_t, CompileError>> refused;
    std::mutex refusal;
    parallel_ranges(
        threads, tiles.size(),
        [&](std::size_t begin, std::size_t end) {
            std::vector<std::pair<std::int64_t, std::uint32_t>> timed;
            for (std::size_t slot = begin; slot < end; ++slot) {
                const std::uint16_t tile = tiles[slot];
                const std::span<std::uint32_t> roles = by_tile.of(tile);
                // Spans of one tile never overlap: their beginnings order them.
                timed.clear();
                for (const std::uint32_t role : roles) {
                    // The key is the absolute beginning, not the offset: offset 10 with begin 6
                    // gives 16, so it sorts after offset 12 with begin 1, which gives 13.
                    timed.emplace_back(offsets[request.roles[role].transfer] + request.roles[role].begin, role);
                }
                std::sort(timed.begin(), timed.end());
                for (std::size_t k = 0; k < timed.size(); ++k) {
                    roles[k] = timed[k].second;
                }
                PlanProgramBuilder builder;
                std::optional<CompileError> failed;
                for (const std::uint32_t role : roles) {
                    const std::uint32_t transfer = request.roles[role].transfer;
                    // Offsets lie within the horizon, which fits 32 bits.
                    const auto offset = static_cast<std::uint32_t>(offsets[transfer]);
                    const Status appended = builder.append_scheduled_row_at(request.rows[role].row(), offset);
                    if (!appended) {
                        failed = CompileError::Plan{transfer, appended.error()};
                        break;
                    }
                }
                // After a refused row the builder is not finished; the empty result stands in and
                // is not read, because the check of failed returns first.
                Result<std::vector<std::uint32_t>> words =
                    failed ? Result<std::vector<std::uint32_t>>{} : std::move(builder).finish(horizon);
                if (!failed && !words) {
                    // No single row is at fault here, so the tile's earliest transfer is named.
                    // Listed tiles hold at least one role, so front() exists.
                    failed = CompileError::Plan{request.roles[roles.front()].transfer, words.error()};
                }
                if (failed) {
                    const std::scoped_lock lock(refusal);
                    // Threads may refuse in any order; keeping the lowest slot makes the lowest
                    // recorded tile win.
                    if (!refused || slot < refused->first) {
                        refused.emplace(slot, std::move(*failed));
                    }
                    // The slots left in this range are higher, so none could replace this refusal.
                    return;
                }
                programs[slot] = TileProgram{tile, *topology.physical(tile), std::move(*words)};
            }
        },
        1);
    if (refused) {
        return std::unexpected(std::move(refused->second));
    }
    return programs;
}

}  // namespace vandrel::detail::compile
