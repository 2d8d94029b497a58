// verify_exchange: an independent check of a compiled exchange. It reads the programs'
// words and the send cycles, re-plans every transfer with the planners and the patches,
// and shares nothing with placement or emission: a fault in one is caught by the other.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "../../common/parallel.hpp"
#include "vandrel/compile.hpp"

namespace vandrel {
namespace {

namespace rules = violations;

constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
// A program remembers the start cycle of every this-many-th word; a lookup walks the rest.
constexpr std::size_t CHECKPOINT_WORDS = 16;

Violation at(std::string_view rule) {
    Violation violation;
    violation.rule = rule;
    return violation;
}

// The terms of the simple lower bound, per tile, from the spans the planned rows hold at
// schedule offset 0 (the timing model): the earliest cycle any of the tile's spans begins
// at, the cycles they hold in all, and the latest cycle any of them ends at.
struct BoundTerms {
    std::vector<std::int64_t> earliest;
    std::vector<std::int64_t> held;
    std::vector<std::int64_t> latest;

    explicit BoundTerms(std::size_t tiles)
        : earliest(tiles, std::numeric_limits<std::int64_t>::max()), held(tiles, 0), latest(tiles, 0) {}

    void add(std::uint16_t tile, std::int64_t begin, std::int64_t end) {
        earliest[tile] = std::min(earliest[tile], begin);
        held[tile] += end - begin;
        latest[tile] = std::max(latest[tile], end);
    }
    void add(const BoundTerms& other) {
        for (std::size_t tile = 0; tile < held.size(); ++tile) {
            earliest[tile] = std::min(earliest[tile], other.earliest[tile]);
            held[tile] += other.held[tile];
            latest[tile] = std::max(latest[tile], other.latest[tile]);
        }
    }
    // No schedule ends before the busiest tile's earliest begin plus all it holds, or
    // before any of its rows ends.
    [[nodiscard]] std::uint64_t bound() const {
        std::int64_t bound = 0;
        for (std::size_t tile = 0; tile < held.size(); ++tile) {
            if (held[tile] != 0) {
                bound = std::max({bound, earliest[tile] + held[tile], latest[tile]});
            }
        }
        return static_cast<std::uint64_t>(bound);
    }
};

// The cycles a row's words advance, from its first word up to (not including) `slot`.
std::int64_t advance_before(const ExchangeRow& row, std::size_t slot) {
    std::int64_t cycles = 0;
    for (std::size_t at = 0; at < slot && at < row.size(); ++at) {
        cycles += instruction_advance(row[at]);
    }
    return cycles;
}

// A program's words, with the cycle every CHECKPOINT_WORDS-th one begins at.
struct Program {
    const TileProgram* source = nullptr;
    std::vector<std::uint32_t> checkpoints;
    std::size_t first_bit = 0;  // its words' place in the claimed-word bits

    [[nodiscard]] const std::vector<std::uint32_t>& words() const noexcept { return source->words; }

    // The word that begins at or after `cycle` first, with the cycle it begins at; the
    // word count when none does.
    [[nodiscard]] std::pair<std::size_t, std::uint64_t> first_starting_at(std::uint64_t cycle) const noexcept {
        const auto after = std::upper_bound(checkpoints.begin(), checkpoints.end(), cycle);
        std::size_t index = after == checkpoints.begin()
                                ? 0
                                : static_cast<std::size_t>(after - checkpoints.begin() - 1) * CHECKPOINT_WORDS;
        std::uint64_t start = index == 0 ? 0 : checkpoints[index / CHECKPOINT_WORDS];
        const std::vector<std::uint32_t>& all = words();
        while (index < all.size() && start < cycle) {
            start += instruction_advance(all[index]);
            ++index;
        }
        return {index, start};
    }

    // The timed word that begins at `cycle`, or NONE.
    [[nodiscard]] std::size_t timed_starting_at(std::uint64_t cycle) const noexcept {
        const auto [index, start] = first_starting_at(cycle);
        if (index == words().size() || start != cycle || instruction_advance(words()[index]) == 0) {
            return NONE;
        }
        return index;
    }

    // The timed word that ends at `cycle`, or NONE.
    [[nodiscard]] std::size_t timed_ending_at(std::uint64_t cycle) const noexcept {
        // The word before the first one beginning at or after `cycle` holds cycle - 1.
        const auto [index, start] = first_starting_at(cycle);
        if (index == 0 || start != cycle) {
            return NONE;
        }
        return index - 1;
    }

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
    std::size_t slot;
    std::size_t index;
};

// A write on a tile, to order writes by: its receive cycle there, then its transfer.
using WriteKey = std::pair<std::int64_t, std::uint32_t>;
constexpr WriteKey NO_WRITE{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint32_t>::max()};
// Writers answered together: one bit each of a mask.
constexpr std::size_t MASK_BITS = 64;
constexpr std::uint8_t NO_BIT = 0xFF;

// One access of a tile's memory: a byte range written (received into) or read (sent).
struct Access {
    std::uint32_t begin;
    std::uint32_t end;
    std::uint32_t transfer;
};

// Is transfer `from` ordered behind transfer `to`?
struct Question {
    std::uint32_t from;
    std::uint32_t to;
};

// A memory rule a tile breaks, for certain or only when `from` is not ordered behind `to`.
struct Finding {
    enum class Rule : std::uint8_t { Overlap, Send };
    std::uint16_t tile;
    Rule rule;
    std::uint32_t first;   // the lower of two writes; the sending transfer
    std::uint32_t second;  // the other write; the write the send meets
    std::uint32_t from;
    std::uint32_t to;
    bool open;

    // The first finding is reported: the lowest tile, overlaps before sends, the lowest
    // transfers.
    [[nodiscard]] auto key() const noexcept { return std::tuple(tile, rule, first, second); }
};

// The write each address of one tile holds last: disjoint address segments, each naming
// the transfer that wrote it.
class LastWrites {
public:
    void clear() noexcept { segments_.clear(); }

    // Makes `writer` the last write of [begin, end); `replaced` gets the writes it covers,
    // each once.
    void write(std::uint32_t begin, std::uint32_t end, std::uint32_t writer, std::vector<std::uint32_t>& replaced) {
        replaced.clear();
        std::optional<std::pair<std::uint32_t, Segment>> left;
        std::optional<std::pair<std::uint32_t, Segment>> right;
        for (auto at = first_overlapping(begin); at != segments_.end() && at->first < end;) {
            replaced.push_back(at->second.writer);
            if (at->first < begin) {
                left.emplace(at->first, Segment{begin, at->second.writer});
            }
            if (at->second.end > end) {
                right.emplace(end, at->second);
            }
            at = segments_.erase(at);
        }
        if (left) {
            segments_.insert(*left);
        }
        if (right) {
            segments_.insert(*right);
        }
        segments_.emplace(begin, Segment{end, writer});
        distinct(replaced);
    }

    // The last writes of the addresses of [begin, end), each once.
    void last(std::uint32_t begin, std::uint32_t end, std::vector<std::uint32_t>& writers) const {
        writers.clear();
        for (auto at = first_overlapping(begin); at != segments_.end() && at->first < end; ++at) {
            writers.push_back(at->second.writer);
        }
        distinct(writers);
    }

private:
    struct Segment {
        std::uint32_t end;
        std::uint32_t writer;
    };

    [[nodiscard]] std::map<std::uint32_t, Segment>::const_iterator first_overlapping(std::uint32_t begin) const {
        auto at = segments_.upper_bound(begin);
        if (at != segments_.begin() && std::prev(at)->second.end > begin) {
            --at;
        }
        return at;
    }

    static void distinct(std::vector<std::uint32_t>& writers) {
        std::sort(writers.begin(), writers.end());
        writers.erase(std::unique(writers.begin(), writers.end()), writers.end());
    }

    std::map<std::uint32_t, Segment> segments_;  // by first address
};

// The earliest write (by receive cycle, then transfer) that covers any of a range of the
// elementary address intervals of one tile: a segment tree whose nodes keep the earliest
// write covering all of them and the earliest covering any.
class EarliestWrites {
public:
    using Key = WriteKey;

    void reset(std::size_t leaves) {
        leaves_ = leaves;
        all_.assign(4 * leaves, NO_WRITE);
        any_.assign(4 * leaves, NO_WRITE);
    }

    // A write covering intervals [begin, end).
    void cover(std::size_t begin, std::size_t end, Key key) { cover(1, 0, leaves_, begin, end, key); }

    // The earliest write covering any of intervals [begin, end); NO_WRITE when none does.
    [[nodiscard]] Key earliest(std::size_t begin, std::size_t end) const { return earliest(1, 0, leaves_, begin, end); }

private:
    void cover(std::size_t node, std::size_t low, std::size_t high, std::size_t begin, std::size_t end, Key key) {
        if (end <= low || high <= begin) {
            return;
        }
        any_[node] = std::min(any_[node], key);
        if (begin <= low && high <= end) {
            all_[node] = std::min(all_[node], key);
            return;
        }
        const std::size_t middle = low + (high - low) / 2;
        cover(2 * node, low, middle, begin, end, key);
        cover(2 * node + 1, middle, high, begin, end, key);
    }

    [[nodiscard]] Key earliest(std::size_t node, std::size_t low, std::size_t high, std::size_t begin,
                               std::size_t end) const {
        if (end <= low || high <= begin) {
            return NO_WRITE;
        }
        if (begin <= low && high <= end) {
            return any_[node];
        }
        const std::size_t middle = low + (high - low) / 2;
        return std::min({all_[node], earliest(2 * node, low, middle, begin, end),
                         earliest(2 * node + 1, middle, high, begin, end)});
    }

    std::size_t leaves_ = 0;
    std::vector<Key> all_;
    std::vector<Key> any_;
};

// What one thread reuses from tile to tile.
struct TileScratch {
    LastWrites last;
    EarliestWrites earliest;
    std::vector<std::uint32_t> writers;
    std::vector<std::uint32_t> bounds;
    std::vector<std::uint32_t> reach;
};

// Whether a transfer is ordered behind another: the other is reached from it by following
// `after` indices. Built once every `after` is known to hold: a transfer is then sent at
// or after the end of the rows of each transfer it is after, and rows end after their send
// begins, so a transfer is ordered only behind transfers sent before it, and send-cycle
// order visits every transfer after all it is after.
class Orderings {
public:
    Orderings(std::span<const Transfer> transfers, std::span<const std::uint32_t> send_cycles,
              std::span<const std::uint64_t> rows_end)
        : send_cycles_(send_cycles), rows_end_(rows_end), first_(transfers.size() + 1, 0) {
        for (std::size_t index = 0; index < transfers.size(); ++index) {
            first_[index + 1] = first_[index] + transfers[index].after.size();
        }
        after_.reserve(first_.back());
        for (const Transfer& transfer : transfers) {
            const auto from = static_cast<std::ptrdiff_t>(after_.size());
            after_.insert(after_.end(), transfer.after.begin(), transfer.after.end());
            std::sort(after_.begin() + from, after_.end());
        }
    }

    // `to` is in `from`'s own `after` list.
    [[nodiscard]] bool named(std::uint32_t from, std::uint32_t to) const noexcept {
        return std::binary_search(after_.begin() + static_cast<std::ptrdiff_t>(first_[from]),
                                  after_.begin() + static_cast<std::ptrdiff_t>(first_[from + 1]), to);
    }

    // `from` is sent before `to`'s rows end: it cannot be ordered behind `to`.
    [[nodiscard]] bool too_early(std::uint32_t from, std::uint32_t to) const noexcept {
        return send_cycles_[from] < rows_end_[to];
    }

    // Per question, 1 when its `from` is ordered behind its `to`. The writers asked about
    // (`to`) go in batches of 64, in the order their rows end; for each batch, one pass in
    // send-cycle order over the transfers sent between the batch's first end and its last
    // asking send gives each the set of the batch's writers it is ordered behind (a 64-bit
    // mask: those it is after and those they are ordered behind). Cost: O(N log N) for the
    // order, and per batch the transfers in its window and their `after` lists.
    [[nodiscard]] std::vector<std::uint8_t> answer(std::span<const Question> questions, unsigned threads) const {
        std::vector<std::uint8_t> ordered(questions.size(), 0);
        if (questions.empty()) {
            return ordered;
        }
        std::vector<std::uint32_t> asked(questions.size());
        std::iota(asked.begin(), asked.end(), 0U);
        std::sort(asked.begin(), asked.end(), [&](std::uint32_t a, std::uint32_t b) {
            const std::uint32_t x = questions[a].to;
            const std::uint32_t y = questions[b].to;
            return rows_end_[x] != rows_end_[y] ? rows_end_[x] < rows_end_[y] : x < y;
        });
        std::vector<std::size_t> batch_first;
        for (std::size_t k = 0, writers = 0; k < asked.size(); ++k) {
            if (k == 0 || questions[asked[k]].to != questions[asked[k - 1]].to) {
                if (writers % MASK_BITS == 0) {
                    batch_first.push_back(k);
                }
                ++writers;
            }
        }
        batch_first.push_back(asked.size());
        std::vector<std::uint32_t> by_send(send_cycles_.size());
        std::iota(by_send.begin(), by_send.end(), 0U);
        std::sort(by_send.begin(), by_send.end(), [&](std::uint32_t a, std::uint32_t b) {
            return send_cycles_[a] != send_cycles_[b] ? send_cycles_[a] < send_cycles_[b] : a < b;
        });
        detail::parallel_ranges(
            threads, batch_first.size() - 1,
            [&](std::size_t begin, std::size_t end) {
                std::vector<std::uint64_t> behind(send_cycles_.size(), 0);
                std::vector<std::uint8_t> bit(send_cycles_.size(), NO_BIT);
                for (std::size_t batch = begin; batch < end; ++batch) {
                    const std::span<const std::uint32_t> mine(asked.data() + batch_first[batch],
                                                              asked.data() + batch_first[batch + 1]);
                    std::uint8_t bits = 0;
                    std::uint32_t last_send = 0;
                    for (const std::uint32_t q : mine) {
                        if (bit[questions[q].to] == NO_BIT) {
                            bit[questions[q].to] = bits++;
                        }
                        last_send = std::max(last_send, send_cycles_[questions[q].from]);
                    }
                    const std::uint64_t first_end = rows_end_[questions[mine.front()].to];
                    auto at = std::partition_point(by_send.begin(), by_send.end(),
                                                   [&](std::uint32_t t) { return send_cycles_[t] < first_end; });
                    for (; at != by_send.end() && send_cycles_[*at] <= last_send; ++at) {
                        std::uint64_t mask = 0;
                        for (std::size_t slot = first_[*at]; slot < first_[*at + 1]; ++slot) {
                            const std::uint32_t earlier = after_[slot];
                            if (bit[earlier] != NO_BIT) {
                                mask |= std::uint64_t{1} << bit[earlier];
                            }
                            // Sent before the window: ordered behind none of the batch.
                            if (send_cycles_[earlier] >= first_end) {
                                mask |= behind[earlier];
                            }
                        }
                        behind[*at] = mask;
                    }
                    for (const std::uint32_t q : mine) {
                        // One sent before the window has no mask of this batch.
                        const Question& question = questions[q];
                        ordered[q] = static_cast<std::uint8_t>(!too_early(question.from, question.to) &&
                                                               ((behind[question.from] >> bit[question.to]) & 1U) != 0);
                    }
                    for (const std::uint32_t q : mine) {
                        bit[questions[q].to] = NO_BIT;
                    }
                }
            },
            1);
        return ordered;
    }

private:
    std::span<const std::uint32_t> send_cycles_;
    std::span<const std::uint64_t> rows_end_;
    std::vector<std::size_t> first_;    // per transfer, its first entry of after_
    std::vector<std::uint32_t> after_;  // every `after` list, each sorted
};

class Verifier {
public:
    Verifier(const Topology& topology, std::span<const Transfer> transfers, const CompiledExchange& compiled,
             unsigned threads)
        : topology_(topology),
          transfers_(transfers),
          compiled_(compiled),
          threads_(threads),
          program_of_(topology.tile_count(), NONE),
          bound_terms_(topology.tile_count()) {}

    std::expected<void, Violation> run() {
        if (compiled_.send_cycles.size() != transfers_.size()) {
            Violation v = at(rules::SEND_CYCLES);
            v.found = saturated(compiled_.send_cycles.size());
            v.expected = saturated(transfers_.size());
            return std::unexpected(v);
        }
        for (auto check : {&Verifier::check_program_set, &Verifier::check_program_words, &Verifier::check_transfers,
                           &Verifier::check_claims, &Verifier::check_send_holds, &Verifier::check_after,
                           &Verifier::check_memory, &Verifier::check_bounds}) {
            if (std::optional<Violation> broken = (this->*check)()) {
                return std::unexpected(*broken);
            }
        }
        return {};
    }

private:
    static std::uint32_t saturated(std::size_t value) noexcept {
        return static_cast<std::uint32_t>(std::min<std::size_t>(value, std::numeric_limits<std::uint32_t>::max()));
    }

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
            const bool has_program = program_of_[tile] != NONE;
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
                if (index % CHECKPOINT_WORDS == 0) {
                    indexed.checkpoints.push_back(static_cast<std::uint32_t>(cycle));
                }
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
        claimed_ = std::vector<std::uint64_t>((bits + 63) / 64, 0);
        return std::nullopt;
    }

    // Every transfer's words where its send cycle puts them.
    std::optional<Violation> check_transfers() {
        rows_end_.assign(transfers_.size(), 0);
        send_word_.assign(transfers_.size(), 0);
        std::optional<Violation> first;
        std::mutex merging;
        detail::parallel_ranges(threads_, transfers_.size(), [&](std::size_t begin, std::size_t end) {
            std::optional<Violation> broken;
            std::vector<Place> twice;
            std::vector<std::uint16_t> tiles;
            BoundTerms terms(topology_.tile_count());
            for (std::size_t index = begin; index < end && !broken; ++index) {
                broken = check_transfer(index, tiles, twice, terms);
            }
            const std::scoped_lock lock(merging);
            if (broken && (!first || *broken->transfer < *first->transfer)) {
                first = broken;
            }
            claimed_twice_.insert(claimed_twice_.end(), twice.begin(), twice.end());
            bound_terms_.add(terms);
        });
        return first;
    }

    std::optional<Violation> check_transfer(std::size_t index, std::vector<std::uint16_t>& tiles,
                                            std::vector<Place>& twice, BoundTerms& terms) {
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
            const auto send = static_cast<std::size_t>(std::find_if(row.begin(), row.end(), is_send) - row.begin());
            const Program& program = programs_[program_of_[transfer.sender]];
            const std::size_t word = program.timed_starting_at(send_cycle);
            v.tile = transfer.sender;
            v.cycle = send_cycle;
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
            send_word_[index] = word;
            // At offset 0 the sender holds its tile from the cycle before its send word to
            // its row's end.
            terms.add(transfer.sender, advance_before(row, send) - 1, advance_before(row, row.size()));
        }
        // Each receiver: an XPIC wait naming the sender that ends one cycle after the
        // receive cycle, then its receive words as planned.
        const std::uint16_t source = *topology_.physical(transfer.sender);
        for (std::size_t receiver = 0; receiver < tiles.size(); ++receiver) {
            const ExchangeRow& row = plan->receivers[receiver];
            const auto wait = static_cast<std::size_t>(
                std::find_if(row.begin(), row.end(),
                             [](std::uint32_t word) { return instruction_advance(word) != 0; }) -
                row.begin());
            const std::int64_t wait_end =
                static_cast<std::int64_t>(send_cycle) + time_to_mux(source, *topology_.physical(tiles[receiver])) + 1;
            const Program& program = programs_[program_of_[tiles[receiver]]];
            const std::size_t word =
                wait_end > 0 ? program.timed_ending_at(static_cast<std::uint64_t>(wait_end)) : NONE;
            v.tile = tiles[receiver];
            v.cycle = static_cast<std::uint64_t>(std::max<std::int64_t>(wait_end, 0));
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
            const std::optional<std::uint64_t> end =
                claim_rest(program, word, static_cast<std::uint64_t>(wait_end) - instruction_advance(expected), row,
                           wait, v, twice);
            if (!end) {
                v.rule = rules::RECEIVE_WORDS;
                return v;
            }
            rows_end = std::max(rows_end, *end);
            // At offset 0 a receiver holds its tile from its receive cycle (its wait ends
            // one cycle later) to its row's end.
            terms.add(tiles[receiver], advance_before(row, wait + 1) - 1, advance_before(row, row.size()));
        }
        rows_end_[index] = rows_end;
        return std::nullopt;
    }

    // The words of `row` after `slot` up to its return word follow `word` (which begins
    // at `start`) in the program: claims them all and returns the cycle the last ends
    // at, or nullopt with the first difference in `v`.
    std::optional<std::uint64_t> claim_rest(const Program& program, std::size_t word, std::uint64_t start,
                                            const ExchangeRow& row, std::size_t slot, Violation& v,
                                            std::vector<Place>& twice) {
        const std::vector<std::uint32_t>& words = program.words();
        std::uint64_t cycle = start + instruction_advance(words[word]);
        std::size_t at_index = word + 1;
        for (std::size_t next = slot + 1; next < row.size() && row[next] != RETURN_WORD; ++next, ++at_index) {
            // The last word of a program is its return word, never a row's.
            if (at_index + 1 >= words.size() || words[at_index] != row[next]) {
                v.index = at_index;
                v.cycle = cycle;
                v.found = at_index < words.size() ? words[at_index] : 0;
                v.expected = row[next];
                return std::nullopt;
            }
            cycle += instruction_advance(words[at_index]);
        }
        for (std::size_t index = word; index < at_index; ++index) {
            const std::size_t bit = program.first_bit + index;
            std::atomic_ref<std::uint64_t> bits(claimed_[bit / 64]);
            const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
            if ((bits.fetch_or(mask, std::memory_order_relaxed) & mask) != 0) {
                twice.push_back(Place{static_cast<std::size_t>(&program - programs_.data()), index});
            }
        }
        return cycle;
    }

    [[nodiscard]] bool claimed(const Program& program, std::size_t index) const noexcept {
        const std::size_t bit = program.first_bit + index;
        return ((claimed_[bit / 64] >> (bit % 64)) & 1U) != 0;
    }

    // No word belongs to two transfers; every timed word but a plain wait belongs to one.
    std::optional<Violation> check_claims() {
        std::optional<Place> place;
        std::string_view rule;
        if (!claimed_twice_.empty()) {
            place = *std::min_element(claimed_twice_.begin(), claimed_twice_.end(), [](const Place& a, const Place& b) {
                return a.slot != b.slot ? a.slot < b.slot : a.index < b.index;
            });
            rule = rules::WORD_CLAIMED_TWICE;
        } else {
            for (std::size_t slot = 0; slot < programs_.size() && !place; ++slot) {
                const Program& program = programs_[slot];
                for (std::size_t index = 0; index < program.words().size(); ++index) {
                    const std::uint32_t word = program.words()[index];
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
        v.cycle = program.start_of(place->index);
        v.index = place->index;
        v.found = program.words()[place->index];
        return v;
    }

    // A transfer's send word begins one cycle after the time its tile already used: the
    // cycle before it is its sender's, so no word of another transfer may end at the send
    // cycle. A send word that begins its program has no cycle before it to hold. (The other
    // spans of the timing model are held by claimed words, which no two transfers share.)
    std::optional<Violation> check_send_holds() {
        for (std::size_t index = 0; index < transfers_.size(); ++index) {
            const std::uint16_t tile = transfers_[index].sender;
            const Program& program = programs_[program_of_[tile]];
            const std::size_t word = send_word_[index];
            if (word > 0 && claimed(program, word - 1)) {
                Violation v = at(rules::SEND_HOLD);
                v.transfer = static_cast<std::uint32_t>(index);
                v.tile = tile;
                v.cycle = std::uint64_t{compiled_.send_cycles[index]} - 1;
                v.index = word - 1;
                v.found = program.words()[word - 1];
                return v;
            }
        }
        return std::nullopt;
    }

    // A transfer's send begins at or after the end of every row of each transfer it is after.
    std::optional<Violation> check_after() {
        for (std::size_t index = 0; index < transfers_.size(); ++index) {
            for (const std::uint32_t earlier : transfers_[index].after) {
                if (rows_end_[earlier] > compiled_.send_cycles[index]) {
                    Violation v = at(rules::AFTER_ORDER);
                    v.transfer = static_cast<std::uint32_t>(index);
                    v.tile = transfers_[index].sender;
                    v.cycle = compiled_.send_cycles[index];
                    v.found = earlier;
                    v.expected = saturated(rows_end_[earlier]);
                    return v;
                }
            }
        }
        return std::nullopt;
    }

    // The memory rules, tile by tile: two writes (receives) of overlapping ranges are
    // ordered one behind the other by `after`, and a read (send) of a range that a write
    // changes is ordered behind that write or ends at or before its receive cycle.
    //
    // Cost, for A accesses and N transfers: O(A log A) to sort and sweep each tile's
    // accesses (each write is laid once into the map of last writes, a read visits the
    // segments of its range, and the reads meet the writes still to come through a
    // segment tree), plus the orderings that neither an `after` list names nor time rules
    // out: one pass over the transfers sent between the writers' end and the last read
    // asking about them, per batch of 64 writers (see Orderings::answer).
    std::optional<Violation> check_memory() {
        // Accesses by tile: writes first, then reads.
        const std::size_t tiles = topology_.tile_count();
        std::vector<std::size_t> write_first(tiles + 1, 0);
        std::vector<std::size_t> read_first(tiles + 1, 0);
        std::size_t writes_total = 0;
        for (const Transfer& t : transfers_) {
            ++read_first[t.sender + 1];
            for (const Receive& receive : t.receivers) {
                ++write_first[receive.tile + 1];
                ++writes_total;
            }
        }
        for (std::size_t tile = 0; tile < tiles; ++tile) {
            write_first[tile + 1] += write_first[tile];
            read_first[tile + 1] += read_first[tile];
        }
        std::vector<Access> writes(writes_total);
        std::vector<Access> reads(transfers_.size());
        {
            std::vector<std::size_t> write_at(write_first.begin(), write_first.end() - 1);
            std::vector<std::size_t> read_at(read_first.begin(), read_first.end() - 1);
            for (std::size_t index = 0; index < transfers_.size(); ++index) {
                const Transfer& t = transfers_[index];
                const auto id = static_cast<std::uint32_t>(index);
                // Ranges end at or below MEMORY_END: checked with the transfers.
                const std::uint32_t bytes = 4 * t.count;
                reads[read_at[t.sender]++] = Access{t.send_address, t.send_address + bytes, id};
                for (const Receive& receive : t.receivers) {
                    writes[write_at[receive.tile]++] = Access{receive.address, receive.address + bytes, id};
                }
            }
        }
        const Orderings orderings(transfers_, compiled_.send_cycles, rows_end_);
        std::vector<Finding> findings;
        std::mutex merging;
        detail::parallel_ranges(
            threads_, tiles,
            [&](std::size_t begin, std::size_t end) {
                TileScratch scratch;
                std::vector<Finding> found;
                for (std::size_t tile = begin; tile < end; ++tile) {
                    const std::span<Access> into(writes.data() + write_first[tile],
                                                 writes.data() + write_first[tile + 1]);
                    const std::span<Access> from(reads.data() + read_first[tile], reads.data() + read_first[tile + 1]);
                    check_tile_memory(static_cast<std::uint16_t>(tile), into, from, orderings, scratch, found);
                }
                const std::scoped_lock lock(merging);
                findings.insert(findings.end(), found.begin(), found.end());
            },
            1);

        std::vector<Question> questions;
        for (const Finding& finding : findings) {
            if (finding.open) {
                questions.push_back(Question{finding.from, finding.to});
            }
        }
        const std::vector<std::uint8_t> ordered = orderings.answer(questions, threads_);
        const Finding* first = nullptr;
        std::size_t asked = 0;
        for (const Finding& finding : findings) {
            bool broken = true;  // for certain, or when the ordering it asks about is missing
            if (finding.open) {
                broken = ordered[asked++] == 0;
            }
            if (broken && (first == nullptr || finding.key() < first->key())) {
                first = &finding;
            }
        }
        if (first == nullptr) {
            return std::nullopt;
        }
        const bool overlap = first->rule == Finding::Rule::Overlap;
        Violation v = at(overlap ? rules::RECEIVE_OVERLAP : rules::SEND_OVERWRITTEN);
        v.transfer = first->first;
        v.tile = first->tile;
        v.found = first->second;
        if (!overlap) {
            v.cycle = std::uint64_t{compiled_.send_cycles[first->first]} + transfers_[first->first].count;
            v.expected = saturated(
                static_cast<std::size_t>(std::max<std::int64_t>(receive_cycle(first->second, first->tile), 0)));
        }
        return v;
    }

    // The cycle at which transfer `writer`'s words begin to arrive on `tile`.
    [[nodiscard]] std::int64_t receive_cycle(std::uint32_t writer, std::uint16_t tile) const noexcept {
        return std::int64_t{compiled_.send_cycles[writer]} +
               time_to_mux(*topology_.physical(transfers_[writer].sender), *topology_.physical(tile));
    }

    void check_tile_memory(std::uint16_t tile, std::span<Access> writes, std::span<Access> reads,
                           const Orderings& orderings, TileScratch& scratch, std::vector<Finding>& found) const {
        const std::span<const std::uint32_t> send_cycles = compiled_.send_cycles;
        const std::size_t first_found = found.size();
        // Most tiles write disjoint ranges that none of their sends read: by address, that
        // takes a sort and a scan.
        const auto by_address = [](const Access& a, const Access& b) {
            return a.begin != b.begin ? a.begin < b.begin : a.transfer < b.transfer;
        };
        std::sort(writes.begin(), writes.end(), by_address);
        std::sort(reads.begin(), reads.end(), by_address);
        bool overlapping = false;
        for (std::size_t k = 1; k < writes.size() && !overlapping; ++k) {
            overlapping = writes[k].begin < writes[k - 1].end;
        }
        if (overlapping) {
            // Writes in the order they are sent, each against the last write before it of
            // each address it covers: when every write is ordered behind those, overlapping
            // writes are ordered pairwise, as ordering is transitive.
            std::sort(writes.begin(), writes.end(), [&](const Access& a, const Access& b) {
                return send_cycles[a.transfer] != send_cycles[b.transfer]
                           ? send_cycles[a.transfer] < send_cycles[b.transfer]
                           : a.transfer < b.transfer;
            });
            scratch.last.clear();
            for (const Access& write : writes) {
                scratch.last.write(write.begin, write.end, write.transfer, scratch.writers);
                for (const std::uint32_t earlier : scratch.writers) {
                    if (!orderings.named(write.transfer, earlier)) {
                        found.push_back(Finding{tile, Finding::Rule::Overlap, std::min(write.transfer, earlier),
                                                std::max(write.transfer, earlier), write.transfer, earlier,
                                                !orderings.too_early(write.transfer, earlier)});
                    }
                }
            }
            std::sort(writes.begin(), writes.end(), by_address);
        }
        const bool overlaps_broken = std::any_of(found.begin() + static_cast<std::ptrdiff_t>(first_found), found.end(),
                                                 [](const Finding& f) { return !f.open; });
        if (!overlaps_broken) {
            // Only the writes and the reads whose ranges meet (a read that meets a write
            // meets one that meets a read).
            const std::span<Access> met = writes.first(keep_meeting(writes, reads, scratch.reach));
            const std::span<Access> meeting = reads.first(keep_meeting(reads, met, scratch.reach));
            if (!meeting.empty()) {
                check_tile_reads(tile, met, meeting, orderings, scratch, found);
            }
        }
        // A broken rule outranks the findings after it on this tile.
        const auto mine = found.begin() + static_cast<std::ptrdiff_t>(first_found);
        const auto broken = std::min_element(mine, found.end(), [](const Finding& a, const Finding& b) {
            return a.open != b.open ? !a.open : a.key() < b.key();
        });
        if (broken != found.end() && !broken->open) {
            const Finding kept = *broken;
            found.erase(std::remove_if(mine, found.end(), [&](const Finding& f) { return !(f.key() < kept.key()); }),
                        found.end());
            found.push_back(kept);
        }
    }

    // Keeps, in order at the front of `these`, the accesses whose ranges meet one of
    // `those` (sorted by address), and returns how many they are; `reach` is scratch.
    static std::size_t keep_meeting(std::span<Access> these, std::span<const Access> those,
                                    std::vector<std::uint32_t>& reach) {
        // reach[k]: the furthest end of those[0..k].
        reach.clear();
        for (const Access& access : those) {
            reach.push_back(reach.empty() ? access.end : std::max(reach.back(), access.end));
        }
        // Sorted by address both: most often one lies wholly past the other.
        if (those.empty() || these.empty() || these.front().begin >= reach.back() ||
            those.front().begin >= std::max_element(these.begin(), these.end(), [](const Access& a, const Access& b) {
                                       return a.end < b.end;
                                   })->end) {
            return 0;
        }
        const auto apart = [&](const Access& access) {
            const auto before = static_cast<std::size_t>(
                std::partition_point(those.begin(), those.end(),
                                     [&](const Access& other) { return other.begin < access.end; }) -
                those.begin());
            return before == 0 || reach[before - 1] <= access.begin;
        };
        return static_cast<std::size_t>(std::remove_if(these.begin(), these.end(), apart) - these.begin());
    }

    // Every read of the tile meets each write of its range: a write whose rows ended before
    // the read is sent can only be one it is ordered behind, and then so is every earlier
    // write of the address (writes of one address are ordered one behind the other), so
    // the read is checked against the last of them; a write whose rows end later must
    // land after the read ends.
    void check_tile_reads(std::uint16_t tile, std::span<Access> writes, std::span<Access> reads,
                          const Orderings& orderings, TileScratch& scratch, std::vector<Finding>& found) const {
        const std::span<const std::uint32_t> send_cycles = compiled_.send_cycles;
        std::sort(writes.begin(), writes.end(), [&](const Access& a, const Access& b) {
            return rows_end_[a.transfer] != rows_end_[b.transfer] ? rows_end_[a.transfer] < rows_end_[b.transfer]
                                                                  : a.transfer < b.transfer;
        });
        std::sort(reads.begin(), reads.end(), [&](const Access& a, const Access& b) {
            return send_cycles[a.transfer] != send_cycles[b.transfer]
                       ? send_cycles[a.transfer] < send_cycles[b.transfer]
                       : a.transfer < b.transfer;
        });
        // Writes ended before the read.
        scratch.last.clear();
        std::size_t next = 0;
        for (const Access& read : reads) {
            for (; next < writes.size() && rows_end_[writes[next].transfer] <= send_cycles[read.transfer]; ++next) {
                scratch.last.write(writes[next].begin, writes[next].end, writes[next].transfer, scratch.writers);
            }
            scratch.last.last(read.begin, read.end, scratch.writers);
            for (const std::uint32_t writer : scratch.writers) {
                if (!orderings.named(read.transfer, writer)) {
                    found.push_back(
                        Finding{tile, Finding::Rule::Send, read.transfer, writer, read.transfer, writer, true});
                }
            }
        }
        // Writes not ended when the read is sent, from the latest read back.
        std::vector<std::uint32_t>& bounds = scratch.bounds;
        bounds.clear();
        for (const std::span<Access> accesses : {writes, reads}) {
            for (const Access& access : accesses) {
                bounds.push_back(access.begin);
                bounds.push_back(access.end);
            }
        }
        std::sort(bounds.begin(), bounds.end());
        bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
        const auto leaf = [&](std::uint32_t address) {
            return static_cast<std::size_t>(std::lower_bound(bounds.begin(), bounds.end(), address) - bounds.begin());
        };
        scratch.earliest.reset(bounds.size() - 1);
        std::size_t pending = writes.size();
        for (std::size_t k = reads.size(); k-- > 0;) {
            const Access& read = reads[k];
            const std::uint32_t sent = send_cycles[read.transfer];
            for (; pending > 0 && rows_end_[writes[pending - 1].transfer] > sent; --pending) {
                const Access& write = writes[pending - 1];
                scratch.earliest.cover(leaf(write.begin), leaf(write.end),
                                       EarliestWrites::Key{receive_cycle(write.transfer, tile), write.transfer});
            }
            const EarliestWrites::Key first = scratch.earliest.earliest(leaf(read.begin), leaf(read.end));
            if (first.first < std::int64_t{sent} + transfers_[read.transfer].count) {
                found.push_back(Finding{tile, Finding::Rule::Send, read.transfer, first.second, read.transfer,
                                        first.second, false});
            }
        }
    }

    // The bounds the exchange claims: neither above its horizon, and the simple one not
    // above what the request's spans give (the strong one is the compiler's own search and
    // is not derived again; it is claimed at or above the simple one by construction, but
    // a file may claim less, which is no lie).
    std::optional<Violation> check_bounds() {
        const std::uint64_t simple = std::min<std::uint64_t>(compiled_.horizon, bound_terms_.bound());
        if (compiled_.lower_bound > simple) {
            Violation v = at(rules::LOWER_BOUND);
            v.found = compiled_.lower_bound;
            v.expected = static_cast<std::uint32_t>(simple);
            return v;
        }
        if (compiled_.strong_lower_bound > compiled_.horizon) {
            Violation v = at(rules::STRONG_LOWER_BOUND);
            v.found = compiled_.strong_lower_bound;
            v.expected = compiled_.horizon;
            return v;
        }
        if (compiled_.certified_bound > compiled_.horizon) {
            Violation v = at(rules::CERTIFIED_BOUND);
            v.found = compiled_.certified_bound;
            v.expected = compiled_.horizon;
            return v;
        }
        return std::nullopt;
    }

    const Topology& topology_;
    std::span<const Transfer> transfers_;
    const CompiledExchange& compiled_;
    unsigned threads_;
    std::vector<std::size_t> program_of_;
    std::vector<Program> programs_;
    std::vector<std::uint64_t> claimed_;  // a bit per word of every program
    std::vector<Place> claimed_twice_;
    std::vector<std::uint64_t> rows_end_;  // per transfer, the latest end of its rows
    std::vector<std::size_t> send_word_;   // per transfer, its send word's index in its sender's program
    BoundTerms bound_terms_;               // the simple bound's terms, from the planned rows
};

}  // namespace

std::expected<void, Violation> verify_exchange(const Topology& topology, std::span<const Transfer> transfers,
                                               const CompiledExchange& compiled, const CompileOptions& options) {
    // A small exchange is checked on the calling thread: threads started for a few dozen
    // rows cost more than checking them.
    std::size_t roles = 0;
    for (std::size_t transfer = 0; transfer < transfers.size() && roles < detail::MIN_ITEMS_PER_THREAD; ++transfer) {
        roles += 1 + transfers[transfer].receivers.size();
    }
    const unsigned threads = roles < detail::MIN_ITEMS_PER_THREAD ? 1U : options.threads;
    return Verifier(topology, transfers, compiled, threads).run();
}

}  // namespace vandrel
