// Timing: one transfer through the multicast planner and the address patches, and the
// span each of its rows holds. Every consumer of spans takes them from here.
#include "vandrel/compile.hpp"

namespace vandrel {
namespace {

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

// A refusal, built in place (a std::unexpected made on the way trips GCC 12's
// maybe-uninitialized analysis of the error's vector alternative).
[[nodiscard]] std::expected<void, CompileError> refused(CompileError&& error) {
    return std::expected<void, CompileError>(std::unexpect, std::move(error));
}

// A planned row is a few thousand cycles long at most.
[[nodiscard]] std::int32_t cycles(std::uint32_t value) noexcept { return static_cast<std::int32_t>(value); }

}  // namespace

std::expected<void, CompileError> time_transfer(const Topology& topology, std::span<const Transfer> transfers,
                                                std::uint32_t index, TimedTransfer& timed) {
    if (index >= transfers.size()) {
        return refused(CompileError::After{index, index});
    }
    const Transfer& transfer = transfers[index];
    // The planner takes the receiving tiles; the spans vector lends its memory for them.
    std::vector<RoleSpan>& spans = timed.spans;
    spans.resize(transfer.receivers.size() + 1);
    thread_local std::vector<std::uint16_t> tiles;
    tiles.clear();
    for (const Receive& receive : transfer.receivers) {
        tiles.push_back(receive.tile);
    }
    Result<MulticastPlan> plan = topology.multicast(transfer.sender, tiles, transfer.count, 0);
    if (!plan) {
        return refused(CompileError::Plan{index, plan.error()});
    }
    if (const Status patched = patch_sender_address(plan->sender, transfer.send_address); !patched) {
        return refused(CompileError::Plan{index, patched.error()});
    }
    for (std::size_t receiver = 0; receiver < tiles.size(); ++receiver) {
        const Status patched = patch_receiver_address(plan->receivers[receiver], transfer.receivers[receiver].address);
        if (!patched) {
            return refused(CompileError::Plan{index, patched.error()});
        }
    }
    for (const std::uint32_t earlier : transfer.after) {
        if (earlier >= transfers.size() || earlier == index) {
            return refused(CompileError::After{index, earlier});
        }
    }
    if (!range_fits(transfer.send_address, transfer.count)) {
        return refused(CompileError::AddressRange{index, transfer.sender, transfer.send_address, transfer.count});
    }
    for (const Receive& receive : transfer.receivers) {
        if (!range_fits(receive.address, transfer.count)) {
            return refused(CompileError::AddressRange{index, receive.tile, receive.address, transfer.count});
        }
    }
    // A sender holds its tile from the cycle before its send word (a send may not begin
    // at or before time already used) to its row's end; a receiver from its receive cycle
    // (its first XPIC wait ends one cycle later) to its row's end.
    timed.send_start = cycles_before_send(plan->sender);
    timed.rows_end = row_horizon(plan->sender);
    spans[0] = RoleSpan{transfer.sender, cycles(timed.send_start) - 1, cycles(timed.rows_end)};
    for (std::size_t receiver = 0; receiver < tiles.size(); ++receiver) {
        const ExchangeRow& row = plan->receivers[receiver];
        const std::uint32_t end = row_horizon(row);
        spans[receiver + 1] = RoleSpan{tiles[receiver], cycles(first_advance(row)) - 1, cycles(end)};
        timed.rows_end = std::max(timed.rows_end, end);
    }
    timed.rows = std::move(*plan);
    return {};
}

std::expected<TimedTransfer, CompileError> time_transfer(const Topology& topology, std::span<const Transfer> transfers,
                                                         std::uint32_t index) {
    TimedTransfer timed;
    if (std::expected<void, CompileError> made = time_transfer(topology, transfers, index, timed); !made) {
        return std::expected<TimedTransfer, CompileError>(std::unexpect, std::move(made.error()));
    }
    return timed;
}

}  // namespace vandrel
