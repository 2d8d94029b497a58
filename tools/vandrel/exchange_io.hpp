// Pattern files and compiled exchanges as JSON: read whole into one buffer and walked once
// with simdjson's On-Demand parser (no document tree, so that millions of transfers fit in
// little more than the text and the request), every field checked, and written as they
// are produced.
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "vandrel/compile.hpp"

namespace vandrel::tool {

/// A pattern or compiled exchange that cannot be read: the message names the place (line
/// and column, counted in bytes from 1, of malformed JSON or of bytes after the document;
/// otherwise the transfer, tile and field at fault). A key, number or string quoted in it
/// is clipped to its first 40 bytes, "..." and its length: `'aaaa...' (1000000 bytes)`.
struct ReadError {
    std::string message;
};

/// Reads a pattern: `{"transfers": [{"sender": S, "count": N, "send_address": A,
/// "receivers": [{"tile": T, "address": A}, ...], "after": [I, ...]}, ...]}`. Numbers are
/// JSON integers or strings (decimal or `0x` hexadecimal); `after` may be left out. An
/// integer past a field's maximum, 64 bits included, is out of range; a fraction, boolean,
/// null, object or array where a number belongs is of the wrong type. Throws ReadError.
[[nodiscard]] std::vector<Transfer> read_pattern(std::istream& in);

/// Writes a pattern in the form read_pattern reads, one transfer per line.
void write_pattern(std::ostream& out, std::span<const Transfer> transfers);

/// Reads a compiled exchange in the form write_compiled writes (`command` and `lower_bound`
/// may be left out; transfers are placed by their `index`). Throws ReadError.
[[nodiscard]] CompiledExchange read_compiled(std::istream& in);

/// `{"command": "compile", "horizon": H, "lower_bound": L, "transfers": [{"index": i,
/// "send_cycle": c}, ...], "tiles": [{"logical": t, "physical": p, "words": [w, ...]}, ...]}`,
/// words as plain numbers.
void write_compiled(std::ostream& out, const CompiledExchange& exchange);

}  // namespace vandrel::tool
