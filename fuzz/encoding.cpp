// Encoders, raw builders, word classes, the event advance and its rewrite, and the
// error rendering, on arbitrary operands.
#include <cstddef>
#include <cstdint>
#include <string>

#include "byte_source.hpp"
#include "invariants.hpp"
#include "vandrel/encoding.hpp"

namespace {

using fuzz::require;
using fuzz::require_true;

// Every failure renders, and renders without a line break.
void check_error(const vandrel::ExchangeError& error) {
    // The line break matters because callers print the text as a single line.
    const std::string text = vandrel::to_string(error);
    require_true(!text.empty() && text.find('\n') == std::string::npos, "to_string", "bad error rendering");
}

// Sends each refusal through check_error, so that every encoder case also exercises the error
// text. A true result means the caller may dereference the value.
template <class Encoded>
bool succeeded(const Encoded& encoded) {
    if (!encoded) {
        check_error(encoded.error());
        return false;
    }
    return true;
}

void fuzz_classes(std::uint32_t word) {
    // Each predicate counts as 0 or 1, so the sum is the number of classes that claim the word. A
    // sum of 2 would make its advance ambiguous.
    const int classes = int{vandrel::is_send(word)} + int{vandrel::is_send_off(word)} + int{vandrel::is_delay(word)} +
                        int{vandrel::is_pic_delay(word)} + int{vandrel::is_xpic_delay(word)};
    require_true(classes <= 1, "word classes", "a word falls in two classes");
    // Zero is free to mean untimed because the timed words store their count minus one: a stored 0
    // advances by 1.
    require_true((classes == 0) == (vandrel::instruction_advance(word) == 0), "instruction_advance",
                 "a word advances if and only if it is timed");
    // The decoder agrees with the predicates and the advance, and every word has a one-line text.
    const vandrel::DecodedInstruction decoded = vandrel::decode_instruction(word);
    using Class = vandrel::InstructionClass;
    require_true(decoded.word == word && decoded.advance == vandrel::instruction_advance(word), "decode_instruction",
                 "word or advance differs");
    // Five separate equivalences, so a wrong kind fails twice: for the class it names and for the
    // class it misses. A word of no class must decode to none of the five.
    require_true((decoded.kind == Class::Send) == vandrel::is_send(word) &&
                     (decoded.kind == Class::SendOff) == vandrel::is_send_off(word) &&
                     (decoded.kind == Class::Delay) == vandrel::is_delay(word) &&
                     (decoded.kind == Class::PicDelay) == vandrel::is_pic_delay(word) &&
                     (decoded.kind == Class::XpicDelay) == vandrel::is_xpic_delay(word),
                 "decode_instruction", "class differs from the word-class predicates");
    const std::string text = vandrel::to_string(decoded);
    require_true(!text.empty() && text.find('\n') == std::string::npos, "to_string", "bad instruction text");
}

// Runs one operation. The common operands are drawn before the selector, so each case starts from
// the same decoding and draws only its extra operands afterwards.
void fuzz_one(fuzz::ByteSource& in) {
    const auto reg = in.take<std::uint8_t>();
    const auto other = in.take<std::uint8_t>();
    const auto third = in.take<std::uint8_t>();
    const std::uint32_t value = in.take_u32_near_edges();
    // Leaves out the third register, which only the load and store case uses.
    const bool registers_valid = reg <= vandrel::MAX_REGISTER && other <= vandrel::MAX_REGISTER;

    switch (in.take<std::uint8_t>() % 14) {
        case 0: {
            const auto word = vandrel::encode_br_m(reg);
            // Checked in both directions: refusing a valid register is as much a failure as
            // accepting a bad one.
            require_true(word.has_value() == (reg <= vandrel::MAX_REGISTER), "encode_br_m", "wrong verdict");
            if (succeeded(word)) {
                require_true(*word == vandrel::br_m(reg), "encode_br_m", "differs from br_m");
            }
            break;
        }
        case 1: {
            const auto word = vandrel::encode_setzi_m(reg, value);
            if (succeeded(word)) {
                // Checked one way only: an accepted value must fit 20 bits, while a refusal is
                // merely rendered.
                require_true(*word == vandrel::setzi_m(reg, value) && value <= 0xFFFFF, "encode_setzi_m", "bad word");
            }
            break;
        }
        case 2: {
            const auto word = vandrel::encode_put_special_m(other, reg);
            // The special register comes first and the source register second. The fixed builder
            // it is compared with has register 8 built in, so other sources have no counterpart
            // here.
            if (succeeded(word) && reg == 8) {
                require_true(*word == vandrel::put_special_from_m8(other), "encode_put_special_m", "bad word");
            }
            break;
        }
        case 3: {
            // Reads the same bits as signed, so large values become small negative ones:
            // 0xFFFFFFFF is -1, and 0xFFFF8000 is -32768, the lowest immediate allowed.
            const auto immediate = static_cast<std::int32_t>(value);
            const auto word = vandrel::encode_add_m_immediate(reg, other, immediate);
            if (succeeded(word)) {
                require_true(registers_valid && immediate >= -32768 && immediate <= 32767, "encode_add_m_immediate",
                             "accepted a bad operand");
            }
            break;
        }
        case 4: {
            const auto word = vandrel::encode_and_m_immediate(reg, other, static_cast<std::uint16_t>(value));
            // Judged on the value after the cut to 16 bits, as the encoder sees it: 0x10005
            // arrives as 5 and must be accepted when the registers are valid.
            require_true(word.has_value() == (registers_valid && static_cast<std::uint16_t>(value) <= 0xFFF),
                         "encode_and_m_immediate", "wrong verdict");
            (void)succeeded(word);
            break;
        }
        case 5: {
            const auto word = vandrel::encode_shl_m_immediate(reg, other, static_cast<std::uint16_t>(value));
            // The limit is the 12-bit field, not the width of a register, so a shift by 100 must
            // be accepted.
            require_true(word.has_value() == (registers_valid && static_cast<std::uint16_t>(value) <= 0xFFF),
                         "encode_shl_m_immediate", "wrong verdict");
            (void)succeeded(word);
            break;
        }
        case 6: {
            const auto word = vandrel::encode_brz_m_immediate(reg, value);
            if (succeeded(word)) {
                // Targets are byte addresses of whole words, so the highest one that can pass is
                // 0x1FFFFC.
                require_true(value % 4 == 0 && value < 0x200000, "encode_brz_m_immediate", "accepted a bad target");
            }
            break;
        }
        case 7: {
            const auto word = vandrel::encode_call_m_immediate(reg, value);
            if (succeeded(word)) {
                require_true(value % 4 == 0 && value < 0x200000, "encode_call_m_immediate", "accepted a bad target");
            }
            break;
        }
        case 8: {
            const auto offset = static_cast<std::uint16_t>(value);
            const auto load = vandrel::encode_ld32_m_immediate(reg, other, third, offset);
            const auto store = vandrel::encode_st32_m_immediate(reg, other, third, offset);
            // Both get the same operands and must agree on whether these are valid. The words must
            // still differ, or a store could stand in for a load.
            require_true(load.has_value() == store.has_value(), "encode_ld32/st32", "different verdicts");
            if (succeeded(load) && succeeded(store)) {
                require_true(*load != *store && vandrel::instruction_advance(*load) == 0, "encode_ld32/st32",
                             "bad words");
            }
            break;
        }
        case 9: {
            // A whole byte, although the field holds 3 bits. If 9 were accepted it would read back
            // as 1 and fail the check below.
            const std::uint32_t direction = in.take<std::uint8_t>();
            const std::uint32_t count_minus_one = in.take<std::uint8_t>();
            const auto word = vandrel::encode_send(count_minus_one, direction, value);
            if (succeeded(word)) {
                // Each field is read back from the word on its own: a count operand of 63 must
                // advance by 64, and the address must return unchanged from above the 3 direction
                // bits.
                require_true(vandrel::is_send(*word) && vandrel::instruction_advance(*word) == count_minus_one + 1 &&
                                 (*word & 7U) == direction &&
                                 ((*word & vandrel::detail::SEND_ADDRESS_FIELD) >> 3U) == value,
                             "encode_send", "fields do not read back");
            }
            break;
        }
        case 10: {
            const std::uint32_t count_minus_one = in.take<std::uint32_t>();
            const std::uint32_t word = vandrel::send_off(count_minus_one, in.take<std::uint32_t>(), value);
            // This raw builder gives no verdict: it keeps the low 12 bits of the count, so 0x1005
            // counts as 5 and advances by 6.
            require_true(
                vandrel::is_send_off(word) && vandrel::instruction_advance(word) == (count_minus_one & 0xFFFU) + 1,
                "send_off", "advance does not read back");
            break;
        }
        case 11: {
            // One value feeds three fields of 19, 7 and 12 bits. With 0x80 the plain and XPIC
            // delays advance by 129, while the PIC delay keeps 0 and advances by 1.
            const std::uint32_t delay = vandrel::delay(value);
            const std::uint32_t pic = vandrel::delay_pic(value, in.take<std::uint32_t>(), in.take<std::uint32_t>());
            const std::uint32_t xpic = vandrel::delay_xpic(value, in.take<std::uint32_t>(), in.take<std::uint32_t>());
            require_true(vandrel::is_delay(delay) && vandrel::instruction_advance(delay) == (value & 0x7FFFFU) + 1,
                         "delay", "bad delay word");
            require_true(vandrel::is_pic_delay(pic) && vandrel::instruction_advance(pic) == (value & 0x7FU) + 1,
                         "delay_pic", "bad PIC delay word");
            require_true(vandrel::is_xpic_delay(xpic) && vandrel::instruction_advance(xpic) == (value & 0xFFFU) + 1,
                         "delay_xpic", "bad XPIC delay word");
            break;
        }
        case 12: {
            const std::uint32_t word = in.take_instruction();
            require(invariants::set_instruction_advance(word, value), "set_instruction_advance");
            // The check above returns only a message, so the edit is repeated on a copy to get at
            // its error and render it.
            std::uint32_t edited = word;
            if (const auto status = vandrel::set_instruction_advance(edited, value); !status) {
                check_error(status.error());
            }
            break;
        }
        default:
            // Selector 13, the only one left over.
            fuzz_classes(in.take_instruction());
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteSource in(data, size);
    // Each round takes at least one byte, so the loop ends. The last operation may run out midway
    // and continue on zeros.
    while (!in.empty()) {
        fuzz_one(in);
    }
    return 0;
}
