// Pattern files and compiled exchanges as JSON, the one reader and writer of them that the
// tool, the Python module and the benchmarks share: read whole into one buffer and walked
// once with simdjson's On-Demand parser (no document tree, so that millions of transfers
// fit in little more than the text and the request; no recursion, so that no nesting
// exhausts the stack), every field checked, and written as they are produced.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "vandrel/compile.hpp"

namespace vandrel::files {

/// A pattern or compiled exchange that cannot be read: the message names the place (line
/// and column, counted in bytes from 1, of malformed JSON or of bytes after the document;
/// otherwise the transfer, tile and field at fault). A key, number or string quoted in it
/// is clipped to its first 40 bytes, "..." and its length: `'aaaa...' (1000000 bytes)`.
struct ReadError {
    std::string message;
    /// The document reads, but holds what no request can (a count past 32 bits): a front end
    /// refuses it as the compiler refuses a count of 5000, and the message says so in the
    /// compiler's words (`transfer 0: count 100000000000000000000000 is outside 1..4148,
    /// the words one transfer can move`).
    bool refused = false;
    bool operator==(const ReadError&) const = default;
};

/// What was read, or why it could not be.
template <class T>
using ReadResult = std::expected<T, ReadError>;

/// Reads a pattern: `{"transfers": [{"sender": S, "count": N, "send_address": A,
/// "receivers": [{"tile": T, "address": A}, ...], "after": [I, ...]}, ...]}`. Numbers are
/// JSON integers or strings (decimal or `0x` hexadecimal); `after` may be left out. An
/// integer past a field's maximum, 64 bits included, is out of range; a fraction, boolean,
/// null, object or array where a number belongs is of the wrong type; NaN, Infinity and
/// any other text that is no JSON value is malformed.
[[nodiscard]] ReadResult<std::vector<Transfer>> read_pattern(std::istream& in);

/// Writes a pattern in the form read_pattern reads, one transfer per line, numbers in
/// decimal, `after` only when not empty.
void write_pattern(std::ostream& out, std::span<const Transfer> transfers);

/// Which library made a compiled exchange, as its file records it (how hard it searched
/// and why it stopped are the exchange's own: CompiledExchange::effort and ::stop). Files
/// written before it was recorded, and exchanges made by hand, leave it out.
struct CompileRecord {
    std::string version;  ///< "major.minor.patch"; empty when not recorded
    bool operator==(const CompileRecord&) const = default;
};

/// The record of an exchange compiled here and now: the library's own version.
[[nodiscard]] CompileRecord compiled_here();

/// A compiled exchange as its file holds it.
struct CompiledFile {
    CompiledExchange exchange;
    CompileRecord record;
    bool operator==(const CompiledFile&) const = default;
};

/// Reads a compiled exchange in the form write_compiled writes (`command`, the bounds,
/// `effort`, `stop` and `version` may be left out: left out, the certified bound is the
/// strong one and the search reads as none; transfers are placed by their `index`, each
/// once). A pattern given where a compiled exchange belongs is refused as one, in a
/// sentence.
[[nodiscard]] ReadResult<CompiledFile> read_compiled_file(std::istream& in);
/// The exchange alone, as read_compiled_file reads it.
[[nodiscard]] ReadResult<CompiledExchange> read_compiled(std::istream& in);

/// `{"command": "compile", "version": V, "horizon": H, "lower_bound": L,
/// "strong_lower_bound": S, "certified_bound": C, "effort": E, "stop": "budget spent",
/// "transfers": [{"index": i, "send_cycle": c}, ...], "tiles": [{"logical": t, "physical":
/// p, "words": [w, ...]}, ...]}`, words as plain numbers; `version` as `record` holds it
/// (left out when it does not).
void write_compiled(std::ostream& out, const CompiledExchange& exchange, const CompileRecord& record);

/// A file opened to be read whole, or the system's reason it cannot be (an errno value, 0
/// when the system gave none). A directory opens but reads as nothing: EISDIR.
[[nodiscard]] std::expected<std::ifstream, int> open_to_read(const std::filesystem::path& path);

}  // namespace vandrel::files
