// Row patches, offsets and the program builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "check_support.hpp"
#include "vandrel/exchange.hpp"

namespace vandrel {
namespace {

using E = ExchangeError;

// A multicast row from tile 0 to 274 with 65 words: a send then a continuation.
constexpr ExchangeRow sender_row{ROW_ENTRY_WORD, 0x40A00016, 0x7FE00001, 0x70000003, RETURN_WORD};
// A receive row for the same 65 words. The PIC word 0x61994000 keeps the address in its low 18
// bits as 0x14000, which is byte address 0x50000 divided by 4. Its delay field of 51 lasts 52
// cycles, and 0x64030640 adds 13 more, which makes 65. The row holds no send word, so it also
// serves as a refused input for the sender patches.
constexpr ExchangeRow receiver_row{ROW_ENTRY_WORD, 0x64000000, 0x61994000, 0x64030640, 0x40A00038, RETURN_WORD};

// The send word stores its address in units of 4 bytes in bits 3 to 20. 0x52040 divided by 4 is
// 0x14810, and shifted up by 3 it reads 0xA4080. 0xFFFFC sets all 18 bits of the field and is
// therefore the highest address a row can take.
TEST(PatchTest, SenderAddressGoesIntoTheFirstSendOnly) {
    ExchangeRow row = sender_row;
    ASSERT_TRUE(succeeded(patch_sender_address(row, 0x52040)));
    EXPECT_EQ(row[2] & 0x1FFFF8U, 0xA4080U);
    EXPECT_EQ(row[2] & ~0x1FFFF8U, sender_row[2] & ~0x1FFFF8U) << "count, direction and opcode are kept";
    EXPECT_EQ(row[3], sender_row[3]) << "the continuation keeps its own fields";
    ASSERT_TRUE(succeeded(patch_sender_address(row, 0xFFFFC)));
    EXPECT_EQ(send_address(row[2]), 0xFFFFCU);
    // The word count sits directly above the address field and decides how long the send lasts, so
    // an address that spilled over would show up here as a changed cycle total.
    EXPECT_EQ(plan_event_cycles(row), plan_event_cycles(sender_row));
}

// One refused patch. No expected error is stored, because the error has to carry the very address
// that was passed, whether the address or the row was at fault.
struct AddressErrorCase {
    ExchangeRow row;
    std::uint32_t address;
};

TEST(PatchTest, SenderAddressErrorsLeaveTheRowUnchanged) {
    // 0x100000 is the first address past the 18-bit field, and 0x52042 is in range but not a
    // multiple of 4. The last row holds a send_off word alone: a continuation does not count as a
    // send to patch.
    const std::array<AddressErrorCase, 5> cases{{
        {sender_row, 0x100000},
        {sender_row, 0x52042},
        {sender_row, 0xFFFFFFFF},
        {receiver_row, 0x50000},  // no send word
        {ExchangeRow{ROW_ENTRY_WORD, send_off(5, 3, 0), RETURN_WORD}, 0x50000},
    }};
    for (const AddressErrorCase& c : cases) {
        ExchangeRow row = c.row;
        EXPECT_TRUE(failed_with(patch_sender_address(row, c.address), E::Address{c.address}));
        EXPECT_EQ(row, c.row);
    }
}

// Both refusals come back as E::Address with the address that was passed. When that address is a
// valid one, as 0x50000 is here, the error means that the word was not a send.
TEST(PatchTest, SenderInstructionChecksAddressThenWord) {
    std::uint32_t word = 0x7FE00001;
    EXPECT_TRUE(failed_with(patch_sender_instruction(word, 2), E::Address{2}));
    EXPECT_EQ(word, 0x7FE00001U);
    std::uint32_t not_send = delay(3);
    EXPECT_TRUE(failed_with(patch_sender_instruction(not_send, 0x50000), E::Address{0x50000}));
    EXPECT_EQ(not_send, delay(3));
    ASSERT_TRUE(succeeded(patch_sender_instruction(word, 0x50000)));
    // 0x50000 divided by 4 is 0x14000, and shifted up by 3 it is 0xA0000, which lands in the empty
    // address field of 0x7FE00001.
    EXPECT_EQ(word, 0x7FEA0001U);
}

// In a PIC word the address field starts at bit 0, so 0x53080 is stored as plain 0x14C20. The
// second patch shows that the old field is cleared first: 0x23C00 or-ed over 0x14C20 would read
// 0x37C20.
TEST(PatchTest, ReceiverAddressReplacesThePicAddressOnly) {
    ExchangeRow row = receiver_row;
    ASSERT_TRUE(succeeded(patch_receiver_address(row, 0x53080)));
    EXPECT_EQ(row[2] & 0x3FFFFU, 0x14C20U);
    ASSERT_TRUE(succeeded(patch_receiver_address(row, 0x8F000)));
    EXPECT_EQ(row[2] & 0x3FFFFU, 0x23C00U);
    EXPECT_EQ(row[2] & 0xFFFC0000U, receiver_row[2] & 0xFFFC0000U);
    EXPECT_EQ(plan_event_cycles(row), plan_event_cycles(receiver_row));
    // The snapshot is taken after two successful patches, so the refused ones are compared with
    // the latest state and not with receiver_row.
    const ExchangeRow patched = row;
    // One address just out of range, one in range but misaligned, and one aligned but far out of
    // range, so neither check can stand in for the other.
    for (const std::uint32_t bad : {0x100000U, 0x50002U, 0xFFFFFFFCU}) {
        EXPECT_TRUE(failed_with(patch_receiver_address(row, bad), E::Address{bad}));
        EXPECT_EQ(row, patched);
    }
    ExchangeRow no_pic = sender_row;
    EXPECT_TRUE(failed_with(patch_receiver_address(no_pic, 0x50000), E::Address{0x50000}));
    EXPECT_EQ(no_pic, sender_row);
    ASSERT_TRUE(succeeded(patch_receiver_address(row, 0xFFFFC)));
    EXPECT_EQ(row[2] & 0x3FFFFU, 0x3FFFFU);
}

// The result names the slot of the send and its word from before the change, so a caller can still
// recover the address that was cleared. The mask 0xFFE00007 keeps the opcode, the count and the
// three direction bits.
TEST(PatchTest, NormalizeClearsOnlyTheAddressField) {
    std::array<std::uint32_t, 3> row{ROW_ENTRY_WORD, *encode_send(1, 3, 0x1A048), RETURN_WORD};
    const auto original = row;
    const std::optional<NormalizedSend> found = normalize_sender_instruction(row);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, (NormalizedSend{1, original[1]}));
    EXPECT_EQ(row[1], original[1] & 0xFFE00007U);
    EXPECT_EQ(row[0], original[0]);
    EXPECT_EQ(row[2], original[2]);
    // The field of 0x782D0243 holds 0x1A048, and send_address multiplies it by 4 to return bytes:
    // 0x68120.
    EXPECT_EQ(send_address(0x782D0243), 0x68120U);

    // The send_off word is given a last argument of 7, yet it must stay as it is, because a
    // continuation is not a send word.
    std::vector<std::uint32_t> no_send{ROW_ENTRY_WORD, send_off(1, 3, 7), RETURN_WORD};
    const auto before = no_send;
    EXPECT_FALSE(normalize_sender_instruction(no_send).has_value());
    EXPECT_EQ(no_send, before);
    std::vector<std::uint32_t> empty;
    EXPECT_FALSE(normalize_sender_instruction(empty).has_value());
}

TEST(PatchTest, FinalizePointReceiver) {
    const Topology topology = Topology::c600();
    const Result<Plan> plan = topology.point_to_point(274, 1286, 64);
    ASSERT_TRUE(succeeded(plan));
    // A planned point receiver is not yet a row that can run. Slot 0 holds the index of the word
    // that needs the tile, here 1, and the entry word follows in slot 1.
    const ExchangeRow planned = plan->receiver;
    const Result<ExchangeRow> row = finalize_point_receiver(planned, 9);
    ASSERT_TRUE(succeeded(row));
    // Slot 0 is dropped and the rest moves up by one. Index 1 counts in the moved row, so it names
    // the XPIC delay of 112, whose low bits take tile 9. The slot freed at the end becomes 0.
    EXPECT_EQ(*row, (ExchangeRow{ROW_ENTRY_WORD, delay_xpic(112, 0, 9), planned[3], planned[4], planned[5], RETURN_WORD,
                                 0, 0, 0}));
    EXPECT_EQ(plan->receiver, planned) << "the planned row is not modified";
    // The tile field has 13 bits, so 0x1FFF is the largest value that fits. 0x2000 is refused with
    // the same message as a bad index.
    EXPECT_TRUE(succeeded(finalize_point_receiver(planned, 0x1FFF)));
    EXPECT_TRUE(
        failed_with(finalize_point_receiver(planned, 0x2000), E::Schedule{messages::POINT_RECEIVER_PATCH_INDEX}));
    // Without slot 0 the planned row has eight words, numbered 0 to 7, so 8 is the first index out
    // of range. 0xFFFFFFFF covers a bounds check that adds 1 before it compares, which would wrap
    // to 0 and let the index through.
    ExchangeRow bad_index = planned;
    bad_index[0] = 8;
    EXPECT_TRUE(failed_with(finalize_point_receiver(bad_index, 9), E::Schedule{messages::POINT_RECEIVER_PATCH_INDEX}));
    bad_index[0] = 0xFFFFFFFF;
    EXPECT_TRUE(failed_with(finalize_point_receiver(bad_index, 9), E::Schedule{messages::POINT_RECEIVER_PATCH_INDEX}));
    // Index 7 is the last one accepted and names what was slot 8 of the planned row, an unused
    // zero.
    ExchangeRow last_index = planned;
    last_index[0] = 7;
    const Result<ExchangeRow> edge = finalize_point_receiver(last_index, 0x1ABC);
    ASSERT_TRUE(succeeded(edge));
    EXPECT_EQ((*edge)[7], 0x1ABCU) << "slot 7 took the tile; the moved row had 0 there";
}

TEST(OffsetPlanTest, InsertsDelaysAfterTheEntryWord) {
    ExchangeRow row{ROW_ENTRY_WORD, 0x6400C000, 0x61994000, 0x67F2C640, 0x40A00038, RETURN_WORD, 0, 0, 0};
    const std::uint32_t before = *plan_event_cycles(row);
    // A delay word lasts one cycle longer than its field says. 524358 is 524288 + 70, so the first
    // word is full with 0x7FFFF and the second holds 69, which is 0x45.
    ASSERT_TRUE(succeeded(offset_plan(row, 524358)));
    EXPECT_EQ(row, (ExchangeRow{ROW_ENTRY_WORD, 0x40A7FFFF, 0x40A00045, 0x6400C000, 0x61994000, 0x67F2C640, 0x40A00038,
                                RETURN_WORD, 0}));
    EXPECT_EQ(*plan_event_cycles(row), before + 524358);
}

// An empty `expected` means success. `delays` is the number of words inserted and is not looked at
// when an error is expected.
struct OffsetCase {
    std::uint32_t cycles;
    Status expected;
    std::size_t delays;
};

TEST(OffsetPlanTest, DelayWordBoundaries) {
    const ExchangeRow base{ROW_ENTRY_WORD, 0x6400C000, 0x61994000, 0x67F2C640, 0x40A00038, RETURN_WORD, 0, 0, 0};
    // The base row has three zero slots behind its return word, and each can take one delay word.
    // The error carries both the cycles asked for and that limit.
    const auto range = [](std::uint32_t cycles) {
        return Status(std::unexpected(E(E::PlanOffsetRange{cycles, 3 * MAX_DELAY_CYCLES})));
    };
    const std::array<OffsetCase, 8> cases{{
        {1, {}, 1},
        {MAX_DELAY_CYCLES, {}, 1},
        {MAX_DELAY_CYCLES + 1, {}, 2},
        {2 * MAX_DELAY_CYCLES, {}, 2},
        {3 * MAX_DELAY_CYCLES, {}, 3},
        {3 * MAX_DELAY_CYCLES + 1, range(3 * MAX_DELAY_CYCLES + 1), 0},
        {0xFFFFFFFF, range(0xFFFFFFFF), 0},
        {0, {}, 0},
    }};
    for (const OffsetCase& c : cases) {
        ExchangeRow row = base;
        EXPECT_EQ(offset_plan(row, c.cycles), c.expected) << c.cycles;
        // The row must be untouched on an error, so the free slots have to be counted before the
        // first word is moved.
        if (!c.expected) {
            EXPECT_EQ(row, base) << c.cycles;
            continue;
        }
        EXPECT_EQ(*plan_event_cycles(row), *plan_event_cycles(base) + c.cycles) << c.cycles;
        for (std::size_t slot = 1; slot <= c.delays; ++slot) {
            EXPECT_TRUE(is_delay(row[slot])) << c.cycles;
        }
        EXPECT_EQ(row[1 + c.delays], base[1]) << "the body follows the delays";
        // The return word starts in slot 5. With three delays it ends up in slot 8, the last one,
        // which is why a fourth delay has no room.
        EXPECT_EQ(row[5 + c.delays], RETURN_WORD);
    }
}

TEST(OffsetPlanTest, ErrorsInOrderLeaveTheRowUnchanged) {
    const ExchangeRow no_entry{0x1, ROW_ENTRY_WORD, RETURN_WORD};
    const ExchangeRow no_return{ROW_ENTRY_WORD, delay(3), 0, 0, 0, 0, 0, 0, 0};
    const ExchangeRow full{ROW_ENTRY_WORD, delay(1), delay(1), delay(1),   delay(1),
                           delay(1),       delay(1), delay(1), RETURN_WORD};
    // The first row has the shape of a planned point receiver, with an index in slot 0. It needs
    // finalize_point_receiver before it can be offset.
    ExchangeRow row = no_entry;
    EXPECT_TRUE(failed_with(offset_plan(row, 5), E::Schedule{messages::PLAN_OFFSET_ENTRY}));
    EXPECT_EQ(row, no_entry);
    EXPECT_TRUE(succeeded(offset_plan(row, 0))) << "an offset of 0 never looks at the row";
    row = no_return;
    EXPECT_TRUE(failed_with(offset_plan(row, 5), E::Schedule{messages::PLAN_OFFSET_RETURN}));
    EXPECT_EQ(row, no_return);
    // All nine slots are in use, so the limit in the error is 0 and even a single cycle is
    // refused.
    row = full;
    EXPECT_TRUE(failed_with(offset_plan(row, 1), E::PlanOffsetRange{1, 0}));
    EXPECT_EQ(row, full);
}

// A word left after the return word is not a free slot: the row moves up over the zero
// slots before it only, so the word survives and the horizon grows by exactly the offset.
TEST(OffsetPlanTest, WordsAfterTheReturnWordAreNeverOverwritten) {
    const ExchangeRow base{ROW_ENTRY_WORD, delay(3), RETURN_WORD, 0, delay(9), 0, 0, 0, 0};
    ExchangeRow row = base;
    ASSERT_TRUE(succeeded(offset_plan(row, 5)));
    EXPECT_EQ(row, (ExchangeRow{ROW_ENTRY_WORD, delay(4), delay(3), RETURN_WORD, delay(9), 0, 0, 0, 0}));
    // plan_event_cycles walks the whole array, so delay(9) behind the return word counts as well:
    // 4 + 10 = 14 before and 5 + 4 + 10 = 19 after.
    EXPECT_EQ(*plan_event_cycles(row), *plan_event_cycles(base) + 5);

    row = base;
    // One cycle more than a full delay needs a second word. A single zero slot lies between the
    // return word and delay(9), so the limit is one full delay, although four more zeros follow
    // further on.
    EXPECT_TRUE(failed_with(offset_plan(row, MAX_DELAY_CYCLES + 1),
                            E::PlanOffsetRange{MAX_DELAY_CYCLES + 1, MAX_DELAY_CYCLES}));
    EXPECT_EQ(row, base);
    // A nonzero word directly behind the return word leaves no room at all. The zeros after it do
    // not count.
    const ExchangeRow blocked{ROW_ENTRY_WORD, delay(3), RETURN_WORD, 0x19800001};
    row = blocked;
    EXPECT_TRUE(failed_with(offset_plan(row, 1), E::PlanOffsetRange{1, 0}));
    EXPECT_EQ(row, blocked);
}

// ---------------------------------------------------------------------------
// Event timeline and program builder
// ---------------------------------------------------------------------------

TEST(PlanEventCyclesTest, SumsAdvancesAndReportsOverflow) {
    EXPECT_EQ(plan_event_cycles(std::vector<std::uint32_t>{}), Result<std::uint32_t>(0));
    const std::vector<std::uint32_t> relay{0x64000000, 0x61994000, 0x6402C640, 0x40A00038,
                                           0x40A00000, 0x7FE00002, 0x40A0004D, 0x43A00000};
    // The receive part lasts 1 + 52 + 12 + 57 = 122 cycles. delay(0) adds 1, the send of 64 words
    // adds 64 and the last delay adds 78, which makes 265. The return word takes no time.
    EXPECT_EQ(plan_event_cycles(relay), Result<std::uint32_t>(265));
    // 8192 full delays reach exactly 2^32 cycles: one cycle too many.
    std::vector<std::uint32_t> longest(8191, delay(0x7FFFF));
    // The last delay is one cycle short of full, which gives 2^32 - 1, the largest total a 32-bit
    // result can hold.
    longest.push_back(delay(0x7FFFE));
    EXPECT_EQ(plan_event_cycles(longest), Result<std::uint32_t>(0xFFFFFFFF));
    longest.back() = delay(0x7FFFF);
    EXPECT_TRUE(failed_with(plan_event_cycles(longest), E::Schedule{messages::PLAN_EVENT_HORIZON_OVERFLOW}));
}

// Both relay rows are timed from cycle 0. The receive ends at 122, while the send waits 123 cycles
// and then lasts 64, so it ends at 187.
constexpr ExchangeRow relay_receive{ROW_ENTRY_WORD, 0x64000000, 0x61994000, 0x6402C640, 0x40A00038, RETURN_WORD};
constexpr ExchangeRow relay_send{ROW_ENTRY_WORD, 0x40A0007A, 0x7FE00002, RETURN_WORD};

TEST(ProgramBuilderTest, RelayWorkedExample) {
    PlanProgramBuilder builder;
    ASSERT_TRUE(succeeded(builder.append_scheduled_row(relay_receive)));
    EXPECT_EQ(builder.event_cycles(), 122U);
    // The builder has already used 122 cycles, so it takes them off the leading delay of 123. One
    // cycle is left, which is the delay(0) in the program below.
    ASSERT_TRUE(succeeded(builder.append_scheduled_row(relay_send)));
    EXPECT_EQ(builder.event_cycles(), 187U);
    // From 187 to 265 there are 78 cycles left, and finish fills them with delay(77), 0x40A0004D,
    // before the return word.
    const Result<std::vector<std::uint32_t>> program = std::move(builder).finish(265);
    ASSERT_TRUE(succeeded(program));
    EXPECT_EQ(*program, (std::vector<std::uint32_t>{0x64000000, 0x61994000, 0x6402C640, 0x40A00038, 0x40A00000,
                                                    0x7FE00002, 0x40A0004D, 0x43A00000}));
}

TEST(ProgramBuilderTest, FirstRowIsKeptWholeWithItsOffset) {
    PlanProgramBuilder builder;
    // The offset of 0x80001 cycles is split into a full delay and one of a single cycle. The
    // builder is empty, so nothing is cut, and the offset is not merged with the row's own delay
    // of 0x7A.
    ASSERT_TRUE(succeeded(builder.append_scheduled_row_at(relay_send, 0x80001)));
    EXPECT_EQ(std::vector<std::uint32_t>(builder.words().begin(), builder.words().end()),
              (std::vector<std::uint32_t>{delay(0x7FFFF), delay(0), 0x40A0007A, 0x7FE00002}));
    EXPECT_EQ(builder.event_cycles(), 0x80001U + 187U);
}

struct SecondRowCase {
    std::string_view what;
    ExchangeRow second;
    std::uint32_t offset;
    Status expected;
    std::vector<std::uint32_t> appended;  // words added behind the first row's body
};

TEST(ProgramBuilderTest, SecondRowRules) {
    const auto fails = [](std::string_view message) { return Status(std::unexpected(E(E::Schedule{message}))); };
    // The first row: delay(9) then a send of 2 words, horizon 12.
    const ExchangeRow first{ROW_ENTRY_WORD, delay(9), *encode_send(1, 1, 0), RETURN_WORD};
    // A second row is timed from cycle 0 too, so its first 12 cycles must be plain waiting that
    // can be cut away. A delay(19) lasts 20 cycles, so 8 remain and delay(7) is appended. When the
    // cut falls exactly between two words, the next timed word must itself be a delay.
    const std::vector<SecondRowCase> cases{
        {"a longer leading delay is shortened",
         {ROW_ENTRY_WORD, delay(19), 0x7FE00002, RETURN_WORD},
         0,
         {},
         {delay(7), 0x7FE00002}},
        {"leading delays that end within the time used are consumed",
         {ROW_ENTRY_WORD, delay(4), delay(6), delay(9), 0x7FE00002, RETURN_WORD},
         0,
         {},
         {delay(9), 0x7FE00002}},
        {"leading delays consumed, the delay that crosses the time used is shortened",
         {ROW_ENTRY_WORD, delay(4), delay(9), 0x7FE00002, RETURN_WORD},
         0,
         {},
         {delay(2), 0x7FE00002}},
        {"untimed words before the cut stay",
         {ROW_ENTRY_WORD, 0x19800001, delay(12), 0x438080A6, 0x7FE00002, RETURN_WORD},
         0,
         {},
         {0x19800001, delay(0), 0x438080A6, 0x7FE00002}},
        {"delays summing exactly to the time used, then a send",
         {ROW_ENTRY_WORD, delay(5), delay(5), 0x7FE00002, RETURN_WORD},
         0,
         fails(messages::FIRST_EVENT_NOT_DELAY),
         {}},
        {"delays summing exactly to the time used, then a delay that stays",
         {ROW_ENTRY_WORD, delay(5), delay(5), delay(30), 0x7FE00002, RETURN_WORD},
         0,
         {},
         {delay(30), 0x7FE00002}},
        {"a send ending within the time used",
         {ROW_ENTRY_WORD, delay(3), *encode_send(1, 1, 0), RETURN_WORD},
         0,
         fails(messages::OVERLAPPING_ROLES),
         {}},
        {"a send beginning within the time used and ending after it",
         {ROW_ENTRY_WORD, delay(5), *encode_send(9, 1, 0), RETURN_WORD},
         0,
         fails(messages::FIRST_EVENT_NOT_DELAY),
         {}},
        {"a PIC delay within the time used",
         {ROW_ENTRY_WORD, delay_pic(3, 0, 0), delay(50), RETURN_WORD},
         0,
         fails(messages::OVERLAPPING_ROLES),
         {}},
        {"an XPIC delay reaching past the time used is shortened",
         {ROW_ENTRY_WORD, delay_xpic(99, 0, 1600), RETURN_WORD},
         0,
         {},
         {delay_xpic(87, 0, 1600)}},
        {"a row ending before the time used",
         {ROW_ENTRY_WORD, delay(4), RETURN_WORD},
         0,
         fails(messages::OVERLAPPING_ROLES),
         {}},
        {"only delays, ending exactly at the time used", {ROW_ENTRY_WORD, delay(3), delay(7), RETURN_WORD}, 0, {}, {}},
        {"an offset ending exactly at the time used, then a send",
         {ROW_ENTRY_WORD, 0x7FE00002, RETURN_WORD},
         12,
         fails(messages::FIRST_EVENT_NOT_DELAY),
         {}},
        {"an offset longer than the time used is shortened",
         {ROW_ENTRY_WORD, 0x7FE00002, RETURN_WORD},
         20,
         {},
         {delay(7), 0x7FE00002}},
        {"offset delays past one word",
         {ROW_ENTRY_WORD, 0x7FE00002, RETURN_WORD},
         0x80000 + 20,
         {},
         {delay(0x7FFFF - 12), delay(19), 0x7FE00002}},
        {"entry word missing", {0x1, ROW_ENTRY_WORD, RETURN_WORD}, 0, fails(messages::EXCHANGE_ROW_ENTRY), {}},
        {"entry word missing, return word present", {0, RETURN_WORD}, 0, fails(messages::EXCHANGE_ROW_ENTRY), {}},
        {"return word missing", {ROW_ENTRY_WORD, delay(40)}, 0, fails(messages::EXCHANGE_ROW_RETURN), {}},
        {"offset overflow",
         {ROW_ENTRY_WORD, delay(40), RETURN_WORD},
         0xFFFFFFFF - 40,
         fails(messages::EXCHANGE_ROW_OFFSET_OVERFLOW),
         {}},
    };
    for (const SecondRowCase& c : cases) {
        PlanProgramBuilder builder;
        ASSERT_TRUE(succeeded(builder.append_scheduled_row(first)));
        // A copy of the builder serves two purposes: it is what an error must leave behind, and
        // its words are the prefix a success must keep.
        const PlanProgramBuilder before = builder;
        EXPECT_EQ(builder.append_scheduled_row_at(c.second, c.offset), c.expected) << c.what;
        if (!c.expected) {
            EXPECT_EQ(builder, before) << c.what << ": an error leaves the builder unchanged";
            continue;
        }
        std::vector<std::uint32_t> expected(before.words().begin(), before.words().end());
        expected.insert(expected.end(), c.appended.begin(), c.appended.end());
        EXPECT_EQ(std::vector<std::uint32_t>(builder.words().begin(), builder.words().end()), expected) << c.what;
        // The builder keeps a running cycle count while it cuts and appends. Counting its words
        // afresh catches a count that has drifted from them.
        EXPECT_EQ(plan_event_cycles(builder.words()), Result<std::uint32_t>(builder.event_cycles())) << c.what;
        EXPECT_EQ(builder.event_cycles(), std::max(12U, *plan_event_cycles(c.second) + c.offset)) << c.what;
    }
}

// A builder can hold words and still stand at cycle 0. Trimming depends on the time used and not
// on the number of words, so the second row keeps its full leading delay.
TEST(ProgramBuilderTest, RowsWithoutTimedWordsKeepTheBuilderAtCycleZero) {
    PlanProgramBuilder builder;
    const ExchangeRow untimed{ROW_ENTRY_WORD, 0x19800001, RETURN_WORD};
    ASSERT_TRUE(succeeded(builder.append_scheduled_row(untimed)));
    EXPECT_EQ(builder.event_cycles(), 0U);
    ASSERT_TRUE(succeeded(builder.append_scheduled_row(relay_send)));
    EXPECT_EQ(std::vector<std::uint32_t>(builder.words().begin(), builder.words().end()),
              (std::vector<std::uint32_t>{0x19800001, 0x40A0007A, 0x7FE00002}))
        << "the second row is appended whole";
}

TEST(ProgramBuilderTest, FinishClosesAtTheHorizon) {
    // finish consumes the builder, so each call below starts from a fresh one that stands at cycle
    // 122.
    const auto build = [] {
        PlanProgramBuilder builder;
        EXPECT_TRUE(succeeded(builder.append_scheduled_row(relay_receive)));
        return builder;
    };
    const Result<std::vector<std::uint32_t>> exact = build().finish(122);
    ASSERT_TRUE(succeeded(exact));
    // Four body words and the return word: when the horizon equals the time used, no closing delay
    // is added.
    EXPECT_EQ(exact->size(), 5U);
    EXPECT_EQ(exact->back(), RETURN_WORD);
    EXPECT_TRUE(failed_with(build().finish(121), E::Schedule{messages::HORIZON_PRECEDES_EVENTS}));
    // The wait of 0x80001 cycles is one more than a delay word can hold, so finish splits it in
    // the same way as an offset.
    const Result<std::vector<std::uint32_t>> long_wait = build().finish(122 + 0x80001);
    ASSERT_TRUE(succeeded(long_wait));
    EXPECT_EQ(std::vector<std::uint32_t>(long_wait->end() - 3, long_wait->end()),
              (std::vector<std::uint32_t>{delay(0x7FFFF), delay(0), RETURN_WORD}));
    EXPECT_EQ(plan_event_cycles(*long_wait), Result<std::uint32_t>(122 + 0x80001));
    EXPECT_EQ(PlanProgramBuilder{}.finish(0),
              Result<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{RETURN_WORD}));
}

TEST(ProgramBuilderTest, FailedFinishStillConsumesTheBuilder) {
    PlanProgramBuilder builder;
    ASSERT_TRUE(succeeded(builder.append_scheduled_row(relay_receive)));
    // Horizon 1 lies before the 122 cycles already used, so finish fails. The words are given up
    // all the same, and a caller that wants to retry must build the program again.
    EXPECT_FALSE(std::move(builder).finish(1).has_value());
    // NOLINTNEXTLINE(bugprone-use-after-move): the consumed state is what is checked
    EXPECT_TRUE(builder.words().empty());
    EXPECT_EQ(builder.event_cycles(), 0U);
}

// The row ends at its return word: a timed word a caller left after it belongs to no
// body, so it must not count in the builder's event horizon either.
TEST(ProgramBuilderTest, WordsAfterTheReturnWordDoNotCount) {
    // The body is delay(9) alone, which lasts 10 cycles. Counting the words behind the return word
    // would add 100 for the delay and 1 for the send.
    const ExchangeRow trailing{ROW_ENTRY_WORD, delay(9), RETURN_WORD, delay(99), *encode_send(0, 1, 0)};
    PlanProgramBuilder builder;
    ASSERT_TRUE(succeeded(builder.append_scheduled_row(trailing)));
    EXPECT_EQ(builder.event_cycles(), 10U);
    EXPECT_EQ(plan_event_cycles(builder.words()), Result<std::uint32_t>(builder.event_cycles()));
    const Result<std::vector<std::uint32_t>> program = std::move(builder).finish(20);
    ASSERT_TRUE(succeeded(program));
    EXPECT_EQ(plan_event_cycles(*program), Result<std::uint32_t>(20));
}

// The entry word opens a row and never reaches the program.
TEST(ProgramBuilderTest, SecondEntryWordInTheBodyIsRefused) {
    PlanProgramBuilder builder;
    ASSERT_TRUE(succeeded(builder.append_scheduled_row(relay_receive)));
    const PlanProgramBuilder before = builder;
    // delay(200) lasts 201 cycles and reaches past the 122 used, so the timing rules alone would
    // accept this row. The entry word in its body is what gets it refused.
    const ExchangeRow twice{ROW_ENTRY_WORD, delay(200), ROW_ENTRY_WORD, RETURN_WORD};
    EXPECT_TRUE(failed_with(builder.append_scheduled_row(twice), E::Schedule{messages::EXCHANGE_ROW_ENTRY}));
    EXPECT_EQ(builder, before);
    // After the return word it is no part of the row.
    const ExchangeRow after_return{ROW_ENTRY_WORD, delay(200), RETURN_WORD, ROW_ENTRY_WORD};
    // The row is accepted, and its delay is shortened from 201 cycles to 79, since 122 are already
    // used.
    ASSERT_TRUE(succeeded(builder.append_scheduled_row(after_return)));
    EXPECT_EQ(std::ranges::find(builder.words(), ROW_ENTRY_WORD), builder.words().end());
}

TEST(ProgramBuilderTest, PlannedPointReceiverIsRefusedUntilFinalized) {
    const Topology topology = Topology::c600();
    const Result<Plan> plan = topology.point_to_point(274, 1286, 64);
    ASSERT_TRUE(succeeded(plan));
    PlanProgramBuilder builder;
    // Slot 0 holds the patch index and not the entry word, so a receiver whose sender tile is
    // still unset cannot slip into a program.
    EXPECT_TRUE(failed_with(builder.append_scheduled_row(plan->receiver), E::Schedule{messages::EXCHANGE_ROW_ENTRY}));
    // The tile to fill in is the physical number of the sender, 274, and not its logical one.
    const Result<ExchangeRow> row = finalize_point_receiver(plan->receiver, *topology.physical(274));
    ASSERT_TRUE(succeeded(row));
    EXPECT_TRUE(succeeded(builder.append_scheduled_row(*row)));
}

}  // namespace
}  // namespace vandrel
