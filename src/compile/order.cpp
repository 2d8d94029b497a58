// The memory rules and the orderings between transfers: overlapping receives are refused,
// a send of a range that an unordered transfer writes on the same tile is ordered before
// that receive, and the orderings (with `after`) must leave an order to run them in.
#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>

#include "model.hpp"
#include "parallel.hpp"

namespace vandrel::detail::compile {
namespace {

// The byte range a role reads (a send) or writes (a receive) on its tile.
struct Range {
    std::uint32_t begin;
    std::uint32_t end;
};

// Ranges end at or below 0x100000: the request has been checked.
[[nodiscard]] Range range_of(std::span<const Transfer> transfers, const PlannedRequest& request, std::uint32_t role) {
    const std::uint32_t transfer = request.roles[role].transfer;
    const Transfer& t = transfers[transfer];
    const std::size_t receiver = role - request.first_role[transfer];
    const std::uint32_t address = receiver == 0 ? t.send_address : t.receivers[receiver - 1].address;
    return Range{address, address + 4 * t.count};
}

// A send of one transfer that reads a range another transfer writes on the same tile.
struct Conflict {
    std::uint32_t sender;    // the sending transfer
    std::uint32_t receiver;  // the receiving transfer
    std::uint32_t role;      // the receiving role
};

// True when `ancestor` is reachable from `transfer` through `after` lists.
class AfterChains {
public:
    explicit AfterChains(std::span<const Transfer> transfers) : transfers_(transfers), seen_(transfers.size(), 0) {}

    [[nodiscard]] bool ordered_behind(std::uint32_t transfer, std::uint32_t ancestor) {
        ++stamp_;
        stack_.assign(1, transfer);
        seen_[transfer] = stamp_;
        while (!stack_.empty()) {
            const std::uint32_t current = stack_.back();
            stack_.pop_back();
            for (const std::uint32_t earlier : transfers_[current].after) {
                if (earlier == ancestor) {
                    return true;
                }
                if (seen_[earlier] != stamp_) {
                    seen_[earlier] = stamp_;
                    stack_.push_back(earlier);
                }
            }
        }
        return false;
    }

private:
    std::span<const Transfer> transfers_;
    std::vector<std::uint32_t> seen_;
    std::vector<std::uint32_t> stack_;
    std::uint32_t stamp_ = 0;
};

struct Edge {
    std::uint32_t from;
    std::uint32_t to;
    std::int64_t lag;
};

// Compressed adjacency of the edges, by `from` (successors) or by `to` (predecessors).
void build_adjacency(std::size_t transfer_count, std::span<const Edge> edges, bool by_from,
                     std::vector<std::size_t>& first, std::vector<std::uint32_t>& others,
                     std::vector<std::int64_t>& lags) {
    first.assign(transfer_count + 1, 0);
    for (const Edge& edge : edges) {
        ++first[(by_from ? edge.from : edge.to) + 1];
    }
    for (std::size_t index = 0; index < transfer_count; ++index) {
        first[index + 1] += first[index];
    }
    others.resize(edges.size());
    lags.resize(edges.size());
    std::vector<std::size_t> cursor(first.begin(), first.end() - 1);
    for (const Edge& edge : edges) {
        const std::size_t slot = cursor[by_from ? edge.from : edge.to]++;
        others[slot] = by_from ? edge.to : edge.from;
        lags[slot] = edge.lag;
    }
}

// A cycle among the transfers that a topological walk could not reach, each ordered
// before the next, from its lowest index.
std::vector<std::uint32_t> find_cycle(const Orderings& orderings, std::span<const std::uint32_t> remaining_in) {
    const std::size_t count = remaining_in.size();
    std::size_t start = 0;
    while (remaining_in[start] == 0) {
        ++start;
    }
    // Walk back through unreached predecessors (each unreached transfer has one) until a
    // transfer repeats.
    std::vector<std::size_t> position(count, std::numeric_limits<std::size_t>::max());
    std::vector<std::uint32_t> walk;
    auto current = static_cast<std::uint32_t>(start);
    while (position[current] == std::numeric_limits<std::size_t>::max()) {
        position[current] = walk.size();
        walk.push_back(current);
        std::uint32_t next = std::numeric_limits<std::uint32_t>::max();
        for (std::size_t slot = orderings.first_predecessor[current]; slot < orderings.first_predecessor[current + 1];
             ++slot) {
            const std::uint32_t predecessor = orderings.predecessors[slot];
            if (remaining_in[predecessor] != 0) {
                next = std::min(next, predecessor);
            }
        }
        current = next;
    }
    std::vector<std::uint32_t> cycle(walk.begin() + static_cast<std::ptrdiff_t>(position[current]), walk.end());
    // The walk went from each transfer to one ordered before it.
    std::reverse(cycle.begin(), cycle.end());
    std::rotate(cycle.begin(), std::min_element(cycle.begin(), cycle.end()), cycle.end());
    return cycle;
}

}  // namespace

std::expected<Orderings, CompileError> order_transfers(std::span<const Transfer> transfers,
                                                       const PlannedRequest& request, const TileRoles& by_tile,
                                                       unsigned threads) {
    const std::size_t tile_count = request.tile_count;
    // Per tile: its receives, by address, must not overlap; every send meets the receives
    // that overlap its range.
    std::optional<CompileError> overlap;
    std::uint16_t overlap_tile = std::numeric_limits<std::uint16_t>::max();
    std::vector<std::vector<Conflict>> conflicts(tile_count);
    std::mutex found;
    parallel_ranges(
        threads, tile_count,
        [&](std::size_t begin, std::size_t end) {
            struct Written {
                Range range;
                std::uint32_t transfer;
                std::uint32_t role;
            };
            std::vector<Written> written;
            for (std::size_t tile = begin; tile < end; ++tile) {
                const std::span<const std::uint32_t> roles = by_tile.of(tile);
                written.clear();
                for (const std::uint32_t role : roles) {
                    if (!request.is_sender(role)) {
                        written.push_back(
                            Written{range_of(transfers, request, role), request.roles[role].transfer, role});
                    }
                }
                std::sort(written.begin(), written.end(), [](const Written& a, const Written& b) {
                    return a.range.begin != b.range.begin ? a.range.begin < b.range.begin : a.transfer < b.transfer;
                });
                for (std::size_t k = 1; k < written.size(); ++k) {
                    if (written[k].range.begin < written[k - 1].range.end) {
                        const std::uint32_t a = written[k - 1].transfer;
                        const std::uint32_t b = written[k].transfer;
                        const std::scoped_lock lock(found);
                        if (tile < overlap_tile) {
                            overlap_tile = static_cast<std::uint16_t>(tile);
                            overlap = CompileError::ReceiveOverlap{overlap_tile, std::min(a, b), std::max(a, b)};
                        }
                        return;
                    }
                }
                for (const std::uint32_t send : roles) {
                    if (!request.is_sender(send)) {
                        continue;
                    }
                    const Range read = range_of(transfers, request, send);
                    // Receives are disjoint and sorted: those overlapping the send are a run.
                    auto hit = std::partition_point(written.begin(), written.end(),
                                                    [&](const Written& w) { return w.range.end <= read.begin; });
                    for (; hit != written.end() && hit->range.begin < read.end; ++hit) {
                        conflicts[tile].push_back(Conflict{request.roles[send].transfer, hit->transfer, hit->role});
                    }
                }
            }
        },
        1);
    if (overlap) {
        return refusal<Orderings>(std::move(*overlap));
    }

    std::vector<Edge> edges;
    for (std::size_t index = 0; index < transfers.size(); ++index) {
        for (const std::uint32_t earlier : transfers[index].after) {
            // All rows of the earlier transfer end before this one's send begins.
            edges.push_back(Edge{earlier, static_cast<std::uint32_t>(index),
                                 std::int64_t{request.rows_end[earlier]} - std::int64_t{request.send_start[index]}});
        }
    }
    AfterChains chains(transfers);
    for (const std::vector<Conflict>& on_tile : conflicts) {
        for (const Conflict& conflict : on_tile) {
            if (chains.ordered_behind(conflict.sender, conflict.receiver)) {
                continue;  // the send forwards what that receive brought
            }
            // The send ends (offset + start + count) at or before the receive cycle
            // (offset + span begin - 1).
            const std::int64_t send_end =
                std::int64_t{request.send_start[conflict.sender]} + transfers[conflict.sender].count;
            const std::int64_t receive_cycle =
                std::int64_t{request.roles[conflict.role].begin} - POSITION_OF_CYCLE_ZERO;
            edges.push_back(Edge{conflict.sender, conflict.receiver, send_end - receive_cycle});
        }
    }

    Orderings orderings;
    if (edges.empty()) {
        return orderings;
    }
    build_adjacency(transfers.size(), edges, true, orderings.first_successor, orderings.successors, orderings.lags);
    build_adjacency(transfers.size(), edges, false, orderings.first_predecessor, orderings.predecessors,
                    orderings.predecessor_lags);

    // Every transfer must be reachable by a topological walk; what is left holds a cycle.
    std::vector<std::uint32_t> remaining_in(transfers.size());
    std::vector<std::uint32_t> ready;
    for (std::size_t index = 0; index < transfers.size(); ++index) {
        remaining_in[index] =
            static_cast<std::uint32_t>(orderings.first_predecessor[index + 1] - orderings.first_predecessor[index]);
        if (remaining_in[index] == 0) {
            ready.push_back(static_cast<std::uint32_t>(index));
        }
    }
    std::size_t reached = 0;
    while (!ready.empty()) {
        const std::uint32_t current = ready.back();
        ready.pop_back();
        ++reached;
        for (std::size_t slot = orderings.first_successor[current]; slot < orderings.first_successor[current + 1];
             ++slot) {
            if (--remaining_in[orderings.successors[slot]] == 0) {
                ready.push_back(orderings.successors[slot]);
            }
        }
    }
    if (reached != transfers.size()) {
        return std::unexpected(CompileError::OrderCycle{find_cycle(orderings, remaining_in)});
    }
    return orderings;
}

}  // namespace vandrel::detail::compile
