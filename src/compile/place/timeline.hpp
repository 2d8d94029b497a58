// One tile's free time during placement: the gaps between the spans placed so far, in
// blocks that know their longest gap, so that a search skips whole blocks too short for
// it. A search leaves a cursor on the gap it found, from which a later search (for a
// later position) goes on and at which the span is then placed, without searching again.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace vandrel::detail::compile {

class Timeline {
public:
    /// Past every position a schedule can use.
    static constexpr std::int64_t END_OF_TIME = std::numeric_limits<std::int64_t>::max() / 4;

    /// Where a search stands: a block and a gap in it.
    struct Cursor {
        std::size_t block = 0;
        std::size_t gap = 0;
    };

    /// A free timeline. Gaps shorter than `shortest` are dropped: no span of this tile
    /// could use them.
    void reset(std::int64_t shortest) {
        shortest_ = std::max<std::int64_t>(shortest, 1);
        blocks_.assign(1, Block{});
        blocks_[0].gaps[0] = Gap{0, END_OF_TIME};
        blocks_[0].size = 1;
        block_end_.assign(1, END_OF_TIME);
        block_longest_.assign(1, END_OF_TIME);
        hints_.fill(Hint{});
    }

    /// Asks for the memory a search from a hint will touch first.
    void prefetch(std::int64_t length) const noexcept {
        __builtin_prefetch(&hints_[static_cast<std::size_t>(length) % HINTS]);
        __builtin_prefetch(block_end_.data());
    }

    /// A cursor at the gap holding `position`, or the first gap after it.
    [[nodiscard]] Cursor seek(std::int64_t position) const noexcept {
        const auto block = static_cast<std::size_t>(std::upper_bound(block_end_.begin(), block_end_.end(), position) -
                                                    block_end_.begin());
        return Cursor{block, blocks_[block].first_ending_after(position)};
    }

    /// Moves `cursor` forward to the gap holding `position`, or the first gap after it.
    void advance(Cursor& cursor, std::int64_t position) const noexcept {
        if (block_end_[cursor.block] <= position) {
            cursor = seek(position);
            return;
        }
        const Block& in = blocks_[cursor.block];
        while (in.gaps[cursor.gap].end <= position) {
            ++cursor.gap;
        }
    }

    /// The earliest position p >= `from` with [p, p + length) free, searching from
    /// `cursor` (which must not lie after that position's gap); the cursor is left on
    /// the gap that holds p.
    [[nodiscard]] std::int64_t fit(Cursor& cursor, std::int64_t from, std::int64_t length) const noexcept {
        std::size_t block = cursor.block;
        std::size_t gap = cursor.gap;
        while (true) {
            const Block& in = blocks_[block];
            for (; gap < in.size; ++gap) {
                const Gap& free = in.gaps[gap];
                const std::int64_t begin = std::max(free.begin, from);
                if (free.end - begin >= length) {
                    cursor = Cursor{block, gap};
                    return begin;
                }
            }
            // The last gap runs to END_OF_TIME, so a block long enough always follows.
            do {
                ++block;
            } while (block_longest_[block] < length);
            gap = 0;
        }
    }

    /// The earliest position at which `length` positions could ever fit: no gap before it
    /// is that long. Placing spans never moves it earlier. `cursor` is left on its gap.
    [[nodiscard]] std::int64_t first_possible(std::int64_t length, Cursor& cursor) noexcept {
        Hint& hint = hints_[static_cast<std::size_t>(length) % HINTS];
        const std::int64_t from = hint.length == length ? hint.position : 0;
        cursor = seek(from);
        hint = Hint{length, fit(cursor, from, length)};
        return hint.position;
    }

    /// Marks [begin, end) used: it lies within the gap under `cursor`, as fit() found it.
    void occupy(Cursor cursor, std::int64_t begin, std::int64_t end) {
        const std::size_t block = cursor.block;
        Block& in = blocks_[block];
        const std::size_t gap = cursor.gap;
        const Gap old = in.gaps[gap];
        const bool keep_left = begin - old.begin >= shortest_;
        const bool keep_right = old.end - end >= shortest_;
        if (keep_left && keep_right) {
            in.gaps[gap].end = begin;
            in.insert(gap + 1, Gap{end, old.end});
        } else if (keep_left) {
            in.gaps[gap].end = begin;
        } else if (keep_right) {
            in.gaps[gap].begin = end;
        } else {
            in.erase(gap);
        }
        if (in.size == 0) {
            // Not the last block: the last gap, running to END_OF_TIME, is never used up.
            const auto at = static_cast<std::ptrdiff_t>(block);
            blocks_.erase(blocks_.begin() + at);
            block_end_.erase(block_end_.begin() + at);
            block_longest_.erase(block_longest_.begin() + at);
            return;
        }
        if (in.size == BLOCK_GAPS) {
            split(block);
            return;
        }
        block_end_[block] = in.gaps[in.size - 1].end;
        if (old.end - old.begin >= block_longest_[block]) {
            block_longest_[block] = in.longest();
        }
    }

private:
    static constexpr std::size_t BLOCK_GAPS = 32;
    static constexpr std::size_t HINTS = 8;

    struct Gap {
        std::int64_t begin;
        std::int64_t end;
    };

    struct Hint {
        std::int64_t length = 0;
        std::int64_t position = 0;
    };

    struct Block {
        std::array<Gap, BLOCK_GAPS> gaps{};
        std::size_t size = 0;

        // The first gap whose end lies after `position`.
        [[nodiscard]] std::size_t first_ending_after(std::int64_t position) const noexcept {
            const auto* const first = gaps.data();
            return static_cast<std::size_t>(
                std::partition_point(first, first + size, [&](const Gap& gap) { return gap.end <= position; }) - first);
        }
        [[nodiscard]] std::int64_t longest() const noexcept {
            std::int64_t longest = 0;
            for (std::size_t gap = 0; gap < size; ++gap) {
                longest = std::max(longest, gaps[gap].end - gaps[gap].begin);
            }
            return longest;
        }
        void insert(std::size_t at, Gap gap) noexcept {
            std::copy_backward(gaps.data() + at, gaps.data() + size, gaps.data() + size + 1);
            gaps[at] = gap;
            ++size;
        }
        void erase(std::size_t at) noexcept {
            std::copy(gaps.data() + at + 1, gaps.data() + size, gaps.data() + at);
            --size;
        }
    };

    void split(std::size_t block) {
        Block upper;
        Block& lower = blocks_[block];
        const std::size_t half = BLOCK_GAPS / 2;
        std::copy(lower.gaps.begin() + static_cast<std::ptrdiff_t>(half), lower.gaps.end(), upper.gaps.begin());
        upper.size = BLOCK_GAPS - half;
        lower.size = half;
        block_end_[block] = lower.gaps[half - 1].end;
        block_longest_[block] = lower.longest();
        const auto at = static_cast<std::ptrdiff_t>(block + 1);
        block_end_.insert(block_end_.begin() + at, upper.gaps[upper.size - 1].end);
        block_longest_.insert(block_longest_.begin() + at, upper.longest());
        blocks_.insert(blocks_.begin() + at, upper);
    }

    std::int64_t shortest_ = 1;
    std::vector<Block> blocks_;
    std::vector<std::int64_t> block_end_;
    std::vector<std::int64_t> block_longest_;
    std::array<Hint, HINTS> hints_{};
};

}  // namespace vandrel::detail::compile
