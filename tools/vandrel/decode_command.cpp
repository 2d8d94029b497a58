#include "decode_command.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.hpp"
#include "listing.hpp"
#include "numbers.hpp"
#include "text.hpp"
#include "vandrel/encoding.hpp"

namespace vandrel::tool {

using files::concat;
using files::number_error;
using files::parse_number;

namespace {

struct DecodeOptions {
    std::vector<std::string> words;
    bool decimal = false;
};

// A word as disassemblers write it: hexadecimal digits, with or without 0x. With
// --decimal, a decimal number (or hexadecimal after 0x, as every other number).
std::optional<std::uint32_t> parse_word(std::string_view text, bool decimal) {
    if (decimal) {
        const std::optional<std::uint64_t> value = parse_number(text, WORD_MAX);
        return value ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value)) : std::nullopt;
    }
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    std::uint32_t word = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), word, 16);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return word;
}

std::string word_error(std::string_view text, bool decimal) {
    return decimal
               ? number_error(text, WORD_MAX)
               : concat('\'', text,
                        "' is not a word (hexadecimal, 0 to FFFFFFFF, with or without 0x; --decimal reads decimal)");
}

// Lists words as they come: one line (or one JSON object) per word, the horizon after the
// last, so that a listing of any length needs no more memory than one word.
class DecodeWriter {
public:
    DecodeWriter(std::ostream& out, bool json) : out_(out), json_(json) {
        if (json_) {
            out_ << "{\n  \"command\": \"decode\",\n  \"words\": [";
        } else {
            write_listing_head(out_);
        }
    }

    void add(std::uint32_t word) {
        const ListedWord listed{count_, word, cycle_, cycle_ + instruction_advance(word)};
        if (json_) {
            out_ << (count_ == 0 ? "\n    " : ",\n    ") << word_json(listed).dump();
        } else {
            write_listing_line(out_, listed);
        }
        ++count_;
        cycle_ = listed.end;
        if (!out_) {
            // A full disk: stop now rather than decode the rest of a long input for nothing.
            throw Refused{"cannot write standard output"};
        }
    }

    void finish() {
        if (json_) {
            out_ << (count_ == 0 ? "],\n" : "\n  ],\n") << "  \"horizon\": " << cycle_ << "\n}\n";
        } else {
            out_ << "event horizon " << cycle_ << '\n';
        }
    }

    // A malformed word on standard input: with --json the document ends with the refusal
    // (refusal_json's fields) after the words before it, so that it stays one JSON object.
    [[noreturn]] void fail(std::string message) {
        Detail detail = unreadable();
        if (json_) {
            const nlohmann::ordered_json refusal = refusal_json("decode", EXIT_USAGE, message, detail, "input");
            out_ << (count_ == 0 ? "],\n" : "\n  ],\n");
            std::size_t field = 0;
            for (const auto& [name, value] : refusal.items()) {
                if (name != "command") {
                    out_ << (field++ == 0 ? "" : ",\n") << "  " << nlohmann::ordered_json(name).dump() << ": "
                         << value.dump();
                }
            }
            out_ << "\n}\n";
            detail.written = true;
        }
        out_.flush();
        throw BadInput{std::move(message), std::move(detail)};
    }

private:
    std::ostream& out_;
    bool json_;
    std::size_t count_ = 0;
    std::uint64_t cycle_ = 0;  // 64-bit: a long input may pass 2^32 cycles
};

void run_decode(const DecodeOptions& options, bool json) {
    // Words given as arguments are all checked before anything is written.
    std::vector<std::uint32_t> words;
    for (const std::string& text : options.words) {
        const std::optional<std::uint32_t> word = parse_word(text, options.decimal);
        if (!word) {
            throw BadInput{word_error(text, options.decimal)};
        }
        words.push_back(*word);
    }
    if (options.words.empty()) {
        note_standard_input("the words", "words as arguments");
    }
    DecodeWriter writer(std::cout, json);
    if (!options.words.empty()) {
        for (const std::uint32_t word : words) {
            writer.add(word);
        }
    } else {
        // Standard input streams: a bad word ends the run where it stands (exit status 2),
        // after the words before it were written.
        std::string line;
        std::size_t line_number = 0;
        while (std::getline(std::cin, line)) {
            ++line_number;
            const std::string_view fields = line;
            std::size_t at = 0;
            while (true) {
                at = fields.find_first_not_of(" \t\r\f\v", at);
                if (at == std::string_view::npos) {
                    break;
                }
                const std::size_t end = std::min(fields.find_first_of(" \t\r\f\v", at), fields.size());
                const std::string_view text = fields.substr(at, end - at);
                const std::optional<std::uint32_t> word = parse_word(text, options.decimal);
                if (!word) {
                    writer.fail(concat("line ", std::to_string(line_number), ": ", word_error(text, options.decimal)));
                }
                writer.add(*word);
                at = end;
            }
        }
    }
    writer.finish();
}

}  // namespace

Command add_decode_command(CLI::App& app, OutputFlags& flags) {
    auto options = std::make_shared<DecodeOptions>();
    CLI::App* decode =
        add_command(&app, "decode",
                    "Decode words: hexadecimal, with or without 0x (from standard input when none are given)", flags);
    decode->add_option("words", options->words, "Instruction words")->type_name("WORD");
    decode->add_flag("--decimal", options->decimal, "Read the words as decimal numbers (0x still marks hexadecimal)");
    return runs(decode, options, flags, run_decode);
}

}  // namespace vandrel::tool
