#include <algorithm>
#include <bit>
#include <limits>

#include "route.hpp"
#include "rows.hpp"
#include "vandrel/diagnostics.hpp"
#include "vandrel/exchange.hpp"

namespace vandrel {
namespace {

// Start and receive cycles must fit the XPIC delay's 12-bit event field.
constexpr std::int64_t MAX_SCHEDULE_CYCLE = 4095;
// Direction code of a send that serves several receivers, and of every continuation.
constexpr std::uint32_t FANOUT_DIRECTION = 3;
// Default receive address of a multicast receiver row: word 0x14000, byte 0x50000.
constexpr std::uint32_t DEFAULT_RECEIVE_WORD = 0x14000;

// Membership of logical tiles in one call: a bitmap over the whole u16 range on the
// stack, of which only the words covering the topology are cleared and used.
class TileSet {
public:
    explicit TileSet(std::size_t tile_count) noexcept : used_words_((tile_count + 63) / 64) {
        std::fill_n(bits_.begin(), used_words_, std::uint64_t{0});
    }
    // Inserts `tile` (below the tile count); false when it was already there.
    bool insert(std::uint16_t tile) noexcept {
        std::uint64_t& word = bits_[tile / 64U];
        const std::uint64_t mask = std::uint64_t{1} << (tile % 64U);
        const bool fresh = (word & mask) == 0;
        word |= mask;
        return fresh;
    }

private:
    std::array<std::uint64_t, (std::numeric_limits<std::uint16_t>::max() + 1) / 64> bits_;
    std::size_t used_words_;
};

}  // namespace

Result<MulticastPlan> Topology::multicast(std::uint16_t sender_logical, std::span<const std::uint16_t> receiver_logical,
                                          std::uint32_t count, std::uint32_t schedule_offset) const {
    if (const Status valid = validate_count(count); !valid) {
        return detail::fail(valid.error());
    }
    const Result<std::uint16_t> source = physical(sender_logical);
    if (!source) {
        return detail::fail(source.error());
    }
    if (receiver_logical.empty()) {
        return detail::fail(ExchangeError::ReceiverSet{});
    }

    // One pass validates the receivers and writes each one's row, complete but for the
    // XPIC wait in slot 1, where its mux time is parked until the start cycle is known.
    const detail::SourceRoute& from = detail::source_route_of(*source);
    const detail::ReceiverRowLayout layout = detail::multicast_receiver_layout(count, DEFAULT_RECEIVE_WORD);
    MulticastPlan plan{{}, std::vector<ExchangeRow>(receiver_logical.size(), layout.row)};
    ExchangeRow* row = plan.receivers.data();
    TileSet used(tile_count());
    used.insert(sender_logical);
    std::int32_t minimum_mux = std::numeric_limits<std::int32_t>::max();
    for (const std::uint16_t receiver : receiver_logical) {
        if (receiver >= tile_count() || !used.insert(receiver)) {
            return detail::fail(ExchangeError::ReceiverSet{});
        }
        const detail::ReceiverRoute& to = receiver_routes_[receiver];
        const std::int32_t mux_time = detail::mux_time(from, to, detail::displacement(from, to));
        minimum_mux = std::min(minimum_mux, mux_time);
        (*row)[1] = std::bit_cast<std::uint32_t>(mux_time);
        (*row)[layout.pic_slot] = layout.pic_word_placed(to.pic_phase);
        ++row;
    }

    const std::uint64_t natural_start = minimum_mux < 0 ? static_cast<std::uint64_t>(-std::int64_t{minimum_mux}) : 0;
    const std::uint64_t start_cycle = natural_start + schedule_offset;
    if (start_cycle > static_cast<std::uint64_t>(MAX_SCHEDULE_CYCLE)) {
        return detail::schedule(messages::MULTICAST_START_CYCLE);
    }
    const auto sender_delay = static_cast<std::int32_t>(start_cycle) - 1;

    const std::uint32_t send_direction = receiver_logical.size() == 1
                                             ? direction(*source, logical_to_physical_[receiver_logical.front()])
                                             : FANOUT_DIRECTION;
    detail::write_sender_row(plan.sender, sender_delay, count, send_direction, FANOUT_DIRECTION);

    for (ExchangeRow& receiver_row : plan.receivers) {
        const std::int64_t receive_cycle =
            static_cast<std::int64_t>(start_cycle) + std::bit_cast<std::int32_t>(receiver_row[1]);
        if (receive_cycle < 0 || receive_cycle > MAX_SCHEDULE_CYCLE) {
            return detail::schedule(messages::MULTICAST_RECEIVE_CYCLE);
        }
        receiver_row[1] = delay_xpic(static_cast<std::uint32_t>(receive_cycle), 0, *source);
    }

    detail::emit_debug("assembled multicast exchange", [&] {
        return std::array{
            DiagnosticField{"sender_logical", std::uint64_t{sender_logical}},
            DiagnosticField{"receiver_logical", receiver_logical},
            DiagnosticField{"count", std::uint64_t{count}},
            DiagnosticField{"schedule_offset", std::uint64_t{schedule_offset}},
        };
    });
    return plan;
}

}  // namespace vandrel
