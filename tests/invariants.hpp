// Invariants that hold for every argument of the public operations, shared by the
// property tests and the fuzz harnesses. Each check runs the operation itself on a copy
// where it edits in place, and returns nullptr when every invariant holds, otherwise a
// short description of the first one broken. Nothing here allocates unless the
// operation under test does.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vandrel/encoding.hpp"
#include "vandrel/exchange.hpp"
#include "vandrel/host.hpp"

namespace invariants {

using vandrel::ExchangeRow;

using Violation = const char*;

// Largest patch index allowed in slot 0 of a planned receiver row. point_plan uses that slot to
// index the finalized row, so patchable_receiver_row has to reject larger values before the lookup
// happens.
inline constexpr std::uint32_t MAX_PATCH_INDEX = 7;

// Slot 0 holds `first`, a return word follows, and every slot after the first return word is 0.
[[nodiscard]] inline Violation row_shape(const ExchangeRow& row, std::uint32_t first) {
    if (row[0] != first) {
        return "row does not start with its first word";
    }
    // The search starts at slot 1, so a return word in slot 0 never counts as the end of the row.
    // The end() test has to come before the tail scan, because that scan starts at found + 1.
    const auto* const found = std::find(row.begin() + 1, row.end(), vandrel::RETURN_WORD);
    if (found == row.end()) {
        return "row holds no return word";
    }
    // When the return word sits in the last slot, found + 1 is row.end(), the range is empty and
    // the row passes.
    if (std::any_of(found + 1, row.end(), [](std::uint32_t word) { return word != 0; })) {
        return "row holds a non-zero word after its return word";
    }
    return nullptr;
}

[[nodiscard]] inline Violation executable_row(const ExchangeRow& row) {
    return row_shape(row, vandrel::ROW_ENTRY_WORD);
}

// A point-to-point receiver row as planned: the patch index in slot 0, the entry word after it.
[[nodiscard]] inline Violation patchable_receiver_row(const ExchangeRow& row) {
    if (row[0] > MAX_PATCH_INDEX) {
        return "receiver row's patch index is out of range";
    }
    // row_shape expects the entry word in slot 0, where a planned receiver row keeps its patch
    // index. Putting the entry word there in a copy lets the same return word and zero tail checks
    // serve both kinds of row.
    ExchangeRow shape = row;
    shape[0] = vandrel::ROW_ENTRY_WORD;
    if (row[1] != vandrel::ROW_ENTRY_WORD) {
        return "receiver row's slot 1 is not the entry word";
    }
    return row_shape(shape, vandrel::ROW_ENTRY_WORD);
}

// Sums the advance of every word, including entry, return and zero words, so rows, builder words
// and finished programs are all measured the same way. The total is 64 bits wide so that a long
// program cannot wrap around and match a smaller horizon by chance. An empty span gives 0.
[[nodiscard]] inline std::uint64_t event_cycles(std::span<const std::uint32_t> words) {
    std::uint64_t total = 0;
    for (const std::uint32_t word : words) {
        total += vandrel::instruction_advance(word);
    }
    return total;
}

// A point-to-point plan: shapes of both rows, and the finalized receiver is executable.
[[nodiscard]] inline Violation point_plan(const vandrel::Plan& plan, std::uint16_t sender_physical) {
    // The shape checks run first because the lookup below trusts plan.receiver[0] to be a small
    // index.
    if (const Violation broken = executable_row(plan.sender)) {
        return broken;
    }
    if (const Violation broken = patchable_receiver_row(plan.receiver)) {
        return broken;
    }
    const auto receiver = vandrel::finalize_point_receiver(plan.receiver, sender_physical);
    if (!receiver) {
        return "a planned receiver row does not finalize";
    }
    // The index comes from the planned row but selects a word of the finalized one: with 3 in the
    // planned slot 0, slot 3 of the finalized row must carry the sender. The masked field is
    // compared without a shift, so it has to hold the physical number in its lowest bits.
    if (((*receiver)[plan.receiver[0]] & vandrel::detail::XPIC_C_FIELD) != sender_physical) {
        return "finalized receiver row does not name its sender";
    }
    // Finalizing must also replace the patch index in slot 0 with the entry word, which is what
    // turns the patchable shape into an executable one.
    return executable_row(*receiver);
}

// Unlike a point-to-point receiver, multicast receiver rows must be executable as planned, with no
// finalize step. The count is compared first, so a plan with missing or extra rows fails even when
// each row present is well formed.
[[nodiscard]] inline Violation multicast_plan(const vandrel::MulticastPlan& plan, std::size_t receiver_count) {
    if (plan.receivers.size() != receiver_count) {
        return "multicast plan has one row per receiver";
    }
    if (const Violation broken = executable_row(plan.sender)) {
        return broken;
    }
    for (const ExchangeRow& row : plan.receivers) {
        if (const Violation broken = executable_row(row)) {
            return broken;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// In-place operations: an error leaves the argument bit for bit as it was.
// ---------------------------------------------------------------------------

[[nodiscard]] inline Violation set_instruction_advance(std::uint32_t word, std::uint32_t advance) {
    std::uint32_t edited = word;
    if (!vandrel::set_instruction_advance(edited, advance)) {
        return edited == word ? nullptr : "failed set_instruction_advance changed the word";
    }
    if (vandrel::instruction_advance(edited) != advance) {
        return "set_instruction_advance did not give the asked advance";
    }
    // The top six bits, 26 to 31. They must survive the edit, so a new advance may not spill
    // upwards and turn the word into another kind of instruction.
    constexpr std::uint32_t CLASS_BITS = 0xFC000000;
    if ((edited & CLASS_BITS) != (word & CLASS_BITS)) {
        return "set_instruction_advance changed the word's class";
    }
    return nullptr;
}

[[nodiscard]] inline Violation offset_plan(const ExchangeRow& row, std::uint32_t cycles) {
    ExchangeRow edited = row;
    if (!vandrel::offset_plan(edited, cycles)) {
        return edited == row ? nullptr : "failed offset_plan changed the row";
    }
    // A row that adds up to 100 cycles, offset by 40, must add up to 140. Both sides are 64 bits
    // wide, so a large offset is not hidden by wrapping.
    if (event_cycles(edited) != event_cycles(row) + cycles) {
        return "offset_plan did not grow the event horizon by exactly its cycles";
    }
    // The input row may be malformed, so its shape is held against the operation only when it was
    // executable to begin with.
    if (executable_row(row) == nullptr && executable_row(edited) != nullptr) {
        return "offset_plan broke an executable row";
    }
    return nullptr;
}

[[nodiscard]] inline Violation patch_sender_instruction(std::uint32_t word, std::uint32_t address) {
    std::uint32_t edited = word;
    if (!vandrel::patch_sender_instruction(edited, address)) {
        return edited == word ? nullptr : "failed patch_sender_instruction changed the word";
    }
    // The first half compares everything outside the address field with the original word. The
    // second half reads the field back in units of four bytes, so address 0x20000 must be stored
    // as 0x8000.
    if ((edited & ~vandrel::detail::SEND_ADDRESS_FIELD) != (word & ~vandrel::detail::SEND_ADDRESS_FIELD) ||
        ((edited & vandrel::detail::SEND_ADDRESS_FIELD) >> vandrel::detail::SEND_BASE_SHIFT) != address / 4) {
        return "patch_sender_instruction wrote outside the address field or the wrong address";
    }
    return nullptr;
}

// Shared by the two row patches: an error leaves the row, success keeps its horizon and
// changes exactly one word.
template <class Patch>
[[nodiscard]] Violation row_patch(const ExchangeRow& row, Patch&& patch) {
    ExchangeRow edited = row;
    // The patch runs once, on the copy, and its result is only tested for success, so any callable
    // whose result converts to bool will do.
    if (!std::forward<Patch>(patch)(edited)) {
        return edited == row ? nullptr : "failed patch changed the row";
    }
    if (event_cycles(edited) != event_cycles(row)) {
        return "address patch changed the event horizon";
    }
    std::size_t changed = 0;
    for (std::size_t slot = 0; slot < row.size(); ++slot) {
        changed += edited[slot] != row[slot] ? 1U : 0U;
    }
    // Zero changed words is accepted as well, because writing the address a word already holds
    // succeeds and leaves the row identical.
    return changed <= 1 ? nullptr : "address patch changed more than one word";
}

// The lambda binds the address so that row_patch sees a patch taking only the row. row_patch
// itself knows nothing of the address and judges only the horizon and the number of changed words.
[[nodiscard]] inline Violation patch_sender_address(const ExchangeRow& row, std::uint32_t address) {
    return row_patch(row, [address](ExchangeRow& edited) { return vandrel::patch_sender_address(edited, address); });
}

[[nodiscard]] inline Violation patch_receiver_address(const ExchangeRow& row, std::uint32_t address) {
    return row_patch(row, [address](ExchangeRow& edited) { return vandrel::patch_receiver_address(edited, address); });
}

[[nodiscard]] inline Violation normalize_sender_instruction(const ExchangeRow& row) {
    ExchangeRow edited = row;
    const std::optional<vandrel::NormalizedSend> found = vandrel::normalize_sender_instruction(edited);
    if (!found) {
        return edited == row ? nullptr : "normalize without a send word changed the row";
    }
    // The index is checked first, so the lookup after it stays inside the row. The reported
    // original is compared with the untouched row, since the edited copy has already lost its
    // address.
    if (found->index >= row.size() || row[found->index] != found->original || !vandrel::is_send(found->original)) {
        return "normalize reported the wrong send word";
    }
    if (event_cycles(edited) != event_cycles(row)) {
        return "normalize changed the event horizon";
    }
    return (edited[found->index] & vandrel::detail::SEND_ADDRESS_FIELD) == 0 ? nullptr
                                                                             : "normalize left an address behind";
}

// ---------------------------------------------------------------------------
// Program builder
// ---------------------------------------------------------------------------

// The builder's words always carry its event horizon.
[[nodiscard]] inline Violation builder_state(const vandrel::PlanProgramBuilder& builder) {
    if (event_cycles(builder.words()) != builder.event_cycles()) {
        return "builder words do not add up to its event horizon";
    }
    // Entry and return words belong to single rows. Once rows are joined on one timeline, one left
    // in the middle would start or end the program early, and finished_program relies on finding
    // exactly one return word.
    if (std::ranges::find(builder.words(), vandrel::ROW_ENTRY_WORD) != builder.words().end() ||
        std::ranges::find(builder.words(), vandrel::RETURN_WORD) != builder.words().end()) {
        return "builder words hold an entry or return word";
    }
    return nullptr;
}

// Appends to `builder` in place; an error must leave it as it was.
[[nodiscard]] inline Violation append_row(vandrel::PlanProgramBuilder& builder, const ExchangeRow& row,
                                          std::uint32_t offset) {
    // A full copy is needed because a refused append must leave the whole builder equal to what it
    // was, not just its horizon. On success the builder keeps the new row, so a caller can check a
    // sequence of appends.
    const vandrel::PlanProgramBuilder before = builder;
    if (!builder.append_scheduled_row_at(row, offset)) {
        return builder == before ? nullptr : "failed append changed the builder";
    }
    if (builder.event_cycles() < before.event_cycles()) {
        return "append moved the event horizon back";
    }
    return builder_state(builder);
}

[[nodiscard]] inline Violation finished_program(std::span<const std::uint32_t> program, std::uint32_t horizon) {
    if (event_cycles(program) != horizon) {
        return "finished program's event horizon is not its horizon";
    }
    // The empty test must come first, since back() on an empty span is undefined. A return word at
    // the back together with a count of one rules out any earlier return.
    if (program.empty() || program.back() != vandrel::RETURN_WORD ||
        std::count(program.begin(), program.end(), vandrel::RETURN_WORD) != 1) {
        return "finished program does not end with its only return word";
    }
    if (std::ranges::find(program, vandrel::ROW_ENTRY_WORD) != program.end()) {
        return "finished program holds an entry word";
    }
    return nullptr;
}

// Consumes `builder`.
[[nodiscard]] inline Violation finish(vandrel::PlanProgramBuilder&& builder, std::uint32_t horizon) {
    // The horizon is read before the move, because finish consumes the builder.
    const std::uint32_t cycles = builder.event_cycles();
    const auto program = std::move(builder).finish(horizon);
    if (!program) {
        // Refusal is right only for a horizon strictly before the last event. With 120 cycles in
        // the builder, 119 must be refused and 120 accepted.
        return horizon < cycles ? nullptr : "finish refused a horizon at or past the builder's events";
    }
    if (horizon < cycles) {
        return "finish accepted a horizon before the builder's events";
    }
    return finished_program(*program, horizon);
}

// ---------------------------------------------------------------------------
// Host transfers and frames
// ---------------------------------------------------------------------------

inline constexpr std::uint32_t LONG_PACKET_BIT = 0x20000000;

[[nodiscard]] inline Violation host_plan(std::span<const vandrel::HostTransferChunk> chunks, std::uint32_t tile_address,
                                         std::uint32_t host_offset, std::uint32_t bytes, std::uint32_t max_bytes) {
    // The running positions are 64 bits wide, so a plan that runs past the top of the 32-bit range
    // shows up as a gap instead of wrapping to a low address.
    std::uint64_t tile = tile_address;
    std::uint64_t host = host_offset;
    for (const vandrel::HostTransferChunk& chunk : chunks) {
        if (chunk.tile_address != tile || chunk.host_offset != host) {
            return "host plan is not contiguous";
        }
        if (chunk.bytes == 0 || chunk.bytes > max_bytes) {
            return "host chunk size out of range";
        }
        // Compares the page of the first byte with the page of the last, hence the minus one,
        // which needs the non-zero size checked above. With page size P, 4 bytes at P - 4 end at P
        // - 1 and pass, while 8 bytes there reach P + 3 and fail.
        if (chunk.host_offset / vandrel::HOST_PAGE_BYTES !=
            (std::uint64_t{chunk.host_offset} + chunk.bytes - 1) / vandrel::HOST_PAGE_BYTES) {
            return "host chunk crosses a host page";
        }
        const auto size = vandrel::host_packet_size(chunk.host_offset, chunk.bytes);
        if (!size) {
            return "host chunk has no packet size class";
        }
        // Both sides are reduced to bool, so the header bit must be set for the long class and
        // clear for every other class.
        if (((chunk.header.word0 & LONG_PACKET_BIT) != 0) != (*size == vandrel::HostPacketSize::Long)) {
            return "host chunk header's size class differs from its size";
        }
        tile += chunk.bytes;
        host += chunk.bytes;
    }
    // An empty plan passes the loop untouched and is accepted only when zero bytes were asked for.
    if (host - host_offset != bytes) {
        return "host plan does not sum to the requested bytes";
    }
    return nullptr;
}

enum class Frame : std::uint8_t { Plain, Combined };

// A framed operation: its length, the body in place, the return word last.
[[nodiscard]] inline Violation framed_operation(std::span<const std::uint32_t> framed,
                                                std::span<const std::uint32_t> operation, Frame frame) {
    // Drops the operation's own return word, since the frame supplies the last one. The operation
    // must not be empty or this wraps, and a combined frame needs at least two body words for the
    // split below.
    const std::size_t body = operation.size() - 1;
    // An operation of 10 words has a body of 9, so a plain frame is 16 words long and a combined
    // one 17. The subspans below stay in range only because this length is checked first.
    const std::size_t expected = body + (frame == Frame::Plain ? 7 : 8);
    if (framed.size() != expected) {
        return "framed operation has the wrong length";
    }
    if (framed.back() != vandrel::RETURN_WORD) {
        return "framed operation does not end with the return word";
    }
    const auto body_words = operation.first(body);
    if (frame == Frame::Plain) {
        return std::ranges::equal(framed.subspan(3, body), body_words) ? nullptr : "framed body differs";
    }
    // A combined frame splits the body after its second word to make room for a send in slot 5.
    // With a body of 9, slots 3 and 4 hold its first two words and slots 6 to 12 the other seven.
    const bool head = std::ranges::equal(framed.subspan(3, 2), body_words.first(2));
    const bool tail = std::ranges::equal(framed.subspan(6, body - 2), body_words.subspan(2));
    return head && tail && vandrel::is_send(framed[5]) ? nullptr : "combined frame body differs";
}

}  // namespace invariants
