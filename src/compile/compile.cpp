// compile_exchange: plan, order, place, emit. When the first placement pass is final (no
// improvement rounds follow), the orderings are checked and the tiles emitted on another
// thread while the transfers are placed: each tile as soon as all its transfers are.
#include <algorithm>
#include <thread>

#include "model.hpp"
#include "parallel.hpp"

namespace vandrel {
namespace {

using namespace detail::compile;

// What the thread beside the placement found: the orderings (or a refusal), and whether
// it emitted every tile behind the placement.
struct Beside {
    std::optional<std::expected<Orderings, CompileError>> orderings;
    bool emitted = false;
};

// Checks the orderings; with none, emits each tile once the first pass has placed all its
// transfers, in the order they complete.
void work_beside(std::span<const Transfer> transfers, const PlannedRequest& request, TileRoles& by_tile,
                 const FirstOrder& first, PlacementProgress& progress, std::span<const std::int64_t> offsets,
                 Emitter& emitter, Beside& beside) {
    beside.orderings = order_transfers(transfers, request, by_tile, 1);
    if (!*beside.orderings || !(*beside.orderings)->empty()) {
        progress.abandon.store(true, std::memory_order_relaxed);
        return;
    }
    const std::span<const std::uint16_t> tiles = emitter.tiles();
    std::vector<std::size_t> slots(tiles.size());
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        slots[slot] = slot;
    }
    std::sort(slots.begin(), slots.end(), [&](std::size_t a, std::size_t b) {
        return first.tile_complete_after[tiles[a]] < first.tile_complete_after[tiles[b]];
    });
    for (const std::size_t slot : slots) {
        const std::size_t needed = first.tile_complete_after[tiles[slot]];
        std::size_t placed = progress.placed.load(std::memory_order_acquire);
        while (placed < needed) {
            progress.placed.wait(placed, std::memory_order_acquire);
            placed = progress.placed.load(std::memory_order_acquire);
        }
        emitter.append_rows(slot, offsets);
    }
    beside.emitted = true;
}

}  // namespace

std::expected<CompiledExchange, CompileError> compile_exchange(const Topology& topology,
                                                               std::span<const Transfer> transfers,
                                                               const CompileOptions& options) {
    std::expected<PlannedRequest, CompileError> request = plan_request(topology, transfers, options.threads);
    if (!request) {
        return std::unexpected(std::move(request.error()));
    }
    TileRoles by_tile = group_roles(*request);
    Emitter emitter(topology, *request, by_tile);
    std::expected<Buffer<std::int64_t>, CompileError> offsets;
    bool emitted = false;

    // With another thread and a final first pass, order and emit beside the placement.
    if (detail::thread_count(options.threads) > 1 && !improves(transfers.size(), options.improve)) {
        const FirstOrder first = busiest_first(*request);
        PlacementProgress progress;
        progress.offsets = Buffer<std::int64_t>(transfers.size());
        // Moving the buffer keeps its memory: the helper reads it behind the progress.
        const std::span<const std::int64_t> shared = progress.offsets.span();
        Beside beside;
        {
            std::jthread helper(
                [&] { work_beside(transfers, *request, by_tile, first, progress, shared, emitter, beside); });
            offsets = place_transfers(*request, Orderings{}, options.improve, &first, &progress);
            // A helper still waiting sees the end (a refused pass publishes nothing more).
            progress.placed.store(transfers.size(), std::memory_order_release);
            progress.placed.notify_all();
        }
        if (!*beside.orderings) {
            return std::unexpected(std::move(beside.orderings->error()));
        }
        if ((*beside.orderings)->empty()) {
            emitted = beside.emitted;
        } else {
            offsets = place_transfers(*request, **beside.orderings, options.improve);
        }
    } else {
        std::expected<Orderings, CompileError> orderings = order_transfers(transfers, *request, by_tile, options.threads);
        if (!orderings) {
            return std::unexpected(std::move(orderings.error()));
        }
        offsets = place_transfers(*request, *orderings, options.improve);
    }
    if (!offsets) {
        return std::unexpected(std::move(offsets.error()));
    }
    // Placement refuses a schedule past 32 bits, and the lower bound is below it.
    const auto horizon = static_cast<std::uint32_t>(schedule_horizon(*request, offsets->span()));
    if (!emitted) {
        emitter.append_all(offsets->span(), options.threads);
    }
    std::expected<std::vector<TileProgram>, CompileError> programs = emitter.finish(horizon, options.threads);
    if (!programs) {
        return std::unexpected(std::move(programs.error()));
    }
    CompiledExchange compiled;
    compiled.horizon = horizon;
    compiled.lower_bound = static_cast<std::uint32_t>(lower_bound(*request));
    compiled.send_cycles.resize(transfers.size());
    for (std::size_t transfer = 0; transfer < transfers.size(); ++transfer) {
        compiled.send_cycles[transfer] = static_cast<std::uint32_t>((*offsets)[transfer] + request->send_start[transfer]);
    }
    compiled.programs = std::move(*programs);
    return compiled;
}

}  // namespace vandrel
