// Heads and tails of the transfers under their orderings: the earliest offset each may
// take, and how far past its offset the exchange must run at least.
#include "heads_and_tails.hpp"

#include <algorithm>
#include <span>

#include "longest_paths.hpp"

namespace vandrel::detail::compile {

HeadsAndTails heads_and_tails(const PlannedRequest& request, const Orderings& all, const Components& found) {
    const std::size_t count = request.transfer_count();
    HeadsAndTails made;
    made.head.assign(count, 0);
    made.tail.assign(count, 0);
    for (std::size_t transfer = 0; transfer < count; ++transfer) {
        for (const Role& role : request.roles_of(transfer)) {
            made.tail[transfer] = std::max<std::int64_t>(made.tail[transfer], std::int64_t{role.begin} + role.length);
        }
    }
    if (all.empty()) {
        return made;
    }
    // Sets of transfers, sinks first: the tails settle in that order, the heads in the
    // other; within a set (a cycle that fits) until nothing rises.
    const auto relax_tail = [&](std::uint32_t node) {
        bool raised = false;
        for (std::size_t slot = all.first_successor[node]; slot < all.first_successor[node + 1]; ++slot) {
            const std::int64_t through = all.lags[slot] + made.tail[all.successors[slot]];
            if (through > made.tail[node]) {
                made.tail[node] = through;
                raised = true;
            }
        }
        return raised;
    };
    const auto relax_head = [&](std::uint32_t node) {
        bool raised = false;
        for (std::size_t slot = all.first_predecessor[node]; slot < all.first_predecessor[node + 1]; ++slot) {
            const std::int64_t through = made.head[all.predecessors[slot]] + all.predecessor_lags[slot];
            if (through > made.head[node]) {
                made.head[node] = through;
                raised = true;
            }
        }
        return raised;
    };
    // A set's members are contiguous in sink_first. A lone transfer is relaxed once; a set
    // of more (a cycle that fits) takes what comes from outside it, then settles within
    // itself by longest paths, which reach the same least values as rounds until nothing
    // rises, in time close to linear in the set.
    SetPaths paths(count);
    std::vector<std::uint32_t> members;
    std::vector<Ordering> inner;
    const auto sweep = [&](auto relax, bool sinks_first) {
        const std::size_t n = found.sink_first.size();
        std::size_t at = 0;
        while (at < n) {
            std::size_t end = at;
            const std::uint32_t component = found.component_of[found.sink_first[sinks_first ? at : n - 1 - at]];
            while (end < n && found.component_of[found.sink_first[sinks_first ? end : n - 1 - end]] == component) {
                ++end;
            }
            members.clear();
            for (std::size_t k = at; k < end; ++k) {
                const std::uint32_t member = found.sink_first[sinks_first ? k : n - 1 - k];
                relax(member);
                members.push_back(member);
            }
            at = end;
            if (members.size() == 1) {
                continue;
            }
            std::sort(members.begin(), members.end());
            // Tails rise against the orderings (a transfer's tail through what follows it),
            // heads along them.
            inner.clear();
            for (const std::uint32_t from : members) {
                for (std::size_t slot = all.first_successor[from]; slot < all.first_successor[from + 1]; ++slot) {
                    const std::uint32_t to = all.successors[slot];
                    if (found.component_of[to] == component) {
                        inner.push_back(sinks_first ? Ordering{to, from, all.lags[slot]}
                                                    : Ordering{from, to, all.lags[slot]});
                    }
                }
            }
            // The set fits (its cycles were checked before): no cycle raises itself.
            (void)paths.settle(members, inner, sinks_first ? std::span(made.tail) : std::span(made.head));
        }
    };
    sweep(relax_tail, true);
    sweep(relax_head, false);
    return made;
}

}  // namespace vandrel::detail::compile
