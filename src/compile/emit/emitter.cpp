// Emission: each tile's rows appended to its own builder in time order and finished at
// the common horizon. Tiles are independent, so they are emitted in parallel, or one by
// one behind the placement as each tile's offsets become final.
#include "emitter.hpp"

#include <algorithm>
#include <bit>

#include "../../common/parallel.hpp"
#include "../model/refusal.hpp"

namespace vandrel::detail::compile {
namespace {

// How far ahead of its use a tile's scattered data is asked for.
constexpr std::size_t AHEAD = 8;

}  // namespace

Emitter::Emitter(const Topology& topology, const PlannedRequest& request, const TileRoles& by_tile)
    : topology_(topology), request_(request), by_tile_(by_tile) {
    for (std::size_t tile = 0; tile < request.tile_count; ++tile) {
        if (by_tile.first[tile + 1] != by_tile.first[tile]) {
            tiles_.push_back(static_cast<std::uint16_t>(tile));
        }
    }
    builders_.resize(tiles_.size());
    refused_.resize(tiles_.size());
}

void Emitter::append_rows(std::size_t slot, std::span<const std::int64_t> offsets) {
    const std::span<const std::uint32_t> roles = by_tile_.of(tiles_[slot]);
    // Spans of one tile never overlap: their beginnings order them. A beginning (within a
    // 32-bit horizon) and a role's place among the tile's fit one 64-bit key.
    const auto place_bits = static_cast<unsigned>(std::bit_width(roles.size()));
    const std::uint64_t place_mask = (std::uint64_t{1} << place_bits) - 1;
    std::vector<std::uint64_t> timed(roles.size());
    // The roles of a tile lie all over the request: ask for them, and then for their
    // offsets, well before they are read.
    for (std::size_t k = 0; k < std::min(roles.size(), 2 * AHEAD); ++k) {
        __builtin_prefetch(&request_.roles[roles[k]]);
    }
    for (std::size_t k = 0; k < roles.size(); ++k) {
        if (k + 2 * AHEAD < roles.size()) {
            __builtin_prefetch(&request_.roles[roles[k + 2 * AHEAD]]);
        }
        if (k + AHEAD < roles.size()) {
            __builtin_prefetch(&offsets[request_.roles[roles[k + AHEAD]].transfer]);
        }
        const Role& role = request_.roles[roles[k]];
        const auto begins = static_cast<std::uint64_t>(offsets[role.transfer] + role.begin);
        timed[k] = begins << place_bits | k;
    }
    std::sort(timed.begin(), timed.end());
    PlanProgramBuilder& builder = builders_[slot];
    for (std::size_t k = 0; k < timed.size(); ++k) {
        if (k + AHEAD < timed.size()) {
            __builtin_prefetch(&request_.rows[roles[timed[k + AHEAD] & place_mask]]);
        }
        const std::uint32_t role = roles[timed[k] & place_mask];
        const std::uint32_t transfer = request_.roles[role].transfer;
        // Offsets of an exchange that is kept lie within its horizon, which fits 32 bits.
        const auto offset = static_cast<std::uint32_t>(offsets[transfer]);
        if (const Status appended = builder.append_scheduled_row_at(request_.rows[role].row(), offset); !appended) {
            refused_[slot] = CompileError::Plan{transfer, appended.error()};
            return;
        }
    }
}

void Emitter::append_all(std::span<const std::int64_t> offsets, unsigned threads) {
    parallel_ranges(
        threads, tiles_.size(),
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t slot = begin; slot < end; ++slot) {
                append_rows(slot, offsets);
            }
        },
        1);
}

std::expected<std::vector<TileProgram>, CompileError> Emitter::finish(std::uint32_t horizon, unsigned threads) {
    std::vector<TileProgram> programs(tiles_.size());
    parallel_ranges(
        threads, tiles_.size(),
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t slot = begin; slot < end; ++slot) {
                if (refused_[slot]) {
                    continue;
                }
                Result<std::vector<std::uint32_t>> words = std::move(builders_[slot]).finish(horizon);
                if (!words) {
                    refused_[slot] =
                        CompileError::Plan{request_.roles[by_tile_.of(tiles_[slot]).front()].transfer, words.error()};
                    continue;
                }
                programs[slot] = TileProgram{tiles_[slot], *topology_.physical(tiles_[slot]), std::move(*words)};
            }
        },
        1);
    for (std::optional<CompileError>& refused : refused_) {
        if (refused) {
            return refusal<std::vector<TileProgram>>(std::move(*refused));
        }
    }
    return programs;
}

}  // namespace vandrel::detail::compile
