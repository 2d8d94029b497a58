// The requests whose best schedules are searched for and kept in bench/best_known.json,
// named as the workload suite names them (`shape/tiles/count`).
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

// `count` tiles from 0, `stride` apart.
inline std::vector<std::uint16_t> spaced(std::uint32_t count, std::uint32_t stride) {
    std::vector<std::uint16_t> tiles;
    for (std::uint32_t k = 0; k < count; ++k) {
        tiles.push_back(static_cast<std::uint16_t>(k * stride));
    }
    return tiles;
}

// The requests of the data file, by name: small all-to-alls among neighbouring tiles and
// tiles 100 apart, and the collectives among 8 tiles.
inline std::vector<NamedRequest> best_known_requests() {
    std::vector<NamedRequest> requests;
    for (const std::uint32_t tiles : {4U, 8U, 12U}) {
        for (const std::uint32_t count : {1U, 16U}) {
            const std::string suffix = "/" + std::to_string(tiles) + "/" + std::to_string(count);
            requests.push_back({"all_to_all" + suffix, patterns::all_to_all(spaced(tiles, 1), count)});
            requests.push_back({"all_to_all_spread" + suffix, patterns::all_to_all(spaced(tiles, 100), count)});
        }
    }
    const std::vector<std::uint16_t> all = spaced(8, 1);
    const std::span<const std::uint16_t> others = std::span(all).subspan(1);
    requests.push_back({"gather/8/16", patterns::gather(others, 0, 16)});
    requests.push_back({"broadcast/8/64", patterns::broadcast(0, others, 64)});
    requests.push_back({"shift_line/8/64", patterns::shift(all, 64, false, false)});
    requests.push_back({"shift_in_place/8/64", patterns::shift(all, 64, true, false)});
    requests.push_back({"shift_ring/8/64", patterns::shift(all, 64, false, true)});
    return requests;
}

}  // namespace bench::exact
