// Planning a request: every transfer through the multicast planner and the address
// patches, and the span each of its rows holds.
#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>

#include "model.hpp"
#include "parallel.hpp"

namespace vandrel::detail::compile {
namespace {

// Send and receive ranges must end at or below this byte address.
constexpr std::uint64_t MEMORY_END = 0x100000;

// No transfer refused.
constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

[[nodiscard]] bool range_fits(std::uint32_t address, std::uint32_t count) noexcept {
    return std::uint64_t{address} + std::uint64_t{4} * count <= MEMORY_END;
}

// Cycles from the start of a row to its first send word (a sender row's start).
[[nodiscard]] std::uint32_t cycles_before_send(const ExchangeRow& row) noexcept {
    std::uint32_t cycles = 0;
    for (std::size_t slot = 0; slot < row.size() && !is_send(row[slot]); ++slot) {
        cycles += instruction_advance(row[slot]);
    }
    return cycles;
}

// The advance of a row's first timed word: for a receiver row, the end of its XPIC wait.
[[nodiscard]] std::uint32_t first_advance(const ExchangeRow& row) noexcept {
    std::uint32_t advance = 0;
    for (std::size_t slot = 0; slot < row.size() && advance == 0; ++slot) {
        advance = instruction_advance(row[slot]);
    }
    return advance;
}

// The event horizon of a planned row: its advances never add up past 32 bits.
[[nodiscard]] std::uint32_t row_horizon(const ExchangeRow& row) noexcept {
    std::uint32_t cycles = 0;
    for (const std::uint32_t word : row) {
        cycles += instruction_advance(word);
    }
    return cycles;
}

class Planner {
public:
    Planner(const Topology& topology, std::span<const Transfer> transfers, PlannedRequest& request) noexcept
        : topology_(topology), transfers_(transfers), request_(request) {}

    // Plans transfers [begin, end); the first one refused, or NONE.
    std::size_t plan_range(std::size_t begin, std::size_t end) {
        std::vector<std::uint16_t> tiles;
        for (std::size_t index = begin; index < end; ++index) {
            if (plan_one(index, tiles)) {
                return index;
            }
        }
        return NONE;
    }

    // Why transfer `index` is refused (it is: it was refused before).
    CompileError refusal_of(std::size_t index) {
        std::vector<std::uint16_t> tiles;
        return plan_one(index, tiles)
            .value_or(CompileError::Plan{static_cast<std::uint32_t>(index), ExchangeError::ReceiverSet{}});
    }

private:
    std::optional<CompileError> plan_one(std::size_t index, std::vector<std::uint16_t>& tiles) {
        const Transfer& transfer = transfers_[index];
        const auto transfer_id = static_cast<std::uint32_t>(index);
        tiles.clear();
        for (const Receive& receive : transfer.receivers) {
            tiles.push_back(receive.tile);
        }
        Result<MulticastPlan> plan = topology_.multicast(transfer.sender, tiles, transfer.count, 0);
        if (!plan) {
            return CompileError::Plan{transfer_id, plan.error()};
        }
        if (const Status patched = patch_sender_address(plan->sender, transfer.send_address); !patched) {
            return CompileError::Plan{transfer_id, patched.error()};
        }
        for (std::size_t receiver = 0; receiver < tiles.size(); ++receiver) {
            const Status patched =
                patch_receiver_address(plan->receivers[receiver], transfer.receivers[receiver].address);
            if (!patched) {
                return CompileError::Plan{transfer_id, patched.error()};
            }
        }
        for (const std::uint32_t earlier : transfer.after) {
            if (earlier >= transfers_.size() || earlier == index) {
                return CompileError::After{transfer_id, earlier};
            }
        }
        if (!range_fits(transfer.send_address, transfer.count)) {
            return CompileError::AddressRange{transfer_id, transfer.sender, transfer.send_address, transfer.count};
        }
        for (const Receive& receive : transfer.receivers) {
            if (!range_fits(receive.address, transfer.count)) {
                return CompileError::AddressRange{transfer_id, receive.tile, receive.address, transfer.count};
            }
        }
        if (!record(index, *plan)) {
            return CompileError::Plan{transfer_id, ExchangeError::Schedule{messages::EXCHANGE_ROW_RETURN}};
        }
        return std::nullopt;
    }

    // The spans: a sender holds its tile from the cycle before its send word to its row's
    // end, a receiver from its receive cycle (the end of its first XPIC wait, less one) to
    // its row's end; positions are cycles + 1. False when a row is not of the planners'
    // shape (more body words than a row body keeps, or a span too long to hold).
    [[nodiscard]] bool record(std::size_t index, const MulticastPlan& plan) noexcept {
        const Transfer& transfer = transfers_[index];
        const auto transfer_id = static_cast<std::uint32_t>(index);
        std::size_t role = request_.first_role[index];
        // The planners' sender row always holds a send word and every receiver row opens
        // with its XPIC wait.
        const std::uint32_t start = cycles_before_send(plan.sender);
        const std::uint32_t sender_end = row_horizon(plan.sender);
        bool fits = request_.rows[role].keep(plan.sender) &&
                    set_role(role, transfer_id, transfer.sender, start, sender_end + 1);
        request_.send_start[index] = static_cast<std::uint16_t>(start);
        std::uint32_t rows_end = sender_end;
        for (std::size_t receiver = 0; receiver < plan.receivers.size(); ++receiver) {
            ++role;
            const ExchangeRow& row = plan.receivers[receiver];
            const std::uint32_t end = row_horizon(row);
            fits = fits && request_.rows[role].keep(row) &&
                   set_role(role, transfer_id, transfer.receivers[receiver].tile, first_advance(row), end + 1);
            rows_end = std::max(rows_end, end);
        }
        request_.rows_end[index] = rows_end;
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

namespace vandrel::detail::compile {

TileRoles group_roles(const PlannedRequest& request) {
    TileRoles grouped;
    grouped.first.assign(request.tile_count + 1, 0);
    for (const Role& role : request.roles) {
        ++grouped.first[role.tile + 1];
    }
    for (std::size_t tile = 0; tile < request.tile_count; ++tile) {
        grouped.first[tile + 1] += grouped.first[tile];
    }
    grouped.ids = Buffer<std::uint32_t>(request.roles.size());
    std::vector<std::size_t> cursor(grouped.first.begin(), grouped.first.end() - 1);
    for (std::size_t role = 0; role < request.roles.size(); ++role) {
        grouped.ids[cursor[request.roles[role].tile]++] = static_cast<std::uint32_t>(role);
    }
    return grouped;
}

}  // namespace vandrel::detail::compile
