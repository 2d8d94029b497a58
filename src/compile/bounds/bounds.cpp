// Lower bounds on the horizon of any schedule of a request. The simple bound is a tile's
// earliest begin plus all it holds. The strong bound adds what the orderings force (the
// longest chain of them) and, per tile, solves the one-tile relaxation with heads and
// tails exactly when preempting is allowed: each span of the tile may begin no earlier
// than its transfer's earliest offset allows (its head) and is followed by at least what
// its transfer and the transfers ordered behind it still hold elsewhere (its tail), so
// the tile's preemptive schedule by largest tail first (which is optimal for it) bounds
// every real schedule. Without orderings, where heads are zero and tails short, two of its
// terms stand in for it (see below). Then pairs of transfers that share tiles, alone: on
// each shared tile one span must come before the other, which forces one of them to wait
// (two tiles swapping buffers), solved exactly per pair on tiles with few roles. Last, a
// schedule the caller knows to be the shortest (where the transfers form paths and rings,
// the driver has found theirs directly) is a bound too.
#include "bounds.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>

#include "../../common/parallel.hpp"
#include "one_tile.hpp"

namespace vandrel::detail::compile {
namespace {

// The pair relaxation: two transfers that share tiles, alone. On each shared tile one
// span comes before the other, so the difference d of their offsets avoids an open
// interval per tile; the horizon of the pair, with their heads and rests, is least at
// the feasible d nearest to the difference of their heads, on one side or the other.
class PairBound {
public:
    // Spans of a transfer small enough to pair (a multicast of many receivers is left out:
    // its tiles' load bounds it).
    static constexpr std::size_t MOST_ROLES = 16;
    // Tiles with more roles than this are left to the per-tile bound.
    static constexpr std::size_t MOST_ON_TILE = 64;

    PairBound(const PlannedRequest& request, const HeadsAndTails& heads) : request_(request), heads_(heads) {}

    // The least horizon (in positions) of transfers x and y alone, or nothing when they
    // are not both small or `tile` is not the lowest tile they share.
    [[nodiscard]] std::optional<std::int64_t> of(std::uint32_t x, std::uint32_t y, std::uint16_t tile) {
        const std::span<const Role> first = request_.roles_of(x);
        const std::span<const Role> second = request_.roles_of(y);
        if (first.size() > MOST_ROLES || second.size() > MOST_ROLES) {
            return std::nullopt;
        }
        forbidden_.clear();
        for (const Role& a : first) {
            for (const Role& b : second) {
                if (a.tile != b.tile) {
                    continue;
                }
                if (a.tile < tile) {
                    return std::nullopt;  // counted on that tile
                }
                // d = T_y - T_x: y's span after x's (d >= hi) or before it (d <= lo).
                forbidden_.emplace_back(std::int64_t{a.begin} - (std::int64_t{b.begin} + b.length),
                                        std::int64_t{a.begin} + a.length - std::int64_t{b.begin});
            }
        }
        const std::int64_t head_x = heads_.head[x];
        const std::int64_t head_y = heads_.head[y];
        const auto horizon = [&](std::int64_t d) {
            const std::int64_t at_x = std::max(head_x, head_y - d);
            return std::max(at_x + heads_.tail[x], at_x + d + heads_.tail[y]);
        };
        const std::int64_t best = head_y - head_x;
        return std::min(horizon(feasible(best, true)), horizon(feasible(best, false)));
    }

private:
    // The feasible difference nearest to `from` upwards or downwards.
    [[nodiscard]] std::int64_t feasible(std::int64_t from, bool upwards) const {
        std::int64_t at = from;
        for (bool moved = true; moved;) {
            moved = false;
            for (const auto& [lo, hi] : forbidden_) {
                if (lo < at && at < hi) {
                    at = upwards ? hi : lo;
                    moved = true;
                }
            }
        }
        return at;
    }

    const PlannedRequest& request_;
    const HeadsAndTails& heads_;
    std::vector<std::pair<std::int64_t, std::int64_t>> forbidden_;
};

}  // namespace

std::uint64_t lower_bound(const PlannedRequest& request) {
    std::vector<std::int64_t> earliest(request.tile_count, std::numeric_limits<std::int64_t>::max());
    std::vector<std::int64_t> held(request.tile_count, 0);
    std::vector<std::int64_t> latest_end(request.tile_count, 0);
    for (const Role& role : request.roles) {
        earliest[role.tile] = std::min<std::int64_t>(earliest[role.tile], role.begin);
        held[role.tile] += role.length;
        latest_end[role.tile] = std::max<std::int64_t>(latest_end[role.tile], std::int64_t{role.begin} + role.length);
    }
    std::int64_t bound = POSITION_OF_CYCLE_ZERO;
    for (std::size_t tile = 0; tile < request.tile_count; ++tile) {
        if (held[tile] != 0) {
            bound = std::max({bound, earliest[tile] + held[tile], latest_end[tile]});
        }
    }
    return static_cast<std::uint64_t>(bound - POSITION_OF_CYCLE_ZERO);
}

std::uint64_t strong_lower_bound(const PlannedRequest& request, const TileRoles& by_tile, const HeadsAndTails& heads,
                                 bool ordered, std::optional<std::uint64_t> shortest_known, unsigned threads) {
    std::int64_t bound = POSITION_OF_CYCLE_ZERO;
    for (std::size_t transfer = 0; transfer < heads.head.size(); ++transfer) {
        bound = std::max(bound, heads.head[transfer] + heads.tail[transfer]);
    }
    std::mutex merging;
    // Per tile, its spans as jobs: release (head), length, tail.
    parallel_ranges(
        threads, request.tile_count,
        [&](std::size_t first_tile, std::size_t end_tile) {
            std::vector<OneTileJob> jobs;
            OneTileBound one_tile;
            std::int64_t found = POSITION_OF_CYCLE_ZERO;
            for (std::size_t tile = first_tile; tile < end_tile; ++tile) {
                const std::span<const std::uint32_t> roles = by_tile.of(tile);
                if (roles.empty()) {
                    continue;
                }
                jobs.clear();
                for (const std::uint32_t id : roles) {
                    const Role& role = request.roles[id];
                    const std::int64_t end = std::int64_t{role.begin} + role.length;
                    jobs.push_back(OneTileJob{heads.head[role.transfer] + role.begin, role.length,
                                              heads.tail[role.transfer] - end});
                }
                if (!ordered) {
                    // Without orderings the relaxation's two simplest terms stand in for
                    // it: the earliest release plus all the tile holds plus the least
                    // tail, and each span's own release, length and tail. Every head is
                    // then the span's own begin and every tail short, so the whole
                    // relaxation adds little to them, at a sort and a queue per tile.
                    std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
                    std::int64_t least_tail = std::numeric_limits<std::int64_t>::max();
                    std::int64_t held = 0;
                    for (const OneTileJob& job : jobs) {
                        earliest = std::min(earliest, job.release);
                        least_tail = std::min(least_tail, job.tail);
                        held += job.length;
                        found = std::max(found, job.release + job.length + job.tail);
                    }
                    found = std::max(found, earliest + held + least_tail);
                    continue;
                }
                found = std::max(found, one_tile(jobs));
            }
            const std::scoped_lock lock(merging);
            bound = std::max(bound, found);
        },
        64);
    // Pairs of transfers on tiles with few roles, each pair on the lowest tile it shares.
    parallel_ranges(
        threads, request.tile_count,
        [&](std::size_t first_tile, std::size_t end_tile) {
            PairBound pairs(request, heads);
            std::int64_t found = POSITION_OF_CYCLE_ZERO;
            for (std::size_t tile = first_tile; tile < end_tile; ++tile) {
                const std::span<const std::uint32_t> roles = by_tile.of(tile);
                if (roles.size() > PairBound::MOST_ON_TILE) {
                    continue;
                }
                for (std::size_t a = 0; a < roles.size(); ++a) {
                    for (std::size_t b = a + 1; b < roles.size(); ++b) {
                        const std::optional<std::int64_t> pair =
                            pairs.of(request.roles[roles[a]].transfer, request.roles[roles[b]].transfer,
                                     static_cast<std::uint16_t>(tile));
                        found = std::max(found, pair.value_or(found));
                    }
                }
            }
            const std::scoped_lock lock(merging);
            bound = std::max(bound, found);
        },
        64);
    if (shortest_known) {
        bound = std::max(bound, static_cast<std::int64_t>(*shortest_known) + POSITION_OF_CYCLE_ZERO);
    }
    return std::max(lower_bound(request), static_cast<std::uint64_t>(bound - POSITION_OF_CYCLE_ZERO));
}

}  // namespace vandrel::detail::compile
