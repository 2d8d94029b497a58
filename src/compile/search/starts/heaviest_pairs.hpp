// Heaviest pairs first: a transfer ranks by the summed load of its tiles. On patterns
// where one tile is not the whole story (random ones) it packs far better than busiest
// tiles first.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "../../model/planned_request.hpp"
#include "../step.hpp"

namespace vandrel::detail::compile {

/// The key of the start: per transfer, the summed load of its tiles, negated.
[[nodiscard]] std::vector<std::int64_t> heaviest_pairs_first(const PlannedRequest& problem);

[[nodiscard]] std::unique_ptr<Step> make_heaviest_pairs_start(Run& run);

}  // namespace vandrel::detail::compile
