// Cycles of orderings: refused when no offsets satisfy them, and otherwise laid out once
// and placed as one.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "../model/orderings.hpp"
#include "../model/planned_request.hpp"
#include "components.hpp"
#include "vandrel/compile.hpp"

namespace vandrel::detail::compile {

/// The placement problem of a request whose orderings hold cycles: the transfers of each
/// cycle (a strongly connected set of orderings) laid out around each other once, and
/// placed as one. Without cycles, `grouped` is false and the request is placed as it is.
struct Condensed {
    bool grouped = false;
    /// One transfer per group, its roles the span each tile holds for the whole group.
    PlannedRequest problem;
    /// The orderings between groups: they hold no cycle (empty when not grouped).
    Orderings orderings;
    /// Per transfer: its group and its offset within the group's.
    std::vector<std::uint32_t> group_of;
    std::vector<std::int64_t> relative;

    /// Per transfer, the offset of its group's placement plus its own within the group.
    void expand(std::span<const std::int64_t> placed, std::span<std::int64_t> offsets) const noexcept {
        for (std::size_t transfer = 0; transfer < offsets.size(); ++transfer) {
            offsets[transfer] = placed[group_of[transfer]] + relative[transfer];
        }
    }
};

/// Refuses a cycle of orderings that no offsets satisfy (`OrderCycle`, the cycle from its
/// lowest transfer), and groups the transfers of the cycles that fit. `all` indexes
/// `edges`, and `found` is its strongly connected sets.
[[nodiscard]] std::expected<Condensed, CompileError> condense(const PlannedRequest& request,
                                                              std::span<const Ordering> edges, const Orderings& all,
                                                              const Components& found);

}  // namespace vandrel::detail::compile
