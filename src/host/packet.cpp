#include "vandrel/host.hpp"

namespace vandrel {
namespace {

constexpr std::uint32_t HOST_MUX_BASE = 0x600;
// The column bits of a physical tile: the low six without the lane bit.
constexpr std::uint32_t HOST_MUX_COLUMN_MASK = 0x3D;

constexpr std::uint32_t HOST_TO_TILE_SHORT_OPCODE = 0xCC000200;
constexpr std::uint32_t HOST_TO_TILE_LONG_OPCODE = 0xEC000200;
constexpr std::uint32_t TILE_TO_HOST_SHORT_OPCODE = 0x80000000;
constexpr std::uint32_t TILE_TO_HOST_LONG_OPCODE = 0xA0000000;

constexpr std::uint32_t SHORT_MIN_BYTES = 4;
constexpr std::uint32_t SHORT_UNIT_BYTES = 4;
constexpr std::uint32_t LONG_MAX_BYTES = 1024;
constexpr std::uint64_t ADDRESS_LENGTH_MAX = 0x7FFFFFFF;
constexpr std::uint32_t WINDOW_GRID_BYTES = 32;

// The 9-bit exchange address of a tile address in the host window, or an error.
Result<std::uint32_t> exchange_address(std::uint32_t tile_address) noexcept {
    if (tile_address < HOST_WINDOW_BEGIN || tile_address % WINDOW_GRID_BYTES != 0) {
        return detail::fail(ExchangeError::HostPacket{});
    }
    if (tile_address >= HOST_WINDOW_END) {
        return detail::fail(ExchangeError::HostPacket{});
    }
    return (tile_address - HOST_WINDOW_BEGIN) / WINDOW_GRID_BYTES;
}

Result<HostPacketHeader> build_header(std::uint16_t physical_tile, std::uint32_t opcode_short,
                                      std::uint32_t opcode_long, std::uint32_t exchange_bits, std::uint32_t host_offset,
                                      std::uint32_t bytes) noexcept {
    const Result<HostPacketSize> size = host_packet_size(host_offset, bytes);
    if (!size) {
        return detail::fail(size.error());
    }
    const std::uint32_t opcode = *size == HostPacketSize::Long ? opcode_long : opcode_short;
    const Result<std::uint32_t> address_length = host_address_length(host_offset, bytes, *size);
    if (!address_length) {
        return detail::fail(address_length.error());
    }
    return HostPacketHeader{opcode | host_route_word0(physical_tile) | exchange_bits,
                            host_route_word1(physical_tile) | *address_length};
}

}  // namespace

Result<std::uint32_t> host_mux_for_tile(std::uint16_t physical_tile) noexcept {
    if (const Status valid = validate_host_tile(physical_tile); !valid) {
        return detail::fail(valid.error());
    }
    return HOST_MUX_BASE + (std::uint32_t{physical_tile} & HOST_MUX_COLUMN_MASK);
}

Result<HostPacketSize> host_packet_size(std::uint32_t host_offset, std::uint32_t bytes) noexcept {
    if (bytes >= SHORT_MIN_BYTES && bytes <= detail::SHORT_MAX_BYTES && host_offset % SHORT_UNIT_BYTES == 0 &&
        bytes % SHORT_UNIT_BYTES == 0) {
        return HostPacketSize::Short;
    }
    if (bytes >= detail::LONG_UNIT_BYTES && bytes <= LONG_MAX_BYTES && host_offset % detail::LONG_UNIT_BYTES == 0 &&
        bytes % detail::LONG_UNIT_BYTES == 0) {
        return HostPacketSize::Long;
    }
    return detail::fail(ExchangeError::HostPacket{});
}

Result<std::uint32_t> host_address_length(std::uint32_t host_offset, std::uint32_t bytes,
                                          HostPacketSize size) noexcept {
    const unsigned shift = size == HostPacketSize::Long ? 6U : 2U;
    const std::uint32_t units = bytes >> shift;
    const std::uint32_t length = size == HostPacketSize::Long && bytes == LONG_MAX_BYTES ? 0 : units;
    const std::uint64_t encoded = ((std::uint64_t{host_offset} >> shift) << 4U) | length;
    if (encoded > ADDRESS_LENGTH_MAX) {
        return detail::fail(ExchangeError::HostPacket{});
    }
    return static_cast<std::uint32_t>(encoded);
}

Result<HostPacketHeader> host_to_tile_packet(std::uint16_t physical_tile, std::uint32_t tile_address,
                                             std::uint32_t host_offset, std::uint32_t bytes) noexcept {
    if (const Status valid = validate_host_tile(physical_tile); !valid) {
        return detail::fail(valid.error());
    }
    const Result<std::uint32_t> exchange = exchange_address(tile_address);
    if (!exchange) {
        return detail::fail(exchange.error());
    }
    return build_header(physical_tile, HOST_TO_TILE_SHORT_OPCODE, HOST_TO_TILE_LONG_OPCODE, *exchange, host_offset,
                        bytes);
}

Result<HostPacketHeader> tile_to_host_packet(std::uint16_t physical_tile, std::uint32_t host_offset,
                                             std::uint32_t bytes) noexcept {
    if (const Status valid = validate_host_tile(physical_tile); !valid) {
        return detail::fail(valid.error());
    }
    return build_header(physical_tile, TILE_TO_HOST_SHORT_OPCODE, TILE_TO_HOST_LONG_OPCODE, 0, host_offset, bytes);
}

Result<HostPacketHeader> zero_byte_read_packet(std::uint16_t physical_tile, std::uint32_t dummy_tile_address) noexcept {
    if (const Status valid = validate_host_tile(physical_tile); !valid) {
        return detail::fail(valid.error());
    }
    const Result<std::uint32_t> exchange = exchange_address(dummy_tile_address);
    if (!exchange) {
        return detail::fail(exchange.error());
    }
    return HostPacketHeader{HOST_TO_TILE_SHORT_OPCODE | host_route_word0(physical_tile) | *exchange,
                            host_route_word1(physical_tile)};
}

}  // namespace vandrel
