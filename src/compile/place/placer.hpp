// Placement passes: one timeline of free time per tile, and a pass that puts transfers,
// in a given sequence, each at its earliest fit (or, mirrored, at its latest).
#pragma once

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

#include "../model/orderings.hpp"
#include "../model/planned_request.hpp"
#include "../model/schedule.hpp"
#include "timeline.hpp"

namespace vandrel::detail::compile {

// A pass asks for the timelines of the transfer this far ahead of the one it places.
inline constexpr std::size_t AHEAD = 4;

// A watched pass tells its observer its progress every this many transfers.
inline constexpr std::size_t PROGRESS_STEP = 4096;

/// Hears how far a watched pass has come.
class PlacementObserver {
public:
    virtual ~PlacementObserver() = default;
    /// `count` transfers of the watched sequence are placed; false stops the pass (its
    /// offsets are then not to be used).
    [[nodiscard]] virtual bool placed(std::size_t count) = 0;
};

/// A first pass to watch: it places the transfers in `sequence` (busiest_first's), writes
/// their offsets into `offsets` as it goes, and tells `observer` its progress. Only for
/// problems without orderings.
struct WatchedPass {
    std::span<const std::uint32_t> sequence;
    PlacementObserver& observer;
    Offsets& offsets;
};

class Placer {
public:
    Placer(const PlannedRequest& request, const Orderings& orderings)
        : request_(request),
          orderings_(orderings),
          shortest_(request.tile_count, Timeline::END_OF_TIME),
          timelines_(request.tile_count) {
        for (const Role& role : request.roles) {
            shortest_[role.tile] = std::min<std::int64_t>(shortest_[role.tile], role.length);
            span_end_ = std::max<std::int64_t>(span_end_, std::int64_t{role.begin} + role.length);
        }
    }

    // Places every transfer in `sequence` at its earliest fit; offsets in `placed`. With an
    // observer, tells it how many are placed every so often, and stops when it says so.
    template <bool Mirrored>
    void pass(std::span<const std::uint32_t> sequence, Offsets& placed, PlacementObserver* observer = nullptr) {
        for (std::size_t tile = 0; tile < timelines_.size(); ++tile) {
            if (shortest_[tile] != Timeline::END_OF_TIME) {
                timelines_[tile].reset(shortest_[tile]);
            }
        }
        if (placed.size() != request_.transfer_count()) {
            placed = Offsets(request_.transfer_count());
        }
        std::vector<Timeline::Cursor> cursors;
        for (std::size_t at = 0; at < sequence.size() && !stopped(observer, at); ++at) {
            const std::uint32_t transfer = sequence[at];
            if (at + AHEAD < sequence.size()) {
                for (const Role& role : request_.roles_of(sequence[at + AHEAD])) {
                    timelines_[role.tile].prefetch(role.length);
                }
            }
            if (at + 2 * AHEAD < sequence.size()) {
                __builtin_prefetch(&request_.first_role[sequence[at + 2 * AHEAD]]);
            }
            const std::span<const Role> roles = request_.roles_of(transfer);
            cursors.resize(roles.size());
            const std::int64_t offset =
                earliest<Mirrored>(roles, earliest_allowed<Mirrored>(transfer, placed), cursors);
            placed[transfer] = offset;
            for (std::size_t index = 0; index < roles.size(); ++index) {
                const std::int64_t begin = offset + begin_of<Mirrored>(roles[index]);
                timelines_[roles[index].tile].occupy(cursors[index], begin, begin + roles[index].length);
            }
        }
    }

    // Every PROGRESS_STEP transfers, tells the observer how many are placed; true when it
    // asks the pass to stop.
    static bool stopped(PlacementObserver* observer, std::size_t placed) {
        return observer != nullptr && placed % PROGRESS_STEP == 0 && !observer->placed(placed);
    }

    // The first offset the orderings allow.
    template <bool Mirrored>
    [[nodiscard]] std::int64_t earliest_allowed(std::uint32_t transfer, const Offsets& placed) const noexcept {
        if (orderings_.empty()) {
            return 0;
        }
        std::int64_t allowed = 0;
        const auto& first = Mirrored ? orderings_.first_successor : orderings_.first_predecessor;
        const auto& others = Mirrored ? orderings_.successors : orderings_.predecessors;
        const auto& lags = Mirrored ? orderings_.lags : orderings_.predecessor_lags;
        for (std::size_t slot = first[transfer]; slot < first[transfer + 1]; ++slot) {
            allowed = std::max(allowed, placed[others[slot]] + lags[slot]);
        }
        return allowed;
    }

    // The mirrored pass places span [b, b + n) of the forward timeline at
    // [end - b - n, end - b), so that its earliest fit is the forward latest.
    template <bool Mirrored>
    [[nodiscard]] std::int64_t begin_of(const Role& role) const noexcept {
        if constexpr (Mirrored) {
            return span_end_ - role.begin - role.length;
        } else {
            return role.begin;
        }
    }

    // The earliest offset from `from` at which every role fits: each role that does not
    // fit moves the offset to its own earliest fit, until all fit at once. No role can
    // fit before the first place its length fits on its tile, so the search starts past
    // the latest of those. Leaves each role's cursor on the gap it fits in.
    template <bool Mirrored>
    [[nodiscard]] std::int64_t earliest(std::span<const Role> roles, std::int64_t from,
                                        std::span<Timeline::Cursor> cursors) {
        std::int64_t offset = from;
        for (std::size_t index = 0; index < roles.size(); ++index) {
            const Role& role = roles[index];
            offset = std::max(
                offset, timelines_[role.tile].first_possible(role.length, cursors[index]) - begin_of<Mirrored>(role));
        }
        for (std::size_t index = 0; index < roles.size(); ++index) {
            timelines_[roles[index].tile].advance(cursors[index], offset + begin_of<Mirrored>(roles[index]));
        }
        std::size_t fitted = 0;
        std::size_t next = 0;
        while (fitted < roles.size()) {
            const Role& role = roles[next];
            const std::int64_t begin = offset + begin_of<Mirrored>(role);
            const std::int64_t fit = timelines_[role.tile].fit(cursors[next], begin, role.length);
            if (fit == begin) {
                ++fitted;
            } else {
                offset = fit - begin_of<Mirrored>(role);
                fitted = 1;
            }
            next = next + 1 == roles.size() ? 0 : next + 1;
        }
        return offset;
    }

    [[nodiscard]] std::int64_t horizon(const Offsets& offsets) const noexcept {
        return static_cast<std::int64_t>(schedule_horizon(request_, offsets.span()));
    }

    // Per transfer, where its first span begins or its last ends.
    [[nodiscard]] std::vector<std::int64_t> extremes(const Offsets& offsets, bool ends) const {
        std::vector<std::int64_t> at(offsets.size());
        for (std::size_t transfer = 0; transfer < offsets.size(); ++transfer) {
            std::int64_t value =
                ends ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
            for (const Role& role : request_.roles_of(transfer)) {
                const std::int64_t begin = offsets[transfer] + role.begin;
                value = ends ? std::max(value, begin + role.length) : std::min(value, begin);
            }
            at[transfer] = value;
        }
        return at;
    }

    // Forward offsets of a mirrored placement, the earliest at 0.
    static void unmirror(const Offsets& mirrored, Offsets& forward) {
        const std::int64_t latest = *std::max_element(mirrored.begin(), mirrored.end());
        if (forward.size() != mirrored.size()) {
            forward = Offsets(mirrored.size());
        }
        std::transform(mirrored.begin(), mirrored.end(), forward.begin(),
                       [&](std::int64_t offset) { return latest - offset; });
    }

private:
    const PlannedRequest& request_;
    const Orderings& orderings_;
    std::vector<std::int64_t> shortest_;
    std::int64_t span_end_ = 0;
    std::vector<Timeline> timelines_;
};

/// The first fit, with `placer`: each transfer at its earliest fit, the watched pass's
/// sequence when there is one, else busiest tiles first (each transfer after those it is
/// ordered behind).
[[nodiscard]] Offsets first_fit(Placer& placer, const PlannedRequest& problem, const Orderings& orderings,
                                WatchedPass* watched);

}  // namespace vandrel::detail::compile
