// What the tests of the schedule search share: a request planned with its orderings and
// prepared as the driver prepares it, a run of the portfolio over it from the first fit, a
// suite case by name, and the checks that a schedule keeps the tiles' spans apart and
// every ordering, and that its emitted programs pass the verifier.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "../src/compile/emit/emitter.hpp"
#include "../src/compile/model/planned_request.hpp"
#include "../src/compile/model/schedule.hpp"
#include "../src/compile/place/placer.hpp"
#include "../src/compile/plan/memory_rules.hpp"
#include "../src/compile/plan/plan_request.hpp"
#include "../src/compile/prepare/problem.hpp"
#include "../src/compile/search/portfolio.hpp"
#include "../src/compile/search/step.hpp"
#include "vandrel/workloads.hpp"

namespace vandrel::detail::compile::search_fixture {

/// A request planned, its orderings derived (the after lists and the memory rules) and its
/// facts prepared for the search. Built in place: the problem refers to the members.
struct Prepared {
    explicit Prepared(std::vector<Transfer> request)
        : transfers(std::move(request)),
          planned(plan(transfers)),
          by_tile(group_roles(planned)),
          edges(derive(transfers, planned, by_tile)),
          orderings(index_orderings(planned.transfer_count(), edges)),
          problem(prepare_problem(planned, orderings, by_tile, Preparing::ForSearch)) {}
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    std::vector<Transfer> transfers;
    PlannedRequest planned;
    TileRoles by_tile;
    std::vector<Ordering> edges;
    Orderings orderings;
    Problem problem;

private:
    static PlannedRequest plan(const std::vector<Transfer>& transfers) {
        auto planned = plan_request(Topology::c600(), transfers, 1);
        EXPECT_TRUE(planned.has_value());
        return planned ? std::move(*planned) : PlannedRequest{};
    }
    static std::vector<Ordering> derive(const std::vector<Transfer>& transfers, const PlannedRequest& planned,
                                        const TileRoles& by_tile) {
        auto edges = derive_orderings(transfers, planned, by_tile, 1);
        EXPECT_TRUE(edges.has_value());
        return edges ? std::move(*edges) : std::vector<Ordering>{};
    }
};

inline std::vector<Transfer> suite_case(const std::string& name,
                                        workloads::SuiteSize size = workloads::SuiteSize::Small) {
    for (workloads::SuiteCase& c : workloads::suite(size)) {
        if (c.name == name) {
            return std::move(c.transfers);
        }
    }
    ADD_FAILURE() << "no suite case " << name;
    return {};
}

inline std::int64_t horizon_of(const PlannedRequest& planned, std::span<const std::int64_t> offsets) {
    return static_cast<std::int64_t>(schedule_horizon(planned, offsets));
}

/// The first fit's schedule and its horizon.
inline std::pair<Offsets, std::int64_t> first_fit_of(const Prepared& prepared) {
    Placer placer(prepared.planned, prepared.orderings);
    Offsets offsets = first_fit(placer, prepared.planned, prepared.orderings, nullptr);
    const std::int64_t horizon = placer.horizon(offsets);
    return {std::move(offsets), horizon};
}

/// The first fit as an incumbent, its floor `floor`.
inline Incumbent first_fit_incumbent(const Prepared& prepared, std::int64_t floor = 0) {
    auto [offsets, horizon] = first_fit_of(prepared);
    return Incumbent(std::move(offsets), horizon, floor);
}

/// No two spans of a tile overlap and every ordering holds.
inline void expect_schedule(const Prepared& prepared, std::span<const std::int64_t> offsets) {
    struct Held {
        std::int64_t begin;
        std::int64_t end;
    };
    ASSERT_EQ(offsets.size(), prepared.planned.transfer_count());
    std::vector<std::vector<Held>> tiles(prepared.planned.tile_count);
    for (const Role& role : prepared.planned.roles) {
        const std::int64_t begin = offsets[role.transfer] + role.begin;
        EXPECT_GE(offsets[role.transfer], 0);
        tiles[role.tile].push_back(Held{begin, begin + role.length});
    }
    for (std::size_t tile = 0; tile < tiles.size(); ++tile) {
        std::vector<Held>& held = tiles[tile];
        std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.begin < b.begin; });
        for (std::size_t k = 1; k < held.size(); ++k) {
            EXPECT_LE(held[k - 1].end, held[k].begin) << "tile " << tile;
        }
    }
    for (const Ordering& edge : prepared.edges) {
        EXPECT_GE(offsets[edge.to], offsets[edge.from] + edge.lag) << edge.from << " -> " << edge.to;
    }
}

/// The schedule emitted as the driver emits it and checked by verify_exchange, which
/// re-derives every rule from the words.
inline ::testing::AssertionResult verified(const Prepared& prepared, std::span<const std::int64_t> offsets) {
    const Topology topology = Topology::c600();
    const auto horizon = checked_horizon(prepared.planned, offsets);
    if (!horizon) {
        return ::testing::AssertionFailure() << "refused: " << horizon.error();
    }
    Emitter emitter(topology, prepared.planned, prepared.by_tile);
    emitter.append_all(offsets, 1);
    auto programs = emitter.finish(*horizon, 1);
    if (!programs) {
        return ::testing::AssertionFailure() << "not emitted: " << programs.error();
    }
    CompiledExchange exchange;
    exchange.horizon = *horizon;
    exchange.programs = std::move(*programs);
    for (std::size_t transfer = 0; transfer < offsets.size(); ++transfer) {
        exchange.send_cycles.push_back(
            static_cast<std::uint32_t>(offsets[transfer] + prepared.planned.send_start[transfer]));
    }
    const auto verdict = verify_exchange(topology, prepared.transfers, exchange);
    if (!verdict) {
        return ::testing::AssertionFailure() << "verification failed: " << verdict.error();
    }
    return ::testing::AssertionSuccess();
}

/// A run of the portfolio over a prepared request, from its first fit: the pass machinery,
/// the run the steps share, and the incumbent.
struct Workspace {
    explicit Workspace(const Prepared& prepared, std::int64_t floor = 0)
        : placer(prepared.planned, prepared.orderings),
          run(make_run(prepared.problem, placer, floor)),
          incumbent(first_fit_incumbent(prepared, floor)) {}

    Placer placer;
    Run run;
    Incumbent incumbent;
};

/// The table's entry of the step named `name`.
inline const PortfolioStep& step_named(std::string_view name) {
    for (const PortfolioStep& step : portfolio_steps()) {
        if (step.name == name) {
            return step;
        }
    }
    ADD_FAILURE() << "no step " << name;
    return portfolio_steps().front();
}

/// Runs, once each with `budget`, the steps the table runs once before `before` (all of
/// them when `before` runs by turns): what the steps after them find made.
inline void run_steps_before(Workspace& workspace, const PortfolioStep& before, std::uint64_t budget) {
    for (const PortfolioStep& step : portfolio_steps()) {
        if (&step == &before) {
            return;
        }
        if (step.runs != Runs::Once || !step.when(workspace.run.problem)) {
            continue;
        }
        const std::unique_ptr<Step> made = step.make(workspace.run);
        if (made->applies()) {
            Budget part(budget);
            made->improve(workspace.incumbent, part);
        }
    }
}

}  // namespace vandrel::detail::compile::search_fixture
