// Host transfer: packet headers, the transfer planner, the host operation wrappers
// and the target, xreq and command-read programs.
#pragma once

#include "vandrel/standard.hpp"  // before anything that needs C++23

#include <array>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <span>
#include <vector>

#include "vandrel/encoding.hpp"

namespace vandrel {

// ---------------------------------------------------------------------------
// Packet headers
// ---------------------------------------------------------------------------

/// The two header words that start every host packet.
///  word0: opcode | (tile >> 1) << 16 | (tile & 1) << 15 | exchange address (host to tile only)
///  word1: (tile & 1) << 31 | (host offset >> shift) << 4 | length
struct HostPacketHeader {
    std::uint32_t word0;                                       ///< opcode, route to the tile, exchange address
    std::uint32_t word1;                                       ///< route lane bit, host address and length
    bool operator==(const HostPacketHeader&) const = default;  ///< Equal when every field is equal.
};
/// `HostPacketHeader { word0: 2684354560, word1: 17 }`
std::ostream& operator<<(std::ostream& out, const HostPacketHeader& header);

/// The size class of a packet payload.
enum class HostPacketSize : std::uint8_t {
    Short = 0,  ///< 4 to 60 bytes, 4-byte aligned; length in 4-byte units
    Long = 1,   ///< 64 to 1024 bytes, 64-byte aligned; length in 64-byte units, 1024 as 0
};

/// Bits 27 and 26 of a host-to-tile word0: set only in the last header of a stream.
inline constexpr std::uint32_t HOST_TO_TILE_STREAM_END_BITS = 0x0C000000;
/// The largest physical tile number that takes part in host traffic.
inline constexpr std::uint16_t MAX_HOST_TILE = 4095;
/// Tile memory window that a host-to-tile header can address, on a 32-byte grid.
inline constexpr std::uint32_t HOST_WINDOW_BEGIN = 0x50000;
/// End (exclusive) of that window.
inline constexpr std::uint32_t HOST_WINDOW_END = 0x54000;

/// Nothing for a physical tile up to 4095, otherwise `HostPacket`.
[[nodiscard]] constexpr Status validate_host_tile(std::uint16_t physical_tile) noexcept {
    if (physical_tile > MAX_HOST_TILE) {
        return detail::fail(ExchangeError::HostPacket{});
    }
    return {};
}

/// The host mux of a tile: 0x600 + (tile & 0x3D), its column within its row; 0x600 to 0x63D.
/// Error: `HostPacket` for a tile above 4095.
[[nodiscard]] Result<std::uint32_t> host_mux_for_tile(std::uint16_t physical_tile) noexcept;

/// `Short` for 4..60 bytes with offset and size multiples of 4; else `Long` for 64..1024
/// bytes with both multiples of 64; else `HostPacket`.
[[nodiscard]] Result<HostPacketSize> host_packet_size(std::uint32_t host_offset, std::uint32_t bytes) noexcept;

/// The address-length field of word1: (host_offset >> shift) << 4 | length, with shift 2
/// (`Short`) or 6 (`Long`) and a 1024-byte `Long` length encoded as 0; computed in 64 bits.
/// Error: `HostPacket` when it does not fit 31 bits (a `Short` offset of 512 MiB or more).
/// The size class is trusted to come from `host_packet_size`.
[[nodiscard]] Result<std::uint32_t> host_address_length(std::uint32_t host_offset, std::uint32_t bytes,
                                                        HostPacketSize size) noexcept;

/// (tile >> 1) << 16 | (tile & 1) << 15. For tiles 2048 and up the route reaches bit 26.
[[nodiscard]] constexpr std::uint32_t host_route_word0(std::uint16_t physical_tile) noexcept {
    return ((std::uint32_t{physical_tile} >> 1U) << 16U) | ((std::uint32_t{physical_tile} & 1U) << 15U);
}
/// (tile & 1) << 31.
[[nodiscard]] constexpr std::uint32_t host_route_word1(std::uint16_t physical_tile) noexcept {
    return (std::uint32_t{physical_tile} & 1U) << 31U;
}

/// Header of a packet of `bytes` from host memory at `host_offset` to `tile_address`.
/// Errors (`HostPacket`), in this order: tile above 4095; tile address below 0x50000 or off
/// the 32-byte grid; tile address at or above 0x54000; a payload of no size class; an
/// address-length field beyond 31 bits.
[[nodiscard]] Result<HostPacketHeader> host_to_tile_packet(std::uint16_t physical_tile, std::uint32_t tile_address,
                                                           std::uint32_t host_offset, std::uint32_t bytes) noexcept;

/// Header of a packet of `bytes` from the tile to host memory at `host_offset`.
/// Errors (`HostPacket`): tile above 4095; a payload of no size class; an address-length
/// field beyond 31 bits.
[[nodiscard]] Result<HostPacketHeader> tile_to_host_packet(std::uint16_t physical_tile, std::uint32_t host_offset,
                                                           std::uint32_t bytes) noexcept;

/// A host-to-tile header that moves no data (host address 0, length 0), addressed to
/// `dummy_tile_address` in the host window. Errors (`HostPacket`): tile above 4095; an
/// address outside the window or off the 32-byte grid.
[[nodiscard]] Result<HostPacketHeader> zero_byte_read_packet(std::uint16_t physical_tile,
                                                             std::uint32_t dummy_tile_address) noexcept;

// ---------------------------------------------------------------------------
// Transfer planner
// ---------------------------------------------------------------------------

/// One planned packet of a host transfer.
struct HostTransferChunk {
    HostPacketHeader header;                                    ///< the chunk's packet header
    std::uint32_t tile_address;                                 ///< tile memory address of the first byte
    std::uint32_t host_offset;                                  ///< host memory offset of the first byte
    std::uint32_t bytes;                                        ///< payload length
    bool operator==(const HostTransferChunk&) const = default;  ///< Equal when every field is equal.
};
/// `HostTransferChunk { header: HostPacketHeader { ... }, tile_address: ..., host_offset: ..., bytes: ... }`
std::ostream& operator<<(std::ostream& out, const HostTransferChunk& chunk);

/// Host memory page size: no chunk crosses a multiple of it in host memory.
inline constexpr std::uint32_t HOST_PAGE_BYTES = 4096;
/// Largest `Long` chunk of a tile-to-host plan.
inline constexpr std::uint32_t TILE_TO_HOST_MAX_BYTES = 256;
/// Largest `Long` chunk of a host-to-tile plan.
inline constexpr std::uint32_t HOST_TO_TILE_MAX_BYTES = 1024;

namespace detail {
inline constexpr std::uint32_t SHORT_MAX_BYTES = 60;
inline constexpr std::uint32_t LONG_UNIT_BYTES = 64;
inline constexpr std::uint32_t UNALIGNED_STEP_BYTES = 32;

/// Size of the next chunk at `host_offset` with `remaining` bytes to go.
[[nodiscard]] constexpr std::uint32_t next_chunk_bytes(std::uint32_t host_offset, std::uint32_t remaining,
                                                       std::uint32_t long_max_bytes) noexcept {
    const std::uint32_t page_bytes = HOST_PAGE_BYTES - (host_offset % HOST_PAGE_BYTES);
    const std::uint32_t available = remaining < page_bytes ? remaining : page_bytes;
    if (host_offset % LONG_UNIT_BYTES != 0 || available < LONG_UNIT_BYTES) {
        // Unaligned runs step by 32 bytes; the end of a run is taken whole.
        return available <= SHORT_MAX_BYTES ? available : UNALIGNED_STEP_BYTES;
    }
    const std::uint32_t longest = available < long_max_bytes ? available : long_max_bytes;
    return longest - longest % LONG_UNIT_BYTES;
}

/// Whether a running address can advance by `bytes` without passing 0xFFFFFFFF.
[[nodiscard]] constexpr bool advances(std::uint32_t address, std::uint32_t bytes) noexcept {
    return bytes <= std::numeric_limits<std::uint32_t>::max() - address;
}
}  // namespace detail

/// The shared cutting loop of both planners: cuts `bytes` at (`tile_address`, `host_offset`)
/// into chunks that respect the size classes and host pages, with `Long` chunks of at most
/// `long_max_bytes`, and asks `packet(tile, host, count)` for each chunk's header (a callable
/// returning `Result<HostPacketHeader>`). Errors: the first error of `packet`; `HostPacket`
/// when a running address would pass 0xFFFFFFFF (tested after every chunk, the last one too);
/// `HostPacket` where a `Long` chunk is due and `long_max_bytes` rounds it down to 0 bytes
/// (a limit below 64), at the point that chunk would be cut, as the header builders refuse a
/// 0-byte packet. A limit below 64 is otherwise sound: a transfer that never reaches a
/// 64-byte aligned host offset with 64 bytes available is cut as with any other limit. So the
/// loop always ends. Zero bytes give an empty plan. The chunk sequence is allocated once, at
/// its final size.
template <class PacketBuilder>
[[nodiscard]] Result<std::vector<HostTransferChunk>> plan_host_transfer(std::uint32_t tile_address,
                                                                        std::uint32_t host_offset, std::uint32_t bytes,
                                                                        std::uint32_t long_max_bytes,
                                                                        PacketBuilder&& packet) {
    // Count first, so that the sequence is reserved once even for the largest transfers.
    std::size_t chunk_count = 0;
    for (std::uint32_t host = host_offset, remaining = bytes; remaining != 0;) {
        const std::uint32_t count = detail::next_chunk_bytes(host, remaining, long_max_bytes);
        if (count == 0) {
            break;  // refused below, where that chunk is reached
        }
        ++chunk_count;
        if (!detail::advances(host, count)) {
            break;
        }
        host += count;
        remaining -= count;
    }
    std::vector<HostTransferChunk> chunks;
    chunks.reserve(chunk_count);
    for (std::uint32_t remaining = bytes; remaining != 0;) {
        const std::uint32_t count = detail::next_chunk_bytes(host_offset, remaining, long_max_bytes);
        if (count == 0) {
            return detail::fail(ExchangeError::HostPacket{});  // a Long chunk rounded down to nothing
        }
        const Result<HostPacketHeader> header = packet(tile_address, host_offset, count);
        if (!header) {
            return detail::fail(header.error());
        }
        chunks.push_back(HostTransferChunk{*header, tile_address, host_offset, count});
        if (!detail::advances(tile_address, count) || !detail::advances(host_offset, count)) {
            return detail::fail(ExchangeError::HostPacket{});
        }
        tile_address += count;
        host_offset += count;
        remaining -= count;
    }
    return chunks;
}

/// Plans a transfer of `bytes` from host memory at `host_offset` into the tile at
/// `tile_address`, in `Long` chunks of up to 1024 bytes. Errors (`HostPacket`): zero bytes or
/// bytes not a multiple of 4; a tile address off the 32-byte grid; a host offset not a
/// multiple of 4; then any chunk header `host_to_tile_packet` refuses (a chunk starting
/// outside the host window, off the grid, a tile above 4095, a `Short` chunk at 512 MiB or
/// beyond) and running addresses past 0xFFFFFFFF. Only where a chunk starts is checked
/// against the window.
[[nodiscard]] Result<std::vector<HostTransferChunk>> plan_host_to_tile(std::uint16_t physical_tile,
                                                                       std::uint32_t tile_address,
                                                                       std::uint32_t host_offset, std::uint32_t bytes);

/// Plans a transfer of `bytes` from the tile at `tile_address` into host memory at
/// `host_offset`, in `Long` chunks of up to 256 bytes. Errors (`HostPacket`): zero bytes or
/// bytes not a multiple of 4; a tile address or host offset not a multiple of 4; then any
/// chunk header `tile_to_host_packet` refuses, and running addresses past 0xFFFFFFFF.
[[nodiscard]] Result<std::vector<HostTransferChunk>> plan_tile_to_host(std::uint16_t physical_tile,
                                                                       std::uint32_t tile_address,
                                                                       std::uint32_t host_offset, std::uint32_t bytes);

// ---------------------------------------------------------------------------
// Host operation wrappers
// ---------------------------------------------------------------------------

/// Entry sync of a target operation; first word of the local host completion.
inline constexpr std::uint32_t SYNC_ALL_INSTRUCTION = detail::SYNC_ALL_WORD;
/// Entry sync of an xreq operation and of a combined operation.
inline constexpr std::uint32_t SYNC_HOST_INSTRUCTION = detail::SYNC_HOST_WORD;
/// The special register that selects the host mux (and takes 1600 when done).
inline constexpr std::uint8_t HOST_MUX_SPECIAL = 160;
/// The special register that takes a target program's transfer length.
inline constexpr std::uint8_t HOST_LENGTH_SPECIAL = 166;
/// The value written to the host mux register when a host operation completes.
inline constexpr std::uint32_t HOST_MUX_RELEASE = 1600;

/// The two tiles of a host transfer for one target.
struct HostHierarchy {
    std::uint16_t xreq_physical_tile;                       ///< target & 0x3D: runs the xreq of the target's group
    std::uint16_t target_physical_tile;                     ///< the target itself
    bool operator==(const HostHierarchy&) const = default;  ///< Equal when every field is equal.
};
/// `HostHierarchy { xreq_physical_tile: 4, target_physical_tile: 260 }`
std::ostream& operator<<(std::ostream& out, const HostHierarchy& hierarchy);

/// The hierarchy of a target tile. Error: `HostPacket` for a tile above 4095.
[[nodiscard]] Result<HostHierarchy> host_hierarchy(std::uint16_t target_physical_tile) noexcept;

/// Frames `operation` (words ending with the return word) for `physical_tile`: mux select,
/// special write, `entry_sync`, the body, the local host completion, the return word
/// (n + 7 words for n body words). Errors, in this order: Schedule "host target operation
/// return" (empty, or not ending with the return word); `HostPacket` (tile above 4095).
[[nodiscard]] Result<std::vector<std::uint32_t>> wrap_host_operation(std::uint16_t physical_tile,
                                                                     std::span<const std::uint32_t> operation,
                                                                     std::uint32_t entry_sync);
/// `wrap_host_operation` with `SYNC_HOST_INSTRUCTION`, for the xreq tile.
[[nodiscard]] Result<std::vector<std::uint32_t>> wrap_host_xreq_operation(std::uint16_t physical_tile,
                                                                          std::span<const std::uint32_t> operation);
/// `wrap_host_operation` with `SYNC_ALL_INSTRUCTION`, for the target tile.
[[nodiscard]] Result<std::vector<std::uint32_t>> wrap_host_target_operation(std::uint16_t physical_tile,
                                                                            std::span<const std::uint32_t> operation);

/// Frames a target operation for a tile that issues its own xreq: like the xreq frame, with
/// the two-word send of the xreq packet at `xreq_packet_address` after the body's first two
/// words (n + 8 words). Errors, in this order: Schedule "local host operation return";
/// Schedule "local host operation prefix" (fewer than 2 body words, or an address not a
/// multiple of 8); `HostPacket` (tile above 4095); Schedule "send instruction operand"
/// (address of 0x100000 or more).
[[nodiscard]] Result<std::vector<std::uint32_t>> wrap_combined_host_operation(std::uint16_t physical_tile,
                                                                              std::span<const std::uint32_t> operation,
                                                                              std::uint32_t xreq_packet_address);

/// Appends the local host completion: `SYNC_ALL_INSTRUCTION`, setzi m8 1600, put $160 m8.
/// No return word.
void append_local_host_completion(std::vector<std::uint32_t>& instructions);

// ---------------------------------------------------------------------------
// Target and request programs
// ---------------------------------------------------------------------------

/// A tile program and the packet words its sends read: the caller stores word k of
/// `packet_words` at packet_address + 4k before the program runs.
struct TileToHostProgram {
    std::vector<std::uint32_t> instructions;  ///< the program the tile runs
    std::vector<std::uint32_t> packet_words;  ///< two-word headers, placed at the program's packet address
    bool operator==(const TileToHostProgram&) const = default;  ///< Equal when every field is equal.
};
/// `TileToHostProgram { instructions: [...], packet_words: [...] }`, words in decimal.
std::ostream& operator<<(std::ostream& out, const TileToHostProgram& program);

/// The host-to-tile target program: the headers of `plan_host_to_tile` sent as one stream
/// (one send, then a continuation send per further header), with the stream-end bits only
/// in the last header. n + 4 instructions, 2n packet words. Errors, in this order: the
/// planner's; `HostPacket` for a packet address not a multiple of 8; Schedule "send
/// instruction operand" for a packet address of 0x100000 or more.
[[nodiscard]] Result<TileToHostProgram> assemble_host_to_tile_target_program(std::uint16_t physical_tile,
                                                                             std::uint32_t tile_address,
                                                                             std::uint32_t host_offset,
                                                                             std::uint32_t bytes,
                                                                             std::uint32_t packet_address);

/// The tile-to-host target program: per chunk of `plan_tile_to_host` a header send and a
/// payload send, then a delay and the close send of a zero-byte read header addressed to
/// `command_address`. 2n + 6 instructions, 2n + 2 packet words. Errors, in this order: the
/// planner's; `HostPacket` for a packet address not a multiple of 8; `HostPacket` when the
/// close address passes 0xFFFFFFFF; `HostPacket` for a command address outside the host
/// window or off its grid; Schedule "send instruction operand" for a send address of
/// 0x100000 or more.
[[nodiscard]] Result<TileToHostProgram> assemble_tile_to_host_target_program(
    std::uint16_t physical_tile, std::uint32_t tile_address, std::uint32_t host_offset, std::uint32_t bytes,
    std::uint32_t packet_address, std::uint32_t command_address);

/// The instructions of a tile-to-host target program for `chunks`. Errors, in this order:
/// `HostPacket` for no chunks or a packet address not a multiple of 8; then, chunk by chunk,
/// Schedule "send instruction operand" for a header send past the send range, `HostPacket`
/// for a chunk of fewer than 4 bytes or not a multiple of 4, and Schedule "send instruction
/// operand" for a payload of more than 256 bytes or a tile address of 0x100000 or more;
/// last, the close send's encoding error.
[[nodiscard]] Result<std::vector<std::uint32_t>> tile_to_host_target_instructions(
    std::span<const HostTransferChunk> chunks, std::uint32_t packet_address, std::uint32_t close_address);

/// Bit of a target tile in the two-word endpoint bitmap: row * 2 + lane. Indexes 0..23 are
/// bits of the first word, 24..55 bits of the second.
[[nodiscard]] constexpr std::uint32_t host_bitmap_index(std::uint16_t physical_tile) noexcept {
    return (std::uint32_t{physical_tile} >> 6U) * 2 + ((std::uint32_t{physical_tile} >> 1U) & 1U);
}
/// One past the last bitmap index the two words can hold.
inline constexpr std::uint32_t HOST_BITMAP_INDEX_LIMIT = 56;

/// The xreq program naming `target_physical_tiles` by their endpoint bits: one two-word send
/// of the bitmap from `packet_address`, then the return word. Errors, in this order:
/// `HostPacket` for an empty list; `HostPacket` for a packet address not a multiple of 8;
/// `HostPacket` for the first target above 4095 or whose bitmap index is 56 or more (tiles
/// 1792 and up have no bit); Schedule "send instruction operand" for a packet address of
/// 0x100000 or more.
[[nodiscard]] Result<TileToHostProgram> assemble_host_xreq_program_for_targets(
    std::span<const std::uint16_t> target_physical_tiles, std::uint32_t packet_address);
/// The xreq program for one target.
[[nodiscard]] Result<TileToHostProgram> assemble_host_xreq_program(std::uint16_t target_physical_tile,
                                                                   std::uint32_t packet_address);

/// The command-read program (15 instructions, 4 packet words): on tile 0, requests 4 bytes of
/// host memory at `host_offset` into `destination_address`, then sends the word found there.
/// Errors, in this order: `HostPacket` for a packet address not a multiple of 8; the request
/// header's `HostPacket`; Schedule "send instruction operand" for a packet address of
/// 0xFFFF8 or more.
[[nodiscard]] Result<TileToHostProgram> assemble_host_command_read_program(std::uint32_t packet_address,
                                                                           std::uint32_t destination_address,
                                                                           std::uint32_t host_offset);

}  // namespace vandrel
