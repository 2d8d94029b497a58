// The instruction decoder: reference words, round trips through every encoder and raw
// builder, and a sweep over the word space.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "check_support.hpp"
#include "vandrel/encoding.hpp"
#include "vandrel/host.hpp"

namespace vandrel {
namespace {

using C = InstructionClass;

// A deterministic spread of values over [0, limit]: the ends, the powers of two around
// them, and pseudo-random values in between.
template <class Visit>
void sample(std::uint32_t limit, Visit&& visit) {
    // For a small limit some of these values repeat or exceed it. With limit 0, `limit - 1` wraps
    // to 0xFFFFFFFF, and the check below drops it along with 1, 2 and 3. Visitors must therefore
    // tolerate repeated values.
    for (std::uint32_t v : {0U, 1U, 2U, 3U, limit / 2, limit - 1, limit}) {
        if (v <= limit) {
            visit(v);
        }
    }
    // The `bit != 0` test ends the loop for limits with bit 31 set, where the last shift gives 0
    // and 0 would still pass `bit <= limit`. For limit 0xFFFFF the last pair is 0x80000 and
    // 0x7FFFF.
    for (std::uint32_t bit = 1; bit != 0 && bit <= limit; bit <<= 1U) {
        visit(bit);
        visit(bit - 1);
    }
    // A fixed seed local to the call makes each call with the same limit visit the same values, so
    // a failure reproduces.
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 512; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Uses the upper half of the state, since the low bits of a generator modulo a power of
        // two repeat with short periods. The modulus is formed in 64 bits because `limit + 1` in
        // 32 bits would be 0 for limit 0xFFFFFFFF.
        visit(static_cast<std::uint32_t>((state >> 32U) % (std::uint64_t{limit} + 1)));
    }
}

// The word a decoded value describes, built by the library's own encoders: a decoder
// that loses a field or names the wrong class does not give the word back.
std::uint32_t reencode(const DecodedInstruction& d) {
    // `immediate` is signed and shared by several classes, so the encoders get it in the width and
    // signedness they take. The narrow form serves the classes with 12-bit operands.
    const auto imm = static_cast<std::uint32_t>(d.immediate);
    const auto imm16 = static_cast<std::uint16_t>(d.immediate);
    switch (d.kind) {
        case C::RowEntry:
            return ROW_ENTRY_WORD;
        case C::Return:
            return RETURN_WORD;
        case C::SyncAll:
            return SYNC_ALL_INSTRUCTION;
        case C::SyncHost:
            return SYNC_HOST_INSTRUCTION;
        case C::EndSync:
            return END_SYNC_WORD;
        case C::BrM:
            return encode_br_m(d.reg).value();
        case C::SetziM:
            return encode_setzi_m(d.reg, imm).value();
        case C::PutSpecial:
            return encode_put_special_m(d.special, d.reg).value();
        case C::AddImmediate:
            // Passes the signed value itself: 0x2223FFFB decodes to -5, which `imm16` would turn
            // into 65531.
            return encode_add_m_immediate(d.data_reg, d.reg, d.immediate).value();
        case C::AndImmediate:
            return encode_and_m_immediate(d.data_reg, d.reg, imm16).value();
        case C::ShlImmediate:
            return encode_shl_m_immediate(d.data_reg, d.reg, imm16).value();
        case C::Brz:
            // Branch and call targets go in as byte addresses, and the encoder does the scaling:
            // target 0x1000 appears in 0x13300400 as 0x400. The send cases below have to divide by
            // four themselves.
            return encode_brz_m_immediate(d.reg, imm).value();
        case C::Call:
            return encode_call_m_immediate(d.reg, imm).value();
        case C::Ld32:
            return encode_ld32_m_immediate(d.data_reg, d.reg, d.delta_reg, imm16).value();
        case C::St32:
            return encode_st32_m_immediate(d.data_reg, d.reg, d.delta_reg, imm16).value();
        case C::Send:
            // Undoes the decoder's conversions, as the word stores the count less one and the
            // address in words. For 0x782A02C3, count 2 and address 0x50160 go back in as 1 and
            // 0x14058.
            return encode_send(d.count - 1, d.direction, d.address / 4).value();
        case C::SendOff:
            return send_off(d.count - 1, d.direction, d.address / 4);
        case C::Delay:
            // `event_field` is the raw field, one less than the delay that is printed, so it goes
            // back without adjustment: 0x40A00086 holds 134 and prints as "delay 135".
            return delay(d.event_field);
        case C::PicDelay:
            return delay_pic(d.event_field, d.b, d.c);
        case C::XpicDelay:
            return delay_xpic(d.event_field, d.b, d.c);
        case C::Unknown:
            break;
    }
    // Reached for `Unknown` and for a kind outside the enumeration. The result then equals the
    // input whatever the decoder did, so comparing it proves nothing; the sweep below checks
    // unknown words another way and skips this function for them.
    return d.word;
}

// Ties a word to the class it must decode to and to its exact printed form. The text is a view, so
// it has to refer to storage that outlives the table, as the string literals below do.
struct ReferenceCase {
    std::uint32_t word;
    C kind;
    std::string_view text;
};

// Words the planners and host programs write, and one of every other class.
constexpr std::array REFERENCE_CASES{
    ReferenceCase{0x41800003, C::RowEntry, "entry"},
    ReferenceCase{0x43A00000, C::Return, "return"},
    ReferenceCase{0x41800007, C::SyncAll, "sync-all"},
    ReferenceCase{0x4180000F, C::SyncHost, "sync-host"},
    ReferenceCase{0x41800000, C::EndSync, "end-sync"},
    ReferenceCase{0x43500000, C::BrM, "br m5"},
    ReferenceCase{0x19800604, C::SetziM, "setzi m8, 0x604"},
    ReferenceCase{0x19800640, C::SetziM, "setzi m8, 0x640"},
    ReferenceCase{0x438080A0, C::PutSpecial, "put $160, m8"},
    ReferenceCase{0x2223FFFB, C::AddImmediate, "add m3, m2, -5"},
    ReferenceCase{0x422300FF, C::AndImmediate, "and m3, m2, 0xFF"},
    ReferenceCase{0x4223A004, C::ShlImmediate, "shl m3, m2, 4"},
    ReferenceCase{0x13300400, C::Brz, "brz m3, 0x1000"},
    ReferenceCase{0x18A00800, C::Call, "call m10, 0x2000"},
    ReferenceCase{0x01213005, C::Ld32, "ld32 m1, m2, m3, 5"},
    ReferenceCase{0x4F213005, C::St32, "st32 m1, m2, m3, 5"},
    ReferenceCase{0x782A02C3, C::Send, "send 2 words from 0x50160 dir 3"},
    ReferenceCase{0x78400001, C::Send, "send 3 words from 0x0 dir 1"},
    ReferenceCase{0x78000002, C::Send, "send 1 word from 0x0 dir 2"},
    ReferenceCase{0x766FC001, C::SendOff, "send-off 4084 words from 0x0 dir 1"},
    ReferenceCase{0x70000002, C::SendOff, "send-off 1 word from 0x0 dir 2"},
    ReferenceCase{0x40A00086, C::Delay, "delay 135"},
    ReferenceCase{0x40A7FFFF, C::Delay, "delay 524288"},
    ReferenceCase{0x61814000, C::PicDelay, "pic-delay 49 receive 0x50000"},
    ReferenceCase{0x61854000, C::PicDelay, "pic-delay 49 receive 0x50000 b"},
    ReferenceCase{0x641C0020, C::XpicDelay, "xpic-delay 113 tile 32"},
    ReferenceCase{0x64008640, C::XpicDelay, "xpic-delay 3 stage constant 1600"},
    ReferenceCase{0x64002000, C::XpicDelay, "xpic-delay 1 tile 0 b"},
    ReferenceCase{0x00000001, C::Unknown, ".word 0x00000001"},
    ReferenceCase{0x00000000, C::Unknown, ".word 0x00000000"},
    ReferenceCase{0xFFFFFFFF, C::Unknown, ".word 0xFFFFFFFF"},
};

// Uses non-fatal expectations, so one run reports each bad table entry instead of stopping at the
// first. Class and text are checked separately because a word can land in the right class and
// still print a wrong operand.
TEST(DecodeTest, ReferenceWordsDecodeToTheirClassAndText) {
    for (const ReferenceCase& c : REFERENCE_CASES) {
        const DecodedInstruction d = decode_instruction(c.word);
        EXPECT_EQ(d.kind, c.kind) << std::hex << c.word << " decoded as " << instruction_class_name(d.kind);
        EXPECT_EQ(to_string(d), c.text) << std::hex << c.word;
        std::ostringstream streamed;
        streamed << std::hex << std::uppercase << d;  // the stream's flags do not change the text
        EXPECT_EQ(streamed.str(), c.text);
        EXPECT_EQ(d.word, c.word);
        EXPECT_EQ(d.advance, instruction_advance(c.word));
    }
}

// Words that share fixed bits with a class but break one of its bits that must be zero,
// or a fixed word's neighbour.
TEST(DecodeTest, NearMissesDecodeAsUnknown) {
    // Each word lies close to a valid one, so a decoder that tests too few fixed bits would accept
    // it. For example, 0x438180A0 is the valid put-special 0x438080A0 with bit 16 also set.
    constexpr std::array<std::uint32_t, 12> near_misses{
        0x41800001,  // another sync zone
        0x41800008,  //
        0x43A00001,  // br_m with low bits set
        0x43A10000,  // br_m with bits 19..16 set
        0x43804000,  // neither br_m nor put-special in bits 15..8
        0x438180A0,  // put-special with bits 19..16 set
        0x42235004,  // bits 15..12 neither and (0) nor shift-left (0xA)
        0x4223F004,  //
        0x13380000,  // brz with bit 19 set
        0x18A80000,  // call with bit 19 set
        0x02000000,  // unused opcode
        0x68000000,  // next to the XPIC delay class
    };
    for (const std::uint32_t word : near_misses) {
        const DecodedInstruction d = decode_instruction(word);
        EXPECT_EQ(d.kind, C::Unknown) << std::hex << word << " decoded as " << to_string(d);
        // The expected value names only `word`, so the remaining members, `advance` included, must
        // hold their default initializers. Operands left behind by a half-matched class would fail
        // here.
        EXPECT_EQ(d, (DecodedInstruction{.word = word})) << "an unknown word sets no other field";
    }
}

// The register sits in bits 23..20, so `br_m(10)` is 0x43A00000, the same word as the return. The
// decoder must pick the more specific class yet still fill in `reg`, and the other registers must
// stay plain branches.
TEST(DecodeTest, ReturnIsBrMOfRegisterTen) {
    EXPECT_EQ(decode_instruction(br_m(10)).kind, C::Return);
    EXPECT_EQ(decode_instruction(br_m(10)).reg, 10);
    for (std::uint8_t reg = 0; reg <= MAX_REGISTER; ++reg) {
        if (reg != 10) {
            // Comparing the whole value, not just `kind` and `reg`, also shows that a branch sets
            // no further operand.
            EXPECT_EQ(decode_instruction(br_m(reg)),
                      (DecodedInstruction{.word = br_m(reg), .kind = C::BrM, .reg = reg}));
        }
    }
}

TEST(DecodeTest, ValueOutsideTheClassesPrintsAsAWord) {
    // The word is a valid return, but the kind is no enumerator. The expected text shows that
    // printing goes by `kind` and falls back to the raw word without decoding it again.
    const DecodedInstruction odd{.word = 0x43A00000, .kind = static_cast<C>(200)};
    EXPECT_EQ(to_string(odd), ".word 0x43A00000");
}

TEST(DecodeTest, EqualityComparesEveryField) {
    // The base must differ from each value assigned below, or a change would be no change. This
    // word is a PIC delay with `b` clear, so setting `kind` to `Delay` or `b` to 1 really alters
    // it.
    const DecodedInstruction base = decode_instruction(0x61814000);
    // One change per field, written as captureless lambdas so that they convert to plain function
    // pointers. A field added to `DecodedInstruction` needs an entry here and a larger array size,
    // or its comparison goes untested.
    const std::array<void (*)(DecodedInstruction&), 14> changes{
        [](DecodedInstruction& d) { d.word ^= 1; },        [](DecodedInstruction& d) { d.kind = C::Delay; },
        [](DecodedInstruction& d) { d.reg = 1; },          [](DecodedInstruction& d) { d.data_reg = 1; },
        [](DecodedInstruction& d) { d.delta_reg = 1; },    [](DecodedInstruction& d) { d.special = 1; },
        [](DecodedInstruction& d) { d.immediate = 1; },    [](DecodedInstruction& d) { d.count = 1; },
        [](DecodedInstruction& d) { d.direction = 1; },    [](DecodedInstruction& d) { d.address = 4; },
        [](DecodedInstruction& d) { d.event_field += 1; }, [](DecodedInstruction& d) { d.b = 1; },
        [](DecodedInstruction& d) { d.c += 1; },           [](DecodedInstruction& d) { d.advance += 1; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Starts from a fresh copy each time, so exactly one field differs and the printed index
        // identifies the one that equality ignores.
        DecodedInstruction changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << "field " << i;
    }
    // The opposite direction: two separate decodings of one word compare equal, so the
    // inequalities above do not come from an operator that rejects everything.
    EXPECT_EQ(decode_instruction(0x61814000), base);
}

TEST(DecodeTest, DecodingIsConstexpr) {
    // These checks run while compiling, so a decoder that stops being usable in constant
    // expressions breaks the build rather than the test run. The last one also covers sign
    // extension: the low half 0xFFFB reads as -5.
    static_assert(decode_instruction(0x782A02C3).count == 2);
    static_assert(decode_instruction(0x782A02C3).address == 0x50160);
    static_assert(decode_instruction(0x641C0020).advance == 113);
    static_assert(decode_instruction(0x2223FFFB).immediate == -5);
    SUCCEED();
}

TEST(DecodeTest, ClassNamesAreDistinctAndOutOfRangeIsUnknown) {
    EXPECT_EQ(instruction_class_name(C::XpicDelay), "xpic_delay");
    EXPECT_EQ(instruction_class_name(C::SendOff), "send_off");
    EXPECT_EQ(instruction_class_name(static_cast<C>(200)), "unknown");
    // Compares each unordered pair once. The bound assumes that the enumerators run upwards from 0
    // without gaps and that `XpicDelay` is the last; one placed after it would escape the check.
    for (int a = 0; a <= static_cast<int>(C::XpicDelay); ++a) {
        for (int b = a + 1; b <= static_cast<int>(C::XpicDelay); ++b) {
            EXPECT_NE(instruction_class_name(static_cast<C>(a)), instruction_class_name(static_cast<C>(b)));
        }
    }
}

// ---------------------------------------------------------------------------
// Round trips: decoding what an encoder built gives back its operands.
// ---------------------------------------------------------------------------

TEST(DecodeRoundTripTest, RegisterWords) {
    for (std::uint8_t reg = 0; reg <= MAX_REGISTER; ++reg) {
        // The immediate fills the low 20 bits. A failed ASSERT inside this lambda returns only
        // from the lambda, so sampling goes on with the next value.
        sample(0xFFFFF, [&](std::uint32_t imm) {
            const DecodedInstruction d = decode_instruction(encode_setzi_m(reg, imm).value());
            ASSERT_EQ(d.kind, C::SetziM);
            ASSERT_EQ(d.reg, reg);
            ASSERT_EQ(d.immediate, static_cast<std::int32_t>(imm));
            // The unchecked builder must agree with the checked encoder. Since the decoded value
            // includes `word`, this compares the words bit for bit.
            EXPECT_EQ(decode_instruction(setzi_m(reg, imm)), d);
        });
        // The counter is wider than the field on purpose: a `std::uint8_t` would wrap from 0xFF to
        // 0 and the loop would not end.
        for (unsigned special = 0; special <= 0xFF; ++special) {
            const auto s = static_cast<std::uint8_t>(special);
            const DecodedInstruction d = decode_instruction(encode_put_special_m(s, reg).value());
            ASSERT_EQ(d.kind, C::PutSpecial);
            ASSERT_EQ(d.special, s);
            ASSERT_EQ(d.reg, reg);
            // The raw builder has register 8 built in, so its word is comparable only in this one
            // pass of the outer loop.
            if (reg == 8) {
                EXPECT_EQ(decode_instruction(put_special_from_m8(s)), d);
            }
        }
        // Targets are byte addresses stored in words. The largest, 0x1FFFFC, is stored as 0x7FFFF,
        // which fills bits 18..0 and leaves bit 19 clear, as both classes require.
        sample(0x1FFFFC, [&](std::uint32_t target) {
            // Samples need not be multiples of four, so the low two bits are dropped before
            // encoding; otherwise the encoder would get targets that the word field cannot hold.
            target &= ~3U;
            const DecodedInstruction brz = decode_instruction(encode_brz_m_immediate(reg, target).value());
            ASSERT_EQ(brz.kind, C::Brz);
            ASSERT_EQ(brz.reg, reg);
            ASSERT_EQ(brz.immediate, static_cast<std::int32_t>(target));
            const DecodedInstruction call = decode_instruction(encode_call_m_immediate(reg, target).value());
            ASSERT_EQ(call.kind, C::Call);
            ASSERT_EQ(call.reg, reg);
            ASSERT_EQ(call.immediate, static_cast<std::int32_t>(target));
        });
    }
}

TEST(DecodeRoundTripTest, TwoRegisterWords) {
    for (std::uint8_t source = 0; source <= MAX_REGISTER; ++source) {
        for (std::uint8_t destination = 0; destination <= MAX_REGISTER; ++destination) {
            for (std::uint16_t imm = 0; imm <= 0xFFF; ++imm) {
                const DecodedInstruction a =
                    decode_instruction(encode_and_m_immediate(destination, source, imm).value());
                ASSERT_EQ(a.kind, C::AndImmediate);
                ASSERT_EQ(a.reg, source);
                ASSERT_EQ(a.data_reg, destination);
                ASSERT_EQ(a.immediate, imm);
                const DecodedInstruction s =
                    decode_instruction(encode_shl_m_immediate(destination, source, imm).value());
                ASSERT_EQ(s.kind, C::ShlImmediate);
                ASSERT_EQ(s.reg, source);
                ASSERT_EQ(s.data_reg, destination);
                ASSERT_EQ(s.immediate, imm);
            }
            sample(0xFFFF, [&](std::uint32_t raw) {
                // Shifts the samples 0..65535 onto the signed range -32768..32767. The sampled
                // powers of two and their predecessors include 0x8000 and 0x7FFF, so 0 and -1, on
                // either side of the sign change, are tried.
                const std::int32_t imm = static_cast<std::int32_t>(raw) - 32768;
                const DecodedInstruction d =
                    decode_instruction(encode_add_m_immediate(destination, source, imm).value());
                ASSERT_EQ(d.kind, C::AddImmediate);
                ASSERT_EQ(d.reg, source);
                ASSERT_EQ(d.data_reg, destination);
                ASSERT_EQ(d.immediate, imm);
            });
        }
    }
}

TEST(DecodeRoundTripTest, MemoryWords) {
    for (std::uint8_t data = 0; data <= MAX_REGISTER; ++data) {
        for (std::uint8_t base = 0; base <= MAX_REGISTER; ++base) {
            for (std::uint8_t delta = 0; delta <= MAX_REGISTER; ++delta) {
                // The 12-bit offset is unsigned. 0x7FF and 0x800 straddle its top bit, so a
                // decoder that sign-extended the field would return -2048 instead of 2048. A few
                // offsets suffice, as the three register loops already multiply the cases.
                for (const std::uint16_t offset : std::array<std::uint16_t, 7>{0, 1, 5, 0x7FF, 0x800, 0xFFE, 0xFFF}) {
                    const DecodedInstruction ld =
                        decode_instruction(encode_ld32_m_immediate(data, base, delta, offset).value());
                    ASSERT_EQ(ld.kind, C::Ld32);
                    ASSERT_EQ(ld.data_reg, data);
                    ASSERT_EQ(ld.reg, base);
                    ASSERT_EQ(ld.delta_reg, delta);
                    ASSERT_EQ(ld.immediate, offset);
                    const DecodedInstruction st =
                        decode_instruction(encode_st32_m_immediate(data, base, delta, offset).value());
                    ASSERT_EQ(st.kind, C::St32);
                    ASSERT_EQ(st.data_reg, data);
                    ASSERT_EQ(st.reg, base);
                    ASSERT_EQ(st.delta_reg, delta);
                    ASSERT_EQ(st.immediate, offset);
                }
            }
        }
    }
}

// Covers both send forms, whose counts are stored less one and whose base addresses are stored in
// words. A plain send has a 6-bit count, so 1 to 64 words, and an 18-bit base.
TEST(DecodeRoundTripTest, SendWords) {
    for (std::uint32_t count_minus_one = 0; count_minus_one <= 63; ++count_minus_one) {
        for (std::uint32_t direction = 0; direction <= 7; ++direction) {
            sample(0x3FFFF, [&](std::uint32_t base) {
                const std::uint32_t word = encode_send(count_minus_one, direction, base).value();
                const DecodedInstruction d = decode_instruction(word);
                ASSERT_EQ(d.kind, C::Send);
                ASSERT_EQ(d.count, count_minus_one + 1);
                ASSERT_EQ(d.direction, direction);
                ASSERT_EQ(d.address, base * 4);
                ASSERT_EQ(d.advance, instruction_advance(word));
            });
        }
    }
    // A continuation send has a 12-bit count and an 11-bit base. The count is split around bit 20:
    // the reference word 0x766FC001 stores 4084 words as 0xFF3, with 0x3F in bits 19..14 and 0x33
    // in bits 26..21. Trying all counts catches halves that are swapped or cut short.
    for (std::uint32_t count_minus_one = 0; count_minus_one <= 4095; ++count_minus_one) {
        for (std::uint32_t direction = 0; direction <= 7; ++direction) {
            for (const std::uint32_t base : {0U, 1U, 0x400U, 0x7FFU}) {
                const std::uint32_t word = send_off(count_minus_one, direction, base);
                const DecodedInstruction d = decode_instruction(word);
                ASSERT_EQ(d.kind, C::SendOff);
                ASSERT_EQ(d.count, count_minus_one + 1);
                ASSERT_EQ(d.direction, direction);
                ASSERT_EQ(d.address, base * 4);
                ASSERT_EQ(d.advance, instruction_advance(word));
            }
        }
    }
}

TEST(DecodeRoundTripTest, DelayWords) {
    // The whole 19-bit field is tried. A stored value of n advances by n + 1, so the longest
    // delay, 0x7FFFF, takes 524288.
    for (std::uint32_t cycles = 0; cycles <= 0x7FFFF; ++cycles) {
        const DecodedInstruction d = decode_instruction(delay(cycles));
        ASSERT_EQ(d.kind, C::Delay);
        ASSERT_EQ(d.event_field, cycles);
        ASSERT_EQ(d.advance, cycles + 1);
    }
    // Fields from the top down are the 7-bit `a`, the single bit `b` and the 18-bit `c`. In
    // 0x61814000 they are 48, 0 and 0x14000, printed as 49 and byte address 0x50000. Only `c` is
    // sampled; the others are tried in full.
    for (std::uint32_t a = 0; a <= 0x7F; ++a) {
        for (std::uint32_t b = 0; b <= 1; ++b) {
            sample(0x3FFFF, [&](std::uint32_t c) {
                const std::uint32_t word = delay_pic(a, b, c);
                const DecodedInstruction d = decode_instruction(word);
                ASSERT_EQ(d.kind, C::PicDelay);
                ASSERT_EQ(d.event_field, a);
                ASSERT_EQ(d.b, b);
                ASSERT_EQ(d.c, c);
                ASSERT_EQ(d.advance, instruction_advance(word));
            });
        }
    }
    for (std::uint32_t a = 0; a <= 0xFFF; ++a) {
        for (std::uint32_t b = 0; b <= 1; ++b) {
            // Picks the ends of the 13-bit field, both sides of its top bit (0xFFF and 0x1000),
            // and the values 32 and 1600, which the reference table prints in two different forms.
            for (const std::uint32_t c : {0U, 1U, 32U, 1600U, 0xFFFU, 0x1000U, 0x1FFFU}) {
                const std::uint32_t word = delay_xpic(a, b, c);
                const DecodedInstruction d = decode_instruction(word);
                ASSERT_EQ(d.kind, C::XpicDelay);
                ASSERT_EQ(d.event_field, a);
                ASSERT_EQ(d.b, b);
                ASSERT_EQ(d.c, c);
                ASSERT_EQ(d.advance, a + 1);
            }
        }
    }
}

// Every opcode byte with many patterns in the other 24 bits: a word decodes as unknown or
// as a class whose encoder gives the word back; its advance is instruction_advance's; the
// timed classes agree with their predicates.
TEST(DecodeSweepTest, EveryDecodedWordReencodesAndAdvancesAsTheLibraryCounts) {
    std::uint64_t state = 0x243F6A8885A308D3ULL;
    // Slot 0 counts words decoded as unknown, slot 1 words that passed the round trip. The totals
    // are checked after the loops.
    std::array<std::uint32_t, 4> known_count{};
    for (std::uint32_t top = 0; top <= 0xFF; ++top) {
        for (int i = 0; i < 8192; ++i) {
            std::uint32_t low = 0;
            // The first 24 patterns set one bit each, so each bit below the opcode byte is tried
            // alone under each opcode.
            if (i < 24) {
                low = std::uint32_t{1} << static_cast<unsigned>(i);
            } else if (i < 48) {
                // Runs of low ones: index 24 gives 0, the bare opcode byte, and index 47 gives
                // 0x7FFFFF.
                low = (std::uint32_t{1} << static_cast<unsigned>(i - 24)) - 1;
            } else {
                // The state carries over from one opcode byte to the next, so each gets different
                // random patterns while the whole sweep stays repeatable.
                state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                // Keeps the top 24 bits of the state, so the pattern cannot reach into the opcode
                // byte joined on below.
                low = static_cast<std::uint32_t>(state >> 40U);
                // Half the random patterns keep bits 19..8 clear or in the put / shift-left
                // forms, where the register-form classes live.
                if (i % 4 == 1) {
                    // Keeps the register in bits 23..20 and the low byte, and clears the bits
                    // between. Purely random patterns would seldom have all twelve of those bits
                    // clear.
                    low &= 0xF000FF;
                } else if (i % 4 == 2) {
                    // Clears bits 19..16 and 11..8 and sets bit 15. Put-special needs 0x80 in bits
                    // 15..8, so of these patterns those with bits 14..12 clear, about one in
                    // eight, have that form.
                    low = (low & 0xF0F0FF) | 0x8000;
                } else if (i % 8 == 3) {
                    // Forces bits 15..12 to 0xA, the shift-left marker, and leaves both registers
                    // and the 12-bit immediate random.
                    low = (low & 0xFF0FFF) | 0xA000;
                }
            }
            const std::uint32_t word = (top << 24U) | low;
            const DecodedInstruction d = decode_instruction(word);
            // Fatal assertions stop the sweep at the first bad word, which keeps one decoder
            // mistake from printing a message for each of a great many words.
            ASSERT_EQ(d.word, word);
            ASSERT_EQ(d.advance, instruction_advance(word)) << std::hex << word;
            // Comparing the two truth values checks both directions: a timed word the decoder
            // misses fails, and so does a word it wrongly claims for the class.
            ASSERT_EQ(d.kind == C::Delay, is_delay(word)) << std::hex << word;
            ASSERT_EQ(d.kind == C::PicDelay, is_pic_delay(word)) << std::hex << word;
            ASSERT_EQ(d.kind == C::XpicDelay, is_xpic_delay(word)) << std::hex << word;
            ASSERT_EQ(d.kind == C::Send, is_send(word)) << std::hex << word;
            ASSERT_EQ(d.kind == C::SendOff, is_send_off(word)) << std::hex << word;
            if (d.kind == C::Unknown) {
                // Stands in for the round trip, which `reencode` would pass trivially here by
                // returning the word itself. The unknown result must carry nothing but the word.
                ASSERT_EQ(d, (DecodedInstruction{.word = word})) << std::hex << word;
                ++known_count[0];
                continue;
            }
            // Bit 20 of a continuation send is outside its fields.
            const std::uint32_t expected = d.kind == C::SendOff ? word & ~0x00100000U : word;
            // The encoder leaves bit 20 of a continuation send clear, so for 0x70100002 the
            // expected word is 0x70000002. The other classes must give back all 32 bits, which
            // shows that the decoder drops none of them silently.
            ASSERT_EQ(reencode(d), expected) << std::hex << word << " decoded as " << to_string(d);
            ++known_count[1];
        }
    }
    // Both outcomes are reached in volume, so neither branch above is vacuous.
    EXPECT_GT(known_count[0], 500000U);
    // The sweep makes 256 * 8192 = 2097152 words, so both bounds leave ample room. A decoder that
    // turned most words into unknown ones would pass the loop's checks on them and be caught by
    // this count.
    EXPECT_GT(known_count[1], 200000U);
}

}  // namespace
}  // namespace vandrel
