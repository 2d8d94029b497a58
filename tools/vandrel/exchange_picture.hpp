// The picture of a whole compiled exchange: what every tile does when.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "vandrel/compile.hpp"

namespace vandrel::tool {

/// One tile of a compiled exchange as drawn.
struct TileActivity {
    /// A span of the tile's timeline held by one of its rows (the timing model of
    /// compile.hpp), in cycles.
    struct Span {
        std::uint64_t begin;
        std::uint64_t end;
        std::uint32_t transfer;
        bool sends;  // the tile sends in it, otherwise receives
    };
    std::uint16_t logical = 0;
    std::uint16_t physical = 0;
    std::vector<Span> spans;  // in time order
    std::uint64_t busy = 0;   // cycles up to the horizon that some span holds
    std::uint64_t idle = 0;   // the other cycles up to the horizon
};

/// Every tile's spans, read off the compiled send cycles with the planner's rows, and its
/// busy and idle cycles from the library's exchange_statistics (the numbers the summary,
/// the Python module and the examples show): the busy shares and the idle time in the
/// picture read these fields.
[[nodiscard]] std::vector<TileActivity> tile_activity(const Topology& topology, std::span<const Transfer> transfers,
                                                      const CompiledExchange& exchange);

/// Exchanges of at most this many tiles are drawn one lane per tile, word by word.
inline constexpr std::size_t MAX_EXCHANGE_LANES = 48;

/// Writes the picture of `tiles` (all of the exchange's, or with `zoomed` a range of them)
/// as a standalone SVG document. Up to MAX_EXCHANGE_LANES tiles: a lane per tile with a bar
/// per timed word (coloured by class as in the plan pictures; waits between rows left
/// blank), each bar's title naming its transfer. More tiles: a tiles × time grid, each cell
/// shaded by the share of its time the tile is busy. Both draw each tile's busy share as a
/// bar against a 0 / 50 / 100 % scale, mark the horizon, the lower bound, the busiest tile
/// and its idle time (in a zoom, the busiest of those drawn), and name every colour drawn
/// in the legend.
void write_exchange_svg(std::ostream& out, const std::string& title, std::span<const Transfer> transfers,
                        const CompiledExchange& exchange, std::span<const TileActivity> tiles, bool zoomed);

}  // namespace vandrel::tool
