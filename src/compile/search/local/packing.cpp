// Packing each start: to its end and back to its start, while that shortens it.
#include "packing.hpp"

#include <algorithm>
#include <functional>

#include "../../place/pass_sequence.hpp"

namespace vandrel::detail::compile {
namespace {

// Packing one schedule stops after this many rounds (one mirrored and one forward pass
// each) ...
constexpr unsigned MAX_ROUNDS = 16;
// ... or after this many rounds in a row that found nothing shorter.
constexpr unsigned MAX_STALE_ROUNDS = 4;

class Packing final : public Step {
public:
    explicit Packing(Run& run) : run_(run) {}

    [[nodiscard]] bool applies() const override { return true; }

    void improve(Incumbent& incumbent, Budget& budget) override {
        for (Start& start : run_.starts.shortest_first(incumbent)) {
            pack(run_, start.offsets, incumbent, budget);
        }
    }

private:
    Run& run_;
};

}  // namespace

void pack(Run& run, Offsets& schedule, Incumbent& incumbent, Budget& budget) {
    Placer& placer = run.placer;
    const Orderings& orderings = run.problem.orderings;
    Offsets mirrored;
    Offsets late;
    bool improved = false;
    const auto keep_if_shorter = [&](const Offsets& offsets) {
        improved = incumbent.offer(offsets.span(), placer.horizon(offsets)) || improved;
    };
    unsigned stale = 0;
    for (unsigned round = 0;
         round < MAX_ROUNDS && stale < MAX_STALE_ROUNDS && !incumbent.done() && budget.take(2 * run.pass()); ++round) {
        improved = false;
        // Latest-ending first on the mirrored timeline packs the schedule to its end ...
        std::vector<std::int64_t> key = placer.extremes(schedule, true);
        std::transform(key.begin(), key.end(), key.begin(), std::negate<>());
        placer.pass<true>(pass_sequence(key, orderings, true), mirrored);
        Placer::unmirror(mirrored, late);
        keep_if_shorter(late);
        // ... and earliest-starting first packs it back to its start.
        placer.pass<false>(pass_sequence(placer.extremes(late, false), orderings, false), schedule);
        keep_if_shorter(schedule);
        stale = improved ? 0 : stale + 1;
    }
}

std::unique_ptr<Step> make_packing(Run& run) { return std::make_unique<Packing>(run); }

}  // namespace vandrel::detail::compile
