#include <algorithm>
#include <bit>
#include <limits>

#include "mux_table.hpp"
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

// Membership of logical tiles in one call, a byte per tile on the stack: a lookup is one
// load. Only the part covering the topology is cleared.
class TileSet {
public:
    explicit TileSet(std::size_t tile_count) noexcept { std::fill_n(seen_.begin(), tile_count, std::uint8_t{0}); }
    // Inserts `tile` (below the tile count); false when it was already there.
    bool insert(std::uint16_t tile) noexcept {
        const bool fresh = seen_[tile] == 0;
        seen_[tile] = 1;
        return fresh;
    }

private:
    std::array<std::uint8_t, detail::MAX_TOPOLOGY_TILES> seen_;
};

// What the receiver pass reads, as plain values: the row stores could otherwise alias
// them, and each would be loaded again for every receiver.
struct ReceiverPass {
    std::uint16_t sender_logical;
    std::size_t tile_count;
    const std::int8_t* mux_times;     // the sender's row of the mux time table
    const std::uint32_t* pic_phases;  // per logical tile
    std::uint32_t xpic_at_zero;
    std::size_t pic_slot;
    std::uint32_t pic_at_phase_zero;
};

struct MuxRange {
    std::int32_t minimum = std::numeric_limits<std::int32_t>::max();
    std::int32_t maximum = std::numeric_limits<std::int32_t>::min();
};

// Validates the receivers and completes each one's row (already holding the layout) but
// for the start cycle: the XPIC wait in slot 1 is written for a start cycle of 0, modulo
// 2^32 since the mux time may be negative. False on a receiver that is outside the table,
// named twice, or the sender.
bool write_receivers(const ReceiverPass& pass, std::span<const std::uint16_t> receivers, ExchangeRow* row,
                     MuxRange& range) noexcept {
    TileSet used(pass.tile_count);
    used.insert(pass.sender_logical);
    std::int32_t minimum = range.minimum;
    std::int32_t maximum = range.maximum;
    for (const std::uint16_t receiver : receivers) {
        if (receiver >= pass.tile_count || !used.insert(receiver)) {
            return false;
        }
        const std::int32_t mux_time = pass.mux_times[receiver];
        minimum = std::min(minimum, mux_time);
        maximum = std::max(maximum, mux_time);
        (*row)[1] = pass.xpic_at_zero + (std::bit_cast<std::uint32_t>(mux_time) << detail::XPIC_A_SHIFT);
        // The PIC stage's event field never overflows (its phase-0 event plus the phase
        // stays below 128): the placed phase is added.
        (*row)[pass.pic_slot] = pass.pic_at_phase_zero + pass.pic_phases[receiver];
        ++row;
    }
    range = MuxRange{minimum, maximum};
    return true;
}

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

    // One pass validates the receivers and writes each one's row. The XPIC wait in slot 1
    // waits until the receive cycle, start cycle + mux time, and the start cycle is known
    // only after the pass: the pass writes the word for a start cycle of 0, and the start
    // cycle is added to its event field after. The sum is the exact word once the receive
    // cycle is within 0..4095: the start cycle is at least -(least mux time), and the
    // greatest mux time is checked against 4095.
    const detail::ReceiverRowLayout layout = detail::multicast_receiver_layout(count, DEFAULT_RECEIVE_WORD);
    const ReceiverPass pass{
        .sender_logical = sender_logical,
        .tile_count = tile_count(),
        .mux_times = mux_times_->sender_row(sender_logical),
        .pic_phases = mux_times_->pic_phases.data(),
        .xpic_at_zero = delay_xpic(0, 0, *source),
        .pic_slot = layout.pic_slot,
        .pic_at_phase_zero = layout.row[layout.pic_slot],
    };
    MulticastPlan plan{{}, std::vector<ExchangeRow>(receiver_logical.size(), layout.row)};
    MuxRange range;
    const bool valid = write_receivers(pass, receiver_logical, plan.receivers.data(), range);
    if (!valid) {
        return detail::fail(ExchangeError::ReceiverSet{});
    }
    const std::int32_t minimum_mux = range.minimum;
    const std::int32_t maximum_mux = range.maximum;

    const std::int64_t natural_start = minimum_mux < 0 ? -std::int64_t{minimum_mux} : 0;
    const std::int64_t start_cycle = natural_start + schedule_offset;
    if (start_cycle > MAX_SCHEDULE_CYCLE) {
        return detail::schedule(messages::MULTICAST_START_CYCLE);
    }
    // Every receive cycle is at least start + least mux time >= 0; the latest must fit too.
    if (start_cycle + maximum_mux > MAX_SCHEDULE_CYCLE) {
        return detail::schedule(messages::MULTICAST_RECEIVE_CYCLE);
    }
    const auto sender_delay = static_cast<std::int32_t>(start_cycle) - 1;

    const std::uint32_t send_direction = receiver_logical.size() == 1
                                             ? direction(*source, logical_to_physical_[receiver_logical.front()])
                                             : FANOUT_DIRECTION;
    detail::write_sender_row(plan.sender, sender_delay, count, send_direction, FANOUT_DIRECTION);

    if (start_cycle != 0) {
        const std::uint32_t start_field = static_cast<std::uint32_t>(start_cycle) << detail::XPIC_A_SHIFT;
        for (ExchangeRow& receiver_row : plan.receivers) {
            receiver_row[1] += start_field;
        }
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
