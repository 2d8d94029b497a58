// The timing function: one transfer planned, patched and measured. Its spans are the
// contract between placement and the program builder: a row whose span begins exactly
// where the tile's previous span ends is accepted by the builder, one cycle earlier it
// is refused.
#include <gtest/gtest.h>

#include <vector>

#include "compile_support.hpp"
#include "vandrel/compile.hpp"

namespace vandrel {
namespace {

using CE = CompileError;

class TimingTest : public ::testing::Test {
protected:
    const Topology topology = Topology::c600();
};

TEST_F(TimingTest, SpansAreTheRowsAsPlannedAndPatched) {
    const std::vector<Transfer> request{Transfer{0, 64, 0x52040, {{736, 0x53080}, {1286, 0x60000}}, {}}};
    const auto timed = time_transfer(topology, request, 0);
    ASSERT_TRUE(timed.has_value()) << timed.error();
    // The rows are the planner's, with the addresses patched in.
    MulticastPlan rows = *topology.multicast(0, std::vector<std::uint16_t>{736, 1286}, 64, 0);
    ASSERT_TRUE(patch_sender_address(rows.sender, 0x52040).has_value());
    ASSERT_TRUE(patch_receiver_address(rows.receivers[0], 0x53080).has_value());
    ASSERT_TRUE(patch_receiver_address(rows.receivers[1], 0x60000).has_value());
    EXPECT_EQ(timed->rows, rows);
    ASSERT_EQ(timed->spans.size(), 3U);
    // The sender from the cycle before its send word; receivers from their receive cycle.
    EXPECT_EQ(timed->spans[0].tile, 0);
    EXPECT_EQ(timed->spans[0].begin, static_cast<std::int32_t>(timed->send_start) - 1);
    EXPECT_EQ(timed->spans[1].tile, 736);
    EXPECT_EQ(timed->spans[2].tile, 1286);
    for (const RoleSpan& span : timed->spans) {
        EXPECT_LT(span.begin, span.end);
        EXPECT_LE(span.end, static_cast<std::int32_t>(timed->rows_end));
    }
    // The reusing form gives the same.
    TimedTransfer again;
    ASSERT_TRUE(time_transfer(topology, request, 0, again).has_value());
    EXPECT_EQ(again, *timed);
}

TEST_F(TimingTest, RefusalsAreTheCompilersOwn) {
    const Transfer good{0, 16, 0x20000, {{1, 0x80000}}, {}};
    const std::vector<Transfer> request{
        good,
        Transfer{2, 0, 0x20000, {{3, 0x80000}}, {}},
        Transfer{2, 1, 0x0, {{3, 0x80000}}, {9}},
        Transfer{2, 2, 0xFFFFC, {{3, 0x80000}}, {}},
    };
    EXPECT_EQ(time_transfer(topology, request, 1).error(), CE(CE::Plan{1, ExchangeError::Count{0}}));
    EXPECT_EQ(time_transfer(topology, request, 2).error(), CE(CE::After{2, 9}));
    EXPECT_EQ(time_transfer(topology, request, 3).error(), CE(CE::AddressRange{3, 2, 0xFFFFC, 2}));
    EXPECT_EQ(time_transfer(topology, request, 4).error(), CE(CE::After{4, 4}));
    EXPECT_TRUE(time_transfer(topology, request, 0).has_value());
}

// Two transfers that share a tile, the second placed so that its span there begins at
// the end of the first's (accepted) or one cycle earlier (refused by the builder).
struct SharedTile {
    const char* roles;
    Transfer first;
    Transfer second;
    std::uint16_t tile;
};

TEST_F(TimingTest, BuilderAcceptsSpansEndToEndAndRefusesAnyOverlap) {
    const std::vector<SharedTile> cases{
        {"send after send", {5, 8, 0x20000, {{900, 0x80000}}, {}}, {5, 8, 0x20100, {{40, 0x80000}}, {}}, 5},
        {"receive after send", {5, 8, 0x20000, {{900, 0x80000}}, {}}, {1200, 8, 0x20000, {{5, 0x80000}}, {}}, 5},
        {"send after receive", {1200, 8, 0x20000, {{5, 0x80000}}, {}}, {5, 8, 0x20000, {{900, 0x80000}}, {}}, 5},
        {"receive after receive", {1200, 8, 0x20000, {{5, 0x80000}}, {}}, {6, 300, 0x20000, {{5, 0x90000}}, {}}, 5},
        {"long send after multicast receive",
         {700, 4148, 0x0, {{5, 0x80000}, {6, 0x80000}}, {}},
         {5, 4148, 0x0, {{1400, 0x0}}, {}},
         5},
    };
    for (const SharedTile& c : cases) {
        const std::vector<Transfer> request{c.first, c.second};
        const auto first = time_transfer(topology, request, 0);
        const auto second = time_transfer(topology, request, 1);
        ASSERT_TRUE(first.has_value() && second.has_value()) << c.roles;
        const auto on_tile = [&](const TimedTransfer& timed) {
            for (std::size_t k = 0; k < timed.spans.size(); ++k) {
                if (timed.spans[k].tile == c.tile) {
                    return k;
                }
            }
            return timed.spans.size();
        };
        const std::size_t a = on_tile(*first);
        const std::size_t b = on_tile(*second);
        ASSERT_LT(a, first->spans.size());
        ASSERT_LT(b, second->spans.size());
        const auto row_of = [](const TimedTransfer& timed, std::size_t k) {
            return k == 0 ? timed.rows.sender : timed.rows.receivers[k - 1];
        };
        // The first transfer at offset 4200; the second where its span begins at the first's end.
        constexpr std::int32_t FIRST_OFFSET = 4200;
        const std::int32_t touching = FIRST_OFFSET + first->spans[a].end - second->spans[b].begin;
        ASSERT_GE(touching, 1) << c.roles;
        for (const std::int32_t offset : {touching, touching - 1}) {
            PlanProgramBuilder builder;
            ASSERT_TRUE(builder.append_scheduled_row_at(row_of(*first, a), FIRST_OFFSET).has_value()) << c.roles;
            const Status appended =
                builder.append_scheduled_row_at(row_of(*second, b), static_cast<std::uint32_t>(offset));
            EXPECT_EQ(appended.has_value(), offset == touching) << c.roles << " at offset " << offset;
        }
    }
}

}  // namespace
}  // namespace vandrel
