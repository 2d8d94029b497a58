// The starts in the request's order, forward and back.
#include "request_order.hpp"

#include <optional>
#include <utility>

#include "keyed_start.hpp"

namespace vandrel::detail::compile {
namespace {

// Adds up to two schedules, one taking transfers by rising index and one by falling index, each
// still behind those it is ordered after. Only the first can be made ahead; improve pays for it
// before it builds the second. Both go through place, which checks the incumbent again, so the
// second costs nothing once the first has made it done.
class RequestOrderStart final : public Step {
public:
    explicit RequestOrderStart(Run& run) : run_(run) {}

    [[nodiscard]] bool applies() const override { return true; }

    [[nodiscard]] bool works_ahead() const noexcept override { return true; }

    // The first start ahead; the second, which a budget of a few passes does not reach, in
    // the turn.
    void work_ahead(Budget& unbounded) override { forwards_ = place_key_ahead(run_, forwards(), unbounded); }

    [[nodiscard]] Start* made_ahead() noexcept override { return forwards_ ? &*forwards_ : nullptr; }

    void improve(Incumbent& incumbent, Budget& budget) override {
        place(incumbent, budget, forwards_, [&] { return forwards(); });
        place(incumbent, budget, backwards_, [&] { return backwards(); });
    }

private:
    [[nodiscard]] std::vector<std::int64_t> forwards() const {
        // All keys are equal, so the tie-break by index alone sets the sequence.
        return std::vector<std::int64_t>(run_.problem.planned.transfer_count(), 0);
    }
    [[nodiscard]] std::vector<std::int64_t> backwards() const {
        return request_order_backwards(run_.problem.planned.transfer_count());
    }

    template <class Key>
    void place(Incumbent& incumbent, Budget& budget, std::optional<Start>& made, Key key) {
        if (incumbent.done()) {
            return;
        }
        if (std::optional<Start> start = made_or_placed(run_, made, key, budget)) {
            run_.starts.add(incumbent, std::move(*start));
        }
    }

    Run& run_;
    std::optional<Start> forwards_;
    // Stays empty, so made_or_placed builds the second start in the turn.
    std::optional<Start> backwards_;
};

}  // namespace

std::vector<std::int64_t> request_order_backwards(std::size_t transfers) {
    std::vector<std::int64_t> key(transfers);
    for (std::size_t transfer = 0; transfer < transfers; ++transfer) {
        // Cast first so that the negation is signed. Three transfers get 0, -1 and -2, which puts
        // the last one first.
        key[transfer] = -static_cast<std::int64_t>(transfer);
    }
    return key;
}

std::unique_ptr<Step> make_request_order_start(Run& run) { return std::make_unique<RequestOrderStart>(run); }

}  // namespace vandrel::detail::compile
