// The SVG timeline of a plan: one lane per tile, each timed word a bar.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <span>
#include <string>

#include "word_listing.hpp"

namespace vandrel::tool {

/// Lanes drawn one by one; beyond this many tiles the last lane summarises the rest.
inline constexpr std::size_t MAX_TIMELINE_LANES = 64;

/// Writes the timeline of `tiles` (sender first) as a standalone SVG document: a title, the
/// cycle axis with ticks, a lane per tile with a bar per timed word coloured by its class,
/// each receiver's receive cycle marked, the plan horizon, and a legend. With more than
/// MAX_TIMELINE_LANES tiles, the first MAX_TIMELINE_LANES - 1 get lanes and one last lane
/// shows the range of the others' receive cycles.
void write_timeline_svg(std::ostream& out, const std::string& title, std::span<const TileRow> tiles);

}  // namespace vandrel::tool
