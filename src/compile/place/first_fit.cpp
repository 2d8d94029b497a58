// The first fit: each transfer at its earliest fit, transfers of the busiest tiles first
// (with orderings, each after those it is ordered behind).
#include "pass_sequence.hpp"
#include "placer.hpp"

namespace vandrel::detail::compile {

Offsets first_fit(Placer& placer, const PlannedRequest& problem, const Orderings& orderings, WatchedPass* watched) {
    Offsets placed;
    if (watched != nullptr) {
        // A watched pass writes where its observer reads.
        placer.pass<false>(watched->sequence, watched->offsets, &watched->observer);
        return std::move(watched->offsets);
    }
    const FirstSequence made = busiest_first(problem);
    if (orderings.empty()) {
        placer.pass<false>(made.sequence, placed);
        return placed;
    }
    // Ranked the same way, each transfer after those it is ordered behind.
    std::vector<std::int64_t> key(problem.transfer_count());
    for (std::size_t at = 0; at < key.size(); ++at) {
        key[made.sequence[at]] = static_cast<std::int64_t>(at);
    }
    placer.pass<false>(pass_sequence(key, orderings, false), placed);
    return placed;
}

}  // namespace vandrel::detail::compile
