// Host packet headers, both transfer planners, the wrappers and every program assembler,
// with arbitrary tiles, addresses, lengths and operations.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <vector>

#include "byte_source.hpp"
#include "invariants.hpp"
#include "vandrel/host.hpp"

namespace {

using fuzz::require;
using fuzz::require_true;

// Half of the draws are valid host tiles and the rest can be any 16-bit value, so both the
// accepting and the refusing side of each tile check get inputs.
std::uint16_t take_tile(fuzz::ByteSource& in) {
    return in.take_bool() ? in.take_in<std::uint16_t>(0, vandrel::MAX_HOST_TILE) : in.take<std::uint16_t>();
}

// Transfer lengths stay below 1 MiB so that one input runs in well under a millisecond;
// the offsets roam the whole 32-bit range, so the ends of it are still reached.
std::uint32_t take_bytes(fuzz::ByteSource& in) {
    switch (in.take<std::uint8_t>() % 4) {
        case 0:
            // Short whole-word lengths, 0 to 256 bytes, with zero included so that empty transfers
            // occur.
            return in.take_in<std::uint32_t>(0, 64) * 4;
        case 1:
            return in.take_in<std::uint32_t>(0, 0x40000) * 4;
        case 2:
            // There is no factor of 4 here, so lengths that are not whole words reach the planners
            // too.
            return in.take_in<std::uint32_t>(0, 0xFFFFF);
        default:
            // The clamp turns values near the top of the 32-bit range into 0xFFFFF, an odd length,
            // while the small edge values pass unchanged.
            return std::min(in.take_u32_near_edges(), std::uint32_t{0xFFFFF});
    }
}

std::uint32_t take_address(fuzz::ByteSource& in) {
    switch (in.take<std::uint8_t>() % 4) {
        case 0:
            // Steps of 32 bytes from the start of the host window, reaching at most 0x3FF * 32 =
            // 32736 bytes into it.
            return vandrel::HOST_WINDOW_BEGIN + in.take_in<std::uint32_t>(0, 0x3FF) * 32;
        case 1:
            // Multiples of 64 from 0 up to 0x3FFF * 64 = 0xFFFC0, all below 1 MiB.
            return in.take_in<std::uint32_t>(0, 0x3FFF) * 64;
        case 2:
            // Word-aligned addresses at the very top of the 32-bit range, where a range of a few
            // KiB runs past the end. A draw of 1 gives 0xFFFFFFFC and 0x3FF gives 0xFFFFF004; a
            // draw of 0 wraps around to address 0.
            return 0xFFFFFFFF - in.take_in<std::uint32_t>(0, 0x3FF) * 4 + 1;
        default:
            return in.take_u32_near_edges();
    }
}

// Works for any type with a stream operator; the text itself is not compared, only that something
// was written.
template <class Value>
void check_rendering(const Value& value) {
    std::ostringstream text;
    text << value;
    require_true(!text.str().empty(), "rendering", "empty rendering");
}

void check_program(const vandrel::TileToHostProgram& program, const char* operation) {
    const auto& words = program.instructions;
    // The emptiness test must come first because back() needs an element. A last word equal to
    // RETURN_WORD together with a count of 1 means that no return word sits earlier, where it
    // would end the program too soon.
    require_true(!words.empty() && words.back() == vandrel::RETURN_WORD &&
                     std::count(words.begin(), words.end(), vandrel::RETURN_WORD) == 1,
                 operation, "program does not end with its only return word");
    // A packet header is two words, so an odd total would mean that one was cut in half.
    require_true(program.packet_words.size() % 2 == 0, operation, "packet words are not whole headers");
}

// Puts one operation through every wrapper. It is called with assembled programs and with
// arbitrary words, so the expected verdict is worked out here from the tile and the last word
// instead of being assumed by the caller.
void frame(fuzz::ByteSource& in, std::uint16_t tile, std::span<const std::uint32_t> operation) {
    const bool ends_with_return = !operation.empty() && operation.back() == vandrel::RETURN_WORD;
    const bool tile_valid = tile <= vandrel::MAX_HOST_TILE;
    using Wrapper = vandrel::Result<std::vector<std::uint32_t>> (*)(std::uint16_t, std::span<const std::uint32_t>);
    // Both wrappers have the same signature and the same acceptance rule, so one loop checks them:
    // success exactly when the tile is in range and the operation ends with the return word.
    for (const Wrapper wrap :
         {Wrapper{vandrel::wrap_host_xreq_operation}, Wrapper{vandrel::wrap_host_target_operation}}) {
        const auto framed = wrap(tile, operation);
        require_true(framed.has_value() == (tile_valid && ends_with_return), "wrap_host_operation", "wrong verdict");
        if (framed) {
            require(invariants::framed_operation(*framed, operation, invariants::Frame::Plain), "wrap_host_operation");
        }
    }
    // The third argument is any 32-bit value and plays no part in the expected verdict: the
    // wrapper may not refuse because of it.
    const auto framed_any = vandrel::wrap_host_operation(tile, operation, in.take<std::uint32_t>());
    require_true(framed_any.has_value() == (tile_valid && ends_with_return), "wrap_host_operation", "wrong verdict");

    // Half of the draws are multiples of 8 up to 0x1FFFF * 8 = 0xFFFF8; the others can be
    // misaligned or out of range.
    const std::uint32_t xreq_address = in.take_bool() ? in.take_in<std::uint32_t>(0, 0x1FFFF) * 8 : take_address(in);
    const auto combined = vandrel::wrap_combined_host_operation(tile, operation, xreq_address);
    // Checked in one direction only: acceptance implies a valid tile, a final return word and at
    // least three words, while a refusal is not judged, since the address is a further input to
    // the verdict.
    if (combined) {
        require_true(ends_with_return && operation.size() >= 3 && tile_valid, "wrap_combined_host_operation",
                     "accepted a bad operation");
        require(invariants::framed_operation(*combined, operation, invariants::Frame::Combined),
                "wrap_combined_host_operation");
    }
    // The completion is appended in place, so it works on a copy and the caller's words stay as
    // they are. It runs on every operation, even an empty one, and must add exactly three words.
    std::vector<std::uint32_t> local(operation.begin(), operation.end());
    vandrel::append_local_host_completion(local);
    require_true(local.size() == operation.size() + 3, "append_local_host_completion", "wrong length");
}

void fuzz_headers(fuzz::ByteSource& in) {
    const std::uint16_t tile = take_tile(in);
    const std::uint32_t host = take_address(in);
    const std::uint32_t bytes = in.take_bool() ? in.take_in<std::uint32_t>(0, 1100) : in.take_u32_near_edges();
    const auto size = vandrel::host_packet_size(host, bytes);
    // Headers are only built when the length has a size class, because that class is what their
    // long-packet bit is compared with.
    if (size) {
        // The two headers are built in list order, so the extra tile address is drawn once, for
        // the first. Either may still be refused, and a refused one is skipped.
        for (const auto& header : {vandrel::host_to_tile_packet(tile, take_address(in), host, bytes),
                                   vandrel::tile_to_host_packet(tile, host, bytes)}) {
            if (header) {
                require_true(
                    ((header->word0 & invariants::LONG_PACKET_BIT) != 0) == (*size == vandrel::HostPacketSize::Long),
                    "host packet header", "size class differs");
                check_rendering(*header);
            }
        }
        (void)vandrel::host_address_length(host, bytes, *size);
    }
    (void)vandrel::host_address_length(host, bytes,
                                       in.take_bool() ? vandrel::HostPacketSize::Long : vandrel::HostPacketSize::Short);
    (void)vandrel::zero_byte_read_packet(tile, take_address(in));
    const auto mux = vandrel::host_mux_for_tile(tile);
    // The verdict must match the tile range in both directions, unlike the hierarchy below, which
    // is only rendered when there is one.
    require_true(mux.has_value() == (tile <= vandrel::MAX_HOST_TILE), "host_mux_for_tile", "wrong verdict");
    if (const auto hierarchy = vandrel::host_hierarchy(tile)) {
        check_rendering(*hierarchy);
    }
}

// Both planners get the same four arguments, so their plans differ only by direction and by the
// largest chunk each may use. A refusal is accepted; a plan that is returned must satisfy the
// invariants.
void fuzz_plans(fuzz::ByteSource& in) {
    const std::uint16_t tile = take_tile(in);
    const std::uint32_t tile_address = take_address(in);
    const std::uint32_t host = take_address(in);
    const std::uint32_t bytes = take_bytes(in);
    if (const auto chunks = vandrel::plan_host_to_tile(tile, tile_address, host, bytes)) {
        require(invariants::host_plan(*chunks, tile_address, host, bytes, vandrel::HOST_TO_TILE_MAX_BYTES),
                "plan_host_to_tile");
    }
    if (const auto chunks = vandrel::plan_tile_to_host(tile, tile_address, host, bytes)) {
        require(invariants::host_plan(*chunks, tile_address, host, bytes, vandrel::TILE_TO_HOST_MAX_BYTES),
                "plan_tile_to_host");
        // A plan without chunks is possible, and front() on an empty vector is undefined.
        if (!chunks->empty()) {
            check_rendering(chunks->front());
        }
    }
}

// The common arguments are drawn before the selector, so each case reads them from the same place
// in the input, whether it uses them all or not.
void fuzz_programs(fuzz::ByteSource& in) {
    const std::uint16_t tile = take_tile(in);
    const std::uint32_t tile_address = take_address(in);
    const std::uint32_t host = take_address(in);
    const std::uint32_t bytes = in.take_bool() ? in.take_in<std::uint32_t>(1, 1024) * 4 : take_bytes(in);
    const std::uint32_t packet = in.take_bool() ? in.take_in<std::uint32_t>(0, 0x1FFFF) * 8 : take_address(in);
    switch (in.take<std::uint8_t>() % 5) {
        case 0:
            if (const auto program =
                    vandrel::assemble_host_to_tile_target_program(tile, tile_address, host, bytes, packet)) {
                check_program(*program, "assemble_host_to_tile_target_program");
                // check_program has just shown that the words end with the return word, so from
                // here the plain wrappers must accept them whenever the tile is valid.
                frame(in, tile, program->instructions);
            }
            break;
        case 1:
            if (const auto program = vandrel::assemble_tile_to_host_target_program(tile, tile_address, host, bytes,
                                                                                   packet, take_address(in))) {
                check_program(*program, "assemble_tile_to_host_target_program");
                check_rendering(*program);
                frame(in, tile, program->instructions);
            }
            break;
        case 2: {
            // Chunks are filled independently of each other, so they need not be adjacent, in
            // order or free of overlap, as a planner's chunks would be.
            std::vector<vandrel::HostTransferChunk> chunks(in.take_in<std::size_t>(0, 8));
            for (vandrel::HostTransferChunk& chunk : chunks) {
                chunk.tile_address = take_address(in);
                chunk.bytes = in.take_bool() ? in.take_in<std::uint32_t>(1, 64) * 4 : in.take_u32_near_edges();
            }
            if (const auto words = vandrel::tile_to_host_target_instructions(chunks, packet, take_address(in))) {
                // Two words per chunk plus six fixed ones: three chunks give 12 words, and an
                // empty list gives 6.
                require_true(words->size() == 2 * chunks.size() + 6 && words->back() == vandrel::RETURN_WORD,
                             "tile_to_host_target_instructions", "wrong program shape");
            }
            break;
        }
        case 3: {
            // The inner bool is drawn first and sets the upper limit, so long lists of up to 1500
            // targets and short ones of up to 8 both turn up. Repeated targets are possible.
            std::vector<std::uint16_t> targets(in.take_in<std::size_t>(0, in.take_bool() ? 1500 : 8));
            for (std::uint16_t& target : targets) {
                target = in.take_bool() ? in.take_in<std::uint16_t>(0, 1791) : take_tile(in);
            }
            if (const auto program = vandrel::assemble_host_xreq_program_for_targets(targets, packet)) {
                check_program(*program, "assemble_host_xreq_program_for_targets");
                frame(in, tile, program->instructions);
            }
            if (const auto program = vandrel::assemble_host_xreq_program(tile, packet)) {
                check_program(*program, "assemble_host_xreq_program");
            }
            break;
        }
        default:
            // This program is held to a looser rule than the others: it must have instructions and
            // whole headers, but no return word is demanded, so check_program is not used.
            if (const auto program = vandrel::assemble_host_command_read_program(packet, take_address(in), host)) {
                require_true(!program->instructions.empty() && program->packet_words.size() % 2 == 0,
                             "assemble_host_command_read_program", "wrong program shape");
            }
            break;
    }
}

void fuzz_operation(fuzz::ByteSource& in) {
    std::vector<std::uint32_t> operation(in.take_in<std::size_t>(0, 12));
    for (std::uint32_t& word : operation) {
        word = in.take_instruction();
    }
    // Random words seldom end in the return word, so it is planted in about half of the non-empty
    // operations to get past the wrappers' first condition.
    if (!operation.empty() && in.take_bool()) {
        operation.back() = vandrel::RETURN_WORD;
    }
    frame(in, take_tile(in), operation);
}

}  // namespace

// One input drives many cases in a row. Each round draws a selector byte before anything else,
// which uses up input and so brings the loop to its end.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteSource in(data, size);
    while (!in.empty()) {
        switch (in.take<std::uint8_t>() % 4) {
            case 0:
                fuzz_headers(in);
                break;
            case 1:
                fuzz_plans(in);
                break;
            case 2:
                fuzz_programs(in);
                break;
            default:
                fuzz_operation(in);
                break;
        }
    }
    return 0;
}
