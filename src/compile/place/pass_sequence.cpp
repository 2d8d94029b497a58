// The sequence of a pass: by key, each transfer after those it is ordered behind; and the
// first pass's, busiest tiles first.
#include "pass_sequence.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <queue>
#include <utility>

namespace vandrel::detail::compile {
namespace {

// Below this many transfers a comparison sort is as quick as counting.
constexpr std::size_t FEWEST_COUNTED = 512;
// The bits of the key each counting round sorts by.
constexpr unsigned DIGIT_BITS = 11;
constexpr std::uint64_t DIGIT_MASK = (std::uint64_t{1} << DIGIT_BITS) - 1;

// The transfers by key, equal keys by index: by comparison for a few, else by counting
// rounds from the lowest digit of the key's distance above the least key (each round
// stable, the first from the index order), as many as the keys' range needs.
std::vector<std::uint32_t> by_key(std::span<const std::int64_t> key) {
    const std::size_t count = key.size();
    std::vector<std::uint32_t> sequence(count);
    for (std::size_t index = 0; index < count; ++index) {
        sequence[index] = static_cast<std::uint32_t>(index);
    }
    if (count < FEWEST_COUNTED) {
        std::sort(sequence.begin(), sequence.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return key[a] != key[b] ? key[a] < key[b] : a < b; });
        return sequence;
    }
    const auto [least, most] = std::minmax_element(key.begin(), key.end());
    const auto range = static_cast<std::uint64_t>(*most) - static_cast<std::uint64_t>(*least);
    std::vector<std::uint32_t> sorted(count);
    std::vector<std::size_t> first(std::size_t{1} << DIGIT_BITS);
    for (unsigned shift = 0; shift < 64 && (range >> shift) != 0; shift += DIGIT_BITS) {
        const auto digit = [&](std::uint32_t transfer) {
            return static_cast<std::size_t>(
                ((static_cast<std::uint64_t>(key[transfer]) - static_cast<std::uint64_t>(*least)) >> shift) &
                DIGIT_MASK);
        };
        std::fill(first.begin(), first.end(), 0);
        for (const std::uint32_t transfer : sequence) {
            ++first[digit(transfer)];
        }
        std::size_t at = 0;
        for (std::size_t& slot : first) {
            at += std::exchange(slot, at);
        }
        for (const std::uint32_t transfer : sequence) {
            sorted[first[digit(transfer)]++] = transfer;
        }
        sequence.swap(sorted);
    }
    return sequence;
}

}  // namespace

std::vector<std::uint32_t> pass_sequence(std::span<const std::int64_t> key, const Orderings& orderings, bool mirrored) {
    if (orderings.empty()) {
        return by_key(key);
    }
    const std::size_t count = key.size();
    std::vector<std::uint32_t> sequence;
    sequence.reserve(count);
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
