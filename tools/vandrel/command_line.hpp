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
#include <string_view>
#include <utility>
#include <vector>

#include "command.hpp"
#include "numbers.hpp"

namespace vandrel::tool {

inline constexpr std::uint64_t WORD_MAX = UINT32_MAX;

/// True when `text` is a number of any size: decimal digits, or hexadecimal ones after 0x.
[[nodiscard]] bool is_number_text(std::string_view text);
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

/// A count of words (`--count`): a number of any size, checked against 1..4148 where it is
/// used (count_of), so that every count out of range is refused the same way.
template <class Text>
CLI::Option* count_option(CLI::App* command, const std::string& name, Text& text, const std::string& description) {
    return command->add_option(name, text, description)
        ->check(CLI::Validator(
            [](std::string& given) {
                return is_number_text(given) ? std::string()
                                             : "'" + given + "' is not a number (decimal, or hexadecimal after 0x)";
            },
            ""))
        ->type_name("NUMBER");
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

/// `--tiles 0..63 100 200,201`: logical tiles and inclusive ranges (`A..B`, or `A-B`),
/// separated by commas or given as several arguments, each tile once, in the order given.
/// The one reading of a tile list on the line (`pattern --tiles`, `compile --tiles`).
/// Throws BadInput naming `option` for a tile past 1471, a range that runs backwards, or a
/// tile listed twice.
[[nodiscard]] std::vector<std::uint16_t> tile_list(const std::string& option, const std::vector<std::string>& texts);

/// A number of any size in decimal: `0x1F` is 31; decimal digits lose their leading zeros.
[[nodiscard]] std::string decimal_text(std::string_view text);

/// A count of words per transfer (`--count`, `--max-count`): a number of any size. One past
/// 32 bits, which no transfer moves any more than 5000, goes to `too_large(text)`, which
/// refuses it in the words that refuse 5000; text that is no number is a usage error.
template <class TooLarge>
std::uint32_t count_of(const std::string& option, const std::string& text, const TooLarge& too_large) {
    if (!is_number_text(text)) {
        throw BadInput{option + ": '" + text + "' is not a number (decimal, or hexadecimal after 0x)"};
    }
    const std::optional<std::uint64_t> value = files::parse_number(text, WORD_MAX);
    if (!value) {
        too_large(decimal_text(text));
    }
    return static_cast<std::uint32_t>(value.value_or(0));
}
/// `Count(N): --count N is outside 1..4148, the words one transfer can move`, and its detail
/// for --json, for a count given as decimal digits.
[[nodiscard]] std::string count_refusal(const std::string& option, const std::string& digits);
[[nodiscard]] Detail count_detail(const std::string& option, const std::string& digits);

/// A number of transfers: any size, one past 64 bits taken as the largest 64-bit number
/// (no request holds either); text that is no number is a usage error naming `option`.
[[nodiscard]] std::uint64_t transfer_count(const std::string& option, const std::string& text);

/// --json given before any `--`: a failure of the line itself is written as JSON too.
[[nodiscard]] bool json_on_line(int argc, char** argv);
/// The names of the commands parsed, as --json names them: "plan p2p"; empty for none.
[[nodiscard]] std::string command_path(const CLI::App& app);
/// `--offset belongs to plan multicast, not to plan p2p`: an option on the line that the
/// command parsed does not take and another command does; nothing when there is none.
[[nodiscard]] std::optional<std::string> option_of_another_command(const CLI::App& app, int argc, char** argv);

/// What may follow `words` on the line, one per line, for the shell's completion
/// (`vandrel __complete plan` prints `p2p` and `multicast` and the options of `plan`):
/// the commands under the last command named and its long options; nothing after an option
/// that takes a value, where the shell offers file names.
[[nodiscard]] std::string completions(const CLI::App& app, const std::vector<std::string>& words);

/// The exit statuses, as every command's --help ends.
[[nodiscard]] std::string exit_status_help();

/// Follows the command names on the line (the first word that is not an option at each
/// level: "plan", then "p2p") and names the first one that is not a command, with the
/// nearest that is: `unknown command 'plan p2'; did you mean 'plan p2p'?`.
[[nodiscard]] std::optional<std::string> unknown_command(CLI::App& app, int argc, char** argv);

}  // namespace vandrel::tool
