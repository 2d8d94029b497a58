// What the keyed starts share: a start given as a key per transfer, placed by one pass
// that takes the transfers by key (then by index), each after those it is ordered behind;
// in the step's turn, or ahead of it by a placer of its own and paid for in the turn.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "../../place/pass_sequence.hpp"
#include "../step.hpp"

namespace vandrel::detail::compile {

/// The schedule of `key` placed by one pass, paid from `budget`; nothing when the budget
/// cannot pay for the pass.
[[nodiscard]] inline std::optional<Start> place_key(Run& run, std::span<const std::int64_t> key, Budget& budget) {
    if (!budget.take(run.pass())) {
        return std::nullopt;
    }
    Start start;
    run.placer.pass<false>(pass_sequence(key, run.problem.orderings, false), start.offsets);
    start.horizon = run.placer.horizon(start.offsets);
    return start;
}

/// The schedule of `key` placed by one pass of a placer of its own, as work ahead of the
/// step's turn (which pays for the pass): nothing when `unbounded` ends on the way.
[[nodiscard]] inline std::optional<Start> place_key_ahead(const Run& run, std::span<const std::int64_t> key,
                                                          Budget& unbounded) {
    AskingBudget asking(unbounded);
    Placer placer(run.problem.planned, run.problem.orderings);
    Start start;
    placer.pass<false>(pass_sequence(key, run.problem.orderings, false), start.offsets, &asking);
    if (unbounded.left() == 0) {
        return std::nullopt;
    }
    start.horizon = placer.horizon(start.offsets);
    return start;
}

/// In the turn: the start `made` ahead (if any, taken out) paid for as its pass, or else the
/// schedule of `key()` placed now; nothing when the budget cannot pay for the pass.
template <class Key>
[[nodiscard]] std::optional<Start> made_or_placed(Run& run, std::optional<Start>& made, Key key, Budget& budget) {
    if (!made) {
        return place_key(run, key(), budget);
    }
    std::optional<Start> start = std::exchange(made, std::nullopt);
    if (!budget.take(run.pass())) {
        return std::nullopt;
    }
    return start;
}

}  // namespace vandrel::detail::compile
