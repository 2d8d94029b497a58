// vandrel: decode instruction words, plan exchanges and host programs from the command line.
//
// Exit status: 0 done (for verify: the exchange is sound); 1 the library refused the
// request (its error is printed as "error: Count(0)"), an output could not be written, or
// verify found a violation; 2 the command line, the words on standard input or a pattern
// or compiled file could not be read. Every message starts with "error:". A reader that
// stops early ends the run by SIGPIPE, quietly (status 141 in the shell), as for any filter.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "command.hpp"
#include "exchange_commands.hpp"
#include "explain.hpp"
#include "listing.hpp"
#include "numbers.hpp"
#include "text.hpp"
#include "timeline.hpp"
#include "vandrel/diagnostics.hpp"
#include "vandrel/encoding.hpp"
#include "vandrel/exchange.hpp"
#include "vandrel/host.hpp"
#include "vandrel/version.hpp"

namespace vandrel::tool {

using files::concat;
using files::hex;
using files::number_error;
using files::parse_number;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t WORD_MAX = UINT32_MAX;
constexpr std::uint64_t TILE_MAX = UINT16_MAX;

// Tiles are named by logical number in exchange plans and by physical number in host
// programs; any 16-bit number is taken, and the library says which it does not hold.
enum class TileNumbering : std::uint8_t { Logical, Physical };

std::string tile_range(TileNumbering numbering) {
    return numbering == TileNumbering::Logical ? concat("logical tiles are 0..", std::to_string(C600_TILE_COUNT - 1))
                                               : concat("physical tiles are 0..", std::to_string(MAX_HOST_TILE));
}

std::string tile_error(std::string_view text, TileNumbering numbering) {
    return concat('\'', text, "' is not a tile number (", tile_range(numbering), ")");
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

// The texts have passed their checks; a failure here would be a checker left off an option.
std::uint64_t checked_number(const std::string& text, std::uint64_t maximum) {
    const std::optional<std::uint64_t> value = parse_number(text, maximum);
    if (!value) {
        throw BadInput{number_error(text, maximum)};
    }
    return *value;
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

// A refusal of the library: its error, then what it means for the arguments given.
template <class T, class Explain>
T value_or_refuse(Result<T> result, Explain&& explain) {
    if (!result) {
        throw Refused{explained(result.error(), explain(result.error()))};
    }
    return std::move(*result);
}
template <class Explain>
void check_or_refuse(const Status& status, Explain&& explain) {
    if (!status) {
        throw Refused{explained(status.error(), explain(status.error()))};
    }
}
// For the steps whose refusals the arguments cannot explain further.
std::string nothing_to_add(const ExchangeError& /*error*/) { return {}; }

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

struct Options {
    bool json = false;
    bool trace = false;

    std::vector<std::string> words;
    bool decimal = false;

    std::string sender;
    std::string receiver;
    std::vector<std::string> receivers;
    std::string count;
    std::string offset = "0";
    std::string send_address;
    std::string receive_address;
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

// A word as disassemblers write it: hexadecimal digits, with or without 0x. With
// --decimal, a decimal number (or hexadecimal after 0x, as every other number).
std::optional<std::uint32_t> parse_word(std::string_view text, bool decimal) {
    if (decimal) {
        const std::optional<std::uint64_t> value = parse_number(text, WORD_MAX);
        return value ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value)) : std::nullopt;
    }
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    std::uint32_t word = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), word, 16);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return word;
}

std::string word_error(std::string_view text, bool decimal) {
    return decimal
               ? number_error(text, WORD_MAX)
               : concat('\'', text,
                        "' is not a word (hexadecimal, 0 to FFFFFFFF, with or without 0x; --decimal reads decimal)");
}

// Lists words as they come: one line (or one JSON object) per word, the horizon after the
// last, so that a listing of any length needs no more memory than one word.
class DecodeWriter {
public:
    DecodeWriter(std::ostream& out, bool json) : out_(out), json_(json) {
        if (json_) {
            out_ << "{\n  \"command\": \"decode\",\n  \"words\": [";
        } else {
            write_listing_head(out_);
        }
    }

    void add(std::uint32_t word) {
        const ListedWord listed{count_, word, cycle_, cycle_ + instruction_advance(word)};
        if (json_) {
            out_ << (count_ == 0 ? "\n    " : ",\n    ") << word_json(listed).dump();
        } else {
            write_listing_line(out_, listed);
        }
        ++count_;
        cycle_ = listed.end;
        if (!out_) {
            // A full disk: stop now rather than decode the rest of a long input for nothing.
            throw Refused{"cannot write standard output"};
        }
    }

    void finish() {
        if (json_) {
            out_ << (count_ == 0 ? "],\n" : "\n  ],\n") << "  \"horizon\": " << cycle_ << "\n}\n";
        } else {
            out_ << "event horizon " << cycle_ << '\n';
        }
    }

private:
    std::ostream& out_;
    bool json_;
    std::size_t count_ = 0;
    std::uint64_t cycle_ = 0;  // 64-bit: a long input may pass 2^32 cycles
};

void run_decode(const Options& options) {
    // Words given as arguments are all checked before anything is written.
    std::vector<std::uint32_t> words;
    for (const std::string& text : options.words) {
        const std::optional<std::uint32_t> word = parse_word(text, options.decimal);
        if (!word) {
            throw BadInput{word_error(text, options.decimal)};
        }
        words.push_back(*word);
    }
    DecodeWriter writer(std::cout, options.json);
    if (!options.words.empty()) {
        for (const std::uint32_t word : words) {
            writer.add(word);
        }
    } else {
        // Standard input streams: a bad word ends the run where it stands (exit status 2),
        // after the words before it were written.
        std::string line;
        std::size_t line_number = 0;
        while (std::getline(std::cin, line)) {
            ++line_number;
            const std::string_view fields = line;
            std::size_t at = 0;
            while (true) {
                at = fields.find_first_not_of(" \t\r\f\v", at);
                if (at == std::string_view::npos) {
                    break;
                }
                const std::size_t end = std::min(fields.find_first_of(" \t\r\f\v", at), fields.size());
                const std::string_view text = fields.substr(at, end - at);
                const std::optional<std::uint32_t> word = parse_word(text, options.decimal);
                if (!word) {
                    std::cout.flush();
                    throw BadInput{
                        concat("line ", std::to_string(line_number), ": ", word_error(text, options.decimal))};
                }
                writer.add(*word);
                at = end;
            }
        }
    }
    writer.finish();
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

// Where a plan's data comes from and lands, when the rows were patched.
struct PlanAddresses {
    std::optional<std::uint32_t> send;
    std::optional<std::uint32_t> receive;
};

std::string plan_title(const std::string& kind, std::uint16_t sender, std::span<const std::uint16_t> receivers,
                       std::uint32_t count, std::optional<std::uint32_t> offset, const PlanAddresses& addresses) {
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
    if (addresses.send) {
        title += ", sent from " + hex(*addresses.send);
    }
    if (addresses.receive) {
        title += ", received at " + hex(*addresses.receive);
    }
    return title;
}

void write_plan(const Options& options, const std::string& kind, const std::string& title,
                std::span<const TileRow> tiles, std::uint32_t count, std::optional<std::uint32_t> offset,
                const PlanAddresses& addresses) {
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
        if (addresses.send) {
            document["send_address"] = *addresses.send;
        }
        if (addresses.receive) {
            document["receive_address"] = *addresses.receive;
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

// --send-address and --receive-address, written into the rows as the row patches do.
PlanAddresses plan_addresses(const Options& options) {
    return {to_optional_u32(options.send_address), to_optional_u32(options.receive_address)};
}
void patch_send(ExchangeRow& row, const PlanAddresses& addresses) {
    if (const std::optional<std::uint32_t> address = addresses.send) {
        check_or_refuse(patch_sender_address(row, *address), [&](const ExchangeError& error) {
            return explain_address_patch(error, "--send-address", *address, false);
        });
    }
}
void patch_receive(ExchangeRow& row, const PlanAddresses& addresses) {
    if (const std::optional<std::uint32_t> address = addresses.receive) {
        check_or_refuse(patch_receiver_address(row, *address), [&](const ExchangeError& error) {
            return explain_address_patch(error, "--receive-address", *address, true);
        });
    }
}

void run_point_to_point(const Options& options) {
    const Topology topology = Topology::c600();
    const std::uint16_t sender = to_u16(options.sender);
    const std::uint16_t receiver = to_u16(options.receiver);
    const std::uint32_t count = to_u32(options.count);
    const PlanAddresses addresses = plan_addresses(options);
    Plan plan = value_or_refuse(topology.point_to_point(sender, receiver, count), [&](const ExchangeError& error) {
        return explain_point_to_point(error, sender, receiver, count);
    });
    patch_send(plan.sender, addresses);
    patch_receive(plan.receiver, addresses);
    const std::uint16_t sender_physical = *topology.physical(sender);
    const std::uint16_t receiver_physical = *topology.physical(receiver);
    // The receiver row as its tile runs it: made executable with the sender's tile.
    const ExchangeRow receiver_row =
        value_or_refuse(finalize_point_receiver(plan.receiver, sender_physical), nothing_to_add);
    const std::vector<TileRow> tiles{
        {"sender", sender, sender_physical, {plan.sender.begin(), plan.sender.end()}, std::nullopt},
        {"receiver",
         receiver,
         receiver_physical,
         {receiver_row.begin(), receiver_row.end()},
         receive_cycle(plan.sender, sender_physical, receiver_physical)},
    };
    write_plan(options, "p2p", plan_title("p2p", sender, std::span{&receiver, 1}, count, std::nullopt, addresses),
               tiles, count, std::nullopt, addresses);
}

void run_multicast(const Options& options) {
    const Topology topology = Topology::c600();
    const std::uint16_t sender = to_u16(options.sender);
    const std::vector<std::uint16_t> receivers = to_tiles(options.receivers);
    const std::uint32_t count = to_u32(options.count);
    const std::uint32_t offset = to_u32(options.offset);
    const PlanAddresses addresses = plan_addresses(options);
    MulticastPlan plan = value_or_refuse(
        topology.multicast(sender, receivers, count, offset),
        [&](const ExchangeError& error) { return explain_multicast(error, sender, receivers, count, offset); });
    patch_send(plan.sender, addresses);
    for (ExchangeRow& row : plan.receivers) {
        patch_receive(row, addresses);
    }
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
    write_plan(options, "multicast", plan_title("multicast", sender, receivers, count, offset, addresses), tiles, count,
               offset, addresses);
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
    std::cout << output.title << "\n\ninstructions for physical tile " << output.tile
              << (output.framed ? ", framed" : "") << '\n';
    write_listing(std::cout, listed);
    std::cout << "event horizon " << horizon_of(listed) << "\n\npacket words on physical tile " << output.tile << '\n';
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
    return value_or_refuse(
        xreq ? wrap_host_xreq_operation(tile, instructions) : wrap_host_target_operation(tile, instructions),
        nothing_to_add);
}

std::string transfer_title(const std::string& kind, std::uint32_t bytes, const std::string& from,
                           const std::string& to) {
    return kind + ": " + std::to_string(bytes) + (bytes == 1 ? " byte from " : " bytes from ") + from + " to " + to;
}

HostTransferArguments host_transfer_arguments(const Options& options) {
    return {to_u16(options.tile), to_u32(options.tile_address), to_u32(options.host_offset), to_u32(options.bytes),
            to_u32(options.packet_address)};
}

void run_host_to_tile(const Options& options) {
    const HostTransferArguments a = host_transfer_arguments(options);
    TileToHostProgram program = value_or_refuse(
        assemble_host_to_tile_target_program(a.tile, a.tile_address, a.host_offset, a.bytes, a.packet_address),
        [&](const ExchangeError& error) { return explain_host_to_tile(error, a); });
    if (options.frame) {
        program.instructions = framed_for(a.tile, program.instructions, false);
    }
    write_host(options, {"h2d",
                         transfer_title("h2d", a.bytes, "host offset " + hex(a.host_offset),
                                        "physical tile " + std::to_string(a.tile) + " address " + hex(a.tile_address)),
                         a.tile, std::move(program.instructions), std::move(program.packet_words), a.packet_address,
                         options.frame});
}

void run_tile_to_host(const Options& options) {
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
        options,
        {"d2h",
         transfer_title("d2h", a.bytes, "physical tile " + std::to_string(a.tile) + " address " + hex(a.tile_address),
                        "host offset " + hex(a.host_offset)),
         a.tile, std::move(program.instructions), std::move(program.packet_words), a.packet_address, options.frame});
}

void run_xreq(const Options& options) {
    const std::vector<std::uint16_t> targets = to_tiles(options.targets);
    const std::uint32_t packet_address = to_u32(options.packet_address);
    // A repeated target sets its bit twice, which changes nothing: most likely a slip.
    std::set<std::uint16_t> seen;
    std::set<std::uint16_t> warned;
    for (const std::uint16_t target : targets) {
        if (!seen.insert(target).second && warned.insert(target).second) {
            std::cerr << "warning: target " << target << " is listed more than once\n";
        }
    }
    TileToHostProgram program =
        value_or_refuse(assemble_host_xreq_program_for_targets(targets, packet_address),
                        [&](const ExchangeError& error) { return explain_xreq(error, targets, packet_address); });
    // The program runs on the xreq tile of the first target's group.
    const std::uint16_t tile = value_or_refuse(host_hierarchy(targets.front()), nothing_to_add).xreq_physical_tile;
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
        value_or_refuse(assemble_host_command_read_program(packet_address, destination_address, host_offset),
                        [&](const ExchangeError& error) {
                            return explain_command_read(error, packet_address, destination_address, host_offset);
                        });
    write_host(options, {"command-read",
                         transfer_title("command-read", 4, "host offset " + hex(host_offset),
                                        "physical tile 0 address " + hex(destination_address)),
                         0, std::move(program.instructions), std::move(program.packet_words), packet_address, false});
}

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

// An argument that must be a number from 0 to `maximum`; `text` is a string or a list of them.
template <class Text>
CLI::Option* number_option(CLI::App* command, const std::string& name, Text& text, const std::string& description,
                           std::uint64_t maximum) {
    return command->add_option(name, text, description)->check(number_check(maximum))->type_name("NUMBER");
}
// An argument that names tiles: logical ones in plans, physical ones in host programs.
template <class Text>
CLI::Option* tile_option(CLI::App* command, const std::string& name, Text& text, const std::string& description,
                         TileNumbering numbering) {
    return command->add_option(name, text, concat(description, " (", tile_range(numbering), ")"))
        ->check(tile_check(numbering))
        ->type_name("TILE");
}

// The arguments that the two target programs share, in the assemblers' order.
void add_transfer_arguments(CLI::App* command, Options& options, const std::string& tile_description,
                            const std::string& tile_address_description) {
    tile_option(command, "tile", options.tile, tile_description, TileNumbering::Physical)->required();
    number_option(command, "tile_address", options.tile_address, tile_address_description, WORD_MAX)->required();
    number_option(command, "host_offset", options.host_offset, "Host offset (a multiple of 4)", WORD_MAX)->required();
    number_option(command, "bytes", options.bytes, "Bytes to transfer (a multiple of 4, at least 4)", WORD_MAX)
        ->required();
    number_option(command, "packet_address", options.packet_address,
                  "Where the packet words go (a multiple of 8, below 0x100000)", WORD_MAX)
        ->required();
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

// --json and --trace, which every command takes, anywhere on the line; each command lists them
// in its own help.
void add_output_flags(CLI::App* command, Options& options) {
    command->add_flag("--json", options.json, "Write JSON instead of text");
    command->add_flag("--trace", options.trace, "Print the planners' diagnostic events to standard error");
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

// Follows the command names on the line (the first word that is not an option at each level:
// "plan", then "p2p") and names the first one that is not a command, with the nearest that is.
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

// `vandrel pattern KIND`: one subcommand per kind, each with its own options, so that its
// help lists them and an option of another kind is refused.
void add_pattern_kinds(CLI::App* pattern, Options& options, PatternOptions& p) {
    const auto kind = [&](const std::string& name, const std::string& description) {
        CLI::App* command = pattern->add_subcommand(name, description);
        add_output_flags(command, options);
        return command;
    };
    const auto tiles = [&](CLI::App* command, const std::string& description) {
        command->add_option("--tiles", p.tiles, description + ": logical tiles (0..1471) and ranges, 0..63 100 200,201")
            ->type_name("TILES");
    };
    const auto words = [&](CLI::App* command, const std::string& description) {
        command->add_option("--count", p.count, description + " (1..4148, default 1)")->type_name("NUMBER");
    };
    const auto bases = [&](CLI::App* command) {
        command
            ->add_option("--send-base", p.send_base,
                         "Byte address of every send buffer (a multiple of 4, default 0x20000)")
            ->type_name("ADDRESS");
        command
            ->add_option("--receive-base", p.receive_base,
                         "Byte address where each tile's receive buffers begin (a multiple of 4, default 0x80000)")
            ->type_name("ADDRESS");
    };
    const auto grid = [&](CLI::App* command) {
        command->add_option("--grid", p.grid, "The grid, such as 4x4 (required)")->type_name("ROWSxCOLUMNS");
        tiles(command, "The grid's tiles, row-major (default: the first rows x columns tiles)");
    };

    CLI::App* all_to_all = kind("all-to-all", "Every tile sends its buffer to every other");
    tiles(all_to_all, "The tiles, at least 2 (required)");
    words(all_to_all, "Words per transfer");
    bases(all_to_all);

    CLI::App* broadcast = kind("broadcast", "One tile multicasts its buffer to the others");
    broadcast->add_option("--from", p.from, "The broadcasting logical tile, 0..1471 (required)")->type_name("TILE");
    tiles(broadcast, "The receivers (required; --from, if listed, is left out)");
    words(broadcast, "Words to send");
    bases(broadcast);

    CLI::App* gather = kind("gather", "Every tile sends its buffer to one");
    gather->add_option("--to", p.to, "The gathering logical tile, 0..1471 (required)")->type_name("TILE");
    tiles(gather, "The senders (required; --to, if listed, is left out)");
    words(gather, "Words per transfer");
    bases(gather);

    CLI::App* shift = kind("shift", "Each tile sends its buffer to the next in --tiles");
    tiles(shift, "The tiles in order, at least 2 (required)");
    words(shift, "Words per transfer");
    shift->add_flag("--in-place", p.in_place, "Receive into the buffer sent (not with --ring)");
    shift->add_flag("--ring", p.ring, "The last tile sends to the first too (not with --in-place)");
    bases(shift);

    CLI::App* random = kind("random", "Random multicasts, the same for the same seed");
    random->add_option("--seed", p.seed, "The seed (required)")->type_name("NUMBER");
    random->add_option("--transfers", p.transfers, "How many transfers (required)")->type_name("NUMBER");
    tiles(random, "The tiles to choose from, at least 2 (default: all)");
    random->add_option("--max-receivers", p.max_receivers, "Receivers per transfer, at most (default 8)")
        ->type_name("NUMBER");
    random->add_option("--max-count", p.max_count, "Words per transfer, at most (1..4148, default 512)")
        ->type_name("NUMBER");
    bases(random);

    CLI::App* halo = kind("halo", "Each tile of a grid sends its buffer to its neighbours");
    grid(halo);
    halo->add_flag("--torus", p.torus, "Rows and columns wrap around");
    halo->add_option("--neighbours", p.neighbours, "4 (the sides, default) or 8 (and the diagonals)")->type_name("4|8");
    words(halo, "Words per transfer");
    bases(halo);

    CLI::App* transpose = kind("transpose", "Each tile of a grid sends its block to its place in the transposed grid");
    grid(transpose);
    words(transpose, "Words per transfer");
    bases(transpose);

    CLI::App* matmul = kind("matmul", "Each tile of a grid multicasts its blocks along its row and its column");
    grid(matmul);
    words(matmul, "Words per block");
    bases(matmul);

    for (const auto& [name, description] :
         {std::pair<std::string, std::string>{"all-gather", "Each tile multicasts its block to its group"},
          {"reduce-scatter", "Each tile sends block j of its buffer to member j of its group"}}) {
        CLI::App* command = kind(name, description);
        tiles(command, "The tiles, in groups of --group consecutive ones (required)");
        command->add_option("--group", p.group, "Tiles per group, 2 or more (required)")->type_name("N");
        words(command, "Words per block");
        bases(command);
    }

    CLI::App* pipeline = kind("pipeline", "Micro-batches forwarded from stage to stage along --tiles");
    tiles(pipeline, "The stages in order, at least 2 (required)");
    pipeline->add_option("--batches", p.batches, "Micro-batches (default 1)")->type_name("N");
    pipeline->add_flag("--ring", p.ring, "The last stage forwards to the first");
    words(pipeline, "Words per batch");
    bases(pipeline);
}

int run(int argc, char** argv) {
    Options options;
    CLI::App app{
        "Decode instruction words, plan exchanges and host programs, with every wait counted in cycles.\n"
        "Numbers are decimal, or hexadecimal after 0x (decode's words: hexadecimal, with or without 0x).\n"
        "Plans name logical tiles (0..1471); host programs name physical tiles (0..4095).",
        "vandrel"};
    add_output_flags(&app, options);
    app.set_version_flag("--version", concat("vandrel ", VERSION));
    app.require_subcommand(1);
    app.fallthrough();
    // Every usage error reads `error: ...`, as the tool's own do.
    app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
        return "error: " + CLI::FailureMessage::simple(failed, error);
    });
    CLI::App* decode = app.add_subcommand(
        "decode", "Decode words: hexadecimal, with or without 0x (from standard input when none are given)");
    add_output_flags(decode, options);
    decode->add_option("words", options.words, "Instruction words")->type_name("WORD");
    decode->add_flag("--decimal", options.decimal, "Read the words as decimal numbers (0x still marks hexadecimal)");

    CLI::App* plan = app.add_subcommand("plan", "Plan an exchange and list every tile's row");
    add_output_flags(plan, options);
    plan->require_subcommand(1);
    const auto add_plan_addresses = [&options](CLI::App* command) {
        number_option(command, "--send-address", options.send_address,
                      "Write the byte address of the data sent into the sender's row (a multiple of 4, to 0xFFFFC)",
                      WORD_MAX)
            ->type_name("ADDRESS");
        number_option(command, "--receive-address", options.receive_address,
                      "Write the byte address where the data lands into every receiver's row (a multiple of 4, to "
                      "0xFFFFC)",
                      WORD_MAX)
            ->type_name("ADDRESS");
    };
    CLI::App* p2p = plan->add_subcommand("p2p", "Point-to-point transfer between two logical tiles");
    add_output_flags(p2p, options);
    tile_option(p2p, "sender", options.sender, "Sending logical tile", TileNumbering::Logical)->required();
    tile_option(p2p, "receiver", options.receiver, "Receiving logical tile", TileNumbering::Logical)->required();
    number_option(p2p, "--count", options.count, "Words to transfer (1..4148)", WORD_MAX)->required();
    add_plan_addresses(p2p);
    add_svg_option(p2p, options.svg, "Also write the timeline picture to FILE (- for standard output)");
    CLI::App* multicast = plan->add_subcommand("multicast", "Multicast from one logical tile to many");
    add_output_flags(multicast, options);
    tile_option(multicast, "sender", options.sender, "Sending logical tile", TileNumbering::Logical)->required();
    tile_option(multicast, "receivers", options.receivers, "Receiving logical tiles, each once", TileNumbering::Logical)
        ->required();
    number_option(multicast, "--count", options.count, "Words to transfer (1..4148)", WORD_MAX)->required();
    number_option(multicast, "--offset", options.offset,
                  "Schedule offset in cycles (default 0; start and receive cycles stay within 0..4095)", WORD_MAX);
    add_plan_addresses(multicast);
    add_svg_option(multicast, options.svg, "Also write the timeline picture to FILE (- for standard output)");

    PatternOptions pattern_options;
    CLI::App* pattern = app.add_subcommand("pattern", "Write an exchange pattern (JSON) to standard output");
    add_output_flags(pattern, options);
    pattern->require_subcommand(1);
    add_pattern_kinds(pattern, options, pattern_options);

    CompileCommandOptions compile_options;
    CLI::App* compile = app.add_subcommand("compile",
                                           "Compile a pattern into one program per tile (a compile past a second "
                                           "shows its progress on standard error, when that is a terminal)");
    add_output_flags(compile, options);
    compile->add_option("pattern", compile_options.input, "The pattern file (- or none: standard input)")
        ->type_name("FILE");
    compile->add_flag("--programs", compile_options.programs, "List every tile's program");
    compile
        ->add_option("--tiles", compile_options.tiles,
                     "Only these logical tiles in --programs and --svg: FIRST-LAST, FIRST..LAST or one tile "
                     "(0..1471); the picture draws lanes of words for up to 48 tiles, the grid for more")
        ->type_name("RANGE");
    add_svg_option(compile, compile_options.svg,
                   "Also write the picture of the exchange to FILE (- for standard output)");
    compile->add_option("--threads", compile_options.threads, "Threads to compile on (default: one per core)")
        ->type_name("NUMBER");
    compile
        ->add_option("--effort", compile_options.effort,
                     "How long to search for a shorter schedule: 0 keeps the first, 1 (default) stays within about "
                     "3x its time, each level up to 4 searches 8x longer; the same words on every run")
        ->type_name("LEVEL");

    std::string verify_pattern;
    std::string verify_compiled;
    CLI::App* verify = app.add_subcommand("verify", "Check a compiled exchange (JSON) against its pattern");
    add_output_flags(verify, options);
    verify->add_option("pattern", verify_pattern, "The pattern file (- for standard input)")
        ->required()
        ->type_name("FILE");
    verify
        ->add_option("compiled", verify_compiled,
                     "The compiled exchange, as compile --json writes it (- for standard input)")
        ->required()
        ->type_name("FILE");

    CLI::App* host =
        app.add_subcommand("host", "Assemble a host transfer program (tiles are physical numbers, 0..4095)");
    add_output_flags(host, options);
    host->require_subcommand(1);
    CLI::App* h2d = host->add_subcommand("h2d", "Host-to-tile target program");
    add_output_flags(h2d, options);
    add_transfer_arguments(h2d, options, "Target physical tile",
                           "Where the data lands (0x50000..0x53FE0, a multiple of 32)");
    h2d->add_flag("--frame", options.frame, "Frame the program for the target tile");
    CLI::App* d2h = host->add_subcommand("d2h", "Tile-to-host target program");
    add_output_flags(d2h, options);
    add_transfer_arguments(d2h, options, "Source physical tile", "Where the data is read (a multiple of 4)");
    number_option(d2h, "command_address", options.command_address,
                  "Host command address (0x50000..0x53FE0, a multiple of 32)", WORD_MAX)
        ->required();
    d2h->add_flag("--frame", options.frame, "Frame the program for the target tile");
    CLI::App* xreq = host->add_subcommand("xreq", "Xreq program naming target tiles");
    add_output_flags(xreq, options);
    number_option(xreq, "packet_address", options.packet_address,
                  "Where the packet words go (a multiple of 8, below 0x100000)", WORD_MAX)
        ->required();
    tile_option(xreq, "targets", options.targets, "Target physical tiles, with a bitmap bit up to 1791",
                TileNumbering::Physical)
        ->required();
    xreq->add_flag("--frame", options.frame, "Frame the program for the first target's xreq tile");
    CLI::App* command_read = host->add_subcommand("command-read", "Command-read program of tile 0 (complete as is)");
    add_output_flags(command_read, options);
    number_option(command_read, "packet_address", options.packet_address,
                  "Where the packet words go (a multiple of 8, below 0xFFFF8)", WORD_MAX)
        ->required();
    number_option(command_read, "destination_address", options.destination_address,
                  "Where the read word lands (0x50000..0x53FE0, a multiple of 32)", WORD_MAX)
        ->required();
    number_option(command_read, "host_offset", options.host_offset, "Host offset to read (a multiple of 4)", WORD_MAX)
        ->required();

    if (const std::optional<std::string> unknown = unknown_command(app, argc, argv)) {
        std::cerr << "error: " << *unknown << "\nRun with --help for more information.\n";
        return EXIT_USAGE;
    }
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
            for (const CLI::App* kind : pattern->get_subcommands()) {
                pattern_options.kind = kind->get_name();
            }
            run_pattern(pattern_options);
        } else if (compile->parsed()) {
            compile_options.json = options.json;
            compile_options.trace = options.trace;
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
    // A reader that stops early (`vandrel decode ... | head`) ends the run quietly, as it
    // ends any filter: by SIGPIPE, exit status 128 + 13 = 141 in the shell. Set here in case
    // the parent left it ignored. A full disk still fails the write, with an error.
    (void)std::signal(SIGPIPE, SIG_DFL);
    try {
        return vandrel::tool::run(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << "error: " << failure.what() << '\n';
        return vandrel::tool::EXIT_REFUSED;
    }
}
