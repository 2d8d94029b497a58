// Cycles of orderings. The orderings are difference constraints between offsets; a cycle
// of them fits when its lags add up to zero or less (an in-place swap: each send ends
// before the other's words land). The transfers of each cycle that fits are laid out
// around each other once (the least offsets the orderings allow, then apart where two of
// their spans would share a tile's cycle, one pair at a time, the earlier-beginning span
// first where the cycle leaves room and the other where only that fits) and placed as one;
// a cycle whose lags add up to more is refused, and so is one that leaves no room to set
// a pair apart either way.
#include "cycles.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <tuple>

#include "../model/refusal.hpp"

namespace vandrel::detail::compile {
namespace {

// Longest paths within one strongly connected set, from `value` as it stands: each
// member's value rises to its predecessor's plus the lag while that raises it. Returns a
// cycle whose lags add up to more than zero (from its lowest member, each ordered before
// the next), or nothing when the values settle.
std::optional<std::vector<std::uint32_t>> settle(std::span<const std::uint32_t> members,
                                                 std::span<const Ordering> edges, std::vector<std::int64_t>& value,
                                                 std::vector<std::uint32_t>& parent) {
    std::uint32_t last_raised = UNSEEN;
    for (std::size_t round = 0; round <= members.size(); ++round) {
        last_raised = UNSEEN;
        for (const Ordering& edge : edges) {
            if (value[edge.from] + edge.lag > value[edge.to]) {
                value[edge.to] = value[edge.from] + edge.lag;
                parent[edge.to] = edge.from;
                last_raised = edge.to;
            }
        }
        if (last_raised == UNSEEN) {
            return std::nullopt;
        }
    }
    // Still rising after as many rounds as members: following the raises back from the
    // last one raised leads into a cycle that raises itself.
    std::uint32_t node = last_raised;
    for (std::size_t step = 0; step < members.size(); ++step) {
        node = parent[node];
    }
    std::vector<std::uint32_t> cycle{node};
    for (std::uint32_t at = parent[node]; at != node; at = parent[at]) {
        cycle.push_back(at);
    }
    std::reverse(cycle.begin(), cycle.end());
    std::rotate(cycle.begin(), std::min_element(cycle.begin(), cycle.end()), cycle.end());
    return cycle;
}

// A cycle through the lowest member of a strongly connected set, along its orderings.
std::vector<std::uint32_t> some_cycle(std::span<const std::uint32_t> members, const Orderings& orderings) {
    const std::uint32_t start = members.front();
    std::vector<std::uint32_t> came_from(orderings.first_successor.size(), UNSEEN);
    std::vector<std::uint32_t> frontier{start};
    const auto member = [&](std::uint32_t t) { return std::binary_search(members.begin(), members.end(), t); };
    for (std::size_t at = 0; at < frontier.size(); ++at) {
        const std::uint32_t node = frontier[at];
        for (std::size_t slot = orderings.first_successor[node]; slot < orderings.first_successor[node + 1]; ++slot) {
            const std::uint32_t next = orderings.successors[slot];
            if (next == start) {
                std::vector<std::uint32_t> cycle{node};
                while (cycle.back() != start) {
                    cycle.push_back(came_from[cycle.back()]);
                }
                std::reverse(cycle.begin(), cycle.end());
                return cycle;
            }
            if (member(next) && came_from[next] == UNSEEN) {
                came_from[next] = node;
                frontier.push_back(next);
            }
        }
    }
    return {start};
}

}  // namespace

std::expected<Condensed, CompileError> condense(const PlannedRequest& request, std::span<const Ordering> edges,
                                                const Orderings& all, const Components& found) {
    const std::size_t count = request.transfer_count();
    Condensed condensed;
    if (found.members.empty()) {
        return condensed;  // no cycle: the request is placed under `all` as it is
    }
    // Each cycle set laid out: the least offsets its orderings allow, then, where two of
    // its spans share a tile's cycle, the earlier-beginning one ordered first (or, where the
    // cycle leaves no room for that, the other), again.
    std::vector<std::int64_t> value(count, 0);
    std::vector<std::uint32_t> parent(count, UNSEEN);
    std::vector<std::optional<std::vector<std::uint32_t>>> refused(found.members.size());
    for (std::size_t set = 0; set < found.members.size(); ++set) {
        const std::vector<std::uint32_t>& members = found.members[set];
        std::vector<Ordering> inner;
        for (const std::uint32_t from : members) {
            for (std::size_t slot = all.first_successor[from]; slot < all.first_successor[from + 1]; ++slot) {
                if (found.component_of[all.successors[slot]] == found.component_of[from]) {
                    inner.push_back(Ordering{from, all.successors[slot], all.lags[slot]});
                }
            }
        }
        if (std::optional<std::vector<std::uint32_t>> cycle = settle(members, inner, value, parent)) {
            refused[set] = std::move(cycle);
            continue;
        }
        struct Held {
            std::uint16_t tile;
            std::int64_t begin;
            std::int64_t end;
            std::uint32_t transfer;
        };
        std::vector<Held> held;
        std::vector<std::int64_t> saved;
        // Every added ordering separates two spans for good: at most one per pair.
        const std::size_t most = members.size() * members.size();
        for (std::size_t added = 0;; ++added) {
            held.clear();
            for (const std::uint32_t member : members) {
                for (const Role& role : request.roles_of(member)) {
                    held.push_back(
                        Held{role.tile, value[member] + role.begin, value[member] + role.begin + role.length, member});
                }
            }
            std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
                return std::tie(a.tile, a.begin, a.transfer) < std::tie(b.tile, b.begin, b.transfer);
            });
            std::optional<Ordering> apart;
            std::optional<Ordering> other_way;
            for (std::size_t k = 1; k < held.size() && !apart; ++k) {
                if (held[k].tile == held[k - 1].tile && held[k].begin < held[k - 1].end) {
                    const Held& first = held[k - 1];
                    const Held& second = held[k];
                    apart = Ordering{first.transfer, second.transfer,
                                     (first.end - value[first.transfer]) - (second.begin - value[second.transfer])};
                    other_way = Ordering{second.transfer, first.transfer,
                                         (second.end - value[second.transfer]) - (first.begin - value[first.transfer])};
                }
            }
            if (!apart) {
                break;
            }
            if (added == most || apart->from == apart->to) {
                refused[set] = some_cycle(members, all);
                break;
            }
            saved.clear();
            for (const std::uint32_t member : members) {
                saved.push_back(value[member]);
            }
            inner.push_back(*apart);
            if (settle(members, inner, value, parent)) {
                // The cycle leaves no room for the earlier-beginning span to come first; the
                // other may fit first, from the values as they stood.
                for (std::size_t k = 0; k < members.size(); ++k) {
                    value[members[k]] = saved[k];
                }
                inner.back() = *other_way;
                if (settle(members, inner, value, parent)) {
                    refused[set] = some_cycle(members, all);
                    break;
                }
            }
        }
    }
    // The cycle with the lowest transfer is named.
    std::optional<std::vector<std::uint32_t>> named;
    for (std::optional<std::vector<std::uint32_t>>& cycle : refused) {
        if (cycle && (!named || cycle->front() < named->front())) {
            named = std::move(cycle);
        }
    }
    if (named) {
        return refusal<Condensed>(CompileError::OrderCycle{std::move(*named)});
    }

    // Groups numbered by their lowest transfer; a transfer outside every cycle is a group
    // of its own.
    condensed.grouped = true;
    condensed.group_of.assign(count, UNSEEN);
    condensed.relative.assign(count, 0);
    std::vector<std::uint32_t> set_of_component(count, UNSEEN);
    for (std::size_t set = 0; set < found.members.size(); ++set) {
        set_of_component[found.component_of[found.members[set].front()]] = static_cast<std::uint32_t>(set);
    }
    std::uint32_t groups = 0;
    std::vector<std::uint32_t> first_member;
    for (std::uint32_t transfer = 0; transfer < count; ++transfer) {
        if (condensed.group_of[transfer] != UNSEEN) {
            continue;
        }
        const std::uint32_t set = set_of_component[found.component_of[transfer]];
        if (set == UNSEEN) {
            condensed.group_of[transfer] = groups++;
            first_member.push_back(transfer);
            continue;
        }
        const std::vector<std::uint32_t>& members = found.members[set];
        std::int64_t least = std::numeric_limits<std::int64_t>::max();
        for (const std::uint32_t member : members) {
            least = std::min(least, value[member]);
        }
        for (const std::uint32_t member : members) {
            condensed.group_of[member] = groups;
            condensed.relative[member] = value[member] - least;
        }
        first_member.push_back(transfer);
        ++groups;
    }
    // Each group's roles: per tile, the span from the first cycle any member holds there
    // to the last.
    std::vector<std::vector<std::uint32_t>> members_of(groups);
    for (std::uint32_t transfer = 0; transfer < count; ++transfer) {
        members_of[condensed.group_of[transfer]].push_back(transfer);
    }
    std::vector<Role> roles;
    std::vector<std::size_t> first_role(groups + 1, 0);
    struct Hull {
        std::uint16_t tile;
        std::int64_t begin;
        std::int64_t end;
    };
    std::vector<Hull> hulls;
    for (std::uint32_t group = 0; group < groups; ++group) {
        first_role[group] = roles.size();
        hulls.clear();
        for (const std::uint32_t member : members_of[group]) {
            for (const Role& role : request.roles_of(member)) {
                const std::int64_t begin = condensed.relative[member] + role.begin;
                const std::int64_t end = begin + role.length;
                auto hull =
                    std::find_if(hulls.begin(), hulls.end(), [&](const Hull& h) { return h.tile == role.tile; });
                if (hull == hulls.end()) {
                    hulls.push_back(Hull{role.tile, begin, end});
                } else {
                    hull->begin = std::min(hull->begin, begin);
                    hull->end = std::max(hull->end, end);
                }
            }
        }
        for (const Hull& hull : hulls) {
            const std::optional<Role> made = make_role(group, hull.tile, static_cast<std::uint32_t>(hull.begin),
                                                       static_cast<std::uint32_t>(hull.end));
            if (!made || hull.end > std::numeric_limits<std::uint32_t>::max()) {
                // A cycle laid out longer than a span can hold.
                return refusal<Condensed>(CompileError::OrderCycle{some_cycle(members_of[group], all)});
            }
            roles.push_back(*made);
        }
    }
    first_role[groups] = roles.size();
    PlannedRequest& problem = condensed.problem;
    problem.tile_count = request.tile_count;
    problem.first_role = Buffer<std::size_t>(groups + 1);
    std::copy(first_role.begin(), first_role.end(), problem.first_role.begin());
    problem.roles = Buffer<Role>(roles.size());
    std::copy(roles.begin(), roles.end(), problem.roles.begin());
    problem.send_start = Buffer<std::uint16_t>(groups);
    problem.rows_end = Buffer<std::uint32_t>(groups);
    std::fill(problem.send_start.begin(), problem.send_start.end(), std::uint16_t{0});
    std::fill(problem.rows_end.begin(), problem.rows_end.end(), std::uint32_t{0});
    std::vector<Ordering> between;
    for (const Ordering& edge : edges) {
        const std::uint32_t from = condensed.group_of[edge.from];
        const std::uint32_t to = condensed.group_of[edge.to];
        if (from != to) {
            between.push_back(
                Ordering{from, to, condensed.relative[edge.from] + edge.lag - condensed.relative[edge.to]});
        }
    }
    condensed.orderings = index_orderings(groups, between);
    return condensed;
}

}  // namespace vandrel::detail::compile
