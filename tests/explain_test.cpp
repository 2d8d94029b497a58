// Refusals explained for people, and the statistics of a compiled exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "compile_support.hpp"
#include "vandrel/compile.hpp"

namespace vandrel {
namespace {

using Fact = Explanation::Fact;

// Checks two outputs for people: the text and facts that explain draws from a refusal, and the
// per-tile numbers that exchange_statistics draws from a compiled exchange. A table of bad
// requests goes through compile_exchange first, so those errors are the compiler's own; the other
// explain tests build their errors by hand, to reach values and mismatches that the table does
// not. The statistics tests share a fixture that compiles one good request, and they spoil copies
// of it or of its result. Transfer indices and program positions fixed by that request are written
// into the expected values.
Transfer transfer(std::uint16_t sender, std::vector<Receive> receivers, std::uint32_t count = 16,
                  std::uint32_t send_address = 0x1000, std::vector<std::uint32_t> after = {}) {
    return Transfer{sender, count, send_address, std::move(receivers), std::move(after)};
}

// One row of the refusal table. The name becomes part of the test's name, so it must be unique in
// the table and hold only letters, digits and underscores.
struct RefusalCase {
    const char* name;
    std::vector<Transfer> request;
    CompileError::Kind kind;
    std::string text;         // the whole explanation
    std::vector<Fact> facts;  // every fact, in order
};

class ExplainRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Each request is compiled, and the compiler's own refusal is explained.
TEST_P(ExplainRefusal, NamesWhatIsWrongAndWhere) {
    const RefusalCase& c = GetParam();
    const auto result = compile_exchange(Topology::c600(), c.request, {.threads = 1});
    // Stops the test here when a request compiles after all, since everything below reads the
    // error that only a refused result holds.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), c.kind) << result.error();
    // The same request must be passed again: the error refers to transfers by index, and the
    // explanation looks up the fields it names, such as a receiver's position, in the request.
    const Explanation explanation = explain(result.error(), c.request);
    EXPECT_EQ(explanation.text, c.text);
    EXPECT_EQ(explanation.facts, c.facts);
    // Planner refusals can also be explained without the compiler's wrapper, from the bare error
    // and the index of its transfer. Both ways must give the same text and facts; other kinds skip
    // this check.
    if (const auto* plan = result.error().get_if<CompileError::Plan>()) {
        EXPECT_EQ(explain(plan->error, c.request, plan->transfer), explanation);
    }
}

using K = CompileError::Kind;
using W = std::string_view;

// Address ends are exclusive and counted in bytes, four to a word: 8 words from 0xFFFF0 end at
// 0xFFFF0 + 0x20 = 0x100010. A start that is itself unaligned or past 0xFFFFC is refused as
// K::Plan, while a good start whose range runs over the end is K::AddressRange. In the overlap
// case 64 words fill [0x1000, 0x1100) and 16 words [0x1080, 0x10C0), so the second range lies
// wholly inside the first. The trailing lambda takes each test's name from its row.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ExplainRefusal,
    ::testing::Values(
        RefusalCase{"count",
                    {transfer(0, {{1, 0x2000}}, 0)},
                    K::Plan,
                    "transfer 0: count 0 is outside 1..4148, the words one transfer can move",
                    {{"count", std::uint64_t{0}}}},
        RefusalCase{"sender_outside",
                    {transfer(0, {{1, 0x2000}}), transfer(1500, {{1, 0x3000}})},
                    K::Plan,
                    "transfer 1: sender 1500 is not a tile (logical tiles are 0..1471)",
                    {{"sender", std::uint64_t{1500}}}},
        RefusalCase{"no_receivers",
                    {transfer(0, {})},
                    K::Plan,
                    "transfer 0: it has no receivers; a transfer needs at least one",
                    {{"reason", W("empty")}}},
        RefusalCase{"receiver_is_sender",
                    {transfer(3, {{4, 0x2000}, {3, 0x2000}})},
                    K::Plan,
                    "transfer 0: receiver 1 (tile 3) is the sender; a tile does not receive its own transfer",
                    {{"receiver", std::uint64_t{3}}, {"position", std::uint64_t{1}}, {"reason", W("sender")}}},
        RefusalCase{"receiver_twice",
                    {transfer(0, {{5, 0x2000}, {6, 0x2000}, {5, 0x3000}})},
                    K::Plan,
                    "transfer 0: receiver 2 (tile 5) is listed twice (first as receiver 0); each tile receives once",
                    {{"receiver", std::uint64_t{5}},
                     {"position", std::uint64_t{2}},
                     {"reason", W("listed twice")},
                     {"first_position", std::uint64_t{0}}}},
        RefusalCase{"receiver_outside",
                    {transfer(0, {{1, 0x2000}, {2000, 0x2000}})},
                    K::Plan,
                    "transfer 0: receiver 1 (tile 2000) is not a tile (logical tiles are 0..1471)",
                    {{"receiver", std::uint64_t{2000}}, {"position", std::uint64_t{1}}, {"reason", W("not a tile")}}},
        RefusalCase{"send_address_unaligned",
                    {transfer(0, {{1, 0x2000}}, 16, 0x1006)},
                    K::Plan,
                    "transfer 0: send_address 0x1006 is not a multiple of 4; words are 4 bytes",
                    {{"address", std::uint64_t{0x1006}, true}}},
        RefusalCase{"send_address_past_memory",
                    {transfer(0, {{1, 0x2000}}, 16, 0x100000)},
                    K::Plan,
                    "transfer 0: send_address 0x100000 is past 0xFFFFC, the last word of tile memory",
                    {{"address", std::uint64_t{0x100000}, true}}},
        RefusalCase{"receive_address_unaligned",
                    {transfer(0, {{1, 0x2002}})},
                    K::Plan,
                    "transfer 0: receiver 0 (tile 1) address 0x2002 is not a multiple of 4; words are 4 bytes",
                    {{"address", std::uint64_t{0x2002}, true}, {"position", std::uint64_t{0}}}},
        RefusalCase{"receive_address_past_memory",
                    {transfer(0, {{1, 0x2000}, {7, 0x100000}})},
                    K::Plan,
                    "transfer 0: receiver 1 (tile 7) address 0x100000 is past 0xFFFFC, the last word of tile memory",
                    {{"address", std::uint64_t{0x100000}, true}, {"position", std::uint64_t{1}}}},
        RefusalCase{"after_itself",
                    {transfer(0, {{1, 0x2000}}, 16, 0x1000, {0})},
                    K::After,
                    "transfer 0: its after list names the transfer itself",
                    {{"index", std::uint64_t{0}}}},
        RefusalCase{"after_past_request",
                    {transfer(0, {{1, 0x2000}}), transfer(1, {{2, 0x2000}}, 16, 0x1000, {9})},
                    K::After,
                    "transfer 1: its after list names transfer 9, past the last of the request's 2 transfers",
                    {{"index", std::uint64_t{9}}, {"transfers", std::uint64_t{2}}}},
        RefusalCase{"send_range_past_memory",
                    {transfer(0, {{1, 0x2000}}, 8, 0xFFFF0)},
                    K::AddressRange,
                    "transfer 0: the send range on tile 0, 8 words [0xFFFF0, 0x100010), ends past 0x100000, the "
                    "end of tile memory",
                    {{"address", std::uint64_t{0xFFFF0}, true},
                     {"end", std::uint64_t{0x100010}, true},
                     {"memory_end", std::uint64_t{0x100000}, true}}},
        RefusalCase{"receive_range_past_memory",
                    {transfer(0, {{1, 0xFFFFC}}, 2)},
                    K::AddressRange,
                    "transfer 0: the receive range on tile 1, 2 words [0xFFFFC, 0x100004), ends past 0x100000, the "
                    "end of tile memory",
                    {{"address", std::uint64_t{0xFFFFC}, true},
                     {"end", std::uint64_t{0x100004}, true},
                     {"memory_end", std::uint64_t{0x100000}, true}}},
        RefusalCase{"receive_overlap",
                    {transfer(0, {{5, 0x1000}}, 64), transfer(1, {{5, 0x1080}}, 16)},
                    K::ReceiveOverlap,
                    "on tile 5, transfer 0 receives into [0x1000, 0x1100) and transfer 1 into [0x1080, 0x10C0), "
                    "and neither is ordered behind the other, so one write could be lost: add 0 to the after list "
                    "of transfer 1 (or the other way round), or receive into ranges that do not overlap",
                    {{"first_address", std::uint64_t{0x1000}, true},
                     {"first_end", std::uint64_t{0x1100}, true},
                     {"second_address", std::uint64_t{0x1080}, true},
                     {"second_end", std::uint64_t{0x10C0}, true}}},
        RefusalCase{"order_cycle",
                    {transfer(0, {{1, 0x2000}}, 16, 0x1000, {1}), transfer(2, {{3, 0x2000}}, 16, 0x1000, {0})},
                    K::OrderCycle,
                    "transfers 0 -> 1 -> 0 must each come before the next (an after entry, or a send of a range "
                    "that the next transfer writes on that tile), so no schedule keeps every buffer's words: give "
                    "one of these transfers a second buffer (receive into a range that no transfer of the cycle "
                    "sends), or drop an after entry of the cycle",
                    {{"length", std::uint64_t{2}}}},
        // Each of 13 transfers after the one before it: the first and last five are named.
        RefusalCase{"long_order_cycle",
                    [] {
                        std::vector<Transfer> cycle;
                        // Senders are tiles 0 to 12 and receivers tiles 20 to 32, so no tile both
                        // sends and receives and the cycle comes from the after lists alone.
                        for (std::uint16_t i = 0; i < 13; ++i) {
                            // The after entry is the index before i, wrapping at the start: (0 +
                            // 12) % 13 = 12 and (5 + 12) % 13 = 4. The unsigned literals keep the
                            // sum unsigned; a signed result would be a narrowing error inside the
                            // braces, as i + 20 would be without its cast.
                            cycle.push_back(transfer(i, {{static_cast<std::uint16_t>(i + 20), 0x2000}}, 16, 0x1000,
                                                     {(i + 12U) % 13U}));
                        }
                        return cycle;
                    }(),
                    K::OrderCycle,
                    "transfers 0 -> 1 -> 2 -> 3 -> 4 -> (3 more) -> 8 -> 9 -> 10 -> 11 -> 12 -> 0 (a cycle of 13 "
                    "transfers) must each come before the next (an after entry, or a send of a range that the next "
                    "transfer writes on that tile), so no schedule keeps every buffer's words: give one of these "
                    "transfers a second buffer (receive into a range that no transfer of the cycle sends), or drop "
                    "an after entry of the cycle",
                    {{"length", std::uint64_t{13}}}}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

// A cycle of any length is explained in a text of bounded length, its first and last
// transfers named; the error and the facts keep it whole.
TEST(Explain, LongCyclesAreCutInTheText) {
    // With five transfers named at each end, 13 leaves 3 to be cut, the same split as in the
    // table's long cycle. The larger lengths show that the text does not grow with the cycle.
    for (const std::uint32_t length : {13U, 1000U, 100000U}) {
        CompileError::OrderCycle cycle;
        // Inside this loop the counter hides the helper function of the same name, so the helper
        // cannot be called here.
        for (std::uint32_t transfer = 0; transfer < length; ++transfer) {
            // Multiplying by 7 makes a transfer's index differ from its place in the cycle, so a
            // text that printed places instead of indices would fail: the fifth entry must read
            // 28, not 4.
            cycle.transfers.push_back(transfer * 7);
        }
        // The request is empty on purpose: a cycle is explained from the indices in the error
        // alone, without looking any transfer up.
        const Explanation explanation = explain(cycle, {});
        // Built by appending: GCC 12 at -O3 warns of an overlapping copy in a chain of +.
        std::string first = "transfers 0 -> 7 -> 14 -> 21 -> 28 -> (";
        // The tail starts five entries before the end. For length 13 this appends "3 more" and
        // then 7 * 8 = 56, the ninth entry.
        first.append(std::to_string(length - 10)).append(" more) -> ").append(std::to_string(7 * (length - 5)));
        // The last entry, 7 * 12 = 84 for length 13, must be followed by the first one again,
        // which closes the cycle in the text.
        std::string last = std::to_string(7 * (length - 1));
        last.append(" -> 0 (a cycle of ").append(std::to_string(length)).append(" transfers) must each come before");
        EXPECT_TRUE(explanation.text.starts_with(first)) << explanation.text;
        // Searched for rather than matched at a fixed place, because the entries between the start
        // of the tail and its last one are not spelled out in either expected string.
        EXPECT_NE(explanation.text.find(last), std::string::npos) << explanation.text;
        EXPECT_LT(explanation.text.size(), 500U);
        // The error's own rendering is a separate text with a tighter limit, so it has to shorten
        // long cycles too.
        EXPECT_LT(to_string(CompileError(cycle)).size(), 120U);
        EXPECT_EQ(explanation.facts, (std::vector<Explanation::Fact>{{"length", std::uint64_t{length}}}));
        // The pointer from get_if leads into a temporary error that lives only until the end of
        // this statement; the size is read within it, and the pointer must not be kept.
        EXPECT_EQ(CompileError(cycle).get_if<CompileError::OrderCycle>()->transfers.size(), length);
    }
}

// The cycle given is 0x100000005, which is 4294967301 and needs more than 32 bits. Cut to 32 bits
// it would read 5, so the expected text also checks that the full value survives.
TEST(Explain, HorizonSaysToSplitTheExchange) {
    const Explanation explanation = explain(CompileError::Horizon{0x100000005}, {});
    EXPECT_EQ(explanation.text,
              "the exchange would end at cycle 4294967301, past 0xFFFFFFFF, the last cycle a program can count "
              "to: split it into several exchanges");
}

// A multicast whose receive cycles would pass the planner's limit says to split it; the
// planner's other Schedule refusals have nothing to add to their own rendering.
TEST(Explain, ScheduleRefusalsByTheirMessage) {
    // This request is never compiled. It only gives transfer 0 something to stand for, with
    // receivers at tiles 1 and 1471, while the errors below are made by hand.
    const std::vector<Transfer> request{transfer(0, {{1, 0x2000}, {1471, 0x2000}})};
    const std::string split =
        "transfer 0: its receivers lie too far apart for one multicast (a receive cycle would pass 4095); split it "
        "into transfers to nearer groups of tiles";
    // Pairs a planner message with the text expected for it, where an empty text means that the
    // explanation adds nothing.
    struct Case {
        std::string_view message;
        std::string text;
    };
    // Schedule errors are told apart by their message alone: the two multicast messages lead to
    // the same advice, and the other two lead to none.
    const std::vector<Case> cases{
        {messages::MULTICAST_START_CYCLE, split},
        {messages::MULTICAST_RECEIVE_CYCLE, split},
        {messages::SENDER_DELAY, ""},
        {messages::PLAN_OFFSET_ENTRY, ""},
    };
    for (const Case& c : cases) {
        const ExchangeError error = ExchangeError::Schedule{c.message};
        const Explanation explanation = explain(error, request, 0);
        EXPECT_EQ(explanation.text, c.text) << c.message;
        // Holds for the multicast messages as well, which have a text but no facts, so a caller
        // cannot take empty facts to mean that there is no explanation.
        EXPECT_TRUE(explanation.facts.empty()) << c.message;
        EXPECT_EQ(explain(CompileError::Plan{0, error}, request), explanation) << c.message;
    }
}

// The kinds of planner refusal that no request's fields explain (they name no field of the
// transfer to change) add nothing to their own rendering.
TEST(Explain, RefusalsOfNoFieldHaveNoText) {
    const std::vector<Transfer> request{transfer(0, {{1, 0x2000}})};
    for (const ExchangeError& error :
         {ExchangeError(ExchangeError::PlanOffsetRange{9000, 4095}), ExchangeError(ExchangeError::HostPacket{}),
          ExchangeError(ExchangeError::DuplicateTile{})}) {
        // Comparing with a default Explanation checks the text and the facts together, so a stray
        // fact beside an empty text would fail too.
        EXPECT_EQ(explain(error, request, 0), Explanation{}) << error;
        EXPECT_EQ(explain(CompileError::Plan{0, error}, request), Explanation{}) << error;
    }
}

// On the sender's tile a range is its send range only at the send address; any other
// range there is told as a receive range.
TEST(Explain, ARangeOnTheSendersTileAtAnotherAddressIsAReceiveRange) {
    const std::vector<Transfer> request{transfer(0, {{1, 0x2000}}, 8, 0x1000)};
    // The error's fields are the transfer, the tile, the start address and the word count. Tile 0
    // is the sender here, but 0xFFFF0 is not its send address 0x1000, so the range is called a
    // receive range.
    const Explanation explanation = explain(CompileError::AddressRange{0, 0, 0xFFFF0, 8}, request);
    EXPECT_EQ(explanation.text,
              "transfer 0: the receive range on tile 0, 8 words [0xFFFF0, 0x100010), ends past 0x100000, the end of "
              "tile memory");
    // The size comes from the error and not from the request, whose count is 8: 0x40000 words are
    // 262144, or 0x100000 bytes, which from 0x1000 end at 0x101000.
    EXPECT_EQ(explain(CompileError::AddressRange{0, 0, 0x1000, 0x40000}, request).text,
              "transfer 0: the send range on tile 0, 262144 words [0x1000, 0x101000), ends past 0x100000, the end of "
              "tile memory");
}

// A range past the end of memory that names a transfer the request does not hold is told
// by its tile alone.
TEST(Explain, AnAddressRangeOfAnotherRequestNamesTheTileAlone) {
    const std::vector<Transfer> request{transfer(0, {{1, 0x2000}})};
    // Only transfer 0 exists, so there is no send address to compare with for transfer 4, and the
    // text cannot say whether the range is sent or received.
    const Explanation explanation = explain(CompileError::AddressRange{4, 5, 0xFFFF0, 8}, request);
    EXPECT_EQ(explanation.text,
              "transfer 4: tile 5, 8 words [0xFFFF0, 0x100010), ends past 0x100000, the end of tile memory");
    // The facts are complete even so, because the start, the end and the memory limit follow from
    // the error without the request.
    EXPECT_EQ(explanation.facts, (std::vector<Fact>{{"address", std::uint64_t{0xFFFF0}, true},
                                                    {"end", std::uint64_t{0x100010}, true},
                                                    {"memory_end", std::uint64_t{0x100000}, true}}));
}

// An error that names transfers or tiles the request does not hold is explained by nothing
// (the front end shows the error alone), never by reading past the request.
TEST(Explain, ErrorsFromAnotherRequestGiveNoText) {
    const std::vector<Transfer> request{transfer(0, {{1, 0x2000}})};
    // Each entry fails to match the request in its own way: a transfer index past its end, a fault
    // that the named transfer does not show, an overlap on a tile that receives nothing, an
    // overlap with an absent transfer, and a cycle without members. Address 0x2000 is in the
    // request, but it is aligned and inside memory, so it cannot be the fault.
    const std::vector<CompileError> foreign{
        CompileError::Plan{7, ExchangeError::ReceiverSet{}},
        CompileError::Plan{0, ExchangeError::ReceiverSet{}},    // the list holds no fault
        CompileError::Plan{0, ExchangeError::Address{0x2000}},  // no field holds a bad 0x2000
        CompileError::ReceiveOverlap{9, 0, 0},
        CompileError::ReceiveOverlap{1, 0, 5},  // tile 1 receives transfer 0; there is no transfer 5
        CompileError::OrderCycle{{}},
    };
    for (const CompileError& error : foreign) {
        EXPECT_EQ(explain(error, request), Explanation{}) << error;
    }
}

// ---------------------------------------------------------------------------
// Statistics
// ---------------------------------------------------------------------------

class Statistics : public ::testing::Test {
protected:
    // The members are initialised in the order they are declared, and compiled is built from the
    // two above it, so it must stay last. GoogleTest makes a new fixture object for each test, so
    // changes do not carry over from one to the next.
    const Topology topology = Topology::c600();
    // An all-to-all among four tiles and a broadcast from tile 0 to three others.
    std::vector<Transfer> request = [] {
        std::vector<Transfer> transfers;
        // Each of the 12 pair transfers receives at its own address. The step of 0x100 exceeds the
        // 0x80 bytes of 32 words, so no two ranges overlap; the last starts at 0x10B00 and ends at
        // 0x10B80, well below the broadcast's 0x20000.
        std::uint32_t address = 0x10000;
        for (std::uint16_t sender = 0; sender < 4; ++sender) {
            for (std::uint16_t receiver = 0; receiver < 4; ++receiver) {
                // A tile may not receive its own transfer, and including that pair would make the
                // whole request a refusal.
                if (receiver != sender) {
                    transfers.push_back(transfer(sender, {{receiver, address}}, 32, 0x1000));
                    address += 0x100;
                }
            }
        }
        // Comes after the 12 pairs and so is transfer 12, an index that a later test expects. It
        // is also the only transfer that reaches tiles 5, 6 and 7; tile 4 takes no part at all.
        transfers.push_back(transfer(0, {{5, 0x20000}, {6, 0x20000}, {7, 0x20000}}, 100, 0x3000));
        return transfers;
    }();
    // The result is used without a check, so any change to the request must leave it one that the
    // compiler accepts.
    CompiledExchange compiled = *compile_exchange(topology, request, {.threads = 1});
};

// Recounts each tile's roles from the request and compares them with the reported numbers, then
// checks that the times add up: sending and receiving make busy, and busy and idle make the
// horizon.
TEST_F(Statistics, CountEveryRoleAndSplitTheHorizonIntoBusyAndIdle) {
    const auto statistics = exchange_statistics(topology, request, compiled);
    ASSERT_TRUE(statistics.has_value()) << statistics.error();
    ASSERT_EQ(statistics->tiles.size(), compiled.programs.size());
    EXPECT_EQ(statistics->horizon, compiled.horizon);
    EXPECT_DOUBLE_EQ(statistics->over_lower_bound, double(compiled.horizon) / compiled.lower_bound);
    EXPECT_DOUBLE_EQ(statistics->over_strong_lower_bound, double(compiled.horizon) / compiled.strong_lower_bound);
    std::uint64_t most = 0;
    // A slot is a position among the programs, not a tile number: tile 4 has no role, so the
    // numbers drift apart after tile 3. The statistics must keep the order of the programs.
    for (std::size_t slot = 0; slot < statistics->tiles.size(); ++slot) {
        const TileStatistics& tile = statistics->tiles[slot];
        EXPECT_EQ(tile.logical, compiled.programs[slot].logical);
        EXPECT_EQ(tile.physical, compiled.programs[slot].physical);
        std::uint32_t sends = 0;
        std::uint32_t receives = 0;
        for (const Transfer& t : request) {
            // A transfer counts as one send however many receivers it has, so tile 0 has four
            // sends: three to its neighbours in the all-to-all and one for the broadcast.
            sends += t.sender == tile.logical ? 1 : 0;
            receives += static_cast<std::uint32_t>(std::ranges::count(t.receivers, tile.logical, &Receive::tile));
        }
        EXPECT_EQ(tile.sends, sends) << "tile " << tile.logical;
        EXPECT_EQ(tile.receives, receives) << "tile " << tile.logical;
        EXPECT_EQ(tile.busy, tile.sending + tile.receiving) << "a compiled exchange holds no overlapping spans";
        // A tile without any role would have no busy time, so this also requires that the compiler
        // made no program for such a tile.
        EXPECT_GT(tile.busy, 0U);
        EXPECT_EQ(tile.busy + tile.idle, compiled.horizon);
        EXPECT_DOUBLE_EQ(tile.share, double(tile.busy) / compiled.horizon);
        most = std::max(most, tile.busy);
    }
    // Checked with an assertion because the next line uses the value as an index into the tiles.
    ASSERT_LT(statistics->busiest, statistics->tiles.size());
    // The busy times are compared rather than the slots, since several tiles may share the highest
    // value and the test does not settle which one is named.
    EXPECT_EQ(statistics->tiles[statistics->busiest].busy, most);
    // The receivers of the broadcast alone do least: one receive each.
    EXPECT_EQ(statistics->tiles.back().logical, 7);
    EXPECT_EQ(statistics->tiles.back().receives, 1U);
}

// Busy time is the time covered by at least one span, not the sum of the spans. The two agree for
// a compiled exchange, so the send cycles are overwritten here to pull them apart.
TEST_F(Statistics, OverlappingSpansCountOnceAndNeverPastTheHorizon) {
    CompiledExchange crowded = compiled;
    for (std::uint32_t& cycle : crowded.send_cycles) {
        cycle = 5;  // every transfer at once: spans overlap on every tile
    }
    // Overlapping spans are no reason to refuse: the statistics describe the exchange as given and
    // do not verify its schedule.
    const auto statistics = exchange_statistics(topology, request, crowded);
    ASSERT_TRUE(statistics.has_value()) << statistics.error();
    const TileStatistics& tile0 = statistics->tiles.front();
    // Tile 0 has four sends and three receives to pile up, so its busy time must fall strictly
    // below the sum. A tile with a single span would give equal values.
    EXPECT_LT(tile0.busy, tile0.sending + tile0.receiving);
    for (const TileStatistics& tile : statistics->tiles) {
        EXPECT_LE(tile.busy, crowded.horizon);
        EXPECT_LE(tile.share, 1.0);
    }
}

// Goes through the ways in which request and exchange can disagree, and checks that each refusal
// names the broken rule and, where there is one, the transfer or tile concerned.
TEST_F(Statistics, AnExchangeThatDoesNotFitItsRequestIsRefused) {
    CompiledExchange short_of_cycles = compiled;
    // There must be one send cycle for each transfer, and this leaves 12 for 13 transfers.
    short_of_cycles.send_cycles.pop_back();
    const auto cycles = exchange_statistics(topology, request, short_of_cycles);
    ASSERT_FALSE(cycles.has_value());
    EXPECT_EQ(cycles.error().rule, violations::SEND_CYCLES);

    CompiledExchange no_tile7 = compiled;
    // The last program is the one for tile 7, which only the broadcast reaches. That is why the
    // violation below names tile 7 together with transfer 12.
    no_tile7.programs.pop_back();
    const auto missing = exchange_statistics(topology, request, no_tile7);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().rule, violations::MISSING_PROGRAM);
    EXPECT_EQ(missing.error().tile, std::optional<std::uint16_t>(7));
    EXPECT_EQ(missing.error().transfer, std::optional<std::uint32_t>(12));

    std::vector<Transfer> refused = request;
    // The exchange stays intact and only the request is spoiled, so the refusal must come from
    // planning transfer 3 again, and it carries the planner's own error.
    refused[3].count = 0;
    const auto planner = exchange_statistics(topology, refused, compiled);
    ASSERT_FALSE(planner.has_value());
    EXPECT_EQ(planner.error().rule, violations::PLANNER_REFUSAL);
    EXPECT_EQ(planner.error().transfer, std::optional<std::uint32_t>(3));
    EXPECT_EQ(planner.error().error, std::optional<ExchangeError>(ExchangeError::Count{0}));

    // Refusals of the request that are no planner's (an after index outside it, a range past
    // the end of memory) carry no planner error.
    struct NotPlanned {
        // A transfer to spoil and the change that spoils it; the index is also the one that the
        // violation must name.
        std::uint32_t transfer;
        std::function<void(Transfer&)> change;
    };
    // Index 99 lies outside the 13 transfers. Address 0xFFFC0 is aligned and inside memory, but
    // the 32 words from there take 0x80 bytes and end at 0x100040, past 0x100000.
    const std::vector<NotPlanned> not_planned{
        {3, [](Transfer& t) { t.after = {99}; }},
        {5, [](Transfer& t) { t.receivers[0].address = 0xFFFC0; }},
    };
    for (const NotPlanned& c : not_planned) {
        // A fresh copy for each case, so that the first fault is not still present when the second
        // is tested.
        std::vector<Transfer> changed = request;
        c.change(changed[c.transfer]);
        const auto refusal = exchange_statistics(topology, changed, compiled);
        ASSERT_FALSE(refusal.has_value()) << "transfer " << c.transfer;
        // Only the rule and the transfer are set, so comparing the whole violation also proves
        // that the tile and the planner error were left empty.
        Violation expected;
        expected.rule = violations::PLANNER_REFUSAL;
        expected.transfer = c.transfer;
        EXPECT_EQ(refusal.error(), expected) << "transfer " << c.transfer;
    }
}

// The numbers are of whatever exchange they are given: a program for a tile outside the
// table counts nothing, a bound of 0 under a horizon above it is no ratio (0), and a
// program ending at cycle 0 shares none of it.
TEST_F(Statistics, ProgramsAndBoundsTheRequestDoesNotAccountFor) {
    CompiledExchange extra = compiled;
    // Tile 2000 lies beyond the last logical tile, 1471, and no transfer names it. It still gets
    // its own entry, at the end, like its program.
    extra.programs.push_back(TileProgram{2000, 0, {RETURN_WORD}});
    extra.lower_bound = 0;
    const auto statistics = exchange_statistics(topology, request, extra);
    ASSERT_TRUE(statistics.has_value()) << statistics.error();
    ASSERT_EQ(statistics->tiles.size(), compiled.programs.size() + 1);
    const TileStatistics outside = statistics->tiles.back();
    // The fields not named here are zero, so the tile is idle for the whole horizon and its share
    // is 0.
    EXPECT_EQ(outside, (TileStatistics{.logical = 2000, .idle = compiled.horizon}));
    EXPECT_EQ(statistics->over_lower_bound, 0.0);
    // The two ratios are worked out separately: clearing one bound leaves the other ratio as it
    // was.
    EXPECT_DOUBLE_EQ(statistics->over_strong_lower_bound, double(compiled.horizon) / compiled.strong_lower_bound);

    // Horizon and bounds keep their defaults, and the one program holds nothing but the return
    // word, which gives a tile with neither busy nor idle time.
    CompiledExchange at_zero;
    at_zero.programs.push_back(TileProgram{4, c600_logical_to_physical(4), {RETURN_WORD}});
    const auto none = exchange_statistics(topology, {}, at_zero);
    ASSERT_TRUE(none.has_value()) << none.error();
    ASSERT_EQ(none->tiles.size(), 1U);
    // The share stays at its default of 0 although the horizon it would be divided by is 0 as
    // well.
    EXPECT_EQ(none->tiles[0], (TileStatistics{.logical = 4, .physical = c600_logical_to_physical(4)}));
    EXPECT_EQ(none->busiest, 0U);
    // A horizon of 0 meets a bound of 0 exactly, so the ratio is 1 here, unlike the 0 above for a
    // bound of 0 under a longer horizon.
    EXPECT_EQ(none->over_lower_bound, 1.0);
}

// An empty request compiles and has statistics; it is not an error.
TEST_F(Statistics, AnEmptyExchangeHasNoBusiestTile) {
    const auto empty = compile_exchange(topology, {}, {});
    ASSERT_TRUE(empty.has_value());
    const auto statistics = exchange_statistics(topology, {}, *empty);
    ASSERT_TRUE(statistics.has_value());
    EXPECT_TRUE(statistics->tiles.empty());
    // With no tiles, 0 is not a usable index, so a caller must check that tiles is not empty
    // before looking up the busiest one.
    EXPECT_EQ(statistics->busiest, 0U);
    EXPECT_EQ(statistics->over_lower_bound, 1.0);
    EXPECT_EQ(statistics->over_strong_lower_bound, 1.0);
}

}  // namespace
}  // namespace vandrel
