// The start by heaviest pairs of tiles first.
#include "heaviest_pairs.hpp"

#include "keyed_start.hpp"

namespace vandrel::detail::compile {
namespace {

// Ranks transfers by how loaded their tiles are and adds the schedule that one placing pass makes
// of that ranking. The pass runs ahead of the turn, its result held in made_, or else inside
// improve, which charges the budget for it either way.
class HeaviestPairsStart final : public Step {
public:
    explicit HeaviestPairsStart(Run& run) : run_(run) {}

    [[nodiscard]] bool applies() const override { return true; }

    [[nodiscard]] bool works_ahead() const noexcept override { return true; }

    void work_ahead(Budget& unbounded) override {
        made_ = place_key_ahead(run_, heaviest_pairs_first(run_.problem.planned), unbounded);
    }

    // Points into made_, so it is null again once improve has taken the start out.
    [[nodiscard]] Start* made_ahead() noexcept override { return made_ ? &*made_ : nullptr; }

    void improve(Incumbent& incumbent, Budget& budget) override {
        if (incumbent.done()) {
            return;
        }
        // A callable, so the key is computed only when no start was made ahead.
        const auto key = [&] { return heaviest_pairs_first(run_.problem.planned); };
        if (std::optional<Start> start = made_or_placed(run_, made_, key, budget)) {
            run_.starts.add(incumbent, std::move(*start));
        }
    }

private:
    Run& run_;
    std::optional<Start> made_;
};

}  // namespace

std::vector<std::int64_t> heaviest_pairs_first(const PlannedRequest& problem) {
    std::vector<std::int64_t> load(problem.tile_count, 0);
    for (const Role& role : problem.roles) {
        load[role.tile] += role.length;
    }
    std::vector<std::int64_t> key(problem.transfer_count());
    for (std::size_t transfer = 0; transfer < key.size(); ++transfer) {
        std::int64_t summed = 0;
        for (const Role& role : problem.roles_of(transfer)) {
            summed += load[role.tile];
        }
        // Negated because the least key is placed first: a transfer on tiles with loads 5 and 3
        // gets -8 and goes ahead of one at -4.
        key[transfer] = -summed;
    }
    return key;
}

std::unique_ptr<Step> make_heaviest_pairs_start(Run& run) { return std::make_unique<HeaviestPairsStart>(run); }

}  // namespace vandrel::detail::compile
