#include <algorithm>
#include <cstring>

#include "packet_fields.hpp"
#include "vandrel/host.hpp"

namespace vandrel {
namespace {
constexpr std::uint32_t HOST_TO_TILE_GRID_BYTES = 32;
constexpr std::uint32_t WORD_BYTES = 4;
constexpr std::uint64_t ADDRESS_END = std::uint64_t{1} << 32U;

constexpr bool is_transfer_length(std::uint32_t bytes) noexcept { return bytes != 0 && bytes % WORD_BYTES == 0; }

// The chunks of a transfer, as `plan_host_transfer` cuts them, walked as runs of equal
// chunks. Where the host offset is 64-byte aligned, every chunk up to the end of the host
// page (or of the transfer) is a full `long_max_bytes` chunk: one run. Every other chunk
// (the unaligned start, the tail of a page) is a run of one. So both passes of a plan
// cost per page rather than per chunk, and a run's headers are computed by increments.
//
// `visit(tile_address, host_offset, bytes, repeat)` returns false to stop the walk.
// Requires long_max_bytes to be a multiple of 64 that divides the host page.
template <class Visit>
void for_each_run(std::uint32_t tile_address, std::uint32_t host_offset, std::uint32_t bytes,
                  std::uint32_t long_max_bytes, Visit&& visit) {
    std::uint64_t tile = tile_address;
    std::uint64_t host = host_offset;
    std::uint32_t remaining = bytes;
    while (remaining != 0) {
        const auto host32 = static_cast<std::uint32_t>(host);
        if (host32 % detail::LONG_UNIT_BYTES == 0) {
            const std::uint32_t page_bytes = HOST_PAGE_BYTES - host32 % HOST_PAGE_BYTES;
            const std::uint32_t repeat = std::min(remaining, page_bytes) / long_max_bytes;
            if (repeat > 1) {
                if (!visit(tile, host, long_max_bytes, repeat)) {
                    return;
                }
                const std::uint32_t run_bytes = repeat * long_max_bytes;
                tile += run_bytes;
                host += run_bytes;
                remaining -= run_bytes;
                continue;
            }
        }
        const std::uint32_t count = detail::next_chunk_bytes(host32, remaining, long_max_bytes);
        if (!visit(tile, host, count, 1U)) {
            return;
        }
        tile += count;
        host += count;
        remaining -= count;
    }
}

// Writes `repeat` chunks from `chunk` on, each `count` bytes after the one before: the
// first four fields (both header words and both addresses) step together as one vector.
HostTransferChunk* write_run(HostTransferChunk* out, const HostTransferChunk& chunk, std::uint32_t repeat,
                             std::uint32_t step0, std::uint32_t step1) noexcept {
    using Lanes = std::uint32_t __attribute__((vector_size(16)));
    static_assert(sizeof(HostTransferChunk) == 5 * sizeof(std::uint32_t));
    Lanes head{chunk.header.word0, chunk.header.word1, chunk.tile_address, chunk.host_offset};
    const Lanes step{step0, step1, chunk.bytes, chunk.bytes};
    for (std::uint32_t index = 0; index < repeat; ++index, ++out) {
        auto* const bytes = reinterpret_cast<unsigned char*>(out);
        std::memcpy(bytes, &head, sizeof head);
        std::memcpy(bytes + sizeof head, &chunk.bytes, sizeof chunk.bytes);
        head += step;
    }
    return out;
}

// Plans with `header(tile, host, bytes)` for single chunks, and for a run of full long
// chunks its first header plus `step0` / `step1` per chunk. The words are those of
// `plan_host_transfer` with the same header builder: a run's chunks differ only in their
// addresses, which enter word 0 (the exchange address, host to tile) and word 1 (the host
// address) linearly.
template <class Header, class RunFits>
Result<std::vector<HostTransferChunk>> plan_runs(std::uint32_t tile_address, std::uint32_t host_offset,
                                                 std::uint32_t bytes, std::uint32_t long_max_bytes, Header&& header,
                                                 RunFits&& run_fits, std::uint32_t step0, std::uint32_t step1) {
    std::size_t chunk_count = 0;
    for_each_run(tile_address, host_offset, bytes, long_max_bytes,
                 [&](std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t repeat) {
                     chunk_count += repeat;
                     return true;
                 });
    // Sized once (one allocation), then written in place: a run is a plain store loop.
    std::vector<HostTransferChunk> chunks(chunk_count);
    HostTransferChunk* out = chunks.data();
    bool failed = false;
    for_each_run(
        tile_address, host_offset, bytes, long_max_bytes,
        [&](std::uint64_t tile, std::uint64_t host, std::uint32_t count, std::uint32_t repeat) {
            // A chunk whose end reaches 2^32 on either side has no successor
            // address: the plan fails, as the chunk-by-chunk planner does.
            const std::uint64_t run_bytes = std::uint64_t{count} * repeat;
            if (tile + run_bytes >= ADDRESS_END || host + run_bytes >= ADDRESS_END || !run_fits(tile, count, repeat)) {
                failed = true;
                return false;
            }
            const auto tile32 = static_cast<std::uint32_t>(tile);
            const auto host32 = static_cast<std::uint32_t>(host);
            const Result<HostPacketHeader> first = header(tile32, host32, count);
            if (!first) {
                failed = true;
                return false;
            }
            out = write_run(out, HostTransferChunk{*first, tile32, host32, count}, repeat, step0, step1);
            return true;
        });
    if (failed) {
        return detail::fail(ExchangeError::HostPacket{});
    }
    return chunks;
}

// A long chunk's address-length word holds host_offset / 64 from bit 4 up: the next
// chunk of a run adds long_max_bytes / 64 there. Never carries into the route bit 31,
// since host_offset / 64 * 16 stays below 2^30.
constexpr std::uint32_t host_address_step(std::uint32_t long_max_bytes) noexcept {
    return (long_max_bytes / detail::LONG_UNIT_BYTES) << 4U;
}

}  // namespace

Result<std::vector<HostTransferChunk>> plan_host_to_tile(std::uint16_t physical_tile, std::uint32_t tile_address,
                                                         std::uint32_t host_offset, std::uint32_t bytes) {
    // Every refusal of a host plan is the same HostPacket error, so the tile can be
    // validated once here rather than by every chunk's header.
    if (!is_transfer_length(bytes) || tile_address % HOST_TO_TILE_GRID_BYTES != 0 || host_offset % WORD_BYTES != 0 ||
        !validate_host_tile(physical_tile)) {
        return detail::fail(ExchangeError::HostPacket{});
    }
    return plan_runs(
        tile_address, host_offset, bytes, HOST_TO_TILE_MAX_BYTES,
        [physical_tile](std::uint32_t tile, std::uint32_t host, std::uint32_t count) {
            return detail::host_to_tile_header(physical_tile, tile, host, count);
        },
        // Every chunk of a run starts inside the host window: its exchange address (word
        // 0, bits 0..8) then steps by 1024 / 32 per chunk without leaving its field.
        [](std::uint64_t tile, std::uint32_t count, std::uint32_t repeat) {
            return tile + std::uint64_t{count} * (repeat - 1) < HOST_WINDOW_END;
        },
        HOST_TO_TILE_MAX_BYTES / detail::WINDOW_GRID_BYTES, host_address_step(HOST_TO_TILE_MAX_BYTES));
}

Result<std::vector<HostTransferChunk>> plan_tile_to_host(std::uint16_t physical_tile, std::uint32_t tile_address,
                                                         std::uint32_t host_offset, std::uint32_t bytes) {
    if (!is_transfer_length(bytes) || tile_address % WORD_BYTES != 0 || host_offset % WORD_BYTES != 0 ||
        !validate_host_tile(physical_tile)) {
        return detail::fail(ExchangeError::HostPacket{});
    }
    return plan_runs(
        tile_address, host_offset, bytes, TILE_TO_HOST_MAX_BYTES,
        [physical_tile](std::uint32_t /*tile*/, std::uint32_t host, std::uint32_t count) {
            return detail::tile_to_host_header(physical_tile, host, count);
        },
        [](std::uint64_t, std::uint32_t, std::uint32_t) { return true; }, 0, host_address_step(TILE_TO_HOST_MAX_BYTES));
}

}  // namespace vandrel
