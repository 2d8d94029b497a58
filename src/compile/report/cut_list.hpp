// Long lists in the texts of refusals, cut to their first and last few entries and how many
// are left out between, so that a message stays short however long the list; the errors
// themselves keep every entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vandrel::detail {

/// Entries a list shows whole; a longer one shows its first LIST_HEAD and last LIST_TAIL.
inline constexpr std::size_t LIST_WHOLE = 12;
inline constexpr std::size_t LIST_HEAD = 8;
inline constexpr std::size_t LIST_TAIL = 3;

/// `0, 1, 2` or, past LIST_WHOLE entries, `0, 1, ..., 7, ... (989 more), 997, 998, 999`, the
/// entries joined by `separator`.
inline std::string cut_list(std::span<const std::uint32_t> entries, std::string_view separator) {
    std::string text;
    const auto add = [&](std::size_t at) {
        if (!text.empty()) {
            text.append(separator);
        }
        text.append(std::to_string(entries[at]));
    };
    if (entries.size() <= LIST_WHOLE) {
        for (std::size_t at = 0; at < entries.size(); ++at) {
            add(at);
        }
        return text;
    }
    for (std::size_t at = 0; at < LIST_HEAD; ++at) {
        add(at);
    }
    text.append(separator).append("... (").append(std::to_string(entries.size() - LIST_HEAD - LIST_TAIL));
    text.append(" more)");
    for (std::size_t at = entries.size() - LIST_TAIL; at < entries.size(); ++at) {
        add(at);
    }
    return text;
}

}  // namespace vandrel::detail
