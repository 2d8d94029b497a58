// The host packet header fields, inline so that the transfer planners build a header per
// chunk without a call, and validate the tile once per plan instead of once per chunk.
// The public header functions are these, with the tile validated first.
#pragma once

#include <cstdint>

#include "vandrel/host.hpp"

namespace vandrel::detail {

// The planners build one header per chunk: these must inline into their loops.
#define VANDREL_INLINE [[gnu::always_inline]] inline

inline constexpr std::uint32_t HOST_TO_TILE_SHORT_OPCODE = 0xCC000200;
inline constexpr std::uint32_t HOST_TO_TILE_LONG_OPCODE = 0xEC000200;
inline constexpr std::uint32_t TILE_TO_HOST_SHORT_OPCODE = 0x80000000;
inline constexpr std::uint32_t TILE_TO_HOST_LONG_OPCODE = 0xA0000000;

inline constexpr std::uint32_t SHORT_MIN_BYTES = 4;
inline constexpr std::uint32_t SHORT_UNIT_BYTES = 4;
inline constexpr std::uint32_t LONG_MAX_BYTES = 1024;
inline constexpr std::uint64_t ADDRESS_LENGTH_MAX = 0x7FFFFFFF;
inline constexpr std::uint32_t WINDOW_GRID_BYTES = 32;

[[nodiscard]] VANDREL_INLINE constexpr Result<HostPacketSize> packet_size(std::uint32_t host_offset,
                                                                          std::uint32_t bytes) noexcept {
    if (bytes >= SHORT_MIN_BYTES && bytes <= SHORT_MAX_BYTES && host_offset % SHORT_UNIT_BYTES == 0 &&
        bytes % SHORT_UNIT_BYTES == 0) {
        return HostPacketSize::Short;
    }
    if (bytes >= LONG_UNIT_BYTES && bytes <= LONG_MAX_BYTES && host_offset % LONG_UNIT_BYTES == 0 &&
        bytes % LONG_UNIT_BYTES == 0) {
        return HostPacketSize::Long;
    }
    return fail(ExchangeError::HostPacket{});
}

[[nodiscard]] VANDREL_INLINE constexpr Result<std::uint32_t> address_length(std::uint32_t host_offset,
                                                                            std::uint32_t bytes,
                                                                            HostPacketSize size) noexcept {
    const unsigned shift = size == HostPacketSize::Long ? 6U : 2U;
    const std::uint32_t units = bytes >> shift;
    const std::uint32_t length = size == HostPacketSize::Long && bytes == LONG_MAX_BYTES ? 0 : units;
    const std::uint64_t encoded = ((std::uint64_t{host_offset} >> shift) << 4U) | length;
    if (encoded > ADDRESS_LENGTH_MAX) {
        return fail(ExchangeError::HostPacket{});
    }
    return static_cast<std::uint32_t>(encoded);
}

// The 9-bit exchange address of a tile address in the host window, or an error.
[[nodiscard]] VANDREL_INLINE constexpr Result<std::uint32_t> exchange_address(std::uint32_t tile_address) noexcept {
    if (tile_address < HOST_WINDOW_BEGIN || tile_address % WINDOW_GRID_BYTES != 0) {
        return fail(ExchangeError::HostPacket{});
    }
    if (tile_address >= HOST_WINDOW_END) {
        return fail(ExchangeError::HostPacket{});
    }
    return (tile_address - HOST_WINDOW_BEGIN) / WINDOW_GRID_BYTES;
}

// A header for a tile already validated: its route words come with `opcode_short` /
// `opcode_long` chosen by the packet's size class.
[[nodiscard]] VANDREL_INLINE constexpr Result<HostPacketHeader> build_header(
    std::uint16_t physical_tile, std::uint32_t opcode_short, std::uint32_t opcode_long, std::uint32_t exchange_bits,
    std::uint32_t host_offset, std::uint32_t bytes) noexcept {
    const Result<HostPacketSize> size = packet_size(host_offset, bytes);
    if (!size) {
        return fail(size.error());
    }
    const std::uint32_t opcode = *size == HostPacketSize::Long ? opcode_long : opcode_short;
    const Result<std::uint32_t> length = address_length(host_offset, bytes, *size);
    if (!length) {
        return fail(length.error());
    }
    return HostPacketHeader{opcode | host_route_word0(physical_tile) | exchange_bits,
                            host_route_word1(physical_tile) | *length};
}

[[nodiscard]] VANDREL_INLINE constexpr Result<HostPacketHeader> host_to_tile_header(std::uint16_t physical_tile,
                                                                                    std::uint32_t tile_address,
                                                                                    std::uint32_t host_offset,
                                                                                    std::uint32_t bytes) noexcept {
    const Result<std::uint32_t> exchange = exchange_address(tile_address);
    if (!exchange) {
        return fail(exchange.error());
    }
    return build_header(physical_tile, HOST_TO_TILE_SHORT_OPCODE, HOST_TO_TILE_LONG_OPCODE, *exchange, host_offset,
                        bytes);
}

[[nodiscard]] VANDREL_INLINE constexpr Result<HostPacketHeader> tile_to_host_header(std::uint16_t physical_tile,
                                                                                    std::uint32_t host_offset,
                                                                                    std::uint32_t bytes) noexcept {
    return build_header(physical_tile, TILE_TO_HOST_SHORT_OPCODE, TILE_TO_HOST_LONG_OPCODE, 0, host_offset, bytes);
}

#undef VANDREL_INLINE

}  // namespace vandrel::detail
