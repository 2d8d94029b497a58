// Longest paths within one strongly connected set of orderings: the least offsets its
// orderings allow, or a cycle whose lags add up to more than zero, which no offsets satisfy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "../model/orderings.hpp"

namespace vandrel::detail::compile {

/// The longest paths of one set of transfers at a time, with scratch kept for the next.
///
/// `settle` is a label-correcting search in first-in, first-out order that keeps the tree
/// of the raises it made and takes a transfer's whole subtree out of it when the
/// transfer is raised again (subtree disassembly): the labels of that subtree are about to
/// rise with it, so they are not scanned meanwhile, and a raise of a transfer by one of
/// its own descendants is a cycle that raises itself, found the moment it closes. A
/// set whose cycles fit settles in a few passes over its orderings; a cycle that does not
/// fit is found as soon as the raises have gone round it once. Past the bound of
/// first-in, first-out label correcting (members x orderings raises) a cycle that raises
/// itself must exist, and it is named by rounds over every ordering.
class SetPaths {
public:
    /// Scratch for sets among `count` transfers.
    explicit SetPaths(std::size_t count);

    /// Raises `value[m]` of each member m, from the values as they stand, to the least
    /// values at which every ordering of `edges` (each from a member to a member) holds:
    /// value[to] >= value[from] + lag. Returns a cycle of `edges` whose lags add up to more
    /// than zero, from its lowest transfer, each ordered before the next and the last
    /// before the first, when there is one (no values satisfy them, and `value` is left
    /// raised part way); nothing when the values settle. `members` is sorted.
    [[nodiscard]] std::optional<std::vector<std::uint32_t>> settle(std::span<const std::uint32_t> members,
                                                                   std::span<const Ordering> edges,
                                                                   std::span<std::int64_t> value);

    /// A shortest cycle of `edges` through the lowest member (the first of `members`,
    /// which is sorted and strongly connected by `edges`), from that member, each ordered
    /// before the next. Costs one pass over the members and their orderings.
    [[nodiscard]] std::vector<std::uint32_t> cycle_through_lowest(std::span<const std::uint32_t> members,
                                                                  std::span<const Ordering> edges);

private:
    // Members numbered by their place in `members`, and `edges` by member.
    void index(std::span<const std::uint32_t> members, std::span<const Ordering> edges);
    // The members' numbers back out of the per-transfer scratch.
    void release(std::span<const std::uint32_t> members) noexcept;
    // A cycle of local numbers as transfers, from the lowest.
    [[nodiscard]] static std::vector<std::uint32_t> as_transfers(std::span<const std::uint32_t> members,
                                                                 std::vector<std::uint32_t> local);
    // Rounds over every ordering until nothing rises or a cycle shows (the bound's fallback).
    [[nodiscard]] std::optional<std::vector<std::uint32_t>> settle_by_rounds(std::span<const std::uint32_t> members,
                                                                             std::span<std::int64_t> label);

    std::vector<std::uint32_t> local_;  // per transfer: its number in the set at hand, or UNSEEN
    std::vector<std::size_t> first_;    // per member: into to_ and lag_ (size members + 1)
    std::vector<std::size_t> cursor_;
    std::vector<std::uint32_t> to_;
    std::vector<std::int64_t> lag_;
    std::vector<std::uint32_t> parent_;  // the tree of raises, UNSEEN at a root
    std::vector<std::uint32_t> first_child_;
    std::vector<std::uint32_t> next_sibling_;
    std::vector<std::uint32_t> previous_sibling_;
    std::vector<std::uint8_t> waiting_;  // in the queue
    std::vector<std::uint8_t> active_;   // to be scanned when its turn comes
    std::vector<std::uint32_t> queue_;   // a ring of at most one entry per member
    std::vector<std::uint32_t> walked_;  // a subtree being taken apart
    std::vector<std::int64_t> label_;
};

}  // namespace vandrel::detail::compile
