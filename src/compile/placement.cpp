// Placement: when each transfer runs. Each transfer goes to the earliest offset at which
// all its spans fit into free time of their tiles, gaps included, the transfers of the
// busiest tiles first; then, while it pays, the schedule is packed towards its end (the
// same search on the mirrored timeline, latest-ending transfers first) and back towards
// its start (earliest-starting first), keeping the shortest schedule seen.
#include <algorithm>
#include <functional>
#include <limits>
#include <queue>

#include "model.hpp"
#include "timeline.hpp"

namespace vandrel::detail::compile {
namespace {

// Improving one start stops after this many rounds (one mirrored and one forward pass
// each) ...
constexpr unsigned MAX_ROUNDS = 16;
// ... or after this many rounds in a row that found nothing shorter ...
constexpr unsigned MAX_STALE_ROUNDS = 4;
// ... or when another round would place more transfers than this in all (both starts):
// large requests keep their first schedule, whose quality grows with their size anyway.
constexpr std::size_t IMPROVEMENT_PLACEMENTS = std::size_t{1} << 22;

// A pass asks for the timelines of the transfer this far ahead of the one it places.
constexpr std::size_t AHEAD = 4;

// A pass followed by another thread tells it its progress every this many transfers.
constexpr std::size_t PROGRESS_STEP = 4096;

// The last cycle a program may end at.
constexpr std::int64_t LAST_CYCLE = std::numeric_limits<std::uint32_t>::max();

using Offsets = Buffer<std::int64_t>;

// Sorts the transfers by (key, index), each after those it is ordered behind (forward) or
// ahead of (mirrored).
std::vector<std::uint32_t> order_by(std::span<const std::int64_t> key, const Orderings& orderings, bool mirrored) {
    const std::size_t count = key.size();
    std::vector<std::uint32_t> order;
    order.reserve(count);
    if (orderings.empty()) {
        std::vector<std::pair<std::int64_t, std::uint32_t>> keyed(count);
        for (std::size_t index = 0; index < count; ++index) {
            keyed[index] = {key[index], static_cast<std::uint32_t>(index)};
        }
        // Pairs compare by key, then index, so equal keys come out in index order although
        // std::sort is not stable.
        std::sort(keyed.begin(), keyed.end());
        for (const auto& entry : keyed) {
            order.push_back(entry.second);
        }
        return order;
    }
    // In a mirrored pass a transfer waits for its successors.
    const auto& first_before = mirrored ? orderings.first_successor : orderings.first_predecessor;
    const auto& first_after = mirrored ? orderings.first_predecessor : orderings.first_successor;
    const auto& after = mirrored ? orderings.predecessors : orderings.successors;
    std::vector<std::size_t> waiting(count);
    using Entry = std::pair<std::int64_t, std::uint32_t>;
    // std::greater turns the queue into a min-heap; the default would hand out the largest key
    // first.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> ready;
    for (std::size_t index = 0; index < count; ++index) {
        waiting[index] = first_before[index + 1] - first_before[index];
        if (waiting[index] == 0) {
            ready.emplace(key[index], static_cast<std::uint32_t>(index));
        }
    }
    // The orderings hold no cycle: every transfer becomes ready.
    while (!ready.empty()) {
        const std::uint32_t current = ready.top().second;
        ready.pop();
        order.push_back(current);
        for (std::size_t slot = first_after[current]; slot < first_after[current + 1]; ++slot) {
            // Each slot cancels one count taken above, so both directions of the orderings must
            // list the same pairs, repeats included, or the unsigned count misses zero.
            if (--waiting[after[slot]] == 0) {
                ready.emplace(key[after[slot]], after[slot]);
            }
        }
    }
    return order;
}

class Placer {
public:
    Placer(const PlannedRequest& request, const Orderings& orderings)
        : request_(request),
          orderings_(orderings),
          shortest_(request.tile_count, Timeline::END_OF_TIME),
          timelines_(request.tile_count) {
        for (const Role& role : request.roles) {
            shortest_[role.tile] = std::min<std::int64_t>(shortest_[role.tile], role.length);
            span_end_ = std::max<std::int64_t>(span_end_, std::int64_t{role.begin} + role.length);
        }
    }

    // Places every transfer in `order` at its earliest fit; offsets in `placed`. With
    // `progress`, publishes how many are placed every so often, and stops early when
    // asked to.
    template <bool Mirrored>
    void pass(std::span<const std::uint32_t> order, Offsets& placed, PlacementProgress* progress = nullptr) {
        for (std::size_t tile = 0; tile < timelines_.size(); ++tile) {
            if (shortest_[tile] != Timeline::END_OF_TIME) {
                timelines_[tile].reset(shortest_[tile]);
            }
        }
        if (placed.size() != request_.transfer_count()) {
            placed = Offsets(request_.transfer_count());
        }
        std::vector<Timeline::Cursor> cursors;
        for (std::size_t at = 0; at < order.size() && !told(progress, at); ++at) {
            const std::uint32_t transfer = order[at];
            if (at + AHEAD < order.size()) {
                for (const Role& role : request_.roles_of(order[at + AHEAD])) {
                    timelines_[role.tile].prefetch(role.length);
                }
            }
            if (at + 2 * AHEAD < order.size()) {
                __builtin_prefetch(&request_.first_role[order[at + 2 * AHEAD]]);
            }
            const std::span<const Role> roles = request_.roles_of(transfer);
            cursors.resize(roles.size());
            const std::int64_t offset =
                earliest<Mirrored>(roles, earliest_allowed<Mirrored>(transfer, placed), cursors);
            placed[transfer] = offset;
            for (std::size_t index = 0; index < roles.size(); ++index) {
                const std::int64_t begin = offset + begin_of<Mirrored>(roles[index]);
                timelines_[roles[index].tile].occupy(cursors[index], begin, begin + roles[index].length);
            }
        }
    }

    // Every PROGRESS_STEP transfers, tells a follower how many are placed; true when the
    // follower asks the pass to stop.
    static bool told(PlacementProgress* progress, std::size_t placed) {
        if (progress == nullptr || placed % PROGRESS_STEP != 0) {
            return false;
        }
        progress->placed.store(placed, std::memory_order_release);
        progress->placed.notify_all();
        return progress->abandon.load(std::memory_order_relaxed);
    }

    // The first offset the orderings allow.
    template <bool Mirrored>
    [[nodiscard]] std::int64_t earliest_allowed(std::uint32_t transfer, const Offsets& placed) const noexcept {
        if (orderings_.empty()) {
            return 0;
        }
        std::int64_t allowed = 0;
        const auto& first = Mirrored ? orderings_.first_successor : orderings_.first_predecessor;
        const auto& others = Mirrored ? orderings_.successors : orderings_.predecessors;
        const auto& lags = Mirrored ? orderings_.lags : orderings_.predecessor_lags;
        for (std::size_t slot = first[transfer]; slot < first[transfer + 1]; ++slot) {
            allowed = std::max(allowed, placed[others[slot]] + lags[slot]);
        }
        return allowed;
    }

    // The mirrored pass places span [b, b + n) of the forward timeline at
    // [end - b - n, end - b), so that its earliest fit is the forward latest.
    template <bool Mirrored>
    [[nodiscard]] std::int64_t begin_of(const Role& role) const noexcept {
        if constexpr (Mirrored) {
            return span_end_ - role.begin - role.length;
        } else {
            return role.begin;
        }
    }

    // The earliest offset from `from` at which every role fits: each role that does not
    // fit moves the offset to its own earliest fit, until all fit at once. No role can
    // fit before the first place its length fits on its tile, so the search starts past
    // the latest of those. Leaves each role's cursor on the gap it fits in.
    template <bool Mirrored>
    [[nodiscard]] std::int64_t earliest(std::span<const Role> roles, std::int64_t from,
                                        std::span<Timeline::Cursor> cursors) {
        std::int64_t offset = from;
        for (std::size_t index = 0; index < roles.size(); ++index) {
            const Role& role = roles[index];
            offset = std::max(
                offset, timelines_[role.tile].first_possible(role.length, cursors[index]) - begin_of<Mirrored>(role));
        }
        for (std::size_t index = 0; index < roles.size(); ++index) {
            timelines_[roles[index].tile].advance(cursors[index], offset + begin_of<Mirrored>(roles[index]));
        }
        std::size_t fitted = 0;
        std::size_t next = 0;
        while (fitted < roles.size()) {
            const Role& role = roles[next];
            const std::int64_t begin = offset + begin_of<Mirrored>(role);
            const std::int64_t fit = timelines_[role.tile].fit(cursors[next], begin, role.length);
            if (fit == begin) {
                ++fitted;
            } else {
                offset = fit - begin_of<Mirrored>(role);
                fitted = 1;
            }
            next = next + 1 == roles.size() ? 0 : next + 1;
        }
        return offset;
    }

    [[nodiscard]] std::int64_t horizon(const Offsets& offsets) const noexcept {
        return static_cast<std::int64_t>(schedule_horizon(request_, offsets.span()));
    }

    // Per transfer, where its first span begins or its last ends.
    [[nodiscard]] std::vector<std::int64_t> extremes(const Offsets& offsets, bool ends) const {
        std::vector<std::int64_t> at(offsets.size());
        for (std::size_t transfer = 0; transfer < offsets.size(); ++transfer) {
            std::int64_t value =
                ends ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
            for (const Role& role : request_.roles_of(transfer)) {
                const std::int64_t begin = offsets[transfer] + role.begin;
                value = ends ? std::max(value, begin + role.length) : std::min(value, begin);
            }
            at[transfer] = value;
        }
        return at;
    }

    // Forward offsets of a mirrored placement, the earliest at 0.
    static void unmirror(const Offsets& mirrored, Offsets& forward) {
        const std::int64_t latest = *std::max_element(mirrored.begin(), mirrored.end());
        if (forward.size() != mirrored.size()) {
            forward = Offsets(mirrored.size());
        }
        std::transform(mirrored.begin(), mirrored.end(), forward.begin(),
                       [&](std::int64_t offset) { return latest - offset; });
    }

private:
    const PlannedRequest& request_;
    const Orderings& orderings_;
    std::vector<std::int64_t> shortest_;
    std::int64_t span_end_ = 0;
    std::vector<Timeline> timelines_;
};

}  // namespace

// A tile's load is the sum of its role lengths, and a transfer takes the rank of its most loaded
// tile. Loads {10, 30, 30, 5} give tile ranks {1, 0, 0, 2}.
FirstOrder busiest_first(const PlannedRequest& request) {
    std::vector<std::int64_t> load(request.tile_count, 0);
    for (const Role& role : request.roles) {
        load[role.tile] += role.length;
    }
    // Rank of each tile by load, heaviest 0; equal loads share a rank.
    std::vector<std::uint32_t> tiles(request.tile_count);
    for (std::size_t tile = 0; tile < tiles.size(); ++tile) {
        tiles[tile] = static_cast<std::uint32_t>(tile);
    }
    // Ties land in no particular order, which is harmless because equal loads get one rank.
    std::sort(tiles.begin(), tiles.end(), [&](std::uint32_t a, std::uint32_t b) { return load[a] > load[b]; });
    std::vector<std::uint32_t> tile_rank(request.tile_count, 0);
    for (std::size_t k = 1; k < tiles.size(); ++k) {
        tile_rank[tiles[k]] = tile_rank[tiles[k - 1]] + (load[tiles[k]] != load[tiles[k - 1]] ? 1U : 0U);
    }
    // Transfers by rank, then index, in one counting pass.
    const std::size_t count = request.transfer_count();
    std::vector<std::uint32_t> rank(count);
    std::vector<std::size_t> first(request.tile_count + 1, 0);
    for (std::size_t transfer = 0; transfer < count; ++transfer) {
        std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
        for (const Role& role : request.roles_of(transfer)) {
            best = std::min(best, tile_rank[role.tile]);
        }
        rank[transfer] = best;
        // Counting one slot up lets the sums below turn first[r] into the start of rank r. Every
        // transfer needs at least one role, or best would not be a valid rank.
        ++first[best + 1];
    }
    for (std::size_t r = 0; r < request.tile_count; ++r) {
        first[r + 1] += first[r];
    }
    FirstOrder made;
    // Every transfer of a tile ranks at or before the tile: they are all placed once the
    // transfers of the tile's rank are.
    made.tile_complete_after.resize(request.tile_count);
    for (std::size_t tile = 0; tile < request.tile_count; ++tile) {
        // Read before the fill below, which advances these starts. Transfer ranks {0, 1, 0} on two
        // tiles give first = {0, 2, 3}, so a tile of rank 0 is complete after 2 transfers.
        made.tile_complete_after[tile] = first[tile_rank[tile] + 1];
    }
    made.order.resize(count);
    for (std::size_t transfer = 0; transfer < count; ++transfer) {
        // Going through transfers by index keeps index order within a rank; the same example gives
        // 0, 2, 1.
        made.order[first[rank[transfer]]++] = static_cast<std::uint32_t>(transfer);
    }
    return made;
}

bool improves(std::size_t transfers, bool improve) noexcept {
    return improve && transfers > 0 && 4 * transfers <= IMPROVEMENT_PLACEMENTS;
}

namespace {

// Heaviest pairs first: a transfer ranks by the summed load of its tiles, then by index.
// A second start for the improvement: on patterns where one tile is not the whole story
// (random ones) it packs far better than busiest tiles first, and improves further.
std::vector<std::int64_t> heaviest_pairs_first(const PlannedRequest& request) {
    std::vector<std::int64_t> load(request.tile_count, 0);
    for (const Role& role : request.roles) {
        load[role.tile] += role.length;
    }
    std::vector<std::int64_t> key(request.transfer_count());
    for (std::size_t transfer = 0; transfer < key.size(); ++transfer) {
        std::int64_t summed = 0;
        for (const Role& role : request.roles_of(transfer)) {
            summed += load[role.tile];
        }
        key[transfer] = -summed;
    }
    return key;
}

// Rounds of packing a schedule to its end and back to its start, from `current`, while
// they shorten it and `budget` (placements) lasts; `best` keeps the shortest seen.
void improve_from(Placer& placer, const Orderings& orderings, Offsets& current, Offsets& best,
                  std::int64_t& best_horizon, std::size_t& budget) {
    const std::size_t count = current.size();
    Offsets mirrored;
    Offsets late;
    bool improved = false;
    const auto keep_if_shorter = [&](const Offsets& offsets) {
        if (const std::int64_t horizon = placer.horizon(offsets); horizon < best_horizon) {
            std::copy(offsets.begin(), offsets.end(), best.begin());
            best_horizon = horizon;
            improved = true;
        }
    };
    unsigned stale = 0;
    for (unsigned round = 0; round < MAX_ROUNDS && stale < MAX_STALE_ROUNDS && budget >= 2 * count; ++round) {
        budget -= 2 * count;
        improved = false;
        // Latest-ending first on the mirrored timeline packs the schedule to its end ...
        std::vector<std::int64_t> key = placer.extremes(current, true);
        std::transform(key.begin(), key.end(), key.begin(), std::negate<>());
        placer.pass<true>(order_by(key, orderings, true), mirrored);
        Placer::unmirror(mirrored, late);
        keep_if_shorter(late);
        // ... and earliest-starting first packs it back to its start.
        placer.pass<false>(order_by(placer.extremes(late, false), orderings, false), current);
        keep_if_shorter(current);
        stale = improved ? 0 : stale + 1;
    }
}

}  // namespace

std::expected<Buffer<std::int64_t>, CompileError> place_transfers(const PlannedRequest& request,
                                                                  const Orderings& orderings, bool improve,
                                                                  const FirstOrder* first,
                                                                  PlacementProgress* progress) {
    const std::size_t count = request.transfer_count();
    Placer placer(request, orderings);
    Offsets best = progress != nullptr ? std::move(progress->offsets) : Offsets{};
    if (orderings.empty()) {
        const FirstOrder made = first == nullptr ? busiest_first(request) : FirstOrder{};
        // An abandoned pass leaves offsets that the caller does not use.
        placer.pass<false>(first == nullptr ? made.order : first->order, best, progress);
    } else {
        // Ranked the same way, each transfer after those it is ordered behind.
        const FirstOrder made = busiest_first(request);
        std::vector<std::int64_t> key(count);
        for (std::size_t at = 0; at < count; ++at) {
            key[made.order[at]] = static_cast<std::int64_t>(at);
        }
        placer.pass<false>(order_by(key, orderings, false), best);
    }
    std::int64_t best_horizon = placer.horizon(best);

    if (improves(count, improve)) {
        // Half the budget improves the first schedule, the rest a second start.
        std::size_t budget = IMPROVEMENT_PLACEMENTS / 2;
        Offsets current(count);
        std::copy(best.begin(), best.end(), current.begin());
        improve_from(placer, orderings, current, best, best_horizon, budget);
        budget += IMPROVEMENT_PLACEMENTS / 2 - count;
        placer.pass<false>(order_by(heaviest_pairs_first(request), orderings, false), current);
        if (const std::int64_t horizon = placer.horizon(current); horizon < best_horizon) {
            std::copy(current.begin(), current.end(), best.begin());
            best_horizon = horizon;
        }
        improve_from(placer, orderings, current, best, best_horizon, budget);
    }
    if (best_horizon > LAST_CYCLE) {
        return std::unexpected(CompileError::Horizon{static_cast<std::uint64_t>(best_horizon)});
    }
    return best;
}

std::uint64_t schedule_horizon(const PlannedRequest& request, std::span<const std::int64_t> offsets) {
    // Starting here makes the horizon of an empty schedule 0 and keeps the subtraction below from
    // going negative.
    std::int64_t end = POSITION_OF_CYCLE_ZERO;
    for (std::size_t transfer = 0; transfer < offsets.size(); ++transfer) {
        for (const Role& role : request.roles_of(transfer)) {
            end = std::max(end, offsets[transfer] + role.begin + role.length);
        }
    }
    return static_cast<std::uint64_t>(end - POSITION_OF_CYCLE_ZERO);
}

std::uint64_t lower_bound(const PlannedRequest& request) {
    std::vector<std::int64_t> earliest(request.tile_count, std::numeric_limits<std::int64_t>::max());
    std::vector<std::int64_t> held(request.tile_count, 0);
    std::vector<std::int64_t> latest_end(request.tile_count, 0);
    for (const Role& role : request.roles) {
        earliest[role.tile] = std::min<std::int64_t>(earliest[role.tile], role.begin);
        held[role.tile] += role.length;
        latest_end[role.tile] = std::max<std::int64_t>(latest_end[role.tile], std::int64_t{role.begin} + role.length);
    }
    std::int64_t bound = POSITION_OF_CYCLE_ZERO;
    for (std::size_t tile = 0; tile < request.tile_count; ++tile) {
        if (held[tile] != 0) {
            bound = std::max({bound, earliest[tile] + held[tile], latest_end[tile]});
        }
    }
    return static_cast<std::uint64_t>(bound - POSITION_OF_CYCLE_ZERO);
}

}  // namespace vandrel::detail::compile
