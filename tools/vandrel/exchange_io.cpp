/*
 * Turns patterns and compiled exchanges into JSON text and back. Reading takes the whole stream
 * into a string and runs nlohmann's SAX parser over it; the parser calls a reader event by event,
 * and the reader keeps its place in the fixed nesting as a single enum state, checks the event
 * against it and fills the result directly, without a document tree. An event that does not fit
 * records a message and returns false, which ends the parse, and the read function then throws
 * that message as ReadError. Writing goes through a buffer that passes text on in large pieces and
 * hands over the rest when it is destroyed.
 */
#include "exchange_io.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <istream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

#include "numbers.hpp"

namespace vandrel::tool {
namespace {

using Json = nlohmann::json;

// Numbers are held as 64 bits until they have been compared with one of these limits, so that the
// narrowing casts after the check lose nothing.
constexpr std::uint64_t U16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t U32 = std::numeric_limits<std::uint32_t>::max();

// The text of standard input or a file, whole, read in large blocks: parsing from memory
// is several times faster than from a stream.
std::string slurp(std::istream& in) {
    std::string text;
    std::array<char, std::size_t{1} << 16> block{};
    // A short last block makes read fail but still leaves its bytes counted in gcount. For 70000
    // bytes the first read gives 65536, the second fails with 4464, and the third finds the stream
    // already failed, counts 0 and ends the loop.
    while (in.read(block.data(), block.size()) || in.gcount() > 0) {
        text.append(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

// Text written into one buffer and handed to the stream in large pieces.
class Writer {
public:
    // Strings and single characters are appended without a size check, so the buffer can run past
    // FLUSH_AT until the next number. The extra 4096 bytes usually absorb that without a
    // reallocation.
    explicit Writer(std::ostream& out) : out_(out) { buffer_.reserve(FLUSH_AT + 4096); }
    // A copy would hold the same pending text, and both destructors would write it.
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // The last piece leaves here, so the stream must outlive the writer, and the output is
    // complete only once the writer is gone.
    ~Writer() { flush(); }

    Writer& operator<<(std::string_view text) {
        buffer_ += text;
        return *this;
    }
    Writer& operator<<(char c) {
        buffer_ += c;
        return *this;
    }
    // Callers widen their values to std::uint64_t themselves: a narrower integer would convert
    // equally well to this overload and to the char one, and the call would be ambiguous.
    Writer& operator<<(std::uint64_t value) {
        // The largest 64-bit value has 20 digits, so the conversion always fits and its error
        // result needs no check.
        std::array<char, 24> digits{};
        const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
        buffer_.append(digits.data(), end);
        // The size is tested here alone. The text between two numbers is short in both formats, so
        // this is often enough to keep the buffer near FLUSH_AT.
        if (buffer_.size() >= FLUSH_AT) {
            flush();
        }
        return *this;
    }
    void flush() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }

private:
    static constexpr std::size_t FLUSH_AT = std::size_t{1} << 16;
    std::ostream& out_;
    std::string buffer_;
};

// A SAX handler that only refuses: every event a document of ours does not hold ends the
// parse with a message built by `describe` for the place the parser is at.
class Handler : public nlohmann::json_sax<Json> {
public:
    // These four events fit nowhere in either format, whatever the state. An integer literal too
    // large for 64 bits also arrives as number_float, since the parser falls back to floating
    // point for it.
    bool null() override { return wrong_type(); }
    bool boolean(bool /*value*/) override { return wrong_type(); }
    bool number_float(double /*value*/, const std::string& /*text*/) override { return wrong_type(); }
    bool binary(binary_t& /*value*/) override { return wrong_type(); }
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const nlohmann::detail::exception& error) override {
        // The parser's own message names the line and column.
        std::string text = error.what();
        if (const std::size_t at = text.find("] "); at != std::string::npos) {
            text.erase(0, at + 2);
        }
        return fail(text);
    }

    // Empty as long as no event has been refused.
    [[nodiscard]] const std::optional<std::string>& failure() const noexcept { return failure_; }

protected:
    // Keeps the first message and returns false, so a handler can refuse an event and stop the
    // parser with a single return statement.
    bool fail(std::string message) {
        if (!failure_) {
            failure_ = std::move(message);
        }
        return false;
    }
    // Names the value the parser is about to deliver, worked out from the reader's state and the
    // sizes of what it has collected. It must therefore be called before the state moves on or a
    // new entry is added.
    virtual std::string place() const = 0;
    bool wrong_type() { return fail(place() + " has the wrong type"); }

    // A field's number: a JSON integer, or a string of one (decimal or 0x hexadecimal).
    bool number(std::uint64_t value, std::uint64_t maximum, std::uint64_t& into) {
        // The range is checked before anything is stored, so `into` keeps its old value on a
        // refusal.
        if (value > maximum) {
            return fail(place() + " is " + std::to_string(value) + ", past " + std::to_string(maximum));
        }
        into = value;
        return true;
    }
    bool negative(std::int64_t value) { return fail(place() + " is " + std::to_string(value) + ", below 0"); }
    // The string form of a number meets the same maximum as the integer form. parse_number reports
    // bad syntax and an excessive value alike as no value, hence the one message for both.
    bool text_number(const std::string& text, std::uint64_t maximum, std::uint64_t& into) {
        const std::optional<std::uint64_t> value = parse_number(text, maximum);
        if (!value) {
            return fail(place() + " is '" + text + "', not a number from 0 to " + std::to_string(maximum));
        }
        into = *value;
        return true;
    }

private:
    std::optional<std::string> failure_;
};

// Where the pattern reader is.
enum class At : std::uint8_t { Start, Top, Transfers, Transfer, Receivers, Receiver, After, Done };

// Builds the transfers while at_ follows the nesting: Start, Top, Transfers, Transfer, then
// Receivers and Receiver or After, and back out to Done. No stack is needed, because each state
// has just one possible parent. A new level in the format needs its own state and an entry in the
// start, end and place methods.
class PatternReader final : public Handler {
public:
    // The last element is the transfer being read, and the last of its receivers the receiver
    // being read. After a refused document this holds a partial result.
    std::vector<Transfer> transfers;

    // The parser sends non-negative integers to number_unsigned and negative ones here, so the
    // cast is reached only with a value that fits.
    bool number_integer(number_integer_t value) override {
        return value < 0 ? negative(value) : number_unsigned(static_cast<std::uint64_t>(value));
    }
    // No text marks a JSON integer; a string passes its text instead, and the 0 beside it is
    // ignored.
    bool number_unsigned(number_unsigned_t value) override { return take(value, std::nullopt); }
    bool string(string_t& text) override { return take(0, text); }

    bool start_object(std::size_t /*elements*/) override {
        switch (at_) {
            case At::Start:
                at_ = At::Top;
                return true;
            case At::Transfers:
                transfers.emplace_back();
                // The flags belong to one transfer. Left set, they would make the next transfer's
                // "sender" look given twice and hide a missing field.
                seen_ = {};
                at_ = At::Transfer;
                return true;
            case At::Receivers:
                transfers.back().receivers.emplace_back();
                receiver_seen_ = {};
                at_ = At::Receiver;
                return true;
            default:
                return wrong_type();
        }
    }

    bool key(string_t& name) override {
        // Stored before any check, because the messages from place() quote it, both here and when
        // the field's value arrives later.
        key_ = name;
        field_ = field_of(name);
        if (at_ == At::Top) {
            if (name != "transfers") {
                return fail("unknown field '" + name + "' (a pattern holds \"transfers\")");
            }
            if (seen_top_) {
                return fail("field 'transfers' is given twice");
            }
            seen_top_ = true;
            return true;
        }
        // Keys occur inside objects alone, so outside Top the reader is in a transfer or in a
        // receiver.
        const bool transfer = at_ == At::Transfer;
        const std::span<const std::string_view> names = transfer ? std::span<const std::string_view>(TRANSFER_FIELDS)
                                                                 : std::span<const std::string_view>(RECEIVER_FIELDS);
        for (std::size_t field = 0; field < names.size(); ++field) {
            if (names[field] == name) {
                // The position in the name list is also the position of the field's flag, which
                // ties the two arrays together.
                bool& seen = transfer ? seen_[field] : receiver_seen_[field];
                if (seen) {
                    return fail(place() + " is given twice");
                }
                seen = true;
                return true;
            }
        }
        return fail(owner() + ": unknown field '" + name + "'");
    }

    bool start_array(std::size_t /*elements*/) override {
        // The state alone is not enough: an array given for "sender" arrives in the same state as
        // one for "receivers", and the last key tells them apart.
        if (at_ == At::Top && field_ == Field::Transfers) {
            at_ = At::Transfers;
        } else if (at_ == At::Transfer && field_ == Field::Receivers) {
            at_ = At::Receivers;
        } else if (at_ == At::Transfer && field_ == Field::After) {
            at_ = At::After;
        } else {
            return wrong_type();
        }
        return true;
    }

    bool end_array() override {
        // Both arrays inside a transfer, receivers and after, lead back to that transfer.
        at_ = at_ == At::Transfers ? At::Top : At::Transfer;
        return true;
    }

    bool end_object() override {
        if (at_ == At::Transfer) {
            // Checked while at_ still names the object being closed, as owner() uses the state to
            // choose between naming a transfer and naming a receiver.
            for (std::size_t field = 0; field < REQUIRED_TRANSFER_FIELDS; ++field) {
                if (!seen_[field]) {
                    return fail(owner() + ": missing field '" + std::string(TRANSFER_FIELDS[field]) + "'");
                }
            }
            at_ = At::Transfers;
        } else if (at_ == At::Receiver) {
            for (std::size_t field = 0; field < RECEIVER_FIELDS.size(); ++field) {
                if (!receiver_seen_[field]) {
                    return fail(owner() + ": missing field '" + std::string(RECEIVER_FIELDS[field]) + "'");
                }
            }
            at_ = At::Receivers;
        } else {
            // An empty object `{}` ends up here, with no key seen at all.
            if (!seen_top_) {
                return fail("missing field 'transfers'");
            }
            at_ = At::Done;
        }
        return true;
    }

private:
    static constexpr std::array<std::string_view, 5> TRANSFER_FIELDS{"sender", "count", "send_address", "receivers",
                                                                     "after"};
    // Counts from the front of TRANSFER_FIELDS, so an optional field has to stand behind the
    // required ones, as "after" does.
    static constexpr std::size_t REQUIRED_TRANSFER_FIELDS = 4;
    static constexpr std::array<std::string_view, 2> RECEIVER_FIELDS{"tile", "address"};

    // The transfer (or receiver of one) being read.
    [[nodiscard]] std::string owner() const {
        // Counts from 0 and needs a transfer to have been started; with none, size() - 1 would
        // wrap around.
        std::string name = "transfer " + std::to_string(transfers.size() - 1);
        if (at_ == At::Receiver) {
            name += ", receiver " + std::to_string(transfers.back().receivers.size() - 1);
        }
        return name;
    }

    [[nodiscard]] std::string place() const override {
        switch (at_) {
            case At::Start:
                return "the pattern (an object)";
            case At::Top:
                return "field '" + key_ + "'";
            case At::Transfers:
                // The offending element has not been added, so the size is its index: a null
                // following three good transfers is reported as transfer 3. Receivers and entries
                // of "after" are counted the same way.
                return "transfer " + std::to_string(transfers.size());
            case At::Receivers:
                return "transfer " + std::to_string(transfers.size() - 1) + ", receiver " +
                       std::to_string(transfers.back().receivers.size());
            case At::After:
                return "transfer " + std::to_string(transfers.size() - 1) + ": field 'after', entry " +
                       std::to_string(transfers.back().after.size());
            default:
                return owner() + ": field '" + key_ + "'";
        }
    }

    // A number (a JSON integer `value`, or `text`) where the reader is.
    bool take(std::uint64_t value, const std::optional<std::string>& text) {
        // Sends the number down the path its form needs, so that the code below deals with one
        // maximum and one result for both forms.
        const auto read = [&](std::uint64_t maximum, std::uint64_t& into) {
            return text ? text_number(*text, maximum, into) : number(value, maximum, into);
        };
        std::uint64_t number = 0;
        if (at_ == At::After) {
            if (!read(U32, number)) {
                return false;
            }
            transfers.back().after.push_back(static_cast<std::uint32_t>(number));
            return true;
        }
        if (at_ == At::Receiver) {
            Receive& receive = transfers.back().receivers.back();
            // key() lets just "tile" and "address" through in a receiver, so the other branch is
            // the address.
            if (field_ == Field::Tile) {
                if (!read(U16, number)) {
                    return false;
                }
                receive.tile = static_cast<std::uint16_t>(number);
            } else {
                if (!read(U32, number)) {
                    return false;
                }
                receive.address = static_cast<std::uint32_t>(number);
            }
            return true;
        }
        // What remains valid is a plain number field of a transfer. This also refuses a number as
        // the whole document, as the value of "transfers", or as an element of "transfers" or
        // "receivers".
        if (at_ != At::Transfer || field_ == Field::Receivers || field_ == Field::After) {
            return wrong_type();
        }
        Transfer& transfer = transfers.back();
        if (field_ == Field::Sender) {
            if (!read(U16, number)) {
                return false;
            }
            transfer.sender = static_cast<std::uint16_t>(number);
        } else {
            if (!read(U32, number)) {
                return false;
            }
            (field_ == Field::Count ? transfer.count : transfer.send_address) = static_cast<std::uint32_t>(number);
        }
        return true;
    }

    // The fields a pattern knows; a key is matched once, where it is read.
    enum class Field : std::uint8_t { Other, Transfers, Sender, Count, SendAddress, Receivers, After, Tile, Address };
    // An unknown name gives Other, which is harmless, since key() refuses that name by its own
    // lookup and the parse ends.
    static Field field_of(std::string_view name) {
        constexpr std::array<std::pair<std::string_view, Field>, 8> fields{{{"transfers", Field::Transfers},
                                                                            {"sender", Field::Sender},
                                                                            {"count", Field::Count},
                                                                            {"send_address", Field::SendAddress},
                                                                            {"receivers", Field::Receivers},
                                                                            {"after", Field::After},
                                                                            {"tile", Field::Tile},
                                                                            {"address", Field::Address}}};
        for (const auto& [text, field] : fields) {
            if (text == name) {
                return field;
            }
        }
        return Field::Other;
    }

    At at_ = At::Start;
    std::string key_;
    Field field_ = Field::Other;
    bool seen_top_ = false;
    std::array<bool, TRANSFER_FIELDS.size()> seen_{};
    // Kept apart from seen_ because receivers sit inside a transfer: clearing one shared set at
    // each receiver would forget the transfer's fields, and more of them may follow the array.
    std::array<bool, RECEIVER_FIELDS.size()> receiver_seen_{};
};

// Where the compiled-exchange reader is.
enum class In : std::uint8_t { Start, Top, Transfers, Transfer, Tiles, Tile, Words, Done };

// Works like the pattern reader, with in_ as the state and two arrays below the top object. Send
// cycles are collected as pairs in file order, because an entry's index says where it belongs;
// read_compiled places them after the parse.
class CompiledReader final : public Handler {
public:
    // Everything but send_cycles is filled during the parse.
    CompiledExchange exchange;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cycles;  // (index, send cycle)

    bool number_integer(number_integer_t value) override {
        return value < 0 ? negative(value) : number_unsigned(static_cast<std::uint64_t>(value));
    }
    bool number_unsigned(number_unsigned_t value) override { return take(value, std::nullopt); }
    bool string(string_t& text) override {
        // The one field whose string is a word rather than a number, so it has to be caught before
        // take() tries to parse it.
        if (in_ == In::Top && key_ == "command") {
            return text == "compile" ? true : fail("field 'command' is '" + text + "', not 'compile'");
        }
        return take(0, text);
    }

    bool start_object(std::size_t /*elements*/) override {
        switch (in_) {
            case In::Start:
                in_ = In::Top;
                return true;
            case In::Transfers:
                cycles.emplace_back();
                // Transfer entries and tile entries never contain one another, so they can share
                // one set of flags as long as it is cleared at the start of either.
                seen_ = {};
                in_ = In::Transfer;
                return true;
            case In::Tiles:
                exchange.programs.emplace_back();
                seen_ = {};
                in_ = In::Tile;
                return true;
            default:
                return wrong_type();
        }
    }

    bool key(string_t& name) override {
        key_ = name;
        using Names = std::span<const std::string_view>;
        // Tile names are the default; the two other states that can hold keys replace them below.
        Names names(TILE_FIELDS);
        if (in_ == In::Top) {
            names = Names(TOP_FIELDS);
        } else if (in_ == In::Transfer) {
            names = Names(TRANSFER_FIELDS);
        }
        std::array<bool, 5>& seen = in_ == In::Top ? top_seen_ : seen_;
        for (std::size_t field = 0; field < names.size(); ++field) {
            if (names[field] == name) {
                if (seen[field]) {
                    return fail(place() + " is given twice");
                }
                seen[field] = true;
                return true;
            }
        }
        return fail((in_ == In::Top ? std::string("the exchange") : owner()) + ": unknown field '" + name + "'");
    }

    bool start_array(std::size_t /*elements*/) override {
        if (in_ == In::Top && key_ == "transfers") {
            in_ = In::Transfers;
        } else if (in_ == In::Top && key_ == "tiles") {
            in_ = In::Tiles;
        } else if (in_ == In::Tile && key_ == "words") {
            in_ = In::Words;
        } else {
            return wrong_type();
        }
        return true;
    }

    bool end_array() override {
        // The words array closes into its tile; transfers and tiles both close into the top
        // object.
        in_ = in_ == In::Words ? In::Tile : In::Top;
        return true;
    }

    bool end_object() override {
        // Looks at the first `required` names and reports the first one absent. The caller passes
        // the description, since in_ has already moved to the parent by then.
        const auto missing = [&](std::span<const std::string_view> names, const std::array<bool, 5>& seen,
                                 std::size_t required, const std::string& who) {
            for (std::size_t field = 0; field < required; ++field) {
                if (!seen[field]) {
                    return fail(who + ": missing field '" + std::string(names[field]) + "'");
                }
            }
            return true;
        };
        switch (in_) {
            case In::Transfer:
                in_ = In::Transfers;
                return missing(TRANSFER_FIELDS, seen_, TRANSFER_FIELDS.size(),
                               "transfer entry " + std::to_string(cycles.size() - 1));
            case In::Tile:
                in_ = In::Tiles;
                return missing(TILE_FIELDS, seen_, TILE_FIELDS.size(),
                               "tile entry " + std::to_string(exchange.programs.size() - 1));
            default:
                in_ = In::Done;
                return missing(TOP_FIELDS, top_seen_, REQUIRED_TOP_FIELDS, "the exchange");
        }
    }

private:
    // horizon, transfers and tiles are required; command and the bounds may be left out.
    static constexpr std::array<std::string_view, 6> TOP_FIELDS{"horizon",     "transfers",          "tiles",
                                                                "lower_bound", "strong_lower_bound", "command"};
    // Covers the first names of TOP_FIELDS, so the required ones must stay in front.
    static constexpr std::size_t REQUIRED_TOP_FIELDS = 3;
    static constexpr std::array<std::string_view, 2> TRANSFER_FIELDS{"index", "send_cycle"};
    static constexpr std::array<std::string_view, 3> TILE_FIELDS{"logical", "physical", "words"};

    [[nodiscard]] std::string owner() const {
        // Accepts Transfers as well as Transfer, so the wording stays right for an entry that has
        // just been closed.
        return in_ == In::Transfer || in_ == In::Transfers
                   ? "transfer entry " + std::to_string(cycles.size() - 1)
                   : "tile entry " + std::to_string(exchange.programs.size() - 1);
    }

    [[nodiscard]] std::string place() const override {
        switch (in_) {
            case In::Start:
                return "the exchange (an object)";
            case In::Top:
                return "field '" + key_ + "'";
            case In::Transfers:
                return "transfer entry " + std::to_string(cycles.size());
            case In::Tiles:
                return "tile entry " + std::to_string(exchange.programs.size());
            case In::Words:
                // The words read so far give the index of the one being refused.
                return "tile entry " + std::to_string(exchange.programs.size() - 1) + ": word " +
                       std::to_string(exchange.programs.back().words.size());
            default:
                return owner() + ": field '" + key_ + "'";
        }
    }

    bool take(std::uint64_t value, const std::optional<std::string>& text) {
        std::uint64_t number = 0;
        const auto read = [&](std::uint64_t maximum) {
            return text ? text_number(*text, maximum, number) : this->number(value, maximum, number);
        };
        switch (in_) {
            case In::Top:
                // Leaves the three plain numbers of the top object; "transfers" and "tiles" need
                // arrays, and a number for "command" is refused too.
                if (key_ != "horizon" && key_ != "lower_bound" && key_ != "strong_lower_bound") {
                    return wrong_type();
                }
                if (!read(U32)) {
                    return false;
                }
                if (key_ == "horizon") {
                    exchange.horizon = static_cast<std::uint32_t>(number);
                } else if (key_ == "lower_bound") {
                    exchange.lower_bound = static_cast<std::uint32_t>(number);
                } else {
                    exchange.strong_lower_bound = static_cast<std::uint32_t>(number);
                }
                return true;
            case In::Transfer:
                if (!read(U32)) {
                    return false;
                }
                (key_ == "index" ? cycles.back().first : cycles.back().second) = static_cast<std::uint32_t>(number);
                return true;
            case In::Tile:
                // A number straight after "words", without the array around it.
                if (key_ == "words") {
                    return wrong_type();
                }
                // Both tile numbers are 16 bits wide, unlike the cycles and words.
                if (!read(U16)) {
                    return false;
                }
                (key_ == "logical" ? exchange.programs.back().logical : exchange.programs.back().physical) =
                    static_cast<std::uint16_t>(number);
                return true;
            case In::Words:
                if (!read(U32)) {
                    return false;
                }
                exchange.programs.back().words.push_back(static_cast<std::uint32_t>(number));
                return true;
            default:
                return wrong_type();
        }
    }

    In in_ = In::Start;
    std::string key_;
    std::array<bool, 5> top_seen_{};
    std::array<bool, 5> seen_{};
};

}  // namespace

std::vector<Transfer> read_pattern(std::istream& in) {
    const std::string text = slurp(in);
    PatternReader reader;
    // A transfer takes some 90 characters as write_pattern writes it.
    reader.transfers.reserve(text.size() / 90);
    // The parser also refuses anything but white space after the document. A refusal by the reader
    // and one by the parser both leave their message in failure(); the fixed text covers a failure
    // without one.
    if (!Json::sax_parse(text, &reader) || reader.failure()) {
        throw ReadError{reader.failure().value_or("the pattern cannot be read")};
    }
    // A member is not moved implicitly on return, so without std::move the whole list would be
    // copied.
    return std::move(reader.transfers);
}

void write_pattern(std::ostream& out, std::span<const Transfer> transfers) {
    Writer writer(out);
    writer << "{\"transfers\": [";
    for (std::size_t index = 0; index < transfers.size(); ++index) {
        const Transfer& t = transfers[index];
        // The separator goes in front of an entry, so no comma follows the last one. An empty list
        // still gives valid JSON, an array holding a line break.
        writer << (index == 0 ? "\n{\"sender\": " : ",\n{\"sender\": ") << std::uint64_t{t.sender}
               << ", \"count\": " << std::uint64_t{t.count} << ", \"send_address\": " << std::uint64_t{t.send_address}
               << ", \"receivers\": [";
        for (std::size_t r = 0; r < t.receivers.size(); ++r) {
            writer << (r == 0 ? "{\"tile\": " : ", {\"tile\": ") << std::uint64_t{t.receivers[r].tile}
                   << ", \"address\": " << std::uint64_t{t.receivers[r].address} << '}';
        }
        writer << ']';
        // Left out when empty, which read_pattern accepts and reads back as an empty list.
        if (!t.after.empty()) {
            writer << ", \"after\": [";
            for (std::size_t a = 0; a < t.after.size(); ++a) {
                writer << (a == 0 ? "" : ", ") << std::uint64_t{t.after[a]};
            }
            writer << ']';
        }
        writer << '}';
    }
    writer << "\n]}\n";
}

}  // namespace vandrel::tool

namespace vandrel::tool {

CompiledExchange read_compiled(std::istream& in) {
    const std::string text = slurp(in);
    CompiledReader reader;
    if (!Json::sax_parse(text, &reader) || reader.failure()) {
        throw ReadError{reader.failure().value_or("the compiled exchange cannot be read")};
    }
    // Send cycles by index: every transfer of the request once.
    CompiledExchange exchange = std::move(reader.exchange);
    // With N entries, each index below N and none repeated, every slot is filled exactly once, so
    // no separate test for missing indexes is needed. Three entries numbered 0, 1, 3 fail as past
    // the last, and 0, 2, 2 as given twice.
    exchange.send_cycles.assign(reader.cycles.size(), 0);
    std::vector<bool> given(reader.cycles.size(), false);
    for (const auto& [index, cycle] : reader.cycles) {
        // The range test has to come first, since it guards the lookup in `given`.
        if (index >= given.size() || given[index]) {
            throw ReadError{"transfer index " + std::to_string(index) +
                            (index >= given.size() ? " is past the last transfer" : " is given twice")};
        }
        given[index] = true;
        exchange.send_cycles[index] = cycle;
    }
    return exchange;
}

void write_compiled(std::ostream& out, const CompiledExchange& exchange) {
    Writer writer(out);
    writer << R"({"command": "compile", "horizon": )" << std::uint64_t{exchange.horizon}
           << ", \"lower_bound\": " << std::uint64_t{exchange.lower_bound}
           << ", \"strong_lower_bound\": " << std::uint64_t{exchange.strong_lower_bound} << ", \"transfers\": [";
    // The position in send_cycles is the transfer's index, so entries come out in index order and
    // read_compiled puts them back in the same places.
    for (std::size_t index = 0; index < exchange.send_cycles.size(); ++index) {
        writer << (index == 0 ? "\n{\"index\": " : ",\n{\"index\": ") << std::uint64_t{index}
               << ", \"send_cycle\": " << std::uint64_t{exchange.send_cycles[index]} << '}';
    }
    writer << "\n], \"tiles\": [";
    for (std::size_t slot = 0; slot < exchange.programs.size(); ++slot) {
        const TileProgram& program = exchange.programs[slot];
        writer << (slot == 0 ? "\n{\"logical\": " : ",\n{\"logical\": ") << std::uint64_t{program.logical}
               << ", \"physical\": " << std::uint64_t{program.physical} << ", \"words\": [";
        for (std::size_t word = 0; word < program.words.size(); ++word) {
            writer << (word == 0 ? "" : ", ") << std::uint64_t{program.words[word]};
        }
        writer << "]}";
    }
    writer << "\n]}\n";
}

}  // namespace vandrel::tool
