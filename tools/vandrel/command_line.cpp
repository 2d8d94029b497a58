#include "command_line.hpp"

#include <algorithm>
#include <string_view>

#include "command.hpp"
#include "numbers.hpp"
#include "text.hpp"
#include "vandrel/exchange.hpp"
#include "vandrel/host.hpp"

namespace vandrel::tool {

using files::concat;
using files::number_error;
using files::parse_number;

namespace {

std::string tile_error(std::string_view text, TileNumbering numbering) {
    return concat('\'', text, "' is not a tile number (", tile_range(numbering), ")");
}

std::uint64_t checked_number(const std::string& text, std::uint64_t maximum) {
    const std::optional<std::uint64_t> value = parse_number(text, maximum);
    if (!value) {
        throw BadInput{number_error(text, maximum)};
    }
    return *value;
}

// The edit distance of two names, a swap of neighbours counting as one edit.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The command name nearest to `word`: one it begins, or one a few edits away (about a third of
// its letters); nothing when none is that near.
std::optional<std::string> nearest_name(std::string_view word, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (word.size() >= 2 && name.starts_with(word)) {
            return name;
        }
    }
    std::optional<std::string> nearest;
    std::size_t best = SIZE_MAX;
    for (const std::string& name : names) {
        const std::size_t distance = edit_distance(word, name);
        if (distance <= std::max<std::size_t>(1, name.size() / 3) && distance < best) {
            best = distance;
            nearest = name;
        }
    }
    return nearest;
}

}  // namespace

std::string tile_range(TileNumbering numbering) {
    return numbering == TileNumbering::Logical ? concat("logical tiles are 0..", std::to_string(C600_TILE_COUNT - 1))
                                               : concat("physical tiles are 0..", std::to_string(MAX_HOST_TILE));
}

// CLI11 keeps the texts; each is checked when parsed and converted after.
CLI::Validator number_check(std::uint64_t maximum) {
    return {[maximum](std::string& text) {
                return parse_number(text, maximum) ? std::string() : number_error(text, maximum);
            },
            ""};
}
CLI::Validator tile_check(TileNumbering numbering) {
    return {[numbering](std::string& text) {
                return parse_number(text, TILE_MAX) ? std::string() : tile_error(text, numbering);
            },
            ""};
}

std::uint32_t to_u32(const std::string& text) { return static_cast<std::uint32_t>(checked_number(text, WORD_MAX)); }
std::uint16_t to_u16(const std::string& text) { return static_cast<std::uint16_t>(checked_number(text, TILE_MAX)); }
std::optional<std::uint32_t> to_optional_u32(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::uint32_t>(to_u32(text));
}
std::vector<std::uint16_t> to_tiles(const std::vector<std::string>& texts) {
    std::vector<std::uint16_t> tiles;
    tiles.reserve(texts.size());
    for (const std::string& text : texts) {
        tiles.push_back(to_u16(text));
    }
    return tiles;
}

void add_svg_option(CLI::App* command, std::string& path, const std::string& description) {
    command->add_option("--svg", path, description)
        ->type_name("FILE")
        ->check(CLI::Validator(
            [](const std::string& text) {
                return text.empty() ? std::string("--svg needs a file name (or - for standard output)") : std::string();
            },
            ""));
}

void add_output_flags(CLI::App* command, OutputFlags& flags) {
    command->add_flag("--json", flags.json, "Write JSON instead of text");
    command->add_flag("--trace", flags.trace, "Print the planners' diagnostic events to standard error");
}

CLI::App* add_command(CLI::App* parent, const std::string& name, const std::string& description, OutputFlags& flags) {
    CLI::App* command = parent->add_subcommand(name, description);
    add_output_flags(command, flags);
    return command;
}

CLI::App* add_command_group(CLI::App* parent, const std::string& name, const std::string& description,
                            OutputFlags& flags) {
    CLI::App* group = add_command(parent, name, description, flags);
    group->require_subcommand(1);
    return group;
}

std::optional<std::string> unknown_command(CLI::App& app, int argc, char** argv) {
    CLI::App* level = &app;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            return std::nullopt;
        }
        if (arg.starts_with('-')) {
            continue;
        }
        std::vector<std::string> names;
        for (const CLI::App* command : level->get_subcommands([](const CLI::App*) { return true; })) {
            names.push_back(command->get_name());
        }
        if (names.empty()) {
            return std::nullopt;  // a command's own arguments
        }
        if (std::ranges::find(names, arg) != names.end()) {
            level = level->get_subcommand(std::string(arg));
            path += concat(arg, " ");
            continue;
        }
        if (const std::optional<std::string> nearest = nearest_name(arg, names)) {
            return concat("unknown command '", path, arg, "'; did you mean '", path, *nearest, "'?");
        }
        std::string listed;
        for (const std::string& name : names) {
            listed += concat(listed.empty() ? "" : ", ", path, name);
        }
        return concat("unknown command '", path, arg, "' (commands: ", listed, ")");
    }
    return std::nullopt;
}

}  // namespace vandrel::tool
