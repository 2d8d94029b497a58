/*
 * Assembles host transfer programs for four subcommands and prints each as a listing with its
 * packet words, or as one JSON document. Each subcommand's run function converts the option
 * strings to numbers, calls an assembler, wraps the instructions in a frame if asked, and hands a
 * HostOutput to write_host. A refusal by an assembler goes through value_or_refuse with an
 * explanation built from the same arguments. The subcommands share one HostOptions, which parsing
 * has to fill before a run function reads it.
 */
#include "host_commands.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "command.hpp"
#include "explain.hpp"
#include "listing.hpp"
#include "text.hpp"
#include "vandrel/host.hpp"

namespace vandrel::tool {

using files::hex;

namespace {

using Json = nlohmann::ordered_json;

// The raw option texts for all four subcommands. Each one binds just the fields it takes and the
// rest stay empty, so a run function must read no field that its subcommand has not registered.
// The conversion to numbers happens in the run functions.
struct HostOptions {
    std::string tile;
    std::string tile_address;
    std::string host_offset;
    std::string bytes;
    std::string packet_address;
    std::string command_address;
    std::string destination_address;
    std::vector<std::string> targets;
    // Set by the --frame flag of h2d, d2h and xreq; command-read has no such flag.
    bool frame = false;
};

// What write_host needs from a run function. The four callers fill it by position, so a field
// moved or inserted here must be moved or inserted in each of those calls too.
struct HostOutput {
    std::string kind;
    std::string title;
    std::uint16_t tile;  // the tile that runs the instructions
    std::vector<std::uint32_t> instructions;
    std::vector<std::uint32_t> packet_words;
    // Address of the first packet word; word i lies 4 * i bytes further on.
    std::uint32_t packet_address;
    bool framed;
};

// Both forms are written from the same listed words, so the JSON and the text agree on the cycles
// and the horizon.
void write_host(bool json, const HostOutput& output) {
    const std::vector<ListedWord> listed = list_words(output.instructions);
    if (json) {
        Json packets = Json::array();
        for (std::size_t i = 0; i < output.packet_words.size(); ++i) {
            // Widened before the addition, so the sum cannot wrap at 32 bits. With a packet
            // address of 0x1000, word 3 is at 0x100C.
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
        // The JSON document must be all that reaches standard output, so the text form below is
        // not run after it.
        return;
    }
    std::cout << output.title << "\n\ninstructions for physical tile " << output.tile
              << (output.framed ? ", framed" : "") << '\n';
    write_listing(std::cout, listed);
    std::cout << "event horizon " << horizon_of(listed) << "\n\npacket words on physical tile " << output.tile << '\n';
    std::cout << "index  address     word\n";
    for (std::size_t i = 0; i < output.packet_words.size(); ++i) {
        const std::uint64_t address = std::uint64_t{output.packet_address} + 4 * i;
        // The buffer bounds the row: snprintf cuts a longer one and does not write past the end.
        // Index 2 with a packet address of 0x50000 starts the row "    2  0x00050008". The cast is
        // there because %llX expects unsigned long long, which std::uint64_t need not be.
        std::array<char, 64> line{};
        std::snprintf(line.data(), line.size(), "%5zu  0x%08llX  %s\n", i, static_cast<unsigned long long>(address),
                      hex_word(output.packet_words[i]).c_str());
        std::cout << line.data();
    }
}

// Wraps finished instructions for the tile that runs them; xreq picks the wrapper for xreq
// programs over the one for target programs. The packet words are not touched, so callers replace
// just the instructions. A refusal here is reported with no added explanation.
std::vector<std::uint32_t> framed_for(std::uint16_t tile, const std::vector<std::uint32_t>& instructions, bool xreq) {
    return value_or_refuse(
        xreq ? wrap_host_xreq_operation(tile, instructions) : wrap_host_target_operation(tile, instructions),
        nothing_to_add);
}

// Gives, for 64 bytes, "h2d: 64 bytes from ... to ..."; a count of 1 takes the singular.
std::string transfer_title(const std::string& kind, std::uint32_t bytes, const std::string& from,
                           const std::string& to) {
    return kind + ": " + std::to_string(bytes) + (bytes == 1 ? " byte from " : " bytes from ") + from + " to " + to;
}

// Converts the five arguments that h2d and d2h share. They are filled by position, so their order
// must match the fields of HostTransferArguments.
HostTransferArguments host_transfer_arguments(const HostOptions& options) {
    return {to_u16(options.tile), to_u32(options.tile_address), to_u32(options.host_offset), to_u32(options.bytes),
            to_u32(options.packet_address)};
}

// The converted arguments serve the assembler, the explanation of a refusal and the title alike,
// so all three speak of the same numbers. Framing comes after assembly because it wraps the
// finished instructions.
void run_host_to_tile(const HostOptions& options, bool json) {
    const HostTransferArguments a = host_transfer_arguments(options);
    TileToHostProgram program = value_or_refuse(
        assemble_host_to_tile_target_program(a.tile, a.tile_address, a.host_offset, a.bytes, a.packet_address),
        [&](const ExchangeError& error) { return explain_host_to_tile(error, a); });
    if (options.frame) {
        program.instructions = framed_for(a.tile, program.instructions, false);
    }
    write_host(json, {"h2d",
                      transfer_title("h2d", a.bytes, "host offset " + hex(a.host_offset),
                                     "physical tile " + std::to_string(a.tile) + " address " + hex(a.tile_address)),
                      a.tile, std::move(program.instructions), std::move(program.packet_words), a.packet_address,
                      options.frame});
}

// Differs from the other direction in the command address, which both the assembler and the
// explanation need, and in the title, where the tile is now the source. The program still runs on
// the given tile, so the frame is for that tile too.
void run_tile_to_host(const HostOptions& options, bool json) {
    const HostTransferArguments a = host_transfer_arguments(options);
    const std::uint32_t command_address = to_u32(options.command_address);
    TileToHostProgram program =
        value_or_refuse(assemble_tile_to_host_target_program(a.tile, a.tile_address, a.host_offset, a.bytes,
                                                             a.packet_address, command_address),
                        [&](const ExchangeError& error) { return explain_tile_to_host(error, a, command_address); });
    if (options.frame) {
        program.instructions = framed_for(a.tile, program.instructions, false);
    }
    write_host(
        json,
        {"d2h",
         transfer_title("d2h", a.bytes, "physical tile " + std::to_string(a.tile) + " address " + hex(a.tile_address),
                        "host offset " + hex(a.host_offset)),
         a.tile, std::move(program.instructions), std::move(program.packet_words), a.packet_address, options.frame});
}

void run_xreq(const HostOptions& options, bool json) {
    // The list must hold at least one target, since the tile that runs the program is found from
    // its front; the option is registered as required.
    const std::vector<std::uint16_t> targets = to_tiles(options.targets);
    const std::uint32_t packet_address = to_u32(options.packet_address);
    // A repeated target sets its bit twice, which changes nothing: most likely a slip.
    std::set<std::uint16_t> seen;
    std::set<std::uint16_t> warned;
    for (const std::uint16_t target : targets) {
        // The second set limits the warning to one per target. For targets 5 5 5 the first
        // insertion succeeds, the second fails and warns, and the third finds 5 in both sets and
        // stays silent. The order of the two tests matters: a target goes into warned only once it
        // has been repeated.
        if (!seen.insert(target).second && warned.insert(target).second) {
            // Goes to standard error, so that it does not mix with the JSON on standard output.
            std::cerr << "warning: target " << target << " is listed more than once\n";
        }
    }
    TileToHostProgram program =
        value_or_refuse(assemble_host_xreq_program_for_targets(targets, packet_address),
                        [&](const ExchangeError& error) { return explain_xreq(error, targets, packet_address); });
    // The program runs on the xreq tile of the first target's group.
    const std::uint16_t tile = value_or_refuse(host_hierarchy(targets.front()), nothing_to_add).xreq_physical_tile;
    if (options.frame) {
        // The frame is for the xreq tile, not for a target, and needs the xreq wrapper, hence
        // true.
        program.instructions = framed_for(tile, program.instructions, true);
    }
    // Lists the targets as given, in order and with repeats: 5 5 9 gives "xreq: targets 5 5 9".
    std::string title = "xreq: targets";
    for (const std::uint16_t target : targets) {
        title += " " + std::to_string(target);
    }
    write_host(json, {"xreq", title, tile, std::move(program.instructions), std::move(program.packet_words),
                      packet_address, options.frame});
}

// The tile and the size are fixed here: the output names physical tile 0, and the title speaks of
// one 4-byte word. The program is passed on unframed, with framed set to false.
void run_command_read(const HostOptions& options, bool json) {
    const std::uint32_t packet_address = to_u32(options.packet_address);
    const std::uint32_t destination_address = to_u32(options.destination_address);
    const std::uint32_t host_offset = to_u32(options.host_offset);
    TileToHostProgram program =
        value_or_refuse(assemble_host_command_read_program(packet_address, destination_address, host_offset),
                        [&](const ExchangeError& error) {
                            return explain_command_read(error, packet_address, destination_address, host_offset);
                        });
    write_host(json, {"command-read",
                      transfer_title("command-read", 4, "host offset " + hex(host_offset),
                                     "physical tile 0 address " + hex(destination_address)),
                      0, std::move(program.instructions), std::move(program.packet_words), packet_address, false});
}

// The arguments that the two target programs share, in the assemblers' order.
void add_transfer_arguments(CLI::App* command, HostOptions& options, const std::string& tile_description,
                            const std::string& tile_address_description) {
    // The limit handed over with the numbers is WORD_MAX; the multiples and narrower ranges stand
    // in these calls as help text, so a changed rule means changing the text as well.
    tile_option(command, "tile", options.tile, tile_description, TileNumbering::Physical)->required();
    number_option(command, "tile_address", options.tile_address, tile_address_description, WORD_MAX)->required();
    number_option(command, "host_offset", options.host_offset, "Host offset (a multiple of 4)", WORD_MAX)->required();
    number_option(command, "bytes", options.bytes, "Bytes to transfer (a multiple of 4, at least 4)", WORD_MAX)
        ->required();
    number_option(command, "packet_address", options.packet_address,
                  "Where the packet words go (a multiple of 8, below 0x100000)", WORD_MAX)
        ->required();
}

}  // namespace

std::vector<Command> add_host_commands(CLI::App& app, OutputFlags& flags) {
    // The options must outlive this function, because parsing writes to their fields after it has
    // returned. The shared pointer passed to runs with each subcommand keeps them alive until
    // then.
    auto options = std::make_shared<HostOptions>();
    CLI::App* host = add_command_group(&app, "host",
                                       "Assemble a host transfer program (tiles are physical numbers, 0..4095)", flags);
    CLI::App* h2d = add_command(host, "h2d", "Host-to-tile target program", flags);
    add_transfer_arguments(h2d, *options, "Target physical tile",
                           "Where the data lands (0x50000..0x53FE0, a multiple of 32)");
    h2d->add_flag("--frame", options->frame, "Frame the program for the target tile");
    CLI::App* d2h = add_command(host, "d2h", "Tile-to-host target program", flags);
    add_transfer_arguments(d2h, *options, "Source physical tile", "Where the data is read (a multiple of 4)");
    // Registered after the shared five, which matches its place as the last argument of the d2h
    // assembler.
    number_option(d2h, "command_address", options->command_address,
                  "Host command address (0x50000..0x53FE0, a multiple of 32)", WORD_MAX)
        ->required();
    d2h->add_flag("--frame", options->frame, "Frame the program for the target tile");
    CLI::App* xreq = add_command(host, "xreq", "Xreq program naming target tiles", flags);
    number_option(xreq, "packet_address", options->packet_address,
                  "Where the packet words go (a multiple of 8, below 0x100000)", WORD_MAX)
        ->required();
    // Comes after the packet address because it is a list: placed first, it could take the address
    // as one more target.
    tile_option(xreq, "targets", options->targets, "Target physical tiles, with a bitmap bit up to 1791",
                TileNumbering::Physical)
        ->required();
    xreq->add_flag("--frame", options->frame, "Frame the program for the first target's xreq tile");
    CLI::App* command_read =
        add_command(host, "command-read", "Command-read program of tile 0 (complete as is)", flags);
    number_option(command_read, "packet_address", options->packet_address,
                  "Where the packet words go (a multiple of 8, below 0xFFFF8)", WORD_MAX)
        ->required();
    number_option(command_read, "destination_address", options->destination_address,
                  "Where the read word lands (0x50000..0x53FE0, a multiple of 32)", WORD_MAX)
        ->required();
    number_option(command_read, "host_offset", options->host_offset, "Host offset to read (a multiple of 4)", WORD_MAX)
        ->required();
    // Ties each subcommand to its run function, with the options and flags they share. A new
    // subcommand has to be added to this list as well as to the parser.
    return {runs(h2d, options, flags, run_host_to_tile), runs(d2h, options, flags, run_tile_to_host),
            runs(xreq, options, flags, run_xreq), runs(command_read, options, flags, run_command_read)};
}

}  // namespace vandrel::tool
