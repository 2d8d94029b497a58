/*
 * Draws the rows of a plan as an SVG timeline, with one lane per tile and cycles running from left
 * to right. write_timeline_svg finds the longest row, writes the document frame and then drives a
 * Picture, which holds the output stream and the horizon that scales cycles to x positions. SVG
 * paints later elements over earlier ones, so the order of the calls matters: background and grid
 * first, then labels, bars and receive marks, with the horizon line and the legend last. Lanes are
 * stacked from LANES_TOP down, and everything below them is placed relative to the bottom of the
 * last lane.
 */
#include "timeline.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string_view>

#include "vandrel/encoding.hpp"

namespace vandrel::tool {
namespace {

// Geometry, in SVG user units (pixels).
constexpr double LABEL_WIDTH = 150;
// The longest row fills this width whatever its length, so the scale differs between pictures.
// With the label column and the right margin the picture is 150 + 800 + 30 = 980 units wide.
constexpr double PLOT_WIDTH = 800;
constexpr double RIGHT_MARGIN = 30;
constexpr double AXIS_Y = 50;  // the axis line; tick labels stand above it
constexpr double LANES_TOP = 58;
constexpr double LANE_HEIGHT = 24;
constexpr double BAR_HEIGHT = 14;
// The legend holds seven items: five styles, the receive cycle and the horizon. From x = 150 they
// end at 150 + 7 * 118 = 976, just within the width of 980, so another item or a wider one needs a
// new layout.
constexpr double LEGEND_ITEM_WIDTH = 118;
constexpr std::uint64_t TARGET_TICKS = 8;

struct Style {
    std::string_view name;
    std::string_view colour;
};

constexpr Style DELAY_STYLE{"delay", "#a6a6a6"};
constexpr Style SEND_STYLE{"send", "#1f77b4"};
constexpr Style SEND_OFF_STYLE{"send-off", "#7fb8e0"};
constexpr Style PIC_STYLE{"PIC delay", "#ff7f0e"};
constexpr Style XPIC_STYLE{"XPIC delay", "#2ca02c"};
constexpr Style OTHER_STYLE{"other", "#9467bd"};
constexpr std::string_view RECEIVE_COLOUR = "#d62728";

// OTHER_STYLE has no entry here, so a bar in that colour would go unexplained by the legend.
constexpr std::array<Style, 5> LEGEND_STYLES{DELAY_STYLE, SEND_STYLE, SEND_OFF_STYLE, PIC_STYLE, XPIC_STYLE};

Style style_of(InstructionClass kind) {
    switch (kind) {
        case InstructionClass::Delay:
            return DELAY_STYLE;
        case InstructionClass::Send:
            return SEND_STYLE;
        case InstructionClass::SendOff:
            return SEND_OFF_STYLE;
        case InstructionClass::PicDelay:
            return PIC_STYLE;
        case InstructionClass::XpicDelay:
            return XPIC_STYLE;
        default:
            return OTHER_STYLE;  // no other class advances; kept for safety
    }
}

// Numbers in the document have one decimal at most, so the output is the same everywhere.
std::string number(double value) {
    // The length snprintf returns is used as it is, so the value must print in fewer than 32
    // characters, as picture coordinates do.
    std::array<char, 32> text{};
    const int length = std::snprintf(text.data(), text.size(), "%.1f", value);
    std::string_view written(text.data(), static_cast<std::size_t>(length));
    // Whole numbers lose their decimal: 350 is written as "350", not "350.0", while 12.34 becomes
    // "12.3".
    if (written.ends_with(".0")) {
        written.remove_suffix(2);
    }
    return std::string(written);
}

// Replaces the characters that are special in XML text and double-quoted attributes. Working in
// one pass over the input keeps the ampersands of inserted entities from being escaped again.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A tick step of 1, 2 or 5 times a power of ten giving at most TARGET_TICKS + 1 ticks.
std::uint64_t tick_step(std::uint64_t horizon) {
    // Tries 1, 2, 5, 10, 20, 50 and so on, and takes the first step that is coarse enough. For a
    // horizon of 100 the step 10 still gives 10 intervals, so 20 is chosen, with ticks at 0, 20,
    // 40, 60, 80 and 100.
    std::uint64_t magnitude = 1;
    while (true) {
        for (const std::uint64_t factor : {1U, 2U, 5U}) {
            const std::uint64_t step = factor * magnitude;
            // Integer division counts the ticks after zero: a horizon of 89 with step 10 gives 8,
            // which with the tick at 0 makes the nine allowed.
            if (horizon / step <= TARGET_TICKS) {
                return step;
            }
        }
        magnitude *= 10;
    }
}

// Writes the parts of the drawing to a stream it refers to but does not own, so the stream must
// outlive it. Nothing is buffered: each call adds its elements at once, in call order.
class Picture {
public:
    // At least 1, because x divides by the horizon and a plan whose rows take no cycles would
    // otherwise divide by zero.
    Picture(std::ostream& out, std::uint64_t horizon) : out_(out), horizon_(std::max<std::uint64_t>(horizon, 1)) {}

    // Maps a cycle linearly onto the plot: with a horizon of 200, cycle 50 lies at 150 + 800 * 50
    // / 200 = 350.
    [[nodiscard]] double x(std::uint64_t cycle) const {
        return LABEL_WIDTH + PLOT_WIDTH * static_cast<double>(cycle) / static_cast<double>(horizon_);
    }

    // Also gives the bottom of the lanes when passed their count: two lanes end at 58 + 2 * 24 =
    // 106.
    static double lane_top(std::size_t lane) { return LANES_TOP + LANE_HEIGHT * static_cast<double>(lane); }

    void axis(double lanes_bottom) {
        out_ << "<g class=\"axis\">\n";
        out_ << "<line x1=\"" << number(x(0)) << "\" y1=\"" << number(AXIS_Y) << "\" x2=\"" << number(x(horizon_))
             << "\" y2=\"" << number(AXIS_Y) << "\" stroke=\"#000\"/>\n";
        const std::uint64_t step = tick_step(horizon_);
        // The last tick can fall short of the horizon, as 80 does for 89; the dashed line drawn by
        // horizon() marks the true end.
        for (std::uint64_t tick = 0; tick <= horizon_; tick += step) {
            const std::string at = number(x(tick));
            // The pale grid line runs down through the lanes. Since axis is called before the bars
            // are drawn, the bars cover it.
            out_ << "<line x1=\"" << at << "\" y1=\"" << number(AXIS_Y) << "\" x2=\"" << at << "\" y2=\""
                 << number(lanes_bottom) << "\" stroke=\"#e4e4e4\"/>\n";
            out_ << "<line x1=\"" << at << "\" y1=\"" << number(AXIS_Y - 4) << "\" x2=\"" << at << "\" y2=\""
                 << number(AXIS_Y) << "\" stroke=\"#000\"/>\n";
            out_ << "<text x=\"" << at << "\" y=\"" << number(AXIS_Y - 7) << "\" text-anchor=\"middle\">" << tick
                 << "</text>\n";
        }
        out_ << "<text x=\"" << number(LABEL_WIDTH - 8) << "\" y=\"" << number(AXIS_Y - 7)
             << "\" text-anchor=\"end\">cycle</text>\n";
        out_ << "</g>\n";
    }

    void label(std::size_t lane, std::string_view text) {
        out_ << "<text x=\"" << number(LABEL_WIDTH - 8) << "\" y=\"" << number(lane_top(lane) + LANE_HEIGHT / 2 + 4)
             << "\" text-anchor=\"end\">" << escaped(text) << "</text>\n";
    }

    // Draws one rectangle for each word that takes time, from its start to its end cycle, with the
    // decoded instruction as the tooltip.
    void bars(std::size_t lane, std::span<const std::uint32_t> words) {
        const double top = lane_top(lane) + (LANE_HEIGHT - BAR_HEIGHT) / 2;
        for (const ListedWord& w : list_words(words)) {
            // A word that advances no cycles has no extent on the time axis; without this test the
            // minimum width below would still give it a visible sliver.
            if (w.end == w.start) {
                continue;
            }
            const DecodedInstruction d = decode_instruction(w.word);
            const double left = x(w.start);
            out_ << "<rect x=\"" << number(left) << "\" y=\"" << number(top) << "\" width=\""
                 << number(std::max(x(w.end) - left, 0.5)) << "\" height=\"" << number(BAR_HEIGHT) << "\" fill=\""
                 << style_of(d.kind).colour << "\" stroke=\"#fff\" stroke-width=\"0.5\"><title>" << w.start << ".."
                 << w.end << ": " << escaped(to_string(d)) << "</title></rect>\n";
        }
    }

    // A vertical line through the lane with a small triangle on top. The path goes from 4 left of
    // the cycle to 4 right of it, then down 5 to a point exactly on the cycle.
    void receive_mark(std::size_t lane, std::uint64_t cycle) {
        const double at = x(cycle);
        const double top = lane_top(lane);
        out_ << "<g class=\"receive\"><title>receive cycle " << cycle << "</title>";
        out_ << "<line x1=\"" << number(at) << "\" y1=\"" << number(top + 1) << "\" x2=\"" << number(at) << "\" y2=\""
             << number(top + LANE_HEIGHT - 1) << "\" stroke=\"" << RECEIVE_COLOUR << "\" stroke-width=\"2\"/>";
        out_ << "<path d=\"M" << number(at - 4) << ' ' << number(top) << " h8 l-4 5 z\" fill=\"" << RECEIVE_COLOUR
             << "\"/></g>\n";
    }

    // The hidden receivers' receive cycles, as one band from the earliest to the latest.
    void receive_band(std::size_t lane, std::uint64_t first, std::uint64_t last) {
        const double top = lane_top(lane) + (LANE_HEIGHT - BAR_HEIGHT) / 2;
        // One unit is added on either side, so the band is still 2 units wide when the first and
        // last cycles are equal.
        out_ << "<rect x=\"" << number(x(first) - 1) << "\" y=\"" << number(top) << "\" width=\""
             << number(x(last) - x(first) + 2) << "\" height=\"" << number(BAR_HEIGHT) << "\" fill=\"" << RECEIVE_COLOUR
             << "\" fill-opacity=\"0.35\"><title>receive cycles " << first << ".." << last << "</title></rect>\n";
    }

    void horizon(double lanes_bottom) {
        const std::string at = number(x(horizon_));
        out_ << "<line x1=\"" << at << "\" y1=\"" << number(AXIS_Y) << "\" x2=\"" << at << "\" y2=\""
             << number(lanes_bottom + 6) << "\" stroke=\"#000\" stroke-dasharray=\"4 3\"/>\n";
        // Anchored at its end, so the text extends left from the line and does not run into the
        // narrow right margin.
        out_ << "<text x=\"" << at << "\" y=\"" << number(lanes_bottom + 18) << "\" text-anchor=\"end\">horizon "
             << horizon_ << "</text>\n";
    }

    void legend(double top) {
        double left = LABEL_WIDTH;
        out_ << "<g class=\"legend\">\n";
        for (const Style& style : LEGEND_STYLES) {
            out_ << "<rect x=\"" << number(left) << "\" y=\"" << number(top) << "\" width=\"14\" height=\"10\" fill=\""
                 << style.colour << "\"/><text x=\"" << number(left + 19) << "\" y=\"" << number(top + 9) << "\">"
                 << style.name << "</text>\n";
            left += LEGEND_ITEM_WIDTH;
        }
        out_ << "<line x1=\"" << number(left + 7) << "\" y1=\"" << number(top - 2) << "\" x2=\"" << number(left + 7)
             << "\" y2=\"" << number(top + 12) << "\" stroke=\"" << RECEIVE_COLOUR
             << "\" stroke-width=\"2\"/><text x=\"" << number(left + 19) << "\" y=\"" << number(top + 9)
             << "\">receive cycle</text>\n";
        left += LEGEND_ITEM_WIDTH;
        out_ << "<line x1=\"" << number(left + 7) << "\" y1=\"" << number(top - 2) << "\" x2=\"" << number(left + 7)
             << "\" y2=\"" << number(top + 12) << "\" stroke=\"#000\" stroke-dasharray=\"4 3\"/><text x=\""
             << number(left + 19) << "\" y=\"" << number(top + 9) << "\">horizon</text>\n";
        out_ << "</g>\n";
    }

private:
    std::ostream& out_;
    std::uint64_t horizon_;
};

// Total cycles of a row. The bars are scaled by the largest of these totals, so it has to agree
// with the end cycles list_words gives, or bars would run past the plot.
std::uint64_t row_horizon(std::span<const std::uint32_t> words) {
    std::uint64_t cycles = 0;
    for (const std::uint32_t word : words) {
        cycles += instruction_advance(word);
    }
    return cycles;
}

// Marks the sender alone; a tile with another role gets just its logical number.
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
    for (const TileRow& tile : tiles) {
        horizon = std::max(horizon, row_horizon(tile.words));
    }
    // When there are too many tiles, the last lane is given up for a summary. With a limit of L
    // and L + 3 tiles, L - 1 get their own lane and the last one reads "+4 more tiles".
    const bool summarised = tiles.size() > MAX_TIMELINE_LANES;
    const std::size_t drawn = summarised ? MAX_TIMELINE_LANES - 1 : tiles.size();
    const std::size_t lanes = summarised ? MAX_TIMELINE_LANES : tiles.size();
    const double lanes_bottom = Picture::lane_top(lanes);
    const double width = LABEL_WIDTH + PLOT_WIDTH + RIGHT_MARGIN;
    // The 56 units below the lanes hold the horizon's text, 18 down, and the legend, which starts
    // at 32 and reaches 44.
    const double height = lanes_bottom + 56;

    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << number(width) << "\" height=\"" << number(height)
        << "\" viewBox=\"0 0 " << number(width) << ' ' << number(height)
        << "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    out << "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    out << "<text x=\"" << number(LABEL_WIDTH) << "\" y=\"18\" font-size=\"13\" font-weight=\"bold\">" << escaped(title)
        << "</text>\n";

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
        picture.label(drawn, "+" + std::to_string(hidden.size()) + " more tiles");
        // Started the wrong way round, so that if no hidden tile has a receive cycle, first stays
        // above last and the test below skips the band.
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
    picture.horizon(lanes_bottom);
    picture.legend(lanes_bottom + 32);
    out << "</svg>\n";
}

}  // namespace vandrel::tool
