// Route timing split into the parts that depend on one tile alone. The displacement and
// mux time of a pair are then a few additions, so the planners look up each tile's part
// once (from tables over every 11-bit physical tile number) instead of decoding both
// tile numbers for every pair. `route_displacement` and `time_to_mux` are these sums.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>

namespace vandrel::detail {

// What the route timing needs of a sending tile.
struct SourceRoute {
    std::int32_t mux_column6;  // 6 x the exchange column the send leaves on
    std::int32_t mux_base;     // the source's share of the mux time
    std::int32_t turn_same;    // turn time when the destination is in the same region
    std::int32_t turn_other;   // ... and when it is in the other one
    std::uint32_t region;      // bit 5 of the tile number
};

// What the route timing needs of a receiving tile.
struct DestinationRoute {
    std::int32_t column6_term;  // 6 x its folded column plus its lane term
    std::int32_t mux_base;      // the destination's share of the mux time
    std::uint32_t region;       // bit 5 of the tile number
};

namespace route_fields {
constexpr std::int32_t raw_column(std::uint32_t tile) noexcept {
    return static_cast<std::int32_t>((tile >> 2U) & 0xFU);
}
constexpr std::int32_t fold(std::int32_t raw) noexcept { return raw <= 7 ? raw : raw ^ 0xF; }
constexpr std::int32_t low_column(std::uint32_t tile) noexcept { return static_cast<std::int32_t>((tile >> 2U) & 7U); }
constexpr std::int32_t row(std::uint32_t tile) noexcept { return static_cast<std::int32_t>((tile >> 6U) & 0x1FU); }
constexpr std::int32_t bit(std::uint32_t tile, unsigned n) noexcept {
    return static_cast<std::int32_t>((tile >> n) & 1U);
}
// 4 x the folded column: 0 to 28.
constexpr std::int32_t edge(std::int32_t raw) noexcept { return raw > 7 ? (raw * 4) ^ 0x3C : raw * 4; }
}  // namespace route_fields

[[nodiscard]] constexpr SourceRoute source_route(std::uint32_t tile) noexcept {
    using namespace route_fields;
    const std::int32_t raw = raw_column(tile);
    const std::int32_t low = low_column(tile);
    const std::int32_t mux_column = fold(raw) + ((raw >> 3) ^ bit(tile, 0));
    const auto local = static_cast<std::int32_t>(((tile >> 2U) & 8U) | ((tile >> 3U) & 3U));
    return SourceRoute{
        .mux_column6 = mux_column * 6,
        .mux_base = local + ((low >> 1) ^ 3) + edge(raw) + row(tile) * 2 - 34,
        .turn_same = low + 1,
        .turn_other = 16 - low,
        .region = (tile >> 5U) & 1U,
    };
}

[[nodiscard]] constexpr DestinationRoute destination_route(std::uint32_t tile) noexcept {
    using namespace route_fields;
    const std::int32_t raw = raw_column(tile);
    const auto lane = static_cast<std::int32_t>(tile & 3U);
    const std::int32_t half = raw >> 3;
    std::int32_t term = 0;
    if ((lane & 2) == 0) {
        term = half == lane ? 1 : 5;
    } else {
        term = half == bit(tile, 0) ? 2 : 4;
    }
    return DestinationRoute{
        .column6_term = fold(raw) * 6 + term,
        .mux_base = -raw - edge(raw) - row(tile) * 2,
        .region = (tile >> 5U) & 1U,
    };
}

[[nodiscard]] constexpr std::int32_t displacement(const SourceRoute& source,
                                                  const DestinationRoute& destination) noexcept {
    return destination.column6_term - source.mux_column6;
}

[[nodiscard]] constexpr std::int32_t mux_time(const SourceRoute& source, const DestinationRoute& destination,
                                              std::int32_t displacement) noexcept {
    const std::int32_t turn = source.region == destination.region ? source.turn_same : source.turn_other;
    return source.mux_base + destination.mux_base + turn + (displacement < 0 ? -displacement : displacement);
}

// Route parts only read bits 0..10 of a tile number.
inline constexpr std::uint32_t ROUTE_TILE_MASK = 0x7FF;

// A route part of every 11-bit physical tile number.
template <class Part>
[[nodiscard]] constexpr std::array<Part, ROUTE_TILE_MASK + 1> route_table(
    Part (*part)(std::uint32_t) noexcept) noexcept {
    std::array<Part, ROUTE_TILE_MASK + 1> table{};
    for (std::uint32_t tile = 0; tile <= ROUTE_TILE_MASK; ++tile) {
        table[tile] = part(tile);
    }
    return table;
}

inline constexpr std::array<DestinationRoute, ROUTE_TILE_MASK + 1> DESTINATION_ROUTES = route_table(destination_route);
inline constexpr std::array<SourceRoute, ROUTE_TILE_MASK + 1> SOURCE_ROUTES = route_table(source_route);

[[nodiscard]] inline const DestinationRoute& destination_route_of(std::uint32_t tile) noexcept {
    return DESTINATION_ROUTES[tile & ROUTE_TILE_MASK];
}

[[nodiscard]] inline const SourceRoute& source_route_of(std::uint32_t tile) noexcept {
    return SOURCE_ROUTES[tile & ROUTE_TILE_MASK];
}

}  // namespace vandrel::detail
