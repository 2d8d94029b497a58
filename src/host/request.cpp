/*
 * Builds the programs by which a tile asks for host transfers: one that sends just an endpoint
 * bitmap, and one that reads a single command word and sends it on. Checks and encodings that can
 * fail come first and return their error, and the word lists are put together after them. The
 * sends refer to packet words by address, so the caller must place packet_words at packet_address
 * in the order given here.
 */
#include "programs.hpp"
#include "vandrel/host.hpp"

namespace vandrel {
namespace {

// Bitmap indices 0 to 23 go into the first word; index 24 starts again at bit 0 of the second.
constexpr std::uint32_t FIRST_BITMAP_WORD_BITS = 24;
// The command read runs on physical tile 0, whose endpoint bit is bit 0 of the first word.
constexpr std::uint16_t COMMAND_READ_TILE = 0;
constexpr std::uint32_t COMMAND_READ_BYTES = 4;
// The wait before the read word is sent on.
constexpr std::uint32_t COMMAND_READ_DELAY = 72;

}  // namespace

Result<TileToHostProgram> assemble_host_xreq_program_for_targets(std::span<const std::uint16_t> target_physical_tiles,
                                                                 std::uint32_t packet_address) {
    // An empty target list is refused here, since it would otherwise send a bitmap with no bit
    // set.
    if (target_physical_tiles.empty() || packet_address % detail::PACKET_ALIGNMENT != 0) {
        return detail::fail(ExchangeError::HostPacket{});
    }
    std::array<std::uint32_t, 2> bitmap{};
    for (const std::uint16_t target : target_physical_tiles) {
        if (const Status valid = validate_host_tile(target); !valid) {
            return detail::fail(valid.error());
        }
        // Tiles from 1792 on have no endpoint bit; refusing them keeps the bitmap honest.
        const std::uint32_t index = host_bitmap_index(target);
        if (index >= HOST_BITMAP_INDEX_LIMIT) {
            return detail::fail(ExchangeError::HostPacket{});
        }
        if (index < FIRST_BITMAP_WORD_BITS) {
            // Index 5 sets 0x20 in the first word, while index 30 becomes bit 6 of the second,
            // 0x40. The bits are ORed in, so a target listed twice changes nothing.
            bitmap[0] |= std::uint32_t{1} << index;
        } else {
            bitmap[1] |= std::uint32_t{1} << (index - FIRST_BITMAP_WORD_BITS);
        }
    }
    const Result<std::uint32_t> send = detail::host_send(detail::TWO_WORDS, packet_address);
    if (!send) {
        return detail::fail(send.error());
    }
    return TileToHostProgram{{*send, RETURN_WORD}, {bitmap[0], bitmap[1]}};
}

Result<TileToHostProgram> assemble_host_xreq_program(std::uint16_t target_physical_tile, std::uint32_t packet_address) {
    // The span points at this function's own parameter, which outlives the call.
    return assemble_host_xreq_program_for_targets(std::span{&target_physical_tile, 1}, packet_address);
}

Result<TileToHostProgram> assemble_host_command_read_program(std::uint32_t packet_address,
                                                             std::uint32_t destination_address,
                                                             std::uint32_t host_offset) {
    if (packet_address % detail::PACKET_ALIGNMENT != 0) {
        return detail::fail(ExchangeError::HostPacket{});
    }
    const Result<HostPacketHeader> request =
        host_to_tile_packet(COMMAND_READ_TILE, destination_address, host_offset, COMMAND_READ_BYTES);
    if (!request) {
        return detail::fail(request.error());
    }
    const Result<std::uint32_t> bitmap_send = detail::host_send(detail::TWO_WORDS, packet_address);
    if (!bitmap_send) {
        return detail::fail(bitmap_send.error());
    }
    // The request header lies right behind the two bitmap words, hence the 8. The sum is made in
    // 64 bits so that an address near 2^32 is refused by host_send rather than wrapping to a low
    // one.
    const Result<std::uint32_t> request_send = detail::host_send(detail::TWO_WORDS, std::uint64_t{packet_address} + 8);
    if (!request_send) {
        return detail::fail(request_send.error());
    }
    // The request header has accepted the destination, so this one-word send always encodes.
    const Result<std::uint32_t> read_send = detail::host_send(0, destination_address);
    if (!read_send) {
        return detail::fail(read_send.error());
    }
    const Result<std::uint32_t> mux = host_mux_for_tile(COMMAND_READ_TILE);

    TileToHostProgram program;
    // Eight words in the list below, three from the completion and four after it make the 15.
    program.instructions.reserve(15);
    program.instructions = {
        setzi_m(detail::M8, *mux),
        put_special_from_m8(HOST_MUX_SPECIAL),
        SYNC_HOST_INSTRUCTION,
        setzi_m(detail::M8, 1),
        put_special_from_m8(HOST_LENGTH_SPECIAL),
        *bitmap_send,
        *request_send,
        END_SYNC_WORD,
    };
    // The completion comes before the word is sent on, so the mux is already set to its release
    // value when read_send runs.
    append_local_host_completion(program.instructions);
    program.instructions.push_back(ROW_ENTRY_WORD);
    program.instructions.push_back(delay(COMMAND_READ_DELAY));
    program.instructions.push_back(*read_send);
    program.instructions.push_back(RETURN_WORD);
    // The bitmap names endpoint 0 alone, which is COMMAND_READ_TILE. The request header follows at
    // offset 8, where request_send looks for it.
    program.packet_words = {1, 0, request->word0, request->word1};
    return program;
}

}  // namespace vandrel
