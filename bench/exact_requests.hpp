// The requests whose best schedules are searched for and kept in bench/best_known.json:
// small all-to-alls among neighbouring and spread tiles, one and sixteen words each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "patterns.hpp"

namespace bench::exact {

struct NamedRequest {
    std::string name;
    std::vector<vandrel::Transfer> transfers;
};

// Tiles first, first + step, ... (`count` of them).
inline std::vector<std::uint16_t> tiles_every(std::uint16_t first, std::uint16_t step, std::uint16_t count) {
    std::vector<std::uint16_t> tiles;
    for (std::uint32_t k = 0; k < count; ++k) {
        tiles.push_back(static_cast<std::uint16_t>(first + k * step));
    }
    return tiles;
}

// The requests of the data file, by name.
inline std::vector<NamedRequest> best_known_requests() {
    std::vector<NamedRequest> requests;
    for (const std::uint16_t tiles : {std::uint16_t{4}, std::uint16_t{8}, std::uint16_t{12}}) {
        for (const std::uint16_t step : {std::uint16_t{1}, std::uint16_t{100}}) {
            for (const std::uint32_t count : {1U, 16U}) {
                const std::vector<std::uint16_t> chosen = tiles_every(0, step, tiles);
                requests.push_back(NamedRequest{"all_to_all_" + std::to_string(tiles) + "x" + std::to_string(count) +
                                                    (step == 1 ? "" : "_every" + std::to_string(step)),
                                                patterns::all_to_all(chosen, count)});
            }
        }
    }
    return requests;
}

}  // namespace bench::exact
