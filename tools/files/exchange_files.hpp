// Pattern files and compiled exchanges as JSON, the one reader and writer of them that the
// tool, the Python module and the benchmarks share: read whole into one buffer and walked
// once with simdjson's On-Demand parser (no document tree, so that millions of transfers
// fit in little more than the text and the request; no recursion, so that no nesting
// exhausts the stack), every field checked, and written as they are produced.
#pragma once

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

/// Reads a compiled exchange in the form write_compiled writes (`command` and the bounds
/// may be left out; transfers are placed by their `index`, each once).
[[nodiscard]] ReadResult<CompiledExchange> read_compiled(std::istream& in);

/// `{"command": "compile", "horizon": H, "lower_bound": L, "strong_lower_bound": S,
/// "transfers": [{"index": i, "send_cycle": c}, ...], "tiles": [{"logical": t, "physical":
/// p, "words": [w, ...]}, ...]}`, words as plain numbers.
void write_compiled(std::ostream& out, const CompiledExchange& exchange);

/// A file opened to be read whole, or the system's reason it cannot be (an errno value, 0
/// when the system gave none). A directory opens but reads as nothing: EISDIR.
[[nodiscard]] std::expected<std::ifstream, int> open_to_read(const std::filesystem::path& path);

}  // namespace vandrel::files
