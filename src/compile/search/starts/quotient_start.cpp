// The quotient start: where the problem repeats, its quotient is scheduled (run.
// schedule_quotient, within the share this step is given) and repeated on every period;
// the quotient's schedule is kept for the quotient's own search.
#include "quotient_start.hpp"

#include "../../prepare/periodic_quotient.hpp"

namespace vandrel::detail::compile {
namespace {

class QuotientStart final : public Step {
public:
    explicit QuotientStart(Run& run) : run_(run) {}

    [[nodiscard]] bool applies() const override { return run_.problem.quotient.has_value(); }

    void improve(Incumbent& incumbent, Budget& budget) override {
        if (incumbent.done() || !run_.problem.quotient) {
            return;
        }
        const Quotient& quotient = *run_.problem.quotient;
        std::optional<Offsets> offsets =
            run_.schedule_quotient(quotient.problem, run_.given_floor, budget, run_.threads);
        if (!offsets) {
            return;
        }
        Offsets repeated = repeat_schedule(quotient, *offsets);
        const std::int64_t horizon = run_.placer.horizon(repeated);
        run_.starts.add(incumbent, Start{std::move(repeated), horizon, nullptr});
        run_.quotient_schedule = std::move(offsets);
    }

private:
    Run& run_;
};

}  // namespace

std::unique_ptr<Step> make_quotient_start(Run& run) { return std::make_unique<QuotientStart>(run); }

}  // namespace vandrel::detail::compile
