// The exchange compiler's twin: the same programs from the same request, with the schedule
// already known. It plans and patches every transfer and appends each tile's rows at their
// offsets in time order, as the compiler does, but searches for nothing: the compiler's
// cost above it is what placing the transfers costs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vandrel/compile.hpp"

namespace bench {

// Where every row goes: per tile in logical order, its roles in time order.
struct KnownSchedule {
    struct Placed {
        std::uint32_t transfer;
        std::uint32_t role;  // 0 the sender, 1.. its receivers
        std::uint32_t offset;
    };
    struct Tile {
        std::uint16_t logical;
        std::uint16_t physical;
        std::vector<Placed> rows;
    };
    std::vector<Tile> tiles;
    std::vector<std::size_t> first_role;  // per transfer, into the row storage
    vandrel::CompiledExchange shape;      // horizon, bounds, how it was searched and send cycles, copied out
};

// The schedule of a compiled exchange, read off its send cycles.
[[nodiscard]] KnownSchedule known_schedule(const vandrel::Topology& topology,
                                           std::span<const vandrel::Transfer> transfers,
                                           const vandrel::CompiledExchange& exchange);

// Plans, patches and appends with the schedule known; `rows` is storage for every role.
[[nodiscard]] vandrel::CompiledExchange emit_known(const vandrel::Topology& topology,
                                                   std::span<const vandrel::Transfer> transfers,
                                                   const KnownSchedule& schedule,
                                                   std::vector<vandrel::ExchangeRow>& rows);

}  // namespace bench
