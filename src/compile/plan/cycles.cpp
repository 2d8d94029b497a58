// Cycles of orderings. The orderings are difference constraints between offsets; a cycle
// of them fits when its lags add up to zero or less (an in-place swap: each send ends
// before the other's words land). The transfers of each cycle that fits are laid out
// around each other once (the least offsets the orderings allow, then apart where two of
// their spans would share a tile's cycle) and placed as one; a cycle whose lags add up
// to more is refused.
#include "cycles.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <tuple>

#include "../model/refusal.hpp"
#include "longest_paths.hpp"

namespace vandrel::detail::compile {
namespace {

// The orderings of `all` within the strongly connected set `members`, each member's in
// the order of `all`.
std::vector<Ordering> inner_orderings(std::span<const std::uint32_t> members, const Orderings& all,
                                      const Components& found) {
    std::vector<Ordering> inner;
    for (const std::uint32_t from : members) {
        for (std::size_t slot = all.first_successor[from]; slot < all.first_successor[from + 1]; ++slot) {
            if (found.component_of[all.successors[slot]] == found.component_of[from]) {
                inner.push_back(Ordering{from, all.successors[slot], all.lags[slot]});
            }
        }
    }
    return inner;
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
    // its spans share a tile's cycle, the earlier-beginning one ordered first, again.
    std::vector<std::int64_t> value(count, 0);
    SetPaths paths(count);
    std::vector<std::optional<std::vector<std::uint32_t>>> refused(found.members.size());
    for (std::size_t set = 0; set < found.members.size(); ++set) {
        const std::vector<std::uint32_t>& members = found.members[set];
        std::vector<Ordering> inner = inner_orderings(members, all, found);
        const std::size_t given = inner.size();
        // Every cycle of a set whose lags are all above zero adds up to more (an after
        // cycle): the shortest through its lowest transfer is named.
        if (std::all_of(inner.begin(), inner.end(), [](const Ordering& edge) { return edge.lag > 0; })) {
            refused[set] = paths.cycle_through_lowest(members, inner);
            continue;
        }
        if (std::optional<std::vector<std::uint32_t>> cycle = paths.settle(members, inner, value)) {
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
            for (std::size_t k = 1; k < held.size() && !apart; ++k) {
                if (held[k].tile == held[k - 1].tile && held[k].begin < held[k - 1].end) {
                    const Held& first = held[k - 1];
                    const Held& second = held[k];
                    apart = Ordering{first.transfer, second.transfer,
                                     (first.end - value[first.transfer]) - (second.begin - value[second.transfer])};
                }
            }
            if (!apart) {
                break;
            }
            if (added == most || apart->from == apart->to) {
                refused[set] = paths.cycle_through_lowest(members, std::span(inner).first(given));
                break;
            }
            inner.push_back(*apart);
            if (paths.settle(members, inner, value)) {
                refused[set] = paths.cycle_through_lowest(members, std::span(inner).first(given));
                break;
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
                return refusal<Condensed>(CompileError::OrderCycle{
                    paths.cycle_through_lowest(members_of[group], inner_orderings(members_of[group], all, found))});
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
