/*
 * Puts the host frame around an operation: mux select and entry sync in front, local completion
 * and return behind. The operation must end in RETURN_WORD, which is cut off and added again after
 * the completion, since returning earlier would skip it. The request and target wrappers differ
 * just in the sync they enter with. The combined wrapper also inserts the endpoint bitmap send
 * into the body, so that one tile both makes the request and takes part as target.
 */
#include "programs.hpp"
#include "vandrel/host.hpp"

namespace vandrel {
namespace {

using detail::M8;
// Words the combined frame keeps in front of the xreq send (a target program's length setup).
constexpr std::size_t COMBINED_PREFIX_WORDS = 2;
// Mux select, special write, entry sync; completion (3 words) and the return word.
constexpr std::size_t FRAME_WORDS = 7;

// The mux is written before the entry sync, so the route is in place once the sync lets the tile
// go on. These three words are the first part of FRAME_WORDS.
void append_frame_entry(std::vector<std::uint32_t>& words, std::uint32_t mux, std::uint32_t entry_sync) {
    words.push_back(setzi_m(M8, mux));
    words.push_back(put_special_from_m8(HOST_MUX_SPECIAL));
    words.push_back(entry_sync);
}

void append_frame_exit(std::vector<std::uint32_t>& words) {
    append_local_host_completion(words);
    words.push_back(RETURN_WORD);
}

// The empty test must come first, because back() on an empty span is undefined.
bool ends_with_return(std::span<const std::uint32_t> operation) noexcept {
    return !operation.empty() && operation.back() == RETURN_WORD;
}

}  // namespace

Result<HostHierarchy> host_hierarchy(std::uint16_t target_physical_tile) noexcept {
    if (const Status valid = validate_host_tile(target_physical_tile); !valid) {
        return detail::fail(valid.error());
    }
    // The mask 0x3D clears bit 1 and everything from bit 6 up, so the requesting tile is at most
    // 61. Target 100 is 0b1100100, which leaves 0b0100100, tile 36.
    return HostHierarchy{static_cast<std::uint16_t>(target_physical_tile & 0x3DU), target_physical_tile};
}

// Syncs first and then writes the release value to the mux, so the route is held until the sync is
// done. The command read program appends the same three words; a change in their number must also
// reach FRAME_WORDS and that program's reserve.
void append_local_host_completion(std::vector<std::uint32_t>& instructions) {
    instructions.push_back(SYNC_ALL_INSTRUCTION);
    instructions.push_back(setzi_m(M8, HOST_MUX_RELEASE));
    instructions.push_back(put_special_from_m8(HOST_MUX_SPECIAL));
}

Result<std::vector<std::uint32_t>> wrap_host_operation(std::uint16_t physical_tile,
                                                       std::span<const std::uint32_t> operation,
                                                       std::uint32_t entry_sync) {
    if (!ends_with_return(operation)) {
        return detail::schedule(messages::HOST_TARGET_OPERATION_RETURN);
    }
    const Result<std::uint32_t> mux = host_mux_for_tile(physical_tile);
    if (!mux) {
        return detail::fail(mux.error());
    }
    // Everything but the return word. An operation of five words has a body of four and comes out
    // as 4 + 7 = 11 words.
    const std::span<const std::uint32_t> body = operation.first(operation.size() - 1);
    std::vector<std::uint32_t> words;
    words.reserve(body.size() + FRAME_WORDS);
    append_frame_entry(words, *mux, entry_sync);
    words.insert(words.end(), body.begin(), body.end());
    append_frame_exit(words);
    return words;
}

Result<std::vector<std::uint32_t>> wrap_host_xreq_operation(std::uint16_t physical_tile,
                                                            std::span<const std::uint32_t> operation) {
    return wrap_host_operation(physical_tile, operation, SYNC_HOST_INSTRUCTION);
}

Result<std::vector<std::uint32_t>> wrap_host_target_operation(std::uint16_t physical_tile,
                                                              std::span<const std::uint32_t> operation) {
    return wrap_host_operation(physical_tile, operation, SYNC_ALL_INSTRUCTION);
}

Result<std::vector<std::uint32_t>> wrap_combined_host_operation(std::uint16_t physical_tile,
                                                                std::span<const std::uint32_t> operation,
                                                                std::uint32_t xreq_packet_address) {
    if (!ends_with_return(operation)) {
        return detail::schedule(messages::LOCAL_HOST_OPERATION_RETURN);
    }
    const std::span<const std::uint32_t> body = operation.first(operation.size() - 1);
    // The body is split after its first two words below, so a shorter one cannot be framed this
    // way. A misaligned packet address gives the same error.
    if (body.size() < COMBINED_PREFIX_WORDS || xreq_packet_address % detail::PACKET_ALIGNMENT != 0) {
        return detail::schedule(messages::LOCAL_HOST_OPERATION_PREFIX);
    }
    const Result<std::uint32_t> mux = host_mux_for_tile(physical_tile);
    if (!mux) {
        return detail::fail(mux.error());
    }
    // The xreq packet is the two-word endpoint bitmap.
    const Result<std::uint32_t> xreq_send = detail::host_send(detail::TWO_WORDS, xreq_packet_address);
    if (!xreq_send) {
        return detail::fail(xreq_send.error());
    }
    std::vector<std::uint32_t> words;
    // One word more than the plain frame, for the inserted request send.
    words.reserve(body.size() + FRAME_WORDS + 1);
    append_frame_entry(words, *mux, SYNC_HOST_INSTRUCTION);
    // The length setup that opens a target program stays in front, then comes the request send,
    // then the target's own header sends. Anything else passed in must likewise have its setup in
    // exactly the first two words.
    words.insert(words.end(), body.begin(), body.begin() + COMBINED_PREFIX_WORDS);
    words.push_back(*xreq_send);
    words.insert(words.end(), body.begin() + COMBINED_PREFIX_WORDS, body.end());
    append_frame_exit(words);
    return words;
}

}  // namespace vandrel
