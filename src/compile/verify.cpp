// verify_exchange: an independent check of a compiled exchange. It reads the programs'
// words and the send cycles, re-plans every transfer with the planners and the patches,
// and shares nothing with placement or emission: a fault in one is caught by the other.
#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>

#include "parallel.hpp"
#include "vandrel/compile.hpp"

namespace vandrel {
namespace {

namespace rules = violations;

// This bound is exclusive: a transfer's byte range may end exactly here but not beyond.
// check_transfer enforces it before check_memory does its 32-bit address sums.
constexpr std::uint64_t MEMORY_END = 0x100000;
// Stands for "no program" or "no word". It is the largest size_t, so it cannot be mistaken for a
// real position in a vector.
constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
// A program remembers the start cycle of every this-many-th word; a lookup walks the rest.
constexpr std::size_t CHECKPOINT_WORDS = 16;

// Fills in the rule alone. Each caller adds the tile, cycle, index or values that it knows at that
// point.
Violation at(std::string_view rule) {
    Violation violation;
    violation.rule = rule;
    return violation;
}

// A program's words, with the cycle every CHECKPOINT_WORDS-th one begins at.
struct Program {
    // Points into the compiled exchange and does not own it, so that exchange must outlive this
    // index.
    const TileProgram* source = nullptr;
    // Entry k is the start cycle of word k * 16. check_program_words lets only the last word have
    // no advance, so the entries increase and can be searched by halves.
    std::vector<std::uint32_t> checkpoints;
    // Word i of this program owns bit first_bit + i. The value is the sum of the word counts of
    // the programs before it.
    std::size_t first_bit = 0;  // its words' place in the claimed-word bits

    [[nodiscard]] const std::vector<std::uint32_t>& words() const noexcept { return source->words; }

    // The word that begins at or after `cycle` first, with the cycle it begins at; the
    // word count when none does.
    [[nodiscard]] std::pair<std::size_t, std::uint64_t> first_starting_at(std::uint64_t cycle) const noexcept {
        // Finds the last checkpoint at or before the cycle, so the walk below covers one block at
        // most. With checkpoints 0, 40 and 90 and cycle 50, the search stops at 90, one step back
        // gives word 16, and the walk starts at cycle 40.
        const auto after = std::upper_bound(checkpoints.begin(), checkpoints.end(), cycle);
        std::size_t index = after == checkpoints.begin()
                                ? 0
                                : static_cast<std::size_t>(after - checkpoints.begin() - 1) * CHECKPOINT_WORDS;
        // The first block begins at cycle 0 by definition, so the checkpoints need not be read for
        // it, even when there are none.
        std::uint64_t start = index == 0 ? 0 : checkpoints[index / CHECKPOINT_WORDS];
        const std::vector<std::uint32_t>& all = words();
        // A cycle inside a word steps over that word. With advances 5, 3 and 4 and cycle 6, start
        // goes 0, 5, 8 and the result is word 2 at cycle 8. Callers compare the returned start
        // with the cycle to tell an exact hit from this case.
        while (index < all.size() && start < cycle) {
            start += instruction_advance(all[index]);
            ++index;
        }
        return {index, start};
    }

    // The timed word that begins at `cycle`, or NONE.
    [[nodiscard]] std::size_t timed_starting_at(std::uint64_t cycle) const noexcept {
        const auto [index, start] = first_starting_at(cycle);
        // The index is tested first because the word count is a possible result and must not be
        // used to read a word. A start that differs means the cycle falls inside a word.
        if (index == words().size() || start != cycle || instruction_advance(words()[index]) == 0) {
            return NONE;
        }
        return index;
    }

    // The timed word that ends at `cycle`, or NONE.
    [[nodiscard]] std::size_t timed_ending_at(std::uint64_t cycle) const noexcept {
        // The word before the first one beginning at or after `cycle` holds cycle - 1.
        const auto [index, start] = first_starting_at(cycle);
        // Index 0 has no word before it, so cycle 0 gives NONE. A differing start means that the
        // cycle falls inside a word or lies past the end of the program.
        if (index == 0 || start != cycle) {
            return NONE;
        }
        return index - 1;
    }

    // Rounds down to the checkpoint of the word's block and adds the advances from there. For
    // index 37 it starts at word 32 with checkpoints[2] and adds the advances of words 32 to 36.
    // The index must be that of an existing word.
    [[nodiscard]] std::uint64_t start_of(std::size_t index) const noexcept {
        std::size_t at = index - index % CHECKPOINT_WORDS;
        std::uint64_t start = checkpoints[at / CHECKPOINT_WORDS];
        for (; at < index; ++at) {
            start += instruction_advance(words()[at]);
        }
        return start;
    }
};

// One word found where a rule needs it.
struct Place {
    // The position in programs_, which is also the position in the compiled exchange's program
    // list.
    std::size_t slot;
    std::size_t index;
};

// Runs its checks in a fixed order, each using what earlier ones proved and left in the members:
// the slot of each tile's program, the indexed words, the claimed bits and the end cycle of each
// transfer's rows. An instance serves one run, since the slots and the list of double claims are
// not cleared. It holds references and a span, so its inputs must outlive it.
class Verifier {
public:
    Verifier(const Topology& topology, std::span<const Transfer> transfers, const CompiledExchange& compiled,
             unsigned threads)
        : topology_(topology),
          transfers_(transfers),
          compiled_(compiled),
          threads_(threads),
          program_of_(topology.tile_count(), NONE) {}

    // Returns the first violation met in the order of the checks; later checks do not run after a
    // failure.
    std::expected<void, Violation> run() {
        // The later checks read send_cycles by transfer index without testing it, so the two sizes
        // must agree before anything else.
        if (compiled_.send_cycles.size() != transfers_.size()) {
            Violation v = at(rules::SEND_CYCLES);
            v.found = saturated(compiled_.send_cycles.size());
            v.expected = saturated(transfers_.size());
            return std::unexpected(v);
        }
        // The order matters. The transfer check needs the slots and checkpoints that the first two
        // build. The claim check reads bits that the transfer check sets, check_after reads its
        // row ends, and the memory check relies on its address and after-index tests.
        for (auto check : {&Verifier::check_program_set, &Verifier::check_program_words, &Verifier::check_transfers,
                           &Verifier::check_claims, &Verifier::check_after, &Verifier::check_memory}) {
            if (std::optional<Violation> broken = (this->*check)()) {
                return std::unexpected(*broken);
            }
        }
        return {};
    }

private:
    // Violation values are reported in 32 bits. A larger value is shown as 4294967295 instead of
    // wrapping to a small, misleading one.
    static std::uint32_t saturated(std::size_t value) noexcept {
        return static_cast<std::uint32_t>(std::min<std::size_t>(value, std::numeric_limits<std::uint32_t>::max()));
    }

    // Guards every use of a tile number as an index into a vector sized by the tile count.
    [[nodiscard]] bool in_table(std::uint16_t tile) const noexcept { return tile < topology_.tile_count(); }

    // Programs in increasing logical order, each with its tile's physical number, one for
    // every tile that takes part and none for any other.
    std::optional<Violation> check_program_set() {
        const std::vector<TileProgram>& programs = compiled_.programs;
        for (std::size_t slot = 0; slot < programs.size(); ++slot) {
            const TileProgram& program = programs[slot];
            // The range test comes first because the number is used as an index below. Equal
            // neighbours fail too, so logical tiles 3, 7, 7 break at the third program and no tile
            // can have two.
            if (!in_table(program.logical) || (slot > 0 && programs[slot - 1].logical >= program.logical)) {
                Violation v = at(rules::PROGRAM_ORDER);
                v.tile = program.logical;
                return v;
            }
            // The lookup is dereferenced without a test, which leans on the tile having just been
            // found in the table.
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
            // A tile outside the table cannot index the flags, so it is passed over here.
            // check_transfer hands the same tile to the planner.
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
            const bool has_program = program_of_[tile] != NONE;
            // One comparison covers both directions: a program on an idle tile is extra, and a
            // tile that takes part without a program is missing one. Once this holds,
            // check_transfer can go from a tile to its program without testing for NONE.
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
        // Sized once, before any element is filled. claim_rest finds a program's slot from its
        // address in this vector, so the vector must not be resized afterwards.
        programs_.resize(compiled_.programs.size());
        std::size_t bits = 0;
        for (std::size_t slot = 0; slot < compiled_.programs.size(); ++slot) {
            const TileProgram& program = compiled_.programs[slot];
            const std::vector<std::uint32_t>& words = program.words;
            Program& indexed = programs_[slot];
            indexed.source = &program;
            indexed.first_bit = bits;
            bits += words.size();
            indexed.checkpoints.reserve(words.size() / CHECKPOINT_WORDS + 1);
            std::uint64_t cycle = 0;
            for (std::size_t index = 0; index < words.size(); ++index) {
                const std::uint32_t word = words[index];
                const bool last = index + 1 == words.size();
                std::string_view broken;
                // The first test that fails names the rule, so a word that breaks several is
                // reported under the earliest one.
                if (word == ROW_ENTRY_WORD) {
                    broken = rules::PROGRAM_ENTRY;
                } else if ((word == RETURN_WORD) != last) {
                    // The comparison catches two faults at once: a return word before the end, and
                    // a last word that is something else.
                    broken = rules::PROGRAM_RETURN;
                } else if (!last && instruction_advance(word) == 0) {
                    // Every word but the last must advance the cycle. The lookups by cycle depend
                    // on it, since otherwise two neighbouring words could begin at the same cycle.
                    broken = rules::UNTIMED_WORD;
                } else if (cycle > compiled_.horizon) {
                    // Here cycle is where the word begins. Stopping once it passes the horizon
                    // also bounds the values stored as checkpoints; the exact end is compared
                    // after the loop.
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
                // Words 0, 16, 32 and so on are recorded before their own advance is added, so the
                // entry is the start of the word and not its end.
                if (index % CHECKPOINT_WORDS == 0) {
                    indexed.checkpoints.push_back(static_cast<std::uint32_t>(cycle));
                }
                cycle += instruction_advance(word);
            }
            // An empty program skips the loop and has no return word, so it is reported under that
            // rule. Any other must end exactly at the horizon, neither short of it nor past it.
            if (words.empty() || cycle != compiled_.horizon) {
                Violation v = at(words.empty() ? rules::PROGRAM_RETURN : rules::PROGRAM_HORIZON);
                v.tile = program.logical;
                v.cycle = cycle;
                v.expected = compiled_.horizon;
                return v;
            }
        }
        // Rounded up to whole 64-bit groups: 130 words need (130 + 63) / 64 = 3. It is made here
        // because the total is known only once all programs have been counted.
        claimed_ = std::vector<std::uint64_t>((bits + 63) / 64, 0);
        return std::nullopt;
    }

    // Every transfer's words where its send cycle puts them.
    std::optional<Violation> check_transfers() {
        // Sized before the threads start, so each transfer writes its own entry without a lock.
        rows_end_.assign(transfers_.size(), 0);
        std::optional<Violation> first;
        std::mutex merging;
        detail::parallel_ranges(threads_, transfers_.size(), [&](std::size_t begin, std::size_t end) {
            std::optional<Violation> broken;
            std::vector<Place> twice;
            std::vector<std::uint16_t> tiles;
            // A range stops at its first broken transfer, which is the lowest one in that range.
            for (std::size_t index = begin; index < end && !broken; ++index) {
                broken = check_transfer(index, tiles, twice);
            }
            // The lock is taken once per range, after its work, so the transfers themselves are
            // checked without waiting.
            const std::scoped_lock lock(merging);
            // Keeps the lowest transfer, whichever range finishes first. The dereferences hold
            // because check_transfer sets the transfer number before it can return a violation.
            if (broken && (!first || *broken->transfer < *first->transfer)) {
                first = broken;
            }
            claimed_twice_.insert(claimed_twice_.end(), twice.begin(), twice.end());
        });
        return first;
    }

    // Plans the transfer afresh, tests its own inputs, then looks for the planned words at the
    // cycles its send cycle implies, sender first and receivers after. The tiles vector is scratch
    // space that the caller reuses between transfers, and double claims are added to twice.
    std::optional<Violation> check_transfer(std::size_t index, std::vector<std::uint16_t>& tiles,
                                            std::vector<Place>& twice) {
        const Transfer& transfer = transfers_[index];
        Violation v = at({});
        v.transfer = static_cast<std::uint32_t>(index);
        tiles.clear();
        for (const Receive& receive : transfer.receivers) {
            tiles.push_back(receive.tile);
        }
        Result<MulticastPlan> plan = topology_.multicast(transfer.sender, tiles, transfer.count, 0);
        // Without a plan there is nothing to patch, so the status stays a plain success and the
        // refusal is read from the plan. The loop below likewise stops at the first patch that
        // fails.
        Status patched = plan ? patch_sender_address(plan->sender, transfer.send_address) : Status{};
        for (std::size_t receiver = 0; plan && patched && receiver < tiles.size(); ++receiver) {
            patched = patch_receiver_address(plan->receivers[receiver], transfer.receivers[receiver].address);
        }
        if (!plan || !patched) {
            v.rule = rules::PLANNER_REFUSAL;
            // The plan must be asked first: when planning failed, patched holds no error to read.
            v.error = plan ? patched.error() : plan.error();
            return v;
        }
        // check_after and Chains use these numbers as indices without a test, so each must name an
        // existing transfer. A transfer may not wait for itself.
        for (const std::uint32_t earlier : transfer.after) {
            if (earlier >= transfers_.size() || earlier == index) {
                v.rule = rules::AFTER_INDEX;
                v.found = earlier;
                return v;
            }
        }
        // Computed in 64 bits so that a large count cannot wrap round and seem to fit. At address
        // 0xFFFF0 a count of 4 ends exactly at 0x100000 and passes, while a count of 5 does not.
        const auto fits = [&](std::uint32_t address) {
            return std::uint64_t{address} + std::uint64_t{4} * transfer.count <= MEMORY_END;
        };
        if (!fits(transfer.send_address)) {
            v.rule = rules::ADDRESS_RANGE;
            v.tile = transfer.sender;
            v.found = transfer.send_address;
            return v;
        }
        for (const Receive& receive : transfer.receivers) {
            if (!fits(receive.address)) {
                v.rule = rules::ADDRESS_RANGE;
                v.tile = receive.tile;
                v.found = receive.address;
                return v;
            }
        }

        const std::uint64_t send_cycle = compiled_.send_cycles[index];
        std::uint64_t rows_end = 0;
        // The sender: the send word at the send cycle, then the rest of its row as planned.
        {
            const ExchangeRow& row = plan->sender;
            // Words of the planned row before the send word are not compared. The send cycle fixes
            // where the send word belongs, and what the program does before that may differ from
            // the plan.
            const auto send = static_cast<std::size_t>(std::find_if(row.begin(), row.end(), is_send) - row.begin());
            const Program& program = programs_[program_of_[transfer.sender]];
            const std::size_t word = program.timed_starting_at(send_cycle);
            v.tile = transfer.sender;
            v.cycle = send_cycle;
            // NONE is tested before the word is read. When no timed word begins at the send cycle,
            // the violation carries the expected word but no index or found word.
            if (word == NONE || program.words()[word] != row[send]) {
                v.rule = rules::SEND_WORD;
                v.expected = row[send];
                if (word != NONE) {
                    v.index = word;
                    v.found = program.words()[word];
                }
                return v;
            }
            const std::optional<std::uint64_t> end = claim_rest(program, word, send_cycle, row, send, v, twice);
            if (!end) {
                v.rule = rules::SEND_WORDS;
                return v;
            }
            rows_end = *end;
        }
        // Each receiver: an XPIC wait naming the sender that ends one cycle after the
        // receive cycle, then its receive words as planned.
        const std::uint16_t source = *topology_.physical(transfer.sender);
        for (std::size_t receiver = 0; receiver < tiles.size(); ++receiver) {
            const ExchangeRow& row = plan->receivers[receiver];
            // The wait is the first word in the planned row that takes time; words without an
            // advance before it are passed over.
            const auto wait = static_cast<std::size_t>(
                std::find_if(row.begin(), row.end(),
                             [](std::uint32_t word) { return instruction_advance(word) != 0; }) -
                row.begin());
            // Signed, so that a sum below zero stays visible to the test that follows.
            const std::int64_t wait_end =
                static_cast<std::int64_t>(send_cycle) + time_to_mux(source, *topology_.physical(tiles[receiver])) + 1;
            const Program& program = programs_[program_of_[tiles[receiver]]];
            // No word can end at cycle 0 or earlier, and casting a negative value would turn it
            // into a huge cycle.
            const std::size_t word =
                wait_end > 0 ? program.timed_ending_at(static_cast<std::uint64_t>(wait_end)) : NONE;
            v.tile = tiles[receiver];
            v.cycle = static_cast<std::uint64_t>(std::max<std::int64_t>(wait_end, 0));
            // If the plan waits 20 cycles and the program 35, the expected word becomes the
            // planned one with an advance of 35. The comparison then covers everything in the word
            // except its length.
            std::uint32_t expected = row[wait];
            // The wait keeps its end, not its length: only its advance may differ. A word
            // whose advance an XPIC wait cannot take leaves the planned word to differ.
            if (word != NONE && !set_instruction_advance(expected, instruction_advance(program.words()[word]))) {
                expected = row[wait];
            }
            if (word == NONE || program.words()[word] != expected) {
                v.rule = rules::RECEIVE_WAIT;
                v.expected = expected;
                if (word != NONE) {
                    v.index = word;
                    v.found = program.words()[word];
                }
                return v;
            }
            // The match above means expected has the program's own advance, so subtracting it from
            // the end gives the start. A wait of 35 that ends at cycle 108 began at 73.
            const std::optional<std::uint64_t> end =
                claim_rest(program, word, static_cast<std::uint64_t>(wait_end) - instruction_advance(expected), row,
                           wait, v, twice);
            if (!end) {
                v.rule = rules::RECEIVE_WORDS;
                return v;
            }
            rows_end = std::max(rows_end, *end);
        }
        // Reached only when all rows match. check_after compares this with the send cycles of the
        // transfers that must wait for this one.
        rows_end_[index] = rows_end;
        return std::nullopt;
    }

    // The words of `row` after `slot` up to its return word follow `word` (which begins
    // at `start`) in the program: claims them all and returns the cycle the last ends
    // at, or nullopt with the first difference in `v`.
    std::optional<std::uint64_t> claim_rest(const Program& program, std::size_t word, std::uint64_t start,
                                            const ExchangeRow& row, std::size_t slot, Violation& v,
                                            std::vector<Place>& twice) {
        // Compares first and claims afterwards, so a row that differs leaves no bits set. The
        // caller has already matched the word at the given index, and it is claimed together with
        // the rest.
        const std::vector<std::uint32_t>& words = program.words();
        std::uint64_t cycle = start + instruction_advance(words[word]);
        std::size_t at_index = word + 1;
        for (std::size_t next = slot + 1; next < row.size() && row[next] != RETURN_WORD; ++next, ++at_index) {
            // The last word of a program is its return word, never a row's.
            if (at_index + 1 >= words.size() || words[at_index] != row[next]) {
                v.index = at_index;
                v.cycle = cycle;
                // Zero is reported when the program has run out of words.
                v.found = at_index < words.size() ? words[at_index] : 0;
                v.expected = row[next];
                return std::nullopt;
            }
            cycle += instruction_advance(words[at_index]);
        }
        for (std::size_t index = word; index < at_index; ++index) {
            const std::size_t bit = program.first_bit + index;
            // Neighbouring programs can share a 64-bit group and other threads may be claiming in
            // it, so the update must be atomic. Relaxed order is enough because no other data is
            // published through the bits. Bit 130 is bit 2 of group 2.
            std::atomic_ref<std::uint64_t> bits(claimed_[bit / 64]);
            const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
            // fetch_or returns the old group, so just one claimant sees the bit clear and each
            // later one records the word. Which transfer that is depends on timing, but the
            // recorded word does not.
            if ((bits.fetch_or(mask, std::memory_order_relaxed) & mask) != 0) {
                // The slot comes from pointer arithmetic, so the program passed in must be an
                // element of programs_ and not a copy.
                twice.push_back(Place{static_cast<std::size_t>(&program - programs_.data()), index});
            }
        }
        return cycle;
    }

    // A plain read without atomics; it is called from check_claims, after the parallel pass over
    // the transfers.
    [[nodiscard]] bool claimed(const Program& program, std::size_t index) const noexcept {
        const std::size_t bit = program.first_bit + index;
        return ((claimed_[bit / 64] >> (bit % 64)) & 1U) != 0;
    }

    // No word belongs to two transfers; every timed word but a plain wait belongs to one.
    std::optional<Violation> check_claims() {
        std::optional<Place> place;
        std::string_view rule;
        if (!claimed_twice_.empty()) {
            // The list's order depends on which range finished first. Taking the lowest slot, then
            // the lowest index, makes the report the same on each run.
            place = *std::min_element(claimed_twice_.begin(), claimed_twice_.end(), [](const Place& a, const Place& b) {
                return a.slot != b.slot ? a.slot < b.slot : a.index < b.index;
            });
            rule = rules::WORD_CLAIMED_TWICE;
        } else {
            for (std::size_t slot = 0; slot < programs_.size() && !place; ++slot) {
                const Program& program = programs_[slot];
                for (std::size_t index = 0; index < program.words().size(); ++index) {
                    const std::uint32_t word = program.words()[index];
                    // Plain delays only fill time and need no owner, and words without an advance
                    // are let through as well. Any other word that no transfer accounts for is
                    // reported.
                    if (!claimed(program, index) && instruction_advance(word) != 0 && !is_delay(word)) {
                        place = Place{slot, index};
                        rule = rules::UNCLAIMED_WORD;
                        break;
                    }
                }
            }
        }
        if (!place) {
            return std::nullopt;
        }
        const Program& program = programs_[place->slot];
        Violation v = at(rule);
        v.tile = program.source->logical;
        // A place holds only the word's index, so its cycle is worked out again for the report.
        v.cycle = program.start_of(place->index);
        v.index = place->index;
        v.found = program.words()[place->index];
        return v;
    }

    // A transfer's send begins at or after the end of every row of each transfer it is after.
    std::optional<Violation> check_after() {
        for (std::size_t index = 0; index < transfers_.size(); ++index) {
            for (const std::uint32_t earlier : transfers_[index].after) {
                // Equality is allowed: if the earlier rows end at cycle 240, a send at 240 passes
                // and one at 239 fails. The row end covers the sender and all receivers of the
                // earlier transfer.
                if (rows_end_[earlier] > compiled_.send_cycles[index]) {
                    Violation v = at(rules::AFTER_ORDER);
                    v.transfer = static_cast<std::uint32_t>(index);
                    v.tile = transfers_[index].sender;
                    v.cycle = compiled_.send_cycles[index];
                    // Here found is the number of the earlier transfer, while expected is the
                    // first cycle at which this send could begin.
                    v.found = earlier;
                    v.expected = saturated(rows_end_[earlier]);
                    return v;
                }
            }
        }
        return std::nullopt;
    }

    // Whether `ancestor` is reached from `transfer` through `after` lists.
    class Chains {
    public:
        explicit Chains(std::span<const Transfer> transfers) : transfers_(transfers), seen_(transfers.size(), 0) {}

        // Walks the after lists depth first with its own stack. A transfer is pushed at most once
        // per call, so the walk ends even if the lists form a loop. The starting transfer does not
        // count as its own ancestor unless a list leads back to it.
        [[nodiscard]] bool reach(std::uint32_t transfer, std::uint32_t ancestor) {
            // A new number for each call makes all earlier marks stale, which saves clearing seen_
            // for each question.
            ++visit_;
            stack_.assign(1, transfer);
            while (!stack_.empty()) {
                const std::uint32_t current = stack_.back();
                stack_.pop_back();
                for (const std::uint32_t earlier : transfers_[current].after) {
                    if (earlier == ancestor) {
                        return true;
                    }
                    if (seen_[earlier] != visit_) {
                        seen_[earlier] = visit_;
                        stack_.push_back(earlier);
                    }
                }
            }
            return false;
        }

    private:
        std::span<const Transfer> transfers_;
        // Holds the number of the last call that pushed each transfer.
        std::vector<std::uint32_t> seen_;
        std::vector<std::uint32_t> stack_;
        std::uint32_t visit_ = 0;
    };

    // Receives of a tile do not overlap; an unordered send of a range that another
    // transfer writes on its tile ends at or before that receive's receive cycle.
    std::optional<Violation> check_memory() {
        // A range of bytes on one tile, from begin up to but not including end, with the transfer
        // that reads or writes it.
        struct Access {
            std::uint32_t begin;
            std::uint32_t end;
            std::uint32_t transfer;
            // The transfer number breaks ties, so ranges with the same begin are sorted the same
            // way each time.
            bool operator<(const Access& other) const noexcept {
                return begin != other.begin ? begin < other.begin : transfer < other.transfer;
            }
        };
        // Accesses by tile: receives first, then sends.
        const std::size_t tiles = topology_.tile_count();
        std::vector<std::size_t> receive_first(tiles + 1, 0);
        std::vector<std::size_t> send_first(tiles + 1, 0);
        std::size_t receives_total = 0;
        for (const Transfer& t : transfers_) {
            // Counts go one place past the tile so that the running sum below turns them into
            // offsets. With 2, 0 and 3 receives on three tiles, 0, 2, 0, 3 becomes 0, 2, 2, 5:
            // tile 1 has an empty section and tile 2 has entries 2 to 4.
            ++send_first[t.sender + 1];
            for (const Receive& receive : t.receivers) {
                ++receive_first[receive.tile + 1];
                ++receives_total;
            }
        }
        for (std::size_t tile = 0; tile < tiles; ++tile) {
            receive_first[tile + 1] += receive_first[tile];
            send_first[tile + 1] += send_first[tile];
        }
        std::vector<Access> receives(receives_total);
        std::vector<Access> sends(transfers_.size());
        {
            // These copies move forward as entries are placed, while the originals keep the
            // section bounds needed below. The last offset is the total and belongs to no tile, so
            // it is left out.
            std::vector<std::size_t> receive_at(receive_first.begin(), receive_first.end() - 1);
            std::vector<std::size_t> send_at(send_first.begin(), send_first.end() - 1);
            for (std::size_t index = 0; index < transfers_.size(); ++index) {
                const Transfer& t = transfers_[index];
                const auto id = static_cast<std::uint32_t>(index);
                // Ranges end at or below 0x100000: checked with the transfers.
                const std::uint32_t bytes = 4 * t.count;
                sends[send_at[t.sender]++] = Access{t.send_address, t.send_address + bytes, id};
                for (const Receive& receive : t.receivers) {
                    receives[receive_at[receive.tile]++] = Access{receive.address, receive.address + bytes, id};
                }
            }
        }
        std::optional<std::pair<std::size_t, Violation>> first;
        std::mutex merging;
        detail::parallel_ranges(
            threads_, tiles,
            [&](std::size_t begin, std::size_t end) {
                // reach changes its marks and stack, so each range needs its own.
                Chains chains(transfers_);
                for (std::size_t tile = begin; tile < end; ++tile) {
                    // The sections of different tiles do not overlap, so each thread can sort its
                    // tiles in place without a lock.
                    const std::span<Access> into(receives.data() + receive_first[tile],
                                                 receives.data() + receive_first[tile + 1]);
                    const std::span<Access> from(sends.data() + send_first[tile], sends.data() + send_first[tile + 1]);
                    std::optional<Violation> broken =
                        check_tile_memory(static_cast<std::uint16_t>(tile), into, from, chains);
                    if (broken) {
                        const std::scoped_lock lock(merging);
                        // Keeps the lowest tile whichever range reports first. A range can return
                        // after its first failure because its remaining tiles have higher numbers.
                        if (!first || tile < first->first) {
                            first.emplace(tile, *broken);
                        }
                        return;
                    }
                }
            },
            1);
        if (first) {
            return first->second;
        }
        return std::nullopt;
    }

    // Access is local to check_memory and cannot be named here, so the type is taken as a template
    // parameter.
    template <class Access, class Chains>
    std::optional<Violation> check_tile_memory(std::uint16_t tile, std::span<Access> into, std::span<Access> from,
                                               Chains& chains) const {
        std::sort(into.begin(), into.end());
        for (std::size_t k = 1; k < into.size(); ++k) {
            // Comparing neighbours is enough in sorted order: if each range ends before the next
            // begins, no two can meet. After [0, 16), a range [16, 32) passes and [12, 28) fails.
            // Cycles play no part, so two receives of the same bytes are refused even when one is
            // ordered after the other.
            if (into[k].begin < into[k - 1].end) {
                Violation v = at(rules::RECEIVE_OVERLAP);
                v.transfer = std::min(into[k - 1].transfer, into[k].transfer);
                v.tile = tile;
                v.found = std::max(into[k - 1].transfer, into[k].transfer);
                return v;
            }
        }
        std::sort(from.begin(), from.end());
        const std::uint16_t physical = *topology_.physical(tile);
        for (const Access& send : from) {
            // Receives are disjoint and sorted: those overlapping the send are a run.
            auto receive = std::lower_bound(into.begin(), into.end(), send.begin,
                                            [](const Access& r, std::uint32_t address) { return r.end <= address; });
            // For a send of [16, 32) and receives [0, 16), [16, 24), [28, 40) and [40, 44), the
            // search skips the first, the loop visits the next two, and it stops at 40.
            for (; receive != into.end() && receive->begin < send.end; ++receive) {
                // Reading the new data is intended here, and check_after has already shown that
                // this send begins after that receive's rows end.
                if (chains.reach(send.transfer, receive->transfer)) {
                    continue;  // it sends what that receive brought
                }
                // The send is taken to last one cycle per word of its count. Sending 8 words from
                // cycle 100 gives 108, so a receive cycle of 108 passes and 107 is reported.
                const std::int64_t send_end =
                    std::int64_t{compiled_.send_cycles[send.transfer]} + transfers_[send.transfer].count;
                const std::int64_t receive_cycle =
                    std::int64_t{compiled_.send_cycles[receive->transfer]} +
                    time_to_mux(*topology_.physical(transfers_[receive->transfer].sender), physical);
                if (send_end > receive_cycle) {
                    Violation v = at(rules::SEND_OVERWRITTEN);
                    v.transfer = send.transfer;
                    v.tile = tile;
                    v.cycle = static_cast<std::uint64_t>(send_end);
                    v.found = receive->transfer;
                    // Raised to zero before the cast, since a negative cycle would otherwise
                    // become a huge unsigned value.
                    v.expected = saturated(static_cast<std::size_t>(std::max<std::int64_t>(receive_cycle, 0)));
                    return v;
                }
            }
        }
        return std::nullopt;
    }

    const Topology& topology_;
    std::span<const Transfer> transfers_;
    const CompiledExchange& compiled_;
    unsigned threads_;
    // Indexed by logical tile number; NONE marks a tile without a program.
    std::vector<std::size_t> program_of_;
    std::vector<Program> programs_;
    std::vector<std::uint64_t> claimed_;  // a bit per word of every program
    // Can hold the same word more than once, when three or more transfers claim it.
    std::vector<Place> claimed_twice_;
    std::vector<std::uint64_t> rows_end_;  // per transfer, the latest end of its rows
};

}  // namespace

// The verifier lives only for this call, so the arguments need not outlast it. Of the options only
// the thread count is used. The result is empty on success and otherwise holds a single violation,
// even if the exchange breaks several rules.
std::expected<void, Violation> verify_exchange(const Topology& topology, std::span<const Transfer> transfers,
                                               const CompiledExchange& compiled, const CompileOptions& options) {
    return Verifier(topology, transfers, compiled, options.threads).run();
}

}  // namespace vandrel
