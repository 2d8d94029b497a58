#include <array>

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

}  // namespace

Topology::Topology(std::vector<std::uint16_t> table) : logical_to_physical_(std::move(table)) {
    receiver_routes_.reserve(logical_to_physical_.size());
    for (const std::uint16_t physical : logical_to_physical_) {
        const detail::DestinationRoute& route = detail::destination_route_of(physical);
        receiver_routes_.push_back(detail::ReceiverRoute{route.column6_term, route.mux_base, route.region,
                                                         detail::receiver_phase(physical) << detail::PIC_A_SHIFT});
    }
}

Topology Topology::c600() { return Topology(std::vector<std::uint16_t>(C600_TABLE.begin(), C600_TABLE.end())); }

}  // namespace vandrel
