// vandrel: decode instruction words, plan exchanges and host programs from the command line.
//
// Exit status: 0 done (for verify: the exchange is sound); 1 the library refused the
// request (its error is printed as "error: Count(0)"), an output could not be written, or
// verify found a violation; 2 the command line, the words on standard input or a pattern
// or compiled file could not be read.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "command.hpp"
#include "exchange_commands.hpp"
#include "listing.hpp"
#include "numbers.hpp"
#include "timeline.hpp"
#include "vandrel/diagnostics.hpp"
#include "vandrel/encoding.hpp"
#include "vandrel/exchange.hpp"
#include "vandrel/host.hpp"

namespace vandrel::tool {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t WORD_MAX = UINT32_MAX;
constexpr std::uint64_t TILE_MAX = UINT16_MAX;

// CLI11 keeps the texts; each is checked when parsed and converted after.
CLI::Validator number_check(std::uint64_t maximum) {
    return {[maximum](std::string& text) {
                return parse_number(text, maximum) ? std::string() : number_error(text, maximum);
            },
            ""};
}

// The texts have passed number_check; a failure here would be a checker left off an option.
std::uint64_t checked_number(const std::string& text, std::uint64_t maximum) {
    const std::optional<std::uint64_t> value = parse_number(text, maximum);
    if (!value) {
        throw BadInput{number_error(text, maximum)};
    }
    return *value;
}
std::uint32_t to_u32(const std::string& text) { return static_cast<std::uint32_t>(checked_number(text, WORD_MAX)); }
std::uint16_t to_u16(const std::string& text) { return static_cast<std::uint16_t>(checked_number(text, TILE_MAX)); }
std::vector<std::uint16_t> to_tiles(const std::vector<std::string>& texts) {
    std::vector<std::uint16_t> tiles;
    tiles.reserve(texts.size());
    for (const std::string& text : texts) {
        tiles.push_back(to_u16(text));
    }
    return tiles;
}

template <class T>
T value_or_refuse(Result<T> result) {
    if (!result) {
        throw Refused{to_string(result.error())};
    }
    return std::move(*result);
}

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

struct Options {
    bool json = false;
    bool trace = false;

    std::vector<std::string> words;

    std::string sender;
    std::string receiver;
    std::vector<std::string> receivers;
    std::string count;
    std::string offset = "0";
    std::string svg;

    std::string tile;
    std::string tile_address;
    std::string host_offset;
    std::string bytes;
    std::string packet_address;
    std::string command_address;
    std::string destination_address;
    std::vector<std::string> targets;
    bool frame = false;
};

// ---------------------------------------------------------------------------
// decode
// ---------------------------------------------------------------------------

std::vector<std::uint32_t> read_words(std::istream& in) {
    std::vector<std::uint32_t> words;
    std::string line;
    std::size_t line_number = 0;
    while (std::getline(in, line)) {
        ++line_number;
        std::istringstream fields(line);
        std::string text;
        while (fields >> text) {
            const std::optional<std::uint64_t> word = parse_number(text, WORD_MAX);
            if (!word) {
                throw BadInput{"line " + std::to_string(line_number) + ": " + number_error(text, WORD_MAX)};
            }
            words.push_back(static_cast<std::uint32_t>(*word));
        }
    }
    return words;
}

void run_decode(const Options& options) {
    std::vector<std::uint32_t> words;
    if (options.words.empty()) {
        words = read_words(std::cin);
    } else {
        for (const std::string& text : options.words) {
            words.push_back(to_u32(text));
        }
    }
    const std::vector<ListedWord> listed = list_words(words);
    if (options.json) {
        const Json document{{"command", "decode"}, {"horizon", horizon_of(listed)}, {"words", listing_json(listed)}};
        std::cout << document.dump(2) << '\n';
        return;
    }
    write_listing(std::cout, listed);
    std::cout << "event horizon " << horizon_of(listed) << '\n';
}

// ---------------------------------------------------------------------------
// plan
// ---------------------------------------------------------------------------

// The receive cycle of a receiver: the cycle its multiplexer must select the sender, that
// is the start of the sender's first send plus the route's mux time.
std::uint64_t receive_cycle(std::span<const std::uint32_t> sender_row, std::uint16_t sender_physical,
                            std::uint16_t receiver_physical) {
    std::int64_t send_start = 0;
    for (const std::uint32_t word : sender_row) {
        if (is_send(word)) {
            break;
        }
        send_start += instruction_advance(word);
    }
    return static_cast<std::uint64_t>(send_start + time_to_mux(sender_physical, receiver_physical));
}

std::string plan_title(const std::string& kind, std::uint16_t sender, std::span<const std::uint16_t> receivers,
                       std::uint32_t count, std::optional<std::uint32_t> offset) {
    std::string title = kind + " " + std::to_string(sender) + " ->";
    constexpr std::size_t listed_receivers = 8;
    for (std::size_t i = 0; i < receivers.size() && i < listed_receivers; ++i) {
        title += (i == 0 ? " " : ", ") + std::to_string(receivers[i]);
    }
    if (receivers.size() > listed_receivers) {
        title += " and " + std::to_string(receivers.size() - listed_receivers) + " more";
    }
    title += ", " + std::to_string(count) + (count == 1 ? " word" : " words");
    if (offset && *offset != 0) {
        title += ", offset " + std::to_string(*offset);
    }
    return title;
}

void write_plan(const Options& options, const std::string& kind, const std::string& title,
                std::span<const TileRow> tiles, std::uint32_t count, std::optional<std::uint32_t> offset) {
    std::uint64_t horizon = 0;
    std::vector<std::vector<ListedWord>> listings;
    listings.reserve(tiles.size());
    for (const TileRow& tile : tiles) {
        listings.push_back(list_words(tile.words));
        horizon = std::max(horizon, horizon_of(listings.back()));
    }
    if (!options.svg.empty()) {
        write_output(options.svg, [&](std::ostream& out) { write_timeline_svg(out, title, tiles); });
        if (options.svg == "-") {
            return;  // the picture is the output
        }
    }
    if (options.json) {
        Json document{{"command", "plan " + kind}, {"count", count}};
        if (offset) {
            document["offset"] = *offset;
        }
        document["horizon"] = horizon;
        Json rows = Json::array();
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            const TileRow& tile = tiles[i];
            Json row{{"role", tile.role}, {"logical", tile.logical}, {"physical", tile.physical}};
            if (const std::optional<std::uint64_t> cycle = tile.receive_cycle) {
                row["receive_cycle"] = *cycle;
            }
            row["horizon"] = horizon_of(listings[i]);
            row["words"] = listing_json(listings[i]);
            rows.push_back(std::move(row));
        }
        document["tiles"] = std::move(rows);
        std::cout << document.dump(2) << '\n';
        return;
    }
    std::cout << title << '\n';
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const TileRow& tile = tiles[i];
        std::cout << '\n' << tile.role << " tile " << tile.logical << " (physical " << tile.physical << ")";
        if (tile.receive_cycle) {
            std::cout << ", receive cycle " << *tile.receive_cycle;
        }
        std::cout << ", horizon " << horizon_of(listings[i]) << '\n';
        write_listing(std::cout, listings[i]);
    }
    std::cout << "\nplan horizon " << horizon << '\n';
}

void run_point_to_point(const Options& options) {
    const Topology topology = Topology::c600();
    const std::uint16_t sender = to_u16(options.sender);
    const std::uint16_t receiver = to_u16(options.receiver);
    const std::uint32_t count = to_u32(options.count);
    const Plan plan = value_or_refuse(topology.point_to_point(sender, receiver, count));
    const std::uint16_t sender_physical = *topology.physical(sender);
    const std::uint16_t receiver_physical = *topology.physical(receiver);
    // The receiver row as its tile runs it: made executable with the sender's tile.
    const ExchangeRow receiver_row = value_or_refuse(finalize_point_receiver(plan.receiver, sender_physical));
    const std::vector<TileRow> tiles{
        {"sender", sender, sender_physical, {plan.sender.begin(), plan.sender.end()}, std::nullopt},
        {"receiver",
         receiver,
         receiver_physical,
         {receiver_row.begin(), receiver_row.end()},
         receive_cycle(plan.sender, sender_physical, receiver_physical)},
    };
    write_plan(options, "p2p", plan_title("p2p", sender, std::span{&receiver, 1}, count, std::nullopt), tiles, count,
               std::nullopt);
}

void run_multicast(const Options& options) {
    const Topology topology = Topology::c600();
    const std::uint16_t sender = to_u16(options.sender);
    const std::vector<std::uint16_t> receivers = to_tiles(options.receivers);
    const std::uint32_t count = to_u32(options.count);
    const std::uint32_t offset = to_u32(options.offset);
    const MulticastPlan plan = value_or_refuse(topology.multicast(sender, receivers, count, offset));
    const std::uint16_t sender_physical = *topology.physical(sender);
    std::vector<TileRow> tiles;
    tiles.reserve(receivers.size() + 1);
    tiles.push_back({"sender", sender, sender_physical, {plan.sender.begin(), plan.sender.end()}, std::nullopt});
    for (std::size_t i = 0; i < receivers.size(); ++i) {
        const std::uint16_t physical = *topology.physical(receivers[i]);
        tiles.push_back({"receiver",
                         receivers[i],
                         physical,
                         {plan.receivers[i].begin(), plan.receivers[i].end()},
                         receive_cycle(plan.sender, sender_physical, physical)});
    }
    write_plan(options, "multicast", plan_title("multicast", sender, receivers, count, offset), tiles, count, offset);
}

// ---------------------------------------------------------------------------
// host
// ---------------------------------------------------------------------------

struct HostOutput {
    std::string kind;
    std::string title;
    std::uint16_t tile;  // the tile that runs the instructions
    std::vector<std::uint32_t> instructions;
    std::vector<std::uint32_t> packet_words;
    std::uint32_t packet_address;
    bool framed;
};

void write_host(const Options& options, const HostOutput& output) {
    const std::vector<ListedWord> listed = list_words(output.instructions);
    if (options.json) {
        Json packets = Json::array();
        for (std::size_t i = 0; i < output.packet_words.size(); ++i) {
            const std::uint64_t address = std::uint64_t{output.packet_address} + 4 * i;
            packets.push_back({{"index", i},
                               {"address", address},
                               {"word", output.packet_words[i]},
                               {"hex", hex_word(output.packet_words[i])}});
        }
        const Json document{{"command", "host " + output.kind},
                            {"tile", output.tile},
                            {"framed", output.framed},
                            {"horizon", horizon_of(listed)},
                            {"instructions", listing_json(listed)},
                            {"packet_address", output.packet_address},
                            {"packet_words", std::move(packets)}};
        std::cout << document.dump(2) << '\n';
        return;
    }
    std::cout << output.title << "\n\ninstructions for tile " << output.tile << (output.framed ? ", framed" : "")
              << '\n';
    write_listing(std::cout, listed);
    std::cout << "event horizon " << horizon_of(listed) << "\n\npacket words on tile " << output.tile << '\n';
    std::cout << "index  address     word\n";
    for (std::size_t i = 0; i < output.packet_words.size(); ++i) {
        const std::uint64_t address = std::uint64_t{output.packet_address} + 4 * i;
        std::array<char, 64> line{};
        std::snprintf(line.data(), line.size(), "%5zu  0x%08llX  %s\n", i, static_cast<unsigned long long>(address),
                      hex_word(output.packet_words[i]).c_str());
        std::cout << line.data();
    }
}

std::vector<std::uint32_t> framed_for(std::uint16_t tile, const std::vector<std::uint32_t>& instructions, bool xreq) {
    return value_or_refuse(xreq ? wrap_host_xreq_operation(tile, instructions)
                                : wrap_host_target_operation(tile, instructions));
}

// `0x50000`: addresses in titles, whatever base they were given in.
std::string hex(std::uint32_t value) {
    std::array<char, 16> text{};
    const int length = std::snprintf(text.data(), text.size(), "0x%X", value);
    return {text.data(), static_cast<std::size_t>(length)};
}

std::string transfer_title(const std::string& kind, std::uint32_t bytes, const std::string& from,
                           const std::string& to) {
    return kind + ": " + std::to_string(bytes) + (bytes == 1 ? " byte from " : " bytes from ") + from + " to " + to;
}

void run_host_to_tile(const Options& options) {
    const std::uint16_t tile = to_u16(options.tile);
    const std::uint32_t tile_address = to_u32(options.tile_address);
    const std::uint32_t host_offset = to_u32(options.host_offset);
    const std::uint32_t bytes = to_u32(options.bytes);
    const std::uint32_t packet_address = to_u32(options.packet_address);
    TileToHostProgram program =
        value_or_refuse(assemble_host_to_tile_target_program(tile, tile_address, host_offset, bytes, packet_address));
    if (options.frame) {
        program.instructions = framed_for(tile, program.instructions, false);
    }
    write_host(options,
               {"h2d",
                transfer_title("h2d", bytes, "host offset " + hex(host_offset),
                               "tile " + std::to_string(tile) + " address " + hex(tile_address)),
                tile, std::move(program.instructions), std::move(program.packet_words), packet_address, options.frame});
}

void run_tile_to_host(const Options& options) {
    const std::uint16_t tile = to_u16(options.tile);
    const std::uint32_t tile_address = to_u32(options.tile_address);
    const std::uint32_t host_offset = to_u32(options.host_offset);
    const std::uint32_t bytes = to_u32(options.bytes);
    const std::uint32_t packet_address = to_u32(options.packet_address);
    TileToHostProgram program = value_or_refuse(assemble_tile_to_host_target_program(
        tile, tile_address, host_offset, bytes, packet_address, to_u32(options.command_address)));
    if (options.frame) {
        program.instructions = framed_for(tile, program.instructions, false);
    }
    write_host(options,
               {"d2h",
                transfer_title("d2h", bytes, "tile " + std::to_string(tile) + " address " + hex(tile_address),
                               "host offset " + hex(host_offset)),
                tile, std::move(program.instructions), std::move(program.packet_words), packet_address, options.frame});
}

void run_xreq(const Options& options) {
    const std::vector<std::uint16_t> targets = to_tiles(options.targets);
    const std::uint32_t packet_address = to_u32(options.packet_address);
    TileToHostProgram program = value_or_refuse(assemble_host_xreq_program_for_targets(targets, packet_address));
    // The program runs on the xreq tile of the first target's group.
    const std::uint16_t tile = value_or_refuse(host_hierarchy(targets.front())).xreq_physical_tile;
    if (options.frame) {
        program.instructions = framed_for(tile, program.instructions, true);
    }
    std::string title = "xreq: targets";
    for (const std::uint16_t target : targets) {
        title += " " + std::to_string(target);
    }
    write_host(options, {"xreq", title, tile, std::move(program.instructions), std::move(program.packet_words),
                         packet_address, options.frame});
}

void run_command_read(const Options& options) {
    const std::uint32_t packet_address = to_u32(options.packet_address);
    const std::uint32_t destination_address = to_u32(options.destination_address);
    const std::uint32_t host_offset = to_u32(options.host_offset);
    TileToHostProgram program =
        value_or_refuse(assemble_host_command_read_program(packet_address, destination_address, host_offset));
    write_host(options, {"command-read",
                         transfer_title("command-read", 4, "host offset " + hex(host_offset),
                                        "tile 0 address " + hex(destination_address)),
                         0, std::move(program.instructions), std::move(program.packet_words), packet_address, false});
}

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

// An argument that must be a number from 0 to `maximum`; `text` is a string or a list of them.
template <class Text>
CLI::Option* number_option(CLI::App* command, const std::string& name, Text& text, const std::string& description,
                           std::uint64_t maximum) {
    return command->add_option(name, text, description)
        ->check(number_check(maximum))
        ->type_name(maximum == TILE_MAX ? "TILE" : "NUMBER");
}

// The arguments that the two target programs share, in the assemblers' order.
void add_transfer_arguments(CLI::App* command, Options& options, const std::string& tile_description) {
    number_option(command, "tile", options.tile, tile_description, TILE_MAX)->required();
    number_option(command, "tile_address", options.tile_address, "Tile address", WORD_MAX)->required();
    number_option(command, "host_offset", options.host_offset, "Host offset", WORD_MAX)->required();
    number_option(command, "bytes", options.bytes, "Bytes to transfer", WORD_MAX)->required();
    number_option(command, "packet_address", options.packet_address, "Where the packet words go", WORD_MAX)->required();
}

void print_event(void* /*context*/, const DiagnosticEvent& event) { std::cerr << "trace: " << event << '\n'; }

// `--svg FILE`: a file, or `-` for standard output; never empty.
void add_svg_option(CLI::App* command, std::string& path, const std::string& description) {
    command->add_option("--svg", path, description)
        ->type_name("FILE")
        ->check(CLI::Validator(
            [](const std::string& text) {
                return text.empty() ? std::string("--svg needs a file name (or - for standard output)") : std::string();
            },
            ""));
}

int run(int argc, char** argv) {
    Options options;
    CLI::App app{
        "Decode instruction words, plan exchanges and host programs, with every wait counted in cycles.\n"
        "Numbers are decimal, or hexadecimal after 0x.",
        "vandrel"};
    app.add_flag("--json", options.json, "Write JSON instead of text");
    app.add_flag("--trace", options.trace, "Print the planners' diagnostic events to standard error");
    app.require_subcommand(1);
    app.fallthrough();
    CLI::App* decode = app.add_subcommand("decode", "Decode words (from standard input when none are given)");
    number_option(decode, "words", options.words, "Instruction words", WORD_MAX)->type_name("WORD");

    CLI::App* plan = app.add_subcommand("plan", "Plan an exchange and list every tile's row");
    plan->require_subcommand(1);
    CLI::App* p2p = plan->add_subcommand("p2p", "Point-to-point transfer between two logical tiles");
    number_option(p2p, "sender", options.sender, "Sending logical tile", TILE_MAX)->required();
    number_option(p2p, "receiver", options.receiver, "Receiving logical tile", TILE_MAX)->required();
    number_option(p2p, "--count", options.count, "Words to transfer", WORD_MAX)->required();
    add_svg_option(p2p, options.svg, "Also write the timeline picture to FILE (- for standard output)");
    CLI::App* multicast = plan->add_subcommand("multicast", "Multicast from one logical tile to many");
    number_option(multicast, "sender", options.sender, "Sending logical tile", TILE_MAX)->required();
    number_option(multicast, "receivers", options.receivers, "Receiving logical tiles", TILE_MAX)->required();
    number_option(multicast, "--count", options.count, "Words to transfer", WORD_MAX)->required();
    number_option(multicast, "--offset", options.offset, "Schedule offset in cycles (default 0)", WORD_MAX);
    add_svg_option(multicast, options.svg, "Also write the timeline picture to FILE (- for standard output)");

    PatternOptions pattern_options;
    CLI::App* pattern = app.add_subcommand("pattern", "Write an exchange pattern (JSON) to standard output");
    pattern->add_option("kind", pattern_options.kind, "all-to-all, broadcast, gather, shift or random")
        ->required()
        ->check(CLI::IsMember(pattern_kinds()));
    pattern->add_option("--tiles", pattern_options.tiles, "Logical tiles and ranges: 0..63 100 200,201")
        ->type_name("TILES");
    pattern->add_option("--from", pattern_options.from, "The broadcasting tile")->type_name("TILE");
    pattern->add_option("--to", pattern_options.to, "The gathering tile")->type_name("TILE");
    pattern->add_option("--count", pattern_options.count, "Words per transfer (default 1)")->type_name("NUMBER");
    pattern->add_option("--send-base", pattern_options.send_base, "Byte address of every send buffer (default 0x20000)")
        ->type_name("ADDRESS");
    pattern
        ->add_option("--receive-base", pattern_options.receive_base,
                     "Byte address where each tile's receive buffers begin (default 0x80000)")
        ->type_name("ADDRESS");
    pattern->add_flag("--in-place", pattern_options.in_place, "shift: receive into the buffer sent");
    pattern->add_flag("--ring", pattern_options.ring, "shift: the last tile sends to the first");
    pattern->add_option("--seed", pattern_options.seed, "random: the seed")->type_name("NUMBER");
    pattern->add_option("--transfers", pattern_options.transfers, "random: how many transfers")->type_name("NUMBER");
    pattern
        ->add_option("--max-receivers", pattern_options.max_receivers,
                     "random: receivers per transfer, at most (default 8)")
        ->type_name("NUMBER");
    pattern->add_option("--max-count", pattern_options.max_count, "random: words per transfer, at most (default 512)")
        ->type_name("NUMBER");

    CompileCommandOptions compile_options;
    CLI::App* compile = app.add_subcommand("compile", "Compile a pattern into one program per tile");
    compile->add_option("pattern", compile_options.input, "The pattern file (- or none: standard input)")
        ->type_name("FILE");
    compile->add_flag("--programs", compile_options.programs, "List every tile's program");
    add_svg_option(compile, compile_options.svg,
                   "Also write the picture of the exchange to FILE (- for standard output)");
    compile->add_option("--threads", compile_options.threads, "Threads to compile on (default: one per core)")
        ->type_name("NUMBER");

    std::string verify_pattern;
    std::string verify_compiled;
    CLI::App* verify = app.add_subcommand("verify", "Check a compiled exchange (JSON) against its pattern");
    verify->add_option("pattern", verify_pattern, "The pattern file (- for standard input)")
        ->required()
        ->type_name("FILE");
    verify
        ->add_option("compiled", verify_compiled,
                     "The compiled exchange, as compile --json writes it (- for standard input)")
        ->required()
        ->type_name("FILE");

    CLI::App* host = app.add_subcommand("host", "Assemble a host transfer program (tiles are physical numbers)");
    host->require_subcommand(1);
    CLI::App* h2d = host->add_subcommand("h2d", "Host-to-tile target program");
    add_transfer_arguments(h2d, options, "Target physical tile");
    h2d->add_flag("--frame", options.frame, "Frame the program for the target tile");
    CLI::App* d2h = host->add_subcommand("d2h", "Tile-to-host target program");
    add_transfer_arguments(d2h, options, "Source physical tile");
    number_option(d2h, "command_address", options.command_address, "Host command address", WORD_MAX)->required();
    d2h->add_flag("--frame", options.frame, "Frame the program for the target tile");
    CLI::App* xreq = host->add_subcommand("xreq", "Xreq program naming target tiles");
    number_option(xreq, "packet_address", options.packet_address, "Where the packet words go", WORD_MAX)->required();
    number_option(xreq, "targets", options.targets, "Target physical tiles", TILE_MAX)->required();
    xreq->add_flag("--frame", options.frame, "Frame the program for the first target's xreq tile");
    CLI::App* command_read = host->add_subcommand("command-read", "Command-read program of tile 0 (complete as is)");
    number_option(command_read, "packet_address", options.packet_address, "Where the packet words go", WORD_MAX)
        ->required();
    number_option(command_read, "destination_address", options.destination_address, "Where the read word lands",
                  WORD_MAX)
        ->required();
    number_option(command_read, "host_offset", options.host_offset, "Host offset to read", WORD_MAX)->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? 0 : EXIT_USAGE;
    }

    const DiagnosticReceiver receiver{print_event, nullptr};
    if (options.trace) {
        set_diagnostic_receiver(&receiver);
    }
    int status = 0;
    try {
        if (decode->parsed()) {
            run_decode(options);
        } else if (p2p->parsed()) {
            run_point_to_point(options);
        } else if (multicast->parsed()) {
            run_multicast(options);
        } else if (h2d->parsed()) {
            run_host_to_tile(options);
        } else if (d2h->parsed()) {
            run_tile_to_host(options);
        } else if (xreq->parsed()) {
            run_xreq(options);
        } else if (command_read->parsed()) {
            run_command_read(options);
        } else if (pattern->parsed()) {
            run_pattern(pattern_options);
        } else if (compile->parsed()) {
            compile_options.json = options.json;
            run_compile(compile_options);
        } else if (verify->parsed()) {
            if (!run_verify(verify_pattern, verify_compiled, options.json)) {
                status = EXIT_REFUSED;
            }
        }
    } catch (const Refused& refused) {
        std::cerr << "error: " << refused.message << '\n';
        status = EXIT_REFUSED;
    } catch (const BadInput& bad) {
        std::cerr << "error: " << bad.message << '\n';
        status = EXIT_USAGE;
    }
    set_diagnostic_receiver(nullptr);
    std::cout.flush();
    if (!std::cout && status == 0) {
        std::cerr << "error: cannot write standard output\n";
        status = EXIT_REFUSED;
    }
    return status;
}

}  // namespace
}  // namespace vandrel::tool

int main(int argc, char** argv) {
    // A closed standard output must fail the write (and the run), not kill the process.
    (void)std::signal(SIGPIPE, SIG_IGN);
    try {
        return vandrel::tool::run(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << "error: " << failure.what() << '\n';
        return vandrel::tool::EXIT_REFUSED;
    }
}
