// Longest paths within one strongly connected set of orderings, by label correcting with
// subtree disassembly: a cycle that raises itself is found when it closes, not after as
// many rounds as the set has members.
#include "longest_paths.hpp"

#include <algorithm>

#include "components.hpp"

namespace vandrel::detail::compile {

SetPaths::SetPaths(std::size_t count) : local_(count, UNSEEN) {}

void SetPaths::index(std::span<const std::uint32_t> members, std::span<const Ordering> edges) {
    const std::size_t n = members.size();
    for (std::size_t k = 0; k < n; ++k) {
        local_[members[k]] = static_cast<std::uint32_t>(k);
    }
    first_.assign(n + 1, 0);
    for (const Ordering& edge : edges) {
        ++first_[local_[edge.from] + 1];
    }
    for (std::size_t k = 0; k < n; ++k) {
        first_[k + 1] += first_[k];
    }
    to_.resize(edges.size());
    lag_.resize(edges.size());
    cursor_.assign(first_.begin(), first_.end() - 1);
    for (const Ordering& edge : edges) {
        const std::size_t slot = cursor_[local_[edge.from]]++;
        to_[slot] = local_[edge.to];
        lag_[slot] = edge.lag;
    }
}

void SetPaths::release(std::span<const std::uint32_t> members) noexcept {
    for (const std::uint32_t member : members) {
        local_[member] = UNSEEN;
    }
}

std::vector<std::uint32_t> SetPaths::as_transfers(std::span<const std::uint32_t> members,
                                                  std::vector<std::uint32_t> local) {
    for (std::uint32_t& at : local) {
        at = members[at];
    }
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
    came_from.assign(n, UNSEEN);
    std::vector<std::uint32_t>& frontier = queue_;
    frontier.assign(1, 0);
    std::vector<std::uint32_t> cycle;
    for (std::size_t at = 0; at < frontier.size() && cycle.empty(); ++at) {
        const std::uint32_t node = frontier[at];
        for (std::size_t slot = first_[node]; slot < first_[node + 1]; ++slot) {
            const std::uint32_t next = to_[slot];
            if (next == 0) {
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
    release(members);
    if (cycle.empty()) {
        cycle.push_back(0);  // not strongly connected: the lowest member alone
    }
    return as_transfers(members, std::move(cycle));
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
    waiting_.assign(n, 1);
    active_.assign(n, 1);
    queue_.resize(n);
    for (std::uint32_t k = 0; k < n; ++k) {
        queue_[k] = k;
    }
    std::size_t head = 0;
    std::size_t queued = n;
    // First-in, first-out label correcting raises each label at most members x orderings
    // times when no cycle raises itself.
    const std::uint64_t most_raises = std::uint64_t{n} * (edges.size() + 1);
    std::uint64_t raises = 0;

    const auto unlink = [&](std::uint32_t node) {
        const std::uint32_t above = parent_[node];
        if (above == UNSEEN) {
            return;
        }
        if (previous_sibling_[node] == UNSEEN) {
            first_child_[above] = next_sibling_[node];
        } else {
            next_sibling_[previous_sibling_[node]] = next_sibling_[node];
        }
        if (next_sibling_[node] != UNSEEN) {
            previous_sibling_[next_sibling_[node]] = previous_sibling_[node];
        }
        parent_[node] = UNSEEN;
    };
    // The descendants of `root` into walked_; true when `sought` is one of them.
    const auto walk_below = [&](std::uint32_t root, std::uint32_t sought) {
        walked_.clear();
        std::uint32_t node = first_child_[root];
        while (node != UNSEEN) {
            if (node == sought) {
                return true;
            }
            walked_.push_back(node);
            if (first_child_[node] != UNSEEN) {
                node = first_child_[node];
                continue;
            }
            while (node != root && next_sibling_[node] == UNSEEN) {
                node = parent_[node];
            }
            node = node == root ? UNSEEN : next_sibling_[node];
        }
        return false;
    };

    std::optional<std::vector<std::uint32_t>> cycle;
    while (queued > 0 && !cycle) {
        const std::uint32_t node = queue_[head];
        head = head + 1 == n ? 0 : head + 1;
        --queued;
        waiting_[node] = 0;
        if (active_[node] == 0) {
            continue;
        }
        active_[node] = 0;
        for (std::size_t slot = first_[node]; slot < first_[node + 1]; ++slot) {
            const std::uint32_t next = to_[slot];
            const std::int64_t through = label_[node] + lag_[slot];
            if (through <= label_[next]) {
                continue;
            }
            if (next == node || walk_below(next, node)) {
                // `node` lies below `next` in the tree: the raises from `next` down to
                // `node`, and this ordering back, add up to more than zero.
                std::vector<std::uint32_t> local;
                for (std::uint32_t at = node; at != next; at = parent_[at]) {
                    local.push_back(at);
                }
                local.push_back(next);
                std::reverse(local.begin(), local.end());
                cycle = as_transfers(members, std::move(local));
                break;
            }
            if (++raises > most_raises) {
                release(members);
                return settle_by_rounds(members, value);
            }
            // The subtree below `next` rises with it: out of the tree, and not scanned
            // until raised again.
            for (const std::uint32_t below : walked_) {
                parent_[below] = UNSEEN;
                first_child_[below] = UNSEEN;
                active_[below] = 0;
            }
            first_child_[next] = UNSEEN;
            unlink(next);
            parent_[next] = node;
            previous_sibling_[next] = UNSEEN;
            next_sibling_[next] = first_child_[node];
            if (first_child_[node] != UNSEEN) {
                previous_sibling_[first_child_[node]] = next;
            }
            first_child_[node] = next;
            label_[next] = through;
            active_[next] = 1;
            if (waiting_[next] == 0) {
                waiting_[next] = 1;
                queue_[(head + queued) % n] = next;
                ++queued;
            }
        }
    }
    if (!cycle) {
        for (std::uint32_t k = 0; k < n; ++k) {
            value[members[k]] = label_[k];
        }
    }
    release(members);
    return cycle;
}

std::optional<std::vector<std::uint32_t>> SetPaths::settle_by_rounds(std::span<const std::uint32_t> members,
                                                                     std::span<std::int64_t> value) {
    // The orderings are still indexed by member (index() ran); the labels stand as raised.
    const auto n = static_cast<std::uint32_t>(members.size());
    parent_.assign(n, UNSEEN);
    std::uint32_t last_raised = UNSEEN;
    for (std::uint32_t round = 0; round <= n; ++round) {
        last_raised = UNSEEN;
        for (std::uint32_t node = 0; node < n; ++node) {
            for (std::size_t slot = first_[node]; slot < first_[node + 1]; ++slot) {
                if (label_[node] + lag_[slot] > label_[to_[slot]]) {
                    label_[to_[slot]] = label_[node] + lag_[slot];
                    parent_[to_[slot]] = node;
                    last_raised = to_[slot];
                }
            }
        }
        if (last_raised == UNSEEN) {
            for (std::uint32_t k = 0; k < n; ++k) {
                value[members[k]] = label_[k];
            }
            return std::nullopt;
        }
    }
    // Still rising after as many rounds as members: following the raises back from the
    // last one raised leads into a cycle that raises itself.
    std::uint32_t node = last_raised;
    for (std::uint32_t step = 0; step < n; ++step) {
        node = parent_[node];
    }
    std::vector<std::uint32_t> local{node};
    for (std::uint32_t at = parent_[node]; at != node; at = parent_[at]) {
        local.push_back(at);
    }
    std::reverse(local.begin(), local.end());
    return as_transfers(members, std::move(local));
}

}  // namespace vandrel::detail::compile
