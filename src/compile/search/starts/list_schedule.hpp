// The list schedule: earliest start first, a list schedule in time weighted by what the
// tiles have left to do.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "../../model/orderings.hpp"
#include "../../model/planned_request.hpp"
#include "../step.hpp"

namespace vandrel::detail::compile {

/// How the list schedule ranks the transfers it may place next.
struct ListWeights {
    /// 0 ranks by start alone; above 0 by this many times the start less the urgency: the
    /// most one of the transfer's tiles has left to hold (with `tail`), and its size.
    std::int64_t start = 0;
    /// A tile's load left counts also this many times what the transfer still holds on
    /// its other tiles after its span on this one ends (its tail there): a send whose
    /// receivers wait long after it goes ahead of the sender's receives, so that a busy
    /// tile's last spans are ones that end with it, not sends that leave receivers waiting
    /// past its end.
    std::int64_t tail = 0;
    /// The urgency counts also this many eighths of what the transfer's spans hold
    /// together: a multicast that needs many tiles free at once goes ahead of small
    /// transfers that could start a little sooner, instead of waiting to the end for a
    /// time when all its tiles are free.
    std::int64_t size_eighths = 0;
};

/// The most buckets of one rank each the list schedule keeps (16 MiB of them).
inline constexpr std::uint64_t LIST_RANK_BUCKETS = std::uint64_t{1} << 22;

/// What the list schedule pays: one placement for `looks_per_placement` roles it looks at.
struct ListCosts {
    std::uint64_t looks_per_placement;
};

/// Earliest start first: of the transfers whose orderings are met, the one that can start
/// earliest at the end of its tiles' spans is placed next (the one whose tiles have the
/// most left to do among equals), ranked by when it was placed; or, with `weights.start`
/// above 0, the one with the least weighted start less its urgency: a busy tile's transfer
/// goes ahead of one that could start up to that urgency / weight sooner. It fills each
/// tile's time as it comes (a tile that has sent goes on to receive while its partners
/// still receive what it sent). Empty, with what it used paid, when the budget runs out
/// first. The transfers wait by rank in buckets of one rank each, as many as
/// `bucket_limit` (the rest, of the highest ranks, in a heap): the result is the same for
/// any limit.
[[nodiscard]] std::vector<std::int64_t> earliest_start_first(const PlannedRequest& problem, const Orderings& orderings,
                                                             const ListWeights& weights, const ListCosts& costs,
                                                             Budget& budget,
                                                             std::uint64_t bucket_limit = LIST_RANK_BUCKETS);

/// The start placed in the list schedule's sequence.
[[nodiscard]] std::unique_ptr<Step> make_list_schedule_start(Run& run, const ListWeights& weights,
                                                             const ListCosts& costs);

}  // namespace vandrel::detail::compile
