/*
 * Renders decoded instructions as one-line text and names their classes. Stream output and string
 * conversion both run the same formatter on a local stack buffer, then take exactly the length it
 * returns, so the two forms agree. The formatter switches on the instruction class and reads just
 * the fields that class uses. Anything it has no text for falls through to a raw word.
 */
#include <array>
#include <cstdio>
#include <ostream>
#include <string>

#include "vandrel/encoding.hpp"

namespace vandrel {
namespace {

// The longest text: "xpic-delay 4096 stage constant 1600 b" or ".word 0x12345678"; 64 is ample.
using TextBuffer = std::array<char, 64>;

// Writes the text form into `buffer` and returns its length.
int format_instruction(TextBuffer& buffer, const DecodedInstruction& d) {
    char* text = buffer.data();
    const std::size_t size = buffer.size();
    // Copied to unsigned so that the arguments match %u whatever the width of the fields.
    const unsigned reg = d.reg;
    const unsigned data = d.data_reg;
    const unsigned delta = d.delta_reg;
    // Carries its own leading space, so the formats put %s right after the number and a clear bit
    // leaves no trailing blank.
    const char* b_bit = d.b != 0 ? " b" : "";
    switch (d.kind) {
        case InstructionClass::RowEntry:
            return std::snprintf(text, size, "entry");
        case InstructionClass::Return:
            return std::snprintf(text, size, "return");
        case InstructionClass::SyncAll:
            return std::snprintf(text, size, "sync-all");
        case InstructionClass::SyncHost:
            return std::snprintf(text, size, "sync-host");
        case InstructionClass::EndSync:
            return std::snprintf(text, size, "end-sync");
        case InstructionClass::BrM:
            return std::snprintf(text, size, "br m%u", reg);
        case InstructionClass::SetziM:
            // %X requires an unsigned argument, hence the cast. Immediates printed with %d go
            // through int instead, which keeps their minus sign.
            return std::snprintf(text, size, "setzi m%u, 0x%X", reg, static_cast<unsigned>(d.immediate));
        case InstructionClass::PutSpecial:
            return std::snprintf(text, size, "put $%u, m%u", unsigned{d.special}, reg);
        case InstructionClass::AddImmediate:
            // The data register comes first in the text: data_reg 2, reg 3 and immediate -8 give
            // "add m2, m3, -8".
            return std::snprintf(text, size, "add m%u, m%u, %d", data, reg, int{d.immediate});
        case InstructionClass::AndImmediate:
            return std::snprintf(text, size, "and m%u, m%u, 0x%X", data, reg, static_cast<unsigned>(d.immediate));
        case InstructionClass::ShlImmediate:
            return std::snprintf(text, size, "shl m%u, m%u, %d", data, reg, int{d.immediate});
        case InstructionClass::Brz:
            return std::snprintf(text, size, "brz m%u, 0x%X", reg, static_cast<unsigned>(d.immediate));
        case InstructionClass::Call:
            return std::snprintf(text, size, "call m%u, 0x%X", reg, static_cast<unsigned>(d.immediate));
        case InstructionClass::Ld32:
            // Operand order is data, reg, delta, then the immediate: data_reg 1, reg 4, delta_reg
            // 15 and immediate 2 give "ld32 m1, m4, m15, 2". The store below uses the same order.
            return std::snprintf(text, size, "ld32 m%u, m%u, m%u, %d", data, reg, delta, int{d.immediate});
        case InstructionClass::St32:
            return std::snprintf(text, size, "st32 m%u, m%u, m%u, %d", data, reg, delta, int{d.immediate});
        case InstructionClass::Send:
            return std::snprintf(text, size, "send %u %s from 0x%X dir %u", unsigned{d.count},
                                 d.count == 1 ? "word" : "words", unsigned{d.address}, unsigned{d.direction});
        case InstructionClass::SendOff:
            return std::snprintf(text, size, "send-off %u %s from 0x%X dir %u", unsigned{d.count},
                                 d.count == 1 ? "word" : "words", unsigned{d.address}, unsigned{d.direction});
        case InstructionClass::Delay:
            return std::snprintf(text, size, "delay %u", unsigned{d.advance});
        case InstructionClass::PicDelay:
            // The c field is scaled by 4 for display: advance 3, c 16 and a set b bit give
            // "pic-delay 3 receive 0x40 b".
            return std::snprintf(text, size, "pic-delay %u receive 0x%X%s", unsigned{d.advance}, unsigned{d.c} * 4,
                                 b_bit);
        case InstructionClass::XpicDelay:
            // One value of c is reserved for the stage constant and must be tested first, or it
            // would print as a tile number. Other values, such as 12, print as "tile 12".
            if (d.c == XPIC_STAGE_CONSTANT) {
                return std::snprintf(text, size, "xpic-delay %u stage constant %u%s", unsigned{d.advance},
                                     unsigned{d.c}, b_bit);
            }
            return std::snprintf(text, size, "xpic-delay %u tile %u%s", unsigned{d.advance}, unsigned{d.c}, b_bit);
        // Leaves the switch for the raw form below. With no default label, a compiler can warn
        // when a new enumerator lacks a case.
        case InstructionClass::Unknown:
            break;
    }
    // Also catches a kind outside the enumerators. The word is padded to eight digits, so 0x1F
    // prints as ".word 0x0000001F".
    return std::snprintf(text, size, ".word 0x%08X", unsigned{d.word});
}

}  // namespace

// The views refer to string literals, so they stay valid for the life of the program. These
// underscored names are separate from the hyphenated mnemonics of the formatter; a new class needs
// an entry in both switches.
std::string_view instruction_class_name(InstructionClass kind) noexcept {
    switch (kind) {
        case InstructionClass::Unknown:
            return "unknown";
        case InstructionClass::RowEntry:
            return "row_entry";
        case InstructionClass::Return:
            return "return";
        case InstructionClass::SyncAll:
            return "sync_all";
        case InstructionClass::SyncHost:
            return "sync_host";
        case InstructionClass::EndSync:
            return "end_sync";
        case InstructionClass::BrM:
            return "br_m";
        case InstructionClass::SetziM:
            return "setzi_m";
        case InstructionClass::PutSpecial:
            return "put_special";
        case InstructionClass::AddImmediate:
            return "add_immediate";
        case InstructionClass::AndImmediate:
            return "and_immediate";
        case InstructionClass::ShlImmediate:
            return "shl_immediate";
        case InstructionClass::Brz:
            return "brz";
        case InstructionClass::Call:
            return "call";
        case InstructionClass::Ld32:
            return "ld32";
        case InstructionClass::St32:
            return "st32";
        case InstructionClass::Send:
            return "send";
        case InstructionClass::SendOff:
            return "send_off";
        case InstructionClass::Delay:
            return "delay";
        case InstructionClass::PicDelay:
            return "pic_delay";
        case InstructionClass::XpicDelay:
            return "xpic_delay";
    }
    // Reached by a kind outside the enumerators, which gets the same name as Unknown.
    return "unknown";
}

std::ostream& operator<<(std::ostream& out, const DecodedInstruction& decoded) {
    TextBuffer buffer{};
    // snprintf returns the full length without the terminator, even when it had to truncate. The
    // length is therefore a valid count for the buffer as long as each text stays within 63
    // characters; a longer format needs a larger TextBuffer.
    const int length = format_instruction(buffer, decoded);
    // An unformatted write, so the stream's width, fill and number base do not affect the text.
    return out.write(buffer.data(), length);
}

std::string to_string(const DecodedInstruction& decoded) {
    TextBuffer buffer{};
    const int length = format_instruction(buffer, decoded);
    // Passing the length leaves out the unused tail of the buffer. The cast is needed because
    // braces reject the narrowing from int to size_t.
    return {buffer.data(), static_cast<std::size_t>(length)};
}

}  // namespace vandrel
