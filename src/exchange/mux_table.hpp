// The mux time of every ordered pair of logical tiles, computed once: a multicast then
// finds each receiver's mux time with one byte load from its sender's row, and a
// point-to-point plan finds its pair's timing without decoding either tile number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vandrel/exchange.hpp"

namespace vandrel::detail {

// Largest table a Topology holds: physical tile numbers have 11 bits.
inline constexpr std::size_t MAX_TOPOLOGY_TILES = 2048;

struct MuxTimeTable {
    std::size_t tile_count = 0;
    // mux_times[sender * tile_count + receiver]; C600 mux times lie within -78..112.
    std::vector<std::int8_t> mux_times;
    // Per logical tile: its receiver phase, placed in the PIC delay's event field.
    std::vector<std::uint32_t> pic_phases;
    // Per logical tile: the parts of the route displacement (destination minus source),
    // whose sign gives the direction of a point-to-point send.
    std::vector<std::int32_t> send_columns6;
    std::vector<std::int32_t> receive_columns6;

    [[nodiscard]] const std::int8_t* sender_row(std::uint16_t sender) const noexcept {
        return mux_times.data() + std::size_t{sender} * tile_count;
    }
};

[[nodiscard]] std::shared_ptr<const MuxTimeTable> build_mux_time_table(
    std::span<const std::uint16_t> logical_to_physical);

}  // namespace vandrel::detail
