// Assertion helpers and decoding functions shared by the check cases and the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <expected>
#include <ostream>

#include "vandrel/encoding.hpp"
#include "vandrel/host.hpp"

namespace vandrel {

/// gtest prints a result as its value or as the error's rendering.
template <class T>
void PrintTo(const std::expected<T, ExchangeError>& result, std::ostream* out) {
    if (result) {
        if constexpr (std::is_void_v<T>) {
            *out << "success";
        } else {
            *out << ::testing::PrintToString(*result);
        }
    } else {
        *out << "error " << result.error();
    }
}

/// An expected success: on an error the message carries its rendering.
template <class T>
::testing::AssertionResult succeeded(const std::expected<T, ExchangeError>& result) {
    if (result) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "expected success, got error " << result.error();
}

/// An expected error: exactly `expected`, with both renderings on a difference.
template <class T>
::testing::AssertionResult failed_with(const std::expected<T, ExchangeError>& result, const ExchangeError& expected) {
    if (!result) {
        if (result.error() == expected) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "expected error " << expected << ", got error " << result.error();
    }
    return ::testing::AssertionFailure() << "expected error " << expected << ", got success";
}

/// The byte address held in a send word's base field.
[[nodiscard]] constexpr std::uint32_t send_address(std::uint32_t instruction) noexcept {
    return ((instruction & 0x1FFFF8U) >> 3U) * 4;
}

/// The two words of a header, word0 first.
[[nodiscard]] constexpr std::array<std::uint32_t, 2> host_packet_words(const HostPacketHeader& header) noexcept {
    return {header.word0, header.word1};
}

}  // namespace vandrel
