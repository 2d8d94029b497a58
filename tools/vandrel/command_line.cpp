/*
 * Supports the command line around CLI11: it checks and converts argument texts, registers shared
 * options, and words the errors for mistyped commands and misplaced options. Numbers stay as text
 * while CLI11 parses; the validators test them then, and the `to_...` functions convert them
 * afterwards, throwing `BadInput` on text that does not fit. Some functions read the raw `argv`
 * and others the state CLI11 leaves after a parse; `option_of_another_command` needs both. The
 * command tree is walked in several places, by declared commands or by parsed ones.
 */
#include "command_line.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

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

// Parses again rather than relying on the validators, so text that never passed through one is
// still refused.
std::uint64_t checked_number(const std::string& text, std::uint64_t maximum) {
    const std::optional<std::uint64_t> value = parse_number(text, maximum);
    if (!value) {
        throw BadInput{number_error(text, maximum)};
    }
    return *value;
}

// The edit distance of two names, a swap of neighbours counting as one edit.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // `d[i][j]` is the distance between the first i letters of `a` and the first j of `b`; the
    // extra row and column stand for the empty prefix.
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
            // The last two letters are the same pair in reverse order: "paln" against "plan" costs
            // 1 here, where two single-letter changes would cost 2.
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
        // One letter alone is too vague to count as a beginning. With several matches, the first
        // in `names` wins.
        if (word.size() >= 2 && name.starts_with(word)) {
            return name;
        }
    }
    std::optional<std::string> nearest;
    std::size_t best = SIZE_MAX;
    for (const std::string& name : names) {
        const std::size_t distance = edit_distance(word, name);
        // A name of three letters allows 1 edit and one of nine allows 3. The strict comparison
        // keeps the earlier name on a tie.
        if (distance <= std::max<std::size_t>(1, name.size() / 3) && distance < best) {
            best = distance;
            nearest = name;
        }
    }
    return nearest;
}

// A logical tile of the C600 table, in a tile list.
std::uint16_t listed_tile(const std::string& option, std::string_view text) {
    const std::optional<std::uint64_t> value = parse_number(text, WORD_MAX);
    // Text that does not parse and a number beyond the table get the same message.
    if (!value || *value >= C600_TILE_COUNT) {
        throw BadInput{concat(option, ": '", text, "' is not a tile (logical tiles are 0..",
                              std::to_string(C600_TILE_COUNT - 1), ")")};
    }
    return static_cast<std::uint16_t>(*value);
}

// Every command under `app`, with its path ("plan multicast").
void commands_under(const CLI::App& app, const std::string& path,
                    std::vector<std::pair<std::string, const CLI::App*>>& found) {
    // With a filter, CLI11 returns the declared subcommands that pass it; without one it returns
    // only those that were parsed. The filter that accepts everything is therefore needed.
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        const std::string name = path.empty() ? command->get_name() : concat(path, " ", command->get_name());
        found.emplace_back(name, command);
        commands_under(*command, name, found);
    }
}

}  // namespace

// Reads items separated by commas, each a tile or an inclusive range, and keeps them in the order
// given: "4,7..9" gives 4, 7, 8, 9. A tile may occur once across all the texts together, so
// overlapping ranges throw `BadInput` too.
std::vector<std::uint16_t> tile_list(const std::string& option, const std::vector<std::string>& texts) {
    std::vector<std::uint16_t> tiles;
    std::vector<bool> seen(C600_TILE_COUNT, false);
    const auto add = [&](std::uint16_t tile) {
        if (seen[tile]) {
            throw BadInput{concat(option, ": tile ", std::to_string(tile), " is listed twice")};
        }
        seen[tile] = true;
        tiles.push_back(tile);
    };
    for (const std::string& text : texts) {
        std::size_t begin = 0;
        // With `<=`, an empty text or a trailing comma still yields an empty item, which goes to
        // `listed_tile` rather than being skipped.
        while (begin <= text.size()) {
            // Without a further comma the item runs to the end of the text; `begin` then becomes
            // size + 1 and the loop ends.
            const std::size_t comma = std::min(text.find(',', begin), text.size());
            const std::string_view item = std::string_view(text).substr(begin, comma - begin);
            std::size_t split = item.find("..");
            std::size_t gap = 2;
            if (split == std::string_view::npos) {
                split = item.find('-');
                gap = 1;
            }
            if (split != std::string_view::npos) {
                // One end of the range is missing: for "5..", split 1 plus gap 2 equals the size
                // 3.
                if (split == 0 || split + gap == item.size()) {
                    throw BadInput{
                        concat(option, ": '", item, "' is not a tile or a range of tiles (FIRST..LAST or FIRST-LAST)")};
                }
                const std::uint16_t first = listed_tile(option, item.substr(0, split));
                const std::uint16_t last = listed_tile(option, item.substr(split + gap));
                if (last < first) {
                    throw BadInput{concat(option, ": the range '", item, "' runs backwards")};
                }
                // The counter is wider than a tile number, because a 16-bit one would wrap and
                // loop forever if `last` were 65535.
                for (std::uint32_t tile = first; tile <= last; ++tile) {
                    add(static_cast<std::uint16_t>(tile));
                }
            } else {
                add(listed_tile(option, item));
            }
            begin = comma + 1;
        }
    }
    return tiles;
}

// Judges the form only, not the size, so a number of any length passes. A bare "0x" fails: it is
// too short for the hexadecimal branch, and the x is not a decimal digit.
bool is_number_text(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return text.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
    }
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Works digit by digit on text, so the value may be larger than any integer type. The input must
// satisfy `is_number_text`; other characters would be taken for digits.
std::string decimal_text(std::string_view text) {
    const bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned base = hexadecimal ? 16 : 10;
    std::string digits;  // decimal, least significant first
    for (const char c : hexadecimal ? text.substr(2) : text) {
        // Setting bit 0x20 turns an upper-case letter into lower case, so 'F' and 'f' both give
        // 15.
        unsigned carry = c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
        // Multiplies the number so far by the base and adds the new digit. For 0x1F the digits
        // hold 1, then 1 * 16 + 15 = 31 leaves digit 1 and carry 3, which is appended; read
        // backwards, that is "31".
        for (char& digit : digits) {
            const unsigned value = static_cast<unsigned>(digit - '0') * base + carry;
            digit = static_cast<char>('0' + value % 10);
            carry = value / 10;
        }
        // The carry can have two digits: a first hexadecimal digit F appends 5, then 1.
        for (; carry > 0; carry /= 10) {
            digits.push_back(static_cast<char>('0' + carry % 10));
        }
    }
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    // Zeros at the front add nothing to `digits`, so an input of zeros alone leaves it empty.
    return digits.empty() ? std::string("0") : std::string(digits.rbegin(), digits.rend());
}

std::string count_refusal(const std::string& option, const std::string& digits) {
    const Detail detail = count_detail(option, digits);
    return concat(detail.error, ": ", detail.explanation);
}

// Takes the count as digits, not as an integer, so that a number past 64 bits is quoted in full.
Detail count_detail(const std::string& option, const std::string& digits) {
    Detail detail{concat("Count(", digits, ")"), "Count",
                  concat(option, " ", digits, " is outside 1..", std::to_string(MAX_TRANSFER_WORDS),
                         ", the words one transfer can move"),
                  nlohmann::ordered_json::object()};
    detail.facts["count"] = digits;  // past 64 bits, as JSON numbers are read: a string of digits
    return detail;
}

std::uint64_t transfer_count(const std::string& option, const std::string& text) {
    if (!is_number_text(text)) {
        throw BadInput{option + ": '" + text + "' is not a number (decimal, or hexadecimal after 0x)"};
    }
    // A number too large for 64 bits becomes `UINT64_MAX` instead of an error, so the caller
    // cannot tell it from that value itself and has to check the range.
    return parse_number(text, UINT64_MAX).value_or(UINT64_MAX);
}

// Scans the raw arguments, so the answer does not depend on a parse having succeeded. What follows
// "--" is positional, so a "--json" there does not count.
bool json_on_line(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            return false;
        }
        if (arg == "--json") {
            return true;
        }
    }
    return false;
}

// Needs a parsed `app`: it follows the first parsed subcommand at each level and returns an empty
// path when no command was given.
std::string command_path(const CLI::App& app) {
    std::string path;
    const CLI::App* level = &app;
    while (true) {
        const std::vector<CLI::App*> parsed = level->get_subcommands();
        if (parsed.empty()) {
            return path;
        }
        level = parsed.front();
        path += concat(path.empty() ? "" : " ", level->get_name());
    }
}

// Looks for the first long option that the parsed command and its parents lack but some other
// command has, and returns a message naming its owners. An option that no command knows is passed
// over.
std::optional<std::string> option_of_another_command(const CLI::App& app, int argc, char** argv) {
    // The command parsed, and those it falls through to.
    std::vector<const CLI::App*> chain{&app};
    while (!chain.back()->get_subcommands().empty()) {
        chain.push_back(chain.back()->get_subcommands().front());
    }
    // Only `app` itself is in the chain, so no command was parsed and there is nothing to compare
    // with.
    if (chain.size() < 2) {
        return std::nullopt;
    }
    std::vector<std::pair<std::string, const CLI::App*>> commands;
    commands_under(app, "", commands);
    const std::string here = command_path(app);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            break;
        }
        if (!arg.starts_with("--") || arg.size() == 2) {
            continue;
        }
        // Cuts "--count=5" to "--count"; without an equals sign `find` returns `npos` and the
        // whole argument is kept.
        const std::string name(arg.substr(0, arg.find('=')));
        if (std::ranges::any_of(
                chain, [&](const CLI::App* command) { return command->get_option_no_throw(name) != nullptr; })) {
            continue;
        }
        std::vector<std::string> owners;
        for (const auto& [path, command] : commands) {
            // Only commands without subcommands count as owners, so a group that carries the
            // shared flags is not named beside its members.
            if (command->get_subcommands([](const CLI::App*) { return true; }).empty() &&
                command->get_option_no_throw(name) != nullptr) {
                owners.push_back(path);
            }
        }
        if (owners.empty()) {
            continue;
        }
        std::string listed = owners.front();
        for (std::size_t k = 1; k < owners.size(); ++k) {
            // Three owners read as "a, b and c".
            listed += concat(k + 1 == owners.size() ? " and " : ", ", owners[k]);
        }
        return concat(name, " belongs to ", listed, ", not to ", here, " (", here, " --help lists its options)");
    }
    return std::nullopt;
}

// Walks down the command tree along `words`, then lists the subcommands and long options found at
// that level, one per line. The list is not filtered by a prefix.
std::string completions(const CLI::App& app, const std::vector<std::string>& words) {
    const CLI::App* level = &app;
    const auto option_named = [&](const std::string& name) -> const CLI::Option* {
        // `level` is captured by reference, so the search starts at the command reached so far and
        // climbs through its parents.
        for (const CLI::App* command = level; command != nullptr; command = command->get_parent()) {
            if (const CLI::Option* option = command->get_option_no_throw(name)) {
                return option;
            }
        }
        return nullptr;
    };
    bool value_next = false;
    for (const std::string& word : words) {
        if (value_next) {
            value_next = false;
            continue;
        }
        if (word.starts_with("--")) {
            const CLI::Option* option = option_named(word.substr(0, word.find('=')));
            // Flags have type size 0 and take no value. For other options without "=", the next
            // word is the value, and skipping it keeps a value that looks like a command name from
            // changing the level.
            value_next = option != nullptr && option->get_type_size() > 0 && word.find('=') == std::string::npos;
            continue;
        }
        for (const CLI::App* command : level->get_subcommands([](const CLI::App*) { return true; })) {
            if (command->get_name() == word) {
                level = command;
                break;
            }
        }
    }
    // The next word is an option's value, for which no names can be offered.
    if (value_next) {
        return {};
    }
    std::string listed;
    for (const CLI::App* command : level->get_subcommands([](const CLI::App*) { return true; })) {
        listed += concat(command->get_name(), "\n");
    }
    for (const CLI::Option* option : level->get_options()) {
        for (const std::string& name : option->get_lnames()) {
            // CLI11 returns long names without their dashes.
            listed += concat("--", name, "\n");
        }
    }
    return listed;
}

// Statuses 1 and 2 stand for `EXIT_REFUSED` and `EXIT_USAGE`; keep the text in step with them.
std::string exit_status_help() {
    return "Exit status:\n"
           "  0    done (verify: the exchange is sound)\n"
           "  1    the library refused the request, an output could not be written, or verify found a violation\n"
           "  2    a usage error, or standard input or a file that cannot be read\n"
           "  141  a reader closed standard output early (SIGPIPE)\n"
           "With --json, a failure is also written to standard output as a JSON object: command, status, error, "
           "kind, explanation, facts.";
}

std::string tile_range(TileNumbering numbering) {
    return numbering == TileNumbering::Logical ? concat("logical tiles are 0..", std::to_string(C600_TILE_COUNT - 1))
                                               : concat("physical tiles are 0..", std::to_string(MAX_HOST_TILE));
}

// CLI11 keeps the texts; each is checked when parsed and converted after.
CLI::Validator number_check(std::uint64_t maximum) {
    // CLI11 takes an empty string as acceptance and other text as the error. The limit is captured
    // by value because the validator outlives this call.
    return {[maximum](std::string& text) {
                return parse_number(text, maximum) ? std::string() : number_error(text, maximum);
            },
            ""};
}
CLI::Validator tile_check(TileNumbering numbering) {
    return {[numbering](std::string& text) {
                // `numbering` only chooses the wording of the message; the limit is `TILE_MAX` for
                // both.
                return parse_number(text, TILE_MAX) ? std::string() : tile_error(text, numbering);
            },
            ""};
}

// `checked_number` applies the limit before the cast narrows the value.
std::uint32_t to_u32(const std::string& text) { return static_cast<std::uint32_t>(checked_number(text, WORD_MAX)); }
std::uint16_t to_u16(const std::string& text) { return static_cast<std::uint16_t>(checked_number(text, TILE_MAX)); }
std::optional<std::uint32_t> to_optional_u32(const std::string& text) {
    // An empty text stands for an option that was not given; other text must be a number, or
    // `to_u32` throws.
    return text.empty() ? std::nullopt : std::optional<std::uint32_t>(to_u32(text));
}
// Unlike `tile_list`, takes one number per text and lets duplicates through.
std::vector<std::uint16_t> to_tiles(const std::vector<std::string>& texts) {
    std::vector<std::uint16_t> tiles;
    tiles.reserve(texts.size());
    for (const std::string& text : texts) {
        tiles.push_back(to_u16(text));
    }
    return tiles;
}

void add_svg_option(CLI::App* command, std::string& path, const std::string& description) {
    // CLI11 keeps a reference to `path` and fills it while parsing, so the string must live until
    // then.
    command->add_option("--svg", path, description)
        ->type_name("FILE")
        ->check(CLI::Validator(
            [](const std::string& text) {
                return text.empty() ? std::string("--svg needs a file name (or - for standard output)") : std::string();
            },
            ""));
}

// The flags are bound by reference. When a group and its commands share one `flags`, an option
// sets the same field at either level.
void add_output_flags(CLI::App* command, OutputFlags& flags) {
    command->add_flag("--json", flags.json, "Write JSON instead of text");
    command->add_flag("--trace", flags.trace, "Print the planners' diagnostic events to standard error");
}

CLI::App* add_command(CLI::App* parent, const std::string& name, const std::string& description, OutputFlags& flags) {
    CLI::App* command = parent->add_subcommand(name, description);
    add_output_flags(command, flags);
    command->footer(exit_status_help());
    return command;
}

CLI::App* add_command_group(CLI::App* parent, const std::string& name, const std::string& description,
                            OutputFlags& flags) {
    CLI::App* group = add_command(parent, name, description, flags);
    // Naming the group alone is then a parse error in CLI11.
    group->require_subcommand(1);
    return group;
}

// Follows the plain words down the declared commands and returns a message for the first word that
// names none at its level. It reads `argv` itself and needs no earlier parse.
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
            // The path keeps a trailing space, so a name can be put straight after it in the
            // messages.
            path += concat(arg, " ");
            continue;
        }
        // "mutlicast" is one swap away from "multicast", within that name's limit of 3, so it gets
        // a suggestion; a word with no near name gets the list of commands instead.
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
