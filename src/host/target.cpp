/*
 * Builds the program a target tile runs for a transfer in either direction, starting from the
 * chunk plan for that transfer. Host to tile sends the chunk headers back to back as one stream;
 * tile to host sends each header followed by its payload and ends with a separate close packet.
 * The result pairs instructions with the packet words they send, which must be placed at
 * packet_address in the same order. Neither program selects the mux or does the entry sync: the
 * wrap functions put that frame around them and rely on the final RETURN_WORD.
 */
#include "programs.hpp"
#include "vandrel/host.hpp"

namespace vandrel {
namespace {

constexpr std::uint32_t STREAM_CONTINUATION = 0x70200003;  // send_off(1, 3, 0): one further header
// Ties the literal to the encoder, so a change to either the direction or the encoding stops the
// build.
static_assert(STREAM_CONTINUATION == send_off(detail::TWO_WORDS, detail::HOST_SEND_DIRECTION, 0));
constexpr std::uint32_t HEADER_BYTES = 8;
constexpr std::uint32_t WORD_BYTES = 4;
// The wait between the last payload send and the close send.
constexpr std::uint32_t CLOSE_DELAY_CYCLES = 1;

void append_header_words(std::vector<std::uint32_t>& words, const HostPacketHeader& header) {
    words.push_back(header.word0);
    words.push_back(header.word1);
}

}  // namespace

Result<TileToHostProgram> assemble_host_to_tile_target_program(std::uint16_t physical_tile, std::uint32_t tile_address,
                                                               std::uint32_t host_offset, std::uint32_t bytes,
                                                               std::uint32_t packet_address) {
    // The plan is made before the packet address is looked at, so a bad transfer is reported ahead
    // of a misaligned packet. It also refuses zero bytes, which means a successful plan has at
    // least one chunk and n - 1 below cannot wrap.
    const Result<std::vector<HostTransferChunk>> chunks =
        plan_host_to_tile(physical_tile, tile_address, host_offset, bytes);
    if (!chunks) {
        return detail::fail(chunks.error());
    }
    if (packet_address % detail::PACKET_ALIGNMENT != 0) {
        return detail::fail(ExchangeError::HostPacket{});
    }
    const Result<std::uint32_t> first_header = detail::host_send(detail::TWO_WORDS, packet_address);
    if (!first_header) {
        return detail::fail(first_header.error());
    }

    const std::size_t n = chunks->size();
    TileToHostProgram program;
    // Two words set the length, n send the headers and two end the program, which gives n + 4.
    program.instructions.reserve(n + 4);
    // A successful plan ends below the 32-bit range, so its word count fits setzi's 20 bits.
    program.instructions.push_back(setzi_m(detail::M8, bytes / WORD_BYTES));
    program.instructions.push_back(put_special_from_m8(HOST_LENGTH_SPECIAL));
    program.instructions.push_back(*first_header);
    // The first send carries the address and the others continue from it, so the headers must be
    // contiguous. Three chunks take one addressed send and two continuations.
    program.instructions.insert(program.instructions.end(), n - 1, STREAM_CONTINUATION);
    program.instructions.push_back(END_SYNC_WORD);
    program.instructions.push_back(RETURN_WORD);

    // One stream: only its last header carries the stream-end bits.
    program.packet_words.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        HostPacketHeader header = (*chunks)[i].header;
        if (i + 1 < n) {
            // The header is a copy, so the plan itself is left as it was. With a single chunk this
            // branch is not taken and the end bits stay as planned.
            header.word0 &= ~HOST_TO_TILE_STREAM_END_BITS;
        }
        append_header_words(program.packet_words, header);
    }
    return program;
}

Result<TileToHostProgram> assemble_tile_to_host_target_program(std::uint16_t physical_tile, std::uint32_t tile_address,
                                                               std::uint32_t host_offset, std::uint32_t bytes,
                                                               std::uint32_t packet_address,
                                                               std::uint32_t command_address) {
    const Result<std::vector<HostTransferChunk>> chunks =
        plan_tile_to_host(physical_tile, tile_address, host_offset, bytes);
    if (!chunks) {
        return detail::fail(chunks.error());
    }
    if (packet_address % detail::PACKET_ALIGNMENT != 0) {
        return detail::fail(ExchangeError::HostPacket{});
    }
    // The close packet sits directly after the chunk headers: with three chunks at 4096 it is at
    // 4096 + 3 * 8 = 4120. The sum is kept in 64 bits so that the range check below sees the true
    // value before it is narrowed.
    const std::uint64_t close_address = std::uint64_t{packet_address} + std::uint64_t{HEADER_BYTES} * chunks->size();
    if (close_address > 0xFFFFFFFFU) {
        return detail::fail(ExchangeError::HostPacket{});
    }
    // The close is a read of zero bytes aimed at command_address, with no payload send of its own.
    const Result<HostPacketHeader> close = zero_byte_read_packet(physical_tile, command_address);
    if (!close) {
        return detail::fail(close.error());
    }
    Result<std::vector<std::uint32_t>> instructions =
        tile_to_host_target_instructions(*chunks, packet_address, static_cast<std::uint32_t>(close_address));
    if (!instructions) {
        return detail::fail(instructions.error());
    }

    TileToHostProgram program;
    program.instructions = std::move(*instructions);
    program.packet_words.reserve(2 * chunks->size() + 2);
    for (const HostTransferChunk& chunk : *chunks) {
        append_header_words(program.packet_words, chunk.header);
    }
    // The close header has to come last, because close_address was computed as the first byte past
    // the chunk headers.
    append_header_words(program.packet_words, *close);
    return program;
}

Result<std::vector<std::uint32_t>> tile_to_host_target_instructions(std::span<const HostTransferChunk> chunks,
                                                                    std::uint32_t packet_address,
                                                                    std::uint32_t close_address) {
    // The chunks may come from a caller other than the planner, so emptiness, alignment and each
    // chunk's length are tested here again.
    if (chunks.empty() || packet_address % detail::PACKET_ALIGNMENT != 0) {
        return detail::fail(ExchangeError::HostPacket{});
    }
    std::vector<std::uint32_t> words;
    // Two words of setup, two per chunk, then delay, close send, end sync and return.
    words.reserve(2 * chunks.size() + 6);
    words.push_back(setzi_m(detail::M8, 1));
    words.push_back(put_special_from_m8(HOST_LENGTH_SPECIAL));
    // Held in 64 bits so that stepping past the 32-bit range reaches host_send as an oversized
    // address and is refused.
    std::uint64_t header_address = packet_address;
    for (const HostTransferChunk& chunk : chunks) {
        const Result<std::uint32_t> header = detail::host_send(detail::TWO_WORDS, header_address);
        if (!header) {
            return detail::fail(header.error());
        }
        // A payload is at least one whole word; anything else has no send count.
        if (chunk.bytes < WORD_BYTES || chunk.bytes % WORD_BYTES != 0) {
            return detail::fail(ExchangeError::HostPacket{});
        }
        // The send field holds the word count less one: a 64-byte chunk is 16 words and is encoded
        // as 15.
        const Result<std::uint32_t> payload = detail::host_send(chunk.bytes / WORD_BYTES - 1, chunk.tile_address);
        if (!payload) {
            return detail::fail(payload.error());
        }
        // Each header goes directly ahead of the payload it describes, and header_address then
        // moves on to the next header.
        words.push_back(*header);
        words.push_back(*payload);
        header_address += HEADER_BYTES;
    }
    const Result<std::uint32_t> close_send = detail::host_send(detail::TWO_WORDS, close_address);
    if (!close_send) {
        return detail::fail(close_send.error());
    }
    words.push_back(delay(CLOSE_DELAY_CYCLES));
    words.push_back(*close_send);
    words.push_back(END_SYNC_WORD);
    words.push_back(RETURN_WORD);
    return words;
}

}  // namespace vandrel
