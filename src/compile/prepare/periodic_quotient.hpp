// Problems that repeat: moving every tile on by a period (modulo one more than the highest
// tile the problem holds) takes each transfer onto another of the problem, its tiles in
// the same order. Such a problem's quotient holds one transfer per orbit of that move, on
// the tiles of one period, each span the hull of the orbit's spans there; any schedule of
// the quotient, repeated on every period, is one of the problem.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "../model/orderings.hpp"
#include "../model/planned_request.hpp"
#include "../model/schedule.hpp"

namespace vandrel::detail::compile {

/// The quotient of a problem that repeats.
struct Quotient {
    PlannedRequest problem;
    std::vector<std::uint32_t> orbit_of;  ///< per transfer of the problem, its transfer in `problem`
};

/// The quotient of `problem` by its shortest period whose quotient has no transfer with two
/// spans on one tile and a lower bound no higher than the problem's; nothing when there is
/// none, when the problem has orderings or when two of its transfers hold the same tiles in
/// the same order.
[[nodiscard]] std::optional<Quotient> periodic_quotient(const PlannedRequest& problem, const Orderings& orderings);

/// The schedule `offsets` of the quotient, repeated on every period.
[[nodiscard]] Offsets repeat_schedule(const Quotient& quotient, const Offsets& offsets);

}  // namespace vandrel::detail::compile
