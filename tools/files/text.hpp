// Small text helpers of the file reader and the tool: joining strings, hexadecimal numbers.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vandrel::files {

/// The parts (characters, or anything that views as a string) joined into one string that is
/// sized once. Used in place of chains that begin with a literal, such as
/// `"M" + number(x) + ' ' + number(y)`: for `const char* + std::string&&` GCC 12 at -O3
/// inlines std::string's insert-at-front and reports a -Wrestrict overlap between the
/// string's own buffer and the literal, which are distinct objects. Appending never takes
/// that path.
template <typename... Parts>
[[nodiscard]] std::string concat(const Parts&... parts) {
    const auto size = [](const auto& part) -> std::size_t {
        if constexpr (std::same_as<std::decay_t<decltype(part)>, char>) {
            return 1;
        } else {
            return std::string_view(part).size();
        }
    };
    std::string joined;
    joined.reserve((size(parts) + ... + std::size_t{0}));
    const auto add = [&joined](const auto& part) {
        if constexpr (std::same_as<std::decay_t<decltype(part)>, char>) {
            joined.push_back(part);
        } else {
            joined.append(std::string_view(part));
        }
    };
    (add(parts), ...);
    return joined;
}

/// `0x50000`: a number in hexadecimal, upper-case digits, as addresses are written throughout.
[[nodiscard]] inline std::string hex(std::uint64_t value) {
    std::array<char, 24> text{};
    const int length = std::snprintf(text.data(), text.size(), "0x%llX", static_cast<unsigned long long>(value));
    return {text.data(), static_cast<std::size_t>(length)};
}

}  // namespace vandrel::files
