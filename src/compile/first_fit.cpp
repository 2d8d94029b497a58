// The first-fit strategy: each transfer at its earliest fit, transfers of the busiest
// tiles first (with orderings, each after those it is ordered behind).
#include "placer.hpp"

namespace vandrel::detail::compile {

Offsets first_fit(Placer& placer, const PlannedRequest& problem, const Orderings& orderings, WatchedPass* watched) {
    Offsets placed;
    if (watched != nullptr) {
        // A watched pass writes where its observer reads.
        placer.pass<false>(watched->order, watched->offsets, &watched->observer);
        return std::move(watched->offsets);
    }
    const FirstOrder made = busiest_first(problem);
    if (orderings.empty()) {
        placer.pass<false>(made.order, placed);
        return placed;
    }
    // Ranked the same way, each transfer after those it is ordered behind.
    std::vector<std::int64_t> key(problem.transfer_count());
    for (std::size_t at = 0; at < key.size(); ++at) {
        key[made.order[at]] = static_cast<std::int64_t>(at);
    }
    placer.pass<false>(order_by(key, orderings, false), placed);
    return placed;
}

namespace {

class FirstFit final : public PlacementStrategy {
public:
    [[nodiscard]] bool first_pass_final(const PlannedRequest& /*problem*/) const noexcept override { return true; }
    [[nodiscard]] Offsets place(const PlannedRequest& problem, const Orderings& orderings, WatchedPass* watched,
                                std::uint64_t /*floor*/) const override {
        Placer placer(problem, orderings);
        return first_fit(placer, problem, orderings, watched);
    }
};

}  // namespace

std::unique_ptr<PlacementStrategy> first_fit_strategy() { return std::make_unique<FirstFit>(); }

}  // namespace vandrel::detail::compile
