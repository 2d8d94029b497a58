/*
 * Lays instruction words out on a timeline and renders them as text columns or JSON. list_words
 * gives each word its start and end cycle from a running sum, and the writers take those records
 * as they are, decoding the word again for its text and fields. Both forms get their wording from
 * instruction_text, so they describe an instruction alike. The per-word functions hold no state,
 * so a caller may write the head and then single lines as words arrive.
 */
#include "listing.hpp"

#include <array>
#include <cstdio>
#include <ostream>

#include "vandrel/encoding.hpp"

namespace vandrel::tool {

std::vector<ListedWord> list_words(std::span<const std::uint32_t> words) {
    std::vector<ListedWord> listed;
    listed.reserve(words.size());
    // Each word starts where the one before it ended. Advances of 1, 5 and 1 give the spans 0 to
    // 1, 1 to 6 and 6 to 7.
    std::uint64_t cycle = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::uint64_t start = cycle;
        cycle += instruction_advance(words[i]);
        listed.push_back({i, words[i], start, cycle});
    }
    return listed;
}

std::uint64_t horizon_of(std::span<const ListedWord> listed) { return listed.empty() ? 0 : listed.back().end; }

std::string hex_word(std::uint32_t word) {
    std::array<char, 16> text{};
    // Eight zero-padded digits and the prefix make 10 characters, which with the terminator fit
    // the 16-byte buffer. The returned length keeps the unused bytes out of the string.
    const int length = std::snprintf(text.data(), text.size(), "0x%08X", word);
    return {text.data(), static_cast<std::size_t>(length)};
}

std::string instruction_text(const DecodedInstruction& decoded) {
    std::string text = to_string(decoded);
    // Only an XPIC delay names a tile ("xpic-delay 5 tile 7"), and by its physical number.
    constexpr std::string_view tile = " tile ";
    if (decoded.kind == InstructionClass::XpicDelay) {
        if (const std::size_t at = text.find(tile); at != std::string::npos) {
            // Inserting one past the match keeps the space in front of the new word: "xpic-delay 5
            // tile 7" becomes "xpic-delay 5 physical tile 7".
            text.insert(at + 1, "physical ");
        }
    }
    return text;
}

void write_listing_head(std::ostream& out) { out << "index  word          start      end  instruction\n"; }

void write_listing_line(std::ostream& out, const ListedWord& w) {
    std::array<char, 64> columns{};
    // The widths match the spacing in write_listing_head, so change both together. The casts give
    // %llu the type it expects, whichever type uint64_t is on the platform.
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

namespace {

// The fields of a word's class, named as in DecodedInstruction.
nlohmann::ordered_json fields_json(const DecodedInstruction& d) {
    // Starts as an explicit empty object, so a class without fields yields {} and not null.
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    switch (d.kind) {
        case InstructionClass::Return:
        case InstructionClass::BrM:
            fields["reg"] = d.reg;
            break;
        case InstructionClass::SetziM:
            fields["reg"] = d.reg;
            fields["immediate"] = d.immediate;
            break;
        case InstructionClass::PutSpecial:
            fields["reg"] = d.reg;
            fields["special"] = d.special;
            break;
        case InstructionClass::AddImmediate:
        case InstructionClass::AndImmediate:
        case InstructionClass::ShlImmediate:
            fields["reg"] = d.reg;
            fields["data_reg"] = d.data_reg;
            fields["immediate"] = d.immediate;
            break;
        case InstructionClass::Brz:
        case InstructionClass::Call:
            fields["reg"] = d.reg;
            fields["immediate"] = d.immediate;
            break;
        case InstructionClass::Ld32:
        case InstructionClass::St32:
            fields["reg"] = d.reg;
            fields["data_reg"] = d.data_reg;
            fields["delta_reg"] = d.delta_reg;
            fields["immediate"] = d.immediate;
            break;
        case InstructionClass::Send:
        case InstructionClass::SendOff:
            fields["count"] = d.count;
            fields["direction"] = d.direction;
            fields["address"] = d.address;
            break;
        case InstructionClass::Delay:
            fields["event_field"] = d.event_field;
            break;
        case InstructionClass::PicDelay:
        case InstructionClass::XpicDelay:
            fields["event_field"] = d.event_field;
            fields["b"] = d.b;
            fields["c"] = d.c;
            break;
        // Classes without fields are listed by name instead of under a default, which lets a
        // compiler's switch warning point out a class that is added later.
        case InstructionClass::Unknown:
        case InstructionClass::RowEntry:
        case InstructionClass::SyncAll:
        case InstructionClass::SyncHost:
        case InstructionClass::EndSync:
            break;
    }
    return fields;
}

}  // namespace

nlohmann::ordered_json word_json(const ListedWord& w) {
    const DecodedInstruction d = decode_instruction(w.word);
    // A braced list of pairs that each begin with a string becomes a JSON object, and ordered_json
    // keeps the keys in the order written here.
    return {
        {"index", w.index},
        {"word", w.word},
        {"hex", hex_word(w.word)},
        {"class", instruction_class_name(d.kind)},
        {"text", instruction_text(d)},
        {"start", w.start},
        {"end", w.end},
        {"advance", d.advance},
        {"fields", fields_json(d)},
    };
}

nlohmann::ordered_json listing_json(std::span<const ListedWord> listed) {
    // An explicit array makes an empty listing come out as [] and not null.
    nlohmann::ordered_json words = nlohmann::ordered_json::array();
    for (const ListedWord& w : listed) {
        words.push_back(word_json(w));
    }
    return words;
}

}  // namespace vandrel::tool
