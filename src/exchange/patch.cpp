/*
 * Patches fields of exchange rows that are already built: the address in a send or PIC word, the
 * source tile of a planned receiver row, and the start time of a whole row. Each function checks
 * its input before it writes, so a refused call leaves the row as it was. The address patches
 * change only the first matching word and keep the bits outside its address field.
 */
#include <algorithm>

#include "vandrel/exchange.hpp"

namespace vandrel {
namespace {

// Bits that the address patches keep of the word they write.
constexpr std::uint32_t SEND_KEEP_MASK = ~detail::SEND_ADDRESS_FIELD;  // 0xFFE00007
constexpr std::uint32_t PIC_KEEP_MASK = ~detail::PIC_C_FIELD;          // 0xFFFC0000
constexpr std::uint32_t XPIC_KEEP_MASK = ~detail::XPIC_C_FIELD;        // 0xFFFFE000
// Both address fields hold word addresses up to 0x3FFFF.
constexpr std::uint32_t MAX_FIELD_WORD_ADDRESS = 0x3FFFF;
constexpr std::uint32_t MAX_PATCH_INDEX = 7;
constexpr std::uint32_t MAX_SOURCE_TILE = 0x1FFF;

// The largest address accepted is 0xFFFFC, whose word address is 0x3FFFF; 0x100000 is aligned but
// one word too far.
constexpr bool is_field_address(std::uint32_t byte_address) noexcept {
    return byte_address % 4 == 0 && (byte_address >> 2U) <= MAX_FIELD_WORD_ADDRESS;
}

}  // namespace

Status patch_sender_instruction(std::uint32_t& instruction, std::uint32_t byte_address) noexcept {
    if (!is_field_address(byte_address) || !is_send(instruction)) {
        return detail::fail(ExchangeError::Address{byte_address});
    }
    instruction = (instruction & SEND_KEEP_MASK) | ((byte_address >> 2U) << detail::SEND_BASE_SHIFT);
    return {};
}

Status patch_sender_address(ExchangeRow& row, std::uint32_t byte_address) noexcept {
    auto* const send = std::find_if(row.begin(), row.end(), is_send);
    if (send == row.end()) {
        return detail::fail(ExchangeError::Address{byte_address});
    }
    return patch_sender_instruction(*send, byte_address);
}

std::optional<NormalizedSend> normalize_sender_instruction(std::span<std::uint32_t> row) noexcept {
    const auto send = std::find_if(row.begin(), row.end(), is_send);
    if (send == row.end()) {
        return std::nullopt;
    }
    // Taken before the mask below clears the address, so the caller gets the slot and the word as
    // it stood.
    const NormalizedSend found{static_cast<std::size_t>(send - row.begin()), *send};
    *send &= SEND_KEEP_MASK;
    return found;
}

Status patch_receiver_address(ExchangeRow& row, std::uint32_t byte_address) noexcept {
    if (!is_field_address(byte_address)) {
        return detail::fail(ExchangeError::Address{byte_address});
    }
    auto* const pic = std::find_if(row.begin(), row.end(), is_pic_delay);
    if (pic == row.end()) {
        return detail::fail(ExchangeError::Address{byte_address});
    }
    *pic = (*pic & PIC_KEEP_MASK) | (byte_address >> 2U);
    return {};
}

Result<ExchangeRow> finalize_point_receiver(const ExchangeRow& row, std::uint16_t source_physical) noexcept {
    // Slot 0 counts slots of the executable row, which has no such leading slot: an index of 1
    // means slot 2 of `row`.
    const std::uint32_t patch_index = row[0];
    if (patch_index > MAX_PATCH_INDEX || source_physical > MAX_SOURCE_TILE) {
        return detail::schedule(messages::POINT_RECEIVER_PATCH_INDEX);
    }
    ExchangeRow executable{};
    std::copy(row.begin() + 1, row.end(), executable.begin());
    // The tile limit of 0x1FFF fills exactly the 13 bits that the mask clears.
    executable[patch_index] = (executable[patch_index] & XPIC_KEEP_MASK) | source_physical;
    return executable;
}

Status offset_plan(ExchangeRow& row, std::uint32_t cycles) noexcept {
    if (cycles == 0) {
        return {};
    }
    if (row[0] != ROW_ENTRY_WORD) {
        return detail::schedule(messages::PLAN_OFFSET_ENTRY);
    }
    const auto* const found = std::find(row.begin(), row.end(), RETURN_WORD);
    if (found == row.end()) {
        return detail::schedule(messages::PLAN_OFFSET_RETURN);
    }
    const auto end = static_cast<std::size_t>(found - row.begin());
    // Free slots are the zero words right after the return word: the row moves up over
    // them only, so a word that a caller left after the return word is never overwritten
    // and the row's event horizon grows by exactly `cycles`.
    const auto* const first_used = std::find_if(found + 1, row.cend(), [](std::uint32_t word) { return word != 0; });
    const auto available = static_cast<std::size_t>(first_used - (found + 1));
    // Rounds up: MAX_DELAY_CYCLES + 1 cycles need two words, delay(MAX_DELAY_CYCLES - 1) and then
    // delay(0).
    const std::size_t delay_count = (std::size_t{cycles} + (MAX_DELAY_CYCLES - 1)) / MAX_DELAY_CYCLES;
    if (delay_count > available) {
        // At most 8 free slots, so the product stays far below the 32-bit range.
        const auto maximum = static_cast<std::uint32_t>(available * MAX_DELAY_CYCLES);
        return detail::fail(ExchangeError::PlanOffsetRange{cycles, maximum});
    }
    // Moves slots 1 to `end`, return word included, while the entry word stays. The ranges can
    // overlap, so the copy runs from the back; a forward copy could overwrite words not yet moved.
    std::copy_backward(row.begin() + 1, row.begin() + static_cast<std::ptrdiff_t>(end + 1),
                       row.begin() + static_cast<std::ptrdiff_t>(end + 1 + delay_count));
    std::uint32_t remaining = cycles;
    for (std::size_t slot = 1; slot <= delay_count; ++slot) {
        const std::uint32_t chunk = std::min(remaining, MAX_DELAY_CYCLES);
        // A delay word covers one cycle more than its field holds, hence the - 1.
        row[slot] = delay(chunk - 1);
        remaining -= chunk;
    }
    return {};
}

}  // namespace vandrel
