// The tool's command line as the families of commands define it: the flags every command
// takes, arguments that must be numbers or tiles and their conversion once checked, and
// the nearest command name for a word that is none.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vandrel::tool {

inline constexpr std::uint64_t WORD_MAX = UINT32_MAX;
inline constexpr std::uint64_t TILE_MAX = UINT16_MAX;

/// --json and --trace, which every command takes anywhere on the line.
struct OutputFlags {
    bool json = false;
    bool trace = false;
};

/// A command as its family adds it to the line, and what runs it once it is parsed: the
/// exit status (0, or EXIT_REFUSED for a verdict against the input). A refusal throws
/// Refused or BadInput.
struct Command {
    CLI::App* app;
    std::function<int()> run;
};

/// The command that runs `run(*options, flags.json)` once `app` is parsed; `options` holds
/// what the command's arguments were parsed into.
template <class Options>
Command runs(CLI::App* app, std::shared_ptr<Options> options, const OutputFlags& flags,
             void (*run)(const Options&, bool)) {
    return {app, [options = std::move(options), &flags, run] {
                run(*options, flags.json);
                return 0;
            }};
}

/// Tiles are named by logical number in exchange plans and by physical number in host
/// programs; any 16-bit number is taken, and the library says which it does not hold.
enum class TileNumbering : std::uint8_t { Logical, Physical };

/// `logical tiles are 0..1471` or `physical tiles are 0..4095`.
[[nodiscard]] std::string tile_range(TileNumbering numbering);

/// Checks that a text is a number from 0 to `maximum`, when CLI11 parses it.
[[nodiscard]] CLI::Validator number_check(std::uint64_t maximum);
/// Checks that a text is a tile number, when CLI11 parses it.
[[nodiscard]] CLI::Validator tile_check(TileNumbering numbering);

/// An argument that must be a number from 0 to `maximum`; `text` is a string or a list of them.
template <class Text>
CLI::Option* number_option(CLI::App* command, const std::string& name, Text& text, const std::string& description,
                           std::uint64_t maximum) {
    return command->add_option(name, text, description)->check(number_check(maximum))->type_name("NUMBER");
}

/// An argument that names tiles: logical ones in plans, physical ones in host programs.
template <class Text>
CLI::Option* tile_option(CLI::App* command, const std::string& name, Text& text, const std::string& description,
                         TileNumbering numbering) {
    return command->add_option(name, text, description + " (" + tile_range(numbering) + ")")
        ->check(tile_check(numbering))
        ->type_name("TILE");
}

/// `--svg FILE`: a file, or `-` for standard output; never empty.
void add_svg_option(CLI::App* command, std::string& path, const std::string& description);

/// --json and --trace on `command`, listed in its own help.
void add_output_flags(CLI::App* command, OutputFlags& flags);

/// A command under `parent`, taking --json and --trace as every command does.
CLI::App* add_command(CLI::App* parent, const std::string& name, const std::string& description, OutputFlags& flags);
/// A command that groups others (`plan`, `pattern`, `host`): one of them must follow it.
CLI::App* add_command_group(CLI::App* parent, const std::string& name, const std::string& description,
                            OutputFlags& flags);

/// The texts of options that have passed their checks, converted; a failure here would be
/// a checker left off an option (BadInput).
[[nodiscard]] std::uint32_t to_u32(const std::string& text);
[[nodiscard]] std::uint16_t to_u16(const std::string& text);
/// Nothing for an option not given (empty).
[[nodiscard]] std::optional<std::uint32_t> to_optional_u32(const std::string& text);
[[nodiscard]] std::vector<std::uint16_t> to_tiles(const std::vector<std::string>& texts);

/// Follows the command names on the line (the first word that is not an option at each
/// level: "plan", then "p2p") and names the first one that is not a command, with the
/// nearest that is: `unknown command 'plan p2'; did you mean 'plan p2p'?`.
[[nodiscard]] std::optional<std::string> unknown_command(CLI::App& app, int argc, char** argv);

}  // namespace vandrel::tool
