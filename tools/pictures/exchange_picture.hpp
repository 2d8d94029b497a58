// The picture of a whole compiled exchange: what every tile does when. The tool's
// `compile --svg` and the Python module's CompiledExchange.svg draw it with these functions,
// so that both give the same bytes.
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

/// The logical tiles a picture zooms on, and how its title names them.
class TileZoom {
public:
    /// The tiles given, in any order; a tile given twice counts once.
    explicit TileZoom(std::vector<std::uint16_t> tiles);
    /// The tiles first..last (none when last < first).
    [[nodiscard]] static TileZoom range(std::uint16_t first, std::uint16_t last);

    [[nodiscard]] bool holds(std::uint16_t tile) const;
    /// `tile 3`, `tiles 0..15`, `tiles 0..3, 8, 10..12`; past 6 runs the first 5 and how
    /// many tiles more (`tiles 0, 2, 4, 6, 8 and 731 more`), so that a title stays short.
    [[nodiscard]] std::string text() const;

private:
    std::vector<std::uint16_t> tiles_;  // ascending, each once
};

/// `exchange of 2 transfers among 3 tiles: horizon 265, lower bound 186, strong lower
/// bound 265`: the title of the picture of `exchange`, compiled from `transfers` transfers,
/// with `tiles` programs.
[[nodiscard]] std::string exchange_title(std::size_t transfers, std::size_t tiles, const CompiledExchange& exchange);

/// The picture of `exchange`, compiled from `transfers` on `topology`, as `vandrel compile
/// --svg` draws it: every tile that takes part, or with `zoom` those of them it holds, the
/// title naming them (`...; tiles 0..15`). The tile activity, the title and the drawing all
/// come from the functions above.
void write_exchange_picture(std::ostream& out, const Topology& topology, std::span<const Transfer> transfers,
                            const CompiledExchange& exchange, const TileZoom* zoom = nullptr);

}  // namespace vandrel::tool
