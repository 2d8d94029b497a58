// Heads and tails of the transfers under their orderings: the earliest offset each may
// take, and how far past its offset the exchange must run at least.
#pragma once

#include <cstdint>
#include <vector>

#include "../model/orderings.hpp"
#include "../model/planned_request.hpp"
#include "components.hpp"

namespace vandrel::detail::compile {

/// Per transfer, the earliest offset its orderings allow (its head), and how far past its
/// offset the exchange must run at least (its tail): its rows, and through its orderings
/// those that follow it.
struct HeadsAndTails {
    std::vector<std::int64_t> head;
    std::vector<std::int64_t> tail;
};

/// The heads and tails under `all`, the request's orderings, whose strongly connected sets
/// are `found` (each a cycle that fits, settled within itself).
[[nodiscard]] HeadsAndTails heads_and_tails(const PlannedRequest& request, const Orderings& all,
                                            const Components& found);

}  // namespace vandrel::detail::compile
