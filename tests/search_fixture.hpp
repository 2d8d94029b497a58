// What the tests of the placement searches share: a request planned with its orderings,
// a suite case by name, the first fit's schedule, and the check that a schedule keeps the
// tiles' spans apart and every ordering.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../src/compile/model.hpp"
#include "../src/compile/placer.hpp"
#include "../src/compile/strategy.hpp"
#include "vandrel/workloads.hpp"

namespace vandrel::detail::compile::search_fixture {

// A request planned, with its orderings (the after lists and the memory rules).
struct Problem {
    PlannedRequest planned;
    std::vector<Ordering> edges;
    Orderings orderings;
};

inline Problem problem_of(const std::vector<Transfer>& transfers) {
    auto planned = plan_request(Topology::c600(), transfers, 1);
    EXPECT_TRUE(planned.has_value());
    Problem problem{std::move(*planned), {}, {}};
    auto edges = order_transfers(transfers, problem.planned, group_roles(problem.planned), 1);
    EXPECT_TRUE(edges.has_value());
    problem.edges = std::move(*edges);
    problem.orderings = index_orderings(problem.planned.transfer_count(), problem.edges);
    return problem;
}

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

// No two spans of a tile overlap and every ordering holds.
inline void expect_schedule(const Problem& problem, const Offsets& offsets) {
    struct Held {
        std::int64_t begin;
        std::int64_t end;
    };
    std::vector<std::vector<Held>> tiles(problem.planned.tile_count);
    for (const Role& role : problem.planned.roles) {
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
    for (const Ordering& edge : problem.edges) {
        EXPECT_GE(offsets[edge.to], offsets[edge.from] + edge.lag) << edge.from << " -> " << edge.to;
    }
}

// The first fit's schedule and its horizon.
inline std::pair<Offsets, std::int64_t> first_fit_of(const Problem& problem) {
    Placer placer(problem.planned, problem.orderings);
    Offsets offsets = first_fit(placer, problem.planned, problem.orderings, nullptr);
    const std::int64_t horizon = placer.horizon(offsets);
    return {std::move(offsets), horizon};
}

}  // namespace vandrel::detail::compile::search_fixture
