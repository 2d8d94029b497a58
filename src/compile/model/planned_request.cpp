// The roles of a planned request counted and grouped by tile.
#include "planned_request.hpp"

#include <algorithm>

namespace vandrel::detail::compile {

// Counts the roles on each tile, either to lay their ids out tile by tile with a counting sort or
// to find the fullest tile. Each role's tile must be below tile_count, because it indexes the
// arrays unchecked.
TileRoles group_roles(const PlannedRequest& request) {
    TileRoles grouped;
    grouped.first.assign(request.tile_count + 1, 0);
    for (const Role& role : request.roles) {
        ++grouped.first[role.tile + 1];
    }
    for (std::size_t tile = 0; tile < request.tile_count; ++tile) {
        grouped.first[tile + 1] += grouped.first[tile];
    }
    grouped.ids = Buffer<std::uint32_t>(request.roles.size());
    std::vector<std::size_t> cursor(grouped.first.begin(), grouped.first.end() - 1);
    // Ascending role indices keep each tile's ids in role order; the cursor advances while `first`
    // keeps the group starts.
    for (std::size_t role = 0; role < request.roles.size(); ++role) {
        grouped.ids[cursor[request.roles[role].tile]++] = static_cast<std::uint32_t>(role);
    }
    return grouped;
}

std::vector<std::uint32_t> roles_per_tile(const PlannedRequest& request) {
    std::vector<std::uint32_t> held(request.tile_count, 0);
    for (const Role& role : request.roles) {
        ++held[role.tile];
    }
    return held;
}

std::size_t most_roles_on_a_tile(const PlannedRequest& request) {
    const std::vector<std::uint32_t> held = roles_per_tile(request);
    // With no tiles max_element returns end(), which must not be dereferenced.
    return held.empty() ? 0 : *std::max_element(held.begin(), held.end());
}

}  // namespace vandrel::detail::compile
