#include <cstdlib>

#include "vandrel/exchange.hpp"

namespace vandrel {
namespace {

// Field readers of a physical tile number (bits 0..10). All results are small, so the
// signed arithmetic below cannot overflow.
constexpr std::int32_t raw_column(std::uint32_t tile) noexcept {
    return static_cast<std::int32_t>((tile >> 2U) & 0xFU);
}
constexpr std::int32_t fold(std::int32_t raw) noexcept { return raw <= 7 ? raw : raw ^ 0xF; }
constexpr std::int32_t low_column(std::uint32_t tile) noexcept { return static_cast<std::int32_t>((tile >> 2U) & 7U); }
constexpr std::int32_t row(std::uint32_t tile) noexcept { return static_cast<std::int32_t>((tile >> 6U) & 0x1FU); }
constexpr std::int32_t bit(std::uint32_t tile, unsigned n) noexcept {
    return static_cast<std::int32_t>((tile >> n) & 1U);
}

}  // namespace

std::int32_t route_displacement(std::uint32_t source, std::uint32_t destination) noexcept {
    const std::int32_t source_raw = raw_column(source);
    const std::int32_t destination_raw = raw_column(destination);
    const std::int32_t source_column = fold(source_raw);
    const std::int32_t destination_column = fold(destination_raw);
    const std::int32_t source_mux = source_column + ((source_raw >> 3) ^ bit(source, 0));
    const std::int32_t base = (destination_column - source_mux) * 6;

    const auto destination_lane = static_cast<std::int32_t>(destination & 3U);
    const std::int32_t destination_half = destination_raw >> 3;
    std::int32_t term = 0;
    if ((destination_lane & 2) == 0) {
        term = destination_half == destination_lane ? 1 : 5;
    } else {
        term = destination_half == bit(destination, 0) ? 2 : 4;
    }
    return base + term;
}

std::uint32_t direction(std::uint32_t source, std::uint32_t destination) noexcept {
    return route_displacement(source, destination) >= 1 ? 1U : 2U;
}

std::int32_t time_to_mux(std::uint32_t source, std::uint32_t destination) noexcept {
    const std::int32_t source_raw = raw_column(source);
    const std::int32_t destination_raw = raw_column(destination);
    const std::int32_t source_low = low_column(source);
    const std::int32_t displacement = route_displacement(source, destination);

    // 4 x the folded column: 0 to 28.
    const auto edge = [](std::int32_t raw) { return raw > 7 ? (raw * 4) ^ 0x3C : raw * 4; };
    const std::int32_t source_edge = edge(source_raw);
    const std::int32_t destination_edge = edge(destination_raw);

    const auto local = static_cast<std::int32_t>(((source >> 2U) & 8U) | ((source >> 3U) & 3U));
    const std::int32_t crossing = local - destination_raw + ((source_low >> 1) ^ 3);
    const bool same_region = bit(source, 5) == bit(destination, 5);
    const std::int32_t turn = same_region ? source_low + 1 : 16 - source_low;
    const std::int32_t group_delta = (row(source) - row(destination)) * 2;

    return crossing + source_edge + turn - destination_edge + group_delta + std::abs(displacement) - 34;
}

}  // namespace vandrel
