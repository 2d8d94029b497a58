// The compiler's internal pieces that its results alone cannot pin down: the free-time
// structure of one tile, and the refusal of a schedule past 32 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <vector>

#include "../src/compile/emit/emitter.hpp"
#include "../src/compile/model/buffer.hpp"
#include "../src/compile/model/planned_request.hpp"
#include "../src/compile/model/schedule.hpp"
#include "../src/compile/place/placer.hpp"
#include "../src/compile/place/timeline.hpp"
#include "vandrel/workloads.hpp"

namespace vandrel::detail::compile {
namespace {

// A timeline against a plain array of busy positions: every search finds the earliest
// free run, and every placement is what the array says, through many block splits and
// merges.
TEST(TimelineTest, AgreesWithABusyArray) {
    constexpr std::int64_t SPAN = 6000;
    constexpr int STEPS = 2000;
    for (const std::int64_t shortest : {1, 3, 17}) {
        workloads::Random random(static_cast<std::uint64_t>(shortest));
        Timeline timeline;
        timeline.reset(shortest);
        std::vector<char> busy(SPAN + STEPS * (17 + 24) + 64, 0);
        const auto earliest = [&](std::int64_t from, std::int64_t length) {
            std::int64_t run = 0;
            for (std::int64_t at = from;; ++at) {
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
            Timeline::Cursor hinted;
            EXPECT_EQ(timeline.first_possible(length, hinted), earliest(0, length));
            timeline.occupy(cursor, found, found + length);
            std::fill(busy.begin() + found, busy.begin() + found + length, 1);
            // A free run shorter than the shortest span is given up for good.
            const auto run_end = std::find(busy.begin() + found + length, busy.end(), 1);
            if (run_end - (busy.begin() + found + length) < shortest) {
                std::fill(busy.begin() + found + length, run_end, 1);
            }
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
    for (std::int64_t at = 0; at < 400; at += 4) {
        Timeline::Cursor cursor = timeline.seek(at);
        timeline.occupy(cursor, at, at + 2);
    }
    Timeline::Cursor cursor = timeline.seek(0);
    timeline.advance(cursor, 3);
    EXPECT_EQ(timeline.fit(cursor, 3, 2), 6);
    timeline.advance(cursor, 301);
    EXPECT_EQ(timeline.fit(cursor, 301, 2), 302);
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

TEST(BufferTest, LargeArraysAreUsable) {
    Buffer<std::uint64_t> large(std::size_t{1} << 20);  // 8 MiB: placed for huge pages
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
    EXPECT_THROW((void)allocate_pages(std::numeric_limits<std::size_t>::max() / 2), std::bad_alloc);
}
#endif

TEST(RowBodyTest, KeepsAPlannedRowAndRefusesALongerOne) {
    const Topology topology = Topology::c600();
    const std::array<std::uint16_t, 1> receivers{736};
    const auto plan = topology.multicast(0, receivers, 100, 0);
    ASSERT_TRUE(plan.has_value());
    for (const ExchangeRow& row : {plan->sender, plan->receivers[0]}) {
        RowBody body{};
        ASSERT_TRUE(body.keep(row));
        EXPECT_EQ(body.row(), row);
    }
    const ExchangeRow crowded{ROW_ENTRY_WORD, delay(1), delay(2), delay(3), delay(4), delay(5), RETURN_WORD, 0, 0};
    RowBody body{};
    EXPECT_FALSE(body.keep(crowded));
}

TEST(RoleTest, SpansMustFitSixteenBits) {
    EXPECT_EQ(make_role(1, 2, 3, 10)->length, 7U);
    EXPECT_EQ(make_role(1, 2, 0xFFFF, 0x1FFFE)->begin, 0xFFFFU);
    EXPECT_FALSE(make_role(1, 2, 0x10000, 0x10001).has_value());
    EXPECT_FALSE(make_role(1, 2, 0, 0x10000).has_value());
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
