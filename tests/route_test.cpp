// Tile mapping and route timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "check_support.hpp"
#include "vandrel/exchange.hpp"

namespace vandrel {
namespace {

// A logical tile number paired with the physical number expected for it.
struct MappingCase {
    std::uint16_t logical;
    std::uint16_t physical;
};

TEST(TopologyTest, TellingRowsOfTheC600Table) {
    // The rows show that the mapping is neither the identity nor increasing: logical 45 and 46 go
    // to 1410 and 1409, and 90 comes back to 1.
    constexpr std::array<MappingCase, 10> cases{{
        {0, 0},
        {1, 2},
        {2, 64},
        {45, 1410},
        {46, 1409},
        {90, 1},
        {92, 4},
        {274, 9},
        {1426, 1469},
        {1471, 63},
    }};
    const Topology topology = Topology::c600();
    for (const MappingCase& c : cases) {
        EXPECT_EQ(c600_logical_to_physical(c.logical), c.physical) << c.logical;
        // The free function returns a plain number and the topology a Result, so the expected
        // value is wrapped before comparing. The two lookups must agree.
        EXPECT_EQ(topology.physical(c.logical), Result<std::uint16_t>(c.physical)) << c.logical;
    }
}

TEST(TopologyTest, TableIsAPermutationOfTheFirst1472Numbers) {
    const Topology topology = Topology::c600();
    ASSERT_EQ(topology.tile_count(), 1472U);
    // Sorting needs a copy of its own, since the topology is const.
    std::vector<std::uint16_t> table(topology.logical_to_physical().begin(), topology.logical_to_physical().end());
    for (std::size_t logical = 0; logical < table.size(); ++logical) {
        EXPECT_EQ(table[logical], c600_logical_to_physical(static_cast<std::uint16_t>(logical)));
    }
    // The comparison by logical index has to come before this sort, which loses that order. Once
    // sorted, entry i equals i for every i only if no number is repeated or left out.
    std::sort(table.begin(), table.end());
    for (std::size_t i = 0; i < table.size(); ++i) {
        ASSERT_EQ(table[i], i);
    }
}

TEST(TopologyTest, LogicalNumbersPastTheTableAreTileErrors) {
    const Topology topology = Topology::c600();
    // 1472 is the first number past the table and 65535 the largest a 16-bit argument can hold.
    constexpr std::array<std::uint16_t, 4> outside{1472, 1473, 2000, 65535};
    for (const std::uint16_t logical : outside) {
        EXPECT_TRUE(failed_with(topology.physical(logical), ExchangeError::Tile{logical}));
    }
}

TEST(TopologyTest, MappingIsTotalOverEveryInput) {
    // The counter is 32 bits wide because a 16-bit one would wrap from 65535 to 0 and the loop
    // would never end.
    for (std::uint32_t logical = 0; logical <= 0xFFFF; ++logical) {
        (void)c600_logical_to_physical(static_cast<std::uint16_t>(logical));
    }
    SUCCEED() << "no input traps (the sanitizer builds check the arithmetic)";
}

// Expected results for one ordered pair. Displacement and mux time are signed, while direction is
// 1 for a positive displacement and 2 for a negative one.
struct RouteCase {
    std::uint32_t source;
    std::uint32_t destination;
    std::int32_t displacement;
    std::uint32_t direction;
    std::int32_t mux_time;
};

TEST(RouteTest, WorkedValues) {
    // The last row pins down a tile routed to itself, which still has displacement 1 rather than
    // 0.
    constexpr std::array<RouteCase, 7> cases{{
        {0, 2, 2, 1, -28},
        {0, 9, 17, 1, -23},
        {0, 53, 13, 1, -23},
        {32, 260, -41, 2, 49},
        {53, 63, -10, 2, -14},
        {1024, 0, 1, 1, 3},
        {0, 0, 1, 1, -29},
    }};
    for (const RouteCase& c : cases) {
        EXPECT_EQ(route_displacement(c.source, c.destination), c.displacement) << c.source << "->" << c.destination;
        EXPECT_EQ(direction(c.source, c.destination), c.direction) << c.source << "->" << c.destination;
        EXPECT_EQ(time_to_mux(c.source, c.destination), c.mux_time) << c.source << "->" << c.destination;
    }
}

TEST(RouteTest, EveryC600PairStaysWithinItsBounds) {
    std::int32_t min_displacement = 0;
    std::int32_t max_displacement = 0;
    std::int32_t min_mux = 0;
    std::int32_t max_mux = 0;
    for (std::uint32_t source = 0; source < 1472; ++source) {
        for (std::uint32_t destination = 0; destination < 1472; ++destination) {
            const std::int32_t displacement = route_displacement(source, destination);
            // Zero would belong to neither direction. This check and the next include a tile
            // paired with itself, whereas the ranges collected below skip it.
            ASSERT_NE(displacement, 0) << source << "->" << destination;
            ASSERT_EQ(direction(source, destination), displacement >= 1 ? 1U : 2U);
            if (source == destination) {
                continue;
            }
            const std::int32_t mux = time_to_mux(source, destination);
            min_displacement = std::min(min_displacement, displacement);
            max_displacement = std::max(max_displacement, displacement);
            min_mux = std::min(min_mux, mux);
            max_mux = std::max(max_mux, mux);
        }
    }
    // Displacement is only bounded, but the mux times must hit their extremes exactly, so a change
    // that narrows their range fails too.
    EXPECT_GE(min_displacement, -47);
    EXPECT_LE(max_displacement, 47);
    EXPECT_EQ(min_mux, -78);
    EXPECT_EQ(max_mux, 112);
}

TEST(RouteTest, BitsAboveBitTenAreIgnored) {
    // Steps of 37 and 41 sample 40 sources and 36 destinations, 1440 pairs instead of over two
    // million.
    for (std::uint32_t source = 0; source < 1472; source += 37) {
        for (std::uint32_t destination = 0; destination < 1472; destination += 41) {
            // Tile numbers below 1472 fit in bits 0 to 10, so OR-ing in these values never alters
            // them. 0x800 sets just the lowest ignored bit, 0xFFFFF800 all of them and 0x80000000
            // the highest.
            for (const std::uint32_t high : {0x800U, 0xFFFFF800U, 0x80000000U}) {
                EXPECT_EQ(route_displacement(source | high, destination | high),
                          route_displacement(source, destination));
                // The high bits are set on one argument at a time, so each must be masked on its
                // own.
                EXPECT_EQ(time_to_mux(source | high, destination), time_to_mux(source, destination));
                EXPECT_EQ(time_to_mux(source, destination | high), time_to_mux(source, destination));
            }
        }
    }
}

}  // namespace
}  // namespace vandrel
