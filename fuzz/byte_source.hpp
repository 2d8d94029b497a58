// Turns fuzzer bytes into arguments. Reads past the end give zeros, so every input,
// however short, decodes to some call sequence.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "vandrel/encoding.hpp"
#include "vandrel/exchange.hpp"

namespace fuzz {

class ByteSource {
public:
    ByteSource(const std::uint8_t* data, std::size_t size) noexcept : bytes_(data, size) {}

    [[nodiscard]] bool empty() const noexcept { return bytes_.empty(); }
    [[nodiscard]] std::size_t remaining() const noexcept { return bytes_.size(); }

    template <std::unsigned_integral T>
    [[nodiscard]] T take() noexcept {
        T value = 0;
        for (std::size_t byte = 0; byte < sizeof(T); ++byte) {
            value = static_cast<T>(value | (static_cast<T>(next()) << (8 * byte)));
        }
        return value;
    }

    // A value in lo..hi (inclusive).
    template <std::unsigned_integral T>
    [[nodiscard]] T take_in(T lo, T hi) noexcept {
        const T span = static_cast<T>(hi - lo);
        const T raw = take<T>();
        if (span == static_cast<T>(~T{0})) {
            return raw;
        }
        return static_cast<T>(lo + raw % static_cast<T>(span + 1));
    }

    [[nodiscard]] bool take_bool() noexcept { return (next() & 1U) != 0; }

    // A 32-bit value, often one at or next to a boundary of the library's ranges.
    [[nodiscard]] std::uint32_t take_u32_near_edges() noexcept {
        static constexpr std::array<std::uint32_t, 24> EDGES{
            0,    1,    2,    3,    4,       7,       8,       52,      53,       64,      112,     1024,
            4095, 4096, 4148, 4149, 0x7FFFF, 0x80000, 0x80001, 0xFFFFC, 0x100000, 0x50000, 0x54000, 0xFFFFFFFF};
        const std::uint8_t mode = next();
        if (mode < 64) {
            const std::uint32_t edge = EDGES[next() % EDGES.size()];
            // Step a little either side of the edge.
            const auto step = static_cast<std::int8_t>(next() % 9) - 4;
            return edge + static_cast<std::uint32_t>(step);
        }
        return take<std::uint32_t>();
    }

    // An instruction word: often a word of one of the classes the exchange rows hold,
    // with arbitrary fields, otherwise any 32 bits.
    [[nodiscard]] std::uint32_t take_instruction() noexcept {
        switch (next() % 10) {
            case 0:
                return vandrel::ROW_ENTRY_WORD;
            case 1:
                return vandrel::RETURN_WORD;
            case 2:
                return vandrel::delay(take<std::uint32_t>());
            case 3:
                return vandrel::delay_pic(take<std::uint32_t>(), take<std::uint32_t>(), take<std::uint32_t>());
            case 4:
                return vandrel::delay_xpic(take<std::uint32_t>(), take<std::uint32_t>(), take<std::uint32_t>());
            case 5:
                return vandrel::SEND_OPCODE | (take<std::uint32_t>() & ~vandrel::LONG_OPCODE_MASK);
            case 6:
                return vandrel::SEND_OFF_OPCODE | (take<std::uint32_t>() & ~vandrel::LONG_OPCODE_MASK);
            case 7:
                return 0;
            default:
                return take<std::uint32_t>();
        }
    }

    // A row built word by word, often with the entry word in slot 0 and a return word.
    [[nodiscard]] vandrel::ExchangeRow take_row() noexcept {
        vandrel::ExchangeRow row{};
        for (std::uint32_t& word : row) {
            word = take_instruction();
        }
        const std::uint8_t shape = next();
        if ((shape & 1U) != 0) {
            row[0] = vandrel::ROW_ENTRY_WORD;
        }
        if ((shape & 2U) != 0) {
            const std::size_t end = 1 + (shape >> 4U) % 8;
            row[end] = vandrel::RETURN_WORD;
            if ((shape & 4U) != 0) {
                for (std::size_t slot = end + 1; slot < row.size(); ++slot) {
                    row[slot] = 0;
                }
            }
        }
        return row;
    }

private:
    std::uint8_t next() noexcept {
        if (bytes_.empty()) {
            return 0;
        }
        const std::uint8_t byte = bytes_.front();
        bytes_ = bytes_.subspan(1);
        return byte;
    }

    std::span<const std::uint8_t> bytes_;
};

// Stops the run on a broken invariant: the fuzzer saves the input that did it.
inline void require(const char* violation, const char* operation) {
    if (violation != nullptr) {
        std::fprintf(stderr, "invariant broken by %s: %s\n", operation, violation);
        std::abort();
    }
}

inline void require_true(bool holds, const char* operation, const char* what) {
    require(holds ? nullptr : what, operation);
}

}  // namespace fuzz
