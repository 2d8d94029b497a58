// What the SVG pictures of the tool and the Python module share: fixed number formatting,
// escaping, attributes, axis ticks, and the colour of each word class.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

#include "vandrel/encoding.hpp"

namespace vandrel::tool::svg {

/// A class of timed words as drawn: its name in the legend and its colour.
struct Style {
    std::string_view name;
    std::string_view colour;
};

inline constexpr Style DELAY_STYLE{"delay", "#a6a6a6"};
inline constexpr Style SEND_STYLE{"send", "#1f77b4"};
inline constexpr Style SEND_OFF_STYLE{"send-off", "#7fb8e0"};
inline constexpr Style PIC_STYLE{"PIC delay", "#ff7f0e"};
inline constexpr Style XPIC_STYLE{"XPIC delay", "#2ca02c"};
inline constexpr Style OTHER_STYLE{"other", "#9467bd"};
inline constexpr std::string_view RECEIVE_COLOUR = "#d62728";

[[nodiscard]] inline Style style_of(InstructionClass kind) {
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

/// Numbers in a document have one decimal at most, so the output is the same everywhere.
[[nodiscard]] inline std::string number(double value) {
    std::array<char, 32> text{};
    const int length = std::snprintf(text.data(), text.size(), "%.1f", value);
    std::string_view written(text.data(), static_cast<std::size_t>(length));
    if (written.ends_with(".0")) {
        written.remove_suffix(2);
    }
    return std::string(written);
}

[[nodiscard]] inline std::string escaped(std::string_view text) {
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

/// A tick step of 1, 2 or 5 times a power of ten giving at most `ticks` + 1 ticks.
[[nodiscard]] inline std::uint64_t tick_step(std::uint64_t horizon, std::uint64_t ticks) {
    std::uint64_t magnitude = 1;
    while (true) {
        for (const std::uint64_t factor : {1U, 2U, 5U}) {
            const std::uint64_t step = factor * magnitude;
            if (horizon / step <= ticks) {
                return step;
            }
        }
        magnitude *= 10;
    }
}

/// ` name="value"`, one attribute of an element.
struct Attr {
    std::string_view name;
    std::string value;

    Attr(std::string_view attribute, std::string_view text) : name(attribute), value(text) {}
    Attr(std::string_view attribute, double at) : name(attribute), value(number(at)) {}
};

inline std::ostream& operator<<(std::ostream& out, const Attr& attribute) {
    return out << ' ' << attribute.name << R"(=")" << attribute.value << '"';
}

/// An open line element: the caller may add attributes, then closes it with "/>".
inline void open_line(std::ostream& out, double x1, double y1, double x2, double y2, std::string_view stroke) {
    out << "<line" << Attr("x1", x1) << Attr("y1", y1) << Attr("x2", x2) << Attr("y2", y2) << Attr("stroke", stroke);
}

/// The cycle axis at height `y`, from cycle 0 to `horizon` as `x` places cycles: ticks of
/// 1, 2 or 5 times a power of ten (at most `ticks` + 1), their numbers above, "cycle" before
/// it (ending at `label_right`), and grid lines down to `grid_bottom` when it is below `y`.
template <class Place>
void write_axis(std::ostream& out, Place x, std::uint64_t horizon, double y, double label_right, double grid_bottom,
                std::uint64_t ticks) {
    out << "<g" << Attr("class", "axis") << ">\n";
    open_line(out, x(0), y, x(horizon), y, "#000");
    out << "/>\n";
    const std::uint64_t step = tick_step(horizon, ticks);
    for (std::uint64_t tick = 0; tick <= horizon; tick += step) {
        const double at = x(tick);
        if (grid_bottom > y) {
            open_line(out, at, y, at, grid_bottom, "#e4e4e4");
            out << "/>\n";
        }
        open_line(out, at, y - 4, at, y, "#000");
        out << "/>\n";
        out << "<text" << Attr("x", at) << Attr("y", y - 7) << Attr("text-anchor", "middle") << '>' << tick
            << "</text>\n";
    }
    out << "<text" << Attr("x", label_right) << Attr("y", y - 7) << Attr("text-anchor", "end") << ">cycle</text>\n";
    out << "</g>\n";
}

/// The XML declaration, the svg element of `width` x `height` and a white background.
inline void open_document(std::ostream& out, double width, double height) {
    out << R"(<?xml version="1.0" encoding="UTF-8"?>)" << '\n';
    out << "<svg" << Attr("xmlns", "http://www.w3.org/2000/svg") << Attr("width", width) << Attr("height", height)
        << Attr("viewBox", "0 0 " + number(width) + ' ' + number(height)) << Attr("font-family", "sans-serif")
        << Attr("font-size", "11") << ">\n";
    out << "<rect" << Attr("width", "100%") << Attr("height", "100%") << Attr("fill", "#fff") << "/>\n";
}

}  // namespace vandrel::tool::svg
