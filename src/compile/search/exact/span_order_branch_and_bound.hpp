// The branch and bound over span orders, for small problems: which of two spans of a tile
// comes first, searched within neighbourhoods of the best schedule.
#pragma once

#include <cstdint>
#include <memory>

#include "../../model/orderings.hpp"
#include "../../model/planned_request.hpp"
#include "../step.hpp"

namespace vandrel::detail::compile {

/// What the branch and bound pays, in placements.
struct BranchAndBoundCosts {
    /// A node looks at every pair of spans and every tile's spans, once or a few times:
    /// about what placing one in `node_share` of as many roles costs, and `node_overhead`
    /// more.
    std::uint64_t node_share;
    std::uint64_t node_overhead;
    /// A node of a deadline window looks at the window's pairs and the spans of its tiles:
    /// about what placing one in `window_node_share` of as many roles costs.
    std::uint64_t window_node_share;
};

/// Whether `problem` is small enough for the branch and bound.
[[nodiscard]] bool span_order_searchable(const PlannedRequest& problem);

/// The branch and bound over which of two spans of a tile comes first
/// (span_order_searchable problems): one short search of the whole tree, then
/// neighbourhoods of the best schedule. It keeps its state from one search to the next, so
/// that turns of it continue one search.
class SpanOrderBranchAndBound {
public:
    /// How the neighbourhoods of the best schedule are chosen.
    enum class Windows : std::uint8_t {
        /// A stretch in time, the transfers of a few tiles, or any; a gain is a shorter
        /// schedule or one as short whose tiles end earlier in all.
        Mixed,
        /// The tiles nearest one that sets the horizon, all to end a cycle earlier, no other
        /// tile later than it did or than that: for problems where a few tiles set it.
        Deadlines,
    };
    /// The neighbourhoods for `problem`: deadline windows where its spans lie on many
    /// tiles (a halo over a 16 x 16 torus, a halo's quotient), the mixed ones on few (the
    /// small all-to-alls, where every tile ends near the horizon).
    [[nodiscard]] static Windows windows_for(const PlannedRequest& problem);

    SpanOrderBranchAndBound(const PlannedRequest& problem, const Orderings& orderings, Windows windows,
                            const BranchAndBoundCosts& costs);
    ~SpanOrderBranchAndBound();
    SpanOrderBranchAndBound(const SpanOrderBranchAndBound&) = delete;
    SpanOrderBranchAndBound& operator=(const SpanOrderBranchAndBound&) = delete;

    /// What one node of the search costs, in placements.
    [[nodiscard]] std::uint64_t node_cost() const noexcept;
    /// Searches from the incumbent, keeping there any shorter schedule, while `budget` lasts
    /// and the incumbent is above its floor.
    void search(Incumbent& incumbent, Budget& budget);
    /// Searches the whole tree once from the incumbent, keeping there any shorter schedule,
    /// while `budget` lasts: proven() when it was searched through. For a search that has
    /// made no other.
    void prove(Incumbent& incumbent, Budget& budget);
    /// Whether the search has shown that no schedule is shorter than the best it was given.
    [[nodiscard]] bool proven() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// The step: turns of the branch and bound, each a share of nodes (unit(): a node's cost).
[[nodiscard]] std::unique_ptr<Step> make_span_order_branch_and_bound(Run& run, const BranchAndBoundCosts& costs);
/// The step that searches the whole tree of span orders once from the schedule the others
/// left, to prove it the shortest there is.
[[nodiscard]] std::unique_ptr<Step> make_span_order_proof(Run& run, const BranchAndBoundCosts& costs);
/// The step that raises the floor past the search's end: deadlines above it refuted by
/// searching the whole tree of span orders for a schedule ending before each. It keeps no
/// schedule, so the search's words stay as they were.
[[nodiscard]] std::unique_ptr<Step> make_span_order_refutation(Run& run, const BranchAndBoundCosts& costs);

}  // namespace vandrel::detail::compile
