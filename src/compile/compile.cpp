// compile_exchange, the driver: plan the request, derive its orderings (the after lists and
// the memory rules), refuse the cycles that do not fit, prepare the problem's facts once
// for the bounds and the search, bound it, place it (the first fit, then the search of
// search/portfolio.cpp within the effort's budget) and emit one program per tile. When the
// first fit is the schedule and the request has no orderings, the tiles are emitted on
// another thread behind that pass, each as soon as all its transfers are placed.
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "../common/parallel.hpp"
#include "bounds/bounds.hpp"
#include "emit/emitter.hpp"
#include "model/orderings.hpp"
#include "model/planned_request.hpp"
#include "model/refusal.hpp"
#include "model/schedule.hpp"
#include "place/pass_sequence.hpp"
#include "place/placer.hpp"
#include "plan/components.hpp"
#include "plan/cycles.hpp"
#include "plan/heads_and_tails.hpp"
#include "plan/memory_rules.hpp"
#include "plan/plan_request.hpp"
#include "prepare/problem.hpp"
#include "search/portfolio.hpp"
#include "search/watch.hpp"

namespace vandrel {
namespace {

using namespace detail::compile;

// Work beside a watched first pass: the orderings are checked, and, when there are none,
// the tiles are emitted in the order the pass completes them, by the helper thread and,
// once the pass is done, by the placing thread too.
class Beside final : public PlacementObserver {
public:
    Beside(const Topology& topology, std::span<const Transfer> transfers, const PlannedRequest& request,
           const FirstSequence& first, std::span<const std::int64_t> offsets)
        : topology_(topology), transfers_(transfers), request_(request), first_(first), offsets_(offsets) {}

    // The first fit's pass: publishes its progress; stops once orderings turn up.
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
        edges_ = derive_orderings(transfers_, request_, *by_tile_, 1);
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
    const FirstSequence& first_;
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

// The strong bound of `request` under `all`, its orderings (whose strongly connected sets
// are `found`), with `problem` prepared for it.
std::uint64_t strong_bound(const PlannedRequest& request, const TileRoles& by_tile, const Orderings& all,
                           const Components& found, const Problem& problem, unsigned threads) {
    const HeadsAndTails heads = heads_and_tails(request, all, found);
    return strong_lower_bound(request, by_tile, heads, !all.empty(), problem.shortest_known(), threads);
}

struct Placed {
    Offsets offsets;
    std::uint64_t strong_bound = 0;
    /// No schedule of the request is shorter: the strong bound, raised by what the search
    /// proved of the request itself (not of its grouped cycles, whose schedules are fewer).
    std::uint64_t certified_bound = 0;
    SearchStop stop = SearchStop::NoSearch;
};

// Places a request under its orderings `edges`: refuses a cycle that does not fit, bounds
// the request, and places it, the transfers of each cycle that fits as one group. The
// search stops at the strong bound.
std::expected<Placed, CompileError> place_ordered(const PlannedRequest& request, const TileRoles& by_tile,
                                                  std::span<const Ordering> edges, unsigned effort, unsigned threads,
                                                  const CompileOptions& options) {
    const std::size_t count = request.transfer_count();
    const Orderings all = index_orderings(count, edges);
    const Components found = all.empty() ? Components{} : strongly_connected(all, count);
    std::expected<Condensed, CompileError> condensed = condense(request, edges, all, found);
    if (!condensed) {
        return refusal<Placed>(std::move(condensed.error()));
    }
    const bool grouped = condensed->grouped;
    const bool searching = !grouped && searched(effort, request);
    const Problem problem =
        prepare_problem(request, all, by_tile, searching ? Preparing::ForSearch : Preparing::ForBounds);
    const std::uint64_t strong = strong_bound(request, by_tile, all, found, problem, threads);
    Placed placed{.offsets = {}, .strong_bound = strong, .certified_bound = strong, .stop = SearchStop::NoSearch};
    if (!grouped) {
        Placer placer(request, all);
        if (!searching) {
            placed.offsets = first_fit(placer, request, all, nullptr);
            return placed;
        }
        std::optional<Watch> watch;
        if (Watch::needed(options)) {
            watch.emplace(options, effort_budget(effort, request.roles.size()));
        }
        // The first fit placed while the search's work ahead begins beside it.
        const std::function<Offsets()> place_first = [&] { return first_fit(placer, request, all, nullptr); };
        const SearchOutcome outcome =
            search(problem, placer, place_first, placed.offsets, strong, effort, watch ? &*watch : nullptr, threads);
        placed.certified_bound = std::max(strong, outcome.floor);
        placed.stop = outcome.stop;
        return placed;
    }
    const PlannedRequest& groups = condensed->problem;
    Placer placer(groups, condensed->orderings);
    Offsets offsets = first_fit(placer, groups, condensed->orderings, nullptr);
    if (searched(effort, groups)) {
        const TileRoles groups_by_tile = group_roles(groups);
        const Problem grouped_problem =
            prepare_problem(groups, condensed->orderings, groups_by_tile, Preparing::ForSearch);
        std::optional<Watch> watch;
        if (Watch::needed(options)) {
            watch.emplace(options, effort_budget(effort, groups.roles.size()));
        }
        const SearchOutcome outcome =
            search(grouped_problem, placer, offsets, strong, effort, watch ? &*watch : nullptr, threads);
        // The search met a bound of the grouped problem only: nothing it can try is shorter.
        placed.stop =
            outcome.stop == SearchStop::BoundMet && outcome.floor > strong ? SearchStop::NothingToTry : outcome.stop;
    }
    placed.offsets = Offsets(count);
    condensed->expand(offsets.span(), placed.offsets.span());
    return placed;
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
    // the rows.
    const unsigned threads = request->roles.size() < detail::MIN_ITEMS_PER_THREAD ? 1U : options.threads;
    const unsigned effort = options.improve ? std::min(options.effort, MAX_EFFORT) : 0;
    Offsets offsets;
    std::optional<std::uint64_t> strong;
    std::uint64_t certified = 0;
    SearchStop stop = SearchStop::NoSearch;
    std::optional<TileRoles> own_by_tile;
    std::optional<Emitter> own_emitter;
    std::optional<Beside> beside;
    std::vector<Ordering> edges;
    bool emitted = false;
    const auto take = [&](std::expected<Placed, CompileError>& placed) {
        offsets = std::move(placed->offsets);
        strong = placed->strong_bound;
        certified = placed->certified_bound;
        stop = placed->stop;
    };

    // With another thread and a first fit that is the schedule, group, order and emit
    // beside it.
    const FirstSequence first = detail::thread_count(threads) > 1 && !transfers.empty() && !searched(effort, *request)
                                    ? busiest_first(*request)
                                    : FirstSequence{};
    if (!first.sequence.empty()) {
        Offsets watched_offsets(transfers.size());
        // The watched pass writes into this memory, which the helper reads behind it.
        beside.emplace(topology, transfers, *request, first, watched_offsets.span());
        {
            const Orderings none;
            Placer placer(*request, none);
            WatchedPass watched{first.sequence, *beside, watched_offsets};
            std::jthread helper([&] { beside->check_and_emit(); });
            offsets = first_fit(placer, *request, none, &watched);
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
            std::expected<Placed, CompileError> placed =
                place_ordered(*request, beside->by_tile(), edges, effort, threads, options);
            if (!placed) {
                return refusal<CompiledExchange>(std::move(placed.error()));
            }
            take(placed);
        }
    } else {
        std::expected<std::vector<Ordering>, CompileError> found =
            derive_orderings(transfers, *request, own_by_tile.emplace(group_roles(*request)), threads);
        if (!found) {
            return refusal<CompiledExchange>(std::move(found.error()));
        }
        edges = std::move(*found);
        std::expected<Placed, CompileError> placed =
            place_ordered(*request, *own_by_tile, edges, effort, threads, options);
        if (!placed) {
            return refusal<CompiledExchange>(std::move(placed.error()));
        }
        take(placed);
        own_emitter.emplace(topology, *request, *own_by_tile);
    }
    Emitter& emitter = beside ? beside->emitter() : *own_emitter;
    const TileRoles& by_tile = beside ? beside->by_tile() : *own_by_tile;
    const std::expected<std::uint32_t, CompileError> end = checked_horizon(*request, offsets.span());
    if (!end) {
        return refusal<CompiledExchange>(CompileError(end.error()));
    }
    const std::uint32_t horizon = *end;
    if (!emitted) {
        emitter.append_all(offsets.span(), threads);
    }
    std::expected<std::vector<TileProgram>, CompileError> programs = emitter.finish(horizon, threads);
    if (!programs) {
        return refusal<CompiledExchange>(std::move(programs.error()));
    }
    if (!strong) {
        // Emitted behind the first fit: the request has no orderings.
        const Orderings none;
        const Problem problem = prepare_problem(*request, none, by_tile, Preparing::ForBounds);
        strong = strong_bound(*request, by_tile, none, Components{}, problem, threads);
        certified = *strong;
    }
    CompiledExchange compiled;
    compiled.horizon = horizon;
    // Both bounds lie at or below a horizon that was kept.
    compiled.lower_bound = static_cast<std::uint32_t>(lower_bound(*request));
    compiled.strong_lower_bound = static_cast<std::uint32_t>(*strong);
    compiled.certified_bound = static_cast<std::uint32_t>(std::min<std::uint64_t>(certified, horizon));
    compiled.effort = effort;
    compiled.stop = stop;
    compiled.send_cycles.resize(transfers.size());
    for (std::size_t transfer = 0; transfer < transfers.size(); ++transfer) {
        compiled.send_cycles[transfer] = static_cast<std::uint32_t>(offsets[transfer] + request->send_start[transfer]);
    }
    compiled.programs = std::move(*programs);
    return compiled;
}

std::expected<void, Violation> verify_certified_bound(const Topology& topology, std::span<const Transfer> transfers,
                                                      const CompiledExchange& compiled, const CompileOptions& options) {
    const std::uint32_t claim = compiled.certified_bound;
    if (claim <= compiled.lower_bound) {
        return {};
    }
    const auto certified_at = [&](unsigned effort) -> std::expected<std::uint32_t, Violation> {
        CompileOptions again;
        again.threads = options.threads;
        again.improve = effort > 0;
        again.effort = effort;
        const std::expected<CompiledExchange, CompileError> made = compile_exchange(topology, transfers, again);
        if (made) {
            return made->certified_bound;
        }
        Violation v;
        v.rule = violations::CERTIFIED_BOUND;
        if (const auto* plan = made.error().get_if<CompileError::Plan>()) {
            v.rule = violations::PLANNER_REFUSAL;
            v.transfer = plan->transfer;
            v.error = plan->error;
        } else {
            v.found = claim;
            v.expected = 0;
        }
        return std::unexpected(v);
    };
    std::expected<std::uint32_t, Violation> certified = certified_at(0);
    if (certified && claim > *certified && compiled.effort > 0) {
        certified = certified_at(compiled.effort);
    }
    if (!certified) {
        return std::unexpected(certified.error());
    }
    if (claim > *certified) {
        Violation v;
        v.rule = violations::CERTIFIED_BOUND;
        v.found = claim;
        v.expected = *certified;
        return std::unexpected(v);
    }
    return {};
}

}  // namespace vandrel
