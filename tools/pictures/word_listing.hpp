// Decoded word listings in text: what every front end shows of a program (the tool's
// commands, the Python module's listings) and what the pictures draw.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vandrel/encoding.hpp"

namespace vandrel::tool {

/// One word of a listing: where it stands and when it runs on its tile's event timeline.
struct ListedWord {
    std::size_t index;
    std::uint32_t word;
    std::uint64_t start;  // 64-bit: a long input may pass 2^32 cycles
    std::uint64_t end;
};

/// The words with their start and end cycles, the running sum of their event advances.
[[nodiscard]] std::vector<ListedWord> list_words(std::span<const std::uint32_t> words);
/// The end cycle of the last word, 0 for none.
[[nodiscard]] std::uint64_t horizon_of(std::span<const ListedWord> listed);

/// `index  word        start      end  instruction` and one line per word.
void write_listing(std::ostream& out, std::span<const ListedWord> listed);
/// The column heads of `write_listing`, for a listing written a word at a time.
void write_listing_head(std::ostream& out);
/// One line of `write_listing`.
void write_listing_line(std::ostream& out, const ListedWord& word);

/// An instruction's text as the tool writes it everywhere (listings, JSON, picture titles):
/// the library's decode text, with a tile number in it named as the physical one it is
/// (`xpic-delay 5 physical tile 7`), so that it is not read as a logical tile of a plan.
[[nodiscard]] std::string instruction_text(const DecodedInstruction& decoded);

/// `0x41800003`: upper-case digits, as words are written throughout the documentation.
[[nodiscard]] std::string hex_word(std::uint32_t word);

/// A tile's row on the timeline of a plan: what the timeline picture draws.
struct TileRow {
    std::string role;  // "sender" or "receiver"
    std::uint16_t logical;
    std::uint16_t physical;
    std::vector<std::uint32_t> words;
    std::optional<std::uint64_t> receive_cycle;  // receivers only
};

}  // namespace vandrel::tool
