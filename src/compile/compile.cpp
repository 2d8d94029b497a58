// compile_exchange, the driver: plan, order, place (through a strategy), emit. When the
// strategy's first pass is final and the request has no orderings, the tiles are emitted
// on another thread behind that pass, each as soon as all its transfers are placed.
#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "model.hpp"
#include "parallel.hpp"
#include "strategy.hpp"

namespace vandrel {
namespace {

using namespace detail::compile;

// Work beside a watched first pass: the orderings are checked, and, when there are none,
// the tiles are emitted in the order the pass completes them, by the helper thread and,
// once the pass is done, by the placing thread too.
class Beside final : public PlacementObserver {
public:
    Beside(const Topology& topology, std::span<const Transfer> transfers, const PlannedRequest& request,
           const FirstOrder& first, std::span<const std::int64_t> offsets)
        : topology_(topology), transfers_(transfers), request_(request), first_(first), offsets_(offsets) {}

    // The strategy's pass: publishes its progress; stops once orderings turn up.
    [[nodiscard]] bool placed(std::size_t count) override {
        placed_.store(count, std::memory_order_release);
        placed_.notify_all();
        return !abandon_.load(std::memory_order_relaxed);
    }

    // The pass has ended (or was stopped): tiles still waiting see the end.
    void pass_done() {
        placed_.store(request_.transfer_count(), std::memory_order_release);
        placed_.notify_all();
    }

    // The helper thread: the roles by tile, the orderings, then emission.
    void check_and_emit() {
        by_tile_ = std::make_unique<TileRoles>(group_roles(request_));
        emitter_ = std::make_unique<Emitter>(topology_, request_, *by_tile_);
        Emitter& emitter = *emitter_;
        edges_ = order_transfers(transfers_, request_, *by_tile_, 1);
        const bool none = edges_ && edges_->empty();
        if (!none) {
            abandon_.store(true, std::memory_order_relaxed);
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
        if (edges_ && edges_->empty()) {
            emit();
        }
    }

    // What the helper made; read once it is joined.
    [[nodiscard]] std::expected<std::vector<Ordering>, CompileError>& edges() { return edges_; }
    [[nodiscard]] TileRoles& by_tile() { return *by_tile_; }
    [[nodiscard]] Emitter& emitter() { return *emitter_; }

private:
    void emit() {
        const std::span<const std::uint16_t> tiles = emitter_->tiles();
        for (std::size_t next = next_.fetch_add(1); next < slots_.size(); next = next_.fetch_add(1)) {
            const std::size_t slot = slots_[next];
            const std::size_t needed = first_.tile_complete_after[tiles[slot]];
            std::size_t placed = placed_.load(std::memory_order_acquire);
            while (placed < needed) {
                placed_.wait(placed, std::memory_order_acquire);
                placed = placed_.load(std::memory_order_acquire);
            }
            emitter_->append_rows(slot, offsets_);
        }
    }

    const Topology& topology_;
    std::span<const Transfer> transfers_;
    const PlannedRequest& request_;
    const FirstOrder& first_;
    std::span<const std::int64_t> offsets_;
    std::atomic<std::size_t> placed_{0};
    std::atomic<bool> abandon_{false};
    std::unique_ptr<TileRoles> by_tile_;
    std::unique_ptr<Emitter> emitter_;
    std::vector<std::size_t> slots_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> checked_{false};
    std::expected<std::vector<Ordering>, CompileError> edges_;  // valid once checked_ is set
};

// Places a request with orderings: cycles that fit are placed as groups.
std::expected<Offsets, CompileError> place_ordered(const PlacementStrategy& strategy, const PlannedRequest& request,
                                                   std::span<const Ordering> edges, std::uint64_t floor) {
    std::expected<Condensed, CompileError> condensed = condense(request, edges);
    if (!condensed) {
        return refusal<Offsets>(std::move(condensed.error()));
    }
    if (!condensed->grouped) {
        return strategy.place(request, condensed->orderings, nullptr, floor);
    }
    const Offsets placed = strategy.place(condensed->problem, condensed->orderings, nullptr, floor);
    Offsets offsets(request.transfer_count());
    condensed->expand(placed.span(), offsets.span());
    return offsets;
}

}  // namespace

std::expected<CompiledExchange, CompileError> compile_exchange(const Topology& topology,
                                                               std::span<const Transfer> transfers,
                                                               const CompileOptions& options) {
    std::expected<PlannedRequest, CompileError> request = plan_request(topology, transfers, options.threads);
    if (!request) {
        return refusal<CompiledExchange>(std::move(request.error()));
    }
    // A small request is grouped, bounded and emitted on the calling thread: those steps
    // split their work by tile, and threads started for a few dozen rows cost more than
    // the rows (an all-to-all among 8 tiles took 1.8 ms on 15 threads, 0.1 ms on one).
    const unsigned threads = request->roles.size() < detail::MIN_ITEMS_PER_THREAD ? 1U : options.threads;
    const unsigned effort = options.improve ? std::min(options.effort, MAX_EFFORT) : 0;
    const std::unique_ptr<PlacementStrategy> strategy = effort > 0 ? packing_strategy(effort) : first_fit_strategy();
    std::expected<Offsets, CompileError> offsets;
    std::optional<TileRoles> own_by_tile;
    std::optional<Emitter> own_emitter;
    std::optional<Beside> beside;
    std::vector<Ordering> edges;
    std::optional<std::uint64_t> strong;
    bool emitted = false;

    // With another thread and a final first pass, group, order and emit beside it.
    const FirstOrder first =
        detail::thread_count(threads) > 1 && !transfers.empty() && strategy->first_pass_final(*request)
            ? busiest_first(*request)
            : FirstOrder{};
    if (!first.order.empty()) {
        Offsets watched_offsets(transfers.size());
        // The watched pass writes into this memory, which the helper reads behind it.
        beside.emplace(topology, transfers, *request, first, watched_offsets.span());
        {
            WatchedPass watched{first.order, *beside, watched_offsets};
            std::jthread helper([&] { beside->check_and_emit(); });
            offsets = strategy->place(*request, Orderings{}, &watched);
            beside->pass_done();
            beside->join_emission();
        }
        std::expected<std::vector<Ordering>, CompileError>& found = beside->edges();
        if (!found) {
            return refusal<CompiledExchange>(std::move(found.error()));
        }
        edges = std::move(*found);
        if (edges.empty()) {
            emitted = true;
        } else {
            strong = strong_lower_bound(*request, beside->by_tile(), edges, threads);
            offsets = place_ordered(*strategy, *request, edges, *strong);
        }
    } else {
        std::expected<std::vector<Ordering>, CompileError> found =
            order_transfers(transfers, *request, own_by_tile.emplace(group_roles(*request)), threads);
        if (!found) {
            return refusal<CompiledExchange>(std::move(found.error()));
        }
        edges = std::move(*found);
        // The bound first: a search that reaches it stops.
        strong = strong_lower_bound(*request, *own_by_tile, edges, threads);
        offsets = place_ordered(*strategy, *request, edges, *strong);
        own_emitter.emplace(topology, *request, *own_by_tile);
    }
    Emitter& emitter = beside ? beside->emitter() : *own_emitter;
    TileRoles& by_tile = beside ? beside->by_tile() : *own_by_tile;
    if (!offsets) {
        return refusal<CompiledExchange>(std::move(offsets.error()));
    }
    const std::expected<std::uint32_t, CompileError> end = checked_horizon(*request, offsets->span());
    if (!end) {
        return refusal<CompiledExchange>(CompileError(end.error()));
    }
    const std::uint32_t horizon = *end;
    if (!emitted) {
        emitter.append_all(offsets->span(), threads);
    }
    std::expected<std::vector<TileProgram>, CompileError> programs = emitter.finish(horizon, threads);
    if (!programs) {
        return refusal<CompiledExchange>(std::move(programs.error()));
    }
    CompiledExchange compiled;
    compiled.horizon = horizon;
    // Both bounds lie at or below a horizon that was kept.
    compiled.lower_bound = static_cast<std::uint32_t>(lower_bound(*request));
    compiled.strong_lower_bound =
        static_cast<std::uint32_t>(strong ? *strong : strong_lower_bound(*request, by_tile, edges, threads));
    compiled.send_cycles.resize(transfers.size());
    for (std::size_t transfer = 0; transfer < transfers.size(); ++transfer) {
        compiled.send_cycles[transfer] =
            static_cast<std::uint32_t>((*offsets)[transfer] + request->send_start[transfer]);
    }
    compiled.programs = std::move(*programs);
    return compiled;
}

}  // namespace vandrel
