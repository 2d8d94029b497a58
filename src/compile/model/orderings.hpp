// Orderings between transfers: difference constraints T[to] >= T[from] + lag between their
// offsets, from the after lists and the memory rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vandrel::detail::compile {

/// One ordering between transfers: T[to] >= T[from] + lag (offsets in cycles).
struct Ordering {
    std::uint32_t from;
    std::uint32_t to;
    std::int64_t lag;
};

/// Orderings between transfers, by transfer both ways: T[to] >= T[from] + lag. Empty (no
/// vectors at all) when there are none.
struct Orderings {
    std::vector<std::size_t> first_successor;  ///< per transfer, into `successors` (size N + 1)
    std::vector<std::uint32_t> successors;
    std::vector<std::int64_t> lags;
    std::vector<std::size_t> first_predecessor;  ///< per transfer, into `predecessors` (size N + 1)
    std::vector<std::uint32_t> predecessors;
    std::vector<std::int64_t> predecessor_lags;

    [[nodiscard]] bool empty() const noexcept { return successors.empty(); }
};

/// The orderings of `edges` among `count` transfers, by transfer, each transfer's in the
/// order of `edges`.
[[nodiscard]] Orderings index_orderings(std::size_t count, std::span<const Ordering> edges);

}  // namespace vandrel::detail::compile
