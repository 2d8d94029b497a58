// Every record compares all of its fields: a copy is equal, and a copy with any one field
// changed is not. A defaulted comparison that skipped a field would pass every planner
// test and still let callers miss a changed word.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "vandrel/encoding.hpp"
#include "vandrel/exchange.hpp"
#include "vandrel/host.hpp"

namespace vandrel {
namespace {

// Each change gets its own fresh copy of the base, so exactly one field differs when the two are
// compared. A change must write a value the base does not already hold, or the check fails
// although the comparison is right. Only the fields listed by the caller are covered, so a field
// added to a record needs a change of its own here.
template <class Record>
void expect_every_field_compared(const Record& base, std::initializer_list<std::function<void(Record&)>> changes) {
    const Record copy = base;
    EXPECT_TRUE(copy == base);
    std::size_t index = 0;
    for (const auto& change : changes) {
        Record changed = base;
        change(changed);
        // Both operand orders are checked, and EXPECT rather than ASSERT lets one run report every
        // skipped field by its position in the list, counted from 0.
        EXPECT_FALSE(changed == base) << "field " << index;
        EXPECT_FALSE(base == changed) << "field " << index;
        ++index;
    }
}

TEST(EqualityTest, ExchangeRecords) {
    // The receiver row begins with 1, so writing 2 at index 0 is a real change.
    const Plan plan{{ROW_ENTRY_WORD, RETURN_WORD}, {1, ROW_ENTRY_WORD, RETURN_WORD}};
    expect_every_field_compared<Plan>(plan, {
                                                [](Plan& p) { p.sender[1] = 0; },
                                                [](Plan& p) { p.receiver[0] = 2; },
                                            });
    // Index 8 lies past the two words the initialisers give, so a comparison that stopped at the
    // return word would fail here. Clearing the receivers changes only the length of the list,
    // which must count as well.
    const MulticastPlan multicast{{ROW_ENTRY_WORD, RETURN_WORD}, {{ROW_ENTRY_WORD, RETURN_WORD}}};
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

// The appends are asserted because a builder whose append was refused would make the comparisons
// below meaningless.
TEST(EqualityTest, BuilderComparesWordsAndHorizon) {
    PlanProgramBuilder base;
    ASSERT_TRUE(base.append_scheduled_row(ExchangeRow{ROW_ENTRY_WORD, delay(9), RETURN_WORD}).has_value());
    PlanProgramBuilder other_words;
    ASSERT_TRUE(
        other_words.append_scheduled_row(ExchangeRow{ROW_ENTRY_WORD, delay(9), 0x19800001, RETURN_WORD}).has_value());
    // Equal event cycles show that the extra word leaves the cycle count as it was, so the
    // inequality on the next line can come only from the words.
    EXPECT_EQ(other_words.event_cycles(), base.event_cycles());
    EXPECT_FALSE(other_words == base);
    PlanProgramBuilder other_horizon;
    ASSERT_TRUE(other_horizon.append_scheduled_row(ExchangeRow{ROW_ENTRY_WORD, delay(8), RETURN_WORD}).has_value());
    EXPECT_FALSE(other_horizon == base);
    EXPECT_TRUE(PlanProgramBuilder(base) == base);
}

TEST(EqualityTest, HostRecords) {
    expect_every_field_compared<HostPacketHeader>(HostPacketHeader{1, 2}, {
                                                                              [](HostPacketHeader& h) { h.word0 = 0; },
                                                                              [](HostPacketHeader& h) { h.word1 = 0; },
                                                                          });
    // The base values are all nonzero, so writing 0 changes each of them. The change to word1
    // reaches into the nested header and shows that its comparison is used too.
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
    expect_every_field_compared<TileToHostProgram>(TileToHostProgram{{1, 2}, {3, 4}},
                                                   {
                                                       [](TileToHostProgram& p) { p.instructions.pop_back(); },
                                                       [](TileToHostProgram& p) { p.packet_words[0] = 0; },
                                                   });
}

TEST(EqualityTest, ErrorsCompareKindAndPayload) {
    using E = ExchangeError;
    // Entries must differ pairwise. Tile 1 and Count 1 carry the same number, so only the kind
    // tells them apart. Of the offset ranges, {1, 2} and {1, 3} differ in the second value alone,
    // and {1, 2} and {2, 2} in the first alone, so neither can be skipped.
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
    // The full square of 14 by 14 pairs covers both operand orders and, on the diagonal, each
    // error against itself.
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        for (std::size_t j = 0; j < distinct.size(); ++j) {
            EXPECT_EQ(distinct[i] == distinct[j], i == j) << to_string(distinct[i]) << " vs " << to_string(distinct[j]);
        }
    }
}

}  // namespace
}  // namespace vandrel
