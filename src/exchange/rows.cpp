#include "rows.hpp"

namespace vandrel::detail {

namespace {
constexpr std::uint32_t FIRST_SEND_WORDS = 64;
// A send ends at cycle sender_delay + 1 + count; rows keep their tile busy until cycle 5.
constexpr std::int64_t SENDER_TAIL = 4;
}  // namespace

ExchangeRow sender_row(std::int32_t sender_delay, std::uint32_t count, std::uint32_t send_direction,
                       std::uint32_t continuation_direction) noexcept {
    ExchangeRow row{};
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
    return row;
}

void write_receive_stages(ExchangeRow& row, std::size_t slot, std::uint32_t count, std::uint32_t receiver_phase,
                          std::uint32_t receive_address) noexcept {
    if (count < 52) {
        row[slot] = delay_xpic(count - 1, 0, XPIC_STAGE_TILE);
        row[slot + 1] = delay_pic(51 - count + receiver_phase, 0, 0) | receive_address;
        row[slot + 2] = delay(count + 4);
    } else if (count == 52) {
        row[slot] = delay_pic(receiver_phase + 50, 0, 0) | receive_address;
        row[slot + 1] = delay_xpic(0, 0, XPIC_STAGE_TILE);
        row[slot + 2] = delay(56);
    } else {
        row[slot] = delay_pic(receiver_phase + 51, 0, 0) | receive_address;
        row[slot + 1] = delay_xpic(count - 53, 0, XPIC_STAGE_TILE);
        row[slot + 2] = delay(56);
    }
    row[slot + 3] = RETURN_WORD;
}

ReceiverRowLayout multicast_receiver_layout(std::uint32_t count, std::uint32_t receive_address) noexcept {
    ReceiverRowLayout layout{{}, 2, 51, receive_address};
    layout.row[0] = ROW_ENTRY_WORD;
    if (count == 1) {
        // A one-word transfer has no XPIC stage of its own.
        layout.row[3] = delay(5);
        layout.row[4] = RETURN_WORD;
    } else {
        write_receive_stages(layout.row, 2, count, 0, receive_address);
        if (count < 52) {
            layout.pic_slot = 3;
            layout.pic_event = 51 - count;
        } else if (count == 52) {
            layout.pic_event = 50;
        }
    }
    layout.row[layout.pic_slot] = layout.pic_word(0);
    return layout;
}

}  // namespace vandrel::detail
