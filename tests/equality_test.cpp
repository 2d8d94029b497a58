// Every record compares all of its fields: a copy is equal, and a copy with any one field
// changed is not. A defaulted comparison that skipped a field would pass every planner
// test and still let callers miss a changed word.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "vandrel/compile.hpp"
#include "vandrel/encoding.hpp"
#include "vandrel/exchange.hpp"
#include "vandrel/host.hpp"
#include "vandrel/workloads.hpp"

namespace vandrel {
namespace {

// Applies each change to its own copy of `base` and expects the result to be unequal. The list is
// written by hand: nothing here notices a field that no change touches, so a new field in a record
// needs a new entry in its call. Callers must name `Record` explicitly, because it cannot be
// deduced from lambdas that still have to convert to `std::function`.
template <class Record>
void expect_every_field_compared(const Record& base, std::initializer_list<std::function<void(Record&)>> changes) {
    // The unchanged copy guards the other direction: a comparison that gave false for everything
    // would satisfy every expectation in the loop, and fails only here.
    const Record copy = base;
    EXPECT_TRUE(copy == base);
    std::size_t index = 0;
    for (const auto& change : changes) {
        // A fresh copy on every turn keeps the changes apart. If they piled up on one object, the
        // first difference would hide a later field that the comparison skips.
        Record changed = base;
        // A change must write a value that differs from the one in `base`; writing the same value
        // would fail the test even when the comparison is right.
        change(changed);
        // Both operand orders are tried, so the answer may not depend on which side holds the
        // change.
        EXPECT_FALSE(changed == base) << "field " << index;
        EXPECT_FALSE(base == changed) << "field " << index;
        // The number printed is the position in the caller's list, counted from 0, not the
        // position of a field in the record: a field changed in two ways takes two numbers.
        ++index;
    }
}

TEST(EqualityTest, ExchangeRecords) {
    const Plan plan{{ROW_ENTRY_WORD, RETURN_WORD}, {1, ROW_ENTRY_WORD, RETURN_WORD}};
    // One change for each row, at different positions, so leaving out either the sender or the
    // receiver is noticed.
    expect_every_field_compared<Plan>(plan, {
                                                [](Plan& p) { p.sender[1] = 0; },
                                                [](Plan& p) { p.receiver[0] = 2; },
                                            });
    const MulticastPlan multicast{{ROW_ENTRY_WORD, RETURN_WORD}, {{ROW_ENTRY_WORD, RETURN_WORD}}};
    // Index 8 lies past the two words the initialiser names, so a comparison that stopped at
    // RETURN_WORD would be caught. The receivers are changed twice: one word within a row, then
    // the number of rows, from one to none.
    expect_every_field_compared<MulticastPlan>(multicast, {
                                                              [](MulticastPlan& p) { p.sender[8] = 1; },
                                                              [](MulticastPlan& p) { p.receivers[0][8] = 1; },
                                                              [](MulticastPlan& p) { p.receivers.clear(); },
                                                          });
    expect_every_field_compared<NormalizedSend>(NormalizedSend{1, SEND_OPCODE},
                                                {
                                                    [](NormalizedSend& n) { n.index = 2; },
                                                    [](NormalizedSend& n) { n.original = 0; },
                                                });
}

TEST(EqualityTest, BuilderComparesWordsAndHorizon) {
    PlanProgramBuilder base;
    // ASSERT rather than EXPECT: if a row were refused, the comparisons below would no longer be
    // about the rows written here.
    ASSERT_TRUE(base.append_scheduled_row(ExchangeRow{ROW_ENTRY_WORD, delay(9), RETURN_WORD}).has_value());
    PlanProgramBuilder other_words;
    // The same row as in `base` with one more word before the return, so the two builders hold
    // different words.
    ASSERT_TRUE(
        other_words.append_scheduled_row(ExchangeRow{ROW_ENTRY_WORD, delay(9), 0x19800001, RETURN_WORD}).has_value());
    // Equal event cycles are what give the next line its meaning: with the horizon the same on
    // both sides, only the words can make the builders unequal.
    EXPECT_EQ(other_words.event_cycles(), base.event_cycles());
    EXPECT_FALSE(other_words == base);
    PlanProgramBuilder other_horizon;
    // The row has as many words as the one in `base`; only the delay's argument drops, from 9 to
    // 8.
    ASSERT_TRUE(other_horizon.append_scheduled_row(ExchangeRow{ROW_ENTRY_WORD, delay(8), RETURN_WORD}).has_value());
    EXPECT_FALSE(other_horizon == base);
    EXPECT_TRUE(PlanProgramBuilder(base) == base);
}

TEST(EqualityTest, HostRecords) {
    expect_every_field_compared<HostPacketHeader>(HostPacketHeader{1, 2}, {
                                                                              [](HostPacketHeader& h) { h.word0 = 0; },
                                                                              [](HostPacketHeader& h) { h.word1 = 0; },
                                                                          });
    // The base values are all nonzero, so setting a field to 0 is a real change. The header is
    // reached through its second word, 2 to 0, which shows that the chunk's comparison goes into
    // the nested record.
    expect_every_field_compared<HostTransferChunk>(HostTransferChunk{{1, 2}, 3, 4, 5},
                                                   {
                                                       [](HostTransferChunk& c) { c.header.word1 = 0; },
                                                       [](HostTransferChunk& c) { c.tile_address = 0; },
                                                       [](HostTransferChunk& c) { c.host_offset = 0; },
                                                       [](HostTransferChunk& c) { c.bytes = 0; },
                                                   });
    expect_every_field_compared<HostHierarchy>(HostHierarchy{1, 2},
                                               {
                                                   [](HostHierarchy& h) { h.xreq_physical_tile = 0; },
                                                   [](HostHierarchy& h) { h.target_physical_tile = 0; },
                                               });
    // The two lists are changed in different ways: `instructions` loses an element, going from two
    // to one, while `packet_words` keeps its length and has its first element changed from 3 to 0.
    expect_every_field_compared<TileToHostProgram>(TileToHostProgram{{1, 2}, {3, 4}},
                                                   {
                                                       [](TileToHostProgram& p) { p.instructions.pop_back(); },
                                                       [](TileToHostProgram& p) { p.packet_words[0] = 0; },
                                                   });
}

// These three have static storage, so the lambdas below can take their addresses without a
// capture. Only the addresses matter: no compile runs in these tests, so the flag is not read and
// the listener is not called.
const std::atomic<bool> never_cancelled{false};
int some_context = 0;
void hear_nothing(void* /*context*/, const CompileProgress& /*progress*/) {}

TEST(EqualityTest, CompileRecords) {
    // The base sets three fields and leaves five at their defaults, so each of the last five
    // changes has to move a field off its default: the clock's epoch as the deadline, for
    // instance, or one second as the interval.
    expect_every_field_compared<CompileOptions>(
        CompileOptions{.threads = 2, .improve = true, .effort = 3},
        {
            [](CompileOptions& o) { o.threads = 1; },
            [](CompileOptions& o) { o.improve = false; },
            [](CompileOptions& o) { o.effort = 4; },
            [](CompileOptions& o) { o.cancel = &never_cancelled; },
            [](CompileOptions& o) { o.deadline = std::chrono::steady_clock::time_point{}; },
            [](CompileOptions& o) { o.progress = &hear_nothing; },
            [](CompileOptions& o) { o.progress_context = &some_context; },
            [](CompileOptions& o) { o.progress_interval = std::chrono::seconds(1); },
        });
    // Plain numbers rather than a compiled exchange, since the comparison looks only at the
    // fields. Designated initialisers must follow the order of declaration, which is why the
    // strong bound comes after the programs.
    const CompiledExchange exchange{.horizon = 10,
                                    .lower_bound = 8,
                                    .send_cycles = {1, 2},
                                    .programs = {TileProgram{3, 66, {RETURN_WORD}}},
                                    .strong_lower_bound = 9};
    // The last three changes touch fields the base leaves at their defaults, so the test relies on
    // those defaults not being 10, 1 and `BoundMet`.
    expect_every_field_compared<CompiledExchange>(exchange,
                                                  {
                                                      [](CompiledExchange& c) { c.horizon = 11; },
                                                      [](CompiledExchange& c) { c.lower_bound = 7; },
                                                      [](CompiledExchange& c) { c.send_cycles[1] = 3; },
                                                      [](CompiledExchange& c) { c.programs.clear(); },
                                                      [](CompiledExchange& c) { c.strong_lower_bound = 10; },
                                                      [](CompiledExchange& c) { c.certified_bound = 10; },
                                                      [](CompiledExchange& c) { c.effort = 1; },
                                                      [](CompiledExchange& c) { c.stop = SearchStop::BoundMet; },
                                                  });
    // The eight integers are nonzero, so 0 changes each of them. The shares 0.5 and 0.25 are both
    // exact in binary, so no rounding enters the comparison.
    expect_every_field_compared<TileStatistics>(TileStatistics{1, 2, 3, 4, 5, 6, 7, 8, 0.5},
                                                {
                                                    [](TileStatistics& t) { t.logical = 0; },
                                                    [](TileStatistics& t) { t.physical = 0; },
                                                    [](TileStatistics& t) { t.sends = 0; },
                                                    [](TileStatistics& t) { t.receives = 0; },
                                                    [](TileStatistics& t) { t.sending = 0; },
                                                    [](TileStatistics& t) { t.receiving = 0; },
                                                    [](TileStatistics& t) { t.busy = 0; },
                                                    [](TileStatistics& t) { t.idle = 0; },
                                                    [](TileStatistics& t) { t.share = 0.25; },
                                                });
    using Fact = Explanation::Fact;
    // `value` is changed twice: to another number, 0x1000 to 0x1004, and to a text, so both the
    // kind held and its content have to be compared.
    expect_every_field_compared<Fact>(Fact{"address", std::uint64_t{0x1000}, true},
                                      {
                                          [](Fact& f) { f.name = "end"; },
                                          [](Fact& f) { f.value = std::uint64_t{0x1004}; },
                                          [](Fact& f) { f.value = std::string_view("sender"); },
                                          [](Fact& f) { f.address = false; },
                                      });
    // The single fact has the value 0, and clearing the list must still count as a change: a fact
    // of zero is not the same as no fact.
    expect_every_field_compared<Explanation>(Explanation{"text", {Fact{"count", std::uint64_t{0}}}},
                                             {
                                                 [](Explanation& e) { e.text = "other"; },
                                                 [](Explanation& e) { e.facts.clear(); },
                                             });
    // The base begins at -1, so moving `begin` to 0 also crosses from a negative value.
    expect_every_field_compared<RoleSpan>(RoleSpan{5, -1, 80}, {
                                                                   [](RoleSpan& r) { r.tile = 6; },
                                                                   [](RoleSpan& r) { r.begin = 0; },
                                                                   [](RoleSpan& r) { r.end = 81; },
                                                               });
    const TimedTransfer timed{.rows = MulticastPlan{{ROW_ENTRY_WORD, RETURN_WORD}, {{ROW_ENTRY_WORD, RETURN_WORD}}},
                              .send_start = 4,
                              .rows_end = 90,
                              .spans = {RoleSpan{0, 3, 80}, RoleSpan{1, 10, 90}}};
    // The change to `spans` is made in the second element, 90 to 91, so comparing only the first
    // span would not be enough. Clearing the receivers reaches through the nested plan.
    expect_every_field_compared<TimedTransfer>(timed, {
                                                          [](TimedTransfer& t) { t.rows.receivers.clear(); },
                                                          [](TimedTransfer& t) { t.send_start = 5; },
                                                          [](TimedTransfer& t) { t.rows_end = 91; },
                                                          [](TimedTransfer& t) { t.spans[1].end = 91; },
                                                      });
    // All eight fields are given values first, so each change below starts from a known one.
    Violation violation;
    violation.rule = violations::SEND_WORD;
    violation.transfer = 3;
    violation.tile = 736;
    violation.cycle = 123;
    violation.index = 5;
    violation.found = 1;
    violation.expected = 2;
    violation.error = ExchangeError::Count{0};
    // Clearing `tile` sets an empty optional against one holding 736. The error keeps its kind and
    // changes only its payload, from 0 to 1, so comparing kinds alone would fail.
    expect_every_field_compared<Violation>(violation, {
                                                          [](Violation& v) { v.rule = violations::SEND_WORDS; },
                                                          [](Violation& v) { v.transfer = 4; },
                                                          [](Violation& v) { v.tile = std::nullopt; },
                                                          [](Violation& v) { v.cycle = 124; },
                                                          [](Violation& v) { v.index = 6; },
                                                          [](Violation& v) { v.found = 2; },
                                                          [](Violation& v) { v.expected = 1; },
                                                          [](Violation& v) { v.error = ExchangeError::Count{1}; },
                                                      });
}

TEST(EqualityTest, ErrorsCompareKindAndPayload) {
    using E = ExchangeError;
    // No two entries may be equal, since the loop expects equality only on the diagonal. `Tile{1}`
    // and `Count{1}` share a payload and differ in kind; the three `PlanOffsetRange` entries vary
    // one field at a time from {1, 2}.
    const std::vector<E> distinct{
        E::Tile{1},
        E::Tile{2},
        E::DuplicateTile{},
        E::Count{1},
        E::Count{2},
        E::ReceiverSet{},
        E::Schedule{messages::SENDER_DELAY},
        E::Schedule{messages::PLAN_OFFSET_ENTRY},
        E::PlanOffsetRange{1, 2},
        E::PlanOffsetRange{1, 3},
        E::PlanOffsetRange{2, 2},
        E::Address{4},
        E::Address{8},
        E::HostPacket{},
    };
    // The full square of pairs is walked, not half of it: the diagonal checks that an error equals
    // itself, and each unequal pair is tried in both orders.
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        for (std::size_t j = 0; j < distinct.size(); ++j) {
            EXPECT_EQ(distinct[i] == distinct[j], i == j) << to_string(distinct[i]) << " vs " << to_string(distinct[j]);
        }
    }
}

// Each payload field tells two workload errors apart, and equal payloads of two kinds do not
// make them equal.
TEST(EqualityTest, WorkloadErrorsCompareKindAndPayload) {
    using E = workloads::WorkloadError;
    // The first entry of each kind is a base, and the entries after it change one payload field
    // each: `Grid{6, 2, 3}` is followed by 7, 3 and 4 in turn, and `Overlap` puts 9 in each of its
    // four places. A new payload field needs one more entry here.
    const std::vector<E> distinct{
        E::Count{1},
        E::Count{2},
        E::Tile{1},
        E::Tile{2},
        E::RepeatedTile{1},
        E::RepeatedTile{2},
        E::Grid{6, 2, 3},
        E::Grid{7, 2, 3},
        E::Grid{6, 3, 3},
        E::Grid{6, 2, 4},
        E::GridTooSmall{1, 2},
        E::GridTooSmall{2, 2},
        E::GridTooSmall{1, 3},
        E::NeighbourCount{5},
        E::NeighbourCount{6},
        E::Group{3, 8},
        E::Group{4, 8},
        E::Group{3, 9},
        E::Stages{1},
        E::Stages{0},
        E::Batches{0},
        E::Batches{1},
        E::Address{2},
        E::Address{6},
        E::Memory{0x100004},
        E::Memory{0x100008},
        E::Overlap{1, 2, 3, 4},
        E::Overlap{9, 2, 3, 4},
        E::Overlap{1, 9, 3, 4},
        E::Overlap{1, 2, 9, 4},
        E::Overlap{1, 2, 3, 9},
    };
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        for (std::size_t j = 0; j < distinct.size(); ++j) {
            // If the last field of `Overlap` were left out of the comparison, {1, 2, 3, 4} and {1,
            // 2, 3, 9} would compare equal at different indices and fail here, with both errors
            // printed.
            EXPECT_EQ(distinct[i] == distinct[j], i == j) << to_string(distinct[i]) << " vs " << to_string(distinct[j]);
        }
    }
}

}  // namespace
}  // namespace vandrel
