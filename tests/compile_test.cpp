// The exchange compiler: programs, schedules, refusals and their renderings.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "compile_support.hpp"
#include "vandrel/compile.hpp"
#include "vandrel/workloads.hpp"

namespace vandrel {
namespace {

using CE = CompileError;
using E = ExchangeError;

class CompileTest : public ::testing::Test {
protected:
    const Topology topology = Topology::c600();
};

// The relay: tile 0 sends 64 words to tile 736, which forwards the same buffer to tile
// 1286 once the first transfer's rows have ended.
TEST_F(CompileTest, RelayCompilesToOneProgramPerTile) {
    const std::vector<Transfer> relay{
        Transfer{0, 64, 0x52040, {{736, 0x53080}}, {}},
        Transfer{736, 64, 0x53080, {{1286, 0x60000}}, {0}},
    };
    const auto exchange = compile_exchange(topology, relay);
    ASSERT_TRUE(compiled(exchange));
    // The second send begins one cycle after the first transfer's last row (tile 736's
    // receive row, 122 cycles) ends: the builder's rule for a tile that received.
    EXPECT_EQ(exchange->send_cycles, (std::vector<std::uint32_t>{4, 123}));
    EXPECT_EQ(exchange->horizon, 265U);
    // Tile 736: the receive row from 0, then the send from cycle -1 and 122 cycles of
    // receiving: 122 + 65 - 1.
    EXPECT_EQ(exchange->lower_bound, 186U);
    const std::vector<TileProgram> expected{
        // Wait 4 cycles, send 64 words from 0x52040 (direction 1), wait to the horizon.
        {0, 0, {0x40A00003, 0x7FEA4081, 0x40A000C4, RETURN_WORD}},
        // Receive from tile 0 at cycle 0 into 0x53080, wait one cycle, send the buffer
        // on from 0x53080 at cycle 123, wait to the horizon.
        {736, 32, {0x64000000, 0x61994C20, 0x6402C640, 0x40A00038, 0x40A00000, 0x7FEA6102, 0x40A0004D, RETURN_WORD}},
        // Wait until the second send nears, select tile 32 (736) at cycle 143 and receive
        // into 0x60000.
        {1286, 53, {0x40A0007A, 0x64050020, 0x61998000, 0x6402C640, 0x40A00038, RETURN_WORD}},
    };
    EXPECT_EQ(exchange->programs, expected);
    EXPECT_TRUE(sound(topology, relay, *exchange));
}

TEST_F(CompileTest, EmptyRequestIsAnEmptyExchange) {
    const auto exchange = compile_exchange(topology, {});
    ASSERT_TRUE(compiled(exchange));
    // Nothing searched (there is nothing to place) at the effort asked for; ending at 0, it
    // is the shortest there is.
    CompiledExchange empty;
    empty.effort = DEFAULT_EFFORT;
    EXPECT_EQ(*exchange, empty);
    EXPECT_TRUE(exchange->proven_optimal());
    EXPECT_TRUE(sound(topology, {}, *exchange));
}

// A lone transfer is its multicast plan placed at offset 0: each program is its row's
// body, a wait to the plan's horizon and the return word, and no schedule ends earlier.
TEST_F(CompileTest, LoneTransferIsItsPlanAtOffsetZero) {
    struct Case {
        std::uint16_t sender;
        std::vector<std::uint16_t> receivers;
        std::uint32_t count;
    };
    const std::vector<Case> cases{
        {0, {274, 1286}, 3}, {736, {100, 900}, 52}, {0, {1}, 16}, {1286, {1471}, 65}, {32, {0}, 4148}, {780, {0}, 1},
    };
    for (const Case& c : cases) {
        Transfer transfer{c.sender, c.count, 0x1000, {}, {}};
        for (const std::uint16_t receiver : c.receivers) {
            transfer.receivers.push_back({receiver, 0x40000});
        }
        const std::vector<Transfer> request{transfer};
        const auto exchange = compile_exchange(topology, request);
        ASSERT_TRUE(compiled(exchange)) << "sender " << c.sender << " count " << c.count;
        auto plan = topology.multicast(c.sender, c.receivers, c.count, 0);
        ASSERT_TRUE(plan.has_value());
        ASSERT_TRUE(patch_sender_address(plan->sender, 0x1000).has_value());
        std::vector<ExchangeRow> rows{plan->sender};
        for (ExchangeRow& row : plan->receivers) {
            ASSERT_TRUE(patch_receiver_address(row, 0x40000).has_value());
            rows.push_back(row);
        }
        std::uint32_t horizon = 0;
        for (const ExchangeRow& row : rows) {
            horizon = std::max(horizon, *plan_event_cycles(row));
        }
        EXPECT_EQ(exchange->horizon, horizon);
        EXPECT_EQ(exchange->lower_bound, horizon);
        ASSERT_EQ(exchange->programs.size(), rows.size());
        for (std::size_t role = 0; role < rows.size(); ++role) {
            const std::uint16_t tile = role == 0 ? c.sender : c.receivers[role - 1];
            const auto program = std::find_if(exchange->programs.begin(), exchange->programs.end(),
                                              [&](const TileProgram& p) { return p.logical == tile; });
            ASSERT_NE(program, exchange->programs.end());
            PlanProgramBuilder builder;
            ASSERT_TRUE(builder.append_scheduled_row(rows[role]).has_value());
            EXPECT_EQ(program->words, *std::move(builder).finish(horizon)) << "tile " << tile;
        }
        EXPECT_TRUE(sound(topology, request, *exchange));
    }
}

// Programs come in logical order with their physical numbers; every program ends at the
// horizon; the send cycle is where the sender's send word begins.
TEST_F(CompileTest, ProgramsAreInLogicalOrderAndEndAtTheHorizon) {
    const std::vector<std::uint16_t> tiles{1400, 3, 700, 46, 90};
    const std::vector<Transfer> request = workloads::all_to_all(tiles, 8);
    const auto exchange = compile_exchange(topology, request);
    ASSERT_TRUE(compiled(exchange));
    ASSERT_EQ(exchange->programs.size(), tiles.size());
    for (std::size_t slot = 0; slot < exchange->programs.size(); ++slot) {
        const TileProgram& program = exchange->programs[slot];
        if (slot > 0) {
            EXPECT_LT(exchange->programs[slot - 1].logical, program.logical);
        }
        EXPECT_EQ(program.physical, c600_logical_to_physical(program.logical));
        EXPECT_EQ(*plan_event_cycles(program.words), exchange->horizon);
        EXPECT_EQ(program.words.back(), RETURN_WORD);
    }
    EXPECT_LE(exchange->lower_bound, exchange->horizon);
    EXPECT_TRUE(sound(topology, request, *exchange));
}

TEST_F(CompileTest, CommonPatternsCompileAndVerify) {
    const std::vector<std::uint16_t> first64 = workloads::tile_range(0, 63);
    const std::vector<std::uint16_t> spread{0, 45, 46, 91, 92, 500, 733, 1100, 1470, 1471};
    const std::vector<std::vector<Transfer>> requests{
        workloads::all_to_all(first64, 4),
        workloads::all_to_all(spread, 300),
        workloads::gather(workloads::tile_range(1, 200), 0, 16),
        workloads::broadcast(0, workloads::tile_range(1, 1471), 64),
        workloads::shift(spread, 100, false, true),
        workloads::random_multicast(7, 500, 8, 512),
    };
    for (const std::vector<Transfer>& request : requests) {
        const auto exchange = compile_exchange(topology, request);
        ASSERT_TRUE(compiled(exchange));
        EXPECT_TRUE(sound(topology, request, *exchange));
        EXPECT_LE(exchange->lower_bound, exchange->horizon);
    }
}

// A gather and a broadcast are bounded by one tile: nothing is left to improve.
TEST_F(CompileTest, GatherAndBroadcastMeetTheLowerBound) {
    const auto gather = compile_exchange(topology, workloads::gather(workloads::tile_range(1, 300), 0, 16));
    ASSERT_TRUE(compiled(gather));
    EXPECT_EQ(gather->horizon, gather->lower_bound);
    const auto broadcast = compile_exchange(topology, workloads::broadcast(5, workloads::tile_range(6, 1400), 64));
    ASSERT_TRUE(compiled(broadcast));
    EXPECT_EQ(broadcast->horizon, broadcast->lower_bound);
}

// Improvement never lengthens the first schedule, and both are sound.
TEST_F(CompileTest, ImprovementNeverLengthensTheFirstSchedule) {
    const std::vector<std::vector<Transfer>> requests{
        workloads::all_to_all(workloads::tile_range(0, 31), 16),
        workloads::random_multicast(3, 2000, 8, 512),
    };
    for (const std::vector<Transfer>& request : requests) {
        const auto first = compile_exchange(topology, request, CompileOptions{.threads = 1, .improve = false});
        const auto improved = compile_exchange(topology, request, CompileOptions{.threads = 1, .improve = true});
        ASSERT_TRUE(compiled(first));
        ASSERT_TRUE(compiled(improved));
        EXPECT_LE(improved->horizon, first->horizon);
        EXPECT_EQ(improved->lower_bound, first->lower_bound);
        EXPECT_TRUE(sound(topology, request, *first));
        EXPECT_TRUE(sound(topology, request, *improved));
    }
}

// Planning, checking and emission split the work over threads (placement is sequential);
// the words do not depend on how many there are, nor on the run.
TEST_F(CompileTest, ThreadsGiveTheSameWords) {
    const std::vector<Transfer> request = workloads::random_multicast(11, 12000, 4, 64);
    const CompileOptions alone{.threads = 1, .improve = false};
    const auto one = compile_exchange(topology, request, alone);
    ASSERT_TRUE(compiled(one));
    for (const unsigned threads : {0U, 2U, 3U, 8U}) {
        EXPECT_EQ(compile_exchange(topology, request, CompileOptions{.threads = threads, .improve = false}), one)
            << threads << " threads";
    }
    EXPECT_EQ(compile_exchange(topology, request, alone), one);
}

// A request large enough to start threads is ordered beside its first pass; when orderings
// turn up there, the pass is abandoned and the request placed again under them, or
// refused: the same words, or the same refusal, as on the calling thread alone.
TEST_F(CompileTest, OrderingsFoundBesideTheFirstPassGiveTheSameResult) {
    // A line of 1200 tiles shifting in place (2398 roles): each send is ordered before the
    // receive into its buffer.
    const std::vector<std::uint16_t> tiles = workloads::tile_range(0, 1199);
    const std::vector<Transfer> line = workloads::shift(tiles, 4, true, false);
    // Tile 5 receives a second transfer into the buffer transfer 4 writes there.
    std::vector<Transfer> overlapping = line;
    overlapping.push_back(Transfer{1300, 4, 0x20000, {{5, 0x20000}}, {}});
    // Around a ring, the neighbours' words land before the old ones leave.
    const std::vector<Transfer> ring = workloads::shift(tiles, 4, true, true);

    const CompileOptions alone{.threads = 1, .improve = false};
    const auto one = compile_exchange(topology, line, alone);
    ASSERT_TRUE(compiled(one));
    EXPECT_TRUE(sound(topology, line, *one));
    const auto refused_ring = compile_exchange(topology, ring, alone);
    ASSERT_FALSE(refused_ring.has_value());
    EXPECT_EQ(refused_ring.error().kind(), CE::Kind::OrderCycle) << refused_ring.error();
    EXPECT_EQ(refused_ring.error().transfer(), 0U) << refused_ring.error();
    for (const unsigned threads : {2U, 4U}) {
        const CompileOptions beside{.threads = threads, .improve = false};
        EXPECT_EQ(compile_exchange(topology, line, beside), one) << threads << " threads";
        EXPECT_TRUE(refused_with(compile_exchange(topology, overlapping, beside), CE::ReceiveOverlap{5, 4, 1199}))
            << threads << " threads";
        EXPECT_EQ(compile_exchange(topology, ring, beside), refused_ring) << threads << " threads";
    }
}

// In place along a line, each tile sends the buffer it then receives into: its send ends
// at or before the receive cycle of the words that replace it.
TEST_F(CompileTest, InPlaceLineShiftSendsBeforeItReceives) {
    const std::vector<std::uint16_t> line{0, 1, 2, 3, 92, 93, 1400, 17};
    const std::vector<Transfer> request = workloads::shift(line, 40, true, false);
    const auto exchange = compile_exchange(topology, request);
    ASSERT_TRUE(compiled(exchange));
    for (std::size_t k = 0; k + 1 < request.size(); ++k) {
        // Tile line[k + 1] receives transfer k into the buffer that transfer k + 1 sends.
        const std::int64_t send_end = std::int64_t{exchange->send_cycles[k + 1]} + request[k + 1].count;
        const std::int64_t receive_cycle =
            std::int64_t{exchange->send_cycles[k]} +
            time_to_mux(c600_logical_to_physical(line[k]), c600_logical_to_physical(line[k + 1]));
        EXPECT_LE(send_end, receive_cycle) << "tile " << line[k + 1];
    }
    EXPECT_TRUE(sound(topology, request, *exchange));
    // With a second buffer the tiles are free to receive first.
    const auto buffered = compile_exchange(topology, workloads::shift(line, 40, false, false));
    ASSERT_TRUE(compiled(buffered));
    EXPECT_LE(buffered->horizon, exchange->horizon);
}

// A relay that forwards what it received reads that buffer after it is written, as
// `after` orders it; a transfer that only overlaps it, unordered, must read it before.
TEST_F(CompileTest, AfterChainsDecideWhichWordsASendReads) {
    // Transfer 3 sends, from tile 5, the buffer transfer 0 wrote there: it is after 0
    // only through 1.
    std::vector<Transfer> chain{
        Transfer{0, 32, 0x10000, {{5, 0x30000}}, {}},
        Transfer{5, 32, 0x30000, {{9, 0x30000}}, {0}},
        Transfer{9, 32, 0x30000, {{13, 0x30000}}, {1}},
        Transfer{5, 32, 0x30000, {{20, 0x30000}}, {1}},
    };
    const auto exchange = compile_exchange(topology, chain);
    ASSERT_TRUE(compiled(exchange));
    // The same words whatever the threads (a request this small runs on the calling thread;
    // OrderingsFoundBesideTheFirstPassGiveTheSameResult orders one beside its first pass).
    EXPECT_EQ(compile_exchange(topology, chain, CompileOptions{.threads = 2, .improve = false}),
              compile_exchange(topology, chain, CompileOptions{.threads = 1, .improve = false}));
    EXPECT_TRUE(sound(topology, chain, *exchange));
    // Transfer 2 is after 0 only through 1; its send follows both.
    EXPECT_GT(exchange->send_cycles[2], exchange->send_cycles[1]);
    EXPECT_GT(exchange->send_cycles[1], exchange->send_cycles[0]);
}

// ---------------------------------------------------------------------------
// Refusals, one per cause
// ---------------------------------------------------------------------------

struct RefusalCase {
    const char* cause;
    std::vector<Transfer> request;
    CompileError expected;
};

TEST_F(CompileTest, RefusalsNameTheTransferAndTile) {
    const Transfer good{0, 16, 0x20000, {{1, 0x80000}}, {}};
    const std::vector<RefusalCase> cases{
        {"count", {good, Transfer{2, 0, 0x20000, {{3, 0x80000}}, {}}}, CE::Plan{1, E::Count{0}}},
        {"count past 4148", {Transfer{2, 4149, 0x0, {{3, 0x80000}}, {}}}, CE::Plan{0, E::Count{4149}}},
        {"sender outside the table", {good, Transfer{1472, 1, 0x0, {{3, 0x80000}}, {}}}, CE::Plan{1, E::Tile{1472}}},
        {"receiver is the sender", {Transfer{4, 1, 0x0, {{4, 0x80000}}, {}}}, CE::Plan{0, E::ReceiverSet{}}},
        {"no receivers", {Transfer{4, 1, 0x0, {}, {}}}, CE::Plan{0, E::ReceiverSet{}}},
        {"misaligned send address", {Transfer{4, 1, 0x20002, {{5, 0x80000}}, {}}}, CE::Plan{0, E::Address{0x20002}}},
        {"misaligned receive address",
         {Transfer{4, 1, 0x20000, {{5, 0x80000}, {6, 0x80001}}, {}}},
         CE::Plan{0, E::Address{0x80001}}},
        {"after itself", {good, Transfer{2, 1, 0x0, {{3, 0x80000}}, {1}}}, CE::After{1, 1}},
        {"after outside the request", {Transfer{2, 1, 0x0, {{3, 0x80000}}, {1}}}, CE::After{0, 1}},
        {"send range past the end", {Transfer{2, 2, 0xFFFFC, {{3, 0x80000}}, {}}}, CE::AddressRange{0, 2, 0xFFFFC, 2}},
        {"receive range past the end",
         {good, Transfer{2, 64, 0x0, {{3, 0x80000}, {7, 0xFFF04}}, {}}},
         CE::AddressRange{1, 7, 0xFFF04, 64}},
        {"overlapping receives",
         {Transfer{2, 16, 0x0, {{9, 0x80000}}, {}}, good, Transfer{3, 16, 0x0, {{9, 0x8003C}}, {}}},
         CE::ReceiveOverlap{9, 0, 2}},
        {"in-place ring", workloads::shift(std::vector<std::uint16_t>{10, 11, 12}, 8, true, true),
         CE::OrderCycle{{0, 2, 1}}},
        {"after cycle",
         {good, Transfer{2, 1, 0x0, {{3, 0x80000}}, {2}}, Transfer{3, 1, 0x0, {{4, 0x80000}}, {1}}},
         CE::OrderCycle{{1, 2}}},
    };
    // The orderings are checked before placing, or beside a first pass that is final.
    for (const CompileOptions& options : {CompileOptions{}, CompileOptions{.threads = 2, .improve = false}}) {
        for (const RefusalCase& c : cases) {
            EXPECT_TRUE(refused_with(compile_exchange(topology, c.request, options), c.expected))
                << c.cause << (options.improve ? "" : ", beside the placement");
        }
    }
}

// Per-transfer refusals come first and in request order, whatever the threads; the
// request-wide ones (overlaps, then cycles) after every transfer is planned.
TEST_F(CompileTest, TheFirstRefusalInRequestOrderIsReported) {
    std::vector<Transfer> request = workloads::random_multicast(5, 9000, 2, 8);
    request[8700].count = 0;
    request[7000].receivers.push_back(request[7000].receivers.front());
    request[100].count = 8;
    request[100].receivers.front().address = 0xFFFFC;  // a range past the end
    for (const unsigned threads : {1U, 2U, 4U}) {
        EXPECT_TRUE(refused_with(compile_exchange(topology, request, CompileOptions{.threads = threads}),
                                 CE::AddressRange{100, request[100].receivers.front().tile, 0xFFFFC, 8}))
            << threads << " threads";
    }
    // Both overlapping receives and a cycle: the overlap is named.
    const std::vector<Transfer> both{
        Transfer{10, 8, 0x20000, {{11, 0x20000}}, {}},
        Transfer{11, 8, 0x20000, {{10, 0x20000}}, {}},
        Transfer{12, 8, 0x20000, {{11, 0x20010}}, {}},
    };
    EXPECT_TRUE(refused_with(compile_exchange(topology, both), CE::ReceiveOverlap{11, 0, 2}));
}

// Records are equal when every field is; each field alone tells two apart.
TEST_F(CompileTest, RecordsCompareFieldByField) {
    const Transfer transfer{1, 16, 0x100, {{2, 0x200}, {3, 0x300}}, {0}};
    const std::vector<Transfer> differing{
        Transfer{9, 16, 0x100, {{2, 0x200}, {3, 0x300}}, {0}}, Transfer{1, 17, 0x100, {{2, 0x200}, {3, 0x300}}, {0}},
        Transfer{1, 16, 0x104, {{2, 0x200}, {3, 0x300}}, {0}}, Transfer{1, 16, 0x100, {{2, 0x200}, {4, 0x300}}, {0}},
        Transfer{1, 16, 0x100, {{2, 0x200}, {3, 0x304}}, {0}}, Transfer{1, 16, 0x100, {{2, 0x200}}, {0}},
        Transfer{1, 16, 0x100, {{2, 0x200}, {3, 0x300}}, {}},
    };
    EXPECT_EQ(transfer, Transfer(transfer));
    for (const Transfer& other : differing) {
        EXPECT_NE(transfer, other);
    }
    EXPECT_NE((CompileOptions{.threads = 1}), (CompileOptions{.threads = 2}));
    EXPECT_NE((CompileOptions{.improve = true}), (CompileOptions{.improve = false}));
    const TileProgram program{3, 66, {RETURN_WORD}};
    EXPECT_EQ(program, (TileProgram{3, 66, {RETURN_WORD}}));
    EXPECT_NE(program, (TileProgram{4, 66, {RETURN_WORD}}));
    EXPECT_NE(program, (TileProgram{3, 67, {RETURN_WORD}}));
    EXPECT_NE(program, (TileProgram{3, 66, {}}));
    const CompiledExchange exchange{10, 8, {1, 2}, {program}};
    EXPECT_EQ(exchange, (CompiledExchange{10, 8, {1, 2}, {program}}));
    EXPECT_NE(exchange, (CompiledExchange{11, 8, {1, 2}, {program}}));
    EXPECT_NE(exchange, (CompiledExchange{10, 9, {1, 2}, {program}}));
    EXPECT_NE(exchange, (CompiledExchange{10, 8, {1, 3}, {program}}));
    EXPECT_NE(exchange, (CompiledExchange{10, 8, {1, 2}, {}}));
    const std::vector<std::pair<CompileError, CompileError>> pairs{
        {CE::Plan{1, E::Count{0}}, CE::Plan{2, E::Count{0}}},
        {CE::After{1, 2}, CE::After{1, 3}},
        {CE::AddressRange{1, 2, 3, 4}, CE::AddressRange{9, 2, 3, 4}},
        {CE::AddressRange{1, 2, 3, 4}, CE::AddressRange{1, 9, 3, 4}},
        {CE::AddressRange{1, 2, 3, 4}, CE::AddressRange{1, 2, 9, 4}},
        {CE::AddressRange{1, 2, 3, 4}, CE::AddressRange{1, 2, 3, 9}},
        {CE::ReceiveOverlap{1, 2, 3}, CE::ReceiveOverlap{9, 2, 3}},
        {CE::ReceiveOverlap{1, 2, 3}, CE::ReceiveOverlap{1, 9, 3}},
        {CE::ReceiveOverlap{1, 2, 3}, CE::ReceiveOverlap{1, 2, 9}},
        {CE::OrderCycle{{1, 2}}, CE::OrderCycle{{2, 1}}},
        {CE::Horizon{1}, CE::Horizon{2}},
    };
    for (const auto& [one, other] : pairs) {
        EXPECT_EQ(one, CompileError(one));
        EXPECT_NE(one, other) << one << " and " << other;
    }
}

TEST_F(CompileTest, ErrorsRenderOnOneLine) {
    struct Case {
        CompileError error;
        const char* text;
    };
    const std::vector<Case> cases{
        {CE::Plan{3, E::Count{0}}, "Plan { transfer: 3, error: Count(0) }"},
        {CE::Plan{0, E::Schedule{"multicast receive cycle"}},
         "Plan { transfer: 0, error: Schedule(\"multicast receive cycle\") }"},
        {CE::After{1, 7}, "After { transfer: 1, index: 7 }"},
        {CE::AddressRange{2, 5, 1048572, 2}, "AddressRange { transfer: 2, tile: 5, address: 1048572, count: 2 }"},
        {CE::ReceiveOverlap{736, 0, 4}, "ReceiveOverlap { tile: 736, first: 0, second: 4 }"},
        {CE::OrderCycle{{0, 1, 2}}, "OrderCycle { transfers: [0, 1, 2] }"},
        {CE::OrderCycle{{}}, "OrderCycle { transfers: [] }"},
        // Twelve transfers are listed whole; more, the first and last five and the length.
        {CE::OrderCycle{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
         "OrderCycle { transfers: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11] }"},
        {CE::OrderCycle{{3, 14, 15, 92, 65, 35, 89, 79, 32, 38, 46, 26, 43}},
         "OrderCycle { transfers: [3, 14, 15, 92, 65, ..., 32, 38, 46, 26, 43], length: 13 }"},
        {CE::Horizon{4294967296ULL}, "Horizon { cycles: 4294967296 }"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        out << std::hex << c.error;
        EXPECT_EQ(out.str(), c.text);
        EXPECT_EQ(to_string(c.error), c.text);
    }
}

TEST_F(CompileTest, ErrorsCompareByVariantAndPayload) {
    EXPECT_EQ(CompileError(CE::After{1, 2}), CompileError(CE::After{1, 2}));
    EXPECT_NE(CompileError(CE::After{1, 2}), CompileError(CE::After{2, 1}));
    EXPECT_NE(CompileError(CE::Plan{1, E::Count{2}}), CompileError(CE::Plan{1, E::Tile{2}}));
    EXPECT_NE(CompileError(CE::OrderCycle{{1}}), CompileError(CE::Horizon{1}));
    const CompileError cycle = CE::OrderCycle{{4, 9}};
    EXPECT_EQ(cycle.kind(), CE::Kind::OrderCycle);
    ASSERT_NE(cycle.get_if<CE::OrderCycle>(), nullptr);
    EXPECT_EQ(cycle.get_if<CE::Horizon>(), nullptr);
    EXPECT_EQ(cycle.transfer(), 4U);
    EXPECT_EQ(CompileError(CE::ReceiveOverlap{3, 5, 8}).transfer(), 5U);
    EXPECT_EQ(CompileError(CE::Plan{6, E::Count{0}}).transfer(), 6U);
    EXPECT_EQ(CompileError(CE::After{7, 0}).transfer(), 7U);
    EXPECT_EQ(CompileError(CE::AddressRange{8, 0, 0, 0}).transfer(), 8U);
    EXPECT_EQ(CompileError(CE::OrderCycle{{}}).transfer(), 0U);
    EXPECT_EQ(CompileError(CE::Horizon{5}).transfer(), 0U);
}

}  // namespace
}  // namespace vandrel
