// What the keyed starts share: a start given as a key per transfer, placed by one pass
// that takes the transfers by key (then by index), each after those it is ordered behind.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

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

}  // namespace vandrel::detail::compile
