/*
 * Supplies the C600 topology: the logical-to-physical tile permutation, fixed at compile time, and
 * the timing table derived from it. The table builder stores per-tile columns and phases plus a
 * mux time for each ordered pair of tiles, so that planners look timing up by logical number
 * instead of decoding physical ones.
 */
#include <array>
#include <limits>

#include "mux_table.hpp"
#include "route.hpp"
#include "rows.hpp"
#include "vandrel/exchange.hpp"

namespace vandrel {
namespace {

// The permutation is computed once, at compile time; every Topology copies it.
constexpr std::array<std::uint16_t, C600_TILE_COUNT> make_c600_table() noexcept {
    std::array<std::uint16_t, C600_TILE_COUNT> table{};
    for (std::size_t logical = 0; logical < table.size(); ++logical) {
        table[logical] = c600_logical_to_physical(static_cast<std::uint16_t>(logical));
    }
    return table;
}

constexpr std::array<std::uint16_t, C600_TILE_COUNT> C600_TABLE = make_c600_table();

static_assert(C600_TABLE[46] == 1409);
static_assert(C600_TABLE[1471] == 63);
static_assert(C600_TILE_COUNT <= detail::MAX_TOPOLOGY_TILES);

}  // namespace

namespace detail {

std::shared_ptr<const MuxTimeTable> build_mux_time_table(std::span<const std::uint16_t> logical_to_physical) {
    auto table = std::make_shared<MuxTimeTable>();
    const std::size_t tiles = logical_to_physical.size();
    table->tile_count = tiles;
    table->mux_times.resize(tiles * tiles);
    table->pic_phases.reserve(tiles);
    table->send_columns6.reserve(tiles);
    table->receive_columns6.reserve(tiles);
    for (const std::uint16_t physical : logical_to_physical) {
        // Stored already shifted into place: physical tile 1409 is in row 22, so its phase is 44
        // before the shift. A user who needs the plain phase must shift it back.
        table->pic_phases.push_back(receiver_phase(physical) << PIC_A_SHIFT);
        table->send_columns6.push_back(source_route_of(physical).mux_column6);
        table->receive_columns6.push_back(destination_route_of(physical).column6_term);
    }
    // Filled row by row, one row per sender, so the time of a pair sits at sender * tiles +
    // receiver. The loops must keep this nesting and write exactly tiles * tiles entries.
    std::int8_t* out = table->mux_times.data();
    for (const std::uint16_t sender : logical_to_physical) {
        const SourceRoute& from = source_route_of(sender);
        for (const std::uint16_t receiver : logical_to_physical) {
            const DestinationRoute& to = destination_route_of(receiver);
            // Within -78..112 over the C600's tiles (every pair is tested): a byte holds it.
            *out++ = static_cast<std::int8_t>(mux_time(from, to, displacement(from, to)));
        }
    }
    return table;
}

}  // namespace detail

// Each call makes its own copy of the permutation, but all results share one timing table.
Topology Topology::c600() {
    // Built on first use, by one thread (a function-local static), then shared.
    static const std::shared_ptr<const detail::MuxTimeTable> mux_times = detail::build_mux_time_table(C600_TABLE);
    return {std::vector<std::uint16_t>(C600_TABLE.begin(), C600_TABLE.end()), mux_times};
}

}  // namespace vandrel
