// The sequence in which a pass places the transfers: by a key per transfer, each after the
// transfers it is ordered behind; and the first pass's, busiest tiles first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "../model/orderings.hpp"
#include "../model/planned_request.hpp"

namespace vandrel::detail::compile {

/// The transfers sorted by (key, index), each after those it is ordered behind (forward)
/// or ahead of (mirrored). The orderings hold no cycle.
[[nodiscard]] std::vector<std::uint32_t> pass_sequence(std::span<const std::int64_t> key, const Orderings& orderings,
                                                       bool mirrored);

/// The sequence of the first pass: busiest tiles first (a transfer ranks by the most
/// loaded of its tiles, then by its index), and, per tile, how many transfers of that
/// sequence must be placed before every transfer of the tile is.
struct FirstSequence {
    std::vector<std::uint32_t> sequence;
    std::vector<std::size_t> tile_complete_after;
};
[[nodiscard]] FirstSequence busiest_first(const PlannedRequest& request);

}  // namespace vandrel::detail::compile
