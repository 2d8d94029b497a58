// The memory rules and the orderings of a request: its after lists, and a send of a range
// before every receive into it on that tile that neither is ordered behind.
#pragma once

#include <expected>
#include <span>
#include <vector>

#include "../model/orderings.hpp"
#include "../model/planned_request.hpp"
#include "vandrel/compile.hpp"

namespace vandrel::detail::compile {

/// The orderings of the request: each `after` entry, and each send of a range ordered
/// before every receive into it on that tile that neither is ordered behind (its old words
/// leave before the new ones land). Refuses two receives into overlapping ranges of one
/// tile unless `after` orders one behind the other (`ReceiveOverlap`). The orderings may
/// hold cycles (cycles.hpp decides whether they fit).
[[nodiscard]] std::expected<std::vector<Ordering>, CompileError> derive_orderings(std::span<const Transfer> transfers,
                                                                                  const PlannedRequest& request,
                                                                                  const TileRoles& by_tile,
                                                                                  unsigned threads);

}  // namespace vandrel::detail::compile
