// Encoders, raw builders, delay words, event advance and the decoder.
#include <pybind11/operators.h>

#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "vandrel/encoding.hpp"

namespace vandrel::python {

namespace {

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;

// The fields each class of word carries, as DecodedInstruction names them.
std::vector<const char*> fields_of(InstructionClass kind) {
    // Each name must be an attribute bound on DecodedInstruction below, because decoded_repr and
    // the fields property look it up by name and a misspelt one fails only at run time. The order
    // given here is the order both of them show.
    switch (kind) {
        case InstructionClass::Return:
        case InstructionClass::BrM:
            return {"reg"};
        case InstructionClass::SetziM:
        case InstructionClass::Brz:
        // For brz and call the immediate is the branch target as a byte address; for setzi_m it is
        // the constant itself.
        case InstructionClass::Call:
            return {"reg", "immediate"};
        case InstructionClass::PutSpecial:
            return {"reg", "special"};
        case InstructionClass::AddImmediate:
        case InstructionClass::AndImmediate:
        case InstructionClass::ShlImmediate:
            return {"reg", "data_reg", "immediate"};
        // Here reg is the base register, while data_reg is the one loaded or stored.
        case InstructionClass::Ld32:
        case InstructionClass::St32:
            return {"reg", "data_reg", "delta_reg", "immediate"};
        // Sends have no register fields. Their address is in bytes, though the builders take a
        // word address.
        case InstructionClass::Send:
        case InstructionClass::SendOff:
            return {"count", "direction", "address"};
        // A plain delay has one field. The PIC and XPIC forms below use event_field for what their
        // builders call a, and add b and c.
        case InstructionClass::Delay:
            return {"event_field"};
        case InstructionClass::PicDelay:
        case InstructionClass::XpicDelay:
            return {"event_field", "b", "c"};
        // Covers the classes without fields: Unknown, RowEntry, SyncAll, SyncHost and EndSync. The
        // default also keeps the compiler quiet about a new enumerator, so a new class that
        // carries fields needs its own case, or its repr and fields leave them out.
        default:
            return {};
    }
}

// Takes the Python object and not the C++ one, because the fields are read by name through the
// bound properties. The reference d points into the same instance, which self keeps alive during
// the call.
std::string decoded_repr(const py::object& self) {
    const auto& d = self.cast<const DecodedInstruction&>();
    std::string text =
        "DecodedInstruction(word=" + hex(d.word) + ", kind='" + std::string(instruction_class_name(d.kind)) + "'";
    for (const char* field : fields_of(d.kind)) {
        // Copied to a std::string so that the comparison with "address" looks at the characters;
        // on const char* it would compare pointers.
        const std::string name = field;
        const py::object value = self.attr(field);
        // The address alone is shown in hexadecimal, the rest as Python's repr gives them. A send
        // of 2 words reads count=2, direction=3, address=0x50160, whereas the target of a brz
        // appears in decimal.
        text +=
            ", " + name + "=" + (name == "address" ? hex(value.cast<std::uint64_t>()) : std::string(py::repr(value)));
    }
    return text + ", advance=" + std::to_string(d.advance) + ", text='" + to_string(d) + "')";
}

}  // namespace

// The lambdas take Int, whose caster accepts any object, so pybind11 does not reject a wrong type
// itself. The check is made in integer<T>, which names the argument: TypeError for a non-integer,
// OverflowError for one outside the width of T. The string given to integer therefore has to match
// the py::arg name for the message to make sense. The enum and the class are registered before the
// functions that use them, so that signatures show their Python names.
void bind_encoding(py::module_& m) {
    // The constants are converted to Python objects once, when this function runs; rebinding one
    // in Python has no effect on the library.
    m.attr("ROW_ENTRY_WORD") = ROW_ENTRY_WORD;
    m.attr("RETURN_WORD") = RETURN_WORD;
    m.attr("END_SYNC_WORD") = END_SYNC_WORD;
    m.attr("MAX_REGISTER") = MAX_REGISTER;
    m.attr("MAX_DELAY_CYCLES") = MAX_DELAY_CYCLES;
    m.attr("XPIC_STAGE_CONSTANT") = XPIC_STAGE_CONSTANT;
    m.attr("SEND_OPCODE") = SEND_OPCODE;
    m.attr("SEND_OFF_OPCODE") = SEND_OFF_OPCODE;
    m.attr("LONG_OPCODE_MASK") = LONG_OPCODE_MASK;

    // Word classes.
    m.def("is_send", [](Int w) { return is_send(integer<U32>(w, "word")); }, py::arg("word"), "True for a send word.");
    // As with the other class tests, a value that does not fit 32 unsigned bits raises
    // OverflowError and is not answered with False: -1 is an error, 0xFFFFFFFF is a word.
    m.def(
        "is_send_off", [](Int w) { return is_send_off(integer<U32>(w, "word")); }, py::arg("word"),
        "True for a continuation send word.");
    m.def(
        "is_delay", [](Int w) { return is_delay(integer<U32>(w, "word")); }, py::arg("word"),
        "True for a plain delay word.");
    m.def(
        "is_pic_delay", [](Int w) { return is_pic_delay(integer<U32>(w, "word")); }, py::arg("word"),
        "True for a PIC delay word.");
    m.def(
        "is_xpic_delay", [](Int w) { return is_xpic_delay(integer<U32>(w, "word")); }, py::arg("word"),
        "True for an XPIC delay word.");

    // Raw builders: no checks beyond each argument's integer width.
    m.def(
        "br_m", [](Int reg) { return br_m(integer<U8>(reg, "reg")); }, py::arg("reg"),
        "br_m word of a register, unchecked (encode_br_m checks).");
    // Only the widths are enforced, so register 200 reaches the builder while 256 raises
    // OverflowError. encode_setzi_m is the one to use for operands that have not been checked yet.
    m.def(
        "setzi_m", [](Int reg, Int imm) { return setzi_m(integer<U8>(reg, "reg"), integer<U32>(imm, "immediate")); },
        py::arg("reg"), py::arg("immediate"), "setzi_m word, unchecked (encode_setzi_m checks).");
    // The source register is fixed, so there is just the one operand; encode_put_special_m takes
    // the register as well.
    m.def(
        "put_special_from_m8", [](Int special) { return put_special_from_m8(integer<U8>(special, "special")); },
        py::arg("special"), "Put-special word from register m8.");
    // The count is passed less one: 0 means 1 word and 4095 means 4096. Since the fields are
    // masked, 4096 is not refused but wraps to 0, that is, 1 word. The base is a word address, so
    // byte address 0x50160 is passed as 0x14058.
    m.def(
        "send_off",
        [](Int count_minus_one, Int dir, Int base_word) {
            return send_off(integer<U32>(count_minus_one, "count_minus_one"), integer<U32>(dir, "direction"),
                            integer<U32>(base_word, "base_word"));
        },
        py::arg("count_minus_one"), py::arg("direction"), py::arg("base_word"),
        "Continuation send word: 12-bit count - 1, direction, word address (fields masked).");
    // The argument is the raw field, one less than the advance: pass 9 to move the timeline by 10
    // cycles. set_instruction_advance takes the advance itself.
    m.def(
        "delay", [](Int cycles) { return delay(integer<U32>(cycles, "cycles")); }, py::arg("cycles"),
        "Delay word with its 19-bit field set to `cycles` (it advances cycles + 1).");
    // The first argument is read back as event_field after decoding. The last is an 18-bit receive
    // word address, so as with send_off the unit is words, not bytes.
    m.def(
        "delay_pic",
        [](Int a, Int b, Int c) { return delay_pic(integer<U32>(a, "a"), integer<U32>(b, "b"), integer<U32>(c, "c")); },
        py::arg("a"), py::arg("b"), py::arg("c"), "PIC delay word (fields masked).");
    // Here c has only 13 bits, so a value of 8192 is masked to 0. It holds a source tile or the
    // stage constant.
    m.def(
        "delay_xpic",
        [](Int a, Int b, Int c) {
            return delay_xpic(integer<U32>(a, "a"), integer<U32>(b, "b"), integer<U32>(c, "c"));
        },
        py::arg("a"), py::arg("b"), py::arg("c"), "XPIC delay word (fields masked).");

    // Validating encoders: a bad operand raises ExchangeError (kind "Schedule").
    m.def(
        "encode_br_m", [](Int reg) { return value_or_raise(encode_br_m(integer<U8>(reg, "reg"))); }, py::arg("reg"),
        "br_m of register 0..15.");
    // The operands are checked twice, and the two checks raise different types. Register 16 fits 8
    // bits, so the library refuses it and value_or_raise turns that into ExchangeError; register
    // 256 never reaches the library and raises OverflowError. ExchangeError is a ValueError and
    // OverflowError is not, so a caller who wants both must catch both. The encoders below behave
    // alike.
    m.def(
        "encode_setzi_m",
        [](Int reg, Int imm) {
            return value_or_raise(encode_setzi_m(integer<U8>(reg, "reg"), integer<U32>(imm, "immediate")));
        },
        py::arg("reg"), py::arg("immediate"), "setzi_m: register 0..15, immediate 0..0xFFFFF.");
    // The special register comes first and the source register second. Both are 8-bit integers, so
    // swapping them would compile without a warning.
    m.def(
        "encode_put_special_m",
        [](Int special, Int reg) {
            return value_or_raise(encode_put_special_m(integer<U8>(special, "special"), integer<U8>(reg, "reg")));
        },
        py::arg("special"), py::arg("reg"), "Put special register `special` from register 0..15.");
    // The immediate is read as a signed 32-bit integer, wider than the field, so that 40000
    // arrives unchanged and is refused by the library. Read as 16 unsigned bits, negative values
    // could not be passed at all.
    m.def(
        "encode_add_m_immediate",
        [](Int d, Int s, Int imm) {
            return value_or_raise(encode_add_m_immediate(integer<U8>(d, "destination"), integer<U8>(s, "source"),
                                                         integer<std::int32_t>(imm, "immediate")));
        },
        py::arg("destination"), py::arg("source"), py::arg("immediate"),
        "add immediate: registers 0..15, immediate -32768..32767.");
    // The immediate is unsigned, unlike that of add: -1 raises OverflowError, and 0x1000 fits 16
    // bits but is refused by the library.
    m.def(
        "encode_and_m_immediate",
        [](Int d, Int s, Int imm) {
            return value_or_raise(encode_and_m_immediate(integer<U8>(d, "destination"), integer<U8>(s, "source"),
                                                         integer<U16>(imm, "immediate")));
        },
        py::arg("destination"), py::arg("source"), py::arg("immediate"), "and immediate: immediate 0..0xFFF.");
    m.def(
        "encode_shl_m_immediate",
        [](Int d, Int s, Int imm) {
            return value_or_raise(encode_shl_m_immediate(integer<U8>(d, "destination"), integer<U8>(s, "source"),
                                                         integer<U16>(imm, "immediate")));
        },
        py::arg("destination"), py::arg("source"), py::arg("immediate"), "shift-left immediate: 0..0xFFF.");
    // The target is a byte address. The limit of 0x200000 with steps of 4 leaves 0x80000 possible
    // targets, and decoding gives the byte address back as immediate.
    m.def(
        "encode_brz_m_immediate",
        [](Int reg, Int target) {
            return value_or_raise(
                encode_brz_m_immediate(integer<U8>(reg, "reg"), integer<U32>(target, "target_address")));
        },
        py::arg("reg"), py::arg("target_address"), "brz: target a multiple of 4 below 0x200000.");
    // The register is called return_register in Python and in errors, but a decoded call shows it
    // as reg.
    m.def(
        "encode_call_m_immediate",
        [](Int reg, Int target) {
            return value_or_raise(
                encode_call_m_immediate(integer<U8>(reg, "return_register"), integer<U32>(target, "target_address")));
        },
        py::arg("return_register"), py::arg("target_address"), "call: target a multiple of 4 below 0x200000.");
    // The offset counts words: 2 means 8 bytes. The argument names differ from the decoded ones,
    // where destination is data_reg, base is reg and delta is delta_reg.
    m.def(
        "encode_ld32_m_immediate",
        [](Int d, Int base, Int delta, Int offset) {
            return value_or_raise(encode_ld32_m_immediate(integer<U8>(d, "destination"), integer<U8>(base, "base"),
                                                          integer<U8>(delta, "delta"),
                                                          integer<U16>(offset, "word_offset")));
        },
        py::arg("destination"), py::arg("base"), py::arg("delta"), py::arg("word_offset"),
        "ld32 immediate: registers 0..15, word offset 0..0xFFF.");
    // Takes its operands in the order of the ld32 encoder, with the stored register in the place
    // of the destination; it also decodes as data_reg.
    m.def(
        "encode_st32_m_immediate",
        [](Int s, Int base, Int delta, Int offset) {
            return value_or_raise(encode_st32_m_immediate(integer<U8>(s, "source"), integer<U8>(base, "base"),
                                                          integer<U8>(delta, "delta"),
                                                          integer<U16>(offset, "word_offset")));
        },
        py::arg("source"), py::arg("base"), py::arg("delta"), py::arg("word_offset"),
        "st32 immediate: registers 0..15, word offset 0..0xFFF.");
    // A send carries at most 64 words, passed as 63, against 4096 for the continuation form.
    // Values beyond a field are refused here, where send_off masks them.
    m.def(
        "encode_send",
        [](Int count_minus_one, Int dir, Int base_word) {
            return value_or_raise(encode_send(integer<U32>(count_minus_one, "count_minus_one"),
                                              integer<U32>(dir, "direction"), integer<U32>(base_word, "base_word")));
        },
        py::arg("count_minus_one"), py::arg("direction"), py::arg("base_word"),
        "send: count - 1 in 0..63, direction 0..7, word address 0..0x3FFFF.");

    m.def(
        "instruction_advance", [](Int w) { return instruction_advance(integer<U32>(w, "word")); }, py::arg("word"),
        "Cycles the word moves its tile's event timeline (0 for untimed words).");
    // Python ints cannot be changed in place, so changed_word lets the library edit a copy and
    // returns it. The function is passed as a plain pointer and must keep the WordChange
    // signature, noexcept included. A refusal by the library raises ExchangeError.
    m.def(
        "set_instruction_advance",
        [](Int w, Int advance) { return changed_word(w, "word", advance, "advance", &set_instruction_advance); },
        py::arg("word"), py::arg("advance"),
        "The delay word with its advance set to `advance` (the word is returned).");

    // The values are not exported to the module, so Python code writes InstructionClass.Send and
    // names such as Return or Call do not crowd the module's own. An enumerator added to the
    // library has to be listed here to get a name in Python.
    py::enum_<InstructionClass>(m, "InstructionClass", "The class of a decoded word.")
        .value("Unknown", InstructionClass::Unknown)
        .value("RowEntry", InstructionClass::RowEntry)
        .value("Return", InstructionClass::Return)
        .value("SyncAll", InstructionClass::SyncAll)
        .value("SyncHost", InstructionClass::SyncHost)
        .value("EndSync", InstructionClass::EndSync)
        .value("BrM", InstructionClass::BrM)
        .value("SetziM", InstructionClass::SetziM)
        .value("PutSpecial", InstructionClass::PutSpecial)
        .value("AddImmediate", InstructionClass::AddImmediate)
        .value("AndImmediate", InstructionClass::AndImmediate)
        .value("ShlImmediate", InstructionClass::ShlImmediate)
        .value("Brz", InstructionClass::Brz)
        .value("Call", InstructionClass::Call)
        .value("Ld32", InstructionClass::Ld32)
        .value("St32", InstructionClass::St32)
        .value("Send", InstructionClass::Send)
        .value("SendOff", InstructionClass::SendOff)
        .value("Delay", InstructionClass::Delay)
        .value("PicDelay", InstructionClass::PicDelay)
        .value("XpicDelay", InstructionClass::XpicDelay);
    // Gives the lower-case names, such as 'xpic_delay', which differ from the enum's member names,
    // such as XpicDelay. The class_name property and the repr use the same function.
    m.def(
        "instruction_class_name", [](InstructionClass kind) { return std::string(instruction_class_name(kind)); },
        py::arg("kind"), "The class's name: 'row_entry', 'send', 'xpic_delay', ...");

    // No constructor is bound and the properties are read-only, so Python code gets instances from
    // decode_instruction and cannot alter them. All the fields are readable whatever the class of
    // the word; the fields property narrows them to those that mean something for it.
    py::class_<DecodedInstruction>(m, "DecodedInstruction",
                                   "A decoded word: its class, the fields of that class, and its text.")
        .def_readonly("word", &DecodedInstruction::word, "The word decoded.")
        .def_readonly("kind", &DecodedInstruction::kind, "Its class (an InstructionClass).")
        .def_property_readonly(
            "class_name", [](const DecodedInstruction& d) { return std::string(instruction_class_name(d.kind)); },
            "The class's name, as instruction_class_name gives it: 'send', 'delay', ...")
        .def_readonly("reg", &DecodedInstruction::reg,
                      "Bits 23..20: the register of br_m, setzi_m, brz and call (its return register), the source of "
                      "put-special, add, and and shift-left, the base of ld32 and st32 (0 when the class has none).")
        .def_readonly("data_reg", &DecodedInstruction::data_reg,
                      "Bits 19..16: the destination of add, and, shift-left and ld32, the source of st32.")
        .def_readonly("delta_reg", &DecodedInstruction::delta_reg, "Bits 15..12 of ld32 and st32: the delta register.")
        .def_readonly("special", &DecodedInstruction::special, "The special register a put-special writes.")
        .def_readonly("immediate", &DecodedInstruction::immediate,
                      "setzi_m: 0..0xFFFFF; add: -32768..32767 (sign-extended); and, shift-left: 0..0xFFF; ld32, st32: "
                      "the word offset 0..0xFFF; brz, call: the target address in bytes.")
        .def_readonly("count", &DecodedInstruction::count,
                      "Words a send (1..64) or continuation send (1..4096) carries.")
        .def_readonly("direction", &DecodedInstruction::direction,
                      "Direction code of a send or continuation send, 0..7.")
        .def_readonly("address", &DecodedInstruction::address, "Base address in bytes of a send or continuation send.")
        .def_readonly("event_field", &DecodedInstruction::event_field,
                      "Delay: its 19-bit field; PIC and XPIC delay: the `a` field.")
        .def_readonly("b", &DecodedInstruction::b, "PIC and XPIC delay: the `b` bit.")
        .def_readonly("c", &DecodedInstruction::c,
                      "PIC delay: the 18-bit `c` field (a receive word address); XPIC delay: the 13-bit `c` field (a "
                      "source tile, or the stage constant 1600).")
        .def_readonly("advance", &DecodedInstruction::advance,
                      "Cycles the word moves its tile's event timeline: instruction_advance(word).")
        .def_property_readonly(
            "fields",
            [](const py::object& self) {
                // A new dict is built on each access, so changing it does not affect the instance.
                // The values come from the bound properties and are plain numbers: the address
                // that the repr shows as 0x50160 is 328032 here.
                py::dict fields;
                for (const char* name : fields_of(self.cast<const DecodedInstruction&>().kind)) {
                    fields[name] = self.attr(name);
                }
                return fields;
            },
            "The fields of the word's class, by name.")
        .def_property_readonly(
            "text", [](const DecodedInstruction& d) { return to_string(d); },
            "The word as the decoder shows it: 'send 2 words from 0x50160 dir 3'.")
        .def("__str__", [](const DecodedInstruction& d) { return to_string(d); })
        .def("__repr__", &decoded_repr)
        .def(py::self == py::self)
        .def(py::self != py::self);
    // The result is not passed through value_or_raise: a word that fits 32 bits yields an object,
    // and the Unknown class stands for one that was not recognised.
    m.def(
        "decode_instruction", [](Int w) { return decode_instruction(integer<U32>(w, "word")); }, py::arg("word"),
        "Decode one word: its class, fields, advance and text.");
}

}  // namespace vandrel::python
