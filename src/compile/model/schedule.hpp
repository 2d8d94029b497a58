// A schedule: one offset per transfer of a problem, and the horizon it ends at.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <span>

#include "buffer.hpp"
#include "planned_request.hpp"
#include "vandrel/compile.hpp"

namespace vandrel::detail::compile {

/// One offset per transfer, in cycles.
using Offsets = Buffer<std::int64_t>;

/// A copy of `offsets` in storage of its own.
[[nodiscard]] inline Offsets copied(std::span<const std::int64_t> offsets) {
    Offsets copy(offsets.size());
    std::copy(offsets.begin(), offsets.end(), copy.begin());
    return copy;
}

/// The latest end, in cycles, of any span placed at `offsets`.
[[nodiscard]] std::uint64_t schedule_horizon(const PlannedRequest& request, std::span<const std::int64_t> offsets);

/// That end, or `Horizon` when it lies past cycle 0xFFFFFFFF.
[[nodiscard]] std::expected<std::uint32_t, CompileError> checked_horizon(const PlannedRequest& request,
                                                                         std::span<const std::int64_t> offsets);

}  // namespace vandrel::detail::compile
