// Long lists in the compiler's messages: the first and last few entries and how many are
// left out between them, so that a rendering or an explanation stays one short line
// however many transfers a cycle holds. The error itself keeps every entry.
#pragma once

#include <cstddef>

namespace vandrel::detail {

/// A list of at most this many entries is shown whole.
inline constexpr std::size_t LIST_SHOWN_WHOLE = 12;
/// A longer one shows this many entries at each end.
inline constexpr std::size_t LIST_SHOWN_AT_EACH_END = 5;

/// How many entries of a list of `size` are left out in the middle: 0 when it is shown whole.
[[nodiscard]] constexpr std::size_t left_out(std::size_t size) noexcept {
    return size <= LIST_SHOWN_WHOLE ? 0 : size - 2 * LIST_SHOWN_AT_EACH_END;
}

/// Calls `entry(index)` for each entry shown, in order, and `gap(count)` once where
/// `count` entries are left out.
template <class Entry, class Gap>
void for_each_shown(std::size_t size, Entry&& entry, Gap&& gap) {
    const std::size_t skipped = left_out(size);
    for (std::size_t index = 0; index < size; ++index) {
        if (skipped != 0 && index == LIST_SHOWN_AT_EACH_END) {
            gap(skipped);
            index += skipped - 1;
            continue;
        }
        entry(index);
    }
}

}  // namespace vandrel::detail
