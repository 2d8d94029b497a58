// Planning a request: every transfer through the multicast planner and the address
// patches, and the span each of its rows holds.
#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>

#include "../../common/parallel.hpp"
#include "../model/refusal.hpp"
#include "plan_request.hpp"

namespace vandrel::detail::compile {
namespace {

// No transfer refused.
constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

class Planner {
public:
    Planner(const Topology& topology, std::span<const Transfer> transfers, PlannedRequest& request) noexcept
        : topology_(topology), transfers_(transfers), request_(request) {}

    // Plans transfers [begin, end); the first one refused, or NONE.
    std::size_t plan_range(std::size_t begin, std::size_t end) {
        TimedTransfer timed;
        for (std::size_t index = begin; index < end; ++index) {
            if (plan_one(index, timed)) {
                return index;
            }
        }
        return NONE;
    }

    // Why transfer `index` is refused (it is: it was refused before).
    CompileError refusal_of(std::size_t index) {
        TimedTransfer timed;
        return plan_one(index, timed)
            .value_or(CompileError::Plan{static_cast<std::uint32_t>(index), ExchangeError::ReceiverSet{}});
    }

private:
    std::optional<CompileError> plan_one(std::size_t index, TimedTransfer& timed) {
        const auto transfer_id = static_cast<std::uint32_t>(index);
        if (std::expected<void, CompileError> made = time_transfer(topology_, transfers_, transfer_id, timed); !made) {
            return std::move(made.error());
        }
        if (!record(index, timed)) {
            return CompileError::Plan{transfer_id, ExchangeError::Schedule{messages::EXCHANGE_ROW_RETURN}};
        }
        return std::nullopt;
    }

    // The rows' bodies and spans, as positions (cycles + 1). False when a row is not of the
    // planners' shape (more body words than a row body keeps, or a span too long to hold).
    [[nodiscard]] bool record(std::size_t index, const TimedTransfer& timed) noexcept {
        const auto transfer_id = static_cast<std::uint32_t>(index);
        const std::size_t first = request_.first_role[index];
        bool fits = true;
        for (std::size_t k = 0; k < timed.spans.size(); ++k) {
            const RoleSpan& span = timed.spans[k];
            const ExchangeRow& row = k == 0 ? timed.rows.sender : timed.rows.receivers[k - 1];
            fits = fits && request_.rows[first + k].keep(row) &&
                   set_role(first + k, transfer_id, span.tile, static_cast<std::uint32_t>(span.begin + 1),
                            static_cast<std::uint32_t>(span.end + 1));
        }
        request_.send_start[index] = static_cast<std::uint16_t>(timed.send_start);
        request_.rows_end[index] = timed.rows_end;
        return fits;
    }

    // Role `role` holds positions [begin, end).
    [[nodiscard]] bool set_role(std::size_t role, std::uint32_t transfer, std::uint16_t tile, std::uint32_t begin,
                                std::uint32_t end) noexcept {
        const std::optional<Role> made = make_role(transfer, tile, begin, end);
        if (made) {
            request_.roles[role] = *made;
        }
        return made.has_value();
    }

    const Topology& topology_;
    std::span<const Transfer> transfers_;
    PlannedRequest& request_;
};

}  // namespace

std::expected<PlannedRequest, CompileError> plan_request(const Topology& topology, std::span<const Transfer> transfers,
                                                         unsigned threads) {
    PlannedRequest request;
    request.tile_count = topology.tile_count();
    request.first_role = Buffer<std::size_t>(transfers.size() + 1);
    std::size_t roles = 0;
    for (std::size_t index = 0; index < transfers.size(); ++index) {
        request.first_role[index] = roles;
        roles += 1 + transfers[index].receivers.size();
    }
    request.first_role[transfers.size()] = roles;
    request.roles = Buffer<Role>(roles);
    request.rows = Buffer<RowBody>(roles);
    request.send_start = Buffer<std::uint16_t>(transfers.size());
    request.rows_end = Buffer<std::uint32_t>(transfers.size());

    // Each range of transfers reports its first refused transfer; the earliest is asked
    // again for its refusal.
    std::atomic<std::size_t> first_refused{NONE};
    parallel_ranges(threads, transfers.size(), [&](std::size_t begin, std::size_t end) {
        Planner planner(topology, transfers, request);
        const std::size_t refused = planner.plan_range(begin, end);
        std::size_t seen = first_refused.load();
        while (refused < seen && !first_refused.compare_exchange_weak(seen, refused)) {
        }
    });
    if (const std::size_t refused = first_refused.load(); refused != NONE) {
        return refusal<PlannedRequest>(Planner(topology, transfers, request).refusal_of(refused));
    }
    return request;
}

}  // namespace vandrel::detail::compile
