// The seam between the compiler and its placement strategies. A strategy takes the
// planned transfers (their spans) and the orderings between them, which hold no cycle,
// and returns a schedule: one offset per transfer, no two spans of a tile overlapping and
// every ordering kept. It knows nothing of threads or emission; a driver that works
// behind the first pass watches it through an observer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "model.hpp"

namespace vandrel::detail::compile {

using Offsets = Buffer<std::int64_t>;

/// Hears how far a strategy's first pass has come.
class PlacementObserver {
public:
    virtual ~PlacementObserver() = default;
    /// `count` transfers of the watched order are placed; false stops the pass (its
    /// offsets are then not to be used).
    [[nodiscard]] virtual bool placed(std::size_t count) = 0;
};

/// A first pass to watch: it places the transfers in `order` (busiest_first's), writes
/// their offsets into `offsets` as it goes, and tells `observer` its progress. Only for
/// problems without orderings.
struct WatchedPass {
    std::span<const std::uint32_t> order;
    PlacementObserver& observer;
    Offsets& offsets;
};

class PlacementStrategy {
public:
    virtual ~PlacementStrategy() = default;
    /// Whether the first pass's offsets are the schedule for a problem of this many
    /// transfers: a driver may then emit behind it.
    [[nodiscard]] virtual bool first_pass_final(std::size_t transfers) const noexcept = 0;
    /// One offset per transfer of `problem`. With `watched`, the first pass is that one;
    /// when its observer stops it the result is not to be used.
    [[nodiscard]] virtual Offsets place(const PlannedRequest& problem, const Orderings& orderings,
                                        WatchedPass* watched = nullptr) const = 0;
};

/// Each transfer at its earliest fit, busiest tiles first: one pass.
[[nodiscard]] std::unique_ptr<PlacementStrategy> first_fit_strategy();
/// The first fit, then rounds of packing the schedule to its end and back to its start,
/// from it and from a second start (heaviest pairs of tiles first), keeping the shortest.
[[nodiscard]] std::unique_ptr<PlacementStrategy> packing_strategy();

}  // namespace vandrel::detail::compile
