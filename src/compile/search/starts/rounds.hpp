// Rounds of transfers that share no tile, and the starts made of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "../../model/planned_request.hpp"
#include "../step.hpp"

namespace vandrel::detail::compile {

/// Rounds of transfers that share no tile: each transfer, taken in `sequence`, joins the
/// first round in which none of its tiles takes part yet (a greedy colouring), ranked by
/// round, then by `sequence`. A line of shifts alternates: even tiles send while odd ones
/// receive, then the other way round.
[[nodiscard]] std::vector<std::int64_t> by_rounds(const PlannedRequest& problem,
                                                  std::span<const std::uint32_t> sequence);

/// The tiles split in two sides so that as many transfers as can go from one side to the
/// other (a 2-colouring by breadth, then tiles moved to the side that crosses more of their
/// transfers); `alternate` when at least three in four transfers cross.
struct Sides {
    std::vector<std::uint8_t> side;  ///< per tile, 0 or 1
    bool alternate = false;
};
[[nodiscard]] Sides two_sides(const PlannedRequest& problem);

/// Rounds in which the tiles of the two sides take turns to send and to receive, each
/// tile in at most one transfer of a round, so that a tile that receives in one round
/// sends in the next (a halo on a torus: every tile alternates); the transfers coloured
/// taking them in `sequence`. Empty unless `sides.alternate`: the start would be rounds by
/// another name.
[[nodiscard]] std::vector<std::int64_t> alternating_rounds(const PlannedRequest& problem, const Sides& sides,
                                                           std::span<const std::uint32_t> sequence);

/// The rounds of `key` (a start by rounds: transfer t in round key[t] / count) in another
/// arrangement: the rounds go in pairs (2p, 2p + 1); the first round of pair p moves to the
/// first place of pair `first[p]`, its second round to the second place of pair
/// `second[p]`, and with `flip` the two places of each pair change. On alternating rounds
/// a pair is one colour of each side, so the tiles still take turns, but which neighbours
/// come first changes, and which colour of one side follows which of the other (a tile
/// that sends east may then receive from the west or from the north), and with it how
/// the routes' latencies fit together. `first` and `second` are permutations of
/// round_pairs(key) places; with `first` equal to `second` whole pairs move.
[[nodiscard]] std::vector<std::int64_t> arrange_rounds(std::span<const std::int64_t> key,
                                                       std::span<const std::uint32_t> first,
                                                       std::span<const std::uint32_t> second, bool flip);
/// The number of pairs of rounds in `key` (a start by rounds); 0 for no transfers.
[[nodiscard]] std::size_t round_pairs(std::span<const std::int64_t> key);

/// The start by rounds, in the busiest tiles' sequence.
[[nodiscard]] std::unique_ptr<Step> make_rounds_start(Run& run);
/// The two starts by alternating rounds (coloured in the busiest tiles' sequence and in
/// the request's), each with its rounds arranged; none unless the sides alternate.
[[nodiscard]] std::unique_ptr<Step> make_alternating_rounds_start(Run& run);

}  // namespace vandrel::detail::compile
