// The starts of the packing strategy: orders for a first pass, each suited to a shape of
// request (see starts.hpp).
#include "starts.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <limits>
#include <tuple>

namespace vandrel::detail::compile {
namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
// A tile not yet given a side.
constexpr std::uint8_t NO_SIDE = 2;

// The alternating rounds are a start only when at least this share of the transfers
// crosses from one side to the other ...
constexpr std::size_t CROSSING_NUMERATOR = 3;
constexpr std::size_t CROSSING_DENOMINATOR = 4;
// ... after at most this many sweeps moving tiles to the side that crosses more of their
// transfers.
constexpr unsigned SIDE_SWEEPS = 8;
// The colouring swaps colours along at most this many transfers per role of the problem
// (then colours the rest greedily).
constexpr std::uint64_t PATH_STEPS_PER_ROLE = 8;
// The list schedule pays one placement for this many roles looked at.
constexpr std::uint64_t LOOKS_PER_PLACEMENT = 8;

// Rounds taken, per tile, as bits; a transfer takes the first round free on all its tiles.
class RoundsTaken {
public:
    explicit RoundsTaken(std::size_t tiles) : taken_(tiles) {}

    void take(const PlannedRequest& problem, std::size_t transfer, std::size_t round) {
        for (const Role& role : problem.roles_of(transfer)) {
            std::vector<std::uint64_t>& bits = taken_[role.tile];
            if (round / 64 >= bits.size()) {
                bits.resize(round / 64 + 1, 0);
            }
            bits[round / 64] |= std::uint64_t{1} << (round % 64);
        }
    }

    [[nodiscard]] std::size_t first_free(const PlannedRequest& problem, std::size_t transfer) {
        either_.clear();
        for (const Role& role : problem.roles_of(transfer)) {
            const std::vector<std::uint64_t>& bits = taken_[role.tile];
            if (bits.size() > either_.size()) {
                either_.resize(bits.size(), 0);
            }
            for (std::size_t word = 0; word < bits.size(); ++word) {
                either_[word] |= bits[word];
            }
        }
        std::size_t word = 0;
        while (word < either_.size() && either_[word] == ~std::uint64_t{0}) {
            ++word;
        }
        return 64 * word + (word < either_.size() ? static_cast<std::size_t>(std::countr_one(either_[word])) : 0);
    }

private:
    std::vector<std::vector<std::uint64_t>> taken_;
    std::vector<std::uint64_t> either_;
};

// Whether every receiver of `transfer` lies on the other side from its sender.
bool crosses(const PlannedRequest& problem, std::span<const std::uint8_t> side, std::size_t transfer) {
    const std::span<const Role> roles = problem.roles_of(transfer);
    return std::all_of(roles.begin() + 1, roles.end(),
                       [&](const Role& role) { return side[role.tile] != side[roles[0].tile]; });
}

// An edge colouring of the transfers sent from one side: per tile, the transfer holding
// each colour. A point-to-point transfer takes the first colour free at its sender; when
// that colour is taken at its receiver, the two colours swap along the path of transfers
// from the receiver that alternates between them, which frees it there: senders and
// receivers lie on different sides, so the path never reaches the sender (the colouring of
// a bipartite graph, in as many colours as its busiest tile has transfers). A multicast,
// or a path through one, or one past the step limit, takes the first colour free at all
// its tiles instead.
class SideColouring {
public:
    SideColouring(const PlannedRequest& problem, std::vector<std::uint32_t>& colour, std::uint64_t& steps)
        : problem_(problem), held_(problem.tile_count), colour_(colour), steps_(steps) {}

    void add(std::uint32_t transfer) {
        const std::span<const Role> roles = problem_.roles_of(transfer);
        std::size_t chosen = 0;
        if (roles.size() == 2) {
            const std::size_t a = first_free(roles[0].tile);
            chosen = a;
            if (holder(roles[1].tile, a) != NONE && !swap_along_path(roles[1].tile, a, first_free(roles[1].tile))) {
                chosen = 0;
            }
        }
        while (std::any_of(roles.begin(), roles.end(),
                           [&](const Role& role) { return holder(role.tile, chosen) != NONE; })) {
            ++chosen;
        }
        colour_[transfer] = static_cast<std::uint32_t>(chosen);
        for (const Role& role : roles) {
            hold(role.tile, chosen, transfer);
        }
    }

private:
    [[nodiscard]] std::uint32_t holder(std::size_t tile, std::size_t colour) const {
        const std::vector<std::uint32_t>& row = held_[tile];
        return colour < row.size() ? row[colour] : NONE;
    }
    void hold(std::size_t tile, std::size_t colour, std::uint32_t transfer) {
        std::vector<std::uint32_t>& row = held_[tile];
        if (colour >= row.size()) {
            row.resize(colour + 1, NONE);
        }
        row[colour] = transfer;
    }
    [[nodiscard]] std::size_t first_free(std::size_t tile) const {
        const std::vector<std::uint32_t>& row = held_[tile];
        return static_cast<std::size_t>(std::find(row.begin(), row.end(), NONE) - row.begin());
    }

    // Swaps colours a and b along the path from `tile` that starts with its transfer of
    // colour a (b is free at `tile`); false, with nothing changed, when the path holds a
    // multicast or runs past the step limit.
    bool swap_along_path(std::size_t tile, std::size_t a, std::size_t b) {
        path_.clear();
        for (std::size_t want = a;;) {
            const std::uint32_t next = holder(tile, want);
            if (next == NONE) {
                break;
            }
            const std::span<const Role> roles = problem_.roles_of(next);
            if (roles.size() != 2 || steps_ == 0) {
                return false;
            }
            --steps_;
            path_.push_back(next);
            tile = roles[0].tile == tile ? roles[1].tile : roles[0].tile;
            want = want == a ? b : a;
        }
        for (const std::uint32_t transfer : path_) {
            for (const Role& role : problem_.roles_of(transfer)) {
                hold(role.tile, colour_[transfer], NONE);
            }
        }
        for (const std::uint32_t transfer : path_) {
            colour_[transfer] = static_cast<std::uint32_t>(colour_[transfer] == a ? b : a);
            for (const Role& role : problem_.roles_of(transfer)) {
                hold(role.tile, colour_[transfer], transfer);
            }
        }
        return true;
    }

    const PlannedRequest& problem_;
    std::vector<std::vector<std::uint32_t>> held_;
    std::vector<std::uint32_t>& colour_;
    std::uint64_t& steps_;
    std::vector<std::uint32_t> path_;
};

}  // namespace

std::vector<std::int64_t> heaviest_pairs_first(const PlannedRequest& problem) {
    std::vector<std::int64_t> load(problem.tile_count, 0);
    for (const Role& role : problem.roles) {
        load[role.tile] += role.length;
    }
    std::vector<std::int64_t> key(problem.transfer_count());
    for (std::size_t transfer = 0; transfer < key.size(); ++transfer) {
        std::int64_t summed = 0;
        for (const Role& role : problem.roles_of(transfer)) {
            summed += load[role.tile];
        }
        key[transfer] = -summed;
    }
    return key;
}

std::vector<std::int64_t> by_rounds(const PlannedRequest& problem, std::span<const std::uint32_t> order) {
    const std::size_t count = problem.transfer_count();
    RoundsTaken taken(problem.tile_count);
    std::vector<std::int64_t> key(count);
    for (std::size_t at = 0; at < order.size(); ++at) {
        const std::size_t round = taken.first_free(problem, order[at]);
        taken.take(problem, order[at], round);
        key[order[at]] = static_cast<std::int64_t>(round * count + at);
    }
    return key;
}

Sides two_sides(const PlannedRequest& problem) {
    const std::size_t tiles = problem.tile_count;
    std::vector<std::vector<std::uint32_t>> neighbours(tiles);
    for (std::size_t transfer = 0; transfer < problem.transfer_count(); ++transfer) {
        const std::span<const Role> roles = problem.roles_of(transfer);
        for (const Role& receiver : roles.subspan(1)) {
            neighbours[roles[0].tile].push_back(receiver.tile);
            neighbours[receiver.tile].push_back(roles[0].tile);
        }
    }
    std::vector<std::uint8_t> side(tiles, NO_SIDE);
    std::vector<std::uint32_t> queue;
    for (std::size_t root = 0; root < tiles; ++root) {
        if (side[root] != NO_SIDE) {
            continue;
        }
        side[root] = 0;
        queue.assign(1, static_cast<std::uint32_t>(root));
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const std::uint32_t tile = queue[head];
            for (const std::uint32_t next : neighbours[tile]) {
                if (side[next] == NO_SIDE) {
                    side[next] = static_cast<std::uint8_t>(1 - side[tile]);
                    queue.push_back(next);
                }
            }
        }
    }
    for (unsigned sweep = 0; sweep < SIDE_SWEEPS; ++sweep) {
        bool moved = false;
        for (std::size_t tile = 0; tile < tiles; ++tile) {
            const auto same =
                static_cast<std::size_t>(std::count_if(neighbours[tile].begin(), neighbours[tile].end(),
                                                       [&](std::uint32_t next) { return side[next] == side[tile]; }));
            if (2 * same > neighbours[tile].size()) {
                side[tile] = static_cast<std::uint8_t>(1 - side[tile]);
                moved = true;
            }
        }
        if (!moved) {
            break;
        }
    }
    std::size_t crossing = 0;
    for (std::size_t transfer = 0; transfer < problem.transfer_count(); ++transfer) {
        crossing += crosses(problem, side, transfer) ? 1U : 0U;
    }
    return Sides{std::move(side), CROSSING_DENOMINATOR * crossing >= CROSSING_NUMERATOR * problem.transfer_count()};
}

std::vector<std::int64_t> alternating_rounds(const PlannedRequest& problem, const Sides& sides,
                                             std::span<const std::uint32_t> order) {
    if (!sides.alternate) {
        return {};
    }
    const std::size_t count = problem.transfer_count();
    const std::vector<std::uint8_t>& side = sides.side;
    // The transfers that cross, coloured per side of their sender; side 0's colour c is
    // round 2c, side 1's round 2c + 1.
    std::vector<std::uint32_t> colour(count, NONE);
    std::uint64_t steps = PATH_STEPS_PER_ROLE * problem.roles.size();
    std::array<SideColouring, 2> colourings{SideColouring(problem, colour, steps),
                                            SideColouring(problem, colour, steps)};
    for (const std::uint32_t transfer : order) {
        if (crosses(problem, side, transfer)) {
            colourings[side[problem.roles_of(transfer)[0].tile]].add(transfer);
        }
    }
    RoundsTaken taken(problem.tile_count);
    std::vector<std::int64_t> key(count);
    for (std::size_t at = 0; at < order.size(); ++at) {
        const std::uint32_t transfer = order[at];
        if (colour[transfer] != NONE) {
            const std::size_t round = 2 * std::size_t{colour[transfer]} + side[problem.roles_of(transfer)[0].tile];
            taken.take(problem, transfer, round);
            key[transfer] = static_cast<std::int64_t>(round * count + at);
        }
    }
    // The rest join the first round free on all their tiles.
    for (std::size_t at = 0; at < order.size(); ++at) {
        const std::uint32_t transfer = order[at];
        if (colour[transfer] == NONE) {
            const std::size_t round = taken.first_free(problem, transfer);
            taken.take(problem, transfer, round);
            key[transfer] = static_cast<std::int64_t>(round * count + at);
        }
    }
    return key;
}

std::size_t round_pairs(std::span<const std::int64_t> key) {
    if (key.empty()) {
        return 0;
    }
    const auto count = static_cast<std::int64_t>(key.size());
    return static_cast<std::size_t>(*std::max_element(key.begin(), key.end()) / count / 2 + 1);
}

std::vector<std::int64_t> reorder_rounds(std::span<const std::int64_t> key, std::span<const std::uint32_t> first,
                                         std::span<const std::uint32_t> second, bool flip) {
    const auto count = static_cast<std::int64_t>(key.size());
    std::vector<std::int64_t> reordered(key.size());
    for (std::size_t transfer = 0; transfer < key.size(); ++transfer) {
        const std::int64_t round = key[transfer] / count;
        const auto pair = static_cast<std::size_t>(round / 2);
        const std::int64_t place = round % 2 == 0 ? first[pair] : second[pair];
        const std::int64_t moved = 2 * place + ((round % 2) ^ (flip ? 1 : 0));
        reordered[transfer] = moved * count + key[transfer] % count;
    }
    return reordered;
}

std::vector<std::int64_t> earliest_start_first(const PlannedRequest& problem, const Orderings& orderings,
                                               const ListWeights& weights, Budget& budget) {
    const std::size_t count = problem.transfer_count();
    std::vector<std::int64_t> ready(problem.tile_count, 0);  // where each tile's last span ends
    std::vector<std::int64_t> left(problem.tile_count, 0);   // what each tile has left to hold
    for (const Role& role : problem.roles) {
        left[role.tile] += role.length;
    }
    std::vector<std::int64_t> earliest(count, 0);  // what the orderings placed so far allow
    std::vector<std::size_t> waiting(count, 0);    // orderings not yet met
    if (!orderings.empty()) {
        for (std::size_t transfer = 0; transfer < count; ++transfer) {
            waiting[transfer] = orderings.first_predecessor[transfer + 1] - orderings.first_predecessor[transfer];
        }
    }
    // An entry only grows later and less urgent as tiles fill, so the least entry whose
    // values are still current is the transfer to place; a stale one goes back in.
    struct Entry {
        std::int64_t rank;  // the start, or the weighted start and the urgency summed
        std::int64_t start;
        std::int64_t urgency;  // the most any of its tiles has left (with its tail there), and its size, negated
        std::uint32_t transfer;
        bool operator>(const Entry& other) const noexcept {
            return std::tie(rank, start, urgency, transfer) >
                   std::tie(other.rank, other.start, other.urgency, other.transfer);
        }
    };
    const auto entry = [&](std::uint32_t transfer) {
        Entry made{0, earliest[transfer], 0, transfer};
        // Where the transfer's last span ends (for the tails) and what its spans hold.
        std::int64_t end = 0;
        std::int64_t size = 0;
        for (const Role& role : problem.roles_of(transfer)) {
            end = std::max(end, std::int64_t{role.begin} + role.length);
            size += role.length;
        }
        for (const Role& role : problem.roles_of(transfer)) {
            made.start = std::max(made.start, ready[role.tile] - std::int64_t{role.begin});
            const std::int64_t tail = end - role.begin - role.length;
            made.urgency = std::min(made.urgency, -left[role.tile] - weights.tail * tail);
        }
        made.urgency -= weights.size_eighths * size / 8;
        made.rank = weights.start == 0 ? made.start : weights.start * made.start + made.urgency;
        return made;
    };
    std::vector<Entry> heap;
    for (std::size_t transfer = 0; transfer < count; ++transfer) {
        if (waiting[transfer] == 0) {
            heap.push_back(entry(static_cast<std::uint32_t>(transfer)));
        }
    }
    std::make_heap(heap.begin(), heap.end(), std::greater<>());
    const auto push = [&](const Entry& pushed) {
        heap.push_back(pushed);
        std::push_heap(heap.begin(), heap.end(), std::greater<>());
    };
    std::vector<std::int64_t> key(count);
    std::int64_t placed = 0;
    std::uint64_t looked = 0;
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), std::greater<>());
        const Entry top = heap.back();
        heap.pop_back();
        looked += problem.roles_of(top.transfer).size();
        if (looked >= LOOKS_PER_PLACEMENT) {
            if (!budget.take(looked / LOOKS_PER_PLACEMENT)) {
                return {};
            }
            looked %= LOOKS_PER_PLACEMENT;
        }
        const Entry now = entry(top.transfer);
        if (now.start != top.start || now.urgency != top.urgency) {
            push(now);
            continue;
        }
        key[top.transfer] = placed++;
        for (const Role& role : problem.roles_of(top.transfer)) {
            ready[role.tile] = now.start + role.begin + role.length;
            left[role.tile] -= role.length;
        }
        if (!orderings.empty()) {
            for (std::size_t slot = orderings.first_successor[top.transfer];
                 slot < orderings.first_successor[top.transfer + 1]; ++slot) {
                const std::uint32_t next = orderings.successors[slot];
                earliest[next] = std::max(earliest[next], now.start + orderings.lags[slot]);
                if (--waiting[next] == 0) {
                    push(entry(next));
                }
            }
        }
    }
    return key;
}

}  // namespace vandrel::detail::compile
