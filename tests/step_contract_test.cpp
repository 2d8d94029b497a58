// The contract every step of the portfolio keeps, each step of the table held to it on
// requests of every shape (orderings among them) after the steps the table runs before
// it: it never returns a longer schedule, and what it returns is a schedule whose words
// pass the verifier; it gives the same schedule on every run, its work ahead done before
// or not; given no budget, or an incumbent at its floor, it changes nothing (and at the
// floor spends nothing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "search_fixture.hpp"

namespace vandrel::detail::compile {
namespace {

using search_fixture::expect_schedule;
using search_fixture::horizon_of;
using search_fixture::Prepared;
using search_fixture::run_steps_before;
using search_fixture::suite_case;
using search_fixture::verified;
using search_fixture::Workspace;
using workloads::SuiteSize;

// What the steps before the one under test are each given, and what it is given for a turn.
constexpr std::uint64_t SETUP_PASSES = 16;
constexpr std::uint64_t TURN_PASSES = 32;

struct Named {
    const char* name;
    SuiteSize size;
};

// Between them every step applies to some: all-to-alls (the branch and bound, the list
// schedules), halos (alternating rounds; the eight-neighbour one too large for the branch
// and bound and light enough per tile for every list schedule), paths and rings (a line of
// shifts, a transpose), requests that repeat (the quotient), after lists (a pipeline) and
// memory orderings (an in-place shift), and multicasts (matrix operands).
constexpr std::array<Named, 11> REQUESTS{{
    {"all_to_all/4/16", SuiteSize::Small},
    {"all_to_all_spread/8/1", SuiteSize::Small},
    {"halo_torus4/4x4/64", SuiteSize::Small},
    {"shift_line/8/64", SuiteSize::Small},
    {"transpose/2x6/64", SuiteSize::Small},
    {"all_gather4/16/64", SuiteSize::Small},
    {"reduce_scatter4/16/64", SuiteSize::Small},
    {"pipeline_line4/6/64", SuiteSize::Small},
    {"shift_in_place/8/64", SuiteSize::Small},
    {"matmul/4x4/64", SuiteSize::Small},
    {"halo_torus8/16x16/64", SuiteSize::Medium},
}};

const std::vector<std::unique_ptr<Prepared>>& requests() {
    static const std::vector<std::unique_ptr<Prepared>> prepared = [] {
        std::vector<std::unique_ptr<Prepared>> made;
        for (const Named& named : REQUESTS) {
            made.push_back(std::make_unique<Prepared>(suite_case(named.name, named.size)));
        }
        return made;
    }();
    return prepared;
}

// The step under test, made after the steps before it in the table have run.
struct Trial {
    Trial(const Prepared& prepared, const PortfolioStep& entry) : workspace(prepared) {
        run_steps_before(workspace, entry, SETUP_PASSES * workspace.run.pass());
        step = entry.make(workspace.run);
        applies = entry.when(workspace.run.problem) && step->applies();
    }

    Workspace workspace;
    std::unique_ptr<Step> step;
    bool applies = false;
};

// A turn's budget for the step: TURN_PASSES of its units.
std::uint64_t turn_of(const Trial& trial) { return TURN_PASSES * trial.step->unit(trial.workspace.run); }

class StepContractTest : public testing::TestWithParam<std::size_t> {
protected:
    [[nodiscard]] static const PortfolioStep& entry() { return portfolio_steps()[GetParam()]; }
};

TEST_P(StepContractTest, NeverLongerAlwaysVerifiedTheSameOnEveryRun) {
    std::size_t applied = 0;
    for (std::size_t request = 0; request < REQUESTS.size(); ++request) {
        SCOPED_TRACE(REQUESTS[request].name);
        const Prepared& prepared = *requests()[request];
        Trial trial(prepared, entry());
        if (!trial.applies) {
            continue;
        }
        ++applied;
        Incumbent& incumbent = trial.workspace.incumbent;
        ASSERT_TRUE(verified(prepared, incumbent.offsets().span()));
        const std::uint64_t turn = turn_of(trial);
        // Turns of it (one for the steps that run once) never lengthen the schedule, and
        // each schedule is one the verifier passes.
        std::vector<Offsets> schedules;
        std::vector<std::uint64_t> left;
        for (int turn_index = 0; turn_index < (entry().runs == Runs::Once ? 1 : 3); ++turn_index) {
            const std::int64_t before = incumbent.horizon();
            Budget budget(turn);
            trial.step->improve(incumbent, budget);
            EXPECT_LE(incumbent.horizon(), before);
            EXPECT_EQ(incumbent.horizon(), horizon_of(prepared.planned, incumbent.offsets().span()));
            expect_schedule(prepared, incumbent.offsets().span());
            EXPECT_TRUE(verified(prepared, incumbent.offsets().span()));
            schedules.push_back(copied(incumbent.offsets().span()));
            left.push_back(budget.left());
        }
        // The same again, from scratch (with the work ahead done before, for a step that
        // has such work): the same schedules, the same budget spent.
        Trial again(prepared, entry());
        if (again.step->works_ahead()) {
            Budget unbounded(std::numeric_limits<std::uint64_t>::max());
            again.step->work_ahead(unbounded);
        }
        for (std::size_t turn_index = 0; turn_index < schedules.size(); ++turn_index) {
            Budget budget(turn);
            again.step->improve(again.workspace.incumbent, budget);
            EXPECT_TRUE(std::equal(schedules[turn_index].begin(), schedules[turn_index].end(),
                                   again.workspace.incumbent.offsets().begin()))
                << "turn " << turn_index;
            EXPECT_EQ(budget.left(), left[turn_index]) << "turn " << turn_index;
        }
    }
    EXPECT_GT(applied, 0U) << "the step applies to none of the requests";
}

TEST_P(StepContractTest, GivenNoBudgetChangesNothing) {
    for (std::size_t request = 0; request < REQUESTS.size(); ++request) {
        SCOPED_TRACE(REQUESTS[request].name);
        const Prepared& prepared = *requests()[request];
        Trial trial(prepared, entry());
        if (!trial.applies) {
            continue;
        }
        Incumbent& incumbent = trial.workspace.incumbent;
        const Offsets before = copied(incumbent.offsets().span());
        const std::int64_t horizon = incumbent.horizon();
        Budget none(0);
        trial.step->improve(incumbent, none);
        EXPECT_EQ(incumbent.horizon(), horizon);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), incumbent.offsets().begin()));
    }
}

TEST_P(StepContractTest, AtTheFloorChangesNothingAndSpendsNothing) {
    for (std::size_t request = 0; request < REQUESTS.size(); ++request) {
        SCOPED_TRACE(REQUESTS[request].name);
        const Prepared& prepared = *requests()[request];
        Trial trial(prepared, entry());
        if (!trial.applies) {
            continue;
        }
        Incumbent& incumbent = trial.workspace.incumbent;
        incumbent.raise_floor(incumbent.horizon());
        ASSERT_TRUE(incumbent.done());
        const Offsets before = copied(incumbent.offsets().span());
        const std::uint64_t turn = turn_of(trial);
        Budget budget(turn);
        trial.step->improve(incumbent, budget);
        EXPECT_EQ(budget.left(), turn);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), incumbent.offsets().begin()));
    }
}

std::string step_name(const testing::TestParamInfo<std::size_t>& info) {
    std::string name(portfolio_steps()[info.param].name);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0; }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, StepContractTest, testing::Range<std::size_t>(0, portfolio_steps().size()),
                         step_name);

}  // namespace
}  // namespace vandrel::detail::compile
