// The horizon of a schedule.
#include "schedule.hpp"

#include <algorithm>
#include <limits>

namespace vandrel::detail::compile {

// Takes the latest span end over the transfers in positions, converts it to cycles, then refuses
// an end that 32 bits cannot hold.
std::uint64_t schedule_horizon(const PlannedRequest& request, std::span<const std::int64_t> offsets) {
    // Starting at cycle 0 makes an empty schedule end at 0 and keeps the unsigned cast below from
    // wrapping.
    std::int64_t end = POSITION_OF_CYCLE_ZERO;
    for (std::size_t transfer = 0; transfer < offsets.size(); ++transfer) {
        for (const Role& role : request.roles_of(transfer)) {
            // Offset 10, begin 0 and length 5 end at position 15, which is cycle 14.
            end = std::max(end, offsets[transfer] + role.begin + role.length);
        }
    }
    return static_cast<std::uint64_t>(end - POSITION_OF_CYCLE_ZERO);
}

std::expected<std::uint32_t, CompileError> checked_horizon(const PlannedRequest& request,
                                                           std::span<const std::int64_t> offsets) {
    const std::uint64_t end = schedule_horizon(request, offsets);
    if (end > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(CompileError::Horizon{end});
    }
    return static_cast<std::uint32_t>(end);
}

}  // namespace vandrel::detail::compile
