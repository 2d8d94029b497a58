// Exchanges laid out by hand, for the verifier's tests and benchmarks, with nothing of the
// compiler's placement: each transfer in request order at the earliest offset at which
// its spans (the timing model in vandrel/compile.hpp) begin after everything already laid
// on their tiles and its send begins after the rows of every transfer it is after. The
// memory rules are not considered: a request that reuses a buffer orders its transfers
// with `after`, as the two request shapes here do.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vandrel/compile.hpp"

namespace hand {

using vandrel::Receive;
using vandrel::Transfer;

/// A laid out exchange, and per transfer the cycle at which its last row ends.
struct Layout {
    vandrel::CompiledExchange exchange;
    std::vector<std::uint64_t> rows_end;
};

/// Lays `transfers` out; nothing when a planner or patch refuses a transfer, an `after`
/// names a transfer that is not earlier in the request, or the exchange would end past
/// cycle 0xFFFFFFFF.
inline std::optional<Layout> lay_out(const vandrel::Topology& topology, std::span<const Transfer> transfers) {
    using namespace vandrel;
    struct Row {
        ExchangeRow words;
        std::uint32_t offset;
    };
    std::vector<std::vector<Row>> rows(topology.tile_count());  // per tile, in time order
    std::vector<std::int64_t> tile_end(topology.tile_count(), 0);
    Layout layout;
    TimedTransfer timed;
    for (std::size_t index = 0; index < transfers.size(); ++index) {
        const Transfer& t = transfers[index];
        if (!time_transfer(topology, transfers, static_cast<std::uint32_t>(index), timed)) {
            return std::nullopt;
        }
        // The spans at offset 0 and their rows.
        struct Span {
            std::uint16_t tile;
            std::int64_t begin;
            std::int64_t end;
            const ExchangeRow* row;
        };
        const std::int64_t send = timed.send_start;
        std::vector<Span> spans;
        for (std::size_t k = 0; k < timed.spans.size(); ++k) {
            const RoleSpan& span = timed.spans[k];
            spans.push_back(
                Span{span.tile, span.begin, span.end, k == 0 ? &timed.rows.sender : &timed.rows.receivers[k - 1]});
        }
        std::int64_t offset = 0;
        for (const Span& span : spans) {
            offset = std::max(offset, tile_end[span.tile] - span.begin);
        }
        for (const std::uint32_t earlier : t.after) {
            if (earlier >= index) {
                return std::nullopt;
            }
            offset = std::max(offset, static_cast<std::int64_t>(layout.rows_end[earlier]) - send);
        }
        std::int64_t end = 0;
        for (const Span& span : spans) {
            tile_end[span.tile] = offset + span.end;
            end = std::max(end, offset + span.end);
            rows[span.tile].push_back(Row{*span.row, static_cast<std::uint32_t>(offset)});
        }
        if (end > 0xFFFFFFFF) {
            return std::nullopt;
        }
        layout.rows_end.push_back(static_cast<std::uint64_t>(end));
        layout.exchange.send_cycles.push_back(static_cast<std::uint32_t>(offset + send));
    }
    const auto horizon = static_cast<std::uint32_t>(*std::max_element(tile_end.begin(), tile_end.end()));
    layout.exchange.horizon = horizon;
    for (std::size_t tile = 0; tile < rows.size(); ++tile) {
        if (rows[tile].empty()) {
            continue;
        }
        PlanProgramBuilder builder;
        for (const Row& row : rows[tile]) {
            if (!builder.append_scheduled_row_at(row.words, row.offset)) {
                return std::nullopt;
            }
        }
        Result<std::vector<std::uint32_t>> words = std::move(builder).finish(horizon);
        const auto logical = static_cast<std::uint16_t>(tile);
        layout.exchange.programs.push_back(TileProgram{logical, *topology.physical(logical), *std::move(words)});
    }
    return layout;
}

/// Tile 1 sends one word into a buffer of tile 0; then tile 0 sends that buffer to tile 2
/// `sends` times, each into its own place there and each after the send before it (the
/// first after the receive): every send is ordered behind the receive through the chain.
inline std::vector<Transfer> send_chain(std::uint32_t sends) {
    constexpr std::uint32_t BUFFER = 0x40000;
    std::vector<Transfer> transfers{Transfer{1, 1, 0x20000, {{0, BUFFER}}, {}}};
    for (std::uint32_t k = 1; k <= sends; ++k) {
        transfers.push_back(Transfer{0, 1, BUFFER, {{2, 0x80000 + 4 * (k - 1)}}, {k - 1}});
    }
    return transfers;
}

/// A relay pipeline along tiles 0 .. tiles - 1: tile 0 sends `batches` batches of `count`
/// words, and every other tile receives each batch into one buffer, forwards it to the
/// next tile after its receive (the last keeps it), and receives the next batch into the
/// same buffer only after it forwarded the last. Batch b's transfer into tile t (1 <= t <
/// tiles) is transfer b * (tiles - 1) + t - 1.
inline std::vector<Transfer> relay_pipeline(std::uint16_t tiles, std::uint32_t batches, std::uint32_t count) {
    constexpr std::uint32_t BUFFER = 0x40000;
    const std::uint32_t stages = tiles - 1U;
    const auto index = [&](std::uint32_t batch, std::uint32_t tile) { return batch * stages + tile - 1; };
    std::vector<Transfer> transfers;
    transfers.reserve(std::size_t{batches} * stages);
    for (std::uint32_t batch = 0; batch < batches; ++batch) {
        for (std::uint32_t tile = 1; tile < tiles; ++tile) {
            Transfer t{static_cast<std::uint16_t>(tile - 1),
                       count,
                       tile == 1 ? 0x20000U : BUFFER,
                       {{static_cast<std::uint16_t>(tile), BUFFER}},
                       {}};
            if (tile > 1) {
                t.after.push_back(index(batch, tile - 1));  // forwards what it received
            }
            if (batch > 0 && tile + 1 < tiles) {
                t.after.push_back(index(batch - 1, tile + 1));  // the last batch has left
            }
            transfers.push_back(std::move(t));
        }
    }
    return transfers;
}

}  // namespace hand
