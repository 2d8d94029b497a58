// Copy twins: for each benchmarked operation, a function that hands out the same bytes in
// the same owning shape (returned by value, vectors allocated once to size) by memcpy from
// an output made earlier. Defined in their own translation unit, so each is an
// out-of-line call, as the library's operations are. Their time is the floor an operation
// is measured against: the cost of writing its output.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vandrel/exchange.hpp"
#include "vandrel/host.hpp"

namespace bench {

[[nodiscard]] vandrel::Result<std::uint32_t> copy_word(const std::uint32_t& source);
[[nodiscard]] vandrel::Result<vandrel::Plan> copy_plan(const vandrel::Plan& source);
[[nodiscard]] vandrel::Result<vandrel::ExchangeRow> copy_row(const vandrel::ExchangeRow& source);
void copy_row_into(vandrel::ExchangeRow& destination, const vandrel::ExchangeRow& source);
[[nodiscard]] vandrel::Result<vandrel::MulticastPlan> copy_multicast(const vandrel::MulticastPlan& source);
[[nodiscard]] vandrel::Result<std::vector<vandrel::HostTransferChunk>> copy_chunks(
    std::span<const vandrel::HostTransferChunk> source);
[[nodiscard]] vandrel::Result<vandrel::TileToHostProgram> copy_program(const vandrel::TileToHostProgram& source);
[[nodiscard]] vandrel::Result<std::vector<std::uint32_t>> copy_words(std::span<const std::uint32_t> source);
// Appends `source` to `destination` the way a growing program does.
void append_words(std::vector<std::uint32_t>& destination, std::span<const std::uint32_t> source);

}  // namespace bench
