// The compiler's internal pieces that its results alone cannot pin down: the free-time
// structure of one tile, a pass's sequence by key, and the refusal of a schedule past 32
// bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <random>
#include <utility>
#include <vector>

#include "../src/common/parallel.hpp"
#include "../src/compile/emit/emitter.hpp"
#include "../src/compile/model/buffer.hpp"
#include "../src/compile/model/planned_request.hpp"
#include "../src/compile/model/schedule.hpp"
#include "../src/compile/place/pass_sequence.hpp"
#include "../src/compile/place/placer.hpp"
#include "../src/compile/place/timeline.hpp"
#include "../src/compile/plan/longest_paths.hpp"
#include "vandrel/workloads.hpp"

namespace vandrel::detail::compile {
namespace {

// A pass's sequence without orderings is the transfers by key, equal keys by index, for a
// few transfers (compared) and for many (counted digit by digit): keys below zero, keys
// far apart (every digit of the range counted), many equal keys, and one key for all.
TEST(PassSequenceTest, OrdersByKeyThenIndexAtEverySize) {
    std::mt19937_64 random(7);
    for (const std::size_t count : {1U, 5U, 511U, 512U, 5000U}) {
        for (const std::int64_t spread : std::array<std::int64_t, 4>{0, 3, 100000, std::int64_t{1} << 62}) {
            std::vector<std::int64_t> key(count);
            for (std::int64_t& value : key) {
                value = spread == 0
                            ? 42
                            : static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(spread)) - spread / 2;
            }
            std::vector<std::pair<std::int64_t, std::uint32_t>> expected(count);
            for (std::size_t index = 0; index < count; ++index) {
                expected[index] = {key[index], static_cast<std::uint32_t>(index)};
            }
            std::sort(expected.begin(), expected.end());
            const std::vector<std::uint32_t> sequence = pass_sequence(key, Orderings{}, false);
            ASSERT_EQ(sequence.size(), count);
            for (std::size_t at = 0; at < count; ++at) {
                ASSERT_EQ(sequence[at], expected[at].second)
                    << count << " transfers, spread " << spread << ", at " << at;
            }
        }
    }
}

// A timeline against a plain array of busy positions: every search finds the earliest
// free run, and every placement is what the array says, through many block splits and
// merges.
TEST(TimelineTest, AgreesWithABusyArray) {
    constexpr std::int64_t SPAN = 6000;
    constexpr int STEPS = 2000;
    // With 1 no free run is ever too short to keep; 3 and 17 make the timeline give runs up. The
    // same number seeds the generator, so each size has its own repeatable sequence of steps.
    for (const std::int64_t shortest : {1, 3, 17}) {
        workloads::Random random(static_cast<std::uint64_t>(shortest));
        Timeline timeline;
        timeline.reset(shortest);
        // The search below has no bound of its own, so the array must always end in a long enough
        // free run. A placement starts no later than the larger of `from` and the last busy end,
        // so a step moves that end by at most 17 + 24 cycles: 6000 + 2000 * 41 + 64 = 88064 cells
        // suffice.
        std::vector<char> busy(SPAN + STEPS * (17 + 24) + 64, 0);
        const auto earliest = [&](std::int64_t from, std::int64_t length) {
            std::int64_t run = 0;
            for (std::int64_t at = from;; ++at) {
                // `run` counts the free cycles that end at `at`, and a busy one resets it. For
                // length 3 with cycles 5 to 7 free, it reaches 3 at cycle 7, and 7 + 1 - 3 gives
                // the start, 5.
                run = busy[static_cast<std::size_t>(at)] != 0 ? 0 : run + 1;
                if (run == length) {
                    return at + 1 - length;
                }
            }
        };
        for (int step = 0; step < STEPS; ++step) {
            const std::int64_t length = shortest + random.below(24);
            const std::int64_t from = random.below(static_cast<std::uint32_t>(SPAN));
            Timeline::Cursor cursor = timeline.seek(from);
            const std::int64_t found = timeline.fit(cursor, from, length);
            ASSERT_EQ(found, earliest(from, length)) << "step " << step;
            // This search starts at cycle 0 whatever `from` was, and must come before `occupy`,
            // while the timeline and the array still describe the same busy cycles.
            Timeline::Cursor hinted;
            EXPECT_EQ(timeline.first_possible(length, hinted), earliest(0, length));
            timeline.occupy(cursor, found, found + length);
            std::fill(busy.begin() + found, busy.begin() + found + length, 1);
            // A free run shorter than the shortest span is given up for good.
            const auto run_end = std::find(busy.begin() + found + length, busy.end(), 1);
            // With a shortest span of 3, a placement ending at 10 and the next busy cycle at 12
            // leave two cycles, which are marked busy. No length asked for is below `shortest`, so
            // none could have used them.
            if (run_end - (busy.begin() + found + length) < shortest) {
                std::fill(busy.begin() + found + length, run_end, 1);
            }
            // The reverse search starts at the cycle before `found`, and `base()` turns its result
            // into the first free cycle after the last busy one. When nothing before is busy this
            // is cycle 0, so a short run at the very start is given up too.
            const auto run_begin = std::find(std::make_reverse_iterator(busy.begin() + found), busy.rend(), 1).base();
            if ((busy.begin() + found) - run_begin < shortest) {
                std::fill(run_begin, busy.begin() + found, 1);
            }
        }
    }
}

// Cursors move forward to later positions, across blocks.
TEST(TimelineTest, CursorsAdvanceAcrossBlocks) {
    Timeline timeline;
    timeline.reset(1);
    // Leaves [0, 2), [4, 6) and so on up to [396, 398) busy, with two free cycles between
    // neighbours and everything from 398 on free.
    for (std::int64_t at = 0; at < 400; at += 4) {
        Timeline::Cursor cursor = timeline.seek(at);
        timeline.occupy(cursor, at, at + 2);
    }
    Timeline::Cursor cursor = timeline.seek(0);
    timeline.advance(cursor, 3);
    // Cycle 3 is free but 4 is busy, so two cycles in a row are first found at 6.
    EXPECT_EQ(timeline.fit(cursor, 3, 2), 6);
    timeline.advance(cursor, 301);
    EXPECT_EQ(timeline.fit(cursor, 301, 2), 302);
    // Three cycles fit in none of the two-cycle gaps, so the search has to pass all the remaining
    // spans to the open end at 398.
    EXPECT_EQ(timeline.fit(cursor, 302, 3), 398);
    EXPECT_EQ(timeline.fit(cursor, 398, 3), 398);
}

// Spans held end to end past cycle 0xFFFFFFFF are refused, naming the cycle needed.
TEST(PlacementTest, ScheduleEndingPastThirtyTwoBitsIsRefused) {
    constexpr std::size_t TRANSFERS = 65540;  // 65540 spans of 65535 cycles on one tile
    PlannedRequest request;
    request.tile_count = 2;
    request.first_role = Buffer<std::size_t>(TRANSFERS + 1);
    request.roles = Buffer<Role>(TRANSFERS);
    request.send_start = Buffer<std::uint16_t>(TRANSFERS);
    request.rows_end = Buffer<std::uint32_t>(TRANSFERS);
    for (std::size_t transfer = 0; transfer <= TRANSFERS; ++transfer) {
        request.first_role[transfer] = transfer;
    }
    for (std::size_t transfer = 0; transfer < TRANSFERS; ++transfer) {
        request.roles[transfer] = Role{static_cast<std::uint32_t>(transfer), 1, 1, 0xFFFF};
    }
    const Orderings none;
    Placer placer(request, none);
    const Offsets offsets = first_fit(placer, request, none, nullptr);
    const auto placed = checked_horizon(request, offsets.span());
    ASSERT_FALSE(placed.has_value());
    EXPECT_EQ(placed.error(), CompileError(CompileError::Horizon{std::uint64_t{TRANSFERS} * 0xFFFF}));
    // One transfer fewer than 2^32 cycles in all still fits.
    constexpr std::size_t FITTING = 65537;
    PlannedRequest shorter;
    shorter.tile_count = 2;
    shorter.first_role = Buffer<std::size_t>(FITTING + 1);
    shorter.roles = Buffer<Role>(FITTING);
    shorter.send_start = Buffer<std::uint16_t>(FITTING);
    for (std::size_t transfer = 0; transfer <= FITTING; ++transfer) {
        shorter.first_role[transfer] = transfer;
    }
    for (std::size_t transfer = 0; transfer < FITTING; ++transfer) {
        shorter.roles[transfer] = request.roles[transfer];
    }
    Placer shorter_placer(shorter, none);
    const Offsets fitted = first_fit(shorter_placer, shorter, none, nullptr);
    const auto fits = checked_horizon(shorter, fitted.span());
    ASSERT_TRUE(fits.has_value());
    EXPECT_EQ(*fits, std::uint64_t{FITTING} * 0xFFFF);
}

}  // namespace
}  // namespace vandrel::detail::compile

namespace vandrel::detail::compile {
namespace {

#if defined(__linux__)
// Threads 0 takes one per core the process may run on: pinned to one core, one.
TEST(ThreadCountTest, ZeroTakesTheCoresTheProcessMayRunOn) {
    cpu_set_t before;
    CPU_ZERO(&before);
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(thread_count(0), static_cast<unsigned>(CPU_COUNT(&before)));
    constexpr std::size_t cpus = CPU_SETSIZE;
    std::size_t first = 0;
    while (first < cpus && !CPU_ISSET(first, &before)) {
        ++first;
    }
    ASSERT_LT(first, cpus);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned pinned = thread_count(0);
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(pinned, 1U);
    EXPECT_EQ(thread_count(3), 3U);
}
#endif

TEST(BufferTest, LargeArraysAreUsable) {
    Buffer<std::uint64_t> large(std::size_t{1} << 20);  // 8 MiB: placed for huge pages
    // The stride spreads 256 writes over the whole array, one every 32 KiB or so, and 4097 * 3
    // below is one of the indices written.
    for (std::size_t index = 0; index < large.size(); index += 4097) {
        large[index] = index;
    }
    EXPECT_EQ(large[4097 * 3], 4097U * 3);
    Buffer<std::uint32_t> small(3);
    small[2] = 7;
    EXPECT_EQ(small.span().back(), 7U);
    EXPECT_EQ(Buffer<int>{}.size(), 0U);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(BufferTest, MemoryThatIsNotThereIsRefusedLikeOperatorNew) {
    // Half the range of `size_t` is more than any address space offers, so the request has to fail
    // whatever memory the machine has.
    EXPECT_THROW((void)allocate_pages(std::numeric_limits<std::size_t>::max() / 2), std::bad_alloc);
}
#endif

TEST(RowBodyTest, KeepsAPlannedRowAndRefusesALongerOne) {
    const Topology topology = Topology::c600();
    const std::array<std::uint16_t, 1> receivers{736};
    const auto plan = topology.multicast(0, receivers, 100, 0);
    ASSERT_TRUE(plan.has_value());
    // Sender and receiver rows are built differently, so both must come back from `row()` exactly
    // as they were kept.
    for (const ExchangeRow& row : {plan->sender, plan->receivers[0]}) {
        RowBody body{};
        ASSERT_TRUE(body.keep(row));
        EXPECT_EQ(body.row(), row);
    }
    // Five delay words stand between the entry word and the return word, more than a body takes;
    // `keep` has to say so instead of cutting the row short.
    const ExchangeRow crowded{ROW_ENTRY_WORD, delay(1), delay(2), delay(3), delay(4), delay(5), RETURN_WORD, 0, 0};
    RowBody body{};
    EXPECT_FALSE(body.keep(crowded));
}

TEST(RoleTest, SpansMustFitSixteenBits) {
    EXPECT_EQ(make_role(1, 2, 3, 10)->length, 7U);
    // Begin and length are both at their largest here, 0xFFFF; the end, 0x1FFFE, may itself need
    // more than sixteen bits.
    EXPECT_EQ(make_role(1, 2, 0xFFFF, 0x1FFFE)->begin, 0xFFFFU);
    EXPECT_FALSE(make_role(1, 2, 0x10000, 0x10001).has_value());
    EXPECT_FALSE(make_role(1, 2, 0, 0x10000).has_value());
    // An end before the begin is refused, not wrapped round into a huge length.
    EXPECT_FALSE(make_role(1, 2, 5, 4).has_value());
}

// A request whose roles are all the same row on one tile, at offset 0.
PlannedRequest same_row_on_one_tile(std::size_t transfers) {
    const Topology topology = Topology::c600();
    const std::array<std::uint16_t, 1> receivers{1};
    const auto plan = topology.multicast(0, receivers, 4, 0);
    PlannedRequest request;
    request.tile_count = 2;
    request.first_role = Buffer<std::size_t>(transfers + 1);
    request.roles = Buffer<Role>(transfers);
    request.rows = Buffer<RowBody>(transfers);
    request.send_start = Buffer<std::uint16_t>(transfers);
    request.rows_end = Buffer<std::uint32_t>(transfers);
    for (std::size_t transfer = 0; transfer <= transfers; ++transfer) {
        request.first_role[transfer] = transfer;
    }
    for (std::size_t transfer = 0; transfer < transfers; ++transfer) {
        request.roles[transfer] = Role{static_cast<std::uint32_t>(transfer), 0, 1, 40};
        // `keep` does the filling as well as the checking, so this call must stay even if the
        // expectation goes. A function that returns a value cannot use the ASSERT macros.
        EXPECT_TRUE(request.rows[transfer].keep(plan->sender));
    }
    return request;
}

// The emitter hands on what the builder refuses, naming the transfer: here two rows that
// overlap, and a horizon before a row's end.
TEST(EmitterTest, BuilderRefusalsNameTheTransfer) {
    const Topology topology = Topology::c600();
    const PlannedRequest overlapping = same_row_on_one_tile(2);
    const TileRoles by_tile = group_roles(overlapping);
    Emitter emitter(topology, overlapping, by_tile);
    const std::vector<std::int64_t> offsets{0, 0};
    emitter.append_all(offsets, 1);
    const auto programs = emitter.finish(100, 1);
    ASSERT_FALSE(programs.has_value());
    EXPECT_EQ(programs.error().kind(), CompileError::Kind::Plan);
    EXPECT_EQ(programs.error().transfer(), 1U);

    const PlannedRequest lone = same_row_on_one_tile(1);
    const TileRoles lone_by_tile = group_roles(lone);
    Emitter short_horizon(topology, lone, lone_by_tile);
    short_horizon.append_all(std::vector<std::int64_t>{0}, 1);
    const auto early = short_horizon.finish(0, 1);
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error(),
              CompileError(CompileError::Plan{0, ExchangeError::Schedule{messages::HORIZON_PRECEDES_EVENTS}}));
}

}  // namespace
}  // namespace vandrel::detail::compile

namespace vandrel::detail::compile {
namespace {

// Longest paths by rounds over every ordering from `value`: the least values at which
// every ordering holds, or nothing when they still rise after as many rounds as there are
// values (a cycle whose lags add up to more than zero).
std::optional<std::vector<std::int64_t>> by_rounds(const std::vector<Ordering>& edges,
                                                   std::vector<std::int64_t> value) {
    for (std::size_t round = 0; round <= value.size(); ++round) {
        bool raised = false;
        for (const Ordering& edge : edges) {
            if (value[edge.from] + edge.lag > value[edge.to]) {
                value[edge.to] = value[edge.from] + edge.lag;
                raised = true;
            }
        }
        if (!raised) {
            return value;
        }
    }
    return std::nullopt;
}

// A cycle named by SetPaths: from its lowest transfer, each ordered before the next by
// one of `edges`, no transfer twice, its lags (the largest between each two) adding up to
// more than zero.
::testing::AssertionResult raises_itself(const std::vector<std::uint32_t>& cycle, const std::vector<Ordering>& edges) {
    if (cycle.empty() || std::ranges::min(cycle) != cycle.front()) {
        return ::testing::AssertionFailure() << "not from its lowest transfer";
    }
    std::vector<std::uint32_t> sorted = cycle;
    std::ranges::sort(sorted);
    if (std::ranges::adjacent_find(sorted) != sorted.end()) {
        return ::testing::AssertionFailure() << "a transfer twice";
    }
    std::int64_t total = 0;
    for (std::size_t k = 0; k < cycle.size(); ++k) {
        const std::uint32_t from = cycle[k];
        const std::uint32_t to = cycle[(k + 1) % cycle.size()];
        std::optional<std::int64_t> lag;
        for (const Ordering& edge : edges) {
            if (edge.from == from && edge.to == to) {
                lag = std::max(lag.value_or(edge.lag), edge.lag);
            }
        }
        if (!lag) {
            return ::testing::AssertionFailure() << "no ordering from " << from << " to " << to;
        }
        total += *lag;
    }
    if (total <= 0) {
        return ::testing::AssertionFailure() << "its lags add up to " << total;
    }
    return ::testing::AssertionSuccess();
}

// Random strongly connected sets among 60 transfers (every third a member, a ring through
// them in a random order and random orderings more): settling agrees with rounds over
// every ordering, on the values or on there being a cycle that raises itself, and so does
// each ordering added one at a time, which reports exactly the members whose values rose.
//
// With a bound on the raises of one search the rounds take over part way (at the first
// raise for a bound of 0), and the answers are the same.
class SetPathsTest : public ::testing::TestWithParam<std::optional<std::uint64_t>> {};

TEST_P(SetPathsTest, AgreesWithRoundsOverEveryOrdering) {
    constexpr std::uint32_t COUNT = 60;
    std::vector<std::uint32_t> members;
    for (std::uint32_t transfer = 1; transfer < COUNT; transfer += 3) {
        members.push_back(transfer);
    }
    const auto n = static_cast<std::uint32_t>(members.size());
    SetPaths paths(COUNT, GetParam());
    int cycles = 0;
    int settled = 0;
    int closed_by_adding = 0;
    int raised_by_adding = 0;
    for (std::uint64_t seed = 0; seed < 400; ++seed) {
        workloads::Random random(seed);
        std::vector<std::uint32_t> order = members;
        for (std::uint32_t k = n - 1; k > 0; --k) {
            std::swap(order[k], order[random.below(k + 1)]);
        }
        // Lags mostly below zero, so that about half of the sets fit.
        const auto lag = [&] { return static_cast<std::int64_t>(random.below(40)) - 30; };
        std::vector<Ordering> edges;
        for (std::uint32_t k = 0; k < n; ++k) {
            edges.push_back(Ordering{order[k], order[(k + 1) % n], lag()});
        }
        for (std::uint32_t extra = random.below(3 * n); extra > 0; --extra) {
            edges.push_back(Ordering{members[random.below(n)], members[random.below(n)], lag()});
        }
        std::vector<std::int64_t> start(COUNT, 0);
        for (const std::uint32_t member : members) {
            start[member] = static_cast<std::int64_t>(random.below(20));
        }
        std::vector<std::int64_t> value = start;
        const std::optional<std::vector<std::int64_t>> expected = by_rounds(edges, start);
        const std::optional<std::vector<std::uint32_t>> cycle = paths.settle(members, edges, value);
        ASSERT_EQ(cycle.has_value(), !expected.has_value()) << "seed " << seed;
        if (cycle) {
            EXPECT_TRUE(raises_itself(*cycle, edges)) << "seed " << seed;
            ++cycles;
            continue;
        }
        ASSERT_EQ(value, *expected) << "seed " << seed;
        ++settled;
        for (int more = 0; more < 8; ++more) {
            const Ordering edge{members[random.below(n)], members[random.below(n)], lag() + 20};
            edges.push_back(edge);
            const std::vector<std::int64_t> before = value;
            const std::optional<std::vector<std::int64_t>> again = by_rounds(edges, start);
            const std::optional<std::vector<std::uint32_t>> closed = paths.add(edge, value);
            ASSERT_EQ(closed.has_value(), !again.has_value()) << "seed " << seed << ", ordering " << more;
            if (closed) {
                EXPECT_TRUE(raises_itself(*closed, edges)) << "seed " << seed;
                ++closed_by_adding;
                break;
            }
            ASSERT_EQ(value, *again) << "seed " << seed << ", ordering " << more;
            std::vector<std::uint32_t> rose;
            for (const std::uint32_t member : members) {
                if (value[member] != before[member]) {
                    rose.push_back(member);
                }
            }
            std::vector<std::uint32_t> reported(paths.raised().begin(), paths.raised().end());
            std::ranges::sort(reported);
            EXPECT_EQ(reported, rose) << "seed " << seed << ", ordering " << more;
            raised_by_adding += rose.empty() ? 0 : 1;
        }
    }
    // Every outcome was met often.
    EXPECT_GT(cycles, 50);
    EXPECT_GT(settled, 50);
    EXPECT_GT(closed_by_adding, 20);
    EXPECT_GT(raised_by_adding, 50);
}

INSTANTIATE_TEST_SUITE_P(RaiseBounds, SetPathsTest,
                         ::testing::Values(std::nullopt, std::optional<std::uint64_t>{0},
                                           std::optional<std::uint64_t>{7}),
                         [](const ::testing::TestParamInfo<std::optional<std::uint64_t>>& bound) {
                             return bound.param ? "rounds_after_" + std::to_string(*bound.param) + "_raises"
                                                : std::string("search_alone");
                         });

// The cycle through the lowest member is a shortest one, from that member; a ring of
// positive lags, however long, is named whole.
TEST(SetPathsCycleTest, CycleThroughTheLowestIsAShortestOne) {
    SetPaths paths(10);
    const std::vector<std::uint32_t> members{2, 3, 5, 7, 9};
    // 2 -> 3 -> 5 -> 7 -> 9 -> 2, and a shortcut 3 -> 9.
    const std::vector<Ordering> edges{{2, 3, 1}, {3, 5, 1}, {5, 7, 1}, {7, 9, 1}, {9, 2, 1}, {3, 9, 1}};
    EXPECT_EQ(paths.cycle_through_lowest(members, edges), (std::vector<std::uint32_t>{2, 3, 9}));
    constexpr std::uint32_t LONG = 200'000;
    std::vector<std::uint32_t> ring(LONG);
    std::vector<Ordering> after;
    for (std::uint32_t k = 0; k < LONG; ++k) {
        ring[k] = k;
        after.push_back(Ordering{(k + 1) % LONG, k, 7});  // each before the one below it
    }
    SetPaths long_paths(LONG);
    const std::vector<std::uint32_t> named = long_paths.cycle_through_lowest(ring, after);
    ASSERT_EQ(named.size(), LONG);
    EXPECT_EQ(named[0], 0U);
    EXPECT_EQ(named[1], LONG - 1);
    EXPECT_EQ(named.back(), 1U);
    // Settled, the same ring is refused the same way round, from its lowest transfer.
    std::vector<std::int64_t> value(LONG, 0);
    const std::optional<std::vector<std::uint32_t>> cycle = long_paths.settle(ring, after, value);
    ASSERT_TRUE(cycle.has_value());
    EXPECT_EQ(*cycle, named);
}

}  // namespace
}  // namespace vandrel::detail::compile
