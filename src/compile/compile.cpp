// compile_exchange: plan, order, place, emit. When the first placement pass is final (no
// improvement rounds follow), the orderings are checked and the tiles emitted on another
// thread while the transfers are placed: each tile as soon as all its transfers are.
#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

#include "model.hpp"
#include "parallel.hpp"

namespace vandrel {
namespace {

using namespace detail::compile;

// Work beside the placement: the orderings are checked, and, when there are none, the
// tiles are emitted in the order the first pass completes them, by the helper thread and,
// once the placement is done, by the placing thread too.
class Beside {
public:
    Beside(const Topology& topology, std::span<const Transfer> transfers, const PlannedRequest& request,
           const FirstOrder& first, PlacementProgress& progress, std::span<const std::int64_t> offsets)
        : topology_(topology),
          transfers_(transfers),
          request_(request),
          first_(first),
          progress_(progress),
          offsets_(offsets) {}

    // The helper thread: the roles by tile, the orderings, then emission.
    void check_and_emit() {
        by_tile_ = std::make_unique<TileRoles>(group_roles(request_));
        emitter_ = std::make_unique<Emitter>(topology_, request_, *by_tile_);
        Emitter& emitter = *emitter_;
        orderings_ = order_transfers(transfers_, request_, *by_tile_, 1);
        const bool none = orderings_ && orderings_->empty();
        if (!none) {
            progress_.abandon.store(true, std::memory_order_relaxed);
        }
        // Tiles in the order the first pass completes them.
        const std::span<const std::uint16_t> tiles = emitter.tiles();
        slots_.resize(tiles.size());
        for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
            slots_[slot] = slot;
        }
        std::sort(slots_.begin(), slots_.end(), [&](std::size_t a, std::size_t b) {
            return first_.tile_complete_after[tiles[a]] < first_.tile_complete_after[tiles[b]];
        });
        checked_.store(true, std::memory_order_release);
        checked_.notify_all();
        if (none) {
            emit();
        }
    }

    // The placing thread, its pass done: helps emit when there is emitting to do.
    void join_emission() {
        checked_.wait(false, std::memory_order_acquire);
        if (orderings_ && orderings_->empty()) {
            emit();
        }
    }

    // What the helper made; read once it is joined.
    [[nodiscard]] std::expected<Orderings, CompileError>& orderings() { return orderings_; }
    [[nodiscard]] Emitter& emitter() { return *emitter_; }

private:
    void emit() {
        const std::span<const std::uint16_t> tiles = emitter_->tiles();
        for (std::size_t next = next_.fetch_add(1); next < slots_.size(); next = next_.fetch_add(1)) {
            const std::size_t slot = slots_[next];
            const std::size_t needed = first_.tile_complete_after[tiles[slot]];
            std::size_t placed = progress_.placed.load(std::memory_order_acquire);
            while (placed < needed) {
                progress_.placed.wait(placed, std::memory_order_acquire);
                placed = progress_.placed.load(std::memory_order_acquire);
            }
            emitter_->append_rows(slot, offsets_);
        }
    }

    const Topology& topology_;
    std::span<const Transfer> transfers_;
    const PlannedRequest& request_;
    const FirstOrder& first_;
    PlacementProgress& progress_;
    std::span<const std::int64_t> offsets_;
    std::unique_ptr<TileRoles> by_tile_;
    std::unique_ptr<Emitter> emitter_;
    std::vector<std::size_t> slots_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> checked_{false};
    std::expected<Orderings, CompileError> orderings_;  // valid once checked_ is set
};

}  // namespace

std::expected<CompiledExchange, CompileError> compile_exchange(const Topology& topology,
                                                               std::span<const Transfer> transfers,
                                                               const CompileOptions& options) {
    std::expected<PlannedRequest, CompileError> request = plan_request(topology, transfers, options.threads);
    if (!request) {
        return refusal<CompiledExchange>(std::move(request.error()));
    }
    std::expected<Buffer<std::int64_t>, CompileError> offsets;
    std::optional<TileRoles> by_tile;
    std::optional<Emitter> own_emitter;
    std::optional<Beside> beside;
    bool emitted = false;

    // With another thread and a final first pass, group, order and emit beside the
    // placement.
    const FirstOrder first = detail::thread_count(options.threads) > 1 && !improves(transfers.size(), options.improve)
                                 ? busiest_first(*request)
                                 : FirstOrder{};
    PlacementProgress progress;
    if (!first.order.empty()) {
        progress.offsets = Buffer<std::int64_t>(transfers.size());
        // Moving the buffer keeps its memory: the helper reads it behind the progress.
        beside.emplace(topology, transfers, *request, first, progress, progress.offsets.span());
        {
            std::jthread helper([&] { beside->check_and_emit(); });
            offsets = place_transfers(*request, Orderings{}, options.improve, &first, &progress);
            // Tiles still waiting see the end (a refused pass publishes nothing more).
            progress.placed.store(transfers.size(), std::memory_order_release);
            progress.placed.notify_all();
            beside->join_emission();
        }
        std::expected<Orderings, CompileError>& orderings = beside->orderings();
        if (!orderings) {
            return refusal<CompiledExchange>(std::move(orderings.error()));
        }
        if (orderings->empty()) {
            emitted = true;
        } else {
            offsets = place_transfers(*request, *orderings, options.improve);
        }
    } else {
        std::expected<Orderings, CompileError> orderings =
            order_transfers(transfers, *request, by_tile.emplace(group_roles(*request)), options.threads);
        if (!orderings) {
            return refusal<CompiledExchange>(std::move(orderings.error()));
        }
        offsets = place_transfers(*request, *orderings, options.improve);
        own_emitter.emplace(topology, *request, *by_tile);
    }
    Emitter& emitter = beside ? beside->emitter() : *own_emitter;
    if (!offsets) {
        return refusal<CompiledExchange>(std::move(offsets.error()));
    }
    // Placement refuses a schedule past 32 bits, and the lower bound is below it.
    const auto horizon = static_cast<std::uint32_t>(schedule_horizon(*request, offsets->span()));
    if (!emitted) {
        emitter.append_all(offsets->span(), options.threads);
    }
    std::expected<std::vector<TileProgram>, CompileError> programs = emitter.finish(horizon, options.threads);
    if (!programs) {
        return refusal<CompiledExchange>(std::move(programs.error()));
    }
    CompiledExchange compiled;
    compiled.horizon = horizon;
    compiled.lower_bound = static_cast<std::uint32_t>(lower_bound(*request));
    compiled.send_cycles.resize(transfers.size());
    for (std::size_t transfer = 0; transfer < transfers.size(); ++transfer) {
        compiled.send_cycles[transfer] =
            static_cast<std::uint32_t>((*offsets)[transfer] + request->send_start[transfer]);
    }
    compiled.programs = std::move(*programs);
    return compiled;
}

}  // namespace vandrel
