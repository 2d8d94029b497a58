// Row layouts shared by the two planners.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vandrel/exchange.hpp"

namespace vandrel::detail {

/// Words of a sender row's first send; the rest goes in a continuation send.
inline constexpr std::uint32_t FIRST_SEND_WORDS = 64;
/// A send ends at cycle sender_delay + 1 + count; rows keep their tile busy until cycle 5.
inline constexpr std::int64_t SENDER_TAIL = 4;

/// Writes the sender row into `row` (all zeros): entry, delay(sender_delay) when it is at
/// least 0, the first send of up to 64 words, a continuation send for the rest, a trailing
/// delay when the send ends before cycle 5, and the return word. For 1 <= count <= 4148,
/// -1 <= sender_delay <= 0x7FFFF and directions of at most 7, which every caller guarantees.
inline void write_sender_row(ExchangeRow& row, std::int32_t sender_delay, std::uint32_t count,
                             std::uint32_t send_direction, std::uint32_t continuation_direction) noexcept {
    std::size_t cursor = 0;
    row[cursor++] = ROW_ENTRY_WORD;
    if (sender_delay >= 0) {
        row[cursor++] = delay(static_cast<std::uint32_t>(sender_delay));
    }
    // At most 64 words and a direction code of at most 3: the send's fields hold both.
    const std::uint32_t first_packet = count < FIRST_SEND_WORDS ? count : FIRST_SEND_WORDS;
    row[cursor++] = send_word(first_packet - 1, send_direction, 0);
    if (count > FIRST_SEND_WORDS) {
        row[cursor++] = send_off(count - FIRST_SEND_WORDS - 1, continuation_direction, 0);
    }
    const std::int64_t trailing_delay = SENDER_TAIL - sender_delay - std::int64_t{count};
    if (trailing_delay >= 0) {
        row[cursor++] = delay(static_cast<std::uint32_t>(trailing_delay));
    }
    row[cursor] = RETURN_WORD;
}

/// Writes the receive stages of a receiver row from `slot` on (PIC and XPIC stages, the
/// closing delay and the return word) for 1 <= count <= 4148; `receive_address` is ORed
/// into every PIC delay word. The count-52 layout puts the PIC delay before a
/// zero-length XPIC stage.
inline void write_receive_stages(ExchangeRow& row, std::size_t slot, std::uint32_t count, std::uint32_t receiver_phase,
                                 std::uint32_t receive_address) noexcept {
    if (count < 52) {
        row[slot] = delay_xpic(count - 1, 0, XPIC_STAGE_CONSTANT);
        row[slot + 1] = delay_pic(51 - count + receiver_phase, 0, 0) | receive_address;
        row[slot + 2] = delay(count + 4);
    } else if (count == 52) {
        row[slot] = delay_pic(receiver_phase + 50, 0, 0) | receive_address;
        row[slot + 1] = delay_xpic(0, 0, XPIC_STAGE_CONSTANT);
        row[slot + 2] = delay(56);
    } else {
        row[slot] = delay_pic(receiver_phase + 51, 0, 0) | receive_address;
        row[slot + 1] = delay_xpic(count - 53, 0, XPIC_STAGE_CONSTANT);
        row[slot + 2] = delay(56);
    }
    row[slot + 3] = RETURN_WORD;
}

/// The receiver row of a multicast of `count` words, the same for every receiver but for
/// two words: the XPIC wait in slot 1 (left 0 here) and the PIC stage in `pic_slot`,
/// which is `pic_word(phase)` for a receiver of that phase.
struct ReceiverRowLayout {
    ExchangeRow row;
    std::size_t pic_slot;
    std::uint32_t pic_event;  // the PIC stage's event field for phase 0
    std::uint32_t receive_address;

    [[nodiscard]] std::uint32_t pic_word(std::uint32_t phase) const noexcept {
        return delay_pic(pic_event + phase, 0, 0) | receive_address;
    }
};
[[nodiscard]] ReceiverRowLayout multicast_receiver_layout(std::uint32_t count, std::uint32_t receive_address) noexcept;

/// Twice the row of a physical tile.
[[nodiscard]] constexpr std::uint32_t receiver_phase(std::uint16_t physical) noexcept {
    return (std::uint32_t{physical} >> 6U) * 2;
}

}  // namespace vandrel::detail
