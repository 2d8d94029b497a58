/*
 * Builds the receiver row that all receivers of a multicast share, with the PIC stage set for
 * phase 0.
 */
#include "rows.hpp"

namespace vandrel::detail {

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
    // Comes last because pic_word reads the pic_event chosen above; for 10 words that is 41, in
    // slot 3.
    layout.row[layout.pic_slot] = layout.pic_word(0);
    return layout;
}

}  // namespace vandrel::detail
