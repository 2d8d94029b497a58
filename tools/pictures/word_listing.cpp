/*
 * Places encoded words on a cycle timeline and prints them as text. `list_words` does the placing;
 * the writers and `horizon_of` read its result, and decoding waits until a line is written.
 */
#include "word_listing.hpp"

#include <array>
#include <cstdio>
#include <ostream>

#include "vandrel/encoding.hpp"

namespace vandrel::tool {

std::vector<ListedWord> list_words(std::span<const std::uint32_t> words) {
    std::vector<ListedWord> listed;
    listed.reserve(words.size());
    std::uint64_t cycle = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::uint64_t start = cycle;
        // Each word starts where the one before it ended: advances of 3, 0 and 5 give 0..3, 3..3
        // and 3..8.
        cycle += instruction_advance(words[i]);
        listed.push_back({i, words[i], start, cycle});
    }
    return listed;
}

std::uint64_t horizon_of(std::span<const ListedWord> listed) { return listed.empty() ? 0 : listed.back().end; }

std::string hex_word(std::uint32_t word) {
    std::array<char, 16> text{};
    // Always ten characters, so the buffer has room to spare.
    const int length = std::snprintf(text.data(), text.size(), "0x%08X", word);
    return {text.data(), static_cast<std::size_t>(length)};
}

std::string instruction_text(const DecodedInstruction& decoded) {
    std::string text = to_string(decoded);
    // Only an XPIC delay names a tile ("xpic-delay 5 tile 7"), and by its physical number.
    constexpr std::string_view tile = " tile ";
    if (decoded.kind == InstructionClass::XpicDelay) {
        if (const std::size_t at = text.find(tile); at != std::string::npos) {
            // Inserts after the leading space of the match, so " tile 7" becomes " physical tile
            // 7".
            text.insert(at + 1, "physical ");
        }
    }
    return text;
}

void write_listing_head(std::ostream& out) { out << "index  word          start      end  instruction\n"; }

void write_listing_line(std::ostream& out, const ListedWord& w) {
    std::array<char, 64> columns{};
    // The column widths follow the heads in `write_listing_head`; change both together.
    std::snprintf(columns.data(), columns.size(), "%5zu  0x%08X  %7llu  %7llu  ", w.index, w.word,
                  static_cast<unsigned long long>(w.start), static_cast<unsigned long long>(w.end));
    out << columns.data() << instruction_text(decode_instruction(w.word)) << '\n';
}

void write_listing(std::ostream& out, std::span<const ListedWord> listed) {
    write_listing_head(out);
    for (const ListedWord& w : listed) {
        write_listing_line(out, w);
    }
}

}  // namespace vandrel::tool
