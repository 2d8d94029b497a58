// The sequence of a pass: by key, each transfer after those it is ordered behind; and the
// first pass's, busiest tiles first.
#include "pass_sequence.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <queue>

namespace vandrel::detail::compile {

std::vector<std::uint32_t> pass_sequence(std::span<const std::int64_t> key, const Orderings& orderings, bool mirrored) {
    const std::size_t count = key.size();
    std::vector<std::uint32_t> sequence;
    sequence.reserve(count);
    if (orderings.empty()) {
        std::vector<std::pair<std::int64_t, std::uint32_t>> keyed(count);
        for (std::size_t index = 0; index < count; ++index) {
            keyed[index] = {key[index], static_cast<std::uint32_t>(index)};
        }
        std::sort(keyed.begin(), keyed.end());
        for (const auto& entry : keyed) {
            sequence.push_back(entry.second);
        }
        return sequence;
    }
    // In a mirrored pass a transfer waits for its successors.
    const auto& first_before = mirrored ? orderings.first_successor : orderings.first_predecessor;
    const auto& first_after = mirrored ? orderings.first_predecessor : orderings.first_successor;
    const auto& after = mirrored ? orderings.predecessors : orderings.successors;
    std::vector<std::size_t> waiting(count);
    using Entry = std::pair<std::int64_t, std::uint32_t>;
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
        sequence.push_back(current);
        for (std::size_t slot = first_after[current]; slot < first_after[current + 1]; ++slot) {
            if (--waiting[after[slot]] == 0) {
                ready.emplace(key[after[slot]], after[slot]);
            }
        }
    }
    return sequence;
}

FirstSequence busiest_first(const PlannedRequest& request) {
    std::vector<std::int64_t> load(request.tile_count, 0);
    for (const Role& role : request.roles) {
        load[role.tile] += role.length;
    }
    // Rank of each tile by load, heaviest 0; equal loads share a rank.
    std::vector<std::uint32_t> tiles(request.tile_count);
    for (std::size_t tile = 0; tile < tiles.size(); ++tile) {
        tiles[tile] = static_cast<std::uint32_t>(tile);
    }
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
        ++first[best + 1];
    }
    for (std::size_t r = 0; r < request.tile_count; ++r) {
        first[r + 1] += first[r];
    }
    FirstSequence made;
    // Every transfer of a tile ranks at or before the tile: they are all placed once the
    // transfers of the tile's rank are.
    made.tile_complete_after.resize(request.tile_count);
    for (std::size_t tile = 0; tile < request.tile_count; ++tile) {
        made.tile_complete_after[tile] = first[tile_rank[tile] + 1];
    }
    made.sequence.resize(count);
    for (std::size_t transfer = 0; transfer < count; ++transfer) {
        made.sequence[first[rank[transfer]]++] = static_cast<std::uint32_t>(transfer);
    }
    return made;
}

}  // namespace vandrel::detail::compile
