// Longest paths within one strongly connected set of orderings, by label correcting with
// subtree disassembly: a cycle that raises itself is found when it closes, not after as
// many rounds as the set has members.
#include "longest_paths.hpp"

#include <algorithm>

#include "components.hpp"

namespace vandrel::detail::compile {

// Only local_ is sized by the number of transfers; the other arrays are sized to each set as it is
// taken up, so a small set costs little however many transfers there are.
SetPaths::SetPaths(std::size_t count, std::optional<std::uint64_t> most_raises)
    : local_(count, UNSEEN), most_raises_(most_raises) {}

void SetPaths::index(std::span<const std::uint32_t> members, std::span<const Ordering> edges) {
    // The numbers of the previous set are cleared through its own span, so this must come before
    // members_ is replaced, and that span must still be valid here.
    release();
    members_ = members;
    const std::size_t n = members.size();
    for (std::size_t k = 0; k < n; ++k) {
        local_[members[k]] = static_cast<std::uint32_t>(k);
    }
    // Counts go in one place late, so that the running sum turns them into starts: members with 2,
    // 0 and 1 orderings out give 0, 2, 0, 1, then 0, 2, 2, 3, and the last entry is the total.
    first_.assign(n + 1, 0);
    for (const Ordering& edge : edges) {
        ++first_[local_[edge.from] + 1];
    }
    for (std::size_t k = 0; k < n; ++k) {
        first_[k + 1] += first_[k];
    }
    to_.resize(edges.size());
    lag_.resize(edges.size());
    // The cursors advance as slots fill, while first_ stays as it is to bound the ranges read
    // later.
    cursor_.assign(first_.begin(), first_.end() - 1);
    for (const Ordering& edge : edges) {
        const std::size_t slot = cursor_[local_[edge.from]]++;
        to_[slot] = local_[edge.to];
        lag_[slot] = edge.lag;
    }
    // Orderings added later go into linked lists beside the packed arrays, where an insertion
    // would shift the slots and starts of later members.
    first_added_.assign(n, UNSEEN);
    next_added_.clear();
    added_to_.clear();
    added_lag_.clear();
}

void SetPaths::release() noexcept {
    for (const std::uint32_t member : members_) {
        local_[member] = UNSEEN;
    }
    members_ = {};
}

template <class Visit>
void SetPaths::for_each_ordering(std::uint32_t node, Visit&& visit) const {
    for (std::size_t slot = first_[node]; slot < first_[node + 1]; ++slot) {
        if (!visit(to_[slot], lag_[slot])) {
            return;
        }
    }
    for (std::uint32_t added = first_added_[node]; added != UNSEEN; added = next_added_[added]) {
        if (!visit(added_to_[added], added_lag_[added])) {
            return;
        }
    }
}

std::vector<std::uint32_t> SetPaths::as_transfers(std::vector<std::uint32_t> local) const {
    for (std::uint32_t& at : local) {
        at = members_[at];
    }
    // Rotating keeps who precedes whom, where sorting would not: 7, 3, 5 becomes 3, 5, 7.
    std::rotate(local.begin(), std::min_element(local.begin(), local.end()), local.end());
    return local;
}

std::vector<std::uint32_t> SetPaths::cycle_through_lowest(std::span<const std::uint32_t> members,
                                                          std::span<const Ordering> edges) {
    index(members, edges);
    const std::size_t n = members.size();
    // Breadth first from the lowest member: the first ordering back to it closes a
    // shortest cycle.
    std::vector<std::uint32_t>& came_from = parent_;
    // The search borrows the tree's and the queue's storage, so the raises of a set settled before
    // are lost and it cannot take another ordering afterwards.
    came_from.assign(n, UNSEEN);
    std::vector<std::uint32_t>& frontier = queue_;
    frontier.assign(1, 0);
    std::vector<std::uint32_t> cycle;
    for (std::size_t at = 0; at < frontier.size() && cycle.empty(); ++at) {
        const std::uint32_t node = frontier[at];
        for (std::size_t slot = first_[node]; slot < first_[node + 1]; ++slot) {
            const std::uint32_t next = to_[slot];
            if (next == 0) {
                // Member 0 is never given a predecessor, since an ordering into it ends the
                // search, so the walk back stops there. With orderings 0 to 2, 2 to 1 and 1 to 0
                // it collects 1, 2, then 0, reversed to 0, 2, 1. An ordering from 0 to itself
                // gives 0 alone.
                for (std::uint32_t back = node; back != 0; back = came_from[back]) {
                    cycle.push_back(back);
                }
                cycle.push_back(0);
                std::reverse(cycle.begin(), cycle.end());
                break;
            }
            if (came_from[next] == UNSEEN) {
                came_from[next] = node;
                frontier.push_back(next);
            }
        }
    }
    if (cycle.empty()) {
        cycle.push_back(0);  // not strongly connected: the lowest member alone
    }
    std::vector<std::uint32_t> named = as_transfers(std::move(cycle));
    release();
    return named;
}

std::optional<std::vector<std::uint32_t>> SetPaths::settle(std::span<const std::uint32_t> members,
                                                           std::span<const Ordering> edges,
                                                           std::span<std::int64_t> value) {
    index(members, edges);
    const auto n = static_cast<std::uint32_t>(members.size());
    label_.resize(n);
    for (std::uint32_t k = 0; k < n; ++k) {
        label_[k] = value[members[k]];
    }
    parent_.assign(n, UNSEEN);
    first_child_.assign(n, UNSEEN);
    next_sibling_.assign(n, UNSEEN);
    previous_sibling_.assign(n, UNSEEN);
    // The starting values may break an ordering out of any member, so all are queued once, which
    // fills the ring exactly.
    waiting_.assign(n, 1);
    active_.assign(n, 1);
    rose_.assign(n, 0);
    raised_.clear();
    queue_.resize(n);
    for (std::uint32_t k = 0; k < n; ++k) {
        queue_[k] = k;
    }
    head_ = 0;
    queued_ = n;
    raised_total_ = 0;
    return run(value);
}

std::optional<std::vector<std::uint32_t>> SetPaths::add(const Ordering& edge, std::span<std::int64_t> value) {
    const std::uint32_t from = local_[edge.from];
    const std::uint32_t to = local_[edge.to];
    added_to_.push_back(to);
    added_lag_.push_back(edge.lag);
    // The former head of the list must be saved as the successor before the next statement
    // overwrites it.
    next_added_.push_back(first_added_[from]);
    first_added_[from] = static_cast<std::uint32_t>(added_to_.size() - 1);
    for (const std::uint32_t member : raised_) {
        rose_[local_[member]] = 0;
    }
    raised_.clear();
    // Every other ordering held when the set settled: only this one can raise a value.
    const std::int64_t through = label_[from] + edge.lag;
    // Equality already satisfies the ordering. On this return raised() is empty, as it was cleared
    // above.
    if (through <= label_[to]) {
        return std::nullopt;
    }
    // The raise is made directly instead of queueing `from`, whose other orderings still hold; the
    // search then starts from `to` alone.
    if (std::optional<std::vector<std::uint32_t>> cycle = raise(from, to, through, value)) {
        return cycle;
    }
    return run(value);
}

std::optional<std::vector<std::uint32_t>> SetPaths::raise(std::uint32_t node, std::uint32_t next, std::int64_t through,
                                                          std::span<std::int64_t> value) {
    // The descendants of `next` into walked_, stopping at `node`.
    walked_.clear();
    // An ordering from a member to itself that raises it is a cycle of one.
    bool below = next == node;
    for (std::uint32_t at = first_child_[next]; at != UNSEEN && !below;) {
        if (at == node) {
            below = true;
            break;
        }
        walked_.push_back(at);
        if (first_child_[at] != UNSEEN) {
            at = first_child_[at];
            continue;
        }
        // Climbs to the nearest ancestor with a sibling left to visit. The test against `next`
        // comes first, because the siblings of `next` lie outside its subtree.
        while (at != next && next_sibling_[at] == UNSEEN) {
            at = parent_[at];
        }
        at = at == next ? UNSEEN : next_sibling_[at];
    }
    if (below) {
        // The raises from `next` down to `node`, and the ordering back, add up to more
        // than zero.
        std::vector<std::uint32_t> local;
        // In the tree a label equals its parent's plus the lag between them, so the lags from
        // `next` down to `node` sum to the difference of their labels. With labels 0 and 5 and a
        // lag of -3 back, `through` is 2, above 0, and the cycle adds up to 2.
        for (std::uint32_t at = node; at != next; at = parent_[at]) {
            local.push_back(at);
        }
        local.push_back(next);
        std::reverse(local.begin(), local.end());
        return as_transfers(std::move(local));
    }
    // The subtree below `next` rises with it: out of the tree, and not scanned until
    // raised again.
    for (const std::uint32_t at : walked_) {
        // The sibling links may stay stale: they are read only while a member has a parent, and
        // linking it again rewrites both.
        parent_[at] = UNSEEN;
        first_child_[at] = UNSEEN;
        // Its queue entry, if there is one, stays and is skipped when its turn comes. Nothing is
        // missed: if `next` rises from 4 to 6 and a child stands at 7 through a lag of 3, scanning
        // `next` offers 9 and makes the child active again.
        active_[at] = 0;
    }
    first_child_[next] = UNSEEN;
    // Unlinking must precede linking under `node`, which can be the same parent when two orderings
    // join the same pair with different lags.
    if (const std::uint32_t above = parent_[next]; above != UNSEEN) {
        if (previous_sibling_[next] == UNSEEN) {
            first_child_[above] = next_sibling_[next];
        } else {
            next_sibling_[previous_sibling_[next]] = next_sibling_[next];
        }
        if (next_sibling_[next] != UNSEEN) {
            previous_sibling_[next_sibling_[next]] = previous_sibling_[next];
        }
    }
    parent_[next] = node;
    previous_sibling_[next] = UNSEEN;
    next_sibling_[next] = first_child_[node];
    if (first_child_[node] != UNSEEN) {
        previous_sibling_[first_child_[node]] = next;
    }
    first_child_[node] = next;
    label_[next] = through;
    value[members_[next]] = through;
    ++raised_total_;
    if (rose_[next] == 0) {
        rose_[next] = 1;
        raised_.push_back(members_[next]);
    }
    active_[next] = 1;
    // A member already waiting keeps its place, so the ring never holds more than one entry per
    // member. With 4 members, head_ at 3 and 2 queued, the new entry goes to slot 5 % 4 = 1.
    if (waiting_[next] == 0) {
        waiting_[next] = 1;
        queue_[(head_ + queued_) % queue_.size()] = next;
        ++queued_;
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint32_t>> SetPaths::run(std::span<std::int64_t> value) {
    const std::size_t n = members_.size();
    // First-in, first-out label correcting raises labels at most members x orderings
    // times when no cycle raises itself.
    const std::uint64_t most_raises = most_raises_.value_or(std::uint64_t{n} * (to_.size() + added_to_.size() + 1));
    // This count restarts with each search, while raised_total_ runs on through later additions.
    raises_ = 0;
    std::optional<std::vector<std::uint32_t>> cycle;
    while (queued_ > 0 && !cycle) {
        const std::uint32_t node = queue_[head_];
        head_ = head_ + 1 == n ? 0 : head_ + 1;
        --queued_;
        // Cleared even for a member about to be skipped; otherwise a later raise would take it for
        // queued and it would never be scanned.
        waiting_[node] = 0;
        if (active_[node] == 0) {
            continue;
        }
        active_[node] = 0;
        bool bounded = true;
        for_each_ordering(node, [&](std::uint32_t next, std::int64_t lag) {
            const std::int64_t through = label_[node] + lag;
            if (through <= label_[next]) {
                return true;
            }
            if (++raises_ > most_raises) {
                // The raise that passes the bound is not made. With 3 members and 4 orderings the
                // default bound is 3 x 5 = 15, so the sixteenth is left to the rounds, which test
                // its ordering again.
                bounded = false;
                return false;
            }
            cycle = raise(node, next, through, value);
            return !cycle;
        });
        if (!bounded) {
            return settle_by_rounds(value);
        }
    }
    return cycle;
}

std::optional<std::vector<std::uint32_t>> SetPaths::settle_by_rounds(std::span<std::int64_t> value) {
    const auto n = static_cast<std::uint32_t>(members_.size());
    // The rounds need parent links alone, started afresh. rose_ and raised_ are kept, so members
    // raised before the switch remain listed.
    parent_.assign(n, UNSEEN);
    std::uint32_t last_raised = UNSEEN;
    // Without a cycle that raises itself, a longest path has at most n - 1 orderings, so values
    // stop rising within n - 1 rounds and the next is quiet: for 3 members, at most two rounds
    // that raise and one that does not.
    for (std::uint32_t round = 0; round <= n; ++round) {
        last_raised = UNSEEN;
        for (std::uint32_t node = 0; node < n; ++node) {
            for_each_ordering(node, [&](std::uint32_t next, std::int64_t lag) {
                if (label_[node] + lag > label_[next]) {
                    label_[next] = label_[node] + lag;
                    value[members_[next]] = label_[next];
                    parent_[next] = node;
                    last_raised = next;
                    if (rose_[next] == 0) {
                        rose_[next] = 1;
                        raised_.push_back(members_[next]);
                    }
                }
                return true;
            });
        }
        if (last_raised == UNSEEN) {
            // Settled: every member a root of its own, nothing queued, for what is added.
            parent_.assign(n, UNSEEN);
            first_child_.assign(n, UNSEEN);
            next_sibling_.assign(n, UNSEEN);
            previous_sibling_.assign(n, UNSEEN);
            waiting_.assign(n, 0);
            active_.assign(n, 0);
            head_ = 0;
            queued_ = 0;
            return std::nullopt;
        }
    }
    // Still rising after as many rounds as members: following the raises back from the
    // last one raised leads into a cycle that raises itself.
    std::uint32_t node = last_raised;
    // The last one raised may merely hang off the cycle, and n steps back are enough to leave such
    // a tail. With 3 members and parents 0 to 1, 1 to 2 and 2 to 1, starting at 0 the steps visit
    // 1, 2, 1 and end inside the cycle.
    for (std::uint32_t step = 0; step < n; ++step) {
        node = parent_[node];
    }
    std::vector<std::uint32_t> local{node};
    for (std::uint32_t at = parent_[node]; at != node; at = parent_[at]) {
        local.push_back(at);
    }
    // Parent links run against the orderings, so the collected members are turned round to put
    // each before the one it precedes.
    std::reverse(local.begin(), local.end());
    return as_transfers(std::move(local));
}

}  // namespace vandrel::detail::compile
