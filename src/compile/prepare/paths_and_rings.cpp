// Paths and rings: when no tile holds more than two spans and no transfer shares tiles
// with more than two others, the transfers form paths and rings (a shift, a ring shift, a
// transpose, whose permutation is a set of rings), and the only choice on each shared
// tile is which of its two spans comes first. Walked along a path, the orders point one
// way or the other; a schedule's longest chain of waits runs along a stretch of orders
// that all point the same way, so the shortest schedule is found transfer by transfer,
// keeping per step the pairs (wait carried into the stretch, longest chain so far) that
// no other pair beats in both. A ring is cut at a transfer that starts a stretch both
// ways, each cut in turn, as far as a shorter schedule could still have its first such
// transfer (a stretch is no longer than the horizon allows, so not far).
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "paths_and_rings.hpp"

namespace vandrel::detail::compile {
namespace {

// A step keeps at most this many pairs per direction of its last order; past it the result
// is still a schedule, but no longer known to be the shortest (never seen: the pairs a
// step keeps number a handful).
constexpr std::size_t MOST_KEPT = 64;

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// Two spans of one tile, of the transfers a and b.
struct Link {
    std::uint32_t a_role;
    std::uint32_t b_role;
};

// A path of transfers as the search walks it: node k and node k + 1 share link k's tile.
// `ahead[k]` is the least offset of node k + 1 past node k's when node k's span there
// comes first; `behind[k]` the least offset of node k past node k + 1's when it comes
// second.
struct Walk {
    std::vector<std::uint32_t> nodes;
    std::vector<std::int64_t> ahead;
    std::vector<std::int64_t> behind;
};

// One kept pair: the wait carried (the earliest offset of the node, on a stretch pointing
// ahead; the longest chain from the node to an end behind it, on one pointing back), the
// longest chain so far, and how it was reached.
struct Kept {
    std::int64_t carried;
    std::int64_t longest;
    std::uint32_t parent;  // index of the pair it came from, NONE at the first node
    bool forward;          // the order of the link that led here points ahead
};

struct Walked {
    std::int64_t longest;
    std::vector<std::uint8_t> forward;  // per link
    bool exact;
};

// Keeps of `pairs` those no other beats in both: sorted by what they carry, each with a
// shorter chain than all before it; at most MOST_KEPT (false when some were dropped).
bool keep_best(std::vector<Kept>& pairs) {
    std::sort(pairs.begin(), pairs.end(), [](const Kept& x, const Kept& y) {
        return std::pair{x.carried, x.longest} < std::pair{y.carried, y.longest};
    });
    std::size_t kept = 0;
    for (const Kept& pair : pairs) {
        if (kept == 0 || pair.longest < pairs[kept - 1].longest) {
            pairs[kept++] = pair;
        }
    }
    pairs.resize(kept);
    if (kept <= MOST_KEPT) {
        return true;
    }
    // The shortest chains so far are the last ones.
    pairs.erase(pairs.begin(), pairs.end() - static_cast<std::ptrdiff_t>(MOST_KEPT));
    return false;
}

// The shortest schedule of `walk` (`ends` per transfer: where its last span ends past its
// offset; every offset 0 or more). A `cut` ring's first transfer, which is also its last,
// starts stretches both ways: its first link points ahead and its last one back.
Walked walk_shortest(const Walk& walk, std::span<const std::int64_t> ends, bool cut) {
    const std::size_t links = walk.ahead.size();
    const std::int64_t end0 = ends[walk.nodes[0]];
    // Per step its pairs: forward-last ones then backward-last ones.
    std::vector<std::vector<Kept>> steps(links + 1);
    steps[0] = {Kept{0, end0, NONE, true}, Kept{end0, end0, NONE, false}};
    bool exact = true;
    std::vector<Kept> ahead_pairs;
    std::vector<Kept> behind_pairs;
    for (std::size_t link = 0; link < links; ++link) {
        const std::int64_t end_a = ends[walk.nodes[link]];
        const std::int64_t end_b = ends[walk.nodes[link + 1]];
        const bool may_ahead = !cut || link + 1 < links;
        const bool may_behind = !cut || link > 0;
        ahead_pairs.clear();
        behind_pairs.clear();
        const std::vector<Kept>& from = steps[link];
        for (std::uint32_t index = 0; index < from.size(); ++index) {
            const Kept& pair = from[index];
            if (may_ahead) {
                // A stretch pointing ahead goes on, or starts here at offset 0.
                const std::int64_t carried =
                    std::max<std::int64_t>(0, (pair.forward ? pair.carried : 0) + walk.ahead[link]);
                ahead_pairs.push_back({carried, std::max(pair.longest, carried + end_b), index, true});
            }
            if (may_behind) {
                // A stretch pointing back goes on, or starts at node `link`, which ends it.
                const std::int64_t carried = std::max(end_b, (pair.forward ? end_a : pair.carried) + walk.behind[link]);
                behind_pairs.push_back({carried, std::max(pair.longest, carried), index, false});
            }
        }
        exact = keep_best(ahead_pairs) && exact;
        exact = keep_best(behind_pairs) && exact;
        std::vector<Kept>& to = steps[link + 1];
        to = ahead_pairs;
        to.insert(to.end(), behind_pairs.begin(), behind_pairs.end());
    }
    // Never empty: only a cut ring's first and last links are forced, and a ring has two.
    const std::vector<Kept>& final_pairs = steps[links];
    std::uint32_t best = 0;
    for (std::uint32_t index = 1; index < final_pairs.size(); ++index) {
        if (final_pairs[index].longest < final_pairs[best].longest) {
            best = index;
        }
    }
    Walked walked{final_pairs[best].longest, std::vector<std::uint8_t>(links), exact};
    for (std::size_t step = links; step > 0; --step) {
        const Kept& pair = steps[step][best];
        walked.forward[step - 1] = pair.forward ? 1 : 0;
        best = pair.parent;
    }
    return walked;
}

// The earliest offsets of `walk` with its links ordered as `forward` says.
void place_walk(const Walk& walk, std::span<const std::uint8_t> forward, Offsets& offsets) {
    const std::size_t links = walk.ahead.size();
    std::vector<std::int64_t> from_behind(links + 1, 0);
    std::vector<std::int64_t> from_ahead(links + 1, 0);
    for (std::size_t link = 0; link < links; ++link) {
        from_behind[link + 1] =
            forward[link] != 0 ? std::max<std::int64_t>(0, from_behind[link] + walk.ahead[link]) : 0;
    }
    for (std::size_t link = links; link > 0; --link) {
        from_ahead[link - 1] =
            forward[link - 1] == 0 ? std::max<std::int64_t>(0, from_ahead[link] + walk.behind[link - 1]) : 0;
    }
    for (std::size_t node = 0; node <= links; ++node) {
        offsets[walk.nodes[node]] = std::max(from_behind[node], from_ahead[node]);
    }
}

// Puts `value` in the first free place of `pair`; false when both are taken.
bool add_to_pair(std::array<std::uint32_t, 2>& pair, std::uint32_t value) {
    for (std::uint32_t& place : pair) {
        if (place == NONE) {
            place = value;
            return true;
        }
    }
    return false;
}

// `ring` (its nodes ending with the first again) as a path from its transfer `at` round to
// the same transfer again.
void cut_at(const Walk& ring, std::size_t at, Walk& cut) {
    const auto from = static_cast<std::ptrdiff_t>(at);
    cut.nodes.assign(ring.nodes.begin() + from, ring.nodes.end() - 1);
    cut.nodes.insert(cut.nodes.end(), ring.nodes.begin(), ring.nodes.begin() + from + 1);
    cut.ahead.assign(ring.ahead.begin() + from, ring.ahead.end());
    cut.ahead.insert(cut.ahead.end(), ring.ahead.begin(), ring.ahead.begin() + from);
    cut.behind.assign(ring.behind.begin() + from, ring.behind.end());
    cut.behind.insert(cut.behind.end(), ring.behind.begin(), ring.behind.begin() + from);
}

// How many cuts, at the ring's transfers 0, 1, ..., leave no schedule shorter than
// `horizon` untried. A schedule in which none of the first w transfers starts stretches
// both ways has its orders, from the link before transfer 0 to the one after transfer
// w - 1, point ahead some a times and then back: the cuts suffice once each such split
// holds a chain as long as `horizon` on one side or the other. Its chains only grow as a
// stretch takes more links, so the split to beat is the most links from the start that
// can point ahead with a shorter chain.
std::size_t cuts_needed(const Walk& ring, std::span<const std::int64_t> ends, std::int64_t horizon) {
    const std::size_t length = ring.ahead.size();
    // Link `at` of the sequence that starts with the one before transfer 0; link k joins
    // transfers k and k + 1.
    const auto link_at = [&](std::size_t at) { return (at + length - 1) % length; };
    std::size_t ahead = 0;
    std::int64_t carried = 0;
    for (; ahead <= length; ++ahead) {
        const std::size_t link = link_at(ahead);
        carried = std::max<std::int64_t>(0, carried + ring.ahead[link]);
        if (carried + ends[ring.nodes[link + 1]] >= horizon) {
            break;
        }
    }
    if (ahead > length) {
        return length;
    }
    std::int64_t back = ends[ring.nodes[link_at(ahead)]];
    for (std::size_t last = ahead; last < length; ++last) {
        const std::size_t link = link_at(last);
        back = std::max(ends[ring.nodes[link + 1]], back + ring.behind[link]);
        if (back >= horizon) {
            return std::max<std::size_t>(last, 1);
        }
    }
    return length;
}

}  // namespace

std::optional<PathsAndRings> paths_and_rings(const PlannedRequest& problem, const Orderings& orderings,
                                             Budget& budget) {
    const std::size_t count = problem.transfer_count();
    if (!orderings.empty() || count == 0) {
        return std::nullopt;
    }
    // Each tile's spans: at most two.
    std::vector<std::array<std::uint32_t, 2>> on_tile(problem.tile_count, {NONE, NONE});
    for (std::uint32_t role = 0; role < problem.roles.size(); ++role) {
        if (!add_to_pair(on_tile[problem.roles[role].tile], role)) {
            return std::nullopt;  // a third span
        }
    }
    // Each transfer's links: at most two.
    std::vector<Link> links;
    std::vector<std::array<std::uint32_t, 2>> links_of(count, {NONE, NONE});
    for (const auto& held : on_tile) {
        if (held[1] == NONE) {
            continue;
        }
        const auto link = static_cast<std::uint32_t>(links.size());
        links.push_back({held[0], held[1]});
        for (const std::uint32_t role : held) {
            if (!add_to_pair(links_of[problem.roles[role].transfer], link)) {
                return std::nullopt;  // a third link
            }
        }
    }
    if (!budget.take(problem.roles.size())) {
        return std::nullopt;
    }
    std::vector<std::int64_t> ends(count, 0);
    for (std::size_t transfer = 0; transfer < count; ++transfer) {
        for (const Role& role : problem.roles_of(transfer)) {
            ends[transfer] = std::max<std::int64_t>(ends[transfer], std::int64_t{role.begin} + role.length);
        }
    }
    const std::uint64_t budget_before = budget.left() + problem.roles.size();
    PathsAndRings schedule{Offsets(count), true, 0};
    std::fill(schedule.offsets.begin(), schedule.offsets.end(), 0);
    std::vector<std::uint8_t> walked(count, 0);
    Walk walk;
    // Walks from `start` along links, never back over the last one, until an end or
    // `start` again; the walk's nodes end with `start` again for a ring.
    const auto walk_from = [&](std::uint32_t start) {
        std::uint32_t came_by = NONE;
        walk.nodes.assign(1, start);
        walk.ahead.clear();
        walk.behind.clear();
        walked[start] = 1;
        std::uint32_t node = start;
        for (;;) {
            const auto& of = links_of[node];
            std::uint32_t link = NONE;
            if (of[0] != came_by && of[0] != NONE) {
                link = of[0];
            } else if (of[1] != came_by) {
                link = of[1];
            }
            if (link == NONE) {
                return;
            }
            const bool a_here = problem.roles[links[link].a_role].transfer == node;
            const Role& here = problem.roles[a_here ? links[link].a_role : links[link].b_role];
            const Role& there = problem.roles[a_here ? links[link].b_role : links[link].a_role];
            walk.ahead.push_back(std::int64_t{here.begin} + here.length - there.begin);
            walk.behind.push_back(std::int64_t{there.begin} + there.length - here.begin);
            node = there.transfer;
            walk.nodes.push_back(node);
            if (node == start) {
                return;
            }
            walked[node] = 1;
            came_by = link;
        }
    };
    // Paths first, each from one end.
    for (std::uint32_t transfer = 0; transfer < count; ++transfer) {
        if (walked[transfer] == 0 && links_of[transfer][1] == NONE) {
            walk_from(transfer);
            if (walk.ahead.empty()) {
                continue;  // shares no tile: offset 0
            }
            const Walked best = walk_shortest(walk, ends, false);
            schedule.shortest = schedule.shortest && best.exact;
            place_walk(walk, best.forward, schedule.offsets);
        }
    }
    // Then rings, each cut at a transfer that starts a stretch both ways.
    Walk cut;
    for (std::uint32_t transfer = 0; transfer < count; ++transfer) {
        if (walked[transfer] != 0) {
            continue;
        }
        walk_from(transfer);
        const std::size_t length = walk.ahead.size();
        const bool one_way_impossible = std::accumulate(walk.ahead.begin(), walk.ahead.end(), std::int64_t{0}) > 0 &&
                                        std::accumulate(walk.behind.begin(), walk.behind.end(), std::int64_t{0}) > 0;
        std::optional<Walked> best;
        std::size_t best_cut = 0;
        std::size_t reach = length;
        for (std::size_t at = 0; at < reach; ++at) {
            if (!budget.take(2 * length)) {
                schedule.shortest = false;
                break;
            }
            cut_at(walk, at, cut);
            Walked tried = walk_shortest(cut, ends, true);
            if (!best || tried.longest < best->longest) {
                best = std::move(tried);
                best_cut = at;
                reach = std::min(reach, cuts_needed(walk, ends, best->longest));
            }
        }
        if (!best) {
            return std::nullopt;  // no cut paid for: this ring has no orders chosen
        }
        // A ring whose orders can all point one way has a schedule that no cut covers.
        schedule.shortest = schedule.shortest && best->exact && one_way_impossible;
        cut_at(walk, best_cut, cut);
        place_walk(cut, best->forward, schedule.offsets);
    }
    schedule.cost = budget_before - budget.left();
    return schedule;
}

}  // namespace vandrel::detail::compile
