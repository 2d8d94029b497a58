/*
 * Turns an error from the exchange library into a sentence that names the argument at fault,
 * spelled the way the caller gave it. For planner errors the error alone rarely tells which rule
 * broke, so these functions take the arguments of the failed call, test the rules again in a fixed
 * order and report the first that breaks. Where the cause depends on how a transfer was cut into
 * chunks, they run the library's planner again and look at where it stopped. An empty result means
 * no cause was found, and explained then shows the library's text alone. The functions share
 * constants and text helpers but no mutable state.
 */
#include "explain.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "text.hpp"
#include "vandrel/exchange.hpp"
#include "vandrel/host.hpp"

namespace vandrel::tool {

using files::concat;
using files::hex;

namespace {

constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
// The largest receive cycle an XPIC delay word holds; the start cycle stays below it too.
constexpr std::int64_t LAST_CYCLE = 4095;
// A send word's base address field holds word addresses up to 0x3FFFF.
constexpr std::uint32_t SEND_ADDRESS_END = 0x100000;
// A Short packet's host address field reaches host offsets below 512 MiB.
constexpr std::uint32_t SHORT_HOST_OFFSET_END = 0x20000000;
constexpr std::uint32_t HOST_GRID = 32;
// Also the distance between neighbouring packet headers in memory: header i is read from
// packet_address + 8 * i.
constexpr std::uint32_t PACKET_ALIGNMENT = 8;

// Logical numbering is checked against a tile count, so the last valid tile is one less than the
// constant.
std::string logical_tile(std::string_view role, std::uint32_t tile) {
    return concat(role, ' ', std::to_string(tile), " is not a C600 tile (logical tiles are 0..",
                  std::to_string(C600_TILE_COUNT - 1), ")");
}

// Physical numbering is checked against an inclusive maximum, so the constant is printed as it
// stands, unlike in logical_tile.
std::string host_tile(std::string_view role, std::uint32_t tile) {
    return concat(role, ' ', std::to_string(tile), " is not a host tile (physical tiles are 0..",
                  std::to_string(MAX_HOST_TILE), ")");
}

std::string count_range(std::string_view name, std::uint32_t count) {
    return concat(name, ' ', std::to_string(count), " is outside 1..", std::to_string(MAX_TRANSFER_WORDS),
                  ", the words one transfer can move");
}

std::string not_multiple(std::string_view name, std::uint32_t value, std::uint32_t unit) {
    return concat(name, ' ', hex(value), " is not a multiple of ", std::to_string(unit));
}

// `what` ends in the address it reads from, which is past what a send word holds.
std::string past_send_reach(std::string_view what, std::uint64_t address) {
    // 0xFFFFC is the last word address below SEND_ADDRESS_END. The address arrives as 64 bits so
    // that a sum past 0xFFFFFFFF is printed in full and not wrapped.
    return concat(what, ' ', hex(address), ", past 0xFFFFC: send words read from byte addresses below ",
                  hex(SEND_ADDRESS_END), " only");
}
std::string packet_address_reach(std::uint32_t packet_address) {
    return concat("packet_address ", hex(packet_address),
                  " is past 0xFFFFC: send words read from byte addresses below ", hex(SEND_ADDRESS_END), " only");
}

// Schedule errors of different causes share one kind, so the message text is what tells them
// apart. The messages compared with must therefore be the library's own constants.
bool is_schedule(const ExchangeError& error, std::string_view message) {
    const auto* schedule = error.get_if<ExchangeError::Schedule>();
    return schedule != nullptr && schedule->message == message;
}

bool is_host_packet(const ExchangeError& error) { return error.kind() == ExchangeError::Kind::HostPacket; }

// HOST_WINDOW_END is exclusive, so the text gives the last grid address below it, 32 bytes lower.
std::string window_text() {
    return concat("the host window (", hex(HOST_WINDOW_BEGIN), " to ", hex(HOST_WINDOW_END - HOST_GRID),
                  ", on a 32-byte grid)");
}

// Where a host tile address given as `name` breaks the window or grid rule, or nothing.
std::optional<std::string> window_rule(std::string_view name, std::uint32_t address) {
    // The grid comes before the range, so an address that breaks both rules is reported as
    // misaligned.
    if (address % HOST_GRID != 0) {
        return concat(name, ' ', hex(address), " is not a multiple of 32: host packets land on a 32-byte grid");
    }
    if (address < HOST_WINDOW_BEGIN || address >= HOST_WINDOW_END) {
        return concat(name, ' ', hex(address), " is outside ", window_text());
    }
    return std::nullopt;
}

// The transfer checks both host planners make before cutting, or nothing.
std::optional<std::string> transfer_rule(const HostTransferArguments& a, std::uint32_t tile_address_unit) {
    // Zero passes the multiple-of-4 test below, so it needs a test of its own. The unit for the
    // tile address is the caller's choice: 32 when packets land on a tile, 4 when a tile sends.
    if (a.bytes == 0) {
        return std::string("bytes is 0: a transfer moves at least 4 bytes");
    }
    if (a.bytes % 4 != 0) {
        return concat("bytes ", std::to_string(a.bytes), " is not a multiple of 4");
    }
    if (a.tile_address % tile_address_unit != 0) {
        return not_multiple("tile_address", a.tile_address, tile_address_unit);
    }
    if (a.host_offset % 4 != 0) {
        return not_multiple("host_offset", a.host_offset, 4);
    }
    return std::nullopt;
}

// The chunk a planner last asked a header for, and whether the header was refused.
struct AskedChunk {
    std::uint32_t tile_address = 0;
    std::uint32_t host_offset = 0;
    std::uint32_t bytes = 0;
    // A failed plan whose last header was accepted stopped for another reason, which callers read
    // as a running address overflowing.
    bool refused = false;
};

std::string chunk_text(const AskedChunk& chunk) {
    return concat("the ", std::to_string(chunk.bytes), "-byte chunk at host offset ", hex(chunk.host_offset));
}

// A chunk header refused for a reason the window and tile rules do not cover: the only one
// left is a Short packet at a host offset its address field cannot reach.
std::string short_reach(const AskedChunk& chunk) {
    return concat(chunk_text(chunk), " is a short packet, which reaches host offsets below ",
                  hex(SHORT_HOST_OFFSET_END), " only");
}

// Which running address passed 0xFFFFFFFF after `chunk`.
std::string overflow_text(const AskedChunk& chunk) {
    // The sum is made in 64 bits because 32 bits would wrap: 0xFFFFFFE0 + 64 is 0x100000020 here,
    // not 0x20. When both sides overflow the tile side is named, and the host side is named by
    // elimination, without a test.
    const bool tile_side = std::uint64_t{chunk.tile_address} + chunk.bytes > U32_MAX;
    return concat("the transfer runs past ", tile_side ? "tile" : "host", " address 0xFFFFFFFF");
}

// Runs the planner's cutting loop with `header` and reports the chunk it stopped at; nothing
// when the plan succeeds.
template <class Header>
std::optional<AskedChunk> failing_chunk(const HostTransferArguments& a, std::uint32_t long_max_bytes, Header&& header) {
    // A plan that fails before asking for a header leaves this default, zero bytes and not
    // refused, which would read as an overflow. Callers rule that out by running transfer_rule
    // first.
    AskedChunk last;
    const auto recording = [&](std::uint32_t tile, std::uint32_t host, std::uint32_t count) {
        Result<HostPacketHeader> built = header(tile, host, count);
        // Overwritten on every request, so after a failure it describes the chunk at which cutting
        // stopped. The result passes through unchanged, so the planner behaves as it would with
        // the bare header function.
        last = AskedChunk{tile, host, count, !built.has_value()};
        return built;
    };
    if (plan_host_transfer(a.tile_address, a.host_offset, a.bytes, long_max_bytes, recording)) {
        return std::nullopt;
    }
    return last;
}

// The shape `kind` names, the tool's spelling (`all-to-all`) and Python's (`all_to_all`) alike.
bool is_kind(std::string_view kind, std::string_view name) {
    // The sizes are compared first because std::equal reads as many characters of name as kind
    // has. The match works one way: an underscore in kind equals a hyphen in name, not the
    // reverse, so names passed here are written with hyphens.
    return kind.size() == name.size() && std::equal(kind.begin(), kind.end(), name.begin(),
                                                    [](char k, char n) { return k == n || (k == '_' && n == '-'); });
}

// What lowers the end of a kind's buffers, besides its bases and the words per transfer.
std::string layout_grows_with(const WorkloadArguments& a) {
    // The returned text starts with a comma because it is appended to a sentence that already
    // lists the count and both bases.
    if (is_kind(a.kind, "all-to-all") || is_kind(a.kind, "gather")) {
        return concat(", or give fewer ", a.tiles);
    }
    if (is_kind(a.kind, "all-gather") || is_kind(a.kind, "reduce-scatter")) {
        return concat(", or a smaller ", a.group);
    }
    if (is_kind(a.kind, "pipeline")) {
        return concat(", or fewer ", a.batches);
    }
    if (is_kind(a.kind, "matmul")) {
        return ", or a grid of fewer rows and columns";
    }
    // Other kinds add nothing, and the advice ends with the count and the bases.
    return {};
}

// A buffer ends past memory at `end`. A random pattern's receives stack one after another
// on a tile, from the receive base, and its send buffer holds the longest transfer drawn.
std::string memory_meaning(std::uint64_t end, const WorkloadArguments& a) {
    if (is_kind(a.kind, "random")) {
        // Counts are in words of 4 bytes. A send base of 0xFFF00 with 100 words ends at 0xFFF00 +
        // 0x190 = 0x100090, past memory. Both operands are widened first so that neither the
        // product nor the sum wraps.
        const std::uint64_t send_end = std::uint64_t{a.send_base_value} + 4 * std::uint64_t{a.count_value};
        // The send buffer is blamed only if it passes memory and reaches at least as far as the
        // reported end. A larger end must come from the stacked receives, and the second message
        // covers it.
        if (send_end > MEMORY_END && end <= send_end) {
            return concat("the send buffer would end at ", hex(end), ", past 0x100000: lower ", a.send_base, " or ",
                          a.count);
        }
        return concat("the receives of a tile, one after another from ", a.receive_base, ", would end at ", hex(end),
                      ", past 0x100000: lower ", a.transfers, ", ", a.count, " or ", a.max_receivers, ", or give more ",
                      a.tiles);
    }
    return concat("the buffers end at ", hex(end), ", past 0x100000: lower ", a.count, ", ", a.send_base, " or ",
                  a.receive_base, layout_grows_with(a));
}

}  // namespace

// An empty meaning is the signal for no known cause, so no dangling colon is printed.
std::string explained(const ExchangeError& error, const std::string& meaning) {
    return meaning.empty() ? to_string(error) : concat(to_string(error), ": ", meaning);
}

std::string explain_point_to_point(const ExchangeError& error, std::uint16_t sender, std::uint16_t receiver,
                                   std::uint32_t count, std::string_view count_name) {
    switch (error.kind()) {
        case ExchangeError::Kind::Count:
            return count_range(count_name, count);
        case ExchangeError::Kind::DuplicateTile:
            return concat("the sender and the receiver are both tile ", std::to_string(sender),
                          ": a transfer needs two tiles");
        case ExchangeError::Kind::Tile:
            // If both tiles are out of range the sender is named. The receiver is named by
            // elimination, without testing it.
            return sender >= C600_TILE_COUNT ? logical_tile("sender", sender) : logical_tile("receiver", receiver);
        default:
            return {};
    }
}

// Count, tile and receiver errors are settled from the arguments. The two cycle errors need the
// schedule worked out again from the tiles' positions, so that the message can also give the
// largest offset that would fit.
std::string explain_multicast(const ExchangeError& error, std::uint16_t sender,
                              std::span<const std::uint16_t> receivers, std::uint32_t count, std::uint32_t offset,
                              std::string_view count_name, std::string_view offset_name) {
    switch (error.kind()) {
        case ExchangeError::Kind::Count:
            return count_range(count_name, count);
        case ExchangeError::Kind::Tile:
            return logical_tile("sender", sender);
        case ExchangeError::Kind::ReceiverSet: {
            if (receivers.empty()) {
                return "no receivers: a multicast needs at least one";
            }
            std::set<std::uint16_t> used{sender};
            for (const std::uint16_t receiver : receivers) {
                // This test must come before the insertion: the set already holds the sender,
                // which would otherwise be reported as listed twice.
                if (receiver == sender) {
                    return concat("receiver ", std::to_string(receiver), " is the sender");
                }
                if (!used.insert(receiver).second) {
                    return concat("receiver ", std::to_string(receiver), " is listed twice");
                }
                // A tile out of range returns at its first appearance, so the duplicate test above
                // never gets to see it twice. The list is walked in order and the first offender
                // is the one named.
                if (receiver >= C600_TILE_COUNT) {
                    return logical_tile("receiver", receiver);
                }
            }
            return {};
        }
        case ExchangeError::Kind::Schedule:
            break;
        default:
            return {};
    }
    const bool start = is_schedule(error, messages::MULTICAST_START_CYCLE);
    if (!start && !is_schedule(error, messages::MULTICAST_RECEIVE_CYCLE)) {
        return {};
    }
    // The caller gives logical tiles, while time_to_mux works on physical ones. If a tile cannot
    // be mapped, no cycle can be computed and the result is empty.
    const Topology topology = Topology::c600();
    const Result<std::uint16_t> source = topology.physical(sender);
    if (!source || receivers.empty()) {
        return {};
    }
    // Kept in the order of receivers, because the last loop pairs the two by index.
    std::vector<std::int64_t> mux_times;
    mux_times.reserve(receivers.size());
    for (const std::uint16_t receiver : receivers) {
        const Result<std::uint16_t> physical = topology.physical(receiver);
        if (!physical) {
            return {};
        }
        mux_times.push_back(time_to_mux(*source, *physical));
    }
    // The earliest start that puts no receive cycle below 0. Times of -12 and 30 give a start of
    // 12 and receives at 0 and 42. The dereference relies on the check above that receivers is not
    // empty.
    const std::int64_t natural_start = std::max<std::int64_t>(-*std::ranges::min_element(mux_times), 0);
    const std::int64_t start_cycle = natural_start + std::int64_t{offset};
    // The start and the latest receive must both stay within 4095; the max with 0 keeps the start
    // in bounds when every time is negative. With times of -12 and 30 the largest offset is 4095 -
    // 12 - 30 = 4053. A negative result means that even offset 0 is too late.
    const std::int64_t largest_offset =
        LAST_CYCLE - natural_start - std::max<std::int64_t>(*std::ranges::max_element(mux_times), 0);
    const std::string limit =
        largest_offset >= 0 ? concat(offset_name, " is at most ", std::to_string(largest_offset), " for these tiles")
                            : std::string("no offset fits these tiles");
    if (start) {
        return concat("the start cycle ", std::to_string(natural_start), " + ", offset_name, ' ',
                      std::to_string(offset), " = ", std::to_string(start_cycle), " is past ",
                      std::to_string(LAST_CYCLE), "; ", limit);
    }
    // Names the first receiver in list order that is too late, which need not be the latest one.
    // With times of -12 and 30, an offset of 4060 starts at 4072, and the second receiver would
    // receive at 4102.
    for (std::size_t i = 0; i < receivers.size(); ++i) {
        const std::int64_t cycle = start_cycle + mux_times[i];
        if (cycle > LAST_CYCLE) {
            return concat("receiver ", std::to_string(receivers[i]), " would receive at cycle ", std::to_string(cycle),
                          ", past ", std::to_string(LAST_CYCLE), "; ", limit);
        }
    }
    return {};
}

std::string explain_address_patch(const ExchangeError& error, std::string_view name, std::uint32_t address,
                                  bool receiving) {
    if (error.kind() != ExchangeError::Kind::Address) {
        return {};
    }
    if (address % 4 != 0) {
        return not_multiple(name, address, 4);
    }
    // Reached only by multiples of 4, so the largest address that passes is 0xFFFFC. The receiving
    // flag changes the wording, not the limit.
    if (address >= SEND_ADDRESS_END) {
        return concat(name, ' ', hex(address), " is past 0xFFFFC, the last byte address ",
                      receiving ? "a receive delay word" : "a send word", " can hold");
    }
    return {};
}

std::string explain_host_to_tile(const ExchangeError& error, const HostTransferArguments& a) {
    // Operand errors arise outside the host packet checks, so they are settled first. One with
    // packet_address in range gets no explanation, since the kind test below turns it away.
    if (is_schedule(error, messages::SEND_INSTRUCTION_OPERAND) && a.packet_address >= SEND_ADDRESS_END) {
        return packet_address_reach(a.packet_address);
    }
    if (!is_host_packet(error)) {
        return {};
    }
    if (std::optional<std::string> rule = transfer_rule(a, HOST_GRID)) {
        return *rule;
    }
    // Repeats the cutting with the same header function and chunk limit as a host-to-tile
    // transfer, so the chunk it stops at is the one the error was about.
    const std::optional<AskedChunk> chunk =
        failing_chunk(a, HOST_TO_TILE_MAX_BYTES, [&](std::uint32_t tile, std::uint32_t host, std::uint32_t count) {
            return host_to_tile_packet(a.tile, tile, host, count);
        });
    // The last header was accepted and the plan still failed, so the address after that chunk is
    // what went wrong.
    if (chunk && !chunk->refused) {
        return overflow_text(*chunk);
    }
    if (chunk) {
        if (a.tile > MAX_HOST_TILE) {
            return host_tile(a.tile_name, a.tile);
        }
        // The first chunk lands at the caller's own address, so the fault can be put on
        // tile_address by name. Later chunks land at running addresses and need the messages
        // below, which show how the transfer got there.
        if (chunk->tile_address == a.tile_address) {
            if (std::optional<std::string> rule = window_rule("tile_address", a.tile_address)) {
                return *rule;
            }
        } else if (chunk->tile_address >= HOST_WINDOW_END) {
            return concat("the transfer runs past ", window_text(), ": ", chunk_text(*chunk),
                          " would land at tile address ", hex(chunk->tile_address), "; from tile_address ",
                          hex(a.tile_address), " at most ", std::to_string(HOST_WINDOW_END - a.tile_address),
                          " bytes fit");
        } else if (chunk->tile_address % HOST_GRID != 0) {
            // A cut at the end of a host page can leave a length that is not a multiple of 32. If
            // the transfer starts 16 bytes before the page end, the first chunk has 16 bytes and
            // the next would land at tile_address + 16.
            return concat(chunk_text(*chunk), " would land at tile address ", hex(chunk->tile_address),
                          ", off the 32-byte grid: a transfer whose host offset is not a multiple of 32 cannot run "
                          "past the end of its host page (",
                          hex(chunk->host_offset), ")");
        }
        return short_reach(*chunk);
    }
    // The plan succeeded here, so no chunk is at fault and the packet memory is the next
    // candidate.
    if (a.packet_address % PACKET_ALIGNMENT != 0) {
        return not_multiple("packet_address", a.packet_address, PACKET_ALIGNMENT);
    }
    return {};
}

std::string explain_tile_to_host(const ExchangeError& error, const HostTransferArguments& a,
                                 std::uint32_t command_address) {
    if (is_schedule(error, messages::SEND_INSTRUCTION_OPERAND)) {
        // Operand errors concern where the sends read from, so the plan is made again to learn how
        // many headers there are and where each payload starts.
        const Result<std::vector<HostTransferChunk>> chunks =
            plan_tile_to_host(a.tile, a.tile_address, a.host_offset, a.bytes);
        if (!chunks) {
            return {};
        }
        // The sends in program order: each chunk's header, then its payload; the close last.
        for (std::size_t i = 0; i < chunks->size(); ++i) {
            // Follows the order of the sends so that the first one out of reach is named. With
            // packet_address 0xFFFF8, header 0 is still in reach and header 1, at 0x100000, is
            // not.
            const std::uint64_t header = std::uint64_t{a.packet_address} + PACKET_ALIGNMENT * i;
            if (header >= SEND_ADDRESS_END) {
                return past_send_reach(
                    concat("the header of chunk ", std::to_string(i), " is read from packet_address + ",
                           std::to_string(PACKET_ALIGNMENT * i), " ="),
                    header);
            }
            if ((*chunks)[i].tile_address >= SEND_ADDRESS_END) {
                return past_send_reach(concat("the payload of chunk ", std::to_string(i), " is read from tile address"),
                                       (*chunks)[i].tile_address);
            }
        }
        // Every header and payload start was in reach, which leaves the close header. It sits
        // right after the chunk headers, so n chunks put it at packet_address + 8 * n.
        const std::uint64_t close = std::uint64_t{a.packet_address} + PACKET_ALIGNMENT * chunks->size();
        return past_send_reach(concat("the close header is read from packet_address + ",
                                      std::to_string(PACKET_ALIGNMENT * chunks->size()), " ="),
                               close);
    }
    if (!is_host_packet(error)) {
        return {};
    }
    // The tile address only has to be word aligned here, since the tile is the source and the
    // 32-byte grid applies to where packets land.
    if (std::optional<std::string> rule = transfer_rule(a, 4)) {
        return *rule;
    }
    const std::optional<AskedChunk> chunk =
        failing_chunk(a, TILE_TO_HOST_MAX_BYTES, [&](std::uint32_t, std::uint32_t host, std::uint32_t count) {
            return tile_to_host_packet(a.tile, host, count);
        });
    if (chunk && !chunk->refused) {
        return overflow_text(*chunk);
    }
    if (chunk) {
        return a.tile > MAX_HOST_TILE ? host_tile(a.tile_name, a.tile) : short_reach(*chunk);
    }
    if (a.packet_address % PACKET_ALIGNMENT != 0) {
        return not_multiple("packet_address", a.packet_address, PACKET_ALIGNMENT);
    }
    const Result<std::vector<HostTransferChunk>> chunks =
        plan_tile_to_host(a.tile, a.tile_address, a.host_offset, a.bytes);
    // The close header has the highest address of all headers, so testing it covers the others.
    // The sum is 64 bits wide; in 32 bits it would wrap and pass.
    if (chunks && std::uint64_t{a.packet_address} + PACKET_ALIGNMENT * chunks->size() > U32_MAX) {
        return concat("the close header at packet_address + ", std::to_string(PACKET_ALIGNMENT * chunks->size()),
                      " runs past 0xFFFFFFFF");
    }
    // Tested last, so command_address is named only when the transfer and its packet memory pass
    // the rules above.
    if (std::optional<std::string> rule = window_rule("command_address", command_address)) {
        return *rule;
    }
    return {};
}

std::string explain_xreq(const ExchangeError& error, std::span<const std::uint16_t> targets,
                         std::uint32_t packet_address) {
    if (is_schedule(error, messages::SEND_INSTRUCTION_OPERAND) && packet_address >= SEND_ADDRESS_END) {
        return packet_address_reach(packet_address);
    }
    if (!is_host_packet(error)) {
        return {};
    }
    if (targets.empty()) {
        return "no targets: an xreq names at least one";
    }
    if (packet_address % PACKET_ALIGNMENT != 0) {
        return not_multiple("packet_address", packet_address, PACKET_ALIGNMENT);
    }
    // The highest tile number is tested before the bitmap, so a target that is no host tile at all
    // gets the plainer message.
    for (const std::uint16_t target : targets) {
        if (target > MAX_HOST_TILE) {
            return host_tile("target", target);
        }
        if (host_bitmap_index(target) >= HOST_BITMAP_INDEX_LIMIT) {
            // The last valid target is derived from the index limit by counting 64 tiles for every
            // two indices: a limit of 4 would give 4 / 2 * 64 - 1 = 127.
            return concat("target ", std::to_string(target),
                          " has no bit in the xreq bitmap (targets are physical tiles 0..",
                          std::to_string(HOST_BITMAP_INDEX_LIMIT / 2 * 64 - 1), ")");
        }
    }
    return {};
}

std::string explain_command_read(const ExchangeError& error, std::uint32_t packet_address,
                                 std::uint32_t destination_address, std::uint32_t host_offset) {
    if (is_schedule(error, messages::SEND_INSTRUCTION_OPERAND)) {
        // Two headers are read, at packet_address and 8 bytes after it. If the first is in reach,
        // the second must be the cause: packet_address 0xFFFF8 puts it at 0x100000.
        if (packet_address >= SEND_ADDRESS_END) {
            return packet_address_reach(packet_address);
        }
        return past_send_reach("the request header is read from packet_address + 8 =",
                               std::uint64_t{packet_address} + PACKET_ALIGNMENT);
    }
    if (!is_host_packet(error)) {
        return {};
    }
    if (packet_address % PACKET_ALIGNMENT != 0) {
        return not_multiple("packet_address", packet_address, PACKET_ALIGNMENT);
    }
    if (std::optional<std::string> rule = window_rule("destination_address", destination_address)) {
        return *rule;
    }
    if (host_offset % 4 != 0) {
        return not_multiple("host_offset", host_offset, 4);
    }
    // The request is a single packet of 4 bytes, so its reach can be tested directly on the
    // argument, without running a planner.
    if (host_offset >= SHORT_HOST_OFFSET_END) {
        return concat("host_offset ", hex(host_offset), ": the 4-byte request is a short packet, which reaches host ",
                      "offsets below ", hex(SHORT_HOST_OFFSET_END), " only");
    }
    return {};
}

// Workload errors mostly carry the offending value themselves, so little is worked out again. The
// arguments supply the caller's spelling of each option, plus the few values needed to tell two
// candidates apart.
std::string explain_workload(const workloads::WorkloadError& error, const WorkloadArguments& a) {
    using E = workloads::WorkloadError;
    if (const auto* e = error.get_if<E::Count>()) {
        return count_range(a.count, e->count);
    }
    if (const auto* e = error.get_if<E::Tile>()) {
        return concat(a.tiles, " holds ", std::to_string(e->tile), ", which is not a C600 tile (logical tiles are 0..",
                      std::to_string(C600_TILE_COUNT - 1), ")");
    }
    if (const auto* e = error.get_if<E::RepeatedTile>()) {
        return concat(a.tiles, " lists tile ", std::to_string(e->tile), " twice");
    }
    if (const auto* e = error.get_if<E::Grid>()) {
        return concat(a.tiles, " lists ", std::to_string(e->tiles), " tiles, not the ", std::to_string(e->rows), " x ",
                      std::to_string(e->columns), " of ", a.grid);
    }
    if (error.kind() == E::Kind::GridTooSmall) {
        return a.kind == "halo"
                   ? concat(a.grid, " has no two tiles to exchange a halo")
                   : concat(a.grid, " is too small for ", a.kind, ": it needs at least 2 rows and 2 columns");
    }
    if (const auto* e = error.get_if<E::NeighbourCount>()) {
        return concat(a.neighbours, ' ', std::to_string(e->neighbours), " is not 4 or 8");
    }
    if (const auto* e = error.get_if<E::Group>()) {
        // Covers two faults at once: a size that leaves a remainder, such as 3 for 8 tiles, and a
        // size below 2, which makes no group.
        return concat(a.group, ' ', std::to_string(e->size), " does not divide the ", std::to_string(a.tile_count),
                      " tiles of ", a.tiles, " into groups of 2 or more");
    }
    if (error.kind() == E::Kind::Stages) {
        return concat("a pipeline needs ", a.tiles, " with at least 2 stages");
    }
    if (error.kind() == E::Kind::Batches) {
        return concat(a.batches, " 0: a pipeline carries at least 1 batch");
    }
    if (const auto* e = error.get_if<E::TooFewTiles>()) {
        // An empty root name means the kind has no separate root tile, and the sentence then ends
        // after the tile count.
        return concat(a.kind, " needs ", a.tiles, " with at least ", std::to_string(e->least),
                      e->least == 1 ? " tile" : " tiles", a.root.empty() ? "" : " besides ", a.root);
    }
    if (error.kind() == E::Kind::InPlaceRing) {
        return concat(a.kind, ' ', a.in_place, ' ', a.ring,
                      ": around a ring every tile would receive into the buffer it has still to send; drop ", a.ring,
                      ", or ", a.in_place, " for a second buffer");
    }
    if (error.kind() == E::Kind::MaxReceivers) {
        return concat(a.max_receivers, " must be at least 1: each transfer has 1 to ", a.max_receivers, " receivers");
    }
    if (const auto* e = error.get_if<E::Address>()) {
        // The error holds the address but not which base it was, so the name is found by comparing
        // values. If both bases are equal, the send base is named.
        return concat(e->address == a.send_base_value ? a.send_base : a.receive_base, ' ', hex(e->address),
                      " is not a multiple of 4");
    }
    if (const auto* e = error.get_if<E::Memory>()) {
        return memory_meaning(e->end, a);
    }
    // Overlap, the last check
    return concat("the receive buffers overlap the send buffers: move ", a.send_base, " or ", a.receive_base);
}

}  // namespace vandrel::tool
