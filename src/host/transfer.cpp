#include "vandrel/host.hpp"

namespace vandrel {
namespace {
constexpr std::uint32_t HOST_TO_TILE_GRID_BYTES = 32;
constexpr std::uint32_t WORD_BYTES = 4;

constexpr bool is_transfer_length(std::uint32_t bytes) noexcept { return bytes != 0 && bytes % WORD_BYTES == 0; }
}  // namespace

Result<std::vector<HostTransferChunk>> plan_host_to_tile(std::uint16_t physical_tile, std::uint32_t tile_address,
                                                         std::uint32_t host_offset, std::uint32_t bytes) {
    if (!is_transfer_length(bytes) || tile_address % HOST_TO_TILE_GRID_BYTES != 0 || host_offset % WORD_BYTES != 0) {
        return detail::fail(ExchangeError::HostPacket{});
    }
    return plan_host_transfer(tile_address, host_offset, bytes, HOST_TO_TILE_MAX_BYTES,
                              [physical_tile](std::uint32_t tile, std::uint32_t host, std::uint32_t count) {
                                  return host_to_tile_packet(physical_tile, tile, host, count);
                              });
}

Result<std::vector<HostTransferChunk>> plan_tile_to_host(std::uint16_t physical_tile, std::uint32_t tile_address,
                                                         std::uint32_t host_offset, std::uint32_t bytes) {
    if (!is_transfer_length(bytes) || tile_address % WORD_BYTES != 0 || host_offset % WORD_BYTES != 0) {
        return detail::fail(ExchangeError::HostPacket{});
    }
    return plan_host_transfer(tile_address, host_offset, bytes, TILE_TO_HOST_MAX_BYTES,
                              [physical_tile](std::uint32_t /*tile*/, std::uint32_t host, std::uint32_t count) {
                                  return tile_to_host_packet(physical_tile, host, count);
                              });
}

}  // namespace vandrel
