#include <algorithm>
#include <limits>
#include <utility>

#include "vandrel/exchange.hpp"

namespace vandrel {
namespace {

// Number of delay words that cover `cycles`, each at most MAX_DELAY_CYCLES.
constexpr std::size_t delay_words_for(std::uint32_t cycles) noexcept {
    return (std::size_t{cycles} + (MAX_DELAY_CYCLES - 1)) / MAX_DELAY_CYCLES;
}

// Full delay words first, the remainder last.
void append_wait(std::vector<std::uint32_t>& words, std::uint32_t cycles) {
    while (cycles != 0) {
        const std::uint32_t chunk = std::min(cycles, MAX_DELAY_CYCLES);
        words.push_back(delay(chunk - 1));
        cycles -= chunk;
    }
}

// The body of an appended row: the schedule offset as delay words, then the row's words
// between its entry and return words. Words are produced on demand, so an append copies
// nothing it does not keep.
class RowBody {
public:
    RowBody(const ExchangeRow& row, std::size_t end, std::uint32_t offset) noexcept
        : row_(row),
          end_(end),
          offset_delays_(delay_words_for(offset)),
          last_chunk_(
              offset_delays_ == 0 ? 0 : offset - static_cast<std::uint32_t>((offset_delays_ - 1) * MAX_DELAY_CYCLES)) {}

    [[nodiscard]] std::size_t size() const noexcept { return offset_delays_ + (end_ - 1); }

    [[nodiscard]] std::uint32_t operator[](std::size_t index) const noexcept {
        if (index < offset_delays_) {
            const std::uint32_t chunk = index + 1 < offset_delays_ ? MAX_DELAY_CYCLES : last_chunk_;
            return delay(chunk - 1);
        }
        return row_[1 + index - offset_delays_];
    }

private:
    const ExchangeRow& row_;
    std::size_t end_;
    std::size_t offset_delays_;
    std::uint32_t last_chunk_;
};

// Makes room for `extra` more words, growing geometrically: reserving the exact size on
// every append would copy the whole program each time.
void make_room(std::vector<std::uint32_t>& words, std::size_t extra) {
    const std::size_t needed = words.size() + extra;
    if (needed > words.capacity()) {
        words.reserve(std::max(needed, 2 * words.capacity()));
    }
}

}  // namespace

Result<std::uint32_t> plan_event_cycles(std::span<const std::uint32_t> words) noexcept {
    std::uint32_t total = 0;
    for (const std::uint32_t word : words) {
        const std::uint32_t advance = instruction_advance(word);
        if (advance > std::numeric_limits<std::uint32_t>::max() - total) {
            return detail::schedule(messages::PLAN_EVENT_HORIZON_OVERFLOW);
        }
        total += advance;
    }
    return total;
}

Status PlanProgramBuilder::append_scheduled_row(const ExchangeRow& row) { return append_scheduled_row_at(row, 0); }

Status PlanProgramBuilder::append_scheduled_row_at(const ExchangeRow& row, std::uint32_t schedule_offset) {
    if (row[0] != ROW_ENTRY_WORD) {
        return detail::schedule(messages::EXCHANGE_ROW_ENTRY);
    }
    const auto* const found = std::find(row.begin(), row.end(), RETURN_WORD);
    if (found == row.end()) {
        return detail::schedule(messages::EXCHANGE_ROW_RETURN);
    }
    const auto end = static_cast<std::size_t>(found - row.begin());
    // The entry word opens a row and is never copied into the program: a body holding it
    // again is not one row.
    if (std::find(row.begin() + 1, found, ROW_ENTRY_WORD) != found) {
        return detail::schedule(messages::EXCHANGE_ROW_ENTRY);
    }
    // The row ends at its return word: what a caller left after it is not part of the row,
    // neither of its body nor of its event horizon, so the program's words always add up
    // to its event horizon.
    const Result<std::uint32_t> row_cycles = plan_event_cycles(std::span(row).first(end + 1));
    if (!row_cycles) {
        return detail::fail(row_cycles.error());
    }
    if (schedule_offset > std::numeric_limits<std::uint32_t>::max() - *row_cycles) {
        return detail::schedule(messages::EXCHANGE_ROW_OFFSET_OVERFLOW);
    }
    const std::uint32_t row_event_cycles = *row_cycles + schedule_offset;
    const RowBody body(row, end, schedule_offset);

    if (event_cycles_ == 0) {
        make_room(words_, body.size());
        for (std::size_t index = 0; index < body.size(); ++index) {
            words_.push_back(body[index]);
        }
        event_cycles_ = row_event_cycles;
        return {};
    }

    // Fit the body behind the time already used: plain delays that end within it are
    // dropped, and the first timed word that reaches past it is shortened.
    std::uint32_t remaining = event_cycles_;
    std::size_t stop = body.size();
    std::uint32_t shortened = 0;
    for (std::size_t index = 0; index < body.size(); ++index) {
        const std::uint32_t word = body[index];
        const std::uint32_t advance = instruction_advance(word);
        if (advance == 0) {
            continue;
        }
        if (advance <= remaining) {
            if (!is_delay(word)) {
                return detail::schedule(messages::OVERLAPPING_ROLES);
            }
            remaining -= advance;
            continue;
        }
        shortened = word;
        if (const Status rewritten = set_instruction_advance(shortened, advance - remaining); !rewritten) {
            return rewritten;
        }
        remaining = 0;
        stop = index;
        break;
    }
    if (remaining != 0) {
        return detail::schedule(messages::OVERLAPPING_ROLES);
    }

    // Every timed word before `stop` was a consumed delay; the untimed ones stay.
    make_room(words_, body.size());
    for (std::size_t index = 0; index < stop; ++index) {
        if (const std::uint32_t word = body[index]; instruction_advance(word) == 0) {
            words_.push_back(word);
        }
    }
    if (stop < body.size()) {
        words_.push_back(shortened);
        for (std::size_t index = stop + 1; index < body.size(); ++index) {
            words_.push_back(body[index]);
        }
    }
    event_cycles_ = row_event_cycles;
    return {};
}

Result<std::vector<std::uint32_t>> PlanProgramBuilder::finish(std::uint32_t horizon) && {
    // The builder is consumed whatever the outcome.
    std::vector<std::uint32_t> words = std::exchange(words_, {});
    const std::uint32_t cycles = std::exchange(event_cycles_, 0);
    if (horizon < cycles) {
        return detail::schedule(messages::HORIZON_PRECEDES_EVENTS);
    }
    const std::uint32_t wait = horizon - cycles;
    words.reserve(words.size() + delay_words_for(wait) + 1);
    append_wait(words, wait);
    words.push_back(RETURN_WORD);
    return words;
}

}  // namespace vandrel
