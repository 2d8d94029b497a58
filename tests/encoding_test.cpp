// Error type, instruction encoders, delay words and event advance.
#include <gtest/gtest.h>

#include <sstream>

#include "check_support.hpp"
#include "vandrel/encoding.hpp"

namespace vandrel {
namespace {

using E = ExchangeError;

// ---------------------------------------------------------------------------
// Error type
// ---------------------------------------------------------------------------

TEST(ExchangeErrorTest, ScheduleComparesByContentWhereverStored) {
    // The same characters at another address, so comparing pointers instead of text would fail the
    // first check. The second pair differs only by a trailing space.
    const std::string stored = "and operand";
    EXPECT_EQ(E(E::Schedule{messages::AND_OPERAND}), E(E::Schedule{stored}));
    EXPECT_NE(E(E::Schedule{"and operand"}), E(E::Schedule{"and operand "}));
}

// Tile, Address and Count all carry 3 here, and the other variants carry nothing, so only the kind
// can tell them apart. Equality on payload alone would mix them up.
TEST(ExchangeErrorTest, VariantDecidesBeforePayload) {
    EXPECT_NE(E(E::Tile{3}), E(E::Count{3}));
    EXPECT_NE(E(E::Address{3}), E(E::Count{3}));
    EXPECT_NE(E(E::DuplicateTile{}), E(E::ReceiverSet{}));
    EXPECT_NE(E(E::ReceiverSet{}), E(E::HostPacket{}));
    EXPECT_EQ(E(E::HostPacket{}), E(E::HostPacket{}));
    EXPECT_EQ(E(E::Tile{3}).kind(), E::Kind::Tile);
    EXPECT_EQ(E(E::HostPacket{}).kind(), E::Kind::HostPacket);
}

// Each unequal pair changes one field and keeps the other, so a comparison that skipped either
// field of PlanOffsetRange would be caught.
TEST(ExchangeErrorTest, PayloadFieldsAllTakePart) {
    EXPECT_NE(E(E::PlanOffsetRange{1, 0}), E(E::PlanOffsetRange{1, 1}));
    EXPECT_NE(E(E::PlanOffsetRange{0, 1}), E(E::PlanOffsetRange{1, 1}));
    EXPECT_EQ(E(E::PlanOffsetRange{1, 1}), E(E::PlanOffsetRange{1, 1}));
    EXPECT_NE(E(E::Tile{5}), E(E::Tile{6}));
    EXPECT_NE(E(E::Address{4}), E(E::Address{8}));
}

// Asking for a variant that isn't held gives null rather than a reinterpretation of the payload,
// so callers must test the pointer before using it, as the fatal check does here.
TEST(ExchangeErrorTest, TypedAccessorsReturnOnlyTheHeldVariant) {
    const E error = E::PlanOffsetRange{524289, 524288};
    ASSERT_NE(error.get_if<E::PlanOffsetRange>(), nullptr);
    EXPECT_EQ(error.get_if<E::PlanOffsetRange>()->maximum, 524288U);
    EXPECT_EQ(error.get_if<E::Count>(), nullptr);
}

struct RenderCase {
    E error;
    std::string_view text;
};

// Four shapes are fixed here: a bare name without payload, a number in parentheses, a quoted
// string, and named fields in braces. Count(4294967295) is the largest 32-bit value and would
// print as -1 if treated as signed.
TEST(ExchangeErrorTest, RendersOneLinePerVariant) {
    const std::array<RenderCase, 9> cases{{
        {E::Tile{5}, "Tile(5)"},
        {E::DuplicateTile{}, "DuplicateTile"},
        {E::Count{0}, "Count(0)"},
        {E::ReceiverSet{}, "ReceiverSet"},
        {E::Schedule{messages::SEND_INSTRUCTION_OPERAND}, R"(Schedule("send instruction operand"))"},
        {E::PlanOffsetRange{524289, 524288}, "PlanOffsetRange { cycles: 524289, maximum: 524288 }"},
        {E::Address{4097}, "Address(4097)"},
        {E::HostPacket{}, "HostPacket"},
        {E::Count{4294967295}, "Count(4294967295)"},
    }};
    for (const RenderCase& c : cases) {
        // to_string and the stream operator must agree, so both are held to the same text.
        EXPECT_EQ(to_string(c.error), c.text);
        std::ostringstream out;
        out << c.error;
        EXPECT_EQ(out.str(), c.text);
    }
}

TEST(ExchangeErrorTest, RenderingEscapesQuotesAndBackslashes) {
    // Both literals are raw, so the backslashes are real characters: each inner quote gains one,
    // and the single backslash becomes two.
    EXPECT_EQ(to_string(E::Schedule{R"(say "hi" \ bye)"}), R"(Schedule("say \"hi\" \\ bye"))");
}

// In hex 4097 would print as 1001. The 255 that follows must still print as ff, so rendering may
// not leave the caller's stream switched to decimal.
TEST(ExchangeErrorTest, RenderingIsDecimalWhateverTheStreamBase) {
    std::ostringstream out;
    out << std::hex << E(E::Address{4097}) << ' ' << 255;
    EXPECT_EQ(out.str(), "Address(4097) ff");
}

TEST(ExchangeErrorTest, RenderingOfAnEncoderError) {
    // The count field holds 0 to 63, so 64 is the first value refused.
    const Result<std::uint32_t> word = encode_send(64, 3, 0);
    ASSERT_FALSE(word.has_value());
    EXPECT_EQ(to_string(word.error()), R"(Schedule("send instruction operand"))");
}

// ---------------------------------------------------------------------------
// Encoders
// ---------------------------------------------------------------------------

// Reference words, checked at compile time as well.
static_assert(*encode_send(1, 3, 82041) == 0x782A03CB);
// These also prove that the encoders work in constant expressions: dereferencing an error result
// would not compile, and a wrong word stops the build before any test runs.
static_assert(*encode_br_m(10) == RETURN_WORD);
static_assert(put_special_from_m8(0xA6) == 0x438080A6);
static_assert(send_off(4095, 7, 0x7FF) == 0x77EFFFFF);
static_assert(delay(0x7FFFF) == 0x40A7FFFF);

// `call` repeats the expression as text, because a failing row would otherwise show only numbers.
// The encoder itself runs while the table is being built.
struct WordCase {
    std::string_view call;
    Result<std::uint32_t> result;
    std::uint32_t word;
};

// For encode_send(1, 3, 82041), 1 << 21 is 0x200000, 82041 << 3 is 0xA03C8 and the direction adds
// 3, which together with SEND_OPCODE give 0x782A03CB. In the add, and, shift, load and store words
// the second argument sits in bits 20 to 23 and the first in bits 16 to 19: add (1, 2, 32767)
// gives 0x22217FFF. Branch and call targets are stored divided by four, so 0x4C100 becomes
// 0x13040.
TEST(EncoderTest, PlacesEveryOperandInItsField) {
    const std::array<WordCase, 25> cases{{
        {"encode_send(1, 3, 82041)", encode_send(1, 3, 82041), 0x782A03CB},
        {"encode_send(1, 3, 82043)", encode_send(1, 3, 82043), 0x782A03DB},
        {"encode_send(63, 7, 0x3FFFF)", encode_send(63, 7, 0x3FFFF), 0x7FFFFFFF},
        {"encode_send(0, 0, 0)", encode_send(0, 0, 0), SEND_OPCODE},
        {"encode_add_m_immediate(11, 11, -32)", encode_add_m_immediate(11, 11, -32), 0x22BBFFE0},
        {"encode_add_m_immediate(1, 2, 32767)", encode_add_m_immediate(1, 2, 32767), 0x22217FFF},
        {"encode_add_m_immediate(15, 0, -32768)", encode_add_m_immediate(15, 0, -32768), 0x220F8000},
        {"encode_and_m_immediate(0, 8, 1)", encode_and_m_immediate(0, 8, 1), 0x42800001},
        {"encode_and_m_immediate(15, 15, 0xFFF)", encode_and_m_immediate(15, 15, 0xFFF), 0x42FF0FFF},
        {"encode_shl_m_immediate(10, 7, 2)", encode_shl_m_immediate(10, 7, 2), 0x427AA002},
        {"encode_shl_m_immediate(15, 15, 0xFFF)", encode_shl_m_immediate(15, 15, 0xFFF), 0x42FFAFFF},
        {"encode_ld32_m_immediate(8, 11, 15, 1)", encode_ld32_m_immediate(8, 11, 15, 1), 0x01B8F001},
        {"encode_ld32_m_immediate(15, 15, 15, 0xFFF)", encode_ld32_m_immediate(15, 15, 15, 0xFFF), 0x01FFFFFF},
        {"encode_st32_m_immediate(2, 11, 15, 0)", encode_st32_m_immediate(2, 11, 15, 0), 0x4FB2F000},
        {"encode_st32_m_immediate(1, 2, 3, 0xFFF)", encode_st32_m_immediate(1, 2, 3, 0xFFF), 0x4F213FFF},
        {"encode_brz_m_immediate(0, 0x4C100)", encode_brz_m_immediate(0, 0x4C100), 0x13013040},
        {"encode_brz_m_immediate(15, 0x1FFFFC)", encode_brz_m_immediate(15, 0x1FFFFC), 0x13F7FFFF},
        {"encode_call_m_immediate(10, 0x4C100)", encode_call_m_immediate(10, 0x4C100), 0x18A13040},
        {"encode_call_m_immediate(0, 0x1FFFFC)", encode_call_m_immediate(0, 0x1FFFFC), 0x1807FFFF},
        {"encode_setzi_m(15, 0xFFFFF)", encode_setzi_m(15, 0xFFFFF), 0x19FFFFFF},
        {"encode_setzi_m(8, 0x604)", encode_setzi_m(8, 0x604), 0x19800604},
        {"encode_put_special_m(0xA6, 8)", encode_put_special_m(0xA6, 8), 0x438080A6},
        {"encode_put_special_m(0xFF, 15)", encode_put_special_m(0xFF, 15), 0x43F080FF},
        {"encode_br_m(10)", encode_br_m(10), 0x43A00000},
        {"encode_br_m(0)", encode_br_m(0), 0x43000000},
    }};
    for (const WordCase& c : cases) {
        // Fatal, since the next line dereferences the result.
        ASSERT_TRUE(succeeded(c.result)) << c.call;
        EXPECT_EQ(*c.result, c.word) << c.call;
    }
}

// `message` is only the text; the loop wraps it in E::Schedule, the one error kind these encoders
// are expected to return.
struct RejectCase {
    std::string_view call;
    Result<std::uint32_t> result;
    std::string_view message;
};

// Apart from the row that tests precedence, each call has one bad operand and zeros or valid
// values elsewhere, so the message can be traced to it. The add immediate is signed 16-bit, hence
// 32768 and -32769. Branch and call targets fail in two ways: 2 is in range but not a multiple of
// four, while 0x200000 needs one bit more than the field can hold.
TEST(EncoderTest, RejectsJustPastEveryBoundaryWithItsMessage) {
    const std::array<RejectCase, 33> cases{{
        {"encode_br_m(16)", encode_br_m(16), messages::BRANCH_REGISTER},
        {"encode_br_m(255)", encode_br_m(255), messages::BRANCH_REGISTER},
        {"encode_setzi_m(16, 0)", encode_setzi_m(16, 0), messages::SETZI_OPERAND},
        {"encode_setzi_m(0, 0x100000)", encode_setzi_m(0, 0x100000), messages::SETZI_OPERAND},
        {"encode_put_special_m(0, 16)", encode_put_special_m(0, 16), messages::PUT_SOURCE_REGISTER},
        {"encode_add_m_immediate(0, 0, 32768)", encode_add_m_immediate(0, 0, 32768), messages::ADD_IMMEDIATE_OPERAND},
        {"encode_add_m_immediate(0, 0, -32769)", encode_add_m_immediate(0, 0, -32769), messages::ADD_IMMEDIATE_OPERAND},
        {"encode_add_m_immediate(16, 0, 0)", encode_add_m_immediate(16, 0, 0), messages::ADD_REGISTER_OPERAND},
        {"encode_add_m_immediate(0, 16, 0)", encode_add_m_immediate(0, 16, 0), messages::ADD_REGISTER_OPERAND},
        // The immediate is tested before the registers.
        {"encode_add_m_immediate(16, 16, 40000)", encode_add_m_immediate(16, 16, 40000),
         messages::ADD_IMMEDIATE_OPERAND},
        {"encode_and_m_immediate(16, 0, 0)", encode_and_m_immediate(16, 0, 0), messages::AND_OPERAND},
        {"encode_and_m_immediate(0, 16, 0)", encode_and_m_immediate(0, 16, 0), messages::AND_OPERAND},
        {"encode_and_m_immediate(0, 0, 0x1000)", encode_and_m_immediate(0, 0, 0x1000), messages::AND_OPERAND},
        {"encode_shl_m_immediate(16, 0, 0)", encode_shl_m_immediate(16, 0, 0), messages::SHIFT_LEFT_OPERAND},
        {"encode_shl_m_immediate(0, 16, 0)", encode_shl_m_immediate(0, 16, 0), messages::SHIFT_LEFT_OPERAND},
        {"encode_shl_m_immediate(0, 0, 4096)", encode_shl_m_immediate(0, 0, 4096), messages::SHIFT_LEFT_OPERAND},
        {"encode_brz_m_immediate(16, 0)", encode_brz_m_immediate(16, 0), messages::BRZ_OPERAND},
        {"encode_brz_m_immediate(0, 2)", encode_brz_m_immediate(0, 2), messages::BRZ_OPERAND},
        {"encode_brz_m_immediate(0, 0x200000)", encode_brz_m_immediate(0, 0x200000), messages::BRZ_OPERAND},
        {"encode_call_m_immediate(16, 0)", encode_call_m_immediate(16, 0), messages::CALL_OPERAND},
        {"encode_call_m_immediate(0, 2)", encode_call_m_immediate(0, 2), messages::CALL_OPERAND},
        {"encode_call_m_immediate(0, 0x200000)", encode_call_m_immediate(0, 0x200000), messages::CALL_OPERAND},
        {"encode_ld32_m_immediate(16, 0, 0, 0)", encode_ld32_m_immediate(16, 0, 0, 0), messages::LD32_OPERAND},
        {"encode_ld32_m_immediate(0, 16, 0, 0)", encode_ld32_m_immediate(0, 16, 0, 0), messages::LD32_OPERAND},
        {"encode_ld32_m_immediate(0, 0, 16, 0)", encode_ld32_m_immediate(0, 0, 16, 0), messages::LD32_OPERAND},
        {"encode_ld32_m_immediate(0, 0, 0, 0x1000)", encode_ld32_m_immediate(0, 0, 0, 0x1000), messages::LD32_OPERAND},
        {"encode_st32_m_immediate(16, 0, 0, 0)", encode_st32_m_immediate(16, 0, 0, 0), messages::ST32_OPERAND},
        {"encode_st32_m_immediate(0, 16, 0, 0)", encode_st32_m_immediate(0, 16, 0, 0), messages::ST32_OPERAND},
        {"encode_st32_m_immediate(0, 0, 16, 0)", encode_st32_m_immediate(0, 0, 16, 0), messages::ST32_OPERAND},
        {"encode_st32_m_immediate(0, 0, 0, 0x1000)", encode_st32_m_immediate(0, 0, 0, 0x1000), messages::ST32_OPERAND},
        {"encode_send(64, 3, 0)", encode_send(64, 3, 0), messages::SEND_INSTRUCTION_OPERAND},
        {"encode_send(1, 8, 0)", encode_send(1, 8, 0), messages::SEND_INSTRUCTION_OPERAND},
        {"encode_send(1, 3, 0x40000)", encode_send(1, 3, 0x40000), messages::SEND_INSTRUCTION_OPERAND},
    }};
    for (const RejectCase& c : cases) {
        EXPECT_TRUE(failed_with(c.result, E::Schedule{c.message})) << c.call;
    }
}

TEST(EncoderTest, PutSpecialFromM8MatchesTheValidatingEncoderForEverySpecial) {
    // The counter is wider than the operand: a std::uint8_t could never exceed 255, and the loop
    // would not end.
    for (unsigned special = 0; special <= 255; ++special) {
        const auto number = static_cast<std::uint8_t>(special);
        const Result<std::uint32_t> word = encode_put_special_m(number, 8);
        ASSERT_TRUE(succeeded(word));
        EXPECT_EQ(*word, put_special_from_m8(number)) << special;
    }
}

// All 256 byte values are tried, so a register that was masked instead of checked would show up,
// for example 16 being accepted as 0. One register position is swept per encoder; the remaining
// positions are tried with 16 in the rejection table above.
TEST(EncoderTest, RegisterFieldsAcceptExactlyZeroToFifteen) {
    for (unsigned reg = 0; reg <= 255; ++reg) {
        const auto r = static_cast<std::uint8_t>(reg);
        const bool valid = reg <= 15;
        EXPECT_EQ(encode_br_m(r).has_value(), valid) << reg;
        EXPECT_EQ(encode_setzi_m(r, 0).has_value(), valid) << reg;
        EXPECT_EQ(encode_put_special_m(0, r).has_value(), valid) << reg;
        EXPECT_EQ(encode_add_m_immediate(r, 0, 0).has_value(), valid) << reg;
        EXPECT_EQ(encode_and_m_immediate(0, r, 0).has_value(), valid) << reg;
        EXPECT_EQ(encode_shl_m_immediate(r, 0, 0).has_value(), valid) << reg;
        EXPECT_EQ(encode_brz_m_immediate(r, 0).has_value(), valid) << reg;
        EXPECT_EQ(encode_call_m_immediate(r, 0).has_value(), valid) << reg;
        EXPECT_EQ(encode_ld32_m_immediate(0, 0, r, 0).has_value(), valid) << reg;
        EXPECT_EQ(encode_st32_m_immediate(0, r, 0, 0).has_value(), valid) << reg;
        // Only accepted registers may be dereferenced. For these, the checked encoders must give
        // the same word as the unchecked builders br_m and setzi_m.
        if (valid) {
            EXPECT_EQ((*encode_br_m(r) >> 20U) & 0xFU, reg);
            EXPECT_EQ(*encode_br_m(r), br_m(r));
            EXPECT_EQ(*encode_setzi_m(r, 0x12345), setzi_m(r, 0x12345));
        }
    }
}

TEST(EncoderTest, SendRoundTripsEveryCountAndDirection) {
    for (std::uint32_t count = 0; count <= 63; ++count) {
        for (std::uint32_t direction = 0; direction <= 7; ++direction) {
            // 0x2AAAA fills the 18-bit field with alternating ones and zeros, so a shift that is
            // off by one bit, or a neighbouring field spilling over, changes what is read back.
            const Result<std::uint32_t> word = encode_send(count, direction, 0x2AAAA);
            ASSERT_TRUE(succeeded(word));
            EXPECT_TRUE(is_send(*word));
            EXPECT_EQ((*word >> 21U) & 0x3FU, count);
            EXPECT_EQ(*word & 7U, direction);
            EXPECT_EQ((*word >> 3U) & 0x3FFFFU, 0x2AAAAU);
            // A count of n stands for n + 1 events, so a send with count 0 still advances by one.
            EXPECT_EQ(instruction_advance(*word), count + 1);
        }
    }
}

// Unlike encode_send, this builder never fails: bits beyond a field are dropped. 4096, 8 and 0x800
// are each the first value past 12, 3 and 11 bits, so all three give the same word as zero. The 26
// operand bits fill 0x07EFFFFF, which leaves bit 20 unused.
TEST(RawBuilderTest, SendOffMasksEveryField) {
    EXPECT_EQ(send_off(4095, 7, 0x7FF), 0x77EFFFFFU);
    EXPECT_EQ(send_off(4096, 0, 0), 0x70000000U);
    EXPECT_EQ(send_off(0, 8, 0), 0x70000000U);
    EXPECT_EQ(send_off(0, 0, 0x800), 0x70000000U);
    EXPECT_EQ(send_off(0, 3, 0), 0x70000003U);
    EXPECT_EQ(send_off(1, 3, 0), 0x70200003U);
    EXPECT_EQ(send_off(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF) & 0x00100000U, 0U) << "bit 20 stays 0";
    // The count is read back for every 12-bit value with the third operand at its maximum, so a
    // clash between the two would show. Send words have bit 27 set and these don't, which keeps
    // the two classes apart. The checks are fatal, to avoid thousands of repeated failures.
    for (std::uint32_t count = 0; count < 4096; ++count) {
        ASSERT_EQ(instruction_advance(send_off(count, 3, 0x7FF)), count + 1) << count;
        ASSERT_TRUE(is_send_off(send_off(count, 3, 0x7FF)));
        ASSERT_FALSE(is_send(send_off(count, 3, 0x7FF)));
    }
}

// 1600 is 0x640 and 160 is 0xA0, so each operand can be read directly in the low digits of its
// word.
TEST(RawBuilderTest, BuildersPlaceOperandsUnmasked) {
    EXPECT_EQ(br_m(10), RETURN_WORD);
    EXPECT_EQ(setzi_m(8, 1600), 0x19800640U);
    EXPECT_EQ(put_special_from_m8(160), 0x438080A0U);
    EXPECT_EQ(put_special_from_m8(0xA6), 0x438080A6U);
}

// ---------------------------------------------------------------------------
// Delay words and event advance
// ---------------------------------------------------------------------------

TEST(DelayTest, BuildersMaskTheirFields) {
    EXPECT_EQ(delay(0), 0x40A00000U);
    EXPECT_EQ(delay(0x7FFFF), 0x40A7FFFFU);
    EXPECT_EQ(delay(0x80000), 0x40A00000U);
    EXPECT_EQ(delay(0xFFFFFFFF), 0x40A7FFFFU);
    EXPECT_EQ(delay_pic(0x7F, 1, 0x3FFFF), 0x63FFFFFFU);
    EXPECT_EQ(delay_pic(0x80, 2, 0x40000), 0x60000000U);
    EXPECT_EQ(delay_xpic(0xFFF, 1, 0x1FFF), 0x67FFFFFFU);
    EXPECT_EQ(delay_xpic(0x1000, 2, 0x2000), 0x64000000U);
    EXPECT_EQ(delay_xpic(112, 0, 0), 0x641C0000U);
    EXPECT_EQ(delay_xpic(0, 0, 1600), 0x64000640U);
}

struct AdvanceCase {
    std::uint32_t word;
    std::uint32_t advance;
};

// Delay and send words store one less than they advance: delay_xpic with 0x70, which is 112,
// advances 113, and 0x7FE00002 is a send with count 63, so 64. Words outside these classes, such
// as RETURN_WORD, advance by 0, which no event word can do.
TEST(DelayTest, InstructionAdvanceByWordClass) {
    const std::array<AdvanceCase, 16> cases{{
        {delay(0), 1},
        {delay(0x7FFFF), 0x80000},
        {delay_pic(0, 1, 0x3FFFF), 1},
        {delay_pic(0x7F, 0, 0), 128},
        {delay_xpic(0x70, 0, 0), 113},
        {delay_xpic(0xFFF, 1, 0x1FFF), 4096},
        {send_off(4095, 0, 0), 4096},
        {send_off(0, 0, 0), 1},
        {0x7FE00002, 64},
        {0x78000000, 1},
        {RETURN_WORD, 0},
        {ROW_ENTRY_WORD, 0},
        {END_SYNC_WORD, 0},
        {0x19800640, 0},
        {0x438080A0, 0},
        {0x40A80000, 0},  // next to the delay class: bit 19 set
    }};
    for (const AdvanceCase& c : cases) {
        EXPECT_EQ(instruction_advance(c.word), c.advance) << std::hex << c.word;
    }
}

TEST(DelayTest, WordClassesAreDisjoint) {
    const std::array<std::uint32_t, 5> samples{delay(5), delay_pic(5, 0, 0), delay_xpic(5, 0, 0), send_off(5, 0, 0),
                                               0x78A00000};
    for (const std::uint32_t word : samples) {
        // Each predicate counts as 0 or 1, so a sum of 1 rules out both a word that two classes
        // claim and a word that none does. The last sample is a send with count 5.
        const int classes = int{is_delay(word)} + int{is_pic_delay(word)} + int{is_xpic_delay(word)} +
                            int{is_send_off(word)} + int{is_send(word)};
        EXPECT_EQ(classes, 1) << std::hex << word;
    }
}

// `after` is the word expected once the call returns. In the failing rows it equals `word`,
// because an error must leave the instruction unchanged.
struct SetAdvanceCase {
    std::uint32_t word;
    std::uint32_t advance;
    Status expected;
    std::uint32_t after;
};

// The stored field is the advance minus one, so an advance of 10 writes 9 and the largest advances
// are 0x80000, 128 and 4096. The other operands, such as 0x12345 and 0x640, must survive. Zero is
// refused before the word class is looked at: the send word 0x7FE00002 reports ZERO_EVENT_ADVANCE
// for 0 but FIRST_EVENT_NOT_DELAY for 5.
TEST(DelayTest, SetInstructionAdvanceRewritesOnlyTheEventField) {
    // Builds the failed Status for a row; an empty pair of braces in the table means success.
    const auto error = [](std::string_view message) { return Status(std::unexpected(E(E::Schedule{message}))); };
    const std::array<SetAdvanceCase, 16> cases{{
        {delay(77), 1, {}, delay(0)},
        {delay(77), 0x80000, {}, delay(0x7FFFF)},
        {delay(77), 0x80001, error(messages::DELAY_ADVANCE_OVERFLOW), delay(77)},
        {delay_pic(9, 1, 0x12345), 1, {}, delay_pic(0, 1, 0x12345)},
        {delay_pic(9, 1, 0x12345), 128, {}, delay_pic(127, 1, 0x12345)},
        {delay_pic(9, 1, 0x12345), 129, error(messages::PIC_DELAY_ADVANCE_OVERFLOW), delay_pic(9, 1, 0x12345)},
        {delay_xpic(5, 1, 0x640), 10, {}, delay_xpic(9, 1, 0x640)},
        {delay_xpic(5, 1, 0x640), 1, {}, delay_xpic(0, 1, 0x640)},
        {delay_xpic(5, 1, 0x640), 4096, {}, delay_xpic(4095, 1, 0x640)},
        {delay_xpic(5, 1, 0x640), 4097, error(messages::XPIC_DELAY_ADVANCE_OVERFLOW), delay_xpic(5, 1, 0x640)},
        {0x7FE00002, 5, error(messages::FIRST_EVENT_NOT_DELAY), 0x7FE00002},
        {send_off(3, 3, 0), 5, error(messages::FIRST_EVENT_NOT_DELAY), send_off(3, 3, 0)},
        {RETURN_WORD, 5, error(messages::FIRST_EVENT_NOT_DELAY), RETURN_WORD},
        {0x7FE00002, 0, error(messages::ZERO_EVENT_ADVANCE), 0x7FE00002},
        {delay(3), 0, error(messages::ZERO_EVENT_ADVANCE), delay(3)},
        {delay(3), 0xFFFFFFFF, error(messages::DELAY_ADVANCE_OVERFLOW), delay(3)},
    }};
    for (const SetAdvanceCase& c : cases) {
        // The call edits its argument in place, so it works on a copy and the table row stays
        // available for the failure text.
        std::uint32_t word = c.word;
        const Status status = set_instruction_advance(word, c.advance);
        EXPECT_EQ(status, c.expected) << std::hex << c.word << " advance " << std::dec << c.advance;
        EXPECT_EQ(word, c.after) << std::hex << c.word << " advance " << std::dec << c.advance;
        // Reading the advance back makes sense only after success; a refused word still carries
        // its old one.
        if (status) {
            EXPECT_EQ(instruction_advance(word), c.advance);
        }
    }
}

}  // namespace
}  // namespace vandrel
