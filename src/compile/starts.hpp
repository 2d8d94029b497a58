// The starts the packing strategy improves: orders in which a pass places the transfers,
// each given as a key per transfer (a pass takes them by key, then by index, each after
// those it is ordered behind). Each suits a different shape of request; the strategy
// places them all and improves the shortest first.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model.hpp"
#include "strategy.hpp"

namespace vandrel::detail::compile {

/// Heaviest pairs first: a transfer ranks by the summed load of its tiles. On patterns
/// where one tile is not the whole story (random ones) it packs far better than busiest
/// tiles first.
[[nodiscard]] std::vector<std::int64_t> heaviest_pairs_first(const PlannedRequest& problem);

/// Rounds of transfers that share no tile: each transfer, taken in `order`, joins the
/// first round in which none of its tiles takes part yet (a greedy colouring), ranked by
/// round, then by `order`. A line of shifts alternates: even tiles send while odd ones
/// receive, then the other way round.
[[nodiscard]] std::vector<std::int64_t> by_rounds(const PlannedRequest& problem, std::span<const std::uint32_t> order);

/// The tiles split in two sides so that as many transfers as can go from one side to the
/// other (a 2-colouring by breadth, then tiles moved to the side that crosses more of
/// their transfers); `alternate` when at least three in four transfers cross.
struct Sides {
    std::vector<std::uint8_t> side;  ///< per tile, 0 or 1
    bool alternate = false;
};
[[nodiscard]] Sides two_sides(const PlannedRequest& problem);

/// Rounds in which the tiles of the two sides take turns to send and to receive, each
/// tile in at most one transfer of a round, so that a tile that receives in one round
/// sends in the next (a halo on a torus: every tile alternates); the transfers coloured
/// taking them in `order`. Empty unless `sides.alternate`: the start would be rounds by
/// another name.
[[nodiscard]] std::vector<std::int64_t> alternating_rounds(const PlannedRequest& problem, const Sides& sides,
                                                           std::span<const std::uint32_t> order);

/// The rounds of `key` (a start by rounds: transfer t in round key[t] / count) taken in
/// another order: the rounds go in pairs (2p, 2p + 1); the first round of pair p moves to
/// the first place of pair `first[p]`, its second round to the second place of pair
/// `second[p]`, and with `flip` the two places of each pair change. On alternating rounds
/// a pair is one colour of each side, so the tiles still take turns, but which neighbours
/// come first changes, and which colour of one side follows which of the other (a tile
/// that sends east may then receive from the west or from the north), and with it how
/// the routes' latencies fit together. `first` and `second` are permutations of
/// round_pairs(key) places; with `first` equal to `second` whole pairs move.
[[nodiscard]] std::vector<std::int64_t> reorder_rounds(std::span<const std::int64_t> key,
                                                       std::span<const std::uint32_t> first,
                                                       std::span<const std::uint32_t> second, bool flip);
/// The number of pairs of rounds in `key` (a start by rounds); 0 for no transfers.
[[nodiscard]] std::size_t round_pairs(std::span<const std::int64_t> key);

/// How the list schedule (earliest_start_first) ranks the transfers it may place next.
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

/// Earliest start first, a list schedule in time: of the transfers whose orderings are
/// met, the one that can start earliest at the end of its tiles' spans is placed next (the
/// one whose tiles have the most left to do among equals), ranked by when it was placed;
/// or, with `weights.start` above 0, the one with the least weighted start less its
/// urgency: a busy tile's transfer goes ahead of one that could start up to that urgency
/// / weight sooner.
/// It fills each tile's time as it comes (a tile that has sent goes on to receive while
/// its partners still receive what it sent). Pays `budget` one placement for each eight
/// roles it looks at; empty, with what it used paid, when the budget runs out first.
[[nodiscard]] std::vector<std::int64_t> earliest_start_first(const PlannedRequest& problem, const Orderings& orderings,
                                                             const ListWeights& weights, Budget& budget);

}  // namespace vandrel::detail::compile
