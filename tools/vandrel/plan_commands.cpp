/*
 * Plans one exchange, point-to-point or multicast, and reports the row of instruction words for
 * the tiles taking part. add_plan_commands binds the options to a shared PlanOptions; after
 * parsing, run_point_to_point or run_multicast converts the texts, asks the Topology for a plan
 * and patches addresses into its rows. Both then describe their tiles as TileRow values, sender
 * first, and hand them to write_plan, which chooses between picture, JSON and text. The patches
 * have to come before the TileRows are built, or the listing would not show the addresses.
 */
#include "plan_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "command.hpp"
#include "explain.hpp"
#include "listing.hpp"
#include "text.hpp"
#include "timeline.hpp"
#include "vandrel/encoding.hpp"
#include "vandrel/exchange.hpp"

namespace vandrel::tool {

using files::hex;

namespace {

using Json = nlohmann::ordered_json;

// Option values as typed, converted to numbers when a command runs. One struct serves both
// commands: p2p reads receiver, multicast reads receivers and offset, and the remaining fields are
// common to both.
struct PlanOptions {
    std::string sender;
    std::string receiver;
    std::vector<std::string> receivers;
    std::string count;
    std::string offset = "0";
    std::string send_address;
    std::string receive_address;
    std::string svg;
};

// The receive cycle of a receiver: the cycle its multiplexer must select the sender, that
// is the start of the sender's first send plus the route's mux time.
std::uint64_t receive_cycle(std::span<const std::uint32_t> sender_row, std::uint16_t sender_physical,
                            std::uint16_t receiver_physical) {
    // Adds up the advances of the words ahead of the first send. If those advance 10 and 5 cycles
    // and the mux time is 20, the send starts at cycle 15 and the result is 35. The sum stays
    // signed until the mux time has been added.
    std::int64_t send_start = 0;
    for (const std::uint32_t word : sender_row) {
        // Stops before adding the send's own advance, since the start of the send is wanted, not
        // its end. A row with no send would give the length of the entire row.
        if (is_send(word)) {
            break;
        }
        send_start += instruction_advance(word);
    }
    return static_cast<std::uint64_t>(send_start + time_to_mux(sender_physical, receiver_physical));
}

// Where a plan's data comes from and lands, when the rows were patched.
struct PlanAddresses {
    // An empty optional means the address was not written into the row; the title and the JSON
    // then leave it out.
    std::optional<std::uint32_t> send;
    std::optional<std::uint32_t> receive;
};

// Builds the heading shared by the text output and the picture. Sender 3, receiver 7 and a count
// of 1 under the kind p2p give "p2p 3 -> 7, 1 word".
std::string plan_title(const std::string& kind, std::uint16_t sender, std::span<const std::uint16_t> receivers,
                       std::uint32_t count, std::optional<std::uint32_t> offset, const PlanAddresses& addresses) {
    std::string title = kind + " " + std::to_string(sender) + " ->";
    // Keeps the heading short for a wide multicast: with 11 receivers the first 8 are named and
    // the text goes on with " and 3 more".
    constexpr std::size_t listed_receivers = 8;
    for (std::size_t i = 0; i < receivers.size() && i < listed_receivers; ++i) {
        title += (i == 0 ? " " : ", ") + std::to_string(receivers[i]);
    }
    if (receivers.size() > listed_receivers) {
        title += " and " + std::to_string(receivers.size() - listed_receivers) + " more";
    }
    title += ", " + std::to_string(count) + (count == 1 ? " word" : " words");
    // A zero offset is left out of the title, although write_plan still puts it in the JSON when
    // the optional holds a value.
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

// Writes the finished plan in the forms asked for. The listings are made once up front and stay
// parallel to tiles, so listings[i] belongs to tiles[i] in both the JSON and the text branch.
void write_plan(const PlanOptions& options, bool json, const std::string& kind, const std::string& title,
                std::span<const TileRow> tiles, std::uint32_t count, std::optional<std::uint32_t> offset,
                const PlanAddresses& addresses) {
    std::uint64_t horizon = 0;
    std::vector<std::vector<ListedWord>> listings;
    listings.reserve(tiles.size());
    for (const TileRow& tile : tiles) {
        listings.push_back(list_words(tile.words));
        // The plan's horizon is that of its longest row: rows of 40 and 55 cycles give 55, while
        // each tile still reports its own.
        horizon = std::max(horizon, horizon_of(listings.back()));
    }
    // A picture written to a file comes in addition to the listing, so control goes on to the JSON
    // or text below.
    if (!options.svg.empty()) {
        write_output(options.svg, [&](std::ostream& out) { write_timeline_svg(out, title, tiles); });
        // Returning here keeps standard output a single SVG document. It also means that the
        // picture wins over --json when both are asked for.
        if (options.svg == "-") {
            return;  // the picture is the output
        }
    }
    if (json) {
        Json document{{"command", "plan " + kind}, {"count", count}};
        // The key appears only when the command has an offset: multicast passes one even if it is
        // 0, p2p passes none.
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
            // The sender carries no receive cycle, so its row has no such key rather than a null.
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

// --count: one past 32 bits is refused as the planners refuse 5000.
std::uint32_t plan_count(const std::string& text) {
    // Throwing Refused, not BadInput, makes the program end with the status of a refused request
    // instead of that of a usage error, which is what main's run does with the two types.
    return count_of("--count", text, [](const std::string& digits) {
        throw Refused{count_refusal("--count", digits), count_detail("--count", digits)};
    });
}

// --send-address and --receive-address, written into the rows as the row patches do.
PlanAddresses plan_addresses(const PlanOptions& options) {
    return {to_optional_u32(options.send_address), to_optional_u32(options.receive_address)};
}
// Changes the row in place, or does nothing when no address was given. A patch the library rejects
// is turned into a message naming the option and the address.
void patch_send(ExchangeRow& row, const PlanAddresses& addresses) {
    if (const std::optional<std::uint32_t> address = addresses.send) {
        check_or_refuse(patch_sender_address(row, *address), [&](const ExchangeError& error) {
            return explain_address_patch(error, "--send-address", *address, false);
        });
    }
}
// The receiving counterpart of patch_send. Multicast calls it once per receiver row, so the same
// address goes into all of them.
void patch_receive(ExchangeRow& row, const PlanAddresses& addresses) {
    if (const std::optional<std::uint32_t> address = addresses.receive) {
        check_or_refuse(patch_receiver_address(row, *address), [&](const ExchangeError& error) {
            return explain_address_patch(error, "--receive-address", *address, true);
        });
    }
}

// Runs `plan p2p`: convert, plan, patch, finalize the receiver row, then list. The numbers are
// converted first, so a text that cannot be converted stops the command before planning.
void run_point_to_point(const PlanOptions& options, bool json) {
    const Topology topology = Topology::c600();
    const std::uint16_t sender = to_u16(options.sender);
    const std::uint16_t receiver = to_u16(options.receiver);
    const std::uint32_t count = plan_count(options.count);
    const PlanAddresses addresses = plan_addresses(options);
    Plan plan = value_or_refuse(topology.point_to_point(sender, receiver, count), [&](const ExchangeError& error) {
        return explain_point_to_point(error, sender, receiver, count);
    });
    patch_send(plan.sender, addresses);
    // Must come before finalize_point_receiver below: its result is a separate row, and a later
    // patch of plan.receiver would not reach the row that is listed.
    patch_receive(plan.receiver, addresses);
    // Looked up after planning succeeded. Dereferencing needs a value, so this relies on the
    // planner having refused a tile outside the topology.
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
    // The single receiver is viewed as a span of one element so that plan_title serves both
    // commands. The offset is nullopt because a point-to-point plan takes none, which keeps it out
    // of title and JSON.
    write_plan(options, json, "p2p", plan_title("p2p", sender, std::span{&receiver, 1}, count, std::nullopt, addresses),
               tiles, count, std::nullopt, addresses);
}

// Runs `plan multicast`. It differs from run_point_to_point in taking a schedule offset and in
// listing the receiver rows as planned and patched, with no finalize step.
void run_multicast(const PlanOptions& options, bool json) {
    const Topology topology = Topology::c600();
    const std::uint16_t sender = to_u16(options.sender);
    const std::vector<std::uint16_t> receivers = to_tiles(options.receivers);
    const std::uint32_t count = plan_count(options.count);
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
    // Room for the receivers and the one sender, which is pushed first and so heads the listing
    // and the picture.
    tiles.reserve(receivers.size() + 1);
    tiles.push_back({"sender", sender, sender_physical, {plan.sender.begin(), plan.sender.end()}, std::nullopt});
    // Pairs receivers[i] with plan.receivers[i], which relies on the plan keeping its rows in the
    // order the receivers were given.
    for (std::size_t i = 0; i < receivers.size(); ++i) {
        const std::uint16_t physical = *topology.physical(receivers[i]);
        tiles.push_back({"receiver",
                         receivers[i],
                         physical,
                         {plan.receivers[i].begin(), plan.receivers[i].end()},
                         receive_cycle(plan.sender, sender_physical, physical)});
    }
    write_plan(options, json, "multicast", plan_title("multicast", sender, receivers, count, offset, addresses), tiles,
               count, offset, addresses);
}

}  // namespace

// Declares the `plan` group with its two subcommands and returns one runnable Command for each.
// Nothing is planned here, since the option texts are not filled until the command line is parsed.
std::vector<Command> add_plan_commands(CLI::App& app, OutputFlags& flags) {
    // Held by a shared pointer because parsing writes into these strings, and the commands read
    // them, after this function has returned; a plain local would be gone by then.
    auto options = std::make_shared<PlanOptions>();
    CLI::App* plan = add_command_group(&app, "plan", "Plan an exchange and list every tile's row", flags);
    // Captures the pointer by reference, which is enough because the lambda is called only within
    // this function.
    const auto add_plan_addresses = [&options](CLI::App* command) {
        number_option(command, "--send-address", options->send_address,
                      "Write the byte address of the data sent into the sender's row (a multiple of 4, to 0xFFFFC)",
                      WORD_MAX)
            ->type_name("ADDRESS");
        number_option(command, "--receive-address", options->receive_address,
                      "Write the byte address where the data lands into every receiver's row (a multiple of 4, to "
                      "0xFFFFC)",
                      WORD_MAX)
            ->type_name("ADDRESS");
    };
    CLI::App* p2p = add_command(plan, "p2p", "Point-to-point transfer between two logical tiles", flags);
    tile_option(p2p, "sender", options->sender, "Sending logical tile", TileNumbering::Logical)->required();
    tile_option(p2p, "receiver", options->receiver, "Receiving logical tile", TileNumbering::Logical)->required();
    count_option(p2p, "--count", options->count, "Words to transfer (1..4148)")->required();
    add_plan_addresses(p2p);
    add_svg_option(p2p, options->svg, "Also write the timeline picture to FILE (- for standard output)");
    CLI::App* multicast = add_command(plan, "multicast", "Multicast from one logical tile to many", flags);
    tile_option(multicast, "sender", options->sender, "Sending logical tile", TileNumbering::Logical)->required();
    tile_option(multicast, "receivers", options->receivers, "Receiving logical tiles, each once",
                TileNumbering::Logical)
        ->required();
    count_option(multicast, "--count", options->count, "Words to transfer (1..4148)")->required();
    number_option(multicast, "--offset", options->offset,
                  "Schedule offset in cycles (default 0; start and receive cycles stay within 0..4095)", WORD_MAX);
    add_plan_addresses(multicast);
    add_svg_option(multicast, options->svg, "Also write the timeline picture to FILE (- for standard output)");
    return {runs(p2p, options, flags, run_point_to_point), runs(multicast, options, flags, run_multicast)};
}

}  // namespace vandrel::tool
