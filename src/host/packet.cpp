/*
 * Public entry points for host packet headers. The three header functions validate the physical
 * tile first, because the inline builders they hand over to expect a tile that is already
 * validated; the first error found is returned. The size and length functions take no tile and
 * forward directly.
 */
#include "packet_fields.hpp"
#include "vandrel/host.hpp"

namespace vandrel {
namespace {

constexpr std::uint32_t HOST_MUX_BASE = 0x600;
// The column bits of a physical tile: the low six without the lane bit.
constexpr std::uint32_t HOST_MUX_COLUMN_MASK = 0x3D;

}  // namespace

Result<std::uint32_t> host_mux_for_tile(std::uint16_t physical_tile) noexcept {
    if (const Status valid = validate_host_tile(physical_tile); !valid) {
        return detail::fail(valid.error());
    }
    // The mask drops bit 1, so tile numbers 5 and 7 both map to 0x605.
    return HOST_MUX_BASE + (std::uint32_t{physical_tile} & HOST_MUX_COLUMN_MASK);
}

Result<HostPacketSize> host_packet_size(std::uint32_t host_offset, std::uint32_t bytes) noexcept {
    return detail::packet_size(host_offset, bytes);
}

// The size class sets the unit, 64 bytes for Long and 4 for Short: a Long packet of 128 bytes at
// offset 0x1000 encodes as 0x402. A full 1024 bytes would be 16 units, too many for the four
// length bits, and is encoded as 0.
Result<std::uint32_t> host_address_length(std::uint32_t host_offset, std::uint32_t bytes,
                                          HostPacketSize size) noexcept {
    return detail::address_length(host_offset, bytes, size);
}

Result<HostPacketHeader> host_to_tile_packet(std::uint16_t physical_tile, std::uint32_t tile_address,
                                             std::uint32_t host_offset, std::uint32_t bytes) noexcept {
    if (const Status valid = validate_host_tile(physical_tile); !valid) {
        return detail::fail(valid.error());
    }
    return detail::host_to_tile_header(physical_tile, tile_address, host_offset, bytes);
}

Result<HostPacketHeader> tile_to_host_packet(std::uint16_t physical_tile, std::uint32_t host_offset,
                                             std::uint32_t bytes) noexcept {
    if (const Status valid = validate_host_tile(physical_tile); !valid) {
        return detail::fail(valid.error());
    }
    return detail::tile_to_host_header(physical_tile, host_offset, bytes);
}

Result<HostPacketHeader> zero_byte_read_packet(std::uint16_t physical_tile, std::uint32_t dummy_tile_address) noexcept {
    if (const Status valid = validate_host_tile(physical_tile); !valid) {
        return detail::fail(valid.error());
    }
    // Even a dummy address must lie in the host window on its 32-byte grid. The packet size check
    // is bypassed, as it refuses zero bytes, and the length bits are left out of the second word.
    const Result<std::uint32_t> exchange = detail::exchange_address(dummy_tile_address);
    if (!exchange) {
        return detail::fail(exchange.error());
    }
    return HostPacketHeader{detail::HOST_TO_TILE_SHORT_OPCODE | host_route_word0(physical_tile) | *exchange,
                            host_route_word1(physical_tile)};
}

}  // namespace vandrel
