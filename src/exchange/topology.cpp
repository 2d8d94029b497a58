#include <array>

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

constexpr std::array<std::uint16_t, C600_TILE_COUNT> c600_table = make_c600_table();

static_assert(c600_table[46] == 1409);
static_assert(c600_table[1471] == 63);

}  // namespace

Topology Topology::c600() {
    return Topology(std::vector<std::uint16_t>(c600_table.begin(), c600_table.end()));
}

}  // namespace vandrel
