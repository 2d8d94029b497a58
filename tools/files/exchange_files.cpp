#include "exchange_files.hpp"

#include <simdjson.h>
#include <sys/mman.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>
#include <type_traits>
#include <utility>

#include "huge_pages.hpp"
#include "numbers.hpp"
#include "text.hpp"
#include "vandrel/version.hpp"

namespace vandrel::files {
namespace {

constexpr std::uint64_t U16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t U32 = std::numeric_limits<std::uint32_t>::max();

// Text written into one buffer and handed to the stream in large pieces.
class Writer {
public:
    explicit Writer(std::ostream& out) : out_(out) { buffer_.reserve(FLUSH_AT + 4096); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() { flush(); }

    Writer& operator<<(std::string_view text) {
        buffer_ += text;
        return *this;
    }
    Writer& operator<<(char c) {
        buffer_ += c;
        return *this;
    }
    Writer& operator<<(std::uint64_t value) {
        std::array<char, 24> digits{};
        const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
        buffer_.append(digits.data(), end);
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

namespace od = simdjson::ondemand;

// Messages quote a key, number or string of the document as it is when it holds at most
// QUOTE_LIMIT bytes, and otherwise as its first QUOTE_LIMIT bytes (never splitting a UTF-8
// character), "..." and its whole length: 'aaaa...' (1000000000 bytes). A message stays
// short however large the document, and no quoted value is ever copied whole.
constexpr std::size_t QUOTE_LIMIT = 40;

// A string whose text holds an escape is unescaped (into the parser's own buffer) only up
// to this length: past it no escape can make it a number or a field name of ours.
constexpr std::size_t UNESCAPE_LIMIT = 1024;

std::string quoted(std::string_view text, std::string_view quote = "'") {
    if (text.size() <= QUOTE_LIMIT) {
        return concat(quote, text, quote);
    }
    std::size_t cut = QUOTE_LIMIT;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) {
        --cut;  // a continuation byte: the character starts before it
    }
    return concat(quote, text.substr(0, cut), "...", quote, " (", std::to_string(text.size()), " bytes)");
}

// A refusal unwinds from wherever the walk finds it to the entry point, where `caught`
// makes it the result.
[[noreturn]] void refuse(std::string message) { throw ReadError{std::move(message), false}; }

template <class Read>
auto caught(const Read& read) -> ReadResult<decltype(read())> {
    try {
        return read();
    } catch (ReadError& error) {
        return std::unexpected(std::move(error));
    }
}

// The most bytes the parser takes in one document (4 GiB less one byte).
constexpr std::size_t MOST_BYTES = simdjson::SIMDJSON_MAXSIZE_BYTES;

// The whole input in one buffer with the zeroed padding the parser reads past the end: a
// file is read at its size in one piece; a stream that cannot tell its size grows the
// buffer, which the kernel remaps without copying, so the text is never held twice. The
// buffer asks for huge pages: filling hundreds of megabytes page by page costs more than
// parsing them. Whatever the input (a file, standard input, a pipe, a device), no more is
// read than the parser takes: a file that says it is larger is refused unread, and a stream
// is refused as soon as it has given more.
class Input {
public:
    explicit Input(std::istream& in) {
        const std::istream::pos_type start = in.tellg();
        if (start != std::istream::pos_type(-1) && in.seekg(0, std::ios::end)) {
            const std::istream::pos_type end = in.tellg();
            in.seekg(start);
            if (end != std::istream::pos_type(-1) && end >= start) {
                const auto size = static_cast<std::uint64_t>(end - start);
                if (size > MOST_BYTES) {
                    refuse(too_large(size));
                }
                reserve(static_cast<std::size_t>(size) + 1);
            }
        }
        in.clear();
        reserve(std::size_t{1} << 16);
        while (true) {
            if (capacity_ - size_ < std::size_t{1} << 12) {
                reserve(std::min(capacity_ * 2, MOST_BYTES + 1));
            }
            // One byte past what the parser takes tells a stream that is too long.
            const std::size_t room = std::min(capacity_, MOST_BYTES + 1) - size_;
            in.read(data_ + size_, static_cast<std::streamsize>(room));
            size_ += static_cast<std::size_t>(in.gcount());
            if (size_ > MOST_BYTES) {
                give_up(concat("the document holds more than ", std::to_string(MOST_BYTES),
                               " bytes, more than the reader takes (4 GiB)"));
            }
            if (!in) {
                break;
            }
        }
    }

    // The refusal of a document of `bytes`, as the parser would refuse it.
    [[nodiscard]] static std::string too_large(std::uint64_t bytes) {
        return concat("the document holds ", std::to_string(bytes), " bytes, more than the reader takes (4 GiB)");
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    Input(Input&&) = delete;
    Input& operator=(Input&&) = delete;
    ~Input() { release(); }

    [[nodiscard]] std::string_view text() const noexcept { return {data_, size_}; }
    [[nodiscard]] simdjson::padded_string_view padded() const noexcept {
        return simdjson::padded_string_view(data_, size_, size_ + simdjson::SIMDJSON_PADDING);
    }

private:
    // Room for `bytes` of text and the padding (fresh mapped pages are zero).
    void reserve(std::size_t bytes) {
        if (bytes <= capacity_) {
            return;
        }
        constexpr std::size_t huge_page = std::size_t{1} << 21;
        const std::size_t mapped = (bytes + simdjson::SIMDJSON_PADDING + huge_page - 1) / huge_page * huge_page;
        void* grown = data_ == nullptr
                          ? ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                          : ::mremap(data_, mapped_, mapped, MREMAP_MAYMOVE);
        if (grown == MAP_FAILED) {  // NOLINT(performance-no-int-to-ptr): the system's own constant
            give_up(concat("the document does not fit in memory (", std::to_string(bytes), " bytes)"));
        }
        ::madvise(grown, mapped, MADV_HUGEPAGE);  // a hint: small pages serve as well, only slower
        data_ = static_cast<char*>(grown);
        mapped_ = mapped;
        capacity_ = mapped - simdjson::SIMDJSON_PADDING;
    }

    void release() noexcept {
        if (data_ != nullptr) {
            ::munmap(data_, mapped_);
            data_ = nullptr;
        }
    }

    // A refusal from the constructor, which no destructor follows: the buffer goes first.
    [[noreturn]] void give_up(std::string message) {
        release();
        refuse(std::move(message));
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t mapped_ = 0;
};

// "line L, column C" of a byte offset; both count from 1, columns in bytes.
std::string line_and_column(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const auto lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    return concat("line ", std::to_string(lines + 1), ", column ", std::to_string(offset - line_start + 1));
}

// Where the structural pass stopped: the parser names no place for a fault it finds while
// indexing the whole text, so this scan finds the first one (an invalid UTF-8 sequence, a
// control character in a string, or the quote of a string never closed).
std::size_t first_text_fault(std::string_view text) {
    bool in_string = false;
    std::size_t opened = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x80U) {
            std::size_t length = 2;
            if (byte >= 0xF0U) {
                length = 4;
            } else if (byte >= 0xE0U) {
                length = 3;
            }
            if (byte < 0xC2U || byte > 0xF4U) {
                return at;
            }
            // The whole sequence must be there, of continuation bytes, and neither overlong
            // nor a surrogate nor past U+10FFFF.
            std::uint32_t code = byte & (0xFFU >> (length + 1));
            for (std::size_t next = 1; next < length; ++next) {
                if (at + next >= text.size() || (static_cast<unsigned char>(text[at + next]) & 0xC0U) != 0x80U) {
                    return at;
                }
                code = (code << 6U) | (static_cast<unsigned char>(text[at + next]) & 0x3FU);
            }
            if ((length == 3 && (code < 0x800U || (code >= 0xD800U && code <= 0xDFFFU))) ||
                (length == 4 && (code < 0x10000U || code > 0x10FFFFU))) {
                return at;
            }
            at += length - 1;
        } else if (in_string) {
            if (byte == '\\') {
                ++at;
            } else if (byte == '"') {
                in_string = false;
            } else if (byte < 0x20U) {
                return at;
            }
        } else if (byte == '"') {
            in_string = true;
            opened = at;
        }
    }
    return in_string ? opened : text.size();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What a JSON number token holds.
enum class NumberText : std::uint8_t { Integer, Fraction, Malformed };

NumberText number_text(std::string_view text) {
    std::size_t at = 0;
    const auto digits = [&] {
        const std::size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
        return at > first;
    };
    if (at < text.size() && text[at] == '-') {
        ++at;
    }
    if (at < text.size() && text[at] == '0') {
        ++at;
    } else if (!digits()) {
        return NumberText::Malformed;
    }
    bool integer = true;
    if (at < text.size() && text[at] == '.') {
        ++at;
        integer = false;
        if (!digits()) {
            return NumberText::Malformed;
        }
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        integer = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        if (!digits()) {
            return NumberText::Malformed;
        }
    }
    if (at != text.size()) {
        return NumberText::Malformed;
    }
    return integer ? NumberText::Integer : NumberText::Fraction;
}

// One document being read: the input, the parser's index of it, and the checks every field
// goes through. A refusal throws ReadError naming the line and column of malformed JSON, or
// the place (built only then) of a field that holds the wrong thing.
class Document {
public:
    explicit Document(std::istream& in) : input_(in) {
        const simdjson::padded_string_view padded = input_.padded();
        if (const simdjson::error_code error = parser_.iterate(padded).get(document_)) {
            if (error == simdjson::CAPACITY) {
                refuse(Input::too_large(padded.length()));
            }
            const std::size_t at = error == simdjson::EMPTY ? 0 : first_text_fault(input_.text());
            refuse(
                concat("malformed JSON at ", line_and_column(input_.text(), at), ": ", simdjson::error_message(error)));
        }
    }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    Document(Document&&) = delete;
    Document& operator=(Document&&) = delete;
    ~Document() = default;

    [[nodiscard]] std::size_t size() const noexcept { return input_.text().size(); }

    // The parser's fault, where its cursor stopped.
    [[noreturn]] void malformed(simdjson::error_code error) {
        const char* at = nullptr;
        if (document_.current_location().get(at) != simdjson::SUCCESS || at == nullptr) {
            malformed_at(input_.text().size(), simdjson::error_message(error));
        }
        malformed_at(static_cast<std::size_t>(at - input_.text().data()), simdjson::error_message(error));
    }
    [[noreturn]] void malformed_at(std::size_t offset, std::string_view what) {
        refuse(concat("malformed JSON at ", line_and_column(input_.text(), offset), ": ", what));
    }
    // `token` is a piece of the input.
    [[noreturn]] void malformed_at(std::string_view token, std::string_view what) {
        malformed_at(static_cast<std::size_t>(token.data() - input_.text().data()), what);
    }

    template <typename T>
    T take(simdjson::simdjson_result<T> result) {
        if (result.error() != simdjson::SUCCESS) {
            malformed(result.error());
        }
        return std::move(result).value_unsafe();
    }

    // Nothing but whitespace after the document: the cursor has no place left to name.
    void finish() {
        const char* at = nullptr;
        if (document_.current_location().get(at) == simdjson::SUCCESS && at != nullptr) {
            malformed_at(static_cast<std::size_t>(at - input_.text().data()), "bytes after the document");
        }
    }

    // The value's token, trailing whitespace left off; a token that is no JSON value is
    // malformed where it stands.
    std::string_view token(od::value& value) { return scalar(value.raw_json_token()); }

    // A token as the parser found it, trailing whitespace left off, checked to be a JSON
    // value (the parser checks a scalar only when asked for its value).
    std::string_view scalar(std::string_view text) {
        while (!text.empty() && is_space(text.back())) {
            text.remove_suffix(1);
        }
        if (text.empty()) {
            malformed(simdjson::TAPE_ERROR);
        }
        switch (text.front()) {
            case '"':
                if (text.size() < 2 || text.back() != '"') {
                    malformed_at(text, "a string is not closed");
                }
                break;
            case 't':
            case 'f':
            case 'n':
                if (text != "true" && text != "false" && text != "null") {
                    malformed_at(text, concat("not a JSON value: ", quoted(text)));
                }
                break;
            case '{':
            case '[':
                break;
            default:
                if (number_text(text) == NumberText::Malformed) {
                    malformed_at(text, concat("not a JSON value: ", quoted(text)));
                }
        }
        return text;
    }

    // The parser refuses a root object whose text does not end with its closing brace
    // without saying why: either the object is never closed, or bytes follow it. A scan
    // for the brace that closes the root tells which.
    [[noreturn]] void unbalanced() {
        const std::string_view text = input_.text();
        std::size_t depth = 0;
        bool in_string = false;
        for (std::size_t at = 0; at < text.size(); ++at) {
            const char c = text[at];
            if (in_string) {
                if (c == '\\') {
                    ++at;
                } else if (c == '"') {
                    in_string = false;
                }
            } else if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && depth > 0) {
                --depth;
                if (depth > 0) {
                    continue;
                }
                std::size_t after = at + 1;
                while (after < text.size() && is_space(text[after])) {
                    ++after;
                }
                if (after < text.size()) {
                    malformed_at(after, "bytes after the document");
                }
                break;
            }
        }
        malformed_at(text.size(), simdjson::error_message(simdjson::INCOMPLETE_ARRAY_OR_OBJECT));
    }

    // The text of a string value (its token, quotes included): unescaped by the parser
    // when it holds an escape and is short enough to be anything of ours.
    std::string_view string_text(od::value& value, std::string_view token) {
        const std::string_view raw = token.substr(1, token.size() - 2);
        if (raw.find('\\') == std::string_view::npos || raw.size() > UNESCAPE_LIMIT) {
            return raw;
        }
        return take(value.get_string());
    }

    // A field's number: a JSON integer, or a string of one (decimal or 0x hexadecimal), at
    // most `maximum`. `out_of_range(text)`, when given, refuses a number past the maximum
    // or below 0 in its place.
    template <typename Place, typename OutOfRange = std::nullptr_t>
    std::uint64_t number(od::value& value, std::uint64_t maximum, const Place& place,
                         const OutOfRange& out_of_range = nullptr) {
        // Nearly every number is a plain integer of a few digits: read at once. (The token
        // runs to the next one, so what follows the digits, if anything, is whitespace.)
        const std::string_view raw = value.raw_json_token();
        std::size_t digits = 0;
        std::uint64_t plain = 0;
        while (digits < raw.size() && digits < 19 && raw[digits] >= '0' && raw[digits] <= '9') {
            plain = plain * 10 + static_cast<std::uint64_t>(raw[digits] - '0');
            ++digits;
        }
        if (digits > 0 && (raw[0] != '0' || digits == 1) && (digits == raw.size() || is_space(raw[digits])) &&
            plain <= maximum) {
            return plain;
        }
        const std::string_view text = token(value);
        const char first = text.front();
        if (first == '"') {
            const std::string_view content = string_text(value, text);
            const std::optional<std::uint64_t> number = parse_number(content, maximum);
            if constexpr (!std::is_null_pointer_v<OutOfRange>) {
                if (!number && parse_number(content, UINT64_MAX).value_or(0) > maximum) {
                    out_of_range(content);
                }
            }
            if (!number) {
                refuse(concat(place(), " is ", quoted(content), ", not a number from 0 to ", std::to_string(maximum)));
            }
            return *number;
        }
        if (first != '-' && (first < '0' || first > '9')) {
            wrong_type(place);
        }
        if (number_text(text) != NumberText::Integer) {
            wrong_type(place);
        }
        if (first == '-') {
            if (text.find_first_not_of("-0") == std::string_view::npos) {
                return 0;  // -0 is 0
            }
            if constexpr (!std::is_null_pointer_v<OutOfRange>) {
                out_of_range(text);
            }
            refuse(concat(place(), " is ", quoted(text, ""), ", below 0"));
        }
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc{} || number > maximum) {
            // Past 64 bits is out of range like any other number past the maximum.
            if constexpr (!std::is_null_pointer_v<OutOfRange>) {
                out_of_range(text);
            }
            refuse(concat(place(), " is ", quoted(text, ""), ", past ", std::to_string(maximum)));
        }
        return number;
    }

    template <typename Place>
    od::object object(od::value& value, const Place& place) {
        if (token(value).front() != '{') {
            wrong_type(place);
        }
        return take(value.get_object());
    }

    template <typename Place>
    od::array array(od::value& value, const Place& place) {
        if (token(value).front() != '[') {
            wrong_type(place);
        }
        return take(value.get_array());
    }

    // The root object.
    template <typename Place>
    od::object root_object(const Place& place) {
        od::json_type type{};
        if (document_.type().get(type) != simdjson::SUCCESS) {
            malformed(simdjson::TAPE_ERROR);
        }
        if (type != od::json_type::object) {
            // A scalar document must still be well formed to be merely of the wrong type.
            std::string_view text;
            if (type != od::json_type::array && document_.raw_json_token().get(text) == simdjson::SUCCESS) {
                scalar(text);
            }
            wrong_type(place);
        }
        od::object object;
        if (const simdjson::error_code error = document_.get_object().get(object)) {
            if (error == simdjson::INCOMPLETE_ARRAY_OR_OBJECT) {
                unbalanced();
            }
            malformed(error);
        }
        return object;
    }

    // A field's name: matched as written when it holds no escape; otherwise unescaped
    // (when short enough to be a name of ours).
    std::string_view key(od::field& field) {
        const char* raw = field.key().raw();
        const char* end = input_.text().data() + input_.text().size();
        const char* close = raw;
        bool escaped = false;
        while (close < end && *close != '"') {
            if (*close == '\\') {
                escaped = true;
                ++close;
            }
            ++close;
        }
        const std::string_view name(raw, static_cast<std::size_t>(std::min(close, end) - raw));
        if (!escaped || name.size() > UNESCAPE_LIMIT) {
            return name;
        }
        return take(field.unescaped_key());
    }

    template <typename Place>
    [[noreturn]] static void wrong_type(const Place& place) {
        refuse(concat(place(), " has the wrong type"));
    }

private:
    Input input_;
    od::parser parser_;
    od::document document_;
};

// The index of `name` in `names`, or names.size().
template <std::size_t N>
std::size_t field_index(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t index = 0; index < N; ++index) {
        if (names[index] == name) {
            return index;
        }
    }
    return N;
}

// Marks field `index` seen, refusing a second one.
template <std::size_t N, typename Place>
void see(std::array<bool, N>& seen, std::size_t index, const Place& place) {
    if (seen[index]) {
        refuse(concat(place(), " is given twice"));
    }
    seen[index] = true;
}

// Every one of the first `required` names seen; `owner` names the object on a refusal.
template <std::size_t N, std::size_t M, typename Owner>
void require(const std::array<std::string_view, N>& names, const std::array<bool, M>& seen, std::size_t required,
             const Owner& owner) {
    for (std::size_t field = 0; field < required; ++field) {
        if (!seen[field]) {
            refuse(concat(owner(), ": missing field '", names[field], "'"));
        }
    }
}

// Reads an object's fields, each one of `names` at most once and the first `required` of
// them present: `read(index, value, place)` reads field `index` of `names`. `owner()` names
// the object in a refusal ("transfer 3: unknown field 'colour'"), and before the field in
// the field's place ("transfer 3: field 'count'").
// `hint(name)`, when given, says what an unknown field tells of the document ("" for
// nothing).
template <std::size_t N, typename Owner, typename Read>
void read_fields(Document& document, od::object object, const std::array<std::string_view, N>& names,
                 std::size_t required, const Owner& owner, const Read& read,
                 std::string_view (*hint)(std::string_view) = nullptr) {
    std::array<bool, N> seen{};
    for (auto entry : object) {
        od::field field = document.take(entry);
        const std::string_view name = document.key(field);
        const std::size_t index = field_index(names, name);
        if (index == N) {
            const std::string_view said = hint == nullptr ? std::string_view() : hint(name);
            refuse(concat(owner(), ": unknown field ", quoted(name), said.empty() ? "" : ": ", said));
        }
        const auto place = [&] { return concat(owner(), ": field '", name, "'"); };
        see(seen, index, place);
        read(index, field.value(), place);
    }
    require(names, seen, required, owner);
}

constexpr std::array<std::string_view, 5> TRANSFER_FIELDS{"sender", "count", "send_address", "receivers", "after"};
constexpr std::size_t REQUIRED_TRANSFER_FIELDS = 4;
constexpr std::array<std::string_view, 2> RECEIVER_FIELDS{"tile", "address"};

std::string transfer_name(std::size_t transfer) { return "transfer " + std::to_string(transfer); }

std::string receiver_name(std::size_t transfer, std::size_t receiver) {
    return concat(transfer_name(transfer), ", receiver ", std::to_string(receiver));
}

void read_receiver(Document& document, od::object object, Receive& receive, std::size_t transfer,
                   std::size_t receiver) {
    read_fields(
        document, object, RECEIVER_FIELDS, RECEIVER_FIELDS.size(), [&] { return receiver_name(transfer, receiver); },
        [&](std::size_t index, od::value& value, const auto& place) {
            if (index == 0) {
                receive.tile = static_cast<std::uint16_t>(document.number(value, U16, place));
            } else {
                receive.address = static_cast<std::uint32_t>(document.number(value, U32, place));
            }
        });
}

void read_transfer(Document& document, od::object object, Transfer& transfer, std::size_t at) {
    read_fields(
        document, object, TRANSFER_FIELDS, REQUIRED_TRANSFER_FIELDS, [&] { return transfer_name(at); },
        [&](std::size_t index, od::value& field, const auto& place) {
            switch (index) {
                case 0:
                    transfer.sender = static_cast<std::uint16_t>(document.number(field, U16, place));
                    break;
                case 1:
                    // Past 32 bits a count is outside 1..MAX_TRANSFER_WORDS like 5000, and
                    // refused in the words the compiler refuses 5000 in.
                    transfer.count =
                        static_cast<std::uint32_t>(document.number(field, U32, place, [&](std::string_view text) {
                            throw ReadError{
                                concat(transfer_name(at), ": count ", quoted(text, ""), " is outside 1..",
                                       std::to_string(MAX_TRANSFER_WORDS), ", the words one transfer can move"),
                                true};
                        }));
                    break;
                case 2:
                    transfer.send_address = static_cast<std::uint32_t>(document.number(field, U32, place));
                    break;
                case 3:
                    for (auto element : document.array(field, place)) {
                        od::value value = document.take(element);
                        const std::size_t receiver = transfer.receivers.size();
                        od::object receive = document.object(value, [&] { return receiver_name(at, receiver); });
                        read_receiver(document, receive, transfer.receivers.emplace_back(), at, receiver);
                    }
                    break;
                default:
                    for (auto element : document.array(field, place)) {
                        od::value value = document.take(element);
                        const std::size_t entry_index = transfer.after.size();
                        transfer.after.push_back(static_cast<std::uint32_t>(document.number(value, U32, [&] {
                            return concat(transfer_name(at), ": field 'after', entry ", std::to_string(entry_index));
                        })));
                    }
            }
        });
}

// horizon, transfers and tiles are required; the bounds, how the search went, command and
// version may be left out (a file written before they were kept reads as a compile that
// searched nothing and certified its strong bound).
constexpr std::array<std::string_view, 10> TOP_FIELDS{
    "horizon",         "transfers", "tiles", "lower_bound", "strong_lower_bound",
    "certified_bound", "effort",    "stop",  "command",     "version"};

// The texts of `stop`, by SearchStop.
constexpr std::array<SearchStop, 6> STOPS{SearchStop::NoSearch,     SearchStop::BoundMet, SearchStop::BudgetSpent,
                                          SearchStop::NothingToTry, SearchStop::Stopped,  SearchStop::TimeLimit};
constexpr std::size_t REQUIRED_TOP_FIELDS = 3;
constexpr std::array<std::string_view, 2> ENTRY_FIELDS{"index", "send_cycle"};
constexpr std::array<std::string_view, 3> TILE_FIELDS{"logical", "physical", "words"};

std::string transfer_entry(std::size_t entry) { return "transfer entry " + std::to_string(entry); }
std::string tile_entry(std::size_t entry) { return "tile entry " + std::to_string(entry); }

// A pattern given where a compiled exchange belongs, and the other way round: what a field
// of the one found in the other says.
constexpr std::string_view PATTERN_NOT_COMPILED =
    "this is a pattern (its transfers name senders and receivers), not a compiled exchange: give the output of "
    "`vandrel --json compile` (verify takes the pattern first, then the compiled exchange)";
constexpr std::string_view COMPILED_NOT_PATTERN =
    "this is a compiled exchange (as `vandrel --json compile` writes it), not a pattern: give the pattern "
    "(verify takes the pattern first, then the compiled exchange)";

std::string_view pattern_field_hint(std::string_view name) {
    return field_index(TRANSFER_FIELDS, name) < TRANSFER_FIELDS.size() ? PATTERN_NOT_COMPILED : std::string_view();
}

// (index, send cycle) of one entry of "transfers".
std::pair<std::uint32_t, std::uint32_t> read_cycle(Document& document, od::object object, std::size_t at) {
    std::pair<std::uint32_t, std::uint32_t> cycle{};
    read_fields(
        document, object, ENTRY_FIELDS, ENTRY_FIELDS.size(), [&] { return transfer_entry(at); },
        [&](std::size_t index, od::value& value, const auto& place) {
            (index == 0 ? cycle.first : cycle.second) = static_cast<std::uint32_t>(document.number(value, U32, place));
        },
        pattern_field_hint);
    return cycle;
}

void read_tile(Document& document, od::object object, TileProgram& program, std::size_t at) {
    read_fields(
        document, object, TILE_FIELDS, TILE_FIELDS.size(), [&] { return tile_entry(at); },
        [&](std::size_t index, od::value& value, const auto& place) {
            if (index < 2) {
                (index == 0 ? program.logical : program.physical) =
                    static_cast<std::uint16_t>(document.number(value, U16, place));
                return;
            }
            for (auto element : document.array(value, place)) {
                od::value word_value = document.take(element);
                const std::size_t word = program.words.size();
                program.words.push_back(static_cast<std::uint32_t>(document.number(
                    word_value, U32, [&] { return concat(tile_entry(at), ": word ", std::to_string(word)); })));
            }
        });
}

std::vector<Transfer> pattern_of(std::istream& in) {
    Document document(in);
    std::vector<Transfer> transfers;
    // A transfer takes at least some 75 characters: room for all of them at once (pages
    // never used are never touched).
    transfers.reserve(document.size() / 75);
    advise_huge_pages(transfers.data(), transfers.capacity() * sizeof(Transfer));
    od::object top = document.root_object([] { return std::string("the pattern (an object)"); });
    bool seen = false;
    for (auto entry : top) {
        od::field field = document.take(entry);
        const std::string_view name = document.key(field);
        if (name != "transfers") {
            const bool compiled = field_index(TOP_FIELDS, name) < TOP_FIELDS.size();
            refuse(concat("unknown field ", quoted(name), " (a pattern holds \"transfers\")",
                          compiled ? concat(": ", COMPILED_NOT_PATTERN) : std::string()));
        }
        if (seen) {
            refuse("field 'transfers' is given twice");
        }
        seen = true;
        for (auto element : document.array(field.value(), [] { return std::string("field 'transfers'"); })) {
            od::value value = document.take(element);
            const std::size_t at = transfers.size();
            od::object object = document.object(value, [&] { return transfer_name(at); });
            read_transfer(document, object, transfers.emplace_back(), at);
        }
    }
    if (!seen) {
        refuse("missing field 'transfers'");
    }
    document.finish();
    return transfers;
}

CompiledFile compiled_of(std::istream& in) {
    CompiledFile file;
    CompiledExchange& exchange = file.exchange;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cycles;  // (index, send cycle)
    std::optional<std::uint32_t> certified;
    {
        Document document(in);
        od::object top = document.root_object([] { return std::string("the exchange (an object)"); });
        std::array<bool, TOP_FIELDS.size()> seen{};
        for (auto entry : top) {
            od::field field = document.take(entry);
            const std::string_view name = document.key(field);
            const std::size_t index = field_index(TOP_FIELDS, name);
            const auto place = [&] { return concat("field '", name, "'"); };
            if (index == TOP_FIELDS.size()) {
                refuse(concat("the exchange: unknown field ", quoted(name)));
            }
            see(seen, index, place);
            od::value& value = field.value();
            switch (index) {
                case 0:
                    exchange.horizon = static_cast<std::uint32_t>(document.number(value, U32, place));
                    break;
                case 1:
                    for (auto element : document.array(value, place)) {
                        od::value item = document.take(element);
                        const std::size_t at = cycles.size();
                        cycles.push_back(
                            read_cycle(document, document.object(item, [&] { return transfer_entry(at); }), at));
                    }
                    break;
                case 2:
                    for (auto element : document.array(value, place)) {
                        od::value item = document.take(element);
                        const std::size_t at = exchange.programs.size();
                        od::object object = document.object(item, [&] { return tile_entry(at); });
                        read_tile(document, object, exchange.programs.emplace_back(), at);
                    }
                    break;
                case 3:
                    exchange.lower_bound = static_cast<std::uint32_t>(document.number(value, U32, place));
                    break;
                case 4:
                    exchange.strong_lower_bound = static_cast<std::uint32_t>(document.number(value, U32, place));
                    break;
                case 5:
                    certified = static_cast<std::uint32_t>(document.number(value, U32, place));
                    break;
                case 6:
                    exchange.effort = static_cast<unsigned>(document.number(value, U32, place));
                    break;
                case 7: {
                    const std::string_view token = document.token(value);
                    if (token.front() != '"') {
                        Document::wrong_type(place);
                    }
                    const std::string_view text = document.string_text(value, token);
                    const auto* const found = std::find_if(STOPS.begin(), STOPS.end(),
                                                           [&](SearchStop stop) { return to_string(stop) == text; });
                    if (found == STOPS.end()) {
                        refuse(concat("field 'stop' is ", quoted(text),
                                      ", not one of 'no search', 'bound met', 'budget spent', 'nothing to try', "
                                      "'stopped', 'time limit'"));
                    }
                    exchange.stop = *found;
                    break;
                }
                case 8: {
                    const std::string_view token = document.token(value);
                    if (token.front() != '"') {
                        Document::wrong_type(place);
                    }
                    const std::string_view command = document.string_text(value, token);
                    if (command != "compile") {
                        refuse(concat("field 'command' is ", quoted(command), ", not 'compile'"));
                    }
                    break;
                }
                default: {
                    const std::string_view token = document.token(value);
                    if (token.front() != '"') {
                        Document::wrong_type(place);
                    }
                    const std::string_view version = document.string_text(value, token);
                    if (version.empty() || version.size() > QUOTE_LIMIT ||
                        version.find_first_not_of("0123456789.") != std::string_view::npos) {
                        refuse(concat("field 'version' is ", quoted(version), ", not a version such as '0.1.0'"));
                    }
                    file.record.version = std::string(version);
                }
            }
        }
        require(TOP_FIELDS, seen, REQUIRED_TOP_FIELDS, [] { return std::string("the exchange"); });
        document.finish();
    }
    exchange.certified_bound = certified.value_or(exchange.strong_lower_bound);
    // Send cycles by index: every transfer of the request once.
    exchange.send_cycles.assign(cycles.size(), 0);
    std::vector<bool> given(cycles.size(), false);
    for (std::size_t entry = 0; entry < cycles.size(); ++entry) {
        const auto [index, cycle] = cycles[entry];
        if (index >= given.size() || given[index]) {
            refuse(concat(transfer_entry(entry), ": transfer index ", std::to_string(index),
                          index >= given.size() ? " is past the last transfer" : " is given twice"));
        }
        given[index] = true;
        exchange.send_cycles[index] = cycle;
    }
    return file;
}

}  // namespace

ReadResult<std::vector<Transfer>> read_pattern(std::istream& in) {
    return caught([&] { return pattern_of(in); });
}

void write_pattern(std::ostream& out, std::span<const Transfer> transfers) {
    Writer writer(out);
    writer << "{\"transfers\": [";
    for (std::size_t index = 0; index < transfers.size(); ++index) {
        const Transfer& t = transfers[index];
        writer << (index == 0 ? "\n{\"sender\": " : ",\n{\"sender\": ") << std::uint64_t{t.sender}
               << ", \"count\": " << std::uint64_t{t.count} << ", \"send_address\": " << std::uint64_t{t.send_address}
               << ", \"receivers\": [";
        for (std::size_t r = 0; r < t.receivers.size(); ++r) {
            writer << (r == 0 ? "{\"tile\": " : ", {\"tile\": ") << std::uint64_t{t.receivers[r].tile}
                   << ", \"address\": " << std::uint64_t{t.receivers[r].address} << '}';
        }
        writer << ']';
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

ReadResult<CompiledFile> read_compiled_file(std::istream& in) {
    return caught([&] { return compiled_of(in); });
}

ReadResult<CompiledExchange> read_compiled(std::istream& in) {
    return caught([&] { return compiled_of(in).exchange; });
}

CompileRecord compiled_here() { return {std::string(VERSION)}; }

void write_compiled(std::ostream& out, const CompiledExchange& exchange, const CompileRecord& record) {
    Writer writer(out);
    writer << R"({"command": "compile", )";
    if (!record.version.empty()) {
        writer << R"("version": ")" << std::string_view(record.version) << R"(", )";
    }
    writer << R"("horizon": )" << std::uint64_t{exchange.horizon}
           << ", \"lower_bound\": " << std::uint64_t{exchange.lower_bound}
           << ", \"strong_lower_bound\": " << std::uint64_t{exchange.strong_lower_bound}
           << ", \"certified_bound\": " << std::uint64_t{exchange.certified_bound} << R"(, "effort": )"
           << std::uint64_t{exchange.effort} << R"(, "stop": ")" << to_string(exchange.stop) << R"(", "transfers": [)";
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

std::expected<std::ifstream, int> open_to_read(const std::filesystem::path& path) {
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    const int reason = errno;
    std::error_code ignored;
    if (file && std::filesystem::is_directory(path, ignored)) {
        return std::unexpected(EISDIR);
    }
    if (!file) {
        return std::unexpected(reason);
    }
    return file;
}

}  // namespace vandrel::files
