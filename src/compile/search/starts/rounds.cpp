// Rounds of transfers that share no tile, and the starts made of them: rounds in request
// sequence, and rounds in which the two sides of tiles take turns to send, arranged by a
// short search over which pair of rounds comes where.
#include "rounds.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <numeric>

#include "../../place/pass_sequence.hpp"
#include "keyed_start.hpp"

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

// The search over the arrangement of a start's pairs of rounds makes at most this many
// passes per pair.
constexpr std::size_t ARRANGEMENT_PASSES_PER_PAIR = 4;

// Puts the pairs of rounds of `key` (alternating rounds, placed in `start`) in a better
// arrangement: each move swaps two pairs, swaps the second rounds of two pairs (which
// colour of one side follows which of the other) or flips which side sends first, is
// placed by a pass and kept when that is shorter, until a sweep over the moves finds
// none, the passes allowed are made, `budget` runs out or the start reaches `least`.
void arrange_round_pairs(Run& run, std::span<const std::int64_t> key, Start& start, std::int64_t least,
                         Budget& budget) {
    Placer& placer = run.placer;
    Offsets& placed = start.offsets;
    std::int64_t& horizon = start.horizon;
    const std::size_t pairs = round_pairs(key);
    std::vector<std::uint32_t> first(pairs);
    std::iota(first.begin(), first.end(), 0U);
    std::vector<std::uint32_t> second = first;
    bool flip = false;
    Offsets tried;
    std::size_t passes = ARRANGEMENT_PASSES_PER_PAIR * pairs;
    // Move 0 flips; move 1 + i * pairs + j (i < j) swaps pairs i and j; move 1 + swaps +
    // i * pairs + j swaps their second rounds alone.
    const std::size_t swaps = pairs * pairs;
    const auto apply = [&](std::size_t move) {
        if (move == 0) {
            flip = !flip;
            return;
        }
        const std::size_t i = (move - 1) % swaps / pairs;
        const std::size_t j = (move - 1) % pairs;
        if (move <= swaps) {
            std::swap(first[i], first[j]);
        }
        std::swap(second[i], second[j]);
    };
    for (bool improved = true; improved;) {
        improved = false;
        for (std::size_t move = 0; move <= 2 * swaps && horizon > least; ++move) {
            if (move > 0 && (move - 1) % swaps / pairs >= (move - 1) % pairs) {
                continue;  // each swap once
            }
            if (passes == 0 || !budget.take(run.pass())) {
                return;
            }
            --passes;
            apply(move);
            const std::vector<std::int64_t> arranged = arrange_rounds(key, first, second, flip);
            placer.pass<false>(pass_sequence(arranged, run.problem.orderings, false), tried);
            if (const std::int64_t length = placer.horizon(tried); length < horizon) {
                horizon = length;
                std::swap(placed, tried);
                improved = true;
            } else {
                apply(move);  // undo
            }
        }
    }
}

// Rounds in the busiest tiles' sequence: each transfer joins the first round in which none
// of its tiles takes part yet.
class RoundsStart final : public Step {
public:
    explicit RoundsStart(Run& run) : run_(run) {}

    [[nodiscard]] bool applies() const override { return true; }

    [[nodiscard]] bool works_ahead() const noexcept override { return true; }

    void work_ahead(Budget& unbounded) override { made_ = place_key_ahead(run_, key(), unbounded); }

    [[nodiscard]] Start* made_ahead() noexcept override { return made_ ? &*made_ : nullptr; }

    void improve(Incumbent& incumbent, Budget& budget) override {
        if (incumbent.done()) {
            return;
        }
        if (std::optional<Start> start = made_or_placed(run_, made_, [&] { return key(); }, budget)) {
            run_.starts.add(incumbent, std::move(*start));
        }
    }

private:
    [[nodiscard]] std::vector<std::int64_t> key() const {
        const PlannedRequest& planned = run_.problem.planned;
        return by_rounds(planned, busiest_first(planned).sequence);
    }

    Run& run_;
    std::optional<Start> made_;
};

// Alternating rounds, coloured twice: taking the transfers in the busiest tiles' sequence,
// and in the request's (a generator lists each tile's transfers side by side in one
// sequence, so rounds coloured in it tend to keep one direction each, whose routes take
// about as long); each start's rounds then arranged.
class AlternatingRoundsStart final : public Step {
public:
    explicit AlternatingRoundsStart(Run& run) : run_(run) {}

    [[nodiscard]] bool applies() const override { return true; }

    void improve(Incumbent& incumbent, Budget& budget) override {
        const PlannedRequest& planned = run_.problem.planned;
        const Sides sides = two_sides(planned);
        if (!sides.alternate) {
            return;
        }
        const std::vector<std::uint32_t> busiest = busiest_first(planned).sequence;
        std::vector<std::uint32_t> listed(planned.transfer_count());
        std::iota(listed.begin(), listed.end(), 0U);
        for (const std::vector<std::uint32_t>* sequence :
             std::array<const std::vector<std::uint32_t>*, 2>{&busiest, &listed}) {
            if (incumbent.done()) {
                return;
            }
            const std::vector<std::int64_t> key = alternating_rounds(planned, sides, *sequence);
            std::optional<Start> start = place_key(run_, key, budget);
            if (!start) {
                return;
            }
            arrange_round_pairs(run_, key, *start, incumbent.floor(), budget);
            run_.starts.add(incumbent, std::move(*start));
        }
    }

private:
    Run& run_;
};

}  // namespace

std::vector<std::int64_t> by_rounds(const PlannedRequest& problem, std::span<const std::uint32_t> sequence) {
    const std::size_t count = problem.transfer_count();
    RoundsTaken taken(problem.tile_count);
    std::vector<std::int64_t> key(count);
    for (std::size_t at = 0; at < sequence.size(); ++at) {
        const std::size_t round = taken.first_free(problem, sequence[at]);
        taken.take(problem, sequence[at], round);
        key[sequence[at]] = static_cast<std::int64_t>(round * count + at);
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
                                             std::span<const std::uint32_t> sequence) {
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
    for (const std::uint32_t transfer : sequence) {
        if (crosses(problem, side, transfer)) {
            colourings[side[problem.roles_of(transfer)[0].tile]].add(transfer);
        }
    }
    RoundsTaken taken(problem.tile_count);
    std::vector<std::int64_t> key(count);
    for (std::size_t at = 0; at < sequence.size(); ++at) {
        const std::uint32_t transfer = sequence[at];
        if (colour[transfer] != NONE) {
            const std::size_t round = 2 * std::size_t{colour[transfer]} + side[problem.roles_of(transfer)[0].tile];
            taken.take(problem, transfer, round);
            key[transfer] = static_cast<std::int64_t>(round * count + at);
        }
    }
    // The rest join the first round free on all their tiles.
    for (std::size_t at = 0; at < sequence.size(); ++at) {
        const std::uint32_t transfer = sequence[at];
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

std::vector<std::int64_t> arrange_rounds(std::span<const std::int64_t> key, std::span<const std::uint32_t> first,
                                         std::span<const std::uint32_t> second, bool flip) {
    const auto count = static_cast<std::int64_t>(key.size());
    std::vector<std::int64_t> arranged(key.size());
    for (std::size_t transfer = 0; transfer < key.size(); ++transfer) {
        const std::int64_t round = key[transfer] / count;
        const auto pair = static_cast<std::size_t>(round / 2);
        const std::int64_t place = round % 2 == 0 ? first[pair] : second[pair];
        const std::int64_t moved = 2 * place + ((round % 2) ^ (flip ? 1 : 0));
        arranged[transfer] = moved * count + key[transfer] % count;
    }
    return arranged;
}

std::unique_ptr<Step> make_rounds_start(Run& run) { return std::make_unique<RoundsStart>(run); }

std::unique_ptr<Step> make_alternating_rounds_start(Run& run) { return std::make_unique<AlternatingRoundsStart>(run); }

}  // namespace vandrel::detail::compile
