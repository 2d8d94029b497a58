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
#include <set>
#include <tuple>
#include <utility>

#include "../model/refusal.hpp"
#include "longest_paths.hpp"

namespace vandrel::detail::compile {
namespace {

// A cycle that fits is laid out by raising its members apart where their spans meet. Its
// work, the raises and the spans they move, is at most this much per role of the set and
// this much more before the cycle is refused.
constexpr std::uint64_t LAYOUT_WORK_PER_ROLE = 8;
constexpr std::uint64_t LAYOUT_WORK = std::uint64_t{1} << 17U;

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

// The spans a strongly connected set holds, tile by tile, at its members' values, and the
// first two that share a tile's cycle: on the lowest such tile, the first span that
// begins before the one before it ends. Kept up to date span by span as members rise.
class SetLayout {
public:
    SetLayout(const PlannedRequest& request, std::span<const std::uint32_t> members,
              std::span<const std::int64_t> value)
        : members_(members) {
        first_held_.assign(members.size() + 1, 0);
        for (std::size_t k = 0; k < members.size(); ++k) {
            for (const Role& role : request.roles_of(members[k])) {
                held_.push_back(Held{value[members[k]] + role.begin, role.tile, role.begin, role.length});
                tiles_.push_back(role.tile);
            }
            first_held_[k + 1] = held_.size();
        }
        std::sort(tiles_.begin(), tiles_.end());
        tiles_.erase(std::unique(tiles_.begin(), tiles_.end()), tiles_.end());
        slots_.resize(tiles_.size());
        for (Held& held : held_) {
            held.slot =
                static_cast<std::uint32_t>(std::lower_bound(tiles_.begin(), tiles_.end(), held.tile) - tiles_.begin());
        }
        for (std::size_t k = 0; k < members.size(); ++k) {
            for (std::size_t at = first_held_[k]; at < first_held_[k + 1]; ++at) {
                insert(held_[at].slot, span_of(held_[at], members[k]));
            }
        }
        for (std::uint32_t slot = 0; slot < slots_.size(); ++slot) {
            note(slot);
        }
    }

    // The two orderings that put the first two spans sharing a cycle apart: the earlier-
    // beginning one first, and the other way round; nothing when no two spans share one.
    [[nodiscard]] std::optional<std::pair<Ordering, Ordering>> first_overlap() const {
        if (overlapping_.empty()) {
            return std::nullopt;
        }
        const Slot& slot = slots_[*overlapping_.begin()];
        const auto second = slot.spans.find(*slot.inside.begin());
        const auto first = std::prev(second);
        const auto after = [](const Span& earlier, const Span& later) {
            return Ordering{earlier.transfer, later.transfer,
                            std::int64_t{earlier.offset} + (earlier.end - earlier.begin) - std::int64_t{later.offset}};
        };
        return std::pair{after(*first, *second), after(*second, *first)};
    }

    // The spans of the members of `moved` at their values now; how many spans moved.
    std::size_t update(std::span<const std::uint32_t> moved, std::span<const std::int64_t> value) {
        std::size_t spans = 0;
        for (const std::uint32_t transfer : moved) {
            const auto k = static_cast<std::size_t>(std::lower_bound(members_.begin(), members_.end(), transfer) -
                                                    members_.begin());
            for (std::size_t at = first_held_[k]; at < first_held_[k + 1]; ++at) {
                Held& held = held_[at];
                const std::int64_t begin = value[transfer] + held.offset;
                if (begin == held.begin) {
                    continue;
                }
                erase(held.slot, span_of(held, transfer));
                held.begin = begin;
                insert(held.slot, span_of(held, transfer));
                note(held.slot);
                ++spans;
            }
        }
        return spans;
    }

    // How many roles the set holds.
    [[nodiscard]] std::size_t roles() const noexcept { return held_.size(); }

private:
    // A span on a tile, ordered by where it begins, then by transfer.
    struct Span {
        std::int64_t begin;
        std::uint32_t transfer;
        std::uint16_t offset;  // the role's begin, relative to its transfer's offset
        std::int64_t end;
        friend bool operator<(const Span& a, const Span& b) noexcept {
            return std::tie(a.begin, a.transfer) < std::tie(b.begin, b.transfer);
        }
    };
    // The spans on one tile.
    struct Slot {
        std::set<Span> spans;
        std::set<Span> inside;  // the spans that begin before the one before them ends
    };
    // One role of a member: where its span begins now.
    struct Held {
        std::int64_t begin;
        std::uint16_t tile;
        std::uint16_t offset;
        std::uint16_t length;
        std::uint32_t slot = 0;
    };

    [[nodiscard]] static Span span_of(const Held& held, std::uint32_t transfer) noexcept {
        return Span{held.begin, transfer, held.offset, held.begin + held.length};
    }

    // Whether `later` begins inside `earlier`, recorded.
    static void judge(Slot& slot, std::set<Span>::const_iterator earlier, std::set<Span>::const_iterator later) {
        if (later->begin < earlier->end) {
            slot.inside.insert(*later);
        } else {
            slot.inside.erase(*later);
        }
    }

    void insert(std::uint32_t index, const Span& span) {
        Slot& slot = slots_[index];
        const auto at = slot.spans.insert(span).first;
        if (at != slot.spans.begin()) {
            judge(slot, std::prev(at), at);
        }
        if (const auto after = std::next(at); after != slot.spans.end()) {
            judge(slot, at, after);
        }
    }

    void erase(std::uint32_t index, const Span& span) {
        Slot& slot = slots_[index];
        slot.inside.erase(span);
        const auto after = slot.spans.erase(slot.spans.find(span));
        if (after == slot.spans.end()) {
            return;
        }
        if (after == slot.spans.begin()) {
            slot.inside.erase(*after);
        } else {
            judge(slot, std::prev(after), after);
        }
    }

    // Whether the tile now holds two spans that share a cycle.
    void note(std::uint32_t slot) {
        if (slots_[slot].inside.empty()) {
            overlapping_.erase(slot);
        } else {
            overlapping_.insert(slot);
        }
    }

    std::span<const std::uint32_t> members_;
    std::vector<Held> held_;               // member by member, in the order of their roles
    std::vector<std::size_t> first_held_;  // per member, into held_
    std::vector<std::uint16_t> tiles_;     // the tiles the set holds, in increasing order
    std::vector<Slot> slots_;              // per tile of tiles_
    std::set<std::uint32_t> overlapping_;  // the slots holding two spans that share a cycle
};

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
        // Every added ordering separates two spans for good: at most one per pair. Each
        // raises a value, and what it raises may raise others round the set, each moving
        // its spans: the layout gives up past an amount of that work linear in the set's
        // roles. Where the cycle leaves no room for the earlier-beginning span to come
        // first, the other may fit first: the set is settled again from its least values
        // with the orderings added so far and that one (each such try counted as work
        // over the whole set).
        const std::size_t most = members.size() * members.size();
        SetLayout layout(request, members, value);
        const std::uint64_t budget = paths.raises() + LAYOUT_WORK_PER_ROLE * layout.roles() + LAYOUT_WORK;
        std::uint64_t moved = 0;
        std::vector<Ordering> added_orderings;
        std::uint64_t earlier_raises = 0;  // of the settles before the last
        for (std::size_t added = 0;; ++added) {
            const std::optional<std::pair<Ordering, Ordering>> apart = layout.first_overlap();
            if (!apart) {
                break;
            }
            const auto [earlier_first, other_way] = *apart;
            bool fits = added < most && earlier_first.from != earlier_first.to;
            if (fits && paths.add(earlier_first, value)) {
                std::vector<Ordering> again = inner;
                again.insert(again.end(), added_orderings.begin(), added_orderings.end());
                again.push_back(other_way);
                for (const std::uint32_t member : members) {
                    value[member] = 0;
                }
                moved += layout.roles() + again.size();
                earlier_raises += paths.raises();
                fits = moved <= budget && !paths.settle(members, again, value);
                if (fits) {
                    added_orderings.push_back(other_way);
                    layout = SetLayout(request, members, value);
                }
            } else if (fits) {
                added_orderings.push_back(earlier_first);
                moved += layout.update(paths.raised(), value);
            }
            if (!fits || earlier_raises + paths.raises() + moved > budget) {
                refused[set] = paths.cycle_through_lowest(members, inner);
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
