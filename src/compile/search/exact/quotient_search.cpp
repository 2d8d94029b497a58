// The branch and bound over the span orders of the quotient, whose schedules are repeated
// onto the problem.
#include "quotient_search.hpp"

#include <optional>

#include "../../prepare/periodic_quotient.hpp"

namespace vandrel::detail::compile {
namespace {

// Keeps an incumbent of its own for the quotient, apart from the problem's incumbent that
// improve() is given, so each turn resumes from the quotient schedule the last one reached.
class QuotientSearch final : public Step {
public:
    // Without a quotient, a schedule for it, or a size the search accepts, search_ stays empty and
    // the step never applies.
    QuotientSearch(Run& run, const BranchAndBoundCosts& costs) : run_(run) {
        if (run.problem.quotient && run.quotient_schedule && span_order_searchable(run.problem.quotient->problem)) {
            const PlannedRequest& quotient = run.problem.quotient->problem;
            search_.emplace(quotient, none_, SpanOrderBranchAndBound::windows_for(quotient), costs);
        }
    }

    // Once the quotient is settled, further turns could not shorten it. That proves nothing about
    // schedules of the problem that do not repeat.
    [[nodiscard]] bool applies() const override { return search_ && !search_->proven(); }

    void improve(Incumbent& incumbent, Budget& budget) override {
        if (!search_ || !run_.problem.quotient) {
            return;
        }
        const Quotient& quotient = *run_.problem.quotient;
        if (!schedule_) {
            if (!run_.quotient_schedule) {
                return;
            }
            // Done on the first turn only: the horizon is measured before the offsets are moved
            // out of the run, and later turns use schedule_ instead.
            Offsets& offsets = *run_.quotient_schedule;
            const auto horizon = static_cast<std::int64_t>(schedule_horizon(quotient.problem, offsets.span()));
            schedule_.emplace(std::move(offsets), horizon, incumbent.floor());
        }
        Incumbent& schedule = *schedule_;
        // The problem's floor may have risen between turns; the search stops once the quotient's
        // horizon is down to it.
        schedule.raise_floor(incumbent.floor());
        const std::int64_t before = schedule.horizon();
        search_->search(schedule, budget);
        // A turn that finds only an equally long schedule offers nothing. The horizon offered is
        // measured on the repeated schedule, not taken from the quotient's.
        if (schedule.horizon() < before) {
            const Offsets repeated = repeat_schedule(quotient, schedule.offsets());
            incumbent.offer(repeated.span(),
                            static_cast<std::int64_t>(schedule_horizon(run_.problem.planned, repeated.span())));
        }
    }

private:
    Run& run_;
    Orderings none_;
    std::optional<SpanOrderBranchAndBound> search_;
    // The quotient's schedule as the search has left it.
    std::optional<Incumbent> schedule_;
};

}  // namespace

std::unique_ptr<Step> make_quotient_search(Run& run, const BranchAndBoundCosts& costs) {
    return std::make_unique<QuotientSearch>(run, costs);
}

}  // namespace vandrel::detail::compile
