/*
 * Turns a compiled exchange into a standalone SVG timeline. Activity is gathered first: per tile,
 * the spans its transfers hold, placed at the compiled send cycles and sorted by start, plus busy
 * and idle cycles from the library's statistics. Drawing then takes either the lane form, which
 * also walks the programs' words, or a coarser grid with a fixed number of time columns; both
 * share one frame, the busy-share column and the legend. SVG paints in writing order, so later
 * elements lie on top. A zoom filters the finished activity, so a tile's figures do not change
 * with it.
 */
#include "exchange_picture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>

#include "svg.hpp"
#include "text.hpp"
#include "word_listing.hpp"

namespace vandrel::tool {

using files::concat;

namespace {

using svg::Attr;
using svg::escaped;
using svg::number;

// Geometry shared by both views, in SVG user units (pixels).
constexpr double LABEL_WIDTH = 150;
constexpr double PLOT_WIDTH = 800;
constexpr double SHARE_GAP = 16;
constexpr double AXIS_Y = 50;
constexpr double PLOT_TOP = 58;
constexpr std::uint64_t TARGET_TICKS = 8;

// Lanes.
constexpr double LANE_HEIGHT = 22;
// Thinner than the 20 units of the span rectangle behind it, so the sending or receiving colour
// stays visible for 4 units above and below a word's bar.
constexpr double BAR_HEIGHT = 12;
constexpr double SHARE_TEXT_WIDTH = 90;  // the share in figures, right of its bar
constexpr std::string_view SEND_SPAN_COLOUR = "#dbe9f6";
constexpr std::string_view RECEIVE_SPAN_COLOUR = "#dcefdc";

// Grid.
constexpr std::size_t GRID_COLUMNS = 400;
constexpr double GRID_HEIGHT = 736;      // rows share it, at least one pixel each
constexpr double SHARE_BAR_WIDTH = 120;  // 100 % busy; both forms
// Busy shares of a cell by level: below a quarter, a half, three quarters, and above.
constexpr std::array<std::string_view, 4> RECEIVE_SHADES{"#deebf7", "#9ecae1", "#4292c6", "#08519c"};
// Indexed by the same level as RECEIVE_SHADES, in the grid and in the legend; both arrays must
// keep the same length and run from light to dark.
constexpr std::array<std::string_view, 4> SEND_SHADES{"#fdd0a2", "#fdae6b", "#f16913", "#a63603"};

constexpr std::string_view BOUND_COLOUR = "#d62728";  // the lower bound, and the busiest tile's share
constexpr std::string_view SHARE_COLOUR = "#6b6b6b";  // every other tile's share
constexpr std::string_view IDLE_COLOUR = "#e377c2";
constexpr std::string_view HORIZON_COLOUR = "#000";
constexpr std::string_view SCALE_LINE_COLOUR = "#e4e4e4";  // as the cycle axis's grid lines
constexpr double LEGEND_LINE = 16;
constexpr double LEGEND_ITEM = 118;

// One decimal, with a whole of 0 giving `0.0 %` instead of a division by zero; 186 of 265 gives
// `70.2 %`. The returned string ends at the terminator that snprintf writes within the 16
// characters.
std::string percent(std::uint64_t part, std::uint64_t whole) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%.1f %%",
                  whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text.data();
}

// The drawing: the axis over the plot, vertical markers, a legend below.
class Frame {
public:
    // A horizon of 0 becomes 1, so that x() never divides by zero.
    Frame(std::ostream& out, std::uint64_t horizon, double plot_bottom)
        : out_(out), horizon_(std::max<std::uint64_t>(horizon, 1)), bottom_(plot_bottom) {}

    // Maps a cycle linearly onto the plot: 0 lands at 150, the horizon at 950, and half the
    // horizon at 550. Nothing is clamped here, so a cycle past the horizon lands right of the
    // plot.
    [[nodiscard]] double x(std::uint64_t cycle) const {
        return LABEL_WIDTH + PLOT_WIDTH * static_cast<double>(cycle) / static_cast<double>(horizon_);
    }

    // Without grid lines the lower limit handed over is the axis height itself, which lies above
    // the first row, instead of the bottom of the plot.
    void axis(bool grid_lines) {
        svg::write_axis(
            out_, [this](std::uint64_t cycle) { return x(cycle); }, horizon_, AXIS_Y, LABEL_WIDTH - 8,
            grid_lines ? bottom_ : AXIS_Y, TARGET_TICKS);
    }

    // The lower bound (dotted, red) and the horizon (dashed), labelled below the plot.
    void bounds(std::uint64_t lower_bound) {
        // Clamped so that the line stays inside the plot, while the label below still prints the
        // bound as it was given.
        const double bound = x(std::min(lower_bound, horizon_));
        // open_line leaves its element open: the caller adds any further attributes and must write
        // the closing `/>` itself.
        svg::open_line(out_, bound, AXIS_Y, bound, bottom_ + 6, BOUND_COLOUR);
        out_ << Attr("stroke-dasharray", "1 2") << Attr("stroke-width", "1.5") << "/>\n";
        // Set 12 units lower than the horizon's label, so that the two texts do not run into each
        // other when bound and horizon lie close together or coincide.
        out_ << "<text" << Attr("x", bound - 4) << Attr("y", bottom_ + 30) << Attr("text-anchor", "end")
             << Attr("fill", BOUND_COLOUR) << ">lower bound " << lower_bound << "</text>\n";
        const double end = x(horizon_);
        svg::open_line(out_, end, AXIS_Y, end, bottom_ + 6, HORIZON_COLOUR);
        out_ << Attr("stroke-dasharray", "4 3") << "/>\n";
        out_ << "<text" << Attr("x", end) << Attr("y", bottom_ + 18) << Attr("text-anchor", "end") << ">horizon "
             << horizon_ << "</text>\n";
    }

    void swatch(double left, double top, std::string_view colour, std::string_view text) {
        // The text is escaped because legend names may hold markup characters: the grid's own `<
        // 25 %` would otherwise open a tag.
        out_ << "<rect" << Attr("x", left) << Attr("y", top) << Attr("width", "14") << Attr("height", "10")
             << Attr("fill", colour) << "/><text" << Attr("x", left + 19) << Attr("y", top + 9) << '>' << escaped(text)
             << "</text>\n";
    }

    // A marker line as the legend shows it: a short stretch of it, dashed as drawn.
    void line_swatch(double left, double top, std::string_view colour, std::string_view dashes, std::string_view text) {
        // Drawn 5 units down, the middle of the 10 units that a colour swatch takes, so that lines
        // and boxes align in one legend row.
        svg::open_line(out_, left, top + 5, left + 14, top + 5, colour);
        out_ << Attr("stroke-dasharray", dashes) << Attr("stroke-width", "1.5") << "/><text" << Attr("x", left + 19)
             << Attr("y", top + 9) << '>' << escaped(text) << "</text>\n";
    }

private:
    // Held by reference: the stream must outlive the frame, and whatever else writes to it between
    // two calls lands in the same document in that order.
    std::ostream& out_;
    std::uint64_t horizon_;
    double bottom_;
};

// The left edge of the busy-share column, right of the plot.
constexpr double SHARE_LEFT = LABEL_WIDTH + PLOT_WIDTH + SHARE_GAP;

// The scale of the busy-share column: an axis over it with ticks at 0, 50 and 100 % and
// light lines down the column, so that the bars can be read against it.
void write_share_scale(std::ostream& out, double plot_bottom) {
    out << "<g" << Attr("class", "share-scale") << ">\n";
    // Named right of the scale, clear of the title above.
    out << "<text" << Attr("x", SHARE_LEFT + SHARE_BAR_WIDTH + 22) << Attr("y", AXIS_Y - 7) << ">busy share</text>\n";
    svg::open_line(out, SHARE_LEFT, AXIS_Y, SHARE_LEFT + SHARE_BAR_WIDTH, AXIS_Y, HORIZON_COLOUR);
    out << "/>\n";
    for (const int tick : {0, 50, 100}) {
        // Ticks fall at 966, 1026 and 1086, the same mapping from share to width that
        // write_share_bar uses; the two must change together.
        const double at = SHARE_LEFT + SHARE_BAR_WIDTH * tick / 100;
        svg::open_line(out, at, AXIS_Y, at, plot_bottom, SCALE_LINE_COLOUR);
        out << "/>\n";
        svg::open_line(out, at, AXIS_Y - 4, at, AXIS_Y, HORIZON_COLOUR);
        out << "/>\n";
        out << "<text" << Attr("x", at) << Attr("y", AXIS_Y - 7) << Attr("text-anchor", "middle") << '>' << tick
            << (tick == 100 ? " %" : "") << "</text>\n";
    }
    out << "</g>\n";
}

// One tile's busy share as a bar in the share column (the busiest tile's in the bound
// colour), its figures in the title. This is the one place the picture reads a tile's busy
// cycles, from TileActivity::busy.
void write_share_bar(std::ostream& out, const TileActivity& tile, std::uint64_t horizon, double top, double height,
                     bool busiest) {
    // The share is a fraction of the horizon, not of the tile's own active time, so bars of
    // different tiles compare directly. The divisor is at least 1 for an empty exchange.
    const double share = static_cast<double>(tile.busy) / static_cast<double>(std::max<std::uint64_t>(horizon, 1));
    // A width of at least half a unit leaves a visible sliver, and a title to hover over, even for
    // a tile with no busy cycles.
    out << "<rect" << Attr("x", SHARE_LEFT) << Attr("y", top) << Attr("width", std::max(SHARE_BAR_WIDTH * share, 0.5))
        << Attr("height", height) << Attr("fill", busiest ? BOUND_COLOUR : SHARE_COLOUR) << "><title>tile "
        << tile.logical << " (physical " << tile.physical << "): busy " << tile.busy << " of " << horizon << " cycles, "
        << percent(tile.busy, horizon) << "</title></rect>\n";
}

// Returns a position in `tiles`, not a tile number. The strict comparison gives a tie to the first
// tile. An empty span also yields 0, which names no element, so callers check for that before they
// index.
std::size_t busiest_of(std::span<const TileActivity> tiles) {
    std::size_t busiest = 0;
    for (std::size_t slot = 1; slot < tiles.size(); ++slot) {
        if (tiles[slot].busy > tiles[busiest].busy) {
            busiest = slot;
        }
    }
    return busiest;
}

// Who takes part in a transfer, for the titles: `transfer 3: 0 -> 736, 64 words`.
std::string transfer_text(std::span<const Transfer> transfers, std::uint32_t index) {
    // The index must lie within `transfers`. The spans made by tile_activity meet this as long as
    // the same transfers are passed to the drawing.
    const Transfer& transfer = transfers[index];
    std::string text = "transfer " + std::to_string(index) + ": " + std::to_string(transfer.sender) + " ->";
    constexpr std::size_t named = 6;
    for (std::size_t r = 0; r < transfer.receivers.size() && r < named; ++r) {
        text += (r == 0 ? " " : ", ") + std::to_string(transfer.receivers[r].tile);
    }
    // A broadcast to many tiles would make the title unwieldy: with 8 receivers, six are named and
    // ` and 2 more` follows.
    if (transfer.receivers.size() > named) {
        text += " and " + std::to_string(transfer.receivers.size() - named) + " more";
    }
    return text + ", " + std::to_string(transfer.count) + (transfer.count == 1 ? " word" : " words");
}

// Draws the lanes; returns the word classes drawn, for the legend.
std::vector<svg::Style> write_lanes(std::ostream& out, std::span<const Transfer> transfers,
                                    const CompiledExchange& exchange, std::span<const TileActivity> tiles, Frame& frame,
                                    std::size_t busiest) {
    // Collected while drawing, so that the legend can leave out the classes that have no bar in
    // this picture.
    std::vector<svg::Style> drawn;
    for (std::size_t lane = 0; lane < tiles.size(); ++lane) {
        const TileActivity& tile = tiles[lane];
        const double top = PLOT_TOP + LANE_HEIGHT * static_cast<double>(lane);
        // Centres the bar in the lane: (22 - 12) / 2 puts it 5 units below the lane's top.
        const double bar_top = top + (LANE_HEIGHT - BAR_HEIGHT) / 2;
        out << "<text" << Attr("x", LABEL_WIDTH - 8) << Attr("y", top + LANE_HEIGHT / 2 + 4)
            << Attr("text-anchor", "end");
        if (lane == busiest) {
            out << Attr("font-weight", "bold") << Attr("fill", BOUND_COLOUR);
        }
        out << ">tile " << tile.logical << (lane == busiest ? " (busiest)" : "") << "</text>\n";
        // The spans go first, as a background; the word bars written afterwards lie over them.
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
        // Words and spans are walked in step, and this position only moves forward. That needs the
        // spans sorted by start, as tile_activity leaves them, and the words in ascending start
        // order.
        std::size_t span = 0;
        for (const ListedWord& word : list_words(program->words)) {
            while (span < tile.spans.size() && tile.spans[span].end <= word.start) {
                ++span;
            }
            // Leaves out words that take no time and words that start outside the spans. With
            // spans 10..20 and 30..40, a word starting at 22 first moves the position past 10..20,
            // then finds the next span beginning at 30 and is skipped as a wait; one starting at
            // 32 is drawn under the second span's transfer.
            if (word.end == word.start || span == tile.spans.size() || tile.spans[span].begin > word.start) {
                continue;
            }
            const DecodedInstruction decoded = decode_instruction(word.word);
            const svg::Style style = svg::style_of(decoded.kind);
            // Styles are compared by name, since several instruction kinds may share one style;
            // each name enters the list once, however many bars use it.
            if (std::ranges::none_of(drawn, [&](const svg::Style& s) { return s.name == style.name; })) {
                drawn.push_back(style);
            }
            out << "<rect" << Attr("x", frame.x(word.start)) << Attr("y", bar_top)
                << Attr("width", std::max(frame.x(word.end) - frame.x(word.start), 0.5)) << Attr("height", BAR_HEIGHT)
                << Attr("fill", style.colour) << Attr("stroke", "#fff") << Attr("stroke-width", "0.5") << "><title>"
                << escaped(transfer_text(transfers, tile.spans[span].transfer)) << ": "
                << escaped(instruction_text(decoded)) << ", cycles " << word.start << ".." << word.end
                << "</title></rect>\n";
        }
        write_share_bar(out, tile, exchange.horizon, bar_top, BAR_HEIGHT, lane == busiest);
        out << "<text" << Attr("x", SHARE_LEFT + SHARE_BAR_WIDTH + 6) << Attr("y", top + LANE_HEIGHT / 2 + 4)
            << "><title>busy " << tile.busy << " of " << exchange.horizon << " cycles</title>"
            << percent(tile.busy, exchange.horizon) << "</text>\n";
    }
    return drawn;
}

// Per column of the grid: cycles busy, and of them cycles sending.
struct Cell {
    // Filled from the same spans as `sending`, so `sending` is never more than this.
    std::uint64_t busy = 0;
    std::uint64_t sending = 0;
};

void write_grid(std::ostream& out, const CompiledExchange& exchange, std::span<const TileActivity> tiles,
                double row_height, std::size_t busiest, std::string_view here) {
    // At least 1, because the column arithmetic below divides by it.
    const std::uint64_t horizon = std::max<std::uint64_t>(exchange.horizon, 1);
    const double column_width = PLOT_WIDTH / GRID_COLUMNS;
    // Multiplying before dividing keeps the borders exact: with a horizon of 1000 they fall at 0,
    // 2, 5, 7, 10 and so on, and border 400 is the horizon itself. Neighbouring columns share a
    // border, so no cycle is lost or counted in two columns.
    const auto column_begin = [&](std::size_t column) { return horizon * column / GRID_COLUMNS; };
    std::vector<Cell> cells(GRID_COLUMNS);
    for (std::size_t row = 0; row < tiles.size(); ++row) {
        const TileActivity& tile = tiles[row];
        // The cells are reused from row to row; without this reset a tile would inherit the busy
        // cycles of the tiles above it.
        std::fill(cells.begin(), cells.end(), Cell{});
        for (const TileActivity::Span& span : tile.spans) {
            const std::uint64_t end = std::min(span.end, horizon);
            // Starts at the column that can hold the span's first cycle instead of at 0, and stops
            // at the first column beginning at or after its end. A span that begins past the
            // horizon starts beyond the last column and adds nothing.
            for (std::size_t column = span.begin * GRID_COLUMNS / horizon;
                 column < GRID_COLUMNS && column_begin(column) < end; ++column) {
                const std::uint64_t from = std::max(span.begin, column_begin(column));
                const std::uint64_t to = std::min(end, column_begin(column + 1));
                // Rounding can pick a start column that ends exactly where the span begins. With a
                // horizon of 1000, cycle 7 gives column 2, which covers 5..7, so nothing is added
                // there and column 3 takes over.
                if (to > from) {
                    cells[column].busy += to - from;
                    // Sending cycles are counted within the busy ones, not beside them, so that
                    // the shade can weigh one against the other.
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
            // With a horizon under 400 some columns contain no whole cycle; these stay blank, as
            // do columns in which the tile is not busy.
            if (cells[column].busy == 0 || length == 0) {
                return {};
            }
            const auto level =
                std::min<std::size_t>(3, static_cast<std::size_t>(4 * cells[column].busy / (length + 1)));
            // Sending needs a strict majority: of 10 busy cycles, 6 sending give an orange shade,
            // while 5 still give a blue one.
            return 2 * cells[column].sending > cells[column].busy ? SEND_SHADES[level] : RECEIVE_SHADES[level];
        };
        // Runs one step past the last column, because a run is written only when it ends; the
        // extra step flushes the run that reaches the right edge. The cells are not read at that
        // step.
        for (std::size_t column = 0; column <= GRID_COLUMNS; ++column) {
            const std::string_view shade = column < GRID_COLUMNS ? shade_of(column) : std::string_view{};
            if (column == GRID_COLUMNS || shade != run_shade) {
                // An empty shade marks a blank stretch, which gets no rectangle, so the background
                // shows through.
                if (!run_shade.empty()) {
                    out << "<rect" << Attr("x", LABEL_WIDTH + column_width * static_cast<double>(run)) << Attr("y", top)
                        << Attr("width", column_width * static_cast<double>(column - run)) << Attr("height", row_height)
                        << Attr("fill", run_shade) << "/>\n";
                }
                run = column;
                run_shade = shade;
            }
        }
        write_share_bar(out, tile, exchange.horizon, top, row_height, row == busiest);
    }
    // Tile numbers down the side, and the busiest tile pointed out.
    const std::size_t every = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(16 / row_height)));
    for (std::size_t row = 0; row < tiles.size(); row += every) {
        out << "<text" << Attr("x", LABEL_WIDTH - 8) << Attr("y", PLOT_TOP + row_height * static_cast<double>(row) + 4)
            << Attr("text-anchor", "end") << Attr("font-size", "9") << ">tile " << tiles[row].logical << "</text>\n";
    }
    // The middle of the busiest row. The marker is needed because that row may be one of those
    // left without a label.
    const double busiest_y = PLOT_TOP + row_height * (static_cast<double>(busiest) + 0.5);
    // A small triangle with its tip 2 units left of the plot, pointing right at the row.
    out << "<path" << Attr("d", concat("M", number(LABEL_WIDTH - 2), ' ', number(busiest_y), " l-6 -4 v8 z"))
        << Attr("fill", BOUND_COLOUR) << "/>\n";
    out << "<text" << Attr("x", SHARE_LEFT + SHARE_BAR_WIDTH + 6) << Attr("y", busiest_y + 4)
        << Attr("fill", BOUND_COLOUR) << ">busiest" << here << ": tile " << tiles[busiest].logical << ", "
        << percent(tiles[busiest].busy, exchange.horizon) << "</text>\n";
}

}  // namespace

// Gives one entry per program, in the order of `exchange.programs`, including tiles that end up
// without spans. Spans come from timing each transfer on its own and shifting it to its compiled
// send cycle; the busy and idle counts are filled in afterwards from the statistics.
std::vector<TileActivity> tile_activity(const Topology& topology, std::span<const Transfer> transfers,
                                        const CompiledExchange& exchange) {
    std::vector<TileActivity> tiles(exchange.programs.size());
    // Maps a logical tile number to its position in `tiles`. The number of programs, one past the
    // last position, stands for a tile that has no program.
    std::vector<std::size_t> slot_of(topology.tile_count(), exchange.programs.size());
    for (std::size_t slot = 0; slot < tiles.size(); ++slot) {
        tiles[slot].logical = exchange.programs[slot].logical;
        tiles[slot].physical = exchange.programs[slot].physical;
        if (tiles[slot].logical < slot_of.size()) {  // a program of another topology, made by hand
            slot_of[tiles[slot].logical] = slot;
        }
    }
    TimedTransfer timed;
    // Stops at the shorter of the two lists, since a transfer can be placed only if it has a send
    // cycle.
    for (std::size_t index = 0; index < transfers.size() && index < exchange.send_cycles.size(); ++index) {
        const auto id = static_cast<std::uint32_t>(index);
        if (!time_transfer(topology, transfers, id, timed)) {
            continue;  // a compiled exchange holds only transfers the compiler takes
        }
        // The shift from the transfer's own clock to the exchange's. If sending starts at 5 on its
        // own clock and is compiled to cycle 105, the offset is 100 and a span of 2..30 becomes
        // 102..130. Signed, because a transfer's send_start may be greater than its send cycle.
        const std::int64_t offset = std::int64_t{exchange.send_cycles[index]} - timed.send_start;
        for (std::size_t role = 0; role < timed.spans.size(); ++role) {
            const RoleSpan& span = timed.spans[role];
            if (slot_of[span.tile] < tiles.size()) {
                // Times below 0 are cut to 0 before the cast, which would otherwise turn them into
                // huge unsigned cycles. Role 0 is the sender, so only its span is marked as
                // sending.
                tiles[slot_of[span.tile]].spans.push_back(
                    {static_cast<std::uint64_t>(std::max<std::int64_t>(offset + span.begin, 0)),
                     static_cast<std::uint64_t>(std::max<std::int64_t>(offset + span.end, 0)), id, role == 0});
            }
        }
    }
    // Spans arrive in transfer order, not in time order. The walk over the words in write_lanes
    // and the search for gaps in write_idle both rely on this sort.
    for (TileActivity& tile : tiles) {
        std::sort(tile.spans.begin(), tile.spans.end(),
                  [](const TileActivity::Span& a, const TileActivity::Span& b) { return a.begin < b.begin; });
    }
    // Busy and idle cycles as the library defines them for every front end.
    if (const auto statistics = exchange_statistics(topology, transfers, exchange)) {
        // Matched by position, so the statistics must list tiles in the order of the programs. If
        // no statistics come back, both counts stay 0.
        for (std::size_t slot = 0; slot < tiles.size(); ++slot) {
            tiles[slot].busy = statistics->tiles[slot].busy;
            tiles[slot].idle = statistics->tiles[slot].idle;
        }
    }
    return tiles;
}

namespace {

// The idle time of the busiest tile: every stretch of its row's time, up to the horizon,
// that none of its spans holds, marked over its lane or row, each with its cycles (they add
// up to TileActivity::idle).
void write_idle(std::ostream& out, const Frame& frame, const TileActivity& tile, std::uint64_t horizon, double top,
                double height, std::string_view here) {
    // The first cycle not yet covered by a span or marked as idle. With spans 10..20, 15..18 and
    // 30..40 and a horizon of 50, the marks are 0..10, 20..30 and 40..50, 30 idle cycles together.
    std::uint64_t from = 0;
    const auto mark = [&](std::uint64_t to) {
        if (to > from) {
            out << "<rect" << Attr("class", "idle") << Attr("x", frame.x(from)) << Attr("y", top)
                << Attr("width", std::max(frame.x(to) - frame.x(from), 0.5)) << Attr("height", height)
                << Attr("fill", IDLE_COLOUR) << Attr("fill-opacity", "0.35") << "><title>idle on the busiest tile"
                << here << ", cycles " << from << ".." << to << " (" << to - from
                << (to - from == 1 ? " cycle" : " cycles") << ")</title></rect>\n";
        }
    };
    for (const TileActivity::Span& span : tile.spans) {
        mark(std::min(span.begin, horizon));
        // The maximum keeps a short span inside a longer one from moving this back and marking
        // busy time as idle.
        from = std::max(from, std::min(span.end, horizon));
    }
    // The stretch after the last span; for a tile without spans this marks the whole time up to
    // the horizon.
    mark(horizon);
}

}  // namespace

void write_exchange_svg(std::ostream& out, const std::string& title, std::span<const Transfer> transfers,
                        const CompiledExchange& exchange, std::span<const TileActivity> tiles, bool zoomed) {
    const bool lanes = tiles.size() <= MAX_EXCHANGE_LANES;
    // Grid rows share 736 units in whole units, between 1 and 8 each: 49 tiles would get 15 and
    // are held to 8, 100 tiles get 7, and 1472 tiles get 1, which makes the plot taller than 736.
    const double row_height =
        lanes ? LANE_HEIGHT
              : std::clamp(std::floor(GRID_HEIGHT / static_cast<double>(std::max<std::size_t>(tiles.size(), 1))), 1.0,
                           8.0);
    // An empty selection counts as one lane, which leaves room for the message written in place of
    // the tiles.
    const double plot_bottom = PLOT_TOP + row_height * static_cast<double>(std::max<std::size_t>(tiles.size(), 1));
    // The grid reserves more room on the right, because its label there names the busiest tile as
    // well as its share.
    const double width = SHARE_LEFT + SHARE_BAR_WIDTH + (lanes ? SHARE_TEXT_WIDTH : 170);
    constexpr double legend_rows = 3;
    // Leaves space for the two lines of labels at 18 and 30 units below the plot.
    const double legend_top = plot_bottom + 42;
    const double height = legend_top + LEGEND_LINE * legend_rows + 8;
    // In a zoom the busiest tile is the busiest of those drawn: "the busiest tile here".
    const std::string_view here = zoomed ? " here" : "";
    svg::open_document(out, width, height);
    out << "<text" << Attr("x", LABEL_WIDTH) << Attr("y", "18") << Attr("font-size", "13")
        << Attr("font-weight", "bold") << '>' << escaped(title) << "</text>\n";
    Frame frame(out, exchange.horizon, plot_bottom);
    frame.axis(lanes);
    // Comes before the tiles, so that the share bars cover the scale's lines and not the other way
    // round.
    write_share_scale(out, plot_bottom);
    const std::size_t busiest = tiles.empty() ? 0 : busiest_of(tiles);
    std::vector<svg::Style> classes;
    if (tiles.empty()) {
        out << "<text" << Attr("x", LABEL_WIDTH + PLOT_WIDTH / 2) << Attr("y", PLOT_TOP + LANE_HEIGHT / 2 + 4)
            << Attr("text-anchor", "middle") << ">no tile of the exchange here</text>\n";
    } else if (lanes) {
        classes = write_lanes(out, transfers, exchange, tiles, frame, busiest);
    } else {
        write_grid(out, exchange, tiles, row_height, busiest, here);
    }
    if (!tiles.empty()) {
        // Comes after the tiles, so that the translucent marks tint the lane or row instead of
        // being hidden behind it.
        write_idle(out, frame, tiles[busiest], exchange.horizon, PLOT_TOP + row_height * static_cast<double>(busiest),
                   row_height, here);
        const std::uint64_t idle = tiles[busiest].idle;
        // Shares its height with the horizon's label; this text starts at the left edge of the
        // plot and that one ends at the right.
        out << "<text" << Attr("x", LABEL_WIDTH) << Attr("y", plot_bottom + 18) << Attr("fill", IDLE_COLOUR)
            << ">idle on the busiest tile" << here << " (" << tiles[busiest].logical << "): " << idle
            << (idle == 1 ? " cycle" : " cycles") << "</text>\n";
    }
    // Written after the cells and bars, so that both marker lines stay visible across the whole
    // plot.
    frame.bounds(exchange.lower_bound);
    // The legend, below the plot: every colour drawn above, by name.
    out << "<g" << Attr("class", "legend") << ">\n";
    const auto row_top = [&](int row) { return legend_top + LEGEND_LINE * row; };
    double left = LABEL_WIDTH;
    if (lanes) {
        // The word classes in their usual order, those drawn.
        for (const svg::Style& style : {svg::DELAY_STYLE, svg::SEND_STYLE, svg::SEND_OFF_STYLE, svg::PIC_STYLE,
                                        svg::XPIC_STYLE, svg::OTHER_STYLE}) {
            // The position advances only for a class that was drawn, so the row has no gaps.
            if (std::ranges::any_of(classes, [&](const svg::Style& s) { return s.name == style.name; })) {
                frame.swatch(left, row_top(0), style.colour, style.name);
                left += LEGEND_ITEM;
            }
        }
        frame.swatch(LABEL_WIDTH, row_top(1), SEND_SPAN_COLOUR, "sending row");
        frame.swatch(LABEL_WIDTH + LEGEND_ITEM, row_top(1), RECEIVE_SPAN_COLOUR, "receiving row");
    } else {
        // The grid's shades: busy share of a cell, receiving (blue) or mostly sending (orange).
        const std::array<std::string_view, 4> shares{"< 25 %", "< 50 %", "< 75 %", "75 % or more"};
        for (std::size_t row = 0; row < 2; ++row) {
            out << "<text" << Attr("x", LABEL_WIDTH - 8) << Attr("y", row_top(static_cast<int>(row)) + 9)
                << Attr("text-anchor", "end") << '>' << (row == 0 ? "busy, receiving" : "busy, mostly sending")
                << "</text>\n";
            for (std::size_t level = 0; level < shares.size(); ++level) {
                frame.swatch(LABEL_WIDTH + LEGEND_ITEM * static_cast<double>(level), row_top(static_cast<int>(row)),
                             row == 0 ? RECEIVE_SHADES[level] : SEND_SHADES[level], shares[level]);
            }
        }
    }
    const double third = row_top(2);
    frame.swatch(LABEL_WIDTH, third, SHARE_COLOUR, "busy share");
    frame.swatch(LABEL_WIDTH + LEGEND_ITEM, third, BOUND_COLOUR, concat("busiest tile", here));
    frame.swatch(LABEL_WIDTH + 2 * LEGEND_ITEM, third, IDLE_COLOUR, concat("idle on the busiest tile", here));
    // Starts at the fifth place, not the fourth: the idle label before it is too long for a single
    // item's width.
    frame.line_swatch(LABEL_WIDTH + 4 * LEGEND_ITEM, third, BOUND_COLOUR, "1 2", "lower bound");
    frame.line_swatch(LABEL_WIDTH + 5 * LEGEND_ITEM, third, HORIZON_COLOUR, "4 3", "horizon");
    // Closes the legend group and the document that open_document began; nothing may be written to
    // the picture after this.
    out << "</g>\n</svg>\n";
}

// Sorting must come first, since unique drops only neighbouring duplicates: 5, 3, 5 becomes 3, 5,
// 5 and then 3, 5. Both holds() and text() depend on the result being ascending and free of
// repeats.
TileZoom::TileZoom(std::vector<std::uint16_t> tiles) : tiles_(std::move(tiles)) {
    std::ranges::sort(tiles_);
    const auto repeated = std::ranges::unique(tiles_);
    tiles_.erase(repeated.begin(), repeated.end());
}

TileZoom TileZoom::range(std::uint16_t first, std::uint16_t last) {
    std::vector<std::uint16_t> tiles;
    // The counter is wider than a tile number, so that the loop ends even when `last` is 65535; a
    // 16-bit counter would wrap to 0 and go on forever.
    for (std::uint32_t tile = first; tile <= last; ++tile) {
        tiles.push_back(static_cast<std::uint16_t>(tile));
    }
    return TileZoom(std::move(tiles));
}

// A binary search, valid because the constructor sorts the tiles and nothing changes them later.
bool TileZoom::holds(std::uint16_t tile) const { return std::ranges::binary_search(tiles_, tile); }

std::string TileZoom::text() const {
    // Runs of consecutive tiles, each as first and last.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> runs;
    for (const std::uint16_t tile : tiles_) {
        // The sum is computed as int, so a run ending at 65535 does not wrap around to match tile
        // 0.
        if (!runs.empty() && runs.back().second + 1 == tile) {
            runs.back().second = tile;
        } else {
            runs.emplace_back(tile, tile);
        }
    }
    constexpr std::size_t most_runs = 6;
    // Exactly 6 runs are all written out; from 7 on, only 5 are, and the closing count takes the
    // place of the sixth.
    const std::size_t shown = runs.size() > most_runs ? most_runs - 1 : runs.size();
    std::string text = tiles_.size() == 1 ? "tile " : "tiles ";
    std::size_t named = 0;
    for (std::size_t r = 0; r < shown; ++r) {
        const auto [first, last] = runs[r];
        text += concat(r == 0 ? "" : ", ", std::to_string(first),
                       first == last ? std::string() : concat("..", std::to_string(last)));
        // Counts tiles, not runs, for the remainder below: 0..3, 8 and 10..12 add 4, 1 and 3,
        // making 8.
        named += std::size_t{last} - first + 1U;
    }
    if (shown < runs.size()) {
        text += concat(" and ", std::to_string(tiles_.size() - named), " more");
    }
    return text;
}

// The horizon and the bounds are read straight from `exchange`; only the two counts come from the
// caller, and each takes its singular form at 1. The suffix ` (optimal)` appears only when
// proven_optimal() holds.
std::string exchange_title(std::size_t transfers, std::size_t tiles, const CompiledExchange& exchange) {
    return concat("exchange of ", std::to_string(transfers), transfers == 1 ? " transfer" : " transfers", " among ",
                  std::to_string(tiles), tiles == 1 ? " tile" : " tiles", ": horizon ",
                  std::to_string(exchange.horizon), ", lower bound ", std::to_string(exchange.lower_bound),
                  ", strong lower bound ", std::to_string(exchange.strong_lower_bound), ", certified bound ",
                  std::to_string(exchange.certified_bound), exchange.proven_optimal() ? " (optimal)" : "");
}

void write_exchange_picture(std::ostream& out, const Topology& topology, std::span<const Transfer> transfers,
                            const CompiledExchange& exchange, const TileZoom* zoom) {
    // Computed for the whole exchange even in a zoom, so that the title keeps the full tile count
    // and the spans include transfers to and from tiles outside the zoom.
    const std::vector<TileActivity> tiles = tile_activity(topology, transfers, exchange);
    std::string title = exchange_title(transfers.size(), tiles.size(), exchange);
    if (zoom == nullptr) {
        write_exchange_svg(out, title, transfers, exchange, tiles, false);
        return;
    }
    std::vector<TileActivity> shown;
    // Copying keeps the programs' order, so the rows of a zoom follow the same order as in the
    // full picture, whatever order the zoom was given in.
    std::ranges::copy_if(tiles, std::back_inserter(shown),
                         [&](const TileActivity& tile) { return zoom->holds(tile.logical); });
    title += "; ";
    title += zoom->text();
    write_exchange_svg(out, title, transfers, exchange, shown, true);
}

}  // namespace vandrel::tool
