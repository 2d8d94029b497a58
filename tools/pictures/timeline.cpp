/*
 * Turns a plan's tile rows into one SVG page, in two passes over the words: the first finds the
 * latest end cycle, which fixes the horizontal scale, and the second draws the lanes.
 * `write_timeline_svg` computes the layout and then drives a `Picture`, which holds the output
 * stream and the scale. The drawing methods write straight to that stream, so the order of calls
 * is the order of the document, and later shapes cover earlier ones.
 */
#include "timeline.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string_view>

#include "svg.hpp"
#include "text.hpp"
#include "vandrel/encoding.hpp"

namespace vandrel::tool {

using files::concat;

namespace {

// Geometry, in SVG user units (pixels).
constexpr double LABEL_WIDTH = 150;
constexpr double PLOT_WIDTH = 800;
// Label column, plot and margin add up to a page 150 + 800 + 30 = 980 units wide.
constexpr double RIGHT_MARGIN = 30;
constexpr double AXIS_Y = 50;  // the axis line; tick labels stand above it
constexpr double LANES_TOP = 58;
constexpr double LANE_HEIGHT = 24;
// Centred in a lane, this leaves (24 - 14) / 2 = 5 units free above and below a bar.
constexpr double BAR_HEIGHT = 14;
// Seven items (five classes, receive cycle, horizon) end at 150 + 7 * 118 = 976, just inside the
// page; an eighth would run off it.
constexpr double LEGEND_ITEM_WIDTH = 118;
// For a horizon of 1000, a step of 100 gives 1000 / 100 = 10, over 8, so the step becomes 200,
// with ticks at 0, 200, ... 1000.
constexpr std::uint64_t TARGET_TICKS = 8;

using svg::Attr;
using svg::escaped;
using svg::number;
using svg::Style;

// `OTHER_STYLE` is left out, so a bar in that colour would have no legend entry.
constexpr std::array<Style, 5> LEGEND_STYLES{svg::DELAY_STYLE, svg::SEND_STYLE, svg::SEND_OFF_STYLE, svg::PIC_STYLE,
                                             svg::XPIC_STYLE};
constexpr std::string_view RECEIVE_COLOUR = svg::RECEIVE_COLOUR;

// Keeps a reference to the stream, which must outlive the picture.
class Picture {
public:
    // A plan without timed words has horizon 0; raising it to 1 keeps `x` from dividing by zero.
    Picture(std::ostream& out, std::uint64_t horizon) : out_(out), horizon_(std::max<std::uint64_t>(horizon, 1)) {}

    // Cycle 0 falls on the left edge of the plot and the horizon on its right edge: with horizon
    // 400, cycle 100 is at 150 + 800 * 100 / 400 = 350.
    [[nodiscard]] double x(std::uint64_t cycle) const {
        return LABEL_WIDTH + PLOT_WIDTH * static_cast<double>(cycle) / static_cast<double>(horizon_);
    }

    // Static, because the page height is needed before a picture exists. Given the number of
    // lanes, it returns the bottom of the last one: for 2 lanes, 58 + 2 * 24 = 106.
    static double lane_top(std::size_t lane) { return LANES_TOP + LANE_HEIGHT * static_cast<double>(lane); }

    void axis(double lanes_bottom) {
        svg::write_axis(
            out_, [this](std::uint64_t cycle) { return x(cycle); }, horizon_, AXIS_Y, LABEL_WIDTH - 8, lanes_bottom,
            TARGET_TICKS);
    }

    void label(std::size_t lane, std::string_view text) {
        // The y of an SVG text is its baseline, so 4 units below the middle of the lane makes the
        // letters look centred.
        out_ << "<text" << Attr("x", LABEL_WIDTH - 8) << Attr("y", lane_top(lane) + LANE_HEIGHT / 2 + 4)
             << Attr("text-anchor", "end") << '>' << escaped(text) << "</text>\n";
    }

    void bars(std::size_t lane, std::span<const std::uint32_t> words) {
        const double top = lane_top(lane) + (LANE_HEIGHT - BAR_HEIGHT) / 2;
        for (const ListedWord& w : list_words(words)) {
            // A word that takes no cycles has no extent on the timeline and gets no bar.
            if (w.end == w.start) {
                continue;
            }
            const DecodedInstruction d = decode_instruction(w.word);
            const double left = x(w.start);
            // The minimum width keeps short words visible: at horizon 8000 one cycle is only 0.1
            // units wide.
            out_ << "<rect" << Attr("x", left) << Attr("y", top) << Attr("width", std::max(x(w.end) - left, 0.5))
                 << Attr("height", BAR_HEIGHT) << Attr("fill", svg::style_of(d.kind).colour) << Attr("stroke", "#fff")
                 << Attr("stroke-width", "0.5") << "><title>" << w.start << ".." << w.end << ": "
                 << escaped(instruction_text(d)) << "</title></rect>\n";
        }
    }

    void receive_mark(std::size_t lane, std::uint64_t cycle) {
        const double at = x(cycle);
        const double top = lane_top(lane);
        // The group makes the title apply to both the line and the marker on top of it.
        out_ << "<g" << Attr("class", "receive") << "><title>receive cycle " << cycle << "</title>";
        svg::open_line(out_, at, top + 1, at, top + LANE_HEIGHT - 1, RECEIVE_COLOUR);
        out_ << Attr("stroke-width", "2") << "/>";
        // A triangle pointing down: from 4 units left of the cycle, 8 across, then back 4 and down
        // 5, so its tip is on the cycle.
        out_ << "<path" << Attr("d", concat("M", number(at - 4), ' ', number(top), " h8 l-4 5 z"))
             << Attr("fill", RECEIVE_COLOUR) << "/></g>\n";
    }

    // The hidden receivers' receive cycles, as one band from the earliest to the latest.
    void receive_band(std::size_t lane, std::uint64_t first, std::uint64_t last) {
        const double top = lane_top(lane) + (LANE_HEIGHT - BAR_HEIGHT) / 2;
        // One extra unit on each side leaves a band 2 units wide when both cycles are equal. The
        // caller ensures `first <= last`, or the width could go negative.
        out_ << "<rect" << Attr("x", x(first) - 1) << Attr("y", top) << Attr("width", x(last) - x(first) + 2)
             << Attr("height", BAR_HEIGHT) << Attr("fill", RECEIVE_COLOUR) << Attr("fill-opacity", "0.35")
             << "><title>receive cycles " << first << ".." << last << "</title></rect>\n";
    }

    void horizon(double lanes_bottom) {
        const double at = x(horizon_);
        svg::open_line(out_, at, AXIS_Y, at, lanes_bottom + 6, "#000");
        out_ << Attr("stroke-dasharray", "4 3") << "/>\n";
        // Anchored at its end, the caption grows to the left; the margin to the right is too
        // narrow for it.
        out_ << "<text" << Attr("x", at) << Attr("y", lanes_bottom + 18) << Attr("text-anchor", "end") << ">horizon "
             << horizon_ << "</text>\n";
    }

    void legend(double top) {
        double left = LABEL_WIDTH;
        out_ << "<g" << Attr("class", "legend") << ">\n";
        for (const Style& style : LEGEND_STYLES) {
            out_ << "<rect" << Attr("x", left) << Attr("y", top) << Attr("width", "14") << Attr("height", "10")
                 << Attr("fill", style.colour) << "/>";
            legend_text(left, top, style.name);
            left += LEGEND_ITEM_WIDTH;
        }
        // The line stands at the middle of the space that a 14-unit colour box takes in the other
        // items.
        svg::open_line(out_, left + 7, top - 2, left + 7, top + 12, RECEIVE_COLOUR);
        out_ << Attr("stroke-width", "2") << "/>";
        legend_text(left, top, "receive cycle");
        left += LEGEND_ITEM_WIDTH;
        svg::open_line(out_, left + 7, top - 2, left + 7, top + 12, "#000");
        out_ << Attr("stroke-dasharray", "4 3") << "/>";
        legend_text(left, top, "horizon");
        out_ << "</g>\n";
    }

private:
    // Writes `text` unescaped, so it must hold no markup characters; the names passed here have
    // none.
    void legend_text(double left, double top, std::string_view text) {
        out_ << "<text" << Attr("x", left + 19) << Attr("y", top + 9) << '>' << text << "</text>\n";
    }

    std::ostream& out_;
    // At least 1.
    std::uint64_t horizon_;
};

std::string lane_label(const TileRow& tile) {
    std::string text = "tile " + std::to_string(tile.logical);
    if (tile.role == "sender") {
        text += " (sender)";
    }
    return text;
}

}  // namespace

void write_timeline_svg(std::ostream& out, const std::string& title, std::span<const TileRow> tiles) {
    std::uint64_t horizon = 0;
    // Takes in the tiles that get no lane of their own, so the scale and the horizon stand for the
    // whole plan.
    for (const TileRow& tile : tiles) {
        horizon = std::max(horizon, horizon_of(list_words(tile.words)));
    }
    const bool summarised = tiles.size() > MAX_TIMELINE_LANES;
    // With 64 tiles each has its lane; with 65, 63 are drawn and the last lane stands for the
    // other 2.
    const std::size_t drawn = summarised ? MAX_TIMELINE_LANES - 1 : tiles.size();
    const std::size_t lanes = summarised ? MAX_TIMELINE_LANES : tiles.size();
    const double lanes_bottom = Picture::lane_top(lanes);
    const double width = LABEL_WIDTH + PLOT_WIDTH + RIGHT_MARGIN;
    // The 56 units below the lanes hold the horizon caption (baseline at 18) and the legend (from
    // 32).
    const double height = lanes_bottom + 56;

    svg::open_document(out, width, height);
    out << "<text" << Attr("x", LABEL_WIDTH) << Attr("y", "18") << Attr("font-size", "13")
        << Attr("font-weight", "bold") << '>' << escaped(title) << "</text>\n";

    Picture picture(out, horizon);
    picture.axis(lanes_bottom);
    for (std::size_t lane = 0; lane < drawn; ++lane) {
        const TileRow& tile = tiles[lane];
        picture.label(lane, lane_label(tile));
        picture.bars(lane, tile.words);
        if (tile.receive_cycle) {
            picture.receive_mark(lane, *tile.receive_cycle);
        }
    }
    if (summarised) {
        const std::span<const TileRow> hidden = tiles.subspan(drawn);
        picture.label(drawn, concat("+", std::to_string(hidden.size()), " more tiles"));
        // Starting from the opposite extremes leaves `first > last` when no hidden tile has a
        // receive cycle, and then no band is drawn.
        std::uint64_t first = UINT64_MAX;
        std::uint64_t last = 0;
        for (const TileRow& tile : hidden) {
            if (tile.receive_cycle) {
                first = std::min(first, *tile.receive_cycle);
                last = std::max(last, *tile.receive_cycle);
            }
        }
        if (first <= last) {
            picture.receive_band(drawn, first, last);
        }
    }
    // Drawn after the lanes, so that the dashed line stays visible over the bars.
    picture.horizon(lanes_bottom);
    picture.legend(lanes_bottom + 32);
    out << "</svg>\n";
}

}  // namespace vandrel::tool
