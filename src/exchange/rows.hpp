// Row layouts shared by the two planners.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vandrel/exchange.hpp"

namespace vandrel::detail {

/// Sender row: entry, delay(sender_delay) when it is at least 0, the first send of up to
/// 64 words, a continuation send for the rest, a trailing delay when the send ends
/// before cycle 5, and the return word. For 1 <= count <= 4148, -1 <= sender_delay <=
/// 0x7FFFF and directions of at most 7, which every caller guarantees.
[[nodiscard]] ExchangeRow sender_row(std::int32_t sender_delay, std::uint32_t count, std::uint32_t send_direction,
                                     std::uint32_t continuation_direction) noexcept;

/// Writes the receive stages of a receiver row from `slot` on (PIC and XPIC stages, the
/// closing delay and the return word) for 1 <= count <= 4148; `receive_address` is ORed
/// into every PIC delay word. The count-52 layout puts the PIC delay before a
/// zero-length XPIC stage.
void write_receive_stages(ExchangeRow& row, std::size_t slot, std::uint32_t count, std::uint32_t receiver_phase,
                          std::uint32_t receive_address) noexcept;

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

/// The constant that receiver rows carry in an XPIC stage's tile field.
inline constexpr std::uint32_t XPIC_STAGE_TILE = 1600;

/// Twice the row of a physical tile.
[[nodiscard]] constexpr std::uint32_t receiver_phase(std::uint16_t physical) noexcept {
    return (std::uint32_t{physical} >> 6U) * 2;
}

}  // namespace vandrel::detail
