// Numbers as pattern files and compiled exchanges write them in strings, and as the tool's
// command line and Python's transfer records take them: decimal, or hexadecimal after 0x.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text.hpp"

namespace vandrel::files {

/// The value of `text` when it is a decimal number or `0x`/`0X` and hex digits, and at most
/// `maximum`; otherwise nothing. No sign, no spaces, no other base: `010` is ten.
[[nodiscard]] inline std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t maximum) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size() || value > maximum) {
        return std::nullopt;
    }
    return value;
}

/// The usage message for a text that `parse_number` refuses.
[[nodiscard]] inline std::string number_error(std::string_view text, std::uint64_t maximum) {
    return concat('\'', text, "' is not a number from 0 to ", std::to_string(maximum),
                  " (decimal, or hexadecimal after 0x)");
}

}  // namespace vandrel::files
