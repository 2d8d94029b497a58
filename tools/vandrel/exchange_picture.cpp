/*
 * Draws a compiled exchange as an SVG picture of what its tiles do over time. tile_activity comes
 * first: it puts the transfers' spans on the exchange's clock, sorts them per tile and sums the
 * busy cycles. write_exchange_svg takes that result and draws either one lane per tile, with timed
 * instructions inside the spans, or a dense grid of shaded columns when there are too many tiles.
 * Frame turns cycles into horizontal positions, and the grid divides the same plot width, so axis,
 * rows, idle marks and bounds line up. Elements are written in painting order: later ones cover
 * earlier ones.
 */
#include "exchange_picture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "listing.hpp"
#include "svg.hpp"
#include "text.hpp"

namespace vandrel::tool {
namespace {

using svg::Attr;
using svg::escaped;
using svg::number;

// Geometry shared by both views, in SVG user units (pixels).
constexpr double LABEL_WIDTH = 150;
// The plot runs from 150 to 950; the labels stand to its left and the busy shares to its right.
constexpr double PLOT_WIDTH = 800;
constexpr double SHARE_GAP = 16;
constexpr double AXIS_Y = 50;
constexpr double PLOT_TOP = 58;
constexpr std::uint64_t TARGET_TICKS = 8;

// Lanes.
constexpr double LANE_HEIGHT = 22;
// Lower than the lane, so that the span's colour shows above and below the instruction: (22 - 12)
// / 2 leaves 5 pixels on either side.
constexpr double BAR_HEIGHT = 12;
constexpr double SHARE_TEXT_WIDTH = 60;
constexpr std::string_view SEND_SPAN_COLOUR = "#dbe9f6";
constexpr std::string_view RECEIVE_SPAN_COLOUR = "#dcefdc";

// Grid.
constexpr std::size_t GRID_COLUMNS = 400;
constexpr double GRID_HEIGHT = 736;  // rows share it, at least one pixel each
constexpr double SHARE_BAR_WIDTH = 120;
// Busy shares of a cell by level: below a quarter, a half, three quarters, and above.
constexpr std::array<std::string_view, 4> RECEIVE_SHADES{"#deebf7", "#9ecae1", "#4292c6", "#08519c"};
// Indexed by the same level as RECEIVE_SHADES, so both need the same number of entries.
constexpr std::array<std::string_view, 4> SEND_SHADES{"#fdd0a2", "#fdae6b", "#f16913", "#a63603"};

constexpr std::string_view BOUND_COLOUR = "#d62728";
constexpr std::string_view IDLE_COLOUR = "#e377c2";
constexpr double LEGEND_LINE = 16;

std::string percent(std::uint64_t part, std::uint64_t whole) {
    std::array<char, 16> text{};
    // A whole of 0 gives "0.0 %" instead of a division by zero; 1 of 3 gives "33.3 %".
    std::snprintf(text.data(), text.size(), "%.1f %%",
                  whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text.data();
}

// The drawing: the axis over the plot, vertical markers, a legend below.
class Frame {
public:
    // A horizon of 0 is raised to 1, because x() divides by it.
    Frame(std::ostream& out, std::uint64_t horizon, double plot_bottom)
        : out_(out), horizon_(std::max<std::uint64_t>(horizon, 1)), bottom_(plot_bottom) {}

    // Cycle 0 falls on the left edge and the horizon on the right. With a horizon of 2000, cycle
    // 500 is at 150 + 800 * 500 / 2000 = 350. Cycles past the horizon land right of the plot, so
    // callers that may have such cycles limit them first.
    [[nodiscard]] double x(std::uint64_t cycle) const {
        return LABEL_WIDTH + PLOT_WIDTH * static_cast<double>(cycle) / static_cast<double>(horizon_);
    }

    void axis(bool grid_lines) {
        svg::write_axis(
            out_, [this](std::uint64_t cycle) { return x(cycle); }, horizon_, AXIS_Y, LABEL_WIDTH - 8,
            grid_lines ? bottom_ : AXIS_Y, TARGET_TICKS);
    }

    // The lower bound (dotted, red) and the horizon (dashed), labelled below the plot.
    void bounds(std::uint64_t lower_bound) {
        // The line is held inside the plot, while the label still prints the bound as given.
        const double bound = x(std::min(lower_bound, horizon_));
        svg::open_line(out_, bound, AXIS_Y, bound, bottom_ + 6, BOUND_COLOUR);
        out_ << Attr("stroke-dasharray", "1 2") << Attr("stroke-width", "1.5") << "/>\n";
        // Set 12 pixels below the horizon's label, so the two do not collide when the bound is
        // close to the horizon.
        out_ << "<text" << Attr("x", bound - 4) << Attr("y", bottom_ + 30) << Attr("text-anchor", "end")
             << Attr("fill", BOUND_COLOUR) << ">lower bound " << lower_bound << "</text>\n";
        const double end = x(horizon_);
        svg::open_line(out_, end, AXIS_Y, end, bottom_ + 6, "#000");
        out_ << Attr("stroke-dasharray", "4 3") << "/>\n";
        out_ << "<text" << Attr("x", end) << Attr("y", bottom_ + 18) << Attr("text-anchor", "end") << ">horizon "
             << horizon_ << "</text>\n";
    }

    void swatch(double left, double top, std::string_view colour, std::string_view text) {
        out_ << "<rect" << Attr("x", left) << Attr("y", top) << Attr("width", "14") << Attr("height", "10")
             << Attr("fill", colour) << "/><text" << Attr("x", left + 19) << Attr("y", top + 9) << '>' << escaped(text)
             << "</text>\n";
    }

private:
    std::ostream& out_;
    std::uint64_t horizon_;
    double bottom_;
};

std::size_t busiest_of(std::span<const TileActivity> tiles) {
    std::size_t busiest = 0;
    for (std::size_t slot = 1; slot < tiles.size(); ++slot) {
        // The strict comparison gives a tie to the lowest slot. An empty list also returns 0,
        // which then must not be used as an index.
        if (tiles[slot].busy > tiles[busiest].busy) {
            busiest = slot;
        }
    }
    return busiest;
}

// Who takes part in a transfer, for the titles: `transfer 3: 0 -> 736, 64 words`.
std::string transfer_text(std::span<const Transfer> transfers, std::uint32_t index) {
    const Transfer& transfer = transfers[index];
    std::string text = "transfer " + std::to_string(index) + ": " + std::to_string(transfer.sender) + " ->";
    // Keeps the titles short for wide broadcasts: with eight receivers, six are listed, followed
    // by "and 2 more".
    constexpr std::size_t named = 6;
    for (std::size_t r = 0; r < transfer.receivers.size() && r < named; ++r) {
        text += (r == 0 ? " " : ", ") + std::to_string(transfer.receivers[r].tile);
    }
    if (transfer.receivers.size() > named) {
        text += " and " + std::to_string(transfer.receivers.size() - named) + " more";
    }
    return text + ", " + std::to_string(transfer.count) + (transfer.count == 1 ? " word" : " words");
}

void write_lanes(std::ostream& out, std::span<const Transfer> transfers, const CompiledExchange& exchange,
                 std::span<const TileActivity> tiles, Frame& frame, std::size_t busiest) {
    for (std::size_t lane = 0; lane < tiles.size(); ++lane) {
        const TileActivity& tile = tiles[lane];
        const double top = PLOT_TOP + LANE_HEIGHT * static_cast<double>(lane);
        const double bar_top = top + (LANE_HEIGHT - BAR_HEIGHT) / 2;
        out << "<text" << Attr("x", LABEL_WIDTH - 8) << Attr("y", top + LANE_HEIGHT / 2 + 4)
            << Attr("text-anchor", "end");
        // `busiest` is a slot in `tiles`, not a tile number, so it is compared with the lane.
        if (lane == busiest) {
            out << Attr("font-weight", "bold") << Attr("fill", BOUND_COLOUR);
        }
        out << ">tile " << tile.logical << (lane == busiest ? " (busiest)" : "") << "</text>\n";
        for (const TileActivity::Span& span : tile.spans) {
            out << "<rect" << Attr("x", frame.x(span.begin)) << Attr("y", top + 1)
                << Attr("width", std::max(frame.x(span.end) - frame.x(span.begin), 0.5))
                << Attr("height", LANE_HEIGHT - 2) << Attr("fill", span.sends ? SEND_SPAN_COLOUR : RECEIVE_SPAN_COLOUR)
                << "><title>" << escaped(transfer_text(transfers, span.transfer))
                << (span.sends ? ", sends" : ", receives") << ", cycles " << span.begin << ".." << span.end
                << "</title></rect>\n";
        }
        // Timed words inside a span belong to its transfer; waits between spans are idle.
        const auto program = std::find_if(exchange.programs.begin(), exchange.programs.end(),
                                          [&](const TileProgram& p) { return p.logical == tile.logical; });
        std::size_t span = 0;
        for (const ListedWord& word : list_words(program->words)) {
            // Moves past spans that ended by the time the word starts. `span` is not reset between
            // words, so one pass serves the lane; this relies on tile_activity having sorted the
            // spans by their begin.
            while (span < tile.spans.size() && tile.spans[span].end <= word.start) {
                ++span;
            }
            // Skips words that take no time, words after the last span, and words that start
            // before the next span begins.
            if (word.end == word.start || span == tile.spans.size() || tile.spans[span].begin > word.start) {
                continue;
            }
            const DecodedInstruction decoded = decode_instruction(word.word);
            out << "<rect" << Attr("x", frame.x(word.start)) << Attr("y", bar_top)
                << Attr("width", std::max(frame.x(word.end) - frame.x(word.start), 0.5)) << Attr("height", BAR_HEIGHT)
                << Attr("fill", svg::style_of(decoded.kind).colour) << Attr("stroke", "#fff")
                << Attr("stroke-width", "0.5") << "><title>"
                << escaped(transfer_text(transfers, tile.spans[span].transfer)) << ": " << escaped(to_string(decoded))
                << ", cycles " << word.start << ".." << word.end << "</title></rect>\n";
        }
        out << "<text" << Attr("x", LABEL_WIDTH + PLOT_WIDTH + SHARE_GAP) << Attr("y", top + LANE_HEIGHT / 2 + 4)
            << "><title>busy " << tile.busy << " of " << exchange.horizon << " cycles</title>"
            << percent(tile.busy, exchange.horizon) << "</text>\n";
    }
}

// Per column of the grid: cycles busy, and of them cycles sending.
struct Cell {
    std::uint64_t busy = 0;
    std::uint64_t sending = 0;
};

void write_grid(std::ostream& out, const CompiledExchange& exchange, std::span<const TileActivity> tiles,
                double row_height, std::size_t busiest) {
    // Raised to at least 1 for the divisions below, while the titles go on printing the exchange's
    // own horizon.
    const std::uint64_t horizon = std::max<std::uint64_t>(exchange.horizon, 1);
    const double column_width = PLOT_WIDTH / GRID_COLUMNS;
    // Whole cycles, rounded down, so columns can differ by a cycle: with a horizon of 1000, column
    // 1 covers cycles 2 to 5 and column 2 covers 5 to 7. The end of one column is the begin of the
    // next, and column 400 begins at the horizon, so no cycle is lost or counted in two columns.
    const auto column_begin = [&](std::size_t column) { return horizon * column / GRID_COLUMNS; };
    std::vector<Cell> cells(GRID_COLUMNS);
    for (std::size_t row = 0; row < tiles.size(); ++row) {
        const TileActivity& tile = tiles[row];
        // One set of cells serves all rows, so the previous tile's counts have to go first.
        std::fill(cells.begin(), cells.end(), Cell{});
        for (const TileActivity::Span& span : tile.spans) {
            const std::uint64_t end = std::min(span.end, horizon);
            // Starts at the column holding the span's first cycle and shares the span out among
            // the columns it touches. With a horizon of 1000, a span from 3 to 6 starts in column
            // 3 * 400 / 1000 = 1 and gives it 2 cycles, then 1 to column 2. A span beginning at or
            // past the horizon gives a column of 400 or more and adds nothing.
            for (std::size_t column = span.begin * GRID_COLUMNS / horizon;
                 column < GRID_COLUMNS && column_begin(column) < end; ++column) {
                const std::uint64_t from = std::max(span.begin, column_begin(column));
                const std::uint64_t to = std::min(end, column_begin(column + 1));
                if (to > from) {
                    cells[column].busy += to - from;
                    cells[column].sending += span.sends ? to - from : 0;
                }
            }
        }
        // Runs of equal shade become one rectangle.
        const double top = PLOT_TOP + row_height * static_cast<double>(row);
        std::size_t run = 0;
        std::string_view run_shade;
        const auto shade_of = [&](std::size_t column) -> std::string_view {
            const std::uint64_t length = column_begin(column + 1) - column_begin(column);
            // Below 400 cycles some columns hold no whole cycle and have a length of 0; they stay
            // blank, like idle ones.
            if (cells[column].busy == 0 || length == 0) {
                return {};
            }
            const auto level =
                std::min<std::size_t>(3, static_cast<std::size_t>(4 * cells[column].busy / (length + 1)));
            // The sending colour needs more than half of the busy cycles; an even split counts as
            // receiving.
            return 2 * cells[column].sending > cells[column].busy ? SEND_SHADES[level] : RECEIVE_SHADES[level];
        };
        // Takes one step past the last column so that the run still open there is written too.
        for (std::size_t column = 0; column <= GRID_COLUMNS; ++column) {
            const std::string_view shade = column < GRID_COLUMNS ? shade_of(column) : std::string_view{};
            if (column == GRID_COLUMNS || shade != run_shade) {
                // An empty shade stands for idle, and such runs are not drawn, which leaves the
                // background showing.
                if (!run_shade.empty()) {
                    out << "<rect" << Attr("x", LABEL_WIDTH + column_width * static_cast<double>(run)) << Attr("y", top)
                        << Attr("width", column_width * static_cast<double>(column - run)) << Attr("height", row_height)
                        << Attr("fill", run_shade) << "/>\n";
                }
                run = column;
                run_shade = shade;
            }
        }
        // The tile's busy share as a bar beside the grid.
        const double share = static_cast<double>(tile.busy) / static_cast<double>(horizon);
        out << "<rect" << Attr("x", LABEL_WIDTH + PLOT_WIDTH + SHARE_GAP) << Attr("y", top)
            << Attr("width", std::max(SHARE_BAR_WIDTH * share, 0.5)) << Attr("height", row_height)
            << Attr("fill", row == busiest ? BOUND_COLOUR : "#6b6b6b") << "><title>tile " << tile.logical
            << " (physical " << tile.physical << "): busy " << tile.busy << " of " << exchange.horizon << " cycles, "
            << percent(tile.busy, exchange.horizon) << "</title></rect>\n";
    }
    // Tile numbers down the side, and the busiest tile pointed out.
    const std::size_t every = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(16 / row_height)));
    for (std::size_t row = 0; row < tiles.size(); row += every) {
        out << "<text" << Attr("x", LABEL_WIDTH - 8) << Attr("y", PLOT_TOP + row_height * static_cast<double>(row) + 4)
            << Attr("text-anchor", "end") << Attr("font-size", "9") << ">tile " << tiles[row].logical << "</text>\n";
    }
    // The middle of the row, where the arrow's tip points. The busiest tile is named here
    // separately because its own row may be among those without a label.
    const double busiest_y = PLOT_TOP + row_height * (static_cast<double>(busiest) + 0.5);
    out << "<path" << Attr("d", concat("M", number(LABEL_WIDTH - 2), ' ', number(busiest_y), " l-6 -4 v8 z"))
        << Attr("fill", BOUND_COLOUR) << "/>\n";
    out << "<text" << Attr("x", LABEL_WIDTH + PLOT_WIDTH + SHARE_GAP + SHARE_BAR_WIDTH + 6) << Attr("y", busiest_y + 4)
        << Attr("fill", BOUND_COLOUR) << ">busiest: tile " << tiles[busiest].logical << ", "
        << percent(tiles[busiest].busy, exchange.horizon) << "</text>\n";
    out << "<text" << Attr("x", LABEL_WIDTH + PLOT_WIDTH + SHARE_GAP) << Attr("y", AXIS_Y - 7)
        << ">busy share</text>\n";
}

}  // namespace

std::vector<TileActivity> tile_activity(const Topology& topology, std::span<const Transfer> transfers,
                                        const CompiledExchange& exchange) {
    std::vector<TileActivity> tiles(exchange.programs.size());
    // Leads from a logical tile number to its slot, with programs.size() meaning that the tile has
    // no program. The numbers are used directly as indexes, so they must lie below the topology's
    // tile count.
    std::vector<std::size_t> slot_of(topology.tile_count(), exchange.programs.size());
    for (std::size_t slot = 0; slot < tiles.size(); ++slot) {
        tiles[slot].logical = exchange.programs[slot].logical;
        tiles[slot].physical = exchange.programs[slot].physical;
        slot_of[tiles[slot].logical] = slot;
    }
    // Declared outside the loop so that its storage can be used again for the next transfer.
    TimedTransfer timed;
    for (std::size_t index = 0; index < transfers.size() && index < exchange.send_cycles.size(); ++index) {
        const auto id = static_cast<std::uint32_t>(index);
        if (!time_transfer(topology, transfers, id, timed)) {
            continue;  // a compiled exchange holds only transfers the compiler takes
        }
        // The times in `timed` have their own origin; the offset moves send_start onto the
        // compiled send cycle. With a send cycle of 100 and a send_start of 20 the offset is 80,
        // and a role's span from 15 to 40 becomes 95 to 120. The sum is signed, as it may fall
        // below 0.
        const std::int64_t offset = std::int64_t{exchange.send_cycles[index]} - timed.send_start;
        for (std::size_t role = 0; role < timed.spans.size(); ++role) {
            const RoleSpan& span = timed.spans[role];
            // A role on a tile without a program has no row to go to and is dropped.
            if (slot_of[span.tile] < tiles.size()) {
                tiles[slot_of[span.tile]].spans.push_back(
                    {static_cast<std::uint64_t>(std::max<std::int64_t>(offset + span.begin, 0)),
                     static_cast<std::uint64_t>(std::max<std::int64_t>(offset + span.end, 0)), id, role == 0});
            }
        }
    }
    for (TileActivity& tile : tiles) {
        // write_lanes and write_idle both walk the spans once from left to right and depend on
        // this order.
        std::sort(tile.spans.begin(), tile.spans.end(),
                  [](const TileActivity::Span& a, const TileActivity::Span& b) { return a.begin < b.begin; });
        for (const TileActivity::Span& span : tile.spans) {
            tile.busy += span.end - span.begin;
        }
    }
    return tiles;
}

namespace {

// The idle time of the busiest tile: every stretch of its row's time, up to the horizon,
// that none of its spans holds, marked over its lane or row, each with its cycles.
std::uint64_t write_idle(std::ostream& out, const Frame& frame, const TileActivity& tile, std::uint64_t horizon,
                         double top, double height) {
    std::uint64_t idle = 0;
    std::uint64_t from = 0;
    // Draws and counts the gap from `from` up to `to`; nothing happens when spans touch or
    // overlap.
    const auto mark = [&](std::uint64_t to) {
        if (to > from) {
            idle += to - from;
            out << "<rect" << Attr("class", "idle") << Attr("x", frame.x(from)) << Attr("y", top)
                << Attr("width", std::max(frame.x(to) - frame.x(from), 0.5)) << Attr("height", height)
                << Attr("fill", IDLE_COLOUR) << Attr("fill-opacity", "0.35")
                << "><title>idle on the busiest tile, cycles " << from << ".." << to << " (" << to - from
                << (to - from == 1 ? " cycle" : " cycles") << ")</title></rect>\n";
        }
    };
    for (const TileActivity::Span& span : tile.spans) {
        mark(std::min(span.begin, horizon));
        // Taking the maximum keeps a short span inside a longer one from moving the position back.
        // With a horizon of 100 and spans 10 to 30 and 25 to 60, the gaps are 0 to 10 and 60 to
        // 100, so 50 idle cycles.
        from = std::max(from, std::min(span.end, horizon));
    }
    // The stretch after the last span, or the whole row for a tile with no spans.
    mark(horizon);
    return idle;
}

}  // namespace

void write_exchange_svg(std::ostream& out, const std::string& title, std::span<const Transfer> transfers,
                        const CompiledExchange& exchange, std::span<const TileActivity> tiles) {
    // Chooses the view, and with it the row height, the width, the axis lines and the legend, all
    // of which have to follow the same choice.
    const bool lanes = tiles.size() <= MAX_EXCHANGE_LANES;
    const double row_height =
        lanes ? LANE_HEIGHT
              : std::clamp(std::floor(GRID_HEIGHT / static_cast<double>(std::max<std::size_t>(tiles.size(), 1))), 1.0,
                           8.0);
    const double plot_bottom = PLOT_TOP + row_height * static_cast<double>(tiles.size());
    const double width = LABEL_WIDTH + PLOT_WIDTH + SHARE_GAP + (lanes ? SHARE_TEXT_WIDTH : SHARE_BAR_WIDTH + 170);
    // Leaves room below the plot for the labels at 18 and 30 and for the two legend lines at 42
    // and 58.
    const double height = plot_bottom + 64 + LEGEND_LINE;
    svg::open_document(out, width, height);
    out << "<text" << Attr("x", LABEL_WIDTH) << Attr("y", "18") << Attr("font-size", "13")
        << Attr("font-weight", "bold") << '>' << escaped(title) << "</text>\n";
    Frame frame(out, exchange.horizon, plot_bottom);
    // Written before the rows, so that their bars cover the grid lines.
    frame.axis(lanes);
    const std::size_t busiest = tiles.empty() ? 0 : busiest_of(tiles);
    if (lanes) {
        write_lanes(out, transfers, exchange, tiles, frame, busiest);
    } else if (!tiles.empty()) {
        write_grid(out, exchange, tiles, row_height, busiest);
    }
    if (!tiles.empty()) {
        // Comes after the rows, as the marks are translucent and lie over them. The row's top and
        // height are worked out as the view did, so they cover exactly the busiest tile's row.
        const std::uint64_t idle = write_idle(out, frame, tiles[busiest], exchange.horizon,
                                              PLOT_TOP + row_height * static_cast<double>(busiest), row_height);
        // On the same height as the horizon's label but starting at the left edge, while that one
        // ends at the right.
        out << "<text" << Attr("x", LABEL_WIDTH) << Attr("y", plot_bottom + 18) << Attr("fill", IDLE_COLOUR)
            << ">idle on the busiest tile (" << tiles[busiest].logical << "): " << idle
            << (idle == 1 ? " cycle" : " cycles") << "</text>\n";
    }
    frame.bounds(exchange.lower_bound);
    // The legend, below the plot.
    const double legend_top = plot_bottom + 42;
    double left = LABEL_WIDTH;
    constexpr double item = 118;
    out << "<g" << Attr("class", "legend") << ">\n";
    if (lanes) {
        for (const svg::Style& style :
             {svg::DELAY_STYLE, svg::SEND_STYLE, svg::SEND_OFF_STYLE, svg::PIC_STYLE, svg::XPIC_STYLE}) {
            frame.swatch(left, legend_top, style.colour, style.name);
            left += item;
        }
        frame.swatch(left, legend_top, SEND_SPAN_COLOUR, "sending row");
        frame.swatch(left + item, legend_top, RECEIVE_SPAN_COLOUR, "receiving row");
    } else {
        const std::array<std::string_view, 4> shares{"busy < 25 %", "< 50 %", "< 75 %", "75 % or more"};
        for (std::size_t level = 0; level < shares.size(); ++level) {
            frame.swatch(left, legend_top, RECEIVE_SHADES[level], shares[level]);
            left += item;
        }
        // One shade stands for the whole sending scale, whose levels follow the same order as the
        // receiving one.
        frame.swatch(left, legend_top, SEND_SHADES[3], "mostly sending");
    }
    frame.swatch(LABEL_WIDTH, legend_top + LEGEND_LINE, IDLE_COLOUR, "idle on the busiest tile");
    out << "</g>\n</svg>\n";
}

}  // namespace vandrel::tool
