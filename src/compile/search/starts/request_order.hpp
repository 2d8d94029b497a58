// The request's own order as a start, forward and back: a caller's order often carries the
// structure of the exchange (every sender's transfers together, senders in turn), which the
// other starts' rankings break up. On an all-to-all among a few tiles, where the best
// schedules let each tile send its transfers in one burst while the others receive, the
// request's order placed backwards packs to a shorter schedule than any ranking by load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "../step.hpp"

namespace vandrel::detail::compile {

/// The key of the start backwards: the last transfer of the request first. (Forwards, every
/// key is equal and the pass takes the transfers by index.)
[[nodiscard]] std::vector<std::int64_t> request_order_backwards(std::size_t transfers);

/// The step: two starts, the request's order and the same backwards.
[[nodiscard]] std::unique_ptr<Step> make_request_order_start(Run& run);

}  // namespace vandrel::detail::compile
