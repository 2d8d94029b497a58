// Decoded word listings, in text (word_listing.hpp, shared with the Python module) and in
// JSON, for every command of the tool.
#pragma once

#include <nlohmann/json.hpp>
#include <span>

#include "word_listing.hpp"

namespace vandrel::tool {

/// `{"index", "word", "hex", "class", "text", "start", "end", "advance", "fields"}` per word.
[[nodiscard]] nlohmann::ordered_json listing_json(std::span<const ListedWord> listed);
/// One word's object of `listing_json`.
[[nodiscard]] nlohmann::ordered_json word_json(const ListedWord& word);

}  // namespace vandrel::tool
