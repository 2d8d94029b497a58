// The strongly connected sets of a request's orderings: the cycles among its transfers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "../model/orderings.hpp"

namespace vandrel::detail::compile {

/// No set, or no transfer.
inline constexpr std::uint32_t UNSEEN = std::numeric_limits<std::uint32_t>::max();

/// The strongly connected sets of the orderings, each listed once, every set after all the
/// sets it has orderings into (sinks first).
struct Components {
    std::vector<std::uint32_t> component_of;
    std::vector<std::vector<std::uint32_t>> members;  // only the sets of two or more
    std::vector<std::uint32_t> sink_first;            // every transfer, sets in that order
};

/// The strongly connected sets of `orderings` among `count` transfers (Tarjan's, without
/// recursion).
[[nodiscard]] Components strongly_connected(const Orderings& orderings, std::size_t count);

}  // namespace vandrel::detail::compile
