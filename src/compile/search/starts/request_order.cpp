// The starts in the request's order, forward and back.
#include "request_order.hpp"

#include <optional>
#include <utility>

#include "keyed_start.hpp"

namespace vandrel::detail::compile {
namespace {

class RequestOrderStart final : public Step {
public:
    explicit RequestOrderStart(Run& run) : run_(run) {}

    [[nodiscard]] bool applies() const override { return true; }

    void improve(Incumbent& incumbent, Budget& budget) override {
        const std::size_t transfers = run_.problem.planned.transfer_count();
        const std::vector<std::int64_t> forwards(transfers, 0);
        for (const std::vector<std::int64_t>& key : {forwards, request_order_backwards(transfers)}) {
            if (incumbent.done()) {
                return;
            }
            if (std::optional<Start> start = place_key(run_, key, budget)) {
                run_.starts.add(incumbent, std::move(*start));
            }
        }
    }

private:
    Run& run_;
};

}  // namespace

std::vector<std::int64_t> request_order_backwards(std::size_t transfers) {
    std::vector<std::int64_t> key(transfers);
    for (std::size_t transfer = 0; transfer < transfers; ++transfer) {
        key[transfer] = -static_cast<std::int64_t>(transfer);
    }
    return key;
}

std::unique_ptr<Step> make_request_order_start(Run& run) { return std::make_unique<RequestOrderStart>(run); }

}  // namespace vandrel::detail::compile
