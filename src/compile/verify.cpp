// verify_exchange: an independent check of a compiled exchange. It reads the programs'
// words and the send cycles, re-plans every transfer with the planners and the patches,
// and shares nothing with placement or emission: a fault in one is caught by the other.
#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>

#include "parallel.hpp"
#include "vandrel/compile.hpp"

namespace vandrel {
namespace {

namespace rules = violations;

constexpr std::uint64_t MEMORY_END = 0x100000;
constexpr std::size_t NO_PROGRAM = std::numeric_limits<std::size_t>::max();

// A program's words with the event cycle each begins at.
struct Program {
    const TileProgram* source = nullptr;
    std::vector<std::uint32_t> starts;  // per word; the program's horizon fits 32 bits
};

// The words of one role, as found: [first, first + count) of its tile's program.
struct Claim {
    std::size_t first;
    std::size_t count;
    std::uint32_t transfer;
};

// What the transfer check learns from the words, for the ordering checks.
struct Found {
    std::uint64_t rows_end = 0;  // the latest end of the transfer's rows
};

Violation at(std::string_view rule) {
    Violation violation;
    violation.rule = rule;
    return violation;
}

class Verifier {
public:
    Verifier(const Topology& topology, std::span<const Transfer> transfers, const CompiledExchange& compiled,
             unsigned threads)
        : topology_(topology),
          transfers_(transfers),
          compiled_(compiled),
          threads_(threads),
          program_of_(topology.tile_count(), NO_PROGRAM) {}

    std::expected<void, Violation> run() {
        if (compiled_.send_cycles.size() != transfers_.size()) {
            Violation v = at(rules::SEND_CYCLES);
            v.found = static_cast<std::uint32_t>(std::min<std::size_t>(compiled_.send_cycles.size(), UINT32_MAX));
            v.expected = static_cast<std::uint32_t>(std::min<std::size_t>(transfers_.size(), UINT32_MAX));
            return std::unexpected(v);
        }
        for (auto check : {&Verifier::check_program_set, &Verifier::check_program_words, &Verifier::check_transfers,
                           &Verifier::check_claims, &Verifier::check_after, &Verifier::check_memory}) {
            if (auto broken = (this->*check)()) {
                return std::unexpected(std::move(*broken));
            }
        }
        return {};
    }

private:
    [[nodiscard]] bool in_table(std::uint16_t tile) const noexcept { return tile < topology_.tile_count(); }

    // Programs in increasing logical order, each with its tile's physical number, one for
    // every tile that takes part and none for any other.
    std::optional<Violation> check_program_set() {
        const std::vector<TileProgram>& programs = compiled_.programs;
        for (std::size_t slot = 0; slot < programs.size(); ++slot) {
            const TileProgram& program = programs[slot];
            if (!in_table(program.logical) || (slot > 0 && programs[slot - 1].logical >= program.logical)) {
                Violation v = at(rules::PROGRAM_ORDER);
                v.tile = program.logical;
                return v;
            }
            if (const std::uint16_t physical = *topology_.physical(program.logical); physical != program.physical) {
                Violation v = at(rules::PHYSICAL_TILE);
                v.tile = program.logical;
                v.found = program.physical;
                v.expected = physical;
                return v;
            }
            program_of_[program.logical] = slot;
        }
        std::vector<std::uint8_t> takes_part(topology_.tile_count(), 0);
        for (const Transfer& transfer : transfers_) {
            if (in_table(transfer.sender)) {
                takes_part[transfer.sender] = 1;
            }
            for (const Receive& receive : transfer.receivers) {
                if (in_table(receive.tile)) {
                    takes_part[receive.tile] = 1;
                }
            }
        }
        for (std::size_t tile = 0; tile < takes_part.size(); ++tile) {
            const bool has_program = program_of_[tile] != NO_PROGRAM;
            if (has_program != (takes_part[tile] != 0)) {
                Violation v = at(has_program ? rules::EXTRA_PROGRAM : rules::MISSING_PROGRAM);
                v.tile = static_cast<std::uint16_t>(tile);
                return v;
            }
        }
        return std::nullopt;
    }

    // Each program: timed words and waits, then the one return word; its horizon is the
    // exchange's.
    std::optional<Violation> check_program_words() {
        programs_.resize(compiled_.programs.size());
        for (std::size_t slot = 0; slot < compiled_.programs.size(); ++slot) {
            const TileProgram& program = compiled_.programs[slot];
            const std::vector<std::uint32_t>& words = program.words;
            Program& indexed = programs_[slot];
            indexed.source = &program;
            indexed.starts.resize(words.size());
            std::uint64_t cycle = 0;
            for (std::size_t index = 0; index < words.size(); ++index) {
                const std::uint32_t word = words[index];
                const bool last = index + 1 == words.size();
                std::string_view broken;
                if (word == ROW_ENTRY_WORD) {
                    broken = rules::PROGRAM_ENTRY;
                } else if ((word == RETURN_WORD) != last) {
                    broken = rules::PROGRAM_RETURN;
                } else if (!last && instruction_advance(word) == 0) {
                    broken = rules::UNTIMED_WORD;
                } else if (cycle > compiled_.horizon) {
                    broken = rules::PROGRAM_HORIZON;
                }
                if (!broken.empty()) {
                    Violation v = at(broken);
                    v.tile = program.logical;
                    v.cycle = cycle;
                    v.index = index;
                    v.found = word;
                    return v;
                }
                indexed.starts[index] = static_cast<std::uint32_t>(cycle);
                cycle += instruction_advance(word);
            }
            if (words.empty() || cycle != compiled_.horizon) {
                Violation v = at(words.empty() ? rules::PROGRAM_RETURN : rules::PROGRAM_HORIZON);
                v.tile = program.logical;
                v.cycle = cycle;
                v.expected = compiled_.horizon;
                return v;
            }
        }
        return std::nullopt;
    }

    // Every transfer's words where its send cycle puts them.
    std::optional<Violation> check_transfers() {
        found_.resize(transfers_.size());
        claims_.resize(programs_.size());
        std::optional<Violation> first;
        std::mutex merging;
        detail::parallel_ranges(threads_, transfers_.size(), [&](std::size_t begin, std::size_t end) {
            std::vector<std::vector<Claim>> claims(programs_.size());
            std::optional<Violation> broken;
            std::vector<std::uint16_t> tiles;
            for (std::size_t index = begin; index < end && !broken; ++index) {
                broken = check_transfer(index, tiles, claims);
            }
            const std::scoped_lock lock(merging);
            if (broken && (!first || *broken->transfer < *first->transfer)) {
                first = std::move(broken);
            }
            for (std::size_t slot = 0; slot < claims.size(); ++slot) {
                claims_[slot].insert(claims_[slot].end(), claims[slot].begin(), claims[slot].end());
            }
        });
        return first;
    }

    std::optional<Violation> check_transfer(std::size_t index, std::vector<std::uint16_t>& tiles,
                                            std::vector<std::vector<Claim>>& claims) {
        const Transfer& transfer = transfers_[index];
        Violation v = at({});
        v.transfer = static_cast<std::uint32_t>(index);
        tiles.clear();
        for (const Receive& receive : transfer.receivers) {
            tiles.push_back(receive.tile);
        }
        Result<MulticastPlan> plan = topology_.multicast(transfer.sender, tiles, transfer.count, 0);
        Status patched = plan ? patch_sender_address(plan->sender, transfer.send_address) : Status{};
        for (std::size_t receiver = 0; plan && patched && receiver < tiles.size(); ++receiver) {
            patched = patch_receiver_address(plan->receivers[receiver], transfer.receivers[receiver].address);
        }
        if (!plan || !patched) {
            v.rule = rules::PLANNER_REFUSAL;
            v.error = plan ? patched.error() : plan.error();
            return v;
        }
        for (const std::uint32_t earlier : transfer.after) {
            if (earlier >= transfers_.size() || earlier == index) {
                v.rule = rules::AFTER_INDEX;
                v.found = earlier;
                return v;
            }
        }
        if (std::uint64_t{transfer.send_address} + std::uint64_t{4} * transfer.count > MEMORY_END) {
            v.rule = rules::ADDRESS_RANGE;
            v.tile = transfer.sender;
            v.found = transfer.send_address;
            return v;
        }
        for (const Receive& receive : transfer.receivers) {
            if (std::uint64_t{receive.address} + std::uint64_t{4} * transfer.count > MEMORY_END) {
                v.rule = rules::ADDRESS_RANGE;
                v.tile = receive.tile;
                v.found = receive.address;
                return v;
            }
        }

        const std::uint64_t send_cycle = compiled_.send_cycles[index];
        // The sender: the send word at the send cycle, then the rest of the row as planned.
        const ExchangeRow& sender_row = plan->sender;
        const auto send_slot = static_cast<std::size_t>(std::find_if(sender_row.begin(), sender_row.end(), is_send) -
                                                        sender_row.begin());
        std::uint64_t rows_end = 0;
        {
            const std::size_t slot = program_of_[transfer.sender];
            const Program& program = programs_[slot];
            const std::size_t word = timed_word_starting_at(program, send_cycle);
            v.tile = transfer.sender;
            v.cycle = send_cycle;
            if (word == NO_PROGRAM || program.source->words[word] != sender_row[send_slot]) {
                v.rule = rules::SEND_WORD;
                v.expected = sender_row[send_slot];
                if (word != NO_PROGRAM) {
                    v.index = word;
                    v.found = program.source->words[word];
                }
                return v;
            }
            const std::optional<std::size_t> count = match_rest(program, word, sender_row, send_slot, v);
            if (!count) {
                v.rule = rules::SEND_WORDS;
                return v;
            }
            claims[slot].push_back(Claim{word, *count, static_cast<std::uint32_t>(index)});
            rows_end = end_of(program, word + *count - 1);
        }
        // Each receiver: an XPIC wait naming the sender that ends one cycle after the
        // receive cycle, then the receive words as planned.
        const std::uint16_t source = *topology_.physical(transfer.sender);
        for (std::size_t receiver = 0; receiver < tiles.size(); ++receiver) {
            const std::uint16_t tile = tiles[receiver];
            const ExchangeRow& row = plan->receivers[receiver];
            const auto wait_slot = static_cast<std::size_t>(
                std::find_if(row.begin(), row.end(), [](std::uint32_t word) { return instruction_advance(word) != 0; }) -
                row.begin());
            const std::int64_t mux = time_to_mux(source, *topology_.physical(tile));
            const std::int64_t wait_end = static_cast<std::int64_t>(send_cycle) + mux + 1;
            const std::size_t slot = program_of_[tile];
            const Program& program = programs_[slot];
            const std::size_t word = timed_word_ending_at(program, wait_end);
            v.tile = tile;
            v.cycle = static_cast<std::uint64_t>(std::max<std::int64_t>(wait_end, 0));
            std::uint32_t expected = row[wait_slot];
            if (word != NO_PROGRAM) {
                // The wait keeps its end, not its length: only its advance may differ.
                (void)set_instruction_advance(expected, instruction_advance(program.source->words[word]));
            }
            if (word == NO_PROGRAM || program.source->words[word] != expected) {
                v.rule = rules::RECEIVE_WAIT;
                v.expected = expected;
                if (word != NO_PROGRAM) {
                    v.index = word;
                    v.found = program.source->words[word];
                }
                return v;
            }
            const std::optional<std::size_t> count = match_rest(program, word, row, wait_slot, v);
            if (!count) {
                v.rule = rules::RECEIVE_WORDS;
                return v;
            }
            claims[slot].push_back(Claim{word, *count, static_cast<std::uint32_t>(index)});
            rows_end = std::max(rows_end, end_of(program, word + *count - 1));
        }
        found_[index].rows_end = rows_end;
        return std::nullopt;
    }

    // The words of `row` after `slot` up to its return word follow `word` in the program;
    // the number of words matched from `word` on, or nullopt with the first difference.
    static std::optional<std::size_t> match_rest(const Program& program, std::size_t word, const ExchangeRow& row,
                                                 std::size_t slot, Violation& v) {
        const std::vector<std::uint32_t>& words = program.source->words;
        std::size_t matched = 1;
        for (std::size_t next = slot + 1; next < row.size() && row[next] != RETURN_WORD; ++next, ++matched) {
            const std::size_t at_index = word + matched;
            if (at_index + 1 >= words.size() || words[at_index] != row[next]) {
                v.index = at_index;
                v.cycle = at_index < words.size() ? program.starts[at_index] : v.cycle;
                v.found = at_index < words.size() ? words[at_index] : 0;
                v.expected = row[next];
                return std::nullopt;
            }
        }
        return matched;
    }

    [[nodiscard]] static std::uint64_t end_of(const Program& program, std::size_t word) noexcept {
        return std::uint64_t{program.starts[word]} + instruction_advance(program.source->words[word]);
    }

    // The timed word that begins at `cycle` (timed words begin at distinct cycles).
    [[nodiscard]] static std::size_t timed_word_starting_at(const Program& program, std::uint64_t cycle) noexcept {
        const auto found = std::lower_bound(program.starts.begin(), program.starts.end(), cycle);
        const auto index = static_cast<std::size_t>(found - program.starts.begin());
        if (found == program.starts.end() || *found != cycle || instruction_advance(program.source->words[index]) == 0) {
            return NO_PROGRAM;
        }
        return index;
    }

    // The timed word that ends at `cycle`.
    [[nodiscard]] static std::size_t timed_word_ending_at(const Program& program, std::int64_t cycle) noexcept {
        if (cycle <= 0) {
            return NO_PROGRAM;
        }
        const auto after = std::lower_bound(program.starts.begin(), program.starts.end(), static_cast<std::uint64_t>(cycle));
        if (after == program.starts.begin()) {
            return NO_PROGRAM;
        }
        const auto index = static_cast<std::size_t>(after - program.starts.begin()) - 1;
        if (static_cast<std::int64_t>(end_of(program, index)) != cycle) {
            return NO_PROGRAM;
        }
        return index;
    }

    // No word belongs to two transfers; every timed word but a plain wait belongs to one.
    std::optional<Violation> check_claims() {
        for (std::size_t slot = 0; slot < programs_.size(); ++slot) {
            std::vector<Claim>& claims = claims_[slot];
            std::sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) { return a.first < b.first; });
            const Program& program = programs_[slot];
            const std::vector<std::uint32_t>& words = program.source->words;
            std::size_t claim = 0;
            std::size_t claimed_to = 0;
            for (std::size_t index = 0; index < words.size(); ++index) {
                for (; claim < claims.size() && claims[claim].first == index; ++claim) {
                    if (index < claimed_to) {
                        Violation v = at(rules::WORD_CLAIMED_TWICE);
                        v.transfer = claims[claim].transfer;
                        v.tile = program.source->logical;
                        v.cycle = program.starts[index];
                        v.index = index;
                        v.found = words[index];
                        return v;
                    }
                    claimed_to = index + claims[claim].count;
                }
                if (index >= claimed_to && instruction_advance(words[index]) != 0 && !is_delay(words[index])) {
                    Violation v = at(rules::UNCLAIMED_WORD);
                    v.tile = program.source->logical;
                    v.cycle = program.starts[index];
                    v.index = index;
                    v.found = words[index];
                    return v;
                }
            }
        }
        return std::nullopt;
    }

    // A transfer's send begins at or after the end of every row of each transfer it is after.
    std::optional<Violation> check_after() {
        for (std::size_t index = 0; index < transfers_.size(); ++index) {
            for (const std::uint32_t earlier : transfers_[index].after) {
                if (found_[earlier].rows_end > compiled_.send_cycles[index]) {
                    Violation v = at(rules::AFTER_ORDER);
                    v.transfer = static_cast<std::uint32_t>(index);
                    v.tile = transfers_[index].sender;
                    v.cycle = compiled_.send_cycles[index];
                    v.found = earlier;
                    return v;
                }
            }
        }
        return std::nullopt;
    }

    // True when `ancestor` is reached from `transfer` through `after` lists.
    [[nodiscard]] bool after_chain(std::size_t transfer, std::size_t ancestor) const {
        std::vector<std::uint8_t> seen(transfers_.size(), 0);
        std::vector<std::size_t> stack{transfer};
        while (!stack.empty()) {
            const std::size_t current = stack.back();
            stack.pop_back();
            for (const std::uint32_t earlier : transfers_[current].after) {
                if (earlier == ancestor) {
                    return true;
                }
                if (seen[earlier] == 0) {
                    seen[earlier] = 1;
                    stack.push_back(earlier);
                }
            }
        }
        return false;
    }

    // Receives of a tile do not overlap; an unordered send of a range that a transfer
    // writes on its tile ends at or before that receive's receive cycle.
    std::optional<Violation> check_memory() {
        struct Access {
            std::uint64_t begin;
            std::uint64_t end;
            std::uint32_t transfer;
        };
        const auto by_address = [](const Access& a, const Access& b) {
            return a.begin != b.begin ? a.begin < b.begin : a.transfer < b.transfer;
        };
        std::vector<std::vector<Access>> receives(topology_.tile_count());
        std::vector<std::vector<Access>> sends(topology_.tile_count());
        for (std::size_t index = 0; index < transfers_.size(); ++index) {
            const Transfer& t = transfers_[index];
            const auto id = static_cast<std::uint32_t>(index);
            sends[t.sender].push_back(Access{t.send_address, t.send_address + std::uint64_t{4} * t.count, id});
            for (const Receive& receive : t.receivers) {
                receives[receive.tile].push_back(Access{receive.address, receive.address + std::uint64_t{4} * t.count, id});
            }
        }
        for (std::size_t tile = 0; tile < receives.size(); ++tile) {
            std::vector<Access>& into = receives[tile];
            std::sort(into.begin(), into.end(), by_address);
            for (std::size_t k = 1; k < into.size(); ++k) {
                if (into[k].begin < into[k - 1].end) {
                    Violation v = at(rules::RECEIVE_OVERLAP);
                    v.transfer = std::min(into[k - 1].transfer, into[k].transfer);
                    v.tile = static_cast<std::uint16_t>(tile);
                    v.found = std::max(into[k - 1].transfer, into[k].transfer);
                    return v;
                }
            }
        }
        for (std::size_t tile = 0; tile < sends.size(); ++tile) {
            std::vector<Access>& from = sends[tile];
            std::sort(from.begin(), from.end(), by_address);
            const std::vector<Access>& into = receives[tile];
            const std::uint16_t physical = *topology_.physical(static_cast<std::uint16_t>(tile));
            for (const Access& send : from) {
                // Receives are disjoint and sorted: those overlapping the send are a run.
                auto receive = std::lower_bound(into.begin(), into.end(), send.begin,
                                                [](const Access& r, std::uint64_t at) { return r.end <= at; });
                for (; receive != into.end() && receive->begin < send.end; ++receive) {
                    if (after_chain(send.transfer, receive->transfer)) {
                        continue;
                    }
                    const std::uint64_t send_end =
                        std::uint64_t{compiled_.send_cycles[send.transfer]} + transfers_[send.transfer].count;
                    const std::int64_t receive_cycle =
                        std::int64_t{compiled_.send_cycles[receive->transfer]} +
                        time_to_mux(*topology_.physical(transfers_[receive->transfer].sender), physical);
                    if (static_cast<std::int64_t>(send_end) > receive_cycle) {
                        Violation v = at(rules::SEND_OVERWRITTEN);
                        v.transfer = send.transfer;
                        v.tile = static_cast<std::uint16_t>(tile);
                        v.cycle = send_end;
                        v.found = receive->transfer;
                        return v;
                    }
                }
            }
        }
        return std::nullopt;
    }

    const Topology& topology_;
    std::span<const Transfer> transfers_;
    const CompiledExchange& compiled_;
    unsigned threads_;
    std::vector<std::size_t> program_of_;
    std::vector<Program> programs_;
    std::vector<std::vector<Claim>> claims_;
    std::vector<Found> found_;
};

}  // namespace

std::expected<void, Violation> verify_exchange(const Topology& topology, std::span<const Transfer> transfers,
                                               const CompiledExchange& compiled, const CompileOptions& options) {
    return Verifier(topology, transfers, compiled, options.threads).run();
}

}  // namespace vandrel
