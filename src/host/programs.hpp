// Words shared by the host target and request programs.
#pragma once

#include <cstdint>

#include "vandrel/host.hpp"

namespace vandrel::detail {

inline constexpr std::uint8_t M8 = 8;
/// Every send of a host program goes out on the fan-out direction.
inline constexpr std::uint32_t HOST_SEND_DIRECTION = 3;
/// A header or bitmap send moves two words.
inline constexpr std::uint32_t TWO_WORDS = 1;
/// Packet words start on an 8-byte boundary.
inline constexpr std::uint32_t PACKET_ALIGNMENT = 8;

/// The send of `count_minus_one + 1` words from `byte_address`. An address past the
/// 32-bit range is past the send range too, and is refused like any other.
[[nodiscard]] inline Result<std::uint32_t> host_send(std::uint32_t count_minus_one,
                                                     std::uint64_t byte_address) noexcept {
    const std::uint64_t word_address = byte_address >> 2U;
    const auto field = word_address > 0xFFFFFFFFU ? 0xFFFFFFFFU : static_cast<std::uint32_t>(word_address);
    return encode_send(count_minus_one, HOST_SEND_DIRECTION, field);
}

}  // namespace vandrel::detail
