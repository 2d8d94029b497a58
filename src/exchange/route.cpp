/*
 * Answers route questions for one pair of physical tiles by combining the two tiles' precomputed
 * parts, read from tables that use only the low 11 bits of a tile number.
 */
#include "route.hpp"

#include "vandrel/exchange.hpp"

namespace vandrel {

std::int32_t route_displacement(std::uint32_t source, std::uint32_t destination) noexcept {
    return detail::displacement(detail::source_route_of(source), detail::destination_route_of(destination));
}

// A displacement of exactly 0 gives 2, not 1.
std::uint32_t direction(std::uint32_t source, std::uint32_t destination) noexcept {
    return route_displacement(source, destination) >= 1 ? 1U : 2U;
}

std::int32_t time_to_mux(std::uint32_t source, std::uint32_t destination) noexcept {
    const detail::SourceRoute from = detail::source_route_of(source);
    const detail::DestinationRoute& to = detail::destination_route_of(destination);
    return detail::mux_time(from, to, detail::displacement(from, to));
}

}  // namespace vandrel
