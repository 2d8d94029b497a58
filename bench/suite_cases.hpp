// The workload suite at three sizes, as the benchmark table and the best-known data see
// it: named requests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exact_requests.hpp"
#include "patterns.hpp"

namespace bench {

enum class SuiteSize : std::uint8_t { Small, Medium, Full };

inline const char* size_name(SuiteSize size) {
    switch (size) {
        case SuiteSize::Small:
            return "small";
        case SuiteSize::Medium:
            return "medium";
        case SuiteSize::Full:
            return "full";
    }
    // Reached just for a value that is no enumerator. With no default case, compilers can warn
    // when a new size is not handled above.
    return "";
}

// Small is a separate list and returns early. The other two sizes differ in their all-to-all
// requests and then share five patterns, scaled by the tile count.
inline std::vector<exact::NamedRequest> suite_cases(SuiteSize size) {
    using exact::spaced;
    if (size == SuiteSize::Small) {
        return exact::best_known_requests();
    }
    std::vector<exact::NamedRequest> cases;
    const std::uint32_t tiles = size == SuiteSize::Medium ? 256 : 1472;
    if (size == SuiteSize::Medium) {
        cases.push_back({"all_to_all/64/1", patterns::all_to_all(spaced(64, 1), 1)});
        cases.push_back({"all_to_all/64/16", patterns::all_to_all(spaced(64, 1), 16)});
        cases.push_back({"all_to_all/128/1", patterns::all_to_all(spaced(128, 1), 1)});
        // 64 * 23 = 1472, so this step spreads the 64 tiles over the whole range instead of
        // packing them together.
        cases.push_back({"all_to_all_spread/64/16", patterns::all_to_all(spaced(64, 23), 16)});
    } else {
        // One word per pair is already 1472 * 1471 = 2,165,312 transfers.
        cases.push_back({"all_to_all/1472/1", patterns::all_to_all(spaced(1472, 1), 1)});
    }
    const std::vector<std::uint16_t> all = spaced(tiles, 1);
    // A view into `all` without its first entry, so the root tile 0 is not paired with itself in
    // gather and broadcast. `all` must outlive it.
    const std::span<const std::uint16_t> others = std::span(all).subspan(1);
    const std::string suffix = "/" + std::to_string(tiles) + "/";
    cases.push_back({"gather" + suffix + "16", patterns::gather(others, 0, 16)});
    cases.push_back({"broadcast" + suffix + "64", patterns::broadcast(0, others, 64)});
    cases.push_back({"shift_line" + suffix + "64", patterns::shift(all, 64, false, false)});
    cases.push_back({"shift_in_place" + suffix + "64", patterns::shift(all, 64, true, false)});
    cases.push_back({"shift_ring" + suffix + "64", patterns::shift(all, 64, false, true)});
    return cases;
}

}  // namespace bench
