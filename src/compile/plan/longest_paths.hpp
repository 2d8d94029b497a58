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
/// its own descendants is a cycle that raises itself, found the moment it closes. A set
/// whose cycles fit settles in a few passes over its orderings; a cycle that does not fit
/// is found once the raises have gone round it. Past the bound of first-in, first-out
/// label correcting (members x orderings raises in one search) a cycle that raises itself
/// must exist, and it is named by rounds over every ordering.
///
/// Once a set has settled, `add` gives it one ordering more and settles again from there,
/// at the cost of what rises.
class SetPaths {
public:
    /// Scratch for sets among `count` transfers.
    ///
    /// `most_raises`, when given, replaces the bound of members x orderings raises in one
    /// search past which the rounds settle the set. The default is a guard that a cycle
    /// closing in the tree comes first; a smaller bound hands the set to the rounds part way,
    /// and they settle what the search would have (that is how the two are tested).
    explicit SetPaths(std::size_t count, std::optional<std::uint64_t> most_raises = std::nullopt);

    /// Raises `value[m]` of each member m, from the values as they stand, to the least
    /// values at which every ordering of `edges` (each from a member to a member) holds:
    /// value[to] >= value[from] + lag. Returns a cycle of `edges` whose lags add up to more
    /// than zero, from its lowest transfer, each ordered before the next and the last
    /// before the first, when there is one (no values satisfy them, and `value` is left
    /// raised part way); nothing when the values settle, and then the set stays open for
    /// `add`. `members` is sorted and outlives the set's use.
    [[nodiscard]] std::optional<std::vector<std::uint32_t>> settle(std::span<const std::uint32_t> members,
                                                                   std::span<const Ordering> edges,
                                                                   std::span<std::int64_t> value);

    /// One ordering more within the set last settled, the values settled again from where
    /// they stand; as `settle`. `raised()` then lists the members whose values rose.
    [[nodiscard]] std::optional<std::vector<std::uint32_t>> add(const Ordering& edge, std::span<std::int64_t> value);

    /// The members whose values the last `add` raised, each once.
    [[nodiscard]] std::span<const std::uint32_t> raised() const noexcept { return raised_; }
    /// How many times a value rose since the set was settled first.
    [[nodiscard]] std::uint64_t raises() const noexcept { return raised_total_; }

    /// A shortest cycle of `edges` through the lowest member (the first of `members`,
    /// which is sorted and strongly connected by `edges`), from that member, each ordered
    /// before the next. Costs one pass over the members and their orderings; closes the
    /// set last settled.
    [[nodiscard]] std::vector<std::uint32_t> cycle_through_lowest(std::span<const std::uint32_t> members,
                                                                  std::span<const Ordering> edges);

private:
    // Members numbered by their place in `members`, and `edges` by member.
    void index(std::span<const std::uint32_t> members, std::span<const Ordering> edges);
    // The numbers of the set at hand back out of the per-transfer scratch.
    void release() noexcept;
    // The queue scanned until it empties or a cycle closes.
    [[nodiscard]] std::optional<std::vector<std::uint32_t>> run(std::span<std::int64_t> value);
    // Raises `next` through `node` to `through`; a cycle when `node` lies below `next`.
    [[nodiscard]] std::optional<std::vector<std::uint32_t>> raise(std::uint32_t node, std::uint32_t next,
                                                                  std::int64_t through, std::span<std::int64_t> value);
    // A cycle of local numbers as transfers, from the lowest.
    [[nodiscard]] std::vector<std::uint32_t> as_transfers(std::vector<std::uint32_t> local) const;
    // Rounds over every ordering until nothing rises or a cycle shows (the bound's fallback).
    [[nodiscard]] std::optional<std::vector<std::uint32_t>> settle_by_rounds(std::span<std::int64_t> value);
    // Calls `visit(to, lag)` for each ordering out of `node`, the given ones first.
    template <class Visit>
    void for_each_ordering(std::uint32_t node, Visit&& visit) const;

    std::span<const std::uint32_t> members_;  // the set at hand
    std::vector<std::uint32_t> local_;        // per transfer: its number in the set at hand, or UNSEEN
    std::vector<std::size_t> first_;          // per member: into to_ and lag_ (size members + 1)
    std::vector<std::size_t> cursor_;
    std::vector<std::uint32_t> to_;
    std::vector<std::int64_t> lag_;
    std::vector<std::uint32_t> first_added_;  // per member: its last ordering added, UNSEEN for none
    std::vector<std::uint32_t> next_added_;   // per ordering added: the one added before it from its member
    std::vector<std::uint32_t> added_to_;
    std::vector<std::int64_t> added_lag_;
    std::vector<std::uint32_t> parent_;  // the tree of raises, UNSEEN at a root
    std::vector<std::uint32_t> first_child_;
    std::vector<std::uint32_t> next_sibling_;
    std::vector<std::uint32_t> previous_sibling_;
    std::vector<std::uint8_t> waiting_;  // in the queue
    std::vector<std::uint8_t> active_;   // to be scanned when its turn comes
    std::vector<std::uint32_t> queue_;   // a ring of at most one entry per member
    std::size_t head_ = 0;
    std::size_t queued_ = 0;
    std::uint64_t raises_ = 0;  // in the search at hand
    std::optional<std::uint64_t> most_raises_;
    std::uint64_t raised_total_ = 0;
    std::vector<std::uint32_t> walked_;  // a subtree being taken apart
    std::vector<std::int64_t> label_;
    std::vector<std::uint8_t> rose_;  // per member: in raised_
    std::vector<std::uint32_t> raised_;
};

}  // namespace vandrel::detail::compile
