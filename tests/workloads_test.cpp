// The workload generators and the suite: exact transfers of each shape, every refusal,
// the buffer layout of every suite case, and every suite case compiled and verified.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "compile_support.hpp"
#include "vandrel/workloads.hpp"

namespace vandrel::workloads {

/// gtest prints a workload as its transfer count or its error's rendering.
void PrintTo(const Workload& workload, std::ostream* out) {
    // A Workload holds either its transfers or a WorkloadError, so the test for a value must come
    // before size() or error() is read.
    if (workload) {
        *out << workload->size() << " transfers";
    } else {
        *out << "error " << workload.error();
    }
}

/// gtest names a suite size.
void PrintTo(SuiteSize size, std::ostream* out) {
    *out << (size == SuiteSize::Small ? "Small" : size == SuiteSize::Medium ? "Medium" : "Full");
}

namespace {

// S and R lie 4096 bytes apart. The largest buffers of the exact cases, the eight sides of 8 bytes
// in the 8-neighbour halo, take 64 bytes, so the generators that refuse overlapping buffers accept
// these bases.
constexpr std::uint32_t S = 0x1000;  // the send base of the exact cases
constexpr std::uint32_t R = 0x2000;  // their receive base

// Renders one transfer as sender, count, send address, receivers and after indexes, in the order
// of Transfer's fields, so a failure can be compared with the expected tables by eye.
std::string describe(const Transfer& t) {
    std::ostringstream out;
    // std::hex stays set on a stream until it is changed, so each address is followed by std::dec.
    // Without it the tiles and after indexes printed next would come out in hexadecimal too.
    out << "{" << t.sender << ", " << t.count << ", 0x" << std::hex << t.send_address << std::dec << ", [";
    for (const Receive& receive : t.receivers) {
        out << " " << receive.tile << "@0x" << std::hex << receive.address << std::dec;
    }
    out << " ], after [";
    for (const std::uint32_t index : t.after) {
        out << " " << index;
    }
    out << " ]}";
    return out.str();
}

// Both lists, one transfer per line, when they differ.
::testing::AssertionResult same_transfers(const Workload& workload, const std::vector<Transfer>& expected) {
    // A refused workload has no list to compare, so its error is reported here, before anything
    // dereferences it.
    if (!workload) {
        return ::testing::AssertionFailure() << "expected transfers, got error " << workload.error();
    }
    // Vector equality compares element by element, so the order of the transfers counts as well as
    // their contents. It has to: the after lists refer to transfers by their position.
    if (*workload == expected) {
        return ::testing::AssertionSuccess();
    }
    // The whole of both lists is printed, not just the first difference, because one missing
    // transfer shifts all that follow it.
    auto failure = ::testing::AssertionFailure() << "got:\n";
    for (const Transfer& transfer : *workload) {
        failure << "  " << describe(transfer) << "\n";
    }
    failure << "expected:\n";
    for (const Transfer& transfer : expected) {
        failure << "  " << describe(transfer) << "\n";
    }
    return failure;
}

// One receiver, no orderings.
Transfer to(std::uint16_t sender, std::uint32_t count, std::uint32_t send, std::uint16_t tile, std::uint32_t address,
            std::vector<std::uint32_t> after = {}) {
    // The single receiver becomes a one-element list. A transfer with several receivers is written
    // out as a Transfer in the tables instead.
    return Transfer{sender, count, send, {{tile, address}}, std::move(after)};
}

// Grids are listed row by row: 10 and 11 are the first row, 12 and 13 the second. The tile numbers
// differ from the list positions, so a generator that wrote an index where a tile belongs would
// fail these cases.
const std::vector<std::uint16_t> TILES_2X2{10, 11, 12, 13};
const std::vector<std::uint16_t> TILES_2X3{20, 21, 22, 23, 24, 25};

// ---------------------------------------------------------------------------
// Exact transfers
// ---------------------------------------------------------------------------

struct ExactCase {
    // Added to the failure message, as the loop over the cases has no other way to tell which one
    // failed.
    const char* name;
    // The generator has already run when the table is built; the test only compares its result.
    Workload workload;
    std::vector<Transfer> expected;
};

// The halo entries number the sides north 0, south 1, east 2, west 3, north-east 4, north-west 5,
// south-east 6, south-west 7. Side d leaves from S + d * W and lands in the ghost buffer of the
// opposite side. So tile 10, sending south-east to 13, reads at S + 6 * 8 = 0x1030 and 13 receives
// at R + 5 * 8 = 0x2028. A side without a neighbour has no transfer, but the other sides keep
// their offsets.
std::vector<ExactCase> exact_cases() {
    // Most cases send 2 words of 4 bytes, so W is also the step from one buffer slot to the next.
    // The cases with another count, such as the reduce-scatter of 1 word, write their steps as
    // plain numbers.
    constexpr std::uint32_t W = 4 * 2;  // the bytes of a 2-word block
    return {
        // Open 2 x 2 grid: each tile has a south or north and an east or west neighbour.
        // A tile sends side d from S + 8d and its neighbour receives into the ghost buffer
        // of the side it came from: north 0, south 8, east 16, west 24.
        {"halo open 2x2, 4 neighbours",
         halo(TILES_2X2, 2, 2, Boundary::Open, Neighbours::Four, 2, S, R),
         {
             to(10, 2, S + W, 12, R),              // south to 12, into its north ghost
             to(10, 2, S + 2 * W, 11, R + 3 * W),  // east to 11, into its west ghost
             to(11, 2, S + W, 13, R),              // south
             to(11, 2, S + 3 * W, 10, R + 2 * W),  // west
             to(12, 2, S, 10, R + W),              // north
             to(12, 2, S + 2 * W, 13, R + 3 * W),  // east
             to(13, 2, S, 11, R + W),              // north
             to(13, 2, S + 3 * W, 12, R + 2 * W),  // west
         }},
        // With diagonals, each tile also reaches the opposite corner.
        {"halo open 2x2, 8 neighbours",
         halo(TILES_2X2, 2, 2, Boundary::Open, Neighbours::Eight, 2, S, R),
         {
             to(10, 2, S + W, 12, R), to(10, 2, S + 2 * W, 11, R + 3 * W),
             to(10, 2, S + 6 * W, 13, R + 5 * W),  // south-east, into 13's north-west ghost
             to(11, 2, S + W, 13, R), to(11, 2, S + 3 * W, 10, R + 2 * W),
             to(11, 2, S + 7 * W, 12, R + 4 * W),  // south-west, into the north-east ghost
             to(12, 2, S, 10, R + W), to(12, 2, S + 2 * W, 13, R + 3 * W),
             to(12, 2, S + 4 * W, 11, R + 7 * W),  // north-east, into the south-west ghost
             to(13, 2, S, 11, R + W), to(13, 2, S + 3 * W, 12, R + 2 * W),
             to(13, 2, S + 5 * W, 10, R + 6 * W),  // north-west, into the south-east ghost
         }},
        // A torus of 2 x 2: north and south are one tile, east and west too; each side is
        // still a transfer of its own, into a ghost buffer of its own.
        {"halo torus 2x2, 4 neighbours",
         halo(TILES_2X2, 2, 2, Boundary::Torus, Neighbours::Four, 2, S, R),
         {
             to(10, 2, S, 12, R + W),
             to(10, 2, S + W, 12, R),
             to(10, 2, S + 2 * W, 11, R + 3 * W),
             to(10, 2, S + 3 * W, 11, R + 2 * W),
             to(11, 2, S, 13, R + W),
             to(11, 2, S + W, 13, R),
             to(11, 2, S + 2 * W, 10, R + 3 * W),
             to(11, 2, S + 3 * W, 10, R + 2 * W),
             to(12, 2, S, 10, R + W),
             to(12, 2, S + W, 10, R),
             to(12, 2, S + 2 * W, 13, R + 3 * W),
             to(12, 2, S + 3 * W, 13, R + 2 * W),
             to(13, 2, S, 11, R + W),
             to(13, 2, S + W, 11, R),
             to(13, 2, S + 2 * W, 12, R + 3 * W),
             to(13, 2, S + 3 * W, 12, R + 2 * W),
         }},
        // A torus of one row: north and south wrap to the tile itself and have no
        // transfer; east and west go around the ring.
        {"halo torus 1x3, 4 neighbours",
         halo(std::vector<std::uint16_t>{7, 8, 9}, 1, 3, Boundary::Torus, Neighbours::Four, 2, S, R),
         {
             to(7, 2, S + 2 * W, 8, R + 3 * W),
             to(7, 2, S + 3 * W, 9, R + 2 * W),
             to(8, 2, S + 2 * W, 9, R + 3 * W),
             to(8, 2, S + 3 * W, 7, R + 2 * W),
             to(9, 2, S + 2 * W, 7, R + 3 * W),
             to(9, 2, S + 3 * W, 8, R + 2 * W),
         }},
        // 2 x 3 becomes 3 x 2 on the same tiles: list index r * 3 + c goes to c * 2 + r;
        // the first and the last block stay.
        {"transpose 2x3",
         transpose(TILES_2X3, 2, 3, 2, S, R),
         {to(21, 2, S, 22, R), to(22, 2, S, 24, R), to(23, 2, S, 21, R), to(24, 2, S, 23, R)}},
        // Square: (r, c) to (c, r), the diagonal stays.
        {"transpose 2x2", transpose(TILES_2X2, 2, 2, 2, S, R), {to(11, 2, S, 12, R), to(12, 2, S, 11, R)}},
        // A to the row (landing at the sender's column), B to the column (landing at
        // columns + the sender's row).
        {"matmul 2x3",
         matmul(TILES_2X3, 2, 3, 2, S, R),
         {
             Transfer{20, 2, S, {{21, R}, {22, R}}, {}},
             to(20, 2, S + W, 23, R + 3 * W),
             Transfer{21, 2, S, {{20, R + W}, {22, R + W}}, {}},
             to(21, 2, S + W, 24, R + 3 * W),
             Transfer{22, 2, S, {{20, R + 2 * W}, {21, R + 2 * W}}, {}},
             to(22, 2, S + W, 25, R + 3 * W),
             Transfer{23, 2, S, {{24, R}, {25, R}}, {}},
             to(23, 2, S + W, 20, R + 4 * W),
             Transfer{24, 2, S, {{23, R + W}, {25, R + W}}, {}},
             to(24, 2, S + W, 21, R + 4 * W),
             Transfer{25, 2, S, {{23, R + 2 * W}, {24, R + 2 * W}}, {}},
             to(25, 2, S + W, 22, R + 4 * W),
         }},
        // Groups {20, 21, 22} and {23, 24, 25}: member m's block lands at R + 8m.
        {"all-gather in groups of 3",
         all_gather(TILES_2X3, 3, 2, S, R),
         {
             Transfer{20, 2, S, {{21, R}, {22, R}}, {}},
             Transfer{21, 2, S, {{20, R + W}, {22, R + W}}, {}},
             Transfer{22, 2, S, {{20, R + 2 * W}, {21, R + 2 * W}}, {}},
             Transfer{23, 2, S, {{24, R}, {25, R}}, {}},
             Transfer{24, 2, S, {{23, R + W}, {25, R + W}}, {}},
             Transfer{25, 2, S, {{23, R + 2 * W}, {24, R + 2 * W}}, {}},
         }},
        // Member m sends block j (S + 8j) to member j, landing at R + 8m.
        {"reduce-scatter in groups of 3",
         reduce_scatter(TILES_2X3, 3, 2, S, R),
         {
             to(20, 2, S + W, 21, R),
             to(20, 2, S + 2 * W, 22, R),
             to(21, 2, S, 20, R + W),
             to(21, 2, S + 2 * W, 22, R + W),
             to(22, 2, S, 20, R + 2 * W),
             to(22, 2, S + W, 21, R + 2 * W),
             to(23, 2, S + W, 24, R),
             to(23, 2, S + 2 * W, 25, R),
             to(24, 2, S, 23, R + W),
             to(24, 2, S + 2 * W, 25, R + W),
             to(25, 2, S, 23, R + 2 * W),
             to(25, 2, S + W, 24, R + 2 * W),
         }},
        {"reduce-scatter in groups of 2",
         reduce_scatter(TILES_2X2, 2, 1, S, R),
         {to(10, 1, S + 4, 11, R), to(11, 1, S, 10, R + 4), to(12, 1, S + 4, 13, R), to(13, 1, S, 12, R + 4)}},
        // Batch b leaves the first stage from S + 8b; each later stage forwards it from
        // where it landed (R + 8b) once the hop that brought it has ended.
        {"pipeline line, 3 stages, 2 batches",
         pipeline(std::vector<std::uint16_t>{3, 4, 5}, 2, 2, Chain::Line, S, R),
         {
             to(3, 2, S, 4, R),
             to(4, 2, R, 5, R, {0}),
             to(3, 2, S + W, 4, R + W),
             to(4, 2, R + W, 5, R + W, {2}),
         }},
        {"pipeline ring, 3 stages, 2 batches",
         pipeline(std::vector<std::uint16_t>{3, 4, 5}, 2, 2, Chain::Ring, S, R),
         {
             to(3, 2, S, 4, R),
             to(4, 2, R, 5, R, {0}),
             to(5, 2, R, 3, R, {1}),
             to(3, 2, S + W, 4, R + W),
             to(4, 2, R + W, 5, R + W, {3}),
             to(5, 2, R + W, 3, R + W, {4}),
         }},
        // The earlier shapes.
        {"all-to-all",
         all_to_all(std::vector<std::uint16_t>{4, 5, 6}, 2, S, R),
         {to(4, 2, S, 5, R), to(4, 2, S, 6, R), to(5, 2, S, 4, R + W), to(5, 2, S, 6, R + W), to(6, 2, S, 4, R + 2 * W),
          to(6, 2, S, 5, R + 2 * W)}},
        {"gather",
         gather(std::vector<std::uint16_t>{4, 5, 6}, 9, 2, S, R),
         {to(4, 2, S, 9, R), to(5, 2, S, 9, R + W), to(6, 2, S, 9, R + 2 * W)}},
        {"broadcast",
         broadcast(9, std::vector<std::uint16_t>{4, 5, 6}, 2, S, R),
         {Transfer{9, 2, S, {{4, R}, {5, R}, {6, R}}, {}}}},
        {"shift line",
         shift(std::vector<std::uint16_t>{4, 5, 6}, 2, false, false, S, R),
         {to(4, 2, S, 5, R), to(5, 2, S, 6, R)}},
        {"shift ring",
         shift(std::vector<std::uint16_t>{4, 5, 6}, 2, false, true, S, R),
         {to(4, 2, S, 5, R), to(5, 2, S, 6, R), to(6, 2, S, 4, R)}},
        {"shift in place",
         shift(std::vector<std::uint16_t>{4, 5, 6}, 2, true, false, S, R),
         {to(4, 2, S, 5, S), to(5, 2, S, 6, S)}},
        {"shift of one tile", shift(std::vector<std::uint16_t>{4}, 2, false, true, S, R), {}},
        {"all-to-all among no tiles", all_to_all({}, 2, S, R), {}},
        // The transfers the tool's golden pattern_random.json holds.
        {"random multicast",
         random_multicast(3, 5, 3, 70, tile_range(0, 9)),
         {
             to(8, 12, SEND_BASE, 3, RECEIVE_BASE),
             Transfer{5, 50, SEND_BASE, {{4, RECEIVE_BASE}, {9, RECEIVE_BASE}}, {}},
             to(6, 56, SEND_BASE, 2, RECEIVE_BASE),
             Transfer{0, 60, SEND_BASE, {{5, RECEIVE_BASE}, {9, RECEIVE_BASE + 200}}, {}},
             Transfer{6, 62, SEND_BASE, {{3, RECEIVE_BASE + 48}, {4, RECEIVE_BASE + 200}}, {}},
         }},
        {"random multicast among one tile", random_multicast(3, 5, 3, 70, tile_range(4, 4)), {}},
        {"random multicast of no receivers", random_multicast(3, 5, 0, 70, 8), {}},
        {"random multicast of no words", random_multicast(3, 5, 3, 0, 8), {}},
        {"random multicast among no tiles", random_multicast(3, 5, 3, 70, 0), {}},
    };
}

// In the random multicast the receive addresses of a tile stack up while each send starts at
// SEND_BASE. Tile 9 first receives 50 words, 200 bytes, at RECEIVE_BASE, so its next receive is at
// RECEIVE_BASE + 200; tile 3 first receives 12 words, so its next one is at RECEIVE_BASE + 48. A
// change to the order in which random numbers are drawn changes this list.
TEST(WorkloadsTest, EachShapeMakesExactlyItsTransfers) {
    for (const ExactCase& c : exact_cases()) {
        // EXPECT, not ASSERT, so one wrong shape does not hide the results of those after it.
        EXPECT_TRUE(same_transfers(c.workload, c.expected)) << c.name;
    }
}

// Pins both ends of the range, since the other tests build their tile lists with it.
TEST(WorkloadsTest, TileRangeIsInclusiveAndEmptyBackwards) {
    EXPECT_EQ(tile_range(3, 6), (std::vector<std::uint16_t>{3, 4, 5, 6}));
    EXPECT_EQ(tile_range(7, 7), (std::vector<std::uint16_t>{7}));
    // A last tile below the first gives an empty list; it neither counts down nor wraps around
    // through 65535.
    EXPECT_EQ(tile_range(7, 6), (std::vector<std::uint16_t>{}));
    // 65535 is the largest 16-bit value. A 16-bit counter that ran while it was at most the last
    // tile would wrap to 0 here and never stop.
    EXPECT_EQ(tile_range(65534, 65535), (std::vector<std::uint16_t>{65534, 65535}));
}

// The form that takes a number of tiles must draw exactly as the list form does: 20 stands for
// tiles 0 to 19.
TEST(WorkloadsTest, RandomMulticastAmongTheFirstTilesIsTheListForm) {
    EXPECT_EQ(random_multicast(11, 300, 4, 64, 20), random_multicast(11, 300, 4, 64, tile_range(0, 19)));
    // Left out, the last argument means all 1472 tiles, 0 to 1471.
    EXPECT_EQ(random_multicast(11, 300, 4, 64), random_multicast(11, 300, 4, 64, tile_range(0, 1471)));
}

// Generated workloads are compared with fixed lists, so the sequence has to depend on the seed
// alone, not on the platform or its standard library.
TEST(WorkloadsTest, RandomIsTheSameSequenceEverywhere) {
    // Seed 0 starts from state 1, which makes the first step easy to work out by hand: the
    // multiplier times 1, plus the increment. The sum fits in 64 bits, and shifting it right by 33
    // leaves 31.
    Random random(0);
    // state 1 -> 1 * 6364136223846793005 + 1442695040888963407, upper 31 bits.
    EXPECT_EQ(random.next(), static_cast<std::uint32_t>((6364136223846793005ULL + 1442695040888963407ULL) >> 33U));
    Random bounded(5);
    // A hundred draws check the range only, 0 to 6 for a bound of 7; nothing is claimed about how
    // evenly the values fall.
    for (int i = 0; i < 100; ++i) {
        EXPECT_LT(bounded.below(7), 7U);
    }
    // A bound of 0 leaves no value below it; the result is defined as 0, so a caller with an empty
    // range gets an answer instead of a division by zero.
    EXPECT_EQ(bounded.below(0), 0U);
    // Holds at compile time, so the constructor and below() must stay constexpr. With a bound of 1
    // the only possible result is 0.
    static_assert(Random(1).below(1) == 0);
}

// ---------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------

using E = WorkloadError;

// A call that must be refused, with the exact error it must give, payload included.
struct ErrorCase {
    const char* name;
    Workload workload;
    WorkloadError expected;
};

std::vector<ErrorCase> error_cases() {
    const std::vector<std::uint16_t> four{0, 1, 2, 3};
    const std::vector<std::uint16_t> full_grid = tile_range(0, 1471);
    return {
        {"count 0", halo(four, 2, 2, Boundary::Open, Neighbours::Four, 0), E::Count{0}},
        {"count past 4148", pipeline(four, 1, 4149, Chain::Line), E::Count{4149}},
        {"the count first", transpose(std::vector<std::uint16_t>{1472, 0, 1, 2}, 2, 2, 0), E::Count{0}},
        {"tile past 1471", transpose(std::vector<std::uint16_t>{0, 1, 2, 1472}, 2, 2, 1), E::Tile{1472}},
        {"tiles out of range before repeats", all_gather(std::vector<std::uint16_t>{5, 5, 1472, 0}, 2, 1),
         E::Tile{1472}},
        {"tile listed twice", all_gather(std::vector<std::uint16_t>{3, 4, 3, 5}, 2, 1), E::RepeatedTile{3}},
        {"grid not filled", halo(std::vector<std::uint16_t>{0, 1, 2}, 2, 2, Boundary::Torus, Neighbours::Four, 1),
         E::Grid{3, 2, 2}},
        {"grid overfilled", matmul(four, 1, 3, 1), E::Grid{4, 1, 3}},
        {"grid rows x columns past 32 bits", matmul(four, 65536, 65536, 1), E::Grid{4, 65536, 65536}},
        {"halo of one tile", halo(std::vector<std::uint16_t>{0}, 1, 1, Boundary::Torus, Neighbours::Four, 1),
         E::GridTooSmall{1, 1}},
        {"halo of no tiles", halo({}, 0, 5, Boundary::Open, Neighbours::Four, 1), E::GridTooSmall{0, 5}},
        {"transpose of one row", transpose(four, 1, 4, 1), E::GridTooSmall{1, 4}},
        {"matmul of one column", matmul(four, 4, 1, 1), E::GridTooSmall{4, 1}},
        {"halo of 6 neighbours", halo(four, 2, 2, Boundary::Open, static_cast<Neighbours>(6), 1), E::NeighbourCount{6}},
        {"group of 0", all_gather(four, 0, 1), E::Group{0, 4}},
        {"group of 1", reduce_scatter(four, 1, 1), E::Group{1, 4}},
        {"group not dividing", reduce_scatter(four, 3, 1), E::Group{3, 4}},
        {"group larger than the list", all_gather(four, 8, 1), E::Group{8, 4}},
        {"no tiles for a group", all_gather({}, 2, 1), E::Group{2, 0}},
        {"pipeline of one stage", pipeline(std::vector<std::uint16_t>{9}, 1, 1, Chain::Ring), E::Stages{1}},
        {"pipeline of no batches", pipeline(four, 0, 1, Chain::Line), E::Batches{0}},
        {"send base unaligned", transpose(four, 2, 2, 1, 0x20001, RECEIVE_BASE), E::Address{0x20001}},
        {"receive base unaligned", transpose(four, 2, 2, 1, SEND_BASE, 0x80002), E::Address{0x80002}},
        {"the send base first", transpose(four, 2, 2, 1, 0x20001, 0x80002), E::Address{0x20001}},
        {"send buffers past the end", transpose(four, 2, 2, 2, 0xFFFFC, RECEIVE_BASE), E::Memory{0x100004}},
        {"receive buffers past the end", matmul(full_grid, 32, 46, 1681), E::Memory{0x80000 + 78 * 4 * 1681}},
        {"a base near 2^32", all_gather(four, 2, 4148, SEND_BASE, 0xFFFFFFFC), E::Memory{0xFFFFFFFCULL + 2 * 16592}},
        {"send buffers over the receive buffers",
         halo(four, 2, 2, Boundary::Open, Neighbours::Four, 64, 0x80000 - 256, 0x80000),
         E::Overlap{0x80000 - 256, 0x80000 + 3 * 256, 0x80000, 0x80000 + 4 * 256}},
        {"receive buffers over the send buffers", reduce_scatter(four, 2, 4, 0x1010, 0x1000),
         E::Overlap{0x1010, 0x1010 + 2 * 16, 0x1000, 0x1000 + 2 * 16}},
        {"pipeline batches over the receive buffers", pipeline(four, 24, 4148, Chain::Line),
         E::Overlap{SEND_BASE, SEND_BASE + 24 * 16592, RECEIVE_BASE, RECEIVE_BASE + 24 * 16592}},
        // The earlier shapes, checked.
        {"all-to-all count 0", checked_all_to_all(four, 0), E::Count{0}},
        {"all-to-all of one tile", checked_all_to_all(std::vector<std::uint16_t>{7}, 1), E::TooFewTiles{1, 2}},
        {"all-to-all tile listed twice", checked_all_to_all(std::vector<std::uint16_t>{7, 7}, 1), E::RepeatedTile{7}},
        {"all-to-all receive area past the end", checked_all_to_all(tile_range(0, 99), 4148),
         E::Memory{RECEIVE_BASE + 100 * 16592}},
        {"all-to-all receives over the send buffer", checked_all_to_all(four, 1, 0, 0), E::Overlap{0, 4, 0, 16}},
        {"gather to a tile past 1471", checked_gather(four, 1472, 1), E::Tile{1472}},
        {"gather from its own receiver only", checked_gather(std::vector<std::uint16_t>{4}, 4, 1),
         E::TooFewTiles{0, 1}},
        {"gather with an unaligned base", checked_gather(four, 9, 1, SEND_BASE, 0x80001), E::Address{0x80001}},
        {"broadcast from a tile past 1471", checked_broadcast(1472, four, 1), E::Tile{1472}},
        {"broadcast to itself only", checked_broadcast(4, std::vector<std::uint16_t>{4}, 1), E::TooFewTiles{0, 1}},
        {"broadcast of 4149 words", checked_broadcast(0, four, 4149), E::Count{4149}},
        {"shift of one tile", checked_shift(std::vector<std::uint16_t>{3}, 1, false, false), E::TooFewTiles{1, 2}},
        {"shift in place around a ring", checked_shift(four, 1, true, true), E::InPlaceRing{}},
        {"shift tiles before the ring", checked_shift(std::vector<std::uint16_t>{3, 3}, 1, true, true),
         E::RepeatedTile{3}},
        {"shift in place past the end", checked_shift(four, 2, true, false, 0xFFFFC, 0x80001), E::Memory{0x100004}},
        {"shift in place with an unaligned receive base", checked_shift(four, 2, true, false, SEND_BASE, 0x80001),
         E::Address{0x80001}},
        {"random max count 0", checked_random_multicast(1, 3, 8, 0, four), E::Count{0}},
        {"random among one tile", checked_random_multicast(1, 3, 8, 1, std::vector<std::uint16_t>{0}),
         E::TooFewTiles{1, 2}},
        {"random of no receivers", checked_random_multicast(1, 3, 0, 1, four), E::MaxReceivers{0}},
        {"random with an unaligned base", checked_random_multicast(1, 3, 1, 1, four, 2), E::Address{2}},
        // More transfers than the tiles hold at one word each: refused before any is drawn.
        {"random past any memory", checked_random_multicast(1, UINT64_MAX, 1, 1, four), E::Memory{UINT64_MAX}},
        {"random past the tiles' memory", checked_random_multicast(1, 4 * 131072 + 1, 1, 1, four),
         E::Memory{RECEIVE_BASE + 4 * 131073}},
    };
}

// Compares the whole error and not just its kind, so wrong numbers in a payload, such as an end
// address, fail as well.
TEST(WorkloadsTest, EachRefusalIsItsExactError) {
    for (const ErrorCase& c : error_cases()) {
        // Reading error() from a workload that holds transfers is not allowed, so an unexpected
        // success has to end the test here.
        ASSERT_FALSE(c.workload.has_value()) << c.name << ": got " << ::testing::PrintToString(c.workload);
        EXPECT_EQ(c.workload.error(), c.expected)
            << c.name << ": got " << c.workload.error() << ", expected " << c.expected;
    }
}

// Just inside each limit that the refusals above are just past.
TEST(WorkloadsTest, LimitsAreInclusive) {
    // The same four tiles as in the refusals, so that a pair of calls differs only in the value at
    // the limit.
    const std::vector<std::uint16_t> four{0, 1, 2, 3};
    // The largest count, one word below the refused 4149.
    EXPECT_TRUE(pipeline(four, 1, MAX_TRANSFER_WORDS, Chain::Line).has_value());
    // 78 slots of 1680 words take 524160 bytes, so the receive area ends at 1048448, inside the
    // 1048576 that 1681 words would pass.
    EXPECT_TRUE(matmul(tile_range(0, 1471), 32, 46, 1680).has_value());
    // 23 batches of 4148 words take 23 * 16592 = 381616 bytes and still end below RECEIVE_BASE; a
    // 24th would bring the send area to 398208 bytes and into the receive buffers.
    EXPECT_TRUE(pipeline(four, 23, MAX_TRANSFER_WORDS, Chain::Ring).has_value());
    // One word at 0xFFFFC ends at exactly 0x100000. The end is exclusive, so that is allowed,
    // while two words end at 0x100004 and are refused.
    EXPECT_TRUE(transpose(four, 2, 2, 1, 0xFFFFC, RECEIVE_BASE).has_value());
    // The smallest group is 2, and the largest is the whole list, as the next check shows.
    EXPECT_TRUE(all_gather(four, 2, 1).has_value());
    EXPECT_TRUE(all_gather(four, 4, 1).has_value());
    // Two tiles in a row are the smallest halo: one dimension may be 1, but not both.
    EXPECT_TRUE(halo(std::vector<std::uint16_t>{0, 1}, 1, 2, Boundary::Open, Neighbours::Eight, 1).has_value());
    // 1471 is the highest tile number accepted; 1472 is refused.
    EXPECT_TRUE(transpose(tile_range(1468, 1471), 2, 2, 1).has_value());
    // Send buffers that end where the receive buffers begin, and send buffers above them.
    EXPECT_TRUE(halo(four, 2, 2, Boundary::Open, Neighbours::Four, 64, 0x80000 - 1024, 0x80000).has_value());
    // The receive buffers may lie below the send buffers: one block of 64 words ends at 0x20100,
    // well before 0x90000. Only an overlap is refused, not the order.
    EXPECT_TRUE(transpose(four, 2, 2, 64, 0x90000, 0x20000).has_value());
}

// The checked forms of the earlier shapes make the unchecked forms' transfers, and compile.
TEST(WorkloadsTest, CheckedEarlierShapesAreTheUncheckedTransfers) {
    const std::vector<std::uint16_t> tiles{3, 9, 4, 700};
    const Topology topology = Topology::c600();
    const std::vector<std::pair<Workload, std::vector<Transfer>>> cases{
        {checked_all_to_all(tiles, 16), all_to_all(tiles, 16)},
        {checked_gather(tiles, 12, 8), gather(tiles, 12, 8)},
        // the root listed among the others is left out
        {checked_gather(tiles, 9, 8), gather(std::vector<std::uint16_t>{3, 4, 700}, 9, 8)},
        {checked_broadcast(4, tiles, 64), broadcast(4, std::vector<std::uint16_t>{3, 9, 700}, 64)},
        {checked_shift(tiles, 5, false, true), shift(tiles, 5, false, true)},
        {checked_shift(tiles, 5, true, false), shift(tiles, 5, true, false)},
        {checked_random_multicast(5, 300, 4, 512, tile_range(0, 63)), random_multicast(5, 300, 4, 512, 64)},
    };
    for (const auto& [checked, expected] : cases) {
        ASSERT_TRUE(checked.has_value()) << checked.error();
        EXPECT_EQ(*checked, expected);
        const auto compiled = compile_exchange(topology, *checked);
        ASSERT_TRUE(compiled.has_value()) << compiled.error();
        EXPECT_TRUE(verify_exchange(topology, *checked, *compiled).has_value());
    }
}

// A random request whose receives outgrow a tile is refused at the first receive past the
// end, the same for the same arguments; just fewer transfers fit.
TEST(WorkloadsTest, RandomMulticastsStopAtTheFirstReceivePastTheEnd) {
    const std::vector<std::uint16_t> two{0, 1};
    const Workload refused = checked_random_multicast(3, 300, 1, 4148, two);
    ASSERT_FALSE(refused.has_value());
    ASSERT_EQ(refused.error().kind(), WorkloadError::Kind::Memory);
    const std::uint64_t end = refused.error().get_if<E::Memory>()->end;
    EXPECT_GT(end, MEMORY_END);
    EXPECT_LE(end, MEMORY_END + 4 * MAX_TRANSFER_WORDS);
    EXPECT_EQ(checked_random_multicast(3, 300, 1, 4148, two), refused);
    // The transfers drawn before the refusal fit, and are the unchecked generator's.
    const std::vector<Transfer> all = random_multicast(3, 300, 1, 4148, two);
    std::size_t fitting = 0;
    while (checked_random_multicast(3, fitting + 1, 1, 4148, two).has_value()) {
        ++fitting;
    }
    ASSERT_GT(fitting, 0U);
    EXPECT_EQ(*checked_random_multicast(3, fitting, 1, 4148, two),
              std::vector<Transfer>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(fitting)));
}

TEST(WorkloadsTest, ErrorsRenderOnOneLine) {
    const std::array<std::tuple<WorkloadError, std::string_view>, 15> cases{{
        {E::Count{0}, "Count(0)"},
        {E::Tile{1472}, "Tile(1472)"},
        {E::RepeatedTile{5}, "RepeatedTile(5)"},
        {E::Grid{15, 4, 4}, "Grid { tiles: 15, rows: 4, columns: 4 }"},
        {E::GridTooSmall{1, 1}, "GridTooSmall { rows: 1, columns: 1 }"},
        {E::NeighbourCount{6}, "NeighbourCount(6)"},
        {E::Group{3, 8}, "Group { size: 3, tiles: 8 }"},
        {E::Stages{1}, "Stages(1)"},
        {E::Batches{0}, "Batches(0)"},
        {E::Address{131073}, "Address(131073)"},
        {E::Memory{1048832}, "Memory { end: 1048832 }"},
        {E::Overlap{131072, 132096, 131584, 132608},
         "Overlap { send_base: 131072, send_end: 132096, receive_base: 131584, receive_end: 132608 }"},
        {E::TooFewTiles{1, 2}, "TooFewTiles { tiles: 1, least: 2 }"},
        {E::InPlaceRing{}, "InPlaceRing"},
        {E::MaxReceivers{0}, "MaxReceivers(0)"},
    }};
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(to_string(error), text);
        std::ostringstream out;
        out << std::hex << error << ' ' << 255;
        EXPECT_EQ(out.str(), std::string(text) + " ff") << "decimal inside, the stream's base kept";
    }
}

// An error can be examined by kind() or by asking get_if for one payload type; equality takes both
// kind and payload into account.
TEST(WorkloadsTest, ErrorKindsAndPayloads) {
    const WorkloadError error = E::Group{3, 8};
    EXPECT_EQ(error.kind(), WorkloadError::Kind::Group);
    // ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(error.get_if<E::Group>(), nullptr);
    EXPECT_EQ(error.get_if<E::Group>()->size, 3U);
    // Asking for a payload the error does not hold gives a null pointer, so callers have to test
    // the result before using it.
    EXPECT_EQ(error.get_if<E::Count>(), nullptr);
    EXPECT_NE(error, WorkloadError(E::Group{3, 9}));
    EXPECT_EQ(WorkloadError(E::Overlap{1, 2, 3, 4}).kind(), WorkloadError::Kind::Overlap);
    // Building and comparing errors must keep working in constant expressions; if either stopped
    // being constexpr, this file would no longer compile.
    static_assert(WorkloadError(E::Count{1}) == WorkloadError(E::Count{1}));
}

// The send buffer of a random request is checked against the longest transfer drawn: past
// the end, or over the receives, it is refused with the ends the drawn transfers give.
TEST(WorkloadsTest, RandomMulticastSendBuffersAreCheckedAgainstTheLongestDraw) {
    const std::vector<std::uint16_t> four{0, 1, 2, 3};
    const auto longest_of = [](const std::vector<Transfer>& transfers) {
        std::uint32_t longest = 0;
        for (const Transfer& transfer : transfers) {
            longest = std::max(longest, transfer.count);
        }
        return std::uint64_t{longest};
    };
    const auto receive_end_of = [](const std::vector<Transfer>& transfers, std::uint64_t base) {
        std::uint64_t end = base;
        for (const Transfer& transfer : transfers) {
            for (const Receive& receive : transfer.receivers) {
                end = std::max(end, receive.address + 4 * std::uint64_t{transfer.count});
            }
        }
        return end;
    };
    // The receive base is checked like the send base.
    EXPECT_EQ(checked_random_multicast(1, 3, 1, 1, four, SEND_BASE, 0x80002),
              Workload(std::unexpected(E::Address{0x80002})));
    // Sends that end past MEMORY_END: only a send base near the end, receives well inside.
    const std::vector<Transfer> far = random_multicast(4, 6, 2, 64, four, 0xFFFF0, 0x1000);
    ASSERT_GT(longest_of(far), 4U) << "the draw needs a transfer longer than the room left";
    const Workload past_the_end = checked_random_multicast(4, 6, 2, 64, four, 0xFFFF0, 0x1000);
    ASSERT_FALSE(past_the_end.has_value());
    EXPECT_EQ(past_the_end.error(), E::Memory{0xFFFF0 + 4 * longest_of(far)});
    // Sends over the receives: the send buffer begins where the receives do.
    const std::vector<Transfer> near = random_multicast(4, 6, 2, 64, four, 0x80000, 0x80000);
    const Workload over = checked_random_multicast(4, 6, 2, 64, four, 0x80000, 0x80000);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(),
              (E::Overlap{0x80000, 0x80000 + 4 * longest_of(near), 0x80000, receive_end_of(near, 0x80000)}));
    // Just apart: the send buffer ends where the receives begin.
    const Workload apart = checked_random_multicast(4, 6, 2, 64, four, 0x80000 - 4 * 64, 0x80000);
    ASSERT_TRUE(apart.has_value()) << apart.error();
    EXPECT_EQ(*apart, random_multicast(4, 6, 2, 64, four, 0x80000 - 4 * 64, 0x80000));
}

// Payloads equal only when every field is.
TEST(WorkloadsTest, ErrorPayloadsDifferInEachField) {
    EXPECT_EQ((E::TooFewTiles{1, 2}), (E::TooFewTiles{1, 2}));
    EXPECT_NE((E::TooFewTiles{1, 2}), (E::TooFewTiles{0, 2}));
    EXPECT_NE((E::TooFewTiles{1, 2}), (E::TooFewTiles{1, 1}));
    EXPECT_EQ(E::MaxReceivers{0}, E::MaxReceivers{0});
    EXPECT_NE(E::MaxReceivers{0}, E::MaxReceivers{1});
    EXPECT_NE(WorkloadError(E::MaxReceivers{0}), WorkloadError(E::MaxReceivers{1}));
    const JoinError error{1, 2, 3, 4};
    EXPECT_EQ(error, (JoinError{1, 2, 3, 4}));
    for (const JoinError& other :
         {JoinError{0, 2, 3, 4}, JoinError{1, 0, 3, 4}, JoinError{1, 2, 0, 4}, JoinError{1, 2, 3, 0}}) {
        EXPECT_NE(error, other) << other;
    }
}

// ---------------------------------------------------------------------------
// Joining patterns
// ---------------------------------------------------------------------------

// A shift, then a pipeline whose forwards wait for their batches: joined, every pipeline
// entry still names its own batch's hop (laid end to end without renumbering, the
// forwards would wait for the shift's transfers instead), and the joined request compiles
// with the pipeline's orderings.
TEST(JoinTest, AJoinedPipelineKeepsItsOrderings) {
    const std::vector<Transfer> line = shift(tile_range(0, 9), 16, false, false);
    const std::vector<Transfer> stages = *pipeline(tile_range(20, 25), 3, 32, Chain::Line);
    const std::array<std::vector<Transfer>, 2> parts{line, stages};
    const auto joined = join(parts);
    ASSERT_TRUE(joined.has_value()) << joined.error();
    ASSERT_EQ(joined->size(), line.size() + stages.size());
    const auto offset = static_cast<std::uint32_t>(line.size());
    for (std::size_t k = 0; k < line.size(); ++k) {
        EXPECT_EQ((*joined)[k], line[k]);
    }
    std::size_t renumbered = 0;
    for (std::size_t k = 0; k < stages.size(); ++k) {
        Transfer expected = stages[k];
        for (std::uint32_t& index : expected.after) {
            index += offset;
            ++renumbered;
        }
        EXPECT_EQ((*joined)[offset + k], expected) << k;
    }
    EXPECT_EQ(renumbered, 12U);  // every hop but the first of each of the 3 batches

    const Topology topology = Topology::c600();
    const auto exchange = compile_exchange(topology, *joined);
    ASSERT_TRUE(compiled(exchange));
    EXPECT_TRUE(sound(topology, *joined, *exchange));
    for (std::size_t k = offset; k < joined->size(); ++k) {
        for (const std::uint32_t earlier : (*joined)[k].after) {
            EXPECT_GT(exchange->send_cycles[k], exchange->send_cycles[earlier] + 32) << k;
        }
    }
    // Joined the other way round, the shift's transfers come after the pipeline's.
    const std::array<std::vector<Transfer>, 2> reversed{stages, line};
    const auto swapped = join(reversed);
    ASSERT_TRUE(swapped.has_value());
    EXPECT_EQ(std::vector<Transfer>(swapped->begin(), swapped->begin() + static_cast<std::ptrdiff_t>(stages.size())),
              stages);
}

// Spans of any contiguous transfers join as vectors do; no parts and empty parts add
// nothing.
TEST(JoinTest, PartsAreTakenAsTheyCome) {
    const std::vector<Transfer> stages = *pipeline(tile_range(0, 3), 2, 8, Chain::Ring);
    const std::array<std::span<const Transfer>, 3> spans{
        std::span<const Transfer>(stages), {}, std::span<const Transfer>(stages).first(4)};
    const auto joined = join(spans);
    ASSERT_TRUE(joined.has_value()) << joined.error();
    ASSERT_EQ(joined->size(), stages.size() + 4);
    EXPECT_EQ((*joined)[stages.size() + 1].after, (std::vector<std::uint32_t>{std::uint32_t(stages.size())}));
    EXPECT_EQ(join(std::span<const std::vector<Transfer>>{}), std::vector<Transfer>{});
    const std::array<std::vector<Transfer>, 2> empty{};
    EXPECT_EQ(join(empty), std::vector<Transfer>{});
}

// An after entry that names no transfer of its own part is refused, the first in part,
// transfer and list order, naming the part, the transfer and the entry; an entry naming
// its own transfer is kept for the compiler to refuse.
TEST(JoinTest, AnEntryOutsideItsPartIsRefused) {
    const Transfer plain{0, 1, 0x20000, {{1, 0x80000}}, {}};
    const auto with_after = [&](std::vector<std::uint32_t> after) {
        Transfer transfer = plain;
        transfer.after = std::move(after);
        return transfer;
    };
    struct Case {
        const char* what;
        std::vector<std::vector<Transfer>> parts;
        JoinError error;
    };
    const std::vector<Case> cases{
        {"past its own part, within the joined request",
         {{plain, plain, plain}, {plain, with_after({0}), with_after({3})}},
         {1, 2, 3, 3}},
        {"the first part's entry past it", {{plain, with_after({0, 2})}, {plain, plain}}, {0, 1, 2, 2}},
        {"the first of two faults", {{with_after({5})}, {with_after({7})}}, {0, 0, 5, 1}},
        {"an entry of a lone transfer", {{}, {with_after({1})}}, {1, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        const auto joined = join(c.parts);
        ASSERT_FALSE(joined.has_value()) << c.what;
        EXPECT_EQ(joined.error(), c.error) << c.what << ": " << joined.error();
    }
    EXPECT_EQ(to_string(JoinError{1, 2, 7, 5}), "JoinError { part: 1, transfer: 2, index: 7, transfers: 5 }");
    const Explanation explanation = explain(JoinError{1, 2, 7, 5});
    EXPECT_EQ(explanation.text,
              "part 1, transfer 2: its after list names transfer 7, and the part holds 5 transfers; each part's "
              "after entries name its own transfers, counted from its first");
    EXPECT_EQ(explanation.facts.size(), 4U);
    EXPECT_EQ(explain(JoinError{0, 0, 9, 1}).text,
              "part 0, transfer 0: its after list names transfer 9, and the part holds 1 transfer; each part's "
              "after entries name its own transfers, counted from its first");
    // Past the joined request's last index (parts of more than 2^32 transfers in all): the
    // entry is within its part, and the text says so.
    const Explanation past = explain(JoinError{3, 1, 2, 5});
    EXPECT_EQ(past.text,
              "part 3, transfer 1: its after entry 2 would name a transfer past index 0xFFFFFFFF of the joined "
              "request: join fewer transfers");
    ASSERT_EQ(past.facts.size(), 4U);
    EXPECT_EQ(past.facts[2].name, "index");
    EXPECT_EQ(past.facts[2].value, (std::variant<std::uint64_t, std::string_view>{std::uint64_t{2}}));
    // Its own transfer: kept, renumbered, and refused where every such entry is.
    const std::vector<std::vector<Transfer>> itself{{plain, plain}, {plain, with_after({1})}};
    const auto joined = join(itself);
    ASSERT_TRUE(joined.has_value());
    EXPECT_TRUE(refused_with(compile_exchange(Topology::c600(), *joined), CompileError::After{3, 3}));
}

// ---------------------------------------------------------------------------
// The suite
// ---------------------------------------------------------------------------

const std::vector<std::string> SMALL_NAMES{
    "all_to_all/4/1",     "all_to_all_spread/4/1",  "all_to_all/4/16",     "all_to_all_spread/4/16",
    "all_to_all/8/1",     "all_to_all_spread/8/1",  "all_to_all/8/16",     "all_to_all_spread/8/16",
    "all_to_all/12/1",    "all_to_all_spread/12/1", "all_to_all/12/16",    "all_to_all_spread/12/16",
    "halo_torus4/4x4/64", "halo_torus4/3x6/64",     "halo_grid4/4x4/64",   "halo_torus8/3x3/64",
    "halo_grid8/3x3/64",  "transpose/4x4/64",       "transpose/2x6/64",    "matmul/4x4/64",
    "all_gather4/16/64",  "reduce_scatter4/16/64",  "pipeline_line4/6/64", "pipeline_ring4/6/64",
    "gather/8/16",        "broadcast/8/64",         "shift_line/8/64",     "shift_in_place/8/64",
    "shift_ring/8/64",
};
// These lists are compared with the suite's names in order, so a case added to, removed from or
// moved within the suite needs the same change here. Names read shape/tiles/words. A number at the
// end of the shape is its extra parameter: neighbours for a halo, group size for all_gather and
// reduce_scatter, batches for a pipeline.
const std::vector<std::string> MEDIUM_NAMES{
    "all_to_all/64/1",         "all_to_all/64/16",    "all_to_all/128/1",        "all_to_all_spread/64/16",
    "all_to_all_spread/128/1", "halo_torus4/8x16/64", "halo_torus4/16x16/64",    "halo_grid4/16x16/64",
    "halo_torus8/16x16/64",    "halo_grid8/16x16/64", "transpose/16x16/64",      "transpose/8x16/64",
    "matmul/16x16/64",         "all_gather16/256/64", "reduce_scatter16/256/64", "pipeline_line8/64/64",
    "pipeline_ring8/64/64",    "gather/256/16",       "broadcast/256/64",        "shift_line/256/64",
    "shift_in_place/256/64",   "shift_ring/256/64",
};
// Each of these takes all 1472 tiles, as a plain number or as the grid 32 x 46.
const std::vector<std::string> FULL_NAMES{
    "all_to_all/1472/1",        "halo_torus4/32x46/64",    "halo_grid4/32x46/64",     "halo_torus8/32x46/64",
    "halo_grid8/32x46/64",      "transpose/32x46/64",      "matmul/32x46/64",         "all_gather16/1472/64",
    "reduce_scatter16/1472/64", "pipeline_line16/1472/64", "pipeline_ring16/1472/64", "gather/1472/16",
    "broadcast/1472/64",        "shift_line/1472/64",      "shift_in_place/1472/64",  "shift_ring/1472/64",
};

// Keeps the order and any duplicates, so that a comparison with the expected list shows both.
std::vector<std::string> names_of(const std::vector<SuiteCase>& cases) {
    std::vector<std::string> names;
    for (const SuiteCase& c : cases) {
        names.push_back(c.name);
    }
    return names;
}

// Reads a decimal number that must fill the whole text. A bad text records a failure but does not
// stop the caller, which goes on with whatever value was read, 0 if there was none.
std::uint32_t number(std::string_view text) {
    std::uint32_t value = 0;
    // from_chars stops at the first character that is not a digit and still reports success, so
    // for 16x it would give 16; comparing the end pointer catches such leftovers.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_TRUE(error == std::errc{} && end == text.data() + text.size()) << "'" << text << "' is not a number";
    return value;
}

// What a name says: the tiles taking part and the words of every transfer.
struct NameParts {
    // For a grid, rows times columns.
    std::uint32_t tiles = 0;
    std::uint32_t count = 0;
};

// Splits at the first two slashes. For halo_torus4/3x6/64 they are at 11 and 15, the middle part
// is 3x6, which gives 18 tiles, and the rest gives 64 words.
NameParts parse(std::string_view name) {
    const std::size_t first = name.find('/');
    const std::size_t second = name.find('/', first + 1);
    // Does not stop the function. Without a second slash, second + 1 wraps to 0 and number() is
    // handed the whole name, which it reports as a further failure.
    EXPECT_NE(second, std::string_view::npos) << name;
    const std::string_view tiles = name.substr(first + 1, second - first - 1);
    NameParts parts;
    // Only the middle part is searched, so an x in the name of a shape could not be taken for a
    // grid.
    if (const std::size_t x = tiles.find('x'); x != std::string_view::npos) {
        parts.tiles = number(tiles.substr(0, x)) * number(tiles.substr(x + 1));
    } else {
        parts.tiles = number(tiles);
    }
    parts.count = number(name.substr(second + 1));
    return parts;
}

// Every transfer is well formed, every range ends at or below MEMORY_END, and no two
// receives of a tile overlap; the name tells the tiles and the count. The first problem
// found, or nothing. (Plain checks: the Full suite has millions of receives.)
std::string layout_problem(const SuiteCase& c) {
    const NameParts parts = parse(c.name);
    // Marks senders and receivers alike; the marks are counted at the end and compared with the
    // name.
    std::vector<bool> takes_part(C600_TILE_COUNT);
    // The index + 1 of the last transfer that named each tile as a receiver.
    std::vector<std::size_t> named(C600_TILE_COUNT);
    // Each receive as tile << 42 | begin << 21 | end: sorted, a tile's ranges in order.
    std::vector<std::uint64_t> receives;
    // Positions in these messages count from 0, like the indexes in the after lists.
    const auto at = [](std::size_t i, const char* what) { return "transfer " + std::to_string(i) + ": " + what; };
    if (c.transfers.empty()) {
        return "no transfers";
    }
    for (std::size_t i = 0; i < c.transfers.size(); ++i) {
        const Transfer& t = c.transfers[i];
        // Computed in 64 bits, so that adding it to a 32-bit address cannot wrap and make a range
        // past the end look small.
        const std::uint64_t bytes = 4 * std::uint64_t{t.count};
        if (t.count != parts.count) {
            return at(i, "a count other than the name's");
        }
        // Checked before the tile is used as an index below: takes_part has just C600_TILE_COUNT
        // entries. The end is exclusive and may equal MEMORY_END.
        if (t.sender >= C600_TILE_COUNT || t.send_address % 4 != 0 || t.send_address + bytes > MEMORY_END) {
            return at(i, "a sender or send range out of bounds");
        }
        if (t.receivers.empty()) {
            return at(i, "no receivers");
        }
        takes_part[t.sender] = true;
        for (const Receive& r : t.receivers) {
            // The same bounds for the receiving side. They also guarantee that the tile and both
            // addresses fit the fields they are packed into further down.
            if (r.tile >= C600_TILE_COUNT || r.address % 4 != 0 || r.address + bytes > MEMORY_END) {
                return at(i, "a receiver or receive range out of bounds");
            }
            if (r.tile == t.sender) {
                return at(i, "sends to its sender");
            }
            // Storing i + 1 leaves 0 to mean that no transfer has named the tile yet. Comparing
            // with the current i + 1 finds a repeat within this transfer without clearing the
            // vector or building a set for each one.
            if (named[r.tile] == i + 1) {
                return at(i, "names a receiver twice");
            }
            named[r.tile] = i + 1;
            takes_part[r.tile] = true;
            // A tile number below 1472 needs 11 bits and ends up in bits 42 to 52, and an address
            // up to 0x100000 fits in 21 bits. For 64 words at 0x80000 the fields are begin 0x80000
            // and end 0x80100. One integer per receive keeps millions of them compact and quick to
            // sort.
            receives.push_back(std::uint64_t{r.tile} << 42U | std::uint64_t{r.address} << 21U | (r.address + bytes));
        }
        // An index may point to a later transfer; it only has to exist and not be the transfer
        // itself.
        for (const std::uint32_t before : t.after) {
            if (before >= c.transfers.size() || before == i) {
                return at(i, "an after index out of the request or itself");
            }
        }
    }
    // A transpose's name gives its grid, whose unmoved blocks' tiles take no part.
    const auto tiles = static_cast<std::uint32_t>(std::count(takes_part.begin(), takes_part.end(), true));
    // In a 4 x 4 transpose the four diagonal blocks stay, so 12 of the 16 tiles take part; in 2 x
    // 6 only the first and last stay, leaving 10 of 12. The other shapes must use exactly the
    // tiles they name.
    if (c.name.starts_with("transpose/") ? tiles > parts.tiles : tiles != parts.tiles) {
        return std::to_string(tiles) + " tiles take part, not " + std::to_string(parts.tiles);
    }
    // The tile is in the highest bits and the begin address comes next, so plain integer order
    // groups the receives by tile and sorts each group by begin address. The check below depends
    // on this.
    std::sort(receives.begin(), receives.end());
    // Selects the low 21 bits: the end of a range as it stands, or its begin after a shift by 21.
    constexpr std::uint64_t MASK = (1U << 21U) - 1;
    for (std::size_t i = 1; i < receives.size(); ++i) {
        const std::uint64_t a = receives[i - 1];
        const std::uint64_t b = receives[i];
        // Comparing neighbours is enough: if each range begins at or after the end of the one
        // before it, no two on that tile can overlap. The end is exclusive, so a receive at
        // 0x80100 may follow one that ends there, but one at 0x800FC may not.
        if (a >> 42U == b >> 42U && (b >> 21U & MASK) < (a & MASK)) {
            return "two receives overlap on tile " + std::to_string(a >> 42U);
        }
    }
    return {};
}

struct SizeCase {
    SuiteSize size;
    // Points to one of the name lists above, which live as long as the program; nothing is owned
    // here.
    const std::vector<std::string>* names;
    // Both tile bounds are inclusive and are checked against the tiles in a case's name, so a
    // transpose counts its whole grid.
    std::uint32_t least_tiles;
    std::uint32_t most_tiles;
    // The all-to-alls set this bound. Among n tiles they make n * (n - 1) transfers: 12 * 11 = 132
    // in Small, 128 * 127 = 16256 in Medium and 1472 * 1471 = 2165312 in Full.
    std::size_t most_transfers;
};
// Small cases are small enough for an exact search: the all-to-alls among 12 tiles are
// the largest, with 132 transfers. Full cases compile in a few seconds optimised.
const std::array<SizeCase, 3> SIZES{{
    {SuiteSize::Small, &SMALL_NAMES, 4, 18, 132},
    {SuiteSize::Medium, &MEDIUM_NAMES, 64, 256, 20'000},
    {SuiteSize::Full, &FULL_NAMES, 1472, 1472, 2'200'000},
}};

// One set is shared by the three sizes, so a name alone identifies a case in the whole suite.
TEST(WorkloadsSuiteTest, NamesAreUniqueAcrossSizes) {
    std::set<std::string> all;
    for (const SizeCase& size : SIZES) {
        for (const std::string& name : *size.names) {
            EXPECT_TRUE(all.insert(name).second) << name << " is not unique";
        }
    }
    // 3 is none of the three sizes; the suite answers with no cases.
    EXPECT_TRUE(suite(static_cast<SuiteSize>(3)).empty());
}

// Adds nothing of its own; it ties the test below to the rows of SIZES.
class SuiteLayoutTest : public ::testing::TestWithParam<SizeCase> {};

// Each size holds its named cases in order, each within the size's bounds and laid out
// without overlaps.
TEST_P(SuiteLayoutTest, CasesAreNamedSizedAndLaidOut) {
    const SizeCase& size = GetParam();
    const std::vector<SuiteCase> cases = suite(size.size);
    // Checked for the whole list first. If it fails, the cases that do exist are still examined
    // one by one.
    EXPECT_EQ(names_of(cases), *size.names);
    for (const SuiteCase& c : cases) {
        const NameParts parts = parse(c.name);
        EXPECT_GE(parts.tiles, size.least_tiles) << c.name;
        EXPECT_LE(parts.tiles, size.most_tiles) << c.name;
        EXPECT_LE(c.transfers.size(), size.most_transfers) << c.name;
        // layout_problem returns an empty text when it finds nothing, so a failure prints the
        // problem itself.
        EXPECT_EQ(layout_problem(c), "") << c.name;
    }
}

// gtest allows only letters, digits and underscores in these suffixes. PrintToString picks up the
// PrintTo for SuiteSize near the top and gives Small, Medium or Full.
std::string size_name(const ::testing::TestParamInfo<SizeCase>& param) {
    return ::testing::PrintToString(param.param.size);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SuiteLayoutTest, ::testing::ValuesIn(SIZES), size_name);

// The suite's checked shapes are exactly what the checked generators make.
TEST(WorkloadsSuiteTest, CasesAreTheGeneratorsTransfers) {
    // Must stay alive to the end of the test, since find returns references into it.
    const std::vector<SuiteCase> small = suite(SuiteSize::Small);
    // Returned when a name is missing. It is static so that the reference stays valid after the
    // lambda returns.
    static const std::vector<Transfer> none;
    // Looks a case up by name. A missing name records a failure and gives the empty list, so the
    // remaining comparisons still run; an ASSERT could not be used in a lambda that returns a
    // value.
    const auto find = [&](std::string_view name) -> const std::vector<Transfer>& {
        const auto found = std::find_if(small.begin(), small.end(), [&](const SuiteCase& c) { return c.name == name; });
        EXPECT_NE(found, small.end()) << name;
        return found == small.end() ? none : found->transfers;
    };
    const std::vector<std::uint16_t> sixteen = tile_range(0, 15);
    // No bases are passed here or below, so the suite has to lay its buffers out at the
    // generators' default bases.
    EXPECT_TRUE(same_transfers(halo(sixteen, 4, 4, Boundary::Torus, Neighbours::Four, 64), find("halo_torus4/4x4/64")));
    EXPECT_TRUE(same_transfers(halo(tile_range(0, 17), 3, 6, Boundary::Torus, Neighbours::Four, 64),
                               find("halo_torus4/3x6/64")));
    EXPECT_TRUE(
        same_transfers(halo(tile_range(0, 8), 3, 3, Boundary::Open, Neighbours::Eight, 64), find("halo_grid8/3x3/64")));
    EXPECT_TRUE(same_transfers(transpose(tile_range(0, 11), 2, 6, 64), find("transpose/2x6/64")));
    EXPECT_TRUE(same_transfers(matmul(sixteen, 4, 4, 64), find("matmul/4x4/64")));
    EXPECT_TRUE(same_transfers(all_gather(sixteen, 4, 64), find("all_gather4/16/64")));
    EXPECT_TRUE(same_transfers(reduce_scatter(sixteen, 4, 64), find("reduce_scatter4/16/64")));
    // The 4 in the name is the number of batches and the 6 the number of stages, one for each
    // tile.
    EXPECT_TRUE(same_transfers(pipeline(tile_range(0, 5), 4, 64, Chain::Ring), find("pipeline_ring4/6/64")));
    // The spread cases take tiles 100 apart instead of neighbouring ones; eight of them reach tile
    // 700.
    const std::vector<std::uint16_t> spread{0, 100, 200, 300, 400, 500, 600, 700};
    EXPECT_EQ(all_to_all(spread, 16), find("all_to_all_spread/8/16"));
}

// Every case of a size compiles with the default options and verifies.
class SuiteCompileTest : public ::testing::TestWithParam<std::tuple<SuiteSize, std::string>> {};

TEST_P(SuiteCompileTest, CompilesAndVerifies) {
    const auto& [size, name] = GetParam();
    // Each test builds the whole suite of its size again and picks one case, so tests share no
    // state and can be run singly by name.
    const std::vector<SuiteCase> cases = suite(size);
    const auto found = std::find_if(cases.begin(), cases.end(), [&](const SuiteCase& c) { return c.name == name; });
    // Has to stop the test, as found is dereferenced from here on.
    ASSERT_NE(found, cases.end());
    const Topology topology = Topology::c600();
    const auto exchange = compile_exchange(topology, found->transfers);
    // Has to stop the test too: the checks below dereference the result, which is only there if
    // the compilation succeeded.
    ASSERT_TRUE(compiled(exchange));
    // Compiling without an error is not enough; the result is checked against the transfers it was
    // made from.
    EXPECT_TRUE(sound(topology, found->transfers, *exchange));
    // The strong bound lies between the simple one and the horizon.
    EXPECT_LE(exchange->lower_bound, exchange->strong_lower_bound);
    // The horizon can never be shorter than a valid lower bound, so a failure here means that one
    // of the two is wrong.
    EXPECT_LE(exchange->strong_lower_bound, exchange->horizon);
}

// Slashes are not allowed in a gtest name, so halo_torus4/4x4/64 becomes halo_torus4_4x4_64. Two
// names that differed only in a slash and an underscore would clash here.
std::string test_name(const ::testing::TestParamInfo<SuiteCompileTest::ParamType>& info) {
    std::string name = std::get<1>(info.param);
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

// Combine pairs the one size with each of its names, so each case is a test of its own and a
// failure shows which one it was.
INSTANTIATE_TEST_SUITE_P(Small, SuiteCompileTest,
                         ::testing::Combine(::testing::Values(SuiteSize::Small), ::testing::ValuesIn(SMALL_NAMES)),
                         test_name);
// The names come from the lists above, not from suite(), so a name the suite lacks fails in the
// lookup instead of quietly going untested.
INSTANTIATE_TEST_SUITE_P(Medium, SuiteCompileTest,
                         ::testing::Combine(::testing::Values(SuiteSize::Medium), ::testing::ValuesIn(MEDIUM_NAMES)),
                         test_name);

// The Full suite takes a few seconds per case optimised, minutes in a debug or sanitizer
// build: it runs in optimised builds only.
TEST(WorkloadsSuiteTest, FullCasesCompileAndVerifyInOptimisedBuilds) {
#ifdef NDEBUG
    // Built once and used for all the cases, which only read it.
    const Topology topology = Topology::c600();
    for (const SuiteCase& c : suite(SuiteSize::Full)) {
        // The assertions below do not mention the case, so the trace adds its name to their
        // messages.
        SCOPED_TRACE(c.name);
        const auto exchange = compile_exchange(topology, c.transfers);
        // Ends the whole test, so the cases after one that fails to compile are not tried.
        ASSERT_TRUE(compiled(exchange));
        EXPECT_TRUE(sound(topology, c.transfers, *exchange));
        EXPECT_LE(exchange->lower_bound, exchange->strong_lower_bound);
        EXPECT_LE(exchange->strong_lower_bound, exchange->horizon);
    }
#else
    // Reports the test as skipped, so a debug run does not look as if the Full suite had passed.
    GTEST_SKIP() << "the Full suite compiles in optimised builds only";
#endif
}

}  // namespace
}  // namespace vandrel::workloads
