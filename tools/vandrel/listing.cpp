/*
 * Turns listed instruction words into JSON. listing_json walks the span in order and appends the
 * object word_json builds for each entry. word_json decodes the raw word again and joins the
 * position and cycles held by the ListedWord with the class, text, advance and operands that come
 * from the decoding. ordered_json prints keys in the order they are inserted, so the order of the
 * statements here is the order of the output.
 */
#include "listing.hpp"

#include "vandrel/encoding.hpp"

namespace vandrel::tool {

namespace {

// The fields of a word's class, named as in DecodedInstruction.
nlohmann::ordered_json fields_json(const DecodedInstruction& d) {
    // Starts as an explicit object: a default-constructed value is null, so a class without
    // operands would print null instead of {}.
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    switch (d.kind) {
        case InstructionClass::Return:
        case InstructionClass::BrM:
            fields["reg"] = d.reg;
            break;
        case InstructionClass::SetziM:
            fields["reg"] = d.reg;
            fields["immediate"] = d.immediate;
            break;
        case InstructionClass::PutSpecial:
            fields["reg"] = d.reg;
            fields["special"] = d.special;
            break;
        case InstructionClass::AddImmediate:
        case InstructionClass::AndImmediate:
        case InstructionClass::ShlImmediate:
            fields["reg"] = d.reg;
            fields["data_reg"] = d.data_reg;
            fields["immediate"] = d.immediate;
            break;
        case InstructionClass::Brz:
        case InstructionClass::Call:
            fields["reg"] = d.reg;
            fields["immediate"] = d.immediate;
            break;
        case InstructionClass::Ld32:
        case InstructionClass::St32:
            fields["reg"] = d.reg;
            fields["data_reg"] = d.data_reg;
            fields["delta_reg"] = d.delta_reg;
            fields["immediate"] = d.immediate;
            break;
        case InstructionClass::Send:
        case InstructionClass::SendOff:
            fields["count"] = d.count;
            fields["direction"] = d.direction;
            fields["address"] = d.address;
            break;
        case InstructionClass::Delay:
            fields["event_field"] = d.event_field;
            break;
        case InstructionClass::PicDelay:
        case InstructionClass::XpicDelay:
            fields["event_field"] = d.event_field;
            fields["b"] = d.b;
            fields["c"] = d.c;
            break;
        // These classes report no operands and leave the object empty. Without a default label, a
        // compiler that warns about unhandled enumerators can point here when a class is added.
        case InstructionClass::Unknown:
        case InstructionClass::RowEntry:
        case InstructionClass::SyncAll:
        case InstructionClass::SyncHost:
        case InstructionClass::EndSync:
            break;
    }
    return fields;
}

}  // namespace

nlohmann::ordered_json word_json(const ListedWord& w) {
    const DecodedInstruction d = decode_instruction(w.word);
    return {
        {"index", w.index},
        {"word", w.word},
        {"hex", hex_word(w.word)},
        {"class", instruction_class_name(d.kind)},
        {"text", instruction_text(d)},
        {"start", w.start},
        {"end", w.end},
        {"advance", d.advance},
        {"fields", fields_json(d)},
    };
}

nlohmann::ordered_json listing_json(std::span<const ListedWord> listed) {
    // An explicit array for the same reason as the object in fields_json: an empty span gives [],
    // not null.
    nlohmann::ordered_json words = nlohmann::ordered_json::array();
    for (const ListedWord& w : listed) {
        words.push_back(word_json(w));
    }
    return words;
}

}  // namespace vandrel::tool
