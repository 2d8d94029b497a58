#include <optional>

#include "mux_table.hpp"
#include "rows.hpp"
#include "vandrel/diagnostics.hpp"
#include "vandrel/exchange.hpp"

namespace vandrel {
namespace {

// The receiver waits for cycle 112 whatever the sender; the sender absorbs the pair's
// mux time so that receive cycle = sender delay + 1 + mux time.
constexpr std::int32_t POINT_RECEIVE_CYCLE = 112;
constexpr std::int32_t MAX_SENDER_DELAY = static_cast<std::int32_t>(detail::DELAY_FIELD_MAX);
// Slot 0 of a planned receiver row: the executable row's slot that takes the sender tile.
constexpr std::uint32_t POINT_RECEIVER_PATCH_INDEX = 1;

}  // namespace

namespace {

// Checks the request and writes the plan into `plan` (all zeros); the first error otherwise.
std::optional<ExchangeError> write_point_plan(std::size_t tile_count, const detail::MuxTimeTable& timing,
                                              std::uint16_t sender_logical, std::uint16_t receiver_logical,
                                              std::uint32_t count, Plan& plan) {
    if (const Status valid = validate_count(count); !valid) {
        return valid.error();
    }
    if (sender_logical == receiver_logical) {
        return ExchangeError::DuplicateTile{};
    }
    if (sender_logical >= tile_count) {
        return ExchangeError::Tile{sender_logical};
    }
    if (receiver_logical >= tile_count) {
        return ExchangeError::Tile{receiver_logical};
    }

    const std::int32_t displacement = timing.receive_columns6[receiver_logical] - timing.send_columns6[sender_logical];
    const std::uint32_t send_direction = displacement >= 1 ? 1U : 2U;
    const std::int32_t mux_time = timing.sender_row(sender_logical)[receiver_logical];
    const std::int32_t sender_delay = POINT_RECEIVE_CYCLE - 1 - mux_time;
    if (sender_delay < -1 || sender_delay > MAX_SENDER_DELAY) {
        return ExchangeError::Schedule{messages::SENDER_DELAY};
    }

    detail::write_sender_row(plan.sender, sender_delay, count, send_direction, send_direction);
    plan.receiver[0] = POINT_RECEIVER_PATCH_INDEX;
    plan.receiver[1] = ROW_ENTRY_WORD;
    plan.receiver[2] = delay_xpic(POINT_RECEIVE_CYCLE, 0, 0);
    detail::write_receive_stages(plan.receiver, 3, count, timing.pic_phases[receiver_logical] >> detail::PIC_A_SHIFT,
                                 0);
    return std::nullopt;
}

}  // namespace

Result<Plan> Topology::point_to_point(std::uint16_t sender_logical, std::uint16_t receiver_logical,
                                      std::uint32_t count) const {
    // One result object, written in place and returned by every path, so that it is
    // built directly where the caller receives it.
    Result<Plan> result(std::in_place);
    if (const std::optional<ExchangeError> refused =
            write_point_plan(tile_count(), *mux_times_, sender_logical, receiver_logical, count, *result)) {
        result = std::unexpected(*refused);
        return result;
    }
    detail::emit_debug("assembled point-to-point exchange", [&] {
        return std::array{
            DiagnosticField{"sender_logical", std::uint64_t{sender_logical}},
            DiagnosticField{"receiver_logical", std::uint64_t{receiver_logical}},
            DiagnosticField{"count", std::uint64_t{count}},
        };
    });
    return result;
}

}  // namespace vandrel
