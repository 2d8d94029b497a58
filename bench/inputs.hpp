// Fixed pseudo-random inputs shared by the benchmarks and the instruction-count driver.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "vandrel/exchange.hpp"

namespace bench {

class Sequence {
public:
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33U);
    }

private:
    std::uint64_t state_ = 7;
};

struct PointJob {
    std::uint16_t sender;
    std::uint16_t receiver;
    std::uint32_t count;
};

inline constexpr std::size_t JOBS = 1024;  // a power of two: jobs are taken round robin

// Distinct pairs in both directions, with counts that give all three receiver layouts
// (below 52, 52, above) and continuation sends (above 64).
inline const std::vector<PointJob>& point_jobs() {
    static const std::vector<PointJob> jobs = [] {
        std::vector<PointJob> made;
        Sequence sequence;
        constexpr std::array<std::uint32_t, 6> COUNTS{1, 17, 52, 53, 64, 4148};
        while (made.size() < JOBS) {
            const auto sender = static_cast<std::uint16_t>(sequence.next() % vandrel::C600_TILE_COUNT);
            const auto receiver = static_cast<std::uint16_t>(sequence.next() % vandrel::C600_TILE_COUNT);
            if (sender != receiver) {
                made.push_back({sender, receiver, COUNTS[made.size() % COUNTS.size()] + sequence.next() % 3 - 1});
            }
        }
        return made;
    }();
    return jobs;
}

// The first `size` tiles of a fixed shuffle of 1..1471 (tile 0 sends).
inline std::vector<std::uint16_t> receivers(std::size_t size) {
    std::vector<std::uint16_t> tiles;
    for (std::uint16_t tile = 1; tile < vandrel::C600_TILE_COUNT; ++tile) {
        tiles.push_back(tile);
    }
    Sequence sequence;
    for (std::size_t index = tiles.size() - 1; index > 0; --index) {
        std::swap(tiles[index], tiles[sequence.next() % (index + 1)]);
    }
    tiles.resize(size);
    return tiles;
}

// Rows a tile runs one after another: planned sender and (finalized) receiver rows of
// transfers of up to 64 words, all ending within 256 cycles, to be appended 256 cycles apart.
inline constexpr std::uint32_t ROW_SPACING = 256;
inline std::vector<vandrel::ExchangeRow> program_rows(std::size_t size) {
    static const vandrel::Topology topology = vandrel::Topology::c600();
    std::vector<vandrel::ExchangeRow> rows;
    Sequence sequence;
    while (rows.size() < size) {
        const auto sender = static_cast<std::uint16_t>(sequence.next() % vandrel::C600_TILE_COUNT);
        const auto receiver = static_cast<std::uint16_t>(sequence.next() % vandrel::C600_TILE_COUNT);
        const auto plan = topology.point_to_point(sender, receiver, 1 + sequence.next() % 64);
        if (!plan) {
            continue;
        }
        rows.push_back(rows.size() % 2 == 0
                           ? plan->sender
                           : *vandrel::finalize_point_receiver(plan->receiver, *topology.physical(sender)));
    }
    return rows;
}

}  // namespace bench
