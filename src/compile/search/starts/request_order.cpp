// The starts in the request's order, forward and back.
#include "request_order.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "../../place/pass_sequence.hpp"
#include "keyed_start.hpp"

namespace vandrel::detail::compile {
namespace {

class RequestOrderStart final : public Step {
public:
    explicit RequestOrderStart(Run& run) : run_(run) {}

    [[nodiscard]] bool applies() const override { return true; }

    void improve(Incumbent& incumbent, Budget& budget) override {
        const std::size_t transfers = run_.problem.planned.transfer_count();
        // Forwards the pass is the first fit's own where the first fit takes the request in
        // its order (every transfer on one busiest tile, or every tile alike loaded): that
        // start is made already.
        if (!first_fit_in_request_order(run_.problem.planned)) {
            place(incumbent, budget, std::vector<std::int64_t>(transfers, 0));
        }
        place(incumbent, budget, request_order_backwards(transfers));
    }

private:
    void place(Incumbent& incumbent, Budget& budget, const std::vector<std::int64_t>& key) {
        if (incumbent.done()) {
            return;
        }
        if (std::optional<Start> start = place_key(run_, key, budget)) {
            run_.starts.add(incumbent, std::move(*start));
        }
    }

    Run& run_;
};

}  // namespace

bool first_fit_in_request_order(const PlannedRequest& request) {
    const std::vector<std::uint32_t> sequence = busiest_first(request).sequence;
    std::uint32_t index = 0;
    return std::all_of(sequence.begin(), sequence.end(), [&](std::uint32_t transfer) { return transfer == index++; });
}

std::vector<std::int64_t> request_order_backwards(std::size_t transfers) {
    std::vector<std::int64_t> key(transfers);
    for (std::size_t transfer = 0; transfer < transfers; ++transfer) {
        key[transfer] = -static_cast<std::int64_t>(transfer);
    }
    return key;
}

std::unique_ptr<Step> make_request_order_start(Run& run) { return std::make_unique<RequestOrderStart>(run); }

}  // namespace vandrel::detail::compile
