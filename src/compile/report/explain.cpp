// Refusals of the compiler explained for people, against the request they refused: the one
// text the tool, the Python module and any other front end show after the error.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "long_lists.hpp"
#include "vandrel/compile.hpp"

namespace vandrel {
namespace {

using Fact = Explanation::Fact;

// The last byte address a send word or a receive delay word can hold.
constexpr std::uint32_t LAST_WORD_ADDRESS = MEMORY_END - 4;

// Digits come out in upper case without padding, so 4096 reads `0x1000`. The buffer has room to
// spare: `0x`, the 16 digits of the largest 64-bit value and the terminator take 19 of its 24
// characters, so the length snprintf returns is always the length actually written.
std::string hex(std::uint64_t value) {
    std::array<char, 24> text{};
    const int length = std::snprintf(text.data(), text.size(), "0x%llX", static_cast<unsigned long long>(value));
    return {text.data(), static_cast<std::size_t>(length)};
}

std::string number(std::uint64_t value) { return std::to_string(value); }

// The parts appended in order. Text is built by appending, never as `"literal" + string`:
// for that form GCC 12 at -O3 inlines an insert at the front and reports a -Wrestrict
// overlap between distinct objects.
template <typename... Parts>
std::string join(const Parts&... parts) {
    // Each part must convert to a string_view, so integers go through number() or hex() first. The
    // views are read only during the call, which is why callers may pass temporary strings.
    std::string text;
    (text.append(std::string_view(parts)), ...);
    return text;
}

// `[0x1000, 0x1100)`: a range of bytes, its end excluded.
std::string range_text(std::uint64_t begin, std::uint64_t end) { return join("[", hex(begin), ", ", hex(end), ")"); }

// The end of `count` 4-byte words from `address`, itself excluded: 64 words at 0x1000 end at
// 0x1100. Both operands are widened before the arithmetic, since in 32 bits a range near the top
// would wrap to a small number: 2 words at 0xFFFFFFFC end at 0x100000004.
std::uint64_t range_end(std::uint32_t address, std::uint32_t count) {
    return std::uint64_t{address} + std::uint64_t{4} * count;
}

// Tiles count from 0, so the last one is the table's size less one.
std::string tile_range_text() { return join("logical tiles are 0..", number(C600_TILE_COUNT - 1)); }

// "transfer 3: " before every text that concerns one transfer.
std::string of_transfer(std::uint32_t transfer) { return join("transfer ", number(transfer), ": "); }

// The first receiver at fault in a list the multicast planner refused as a ReceiverSet:
// the sender itself, a tile named before, or a tile outside the table.
Explanation receiver_set(const Transfer& transfer, std::uint32_t index) {
    // Returned as it is when no fault is found. The other helpers follow the same convention: an
    // explanation left empty means there is nothing to add to the error.
    Explanation explanation;
    if (transfer.receivers.empty()) {
        explanation.text = of_transfer(index) + "it has no receivers; a transfer needs at least one";
        explanation.facts.push_back({"reason", std::string_view("empty")});
        return explanation;
    }
    // Per tile, the position in the list where it first appeared.
    std::unordered_map<std::uint16_t, std::size_t> first_place;
    for (std::size_t position = 0; position < transfer.receivers.size(); ++position) {
        const std::uint16_t tile = transfer.receivers[position].tile;
        std::string_view reason;
        std::string why;
        // try_emplace leaves an existing entry alone, so for a repeated tile `seen` still holds
        // the earlier position. With receivers on tiles 5, 9, 5 the third finds 0 there and is
        // reported as first listed as receiver 0.
        const auto [seen, inserted] = first_place.try_emplace(tile, position);
        // The loop returns at the first fault, so a tile can only reach the repeat test below if
        // its earlier entry passed all three tests. The order matters for a sender outside the
        // table that is also listed as a receiver: it is reported as the sender.
        if (tile == transfer.sender) {
            reason = "sender";
            why = "is the sender; a tile does not receive its own transfer";
        } else if (!inserted) {
            reason = "listed twice";
            why = join("is listed twice (first as receiver ", number(seen->second), "); each tile receives once");
        } else if (tile >= C600_TILE_COUNT) {
            reason = "not a tile";
            why = join("is not a tile (", tile_range_text(), ")");
        } else {
            continue;
        }
        explanation.text = of_transfer(index) + "receiver " + number(position) + " (tile " + number(tile) + ") " + why;
        explanation.facts = {
            {"receiver", std::uint64_t{tile}}, {"position", std::uint64_t{position}}, {"reason", reason}};
        // For the other reasons the entry was either made just now or adds nothing, so only a
        // repeat carries the earlier position.
        if (reason == "listed twice") {
            explanation.facts.push_back({"first_position", std::uint64_t{seen->second}});
        }
        return explanation;
    }
    return explanation;  // the list holds no fault: an error that did not come from this transfer
}

// The address `error` names, found among the transfer's own: not a multiple of 4, or past
// the last address a word can hold.
Explanation bad_address(const Transfer& transfer, std::uint32_t index, std::uint32_t address) {
    Explanation explanation;
    // A candidate must both equal the reported address and break a rule itself; a valid address is
    // never blamed merely because the error names it. LAST_WORD_ADDRESS itself passes, being the
    // last allowed.
    const auto faulty = [address](std::uint32_t candidate) {
        return candidate == address && (address % 4 != 0 || address > LAST_WORD_ADDRESS);
    };
    std::string field;
    // The send address is tried first, so when a receiver shares the same bad address the text
    // names the send.
    if (faulty(transfer.send_address)) {
        field = "send_address";
    } else {
        // Only the first receiver with the address is named, even if several hold it.
        for (std::size_t position = 0; position < transfer.receivers.size(); ++position) {
            if (faulty(transfer.receivers[position].address)) {
                field = join("receiver ", number(position), " (tile ", number(transfer.receivers[position].tile),
                             ") address");
                explanation.facts.push_back({"position", std::uint64_t{position}});
                break;
            }
        }
    }
    if (field.empty()) {
        return explanation;
    }
    // Put in front because the receiver's position may already be in the list: the address is the
    // first fact in both cases.
    explanation.facts.insert(explanation.facts.begin(), Fact{"address", std::uint64_t{address}, true});
    // An address can break both rules; the text then speaks of the multiple of 4 only.
    explanation.text =
        join(of_transfer(index), field, " ", hex(address),
             address % 4 != 0 ? std::string(" is not a multiple of 4; words are 4 bytes")
                              : join(" is past ", hex(LAST_WORD_ADDRESS), ", the last word of tile memory"));
    return explanation;
}

// Explains an error about transfer `index` by reading that transfer again where the error alone
// says too little: for a receiver set only the error's kind is used, and for an address the field
// that holds it is searched for. An index past the request, or a kind without a text here, gives
// an empty explanation.
Explanation exchange_error(const ExchangeError& error, std::span<const Transfer> transfers, std::uint32_t index) {
    if (index >= transfers.size()) {
        return {};
    }
    const Transfer& transfer = transfers[index];
    Explanation explanation;
    if (const auto* count = error.get_if<ExchangeError::Count>()) {
        explanation.text = of_transfer(index) + "count " + number(count->count) + " is outside 1.." +
                           number(MAX_TRANSFER_WORDS) + ", the words one transfer can move";
        explanation.facts.push_back({"count", std::uint64_t{count->count}});
    } else if (const auto* tile = error.get_if<ExchangeError::Tile>()) {
        explanation.text =
            of_transfer(index) + "sender " + number(tile->tile) + " is not a tile (" + tile_range_text() + ")";
        explanation.facts.push_back({"sender", std::uint64_t{tile->tile}});
    } else if (error.kind() == ExchangeError::Kind::ReceiverSet) {
        explanation = receiver_set(transfer, index);
    } else if (const auto* address = error.get_if<ExchangeError::Address>()) {
        explanation = bad_address(transfer, index, address->address);
    } else if (const auto* schedule = error.get_if<ExchangeError::Schedule>()) {
        // Of the schedule errors only these two messages have a text; any other leaves the
        // explanation empty.
        if (schedule->message == messages::MULTICAST_START_CYCLE ||
            schedule->message == messages::MULTICAST_RECEIVE_CYCLE) {
            explanation.text = of_transfer(index) +
                               "its receivers lie too far apart for one multicast (a receive cycle would pass "
                               "4095); split it into transfers to nearer groups of tiles";
        }
    }
    return explanation;
}

Explanation after_entry(const CompileError::After& e, std::span<const Transfer> transfers) {
    Explanation explanation;
    explanation.facts.push_back({"index", std::uint64_t{e.index}});
    // Two faults are told apart: an entry naming its own transfer, and otherwise one past the end.
    // In a request of 3 transfers the indices are 0..2, so an entry of 3 gets the second text,
    // with the request's size as an extra fact.
    if (e.index == e.transfer) {
        explanation.text = of_transfer(e.transfer) + "its after list names the transfer itself";
    } else {
        explanation.text = of_transfer(e.transfer) + "its after list names transfer " + number(e.index) +
                           ", past the last of the request's " + number(transfers.size()) + " transfers";
        explanation.facts.push_back({"transfers", std::uint64_t{transfers.size()}});
    }
    return explanation;
}

Explanation address_range(const CompileError::AddressRange& e, std::span<const Transfer> transfers) {
    Explanation explanation;
    const std::uint64_t end = range_end(e.address, e.count);
    std::string whose = join("tile ", number(e.tile));
    // Without a matching transfer the text falls back to naming the tile alone.
    if (e.transfer < transfers.size()) {
        const Transfer& transfer = transfers[e.transfer];
        // It is the send range only if tile and address both match the sender's; anything else is
        // described as a receive range.
        whose = join(transfer.sender == e.tile && transfer.send_address == e.address ? "the send range on tile "
                                                                                     : "the receive range on tile ",
                     number(e.tile));
    }
    explanation.text = of_transfer(e.transfer) + whose + ", " + number(e.count) + " words " +
                       range_text(e.address, end) + ", ends past " + hex(MEMORY_END) + ", the end of tile memory";
    // The end stays in 64 bits, since it may lie past what 32 bits hold.
    explanation.facts = {{"address", std::uint64_t{e.address}, true},
                         {"end", end, true},
                         {"memory_end", std::uint64_t{MEMORY_END}, true}};
    return explanation;
}

// The range transfer `index` receives into on `tile`, when it does.
std::optional<std::pair<std::uint32_t, std::uint64_t>> receive_range(std::span<const Transfer> transfers,
                                                                     std::uint32_t index, std::uint16_t tile) {
    if (index >= transfers.size()) {
        return std::nullopt;
    }
    const Transfer& transfer = transfers[index];
    // The first receiver on the tile is taken. The length comes from the transfer, as all its
    // receivers take the same number of words.
    const auto receive = std::ranges::find(transfer.receivers, tile, &Receive::tile);
    if (receive == transfer.receivers.end()) {
        return std::nullopt;
    }
    return std::pair{receive->address, range_end(receive->address, transfer.count)};
}

Explanation receive_overlap(const CompileError::ReceiveOverlap& e, std::span<const Transfer> transfers) {
    Explanation explanation;
    const auto first = receive_range(transfers, e.first, e.tile);
    const auto second = receive_range(transfers, e.second, e.tile);
    // The text quotes both ranges, so if either cannot be found nothing is said at all.
    if (!first || !second) {
        return explanation;
    }
    explanation.text = join("on tile ", number(e.tile), ", transfer ", number(e.first), " receives into ",
                            range_text(first->first, first->second), " and transfer ", number(e.second), " into ",
                            range_text(second->first, second->second),
                            ", and neither is ordered behind the other, so one write could be lost: add ",
                            number(e.first), " to the after list of transfer ", number(e.second),
                            " (or the other way round), or receive into ranges that do not overlap");
    explanation.facts = {{"first_address", std::uint64_t{first->first}, true},
                         {"first_end", first->second, true},
                         {"second_address", std::uint64_t{second->first}, true},
                         {"second_end", second->second, true}};
    return explanation;
}

Explanation order_cycle(const CompileError::OrderCycle& e) {
    Explanation explanation;
    // The text closes the cycle with its first transfer, and front() must not be called on an
    // empty list.
    if (e.transfers.empty()) {
        return explanation;
    }
    // A long cycle is cut: its first and last few transfers, and how many between.
    std::string chain;
    // Each piece, the count of skipped transfers included, ends in an arrow, so that the first
    // transfer appended afterwards closes the loop: a cycle of 4, 7, 9 reads `4 -> 7 -> 9 -> 4`.
    detail::for_each_shown(
        e.transfers.size(), [&](std::size_t index) { chain.append(number(e.transfers[index])).append(" -> "); },
        [&](std::size_t skipped) { chain.append("(").append(number(skipped)).append(" more) -> "); });
    chain += number(e.transfers.front());
    // The full length is spelled out only when some transfers were left out of the chain.
    if (detail::left_out(e.transfers.size()) != 0) {
        chain.append(" (a cycle of ").append(number(e.transfers.size())).append(" transfers)");
    }
    explanation.text = join("transfers ", chain,
                            " must each come before the next (an after entry, or a send of a range that the next "
                            "transfer writes on that tile), so no schedule keeps every buffer's words: give one of "
                            "these transfers a second buffer (receive into a range that no transfer of the cycle "
                            "sends), or drop an after entry of the cycle");
    // The number of distinct steps in the list, without the first transfer repeated at the end of
    // the text.
    explanation.facts.push_back({"length", std::uint64_t{e.transfers.size()}});
    return explanation;
}

Explanation horizon(const CompileError::Horizon& e) {
    Explanation explanation;
    explanation.text = join("the exchange would end at cycle ", number(e.cycles),
                            ", past 0xFFFFFFFF, the last cycle a program can count to: split it into several "
                            "exchanges");
    return explanation;
}

}  // namespace

Explanation explain(const ExchangeError& error, std::span<const Transfer> transfers, std::uint32_t transfer) {
    return exchange_error(error, transfers, transfer);
}

Explanation explain(const CompileError& error, std::span<const Transfer> transfers) {
    if (const auto* e = error.get_if<CompileError::Plan>()) {
        // A planning error inside a compile error takes the same path as the overload above, so
        // both give the same words for the same fault.
        return exchange_error(e->error, transfers, e->transfer);
    }
    if (const auto* e = error.get_if<CompileError::After>()) {
        return after_entry(*e, transfers);
    }
    if (const auto* e = error.get_if<CompileError::AddressRange>()) {
        return address_range(*e, transfers);
    }
    if (const auto* e = error.get_if<CompileError::ReceiveOverlap>()) {
        return receive_overlap(*e, transfers);
    }
    if (const auto* e = error.get_if<CompileError::OrderCycle>()) {
        return order_cycle(*e);
    }
    // Dereferenced without a test, unlike the branches above: this relies on Horizon being the one
    // kind left, so a kind added to CompileError needs its own branch before this line.
    return horizon(*error.get_if<CompileError::Horizon>());
}

}  // namespace vandrel
