// The prepared schedule along paths and rings, offered to the incumbent and paid for as if
// it were made here; when it is the shortest there is, the floor is raised to the
// incumbent's horizon.
#include "paths_and_rings_start.hpp"

namespace vandrel::detail::compile {
namespace {

class PathsAndRingsStart final : public Step {
public:
    explicit PathsAndRingsStart(Run& run) : run_(run) {}

    [[nodiscard]] bool applies() const override { return run_.problem.paths_and_rings.has_value(); }

    void improve(Incumbent& incumbent, Budget& budget) override {
        if (incumbent.done() || !run_.problem.paths_and_rings) {
            return;
        }
        const PathsAndRings& found = *run_.problem.paths_and_rings;
        if (!budget.take(found.cost)) {
            return;
        }
        incumbent.offer(found.offsets.span(), run_.placer.horizon(found.offsets));
        if (found.shortest) {
            incumbent.raise_floor(incumbent.horizon());
        }
    }

private:
    Run& run_;
};

}  // namespace

std::unique_ptr<Step> make_paths_and_rings_start(Run& run) { return std::make_unique<PathsAndRingsStart>(run); }

}  // namespace vandrel::detail::compile
