// Instruction encoding: the error type, the result aliases, the instruction
// encoders and raw builders, the delay words and the event advance of a word.
#pragma once

#include "vandrel/standard.hpp"  // before anything that needs C++23

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <limits>
#include <string>
#include <string_view>
#include <variant>

/// Everything vandrel offers: the encoders, the exchange planners, the host transfer
/// programs and the diagnostic events.
namespace vandrel {

// ---------------------------------------------------------------------------
// Error type
// ---------------------------------------------------------------------------

/// The one error type of the library. A tagged value with eight variants, in
/// this order: Tile, DuplicateTile, Count, ReceiverSet, Schedule,
/// PlanOffsetRange, Address, HostPacket. Copying it never allocates: the
/// Schedule message is a view of static text, compared by content.
class ExchangeError {
public:
    /// A logical tile number that the topology does not hold.
    struct Tile {
        std::uint16_t tile;                                                    ///< the logical tile number
        friend constexpr bool operator==(const Tile&, const Tile&) = default;  ///< Equal when every field is equal.
    };
    /// A point-to-point transfer names one tile as both sender and receiver.
    struct DuplicateTile {
        friend constexpr bool operator==(const DuplicateTile&,
                                         const DuplicateTile&) = default;  ///< Equal when every field is equal.
    };
    /// A transfer word count outside the accepted range.
    struct Count {
        std::uint32_t count;                                                     ///< the word count asked for
        friend constexpr bool operator==(const Count&, const Count&) = default;  ///< Equal when every field is equal.
    };
    /// A multicast receiver list that is empty, repeats a tile (the sender
    /// included) or names a tile outside the topology.
    struct ReceiverSet {
        friend constexpr bool operator==(const ReceiverSet&,
                                         const ReceiverSet&) = default;  ///< Equal when every field is equal.
    };
    /// An operand, row layout or timing that cannot be encoded or scheduled.
    /// `message` always views one of the library's fixed texts.
    struct Schedule {
        std::string_view message;  ///< one of the texts in vandrel::messages
        friend constexpr bool operator==(const Schedule&,
                                         const Schedule&) = default;  ///< Equal when every field is equal.
    };
    /// A row cannot absorb a time offset: `cycles` was asked for, `maximum`
    /// is the largest offset its free slots can hold.
    struct PlanOffsetRange {
        std::uint32_t cycles;   ///< the offset asked for
        std::uint32_t maximum;  ///< the largest offset the row's free slots hold
        friend constexpr bool operator==(const PlanOffsetRange&,
                                         const PlanOffsetRange&) = default;  ///< Equal when every field is equal.
    };
    /// A byte address that is misaligned, out of range for its field, or has
    /// no word in the row to receive it.
    struct Address {
        std::uint32_t address;  ///< the byte address given
        friend constexpr bool operator==(const Address&,
                                         const Address&) = default;  ///< Equal when every field is equal.
    };
    /// A host packet or host program request that the host formats cannot express.
    struct HostPacket {
        friend constexpr bool operator==(const HostPacket&,
                                         const HostPacket&) = default;  ///< Equal when every field is equal.
    };

    /// The payload: one of the structs above.
    using Value = std::variant<Tile, DuplicateTile, Count, ReceiverSet, Schedule, PlanOffsetRange, Address, HostPacket>;

    /// The variant tag, in declaration order.
    enum class Kind : std::uint8_t {
        Tile,
        DuplicateTile,
        Count,
        ReceiverSet,
        Schedule,
        PlanOffsetRange,
        Address,
        HostPacket,
    };

    // Implicit from every variant, so that `return std::unexpected(ExchangeError::Count{n})`
    // and `error == ExchangeError::Tile{5}` read naturally.
    /// @name Construction
    /// An error holds one payload, and converts implicitly from each.
    ///@{

    /// Wraps a payload; implicit, so that `return ExchangeError::Count{n};` works.
    constexpr ExchangeError(Tile v) noexcept : value_(v) {}
    constexpr ExchangeError(DuplicateTile v) noexcept : value_(v) {}
    constexpr ExchangeError(Count v) noexcept : value_(v) {}
    constexpr ExchangeError(ReceiverSet v) noexcept : value_(v) {}
    constexpr ExchangeError(Schedule v) noexcept : value_(v) {}
    constexpr ExchangeError(PlanOffsetRange v) noexcept : value_(v) {}
    constexpr ExchangeError(Address v) noexcept : value_(v) {}
    constexpr ExchangeError(HostPacket v) noexcept : value_(v) {}
    ///@}

    /// Which payload the error holds.
    [[nodiscard]] constexpr Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
    /// The payload itself, for `std::visit`.
    [[nodiscard]] constexpr const Value& value() const noexcept { return value_; }

    /// The payload when the error is variant `T`, otherwise null.
    template <class T>
    [[nodiscard]] constexpr const T* get_if() const noexcept {
        return std::get_if<T>(&value_);
    }

    /// Same variant and equal payloads; Schedule messages compare by content.
    friend constexpr bool operator==(const ExchangeError&,
                                     const ExchangeError&) = default;  ///< Equal when every field is equal.

private:
    Value value_;
};

/// The one-line rendering: `Tile(5)`, `DuplicateTile`,
/// `Schedule("send instruction operand")`,
/// `PlanOffsetRange { cycles: 524289, maximum: 524288 }`. A double quote or a
/// backslash inside a Schedule message is escaped with a backslash.
std::ostream& operator<<(std::ostream& out, const ExchangeError& error);
/// The rendering of `operator<<`, as a string.
[[nodiscard]] std::string to_string(const ExchangeError& error);

/// A value or exactly one error.
template <class T>
using Result = std::expected<T, ExchangeError>;
/// The result of an in-place operation: nothing, or exactly one error.
using Status = std::expected<void, ExchangeError>;

namespace detail {
[[nodiscard]] constexpr std::unexpected<ExchangeError> fail(ExchangeError error) noexcept {
    return std::unexpected<ExchangeError>(error);
}
[[nodiscard]] constexpr std::unexpected<ExchangeError> schedule(std::string_view message) noexcept {
    return std::unexpected<ExchangeError>(ExchangeError::Schedule{message});
}
}  // namespace detail

/// Every Schedule message text of the library: compare an error's
/// `ExchangeError::Schedule::message` with these.
namespace messages {
/// @name Schedule messages
/// The text of an `ExchangeError::Schedule`; each operation's documentation says when it
/// reports which.
///@{

/// A Schedule message text.
inline constexpr std::string_view BRANCH_REGISTER = "branch register";
inline constexpr std::string_view SETZI_OPERAND = "setzi operand";
inline constexpr std::string_view PUT_SOURCE_REGISTER = "put source register";
inline constexpr std::string_view ADD_IMMEDIATE_OPERAND = "add immediate operand";
inline constexpr std::string_view ADD_REGISTER_OPERAND = "add register operand";
inline constexpr std::string_view AND_OPERAND = "and operand";
inline constexpr std::string_view SHIFT_LEFT_OPERAND = "shift-left operand";
inline constexpr std::string_view BRZ_OPERAND = "brz operand";
inline constexpr std::string_view CALL_OPERAND = "call operand";
inline constexpr std::string_view LD32_OPERAND = "ld32 operand";
inline constexpr std::string_view ST32_OPERAND = "st32 operand";
inline constexpr std::string_view SEND_INSTRUCTION_OPERAND = "send instruction operand";
inline constexpr std::string_view ZERO_EVENT_ADVANCE = "zero event advance";
inline constexpr std::string_view DELAY_ADVANCE_OVERFLOW = "delay advance overflow";
inline constexpr std::string_view PIC_DELAY_ADVANCE_OVERFLOW = "PIC delay advance overflow";
inline constexpr std::string_view XPIC_DELAY_ADVANCE_OVERFLOW = "XPIC delay advance overflow";
inline constexpr std::string_view FIRST_EVENT_NOT_DELAY = "first scheduled event is not a delay";
inline constexpr std::string_view PLAN_EVENT_HORIZON_OVERFLOW = "plan event horizon overflow";
inline constexpr std::string_view EXCHANGE_ROW_ENTRY = "exchange row entry";
inline constexpr std::string_view EXCHANGE_ROW_RETURN = "exchange row return";
inline constexpr std::string_view EXCHANGE_ROW_OFFSET_OVERFLOW = "exchange row offset overflow";
inline constexpr std::string_view OVERLAPPING_ROLES = "overlapping tile exchange roles";
inline constexpr std::string_view HORIZON_PRECEDES_EVENTS = "plan horizon precedes tile events";
inline constexpr std::string_view SENDER_DELAY = "sender delay";
inline constexpr std::string_view MULTICAST_START_CYCLE = "multicast start cycle";
inline constexpr std::string_view MULTICAST_RECEIVE_CYCLE = "multicast receive cycle";
inline constexpr std::string_view PLAN_OFFSET_ENTRY = "plan offset entry";
inline constexpr std::string_view PLAN_OFFSET_RETURN = "plan offset return";
inline constexpr std::string_view POINT_RECEIVER_PATCH_INDEX = "point receiver patch index";
inline constexpr std::string_view HOST_TARGET_OPERATION_RETURN = "host target operation return";
inline constexpr std::string_view LOCAL_HOST_OPERATION_PREFIX = "local host operation prefix";
inline constexpr std::string_view LOCAL_HOST_OPERATION_RETURN = "local host operation return";
///@}
}  // namespace messages

// ---------------------------------------------------------------------------
// Fixed words and word classes
// ---------------------------------------------------------------------------

/// The five opcode bits 31..27 that identify the two send forms.
inline constexpr std::uint32_t LONG_OPCODE_MASK = 0xF8000000;
/// A word is a send word exactly when (word & LONG_OPCODE_MASK) == SEND_OPCODE.
inline constexpr std::uint32_t SEND_OPCODE = 0x78000000;
/// Opcode bits of the continuation send word.
inline constexpr std::uint32_t SEND_OFF_OPCODE = 0x70000000;

/// First word of every exchange row; never copied into a built program.
inline constexpr std::uint32_t ROW_ENTRY_WORD = 0x41800003;
/// `br_m(10)`: the last word of every row, program and host operation.
inline constexpr std::uint32_t RETURN_WORD = 0x43A00000;
/// Next to last word of every host target program.
inline constexpr std::uint32_t END_SYNC_WORD = 0x41800000;

/// Register numbers run 0..15.
inline constexpr std::uint8_t MAX_REGISTER = 15;

namespace detail {
// Layout of the register fields shared by most words: bits 23..20 and 19..16.
inline constexpr unsigned HIGH_REGISTER_SHIFT = 20;
inline constexpr unsigned LOW_REGISTER_SHIFT = 16;
inline constexpr unsigned DELTA_SHIFT = 12;

// The two entry syncs of host operations; host.hpp names them SYNC_ALL_INSTRUCTION and
// SYNC_HOST_INSTRUCTION, and the decoder recognises them here.
inline constexpr std::uint32_t SYNC_ALL_WORD = 0x41800007;
inline constexpr std::uint32_t SYNC_HOST_WORD = 0x4180000F;

inline constexpr std::uint32_t BR_M_BITS = 0x43000000;
inline constexpr std::uint32_t SETZI_M_BITS = 0x19000000;
inline constexpr std::uint32_t PUT_SPECIAL_BITS = 0x43008000;
inline constexpr std::uint32_t ADD_IMMEDIATE_BITS = 0x22000000;
inline constexpr std::uint32_t AND_IMMEDIATE_BITS = 0x42000000;
inline constexpr std::uint32_t SHL_IMMEDIATE_BITS = 0x4200A000;
inline constexpr std::uint32_t BRZ_IMMEDIATE_BITS = 0x13000000;
inline constexpr std::uint32_t CALL_IMMEDIATE_BITS = 0x18000000;
inline constexpr std::uint32_t LD32_IMMEDIATE_BITS = 0x01000000;
inline constexpr std::uint32_t ST32_IMMEDIATE_BITS = 0x4F000000;

inline constexpr std::uint32_t SETZI_IMMEDIATE_MAX = 0xFFFFF;
inline constexpr std::uint32_t TWELVE_BIT_MAX = 0xFFF;
inline constexpr std::uint32_t BRANCH_TARGET_LIMIT = 0x200000;  // exclusive, bytes

// send: 26..21 count_minus_one | 20..3 base_word | 2..0 direction
inline constexpr unsigned SEND_COUNT_SHIFT = 21;
inline constexpr unsigned SEND_BASE_SHIFT = 3;
inline constexpr std::uint32_t SEND_COUNT_MAX = 63;
inline constexpr std::uint32_t SEND_BASE_MAX = 0x3FFFF;
inline constexpr std::uint32_t DIRECTION_MASK = 0x7;
inline constexpr std::uint32_t SEND_COUNT_FIELD = 0x3F;
/// Bits 3..20 of a send word: its base word address.
inline constexpr std::uint32_t SEND_ADDRESS_FIELD = 0x001FFFF8;

// send_off: 26..21 count bits 5..0 | 19..14 count bits 11..6 | 13..3 base | 2..0 direction
inline constexpr unsigned SEND_OFF_HIGH_COUNT_SHIFT = 14;
inline constexpr std::uint32_t SEND_OFF_BASE_MASK = 0x7FF;

// delay: 31..19 fixed | 18..0 event field
inline constexpr std::uint32_t DELAY_BITS = 0x40A00000;
inline constexpr std::uint32_t DELAY_CLASS_MASK = 0xFFF80000;
inline constexpr std::uint32_t DELAY_FIELD_MAX = 0x7FFFF;

// PIC delay: 31..26 = 011000 | 25..19 a | 18 b | 17..0 c
inline constexpr std::uint32_t PIC_DELAY_BITS = 0x60000000;
inline constexpr unsigned PIC_A_SHIFT = 19;
inline constexpr std::uint32_t PIC_A_FIELD = 0x03F80000;
inline constexpr std::uint32_t PIC_B_FIELD = 0x00040000;
inline constexpr std::uint32_t PIC_C_FIELD = 0x0003FFFF;
inline constexpr std::uint32_t PIC_A_MAX = 0x7F;

// XPIC delay: 31..26 = 011001 | 25..14 a | 13 b | 12..0 c
inline constexpr std::uint32_t XPIC_DELAY_BITS = 0x64000000;
inline constexpr unsigned XPIC_A_SHIFT = 14;
inline constexpr std::uint32_t XPIC_A_FIELD = 0x03FFC000;
inline constexpr std::uint32_t XPIC_B_FIELD = 0x00002000;
inline constexpr std::uint32_t XPIC_C_FIELD = 0x00001FFF;
inline constexpr std::uint32_t XPIC_A_MAX = 0xFFF;

inline constexpr std::uint32_t PIC_CLASS_MASK = 0xFC000000;

[[nodiscard]] constexpr bool is_register(std::uint8_t reg) noexcept { return reg <= MAX_REGISTER; }
}  // namespace detail

/// The longest wait one delay word can hold, in cycles (field 0x7FFFF).
inline constexpr std::uint32_t MAX_DELAY_CYCLES = 0x80000;

/// A send word (opcode bits 27..31 = 0x78000000); a continuation send is not one.
[[nodiscard]] constexpr bool is_send(std::uint32_t word) noexcept { return (word & LONG_OPCODE_MASK) == SEND_OPCODE; }
/// A continuation send word (opcode bits 27..31 = 0x70000000).
[[nodiscard]] constexpr bool is_send_off(std::uint32_t word) noexcept {
    return (word & LONG_OPCODE_MASK) == SEND_OFF_OPCODE;
}
/// A plain delay word (bits 19..31 = 0x40A00000).
[[nodiscard]] constexpr bool is_delay(std::uint32_t word) noexcept {
    return (word & detail::DELAY_CLASS_MASK) == detail::DELAY_BITS;
}
/// A PIC delay word (bits 26..31 = 0x60000000).
[[nodiscard]] constexpr bool is_pic_delay(std::uint32_t word) noexcept {
    return (word & detail::PIC_CLASS_MASK) == detail::PIC_DELAY_BITS;
}
/// An XPIC delay word (bits 26..31 = 0x64000000).
[[nodiscard]] constexpr bool is_xpic_delay(std::uint32_t word) noexcept {
    return (word & detail::PIC_CLASS_MASK) == detail::XPIC_DELAY_BITS;
}

// ---------------------------------------------------------------------------
// Raw builders: operands are placed as given; the caller guarantees their range.
// ---------------------------------------------------------------------------

/// br_m: 0x43000000 | reg << 20. No masking.
[[nodiscard]] constexpr std::uint32_t br_m(std::uint8_t reg) noexcept {
    return detail::BR_M_BITS | (std::uint32_t{reg} << detail::HIGH_REGISTER_SHIFT);
}

/// setzi_m: 0x19000000 | reg << 20 | immediate. No masking.
[[nodiscard]] constexpr std::uint32_t setzi_m(std::uint8_t reg, std::uint32_t immediate) noexcept {
    return detail::SETZI_M_BITS | (std::uint32_t{reg} << detail::HIGH_REGISTER_SHIFT) | immediate;
}

/// The put-special word with source register 8: writes m8 to special register `special`.
[[nodiscard]] constexpr std::uint32_t put_special_from_m8(std::uint8_t special) noexcept {
    return detail::PUT_SPECIAL_BITS | (std::uint32_t{8} << detail::HIGH_REGISTER_SHIFT) | special;
}

/// The continuation send word, carrying 1 to 4096 words.
/// Layout: 31..27 = 01110 | 26..21 count bits 5..0 | 20 = 0 | 19..14 count bits 11..6
///         | 13..3 base_word (11 bits) | 2..0 direction. Every field is masked.
[[nodiscard]] constexpr std::uint32_t send_off(std::uint32_t count_minus_one, std::uint32_t direction,
                                               std::uint32_t base_word) noexcept {
    return SEND_OFF_OPCODE | ((count_minus_one & detail::SEND_COUNT_FIELD) << detail::SEND_COUNT_SHIFT) |
           (((count_minus_one >> 6) & detail::SEND_COUNT_FIELD) << detail::SEND_OFF_HIGH_COUNT_SHIFT) |
           ((base_word & detail::SEND_OFF_BASE_MASK) << detail::SEND_BASE_SHIFT) | (direction & detail::DIRECTION_MASK);
}

// ---------------------------------------------------------------------------
// Validating encoders: every operand is tested; none is masked.
// ---------------------------------------------------------------------------

/// br_m. Layout: 0x43 | 23..20 reg. Error: Schedule "branch register" for reg > 15.
[[nodiscard]] constexpr Result<std::uint32_t> encode_br_m(std::uint8_t reg) noexcept {
    if (!detail::is_register(reg)) {
        return detail::schedule(messages::BRANCH_REGISTER);
    }
    return br_m(reg);
}

/// setzi_m. Layout: 0x19 | 23..20 reg | 19..0 immediate (zero-extended).
/// Error: Schedule "setzi operand" for reg > 15 or immediate > 0xFFFFF.
[[nodiscard]] constexpr Result<std::uint32_t> encode_setzi_m(std::uint8_t reg, std::uint32_t immediate) noexcept {
    if (!detail::is_register(reg) || immediate > detail::SETZI_IMMEDIATE_MAX) {
        return detail::schedule(messages::SETZI_OPERAND);
    }
    return setzi_m(reg, immediate);
}

/// put special: 0x43 | 23..20 source reg | 19..16 = 0 | 15..8 = 0x80 | 7..0 special.
/// Every special number is accepted. Error: Schedule "put source register" for reg > 15.
[[nodiscard]] constexpr Result<std::uint32_t> encode_put_special_m(std::uint8_t special, std::uint8_t reg) noexcept {
    if (!detail::is_register(reg)) {
        return detail::schedule(messages::PUT_SOURCE_REGISTER);
    }
    return detail::PUT_SPECIAL_BITS | (std::uint32_t{reg} << detail::HIGH_REGISTER_SHIFT) | special;
}

/// add immediate: 0x22 | 23..20 source | 19..16 destination | 15..0 immediate (two's complement).
/// The immediate is tested first ("add immediate operand", outside -32768..32767),
/// then the registers ("add register operand").
[[nodiscard]] constexpr Result<std::uint32_t> encode_add_m_immediate(std::uint8_t destination, std::uint8_t source,
                                                                     std::int32_t immediate) noexcept {
    if (immediate < std::numeric_limits<std::int16_t>::min() || immediate > std::numeric_limits<std::int16_t>::max()) {
        return detail::schedule(messages::ADD_IMMEDIATE_OPERAND);
    }
    if (!detail::is_register(destination) || !detail::is_register(source)) {
        return detail::schedule(messages::ADD_REGISTER_OPERAND);
    }
    const auto low_half = static_cast<std::uint16_t>(immediate);
    return detail::ADD_IMMEDIATE_BITS | (std::uint32_t{source} << detail::HIGH_REGISTER_SHIFT) |
           (std::uint32_t{destination} << detail::LOW_REGISTER_SHIFT) | low_half;
}

/// and immediate: 0x42 | 23..20 source | 19..16 destination | 15..12 = 0 | 11..0 immediate.
/// Error: Schedule "and operand" for a register > 15 or immediate > 0xFFF.
[[nodiscard]] constexpr Result<std::uint32_t> encode_and_m_immediate(std::uint8_t destination, std::uint8_t source,
                                                                     std::uint16_t immediate) noexcept {
    if (!detail::is_register(destination) || !detail::is_register(source) || immediate > detail::TWELVE_BIT_MAX) {
        return detail::schedule(messages::AND_OPERAND);
    }
    return detail::AND_IMMEDIATE_BITS | (std::uint32_t{source} << detail::HIGH_REGISTER_SHIFT) |
           (std::uint32_t{destination} << detail::LOW_REGISTER_SHIFT) | immediate;
}

/// shift-left immediate: 0x42 | 23..20 source | 19..16 destination | 15..12 = 0xA | 11..0 immediate.
/// Error: Schedule "shift-left operand" for a register > 15 or immediate > 0xFFF.
[[nodiscard]] constexpr Result<std::uint32_t> encode_shl_m_immediate(std::uint8_t destination, std::uint8_t source,
                                                                     std::uint16_t immediate) noexcept {
    if (!detail::is_register(destination) || !detail::is_register(source) || immediate > detail::TWELVE_BIT_MAX) {
        return detail::schedule(messages::SHIFT_LEFT_OPERAND);
    }
    return detail::SHL_IMMEDIATE_BITS | (std::uint32_t{source} << detail::HIGH_REGISTER_SHIFT) |
           (std::uint32_t{destination} << detail::LOW_REGISTER_SHIFT) | immediate;
}

namespace detail {
[[nodiscard]] constexpr bool is_branch_target(std::uint32_t target_address) noexcept {
    return target_address % 4 == 0 && target_address < BRANCH_TARGET_LIMIT;
}
}  // namespace detail

/// brz immediate: 0x13 | 23..20 reg | 19 = 0 | 18..0 target_address / 4.
/// Error: Schedule "brz operand" for reg > 15, a target not a multiple of 4, or at or above 0x200000.
[[nodiscard]] constexpr Result<std::uint32_t> encode_brz_m_immediate(std::uint8_t reg,
                                                                     std::uint32_t target_address) noexcept {
    if (!detail::is_register(reg) || !detail::is_branch_target(target_address)) {
        return detail::schedule(messages::BRZ_OPERAND);
    }
    return detail::BRZ_IMMEDIATE_BITS | (std::uint32_t{reg} << detail::HIGH_REGISTER_SHIFT) | (target_address / 4);
}

/// call immediate: 0x18 | 23..20 return register | 19 = 0 | 18..0 target_address / 4.
/// Error: Schedule "call operand" for a register > 15, a target not a multiple of 4, or at or
/// above 0x200000.
[[nodiscard]] constexpr Result<std::uint32_t> encode_call_m_immediate(std::uint8_t return_register,
                                                                      std::uint32_t target_address) noexcept {
    if (!detail::is_register(return_register) || !detail::is_branch_target(target_address)) {
        return detail::schedule(messages::CALL_OPERAND);
    }
    return detail::CALL_IMMEDIATE_BITS | (std::uint32_t{return_register} << detail::HIGH_REGISTER_SHIFT) |
           (target_address / 4);
}

namespace detail {
[[nodiscard]] constexpr std::uint32_t memory_word(std::uint32_t fixed, std::uint8_t base, std::uint8_t data,
                                                  std::uint8_t delta, std::uint16_t word_offset) noexcept {
    return fixed | (std::uint32_t{base} << HIGH_REGISTER_SHIFT) | (std::uint32_t{data} << LOW_REGISTER_SHIFT) |
           (std::uint32_t{delta} << DELTA_SHIFT) | word_offset;
}
[[nodiscard]] constexpr bool memory_operands_valid(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                                   std::uint16_t word_offset) noexcept {
    return is_register(a) && is_register(b) && is_register(c) && word_offset <= TWELVE_BIT_MAX;
}
}  // namespace detail

/// ld32 immediate: 0x01 | 23..20 base | 19..16 destination | 15..12 delta | 11..0 word offset.
/// Error: Schedule "ld32 operand" for a register > 15 or word offset > 0xFFF.
[[nodiscard]] constexpr Result<std::uint32_t> encode_ld32_m_immediate(std::uint8_t destination, std::uint8_t base,
                                                                      std::uint8_t delta,
                                                                      std::uint16_t word_offset) noexcept {
    if (!detail::memory_operands_valid(destination, base, delta, word_offset)) {
        return detail::schedule(messages::LD32_OPERAND);
    }
    return detail::memory_word(detail::LD32_IMMEDIATE_BITS, base, destination, delta, word_offset);
}

/// st32 immediate: 0x4F | 23..20 base | 19..16 source | 15..12 delta | 11..0 word offset.
/// Error: Schedule "st32 operand" for a register > 15 or word offset > 0xFFF.
[[nodiscard]] constexpr Result<std::uint32_t> encode_st32_m_immediate(std::uint8_t source, std::uint8_t base,
                                                                      std::uint8_t delta,
                                                                      std::uint16_t word_offset) noexcept {
    if (!detail::memory_operands_valid(source, base, delta, word_offset)) {
        return detail::schedule(messages::ST32_OPERAND);
    }
    return detail::memory_word(detail::ST32_IMMEDIATE_BITS, base, source, delta, word_offset);
}

namespace detail {
// The send word of operands already known to fit their fields (count_minus_one <= 63,
// direction <= 7, base_word <= 0x3FFFF); encode_send checks them first.
[[nodiscard]] constexpr std::uint32_t send_word(std::uint32_t count_minus_one, std::uint32_t direction,
                                                std::uint32_t base_word) noexcept {
    return SEND_OPCODE | (count_minus_one << SEND_COUNT_SHIFT) | (base_word << SEND_BASE_SHIFT) | direction;
}
}  // namespace detail

/// send: 31..27 = 01111 | 26..21 count_minus_one | 20..3 base_word | 2..0 direction.
/// Carries count_minus_one + 1 words (1 to 64) from word address base_word.
/// Error: Schedule "send instruction operand" for count_minus_one > 63, direction > 7 or
/// base_word > 0x3FFFF.
[[nodiscard]] constexpr Result<std::uint32_t> encode_send(std::uint32_t count_minus_one, std::uint32_t direction,
                                                          std::uint32_t base_word) noexcept {
    if (count_minus_one > detail::SEND_COUNT_MAX || direction > detail::DIRECTION_MASK ||
        base_word > detail::SEND_BASE_MAX) {
        return detail::schedule(messages::SEND_INSTRUCTION_OPERAND);
    }
    return detail::send_word(count_minus_one, direction, base_word);
}

// ---------------------------------------------------------------------------
// Delay words and event advance
// ---------------------------------------------------------------------------

/// Plain delay: 0x40A00000 | (cycles & 0x7FFFF). Advances cycles + 1 (1 to 0x80000).
[[nodiscard]] constexpr std::uint32_t delay(std::uint32_t cycles) noexcept {
    return detail::DELAY_BITS | (cycles & detail::DELAY_FIELD_MAX);
}

/// PIC delay: 0x60000000 | 25..19 a | 18 b | 17..0 c. Every field masked. Advances a + 1.
[[nodiscard]] constexpr std::uint32_t delay_pic(std::uint32_t a, std::uint32_t b, std::uint32_t c) noexcept {
    return detail::PIC_DELAY_BITS | ((a << detail::PIC_A_SHIFT) & detail::PIC_A_FIELD) |
           ((b << 18) & detail::PIC_B_FIELD) | (c & detail::PIC_C_FIELD);
}

/// XPIC delay: 0x64000000 | 25..14 a | 13 b | 12..0 c. Every field masked. Advances a + 1.
[[nodiscard]] constexpr std::uint32_t delay_xpic(std::uint32_t a, std::uint32_t b, std::uint32_t c) noexcept {
    return detail::XPIC_DELAY_BITS | ((a << detail::XPIC_A_SHIFT) & detail::XPIC_A_FIELD) |
           ((b << 13) & detail::XPIC_B_FIELD) | (c & detail::XPIC_C_FIELD);
}

/// The number of cycles by which a word moves its tile along the exchange event
/// timeline: delay, PIC delay, XPIC delay, send_off and send advance; every other word 0.
[[nodiscard]] constexpr std::uint32_t instruction_advance(std::uint32_t instruction) noexcept {
    if (is_delay(instruction)) {
        return (instruction & detail::DELAY_FIELD_MAX) + 1;
    }
    if (is_pic_delay(instruction)) {
        return ((instruction & detail::PIC_A_FIELD) >> detail::PIC_A_SHIFT) + 1;
    }
    if (is_xpic_delay(instruction)) {
        return ((instruction & detail::XPIC_A_FIELD) >> detail::XPIC_A_SHIFT) + 1;
    }
    if (is_send_off(instruction)) {
        const std::uint32_t low = (instruction >> detail::SEND_COUNT_SHIFT) & detail::SEND_COUNT_FIELD;
        const std::uint32_t high = (instruction >> detail::SEND_OFF_HIGH_COUNT_SHIFT) & detail::SEND_COUNT_FIELD;
        return ((high << 6) | low) + 1;
    }
    if (is_send(instruction)) {
        return ((instruction >> detail::SEND_COUNT_SHIFT) & detail::SEND_COUNT_FIELD) + 1;
    }
    return 0;
}

/// Rewrites the event field of a delay, PIC-delay or XPIC-delay word so that it
/// advances `advance` cycles; the `b` and `c` fields are kept. Errors, in this order:
/// "zero event advance" (advance 0, whatever the word), "delay advance overflow"
/// (above 0x80000), "PIC delay advance overflow" (above 128), "XPIC delay advance
/// overflow" (above 4096), "first scheduled event is not a delay" (any other word,
/// the send forms included). On an error the word is left unchanged.
[[nodiscard]] constexpr Status set_instruction_advance(std::uint32_t& instruction, std::uint32_t advance) noexcept {
    if (advance == 0) {
        return detail::schedule(messages::ZERO_EVENT_ADVANCE);
    }
    const std::uint32_t field = advance - 1;
    if (is_delay(instruction)) {
        if (field > detail::DELAY_FIELD_MAX) {
            return detail::schedule(messages::DELAY_ADVANCE_OVERFLOW);
        }
        instruction = (instruction & ~detail::DELAY_FIELD_MAX) | field;
        return {};
    }
    if (is_pic_delay(instruction)) {
        if (field > detail::PIC_A_MAX) {
            return detail::schedule(messages::PIC_DELAY_ADVANCE_OVERFLOW);
        }
        instruction = (instruction & ~detail::PIC_A_FIELD) | (field << detail::PIC_A_SHIFT);
        return {};
    }
    if (is_xpic_delay(instruction)) {
        if (field > detail::XPIC_A_MAX) {
            return detail::schedule(messages::XPIC_DELAY_ADVANCE_OVERFLOW);
        }
        instruction = (instruction & ~detail::XPIC_A_FIELD) | (field << detail::XPIC_A_SHIFT);
        return {};
    }
    return detail::schedule(messages::FIRST_EVENT_NOT_DELAY);
}

// ---------------------------------------------------------------------------
// Decoder
// ---------------------------------------------------------------------------

/// The class of an instruction word, as `decode_instruction` recognises it.
enum class InstructionClass : std::uint8_t {
    Unknown,       ///< a word none of the classes below holds
    RowEntry,      ///< ROW_ENTRY_WORD
    Return,        ///< RETURN_WORD (br_m of register 10)
    SyncAll,       ///< the entry sync of a host target operation, 0x41800007
    SyncHost,      ///< the entry sync of an xreq operation, 0x4180000F
    EndSync,       ///< END_SYNC_WORD
    BrM,           ///< br_m of any register but 10
    SetziM,        ///< setzi_m
    PutSpecial,    ///< put special register from a register
    AddImmediate,  ///< add immediate
    AndImmediate,  ///< and immediate
    ShlImmediate,  ///< shift-left immediate
    Brz,           ///< brz immediate
    Call,          ///< call immediate
    Ld32,          ///< ld32 immediate
    St32,          ///< st32 immediate
    Send,          ///< send
    SendOff,       ///< continuation send
    Delay,         ///< plain delay
    PicDelay,      ///< PIC delay
    XpicDelay,     ///< XPIC delay
};

/// The lower-case name of a class, as the JSON output of the command-line tool spells it:
/// `unknown`, `row_entry`, `return`, `sync_all`, `sync_host`, `end_sync`, `br_m`, `setzi_m`,
/// `put_special`, `add_immediate`, `and_immediate`, `shl_immediate`, `brz`, `call`, `ld32`,
/// `st32`, `send`, `send_off`, `delay`, `pic_delay`, `xpic_delay`; `unknown` also for a value
/// no enumerator names.
[[nodiscard]] std::string_view instruction_class_name(InstructionClass kind) noexcept;

/// The value the planners' receiver rows put in an XPIC delay's `c` field for a stage that
/// names no source tile (every stage after the first); above every C600 physical tile number.
inline constexpr std::uint32_t XPIC_STAGE_CONSTANT = 1600;

/// An instruction word taken apart. Only the fields of its class are set; the others are 0.
struct DecodedInstruction {
    std::uint32_t word = 0;                             ///< the word decoded
    InstructionClass kind = InstructionClass::Unknown;  ///< its class
    /// Bits 23..20: the register of br_m, setzi_m, brz and call (its return register), the
    /// source of put-special, add, and and shift-left, the base of ld32 and st32.
    std::uint8_t reg = 0;
    /// Bits 19..16: the destination of add, and, shift-left and ld32, the source of st32.
    std::uint8_t data_reg = 0;
    std::uint8_t delta_reg = 0;  ///< bits 15..12 of ld32 and st32: the delta register
    std::uint8_t special = 0;    ///< the special register a put-special writes
    /// setzi_m: 0..0xFFFFF; add: -32768..32767 (sign-extended); and, shift-left: 0..0xFFF;
    /// ld32, st32: the word offset 0..0xFFF; brz, call: the target address in bytes.
    std::int32_t immediate = 0;
    std::uint32_t count = 0;        ///< words a send (1..64) or continuation send (1..4096) carries
    std::uint8_t direction = 0;     ///< direction code of a send or continuation send, 0..7
    std::uint32_t address = 0;      ///< base address in bytes of a send or continuation send
    std::uint32_t event_field = 0;  ///< delay: its 19-bit field; PIC, XPIC delay: the `a` field
    std::uint8_t b = 0;             ///< PIC, XPIC delay: the `b` bit
    /// PIC delay: the 18-bit `c` field (a receive word address); XPIC delay: the 13-bit `c`
    /// field (a source tile, or the stage constant 1600).
    std::uint32_t c = 0;
    std::uint32_t advance = 0;  ///< cycles the word moves its tile's event timeline: instruction_advance(word)
    bool operator==(const DecodedInstruction&) const = default;  ///< Equal when every field is equal.
};

/// Takes a word apart. The fixed words (entry, return, the sync words) are recognised
/// first, then the classes by their fixed bits; a word that matches none, or whose bits
/// that must be zero are not, is `Unknown` with only `word` set. The timed classes are
/// those of `is_delay`, `is_pic_delay`, `is_xpic_delay`, `is_send_off` and `is_send`, so
/// `advance` always equals `instruction_advance(word)`; bit 20 of a continuation send,
/// which its layout leaves 0, is not read, as `instruction_advance` does not read it.
[[nodiscard]] constexpr DecodedInstruction decode_instruction(std::uint32_t word) noexcept {
    using detail::HIGH_REGISTER_SHIFT;
    using detail::LOW_REGISTER_SHIFT;
    constexpr std::uint32_t opcode_mask = 0xFF000000;  // bits 31..24 of the register-form words
    constexpr std::uint32_t register_field = 0xF;
    constexpr std::uint32_t branch_bit = 0x00080000;  // bit 19 of brz and call, always 0
    constexpr std::uint32_t branch_target_field = 0x7FFFF;
    constexpr std::uint32_t twelve_bit_form = 0x0000F000;  // bits 15..12 of and / shift-left
    constexpr std::uint32_t shl_form = 0x0000A000;
    constexpr std::uint32_t put_form_mask = 0x000FFF00;  // bits 19..8 of br_m and put-special
    constexpr std::uint32_t put_form = 0x00008000;

    DecodedInstruction decoded;
    decoded.word = word;
    decoded.advance = instruction_advance(word);
    const auto high_register = static_cast<std::uint8_t>((word >> HIGH_REGISTER_SHIFT) & register_field);
    const auto low_register = static_cast<std::uint8_t>((word >> LOW_REGISTER_SHIFT) & register_field);
    const auto twelve_bits = static_cast<std::int32_t>(word & detail::TWELVE_BIT_MAX);
    const auto set = [&decoded](InstructionClass kind) noexcept {
        decoded.kind = kind;
        return decoded;
    };

    switch (word) {
        case ROW_ENTRY_WORD:
            return set(InstructionClass::RowEntry);
        case RETURN_WORD:
            decoded.reg = high_register;
            return set(InstructionClass::Return);
        case detail::SYNC_ALL_WORD:
            return set(InstructionClass::SyncAll);
        case detail::SYNC_HOST_WORD:
            return set(InstructionClass::SyncHost);
        case END_SYNC_WORD:
            return set(InstructionClass::EndSync);
        default:
            break;
    }
    if (is_delay(word)) {
        decoded.event_field = word & detail::DELAY_FIELD_MAX;
        return set(InstructionClass::Delay);
    }
    if (is_pic_delay(word)) {
        decoded.event_field = (word & detail::PIC_A_FIELD) >> detail::PIC_A_SHIFT;
        decoded.b = (word & detail::PIC_B_FIELD) != 0 ? 1 : 0;
        decoded.c = word & detail::PIC_C_FIELD;
        return set(InstructionClass::PicDelay);
    }
    if (is_xpic_delay(word)) {
        decoded.event_field = (word & detail::XPIC_A_FIELD) >> detail::XPIC_A_SHIFT;
        decoded.b = (word & detail::XPIC_B_FIELD) != 0 ? 1 : 0;
        decoded.c = word & detail::XPIC_C_FIELD;
        return set(InstructionClass::XpicDelay);
    }
    if (is_send(word)) {
        decoded.count = ((word >> detail::SEND_COUNT_SHIFT) & detail::SEND_COUNT_FIELD) + 1;
        decoded.direction = static_cast<std::uint8_t>(word & detail::DIRECTION_MASK);
        decoded.address = ((word & detail::SEND_ADDRESS_FIELD) >> detail::SEND_BASE_SHIFT) * 4;
        return set(InstructionClass::Send);
    }
    if (is_send_off(word)) {
        decoded.count = decoded.advance;
        decoded.direction = static_cast<std::uint8_t>(word & detail::DIRECTION_MASK);
        decoded.address = ((word >> detail::SEND_BASE_SHIFT) & detail::SEND_OFF_BASE_MASK) * 4;
        return set(InstructionClass::SendOff);
    }
    switch (word & opcode_mask) {
        case detail::BR_M_BITS:
            if ((word & put_form_mask) == 0 && (word & 0xFF) == 0) {
                decoded.reg = high_register;
                return set(InstructionClass::BrM);
            }
            if ((word & put_form_mask) == put_form) {
                decoded.reg = high_register;
                decoded.special = static_cast<std::uint8_t>(word & 0xFF);
                return set(InstructionClass::PutSpecial);
            }
            break;
        case detail::SETZI_M_BITS:
            decoded.reg = high_register;
            decoded.immediate = static_cast<std::int32_t>(word & detail::SETZI_IMMEDIATE_MAX);
            return set(InstructionClass::SetziM);
        case detail::ADD_IMMEDIATE_BITS:
            decoded.reg = high_register;
            decoded.data_reg = low_register;
            decoded.immediate = static_cast<std::int16_t>(static_cast<std::uint16_t>(word & 0xFFFF));
            return set(InstructionClass::AddImmediate);
        case detail::AND_IMMEDIATE_BITS:
            if ((word & twelve_bit_form) == 0 || (word & twelve_bit_form) == shl_form) {
                decoded.reg = high_register;
                decoded.data_reg = low_register;
                decoded.immediate = twelve_bits;
                return set((word & twelve_bit_form) == 0 ? InstructionClass::AndImmediate
                                                         : InstructionClass::ShlImmediate);
            }
            break;
        case detail::BRZ_IMMEDIATE_BITS:
        case detail::CALL_IMMEDIATE_BITS:
            if ((word & branch_bit) == 0) {
                decoded.reg = high_register;
                decoded.immediate = static_cast<std::int32_t>((word & branch_target_field) * 4);
                return set((word & opcode_mask) == detail::BRZ_IMMEDIATE_BITS ? InstructionClass::Brz
                                                                              : InstructionClass::Call);
            }
            break;
        case detail::LD32_IMMEDIATE_BITS:
        case detail::ST32_IMMEDIATE_BITS:
            decoded.reg = high_register;
            decoded.data_reg = low_register;
            decoded.delta_reg = static_cast<std::uint8_t>((word >> detail::DELTA_SHIFT) & register_field);
            decoded.immediate = twelve_bits;
            return set((word & opcode_mask) == detail::LD32_IMMEDIATE_BITS ? InstructionClass::Ld32
                                                                           : InstructionClass::St32);
        default:
            break;
    }
    return decoded;
}

/// The one-line text form of a decoded word: `entry`, `return`, `sync-all`, `sync-host`,
/// `end-sync`, `br m5`, `setzi m8, 0x604`, `put $160, m8`, `add m3, m2, -5` (destination,
/// source, immediate), `and m3, m2, 0xFF`, `shl m3, m2, 4`, `brz m3, 0x1000`,
/// `call m10, 0x2000`, `ld32 m1, m2, m3, 5` and `st32 m1, m2, m3, 5` (data, base, delta,
/// word offset), `send 2 words from 0x50160 dir 3`, `send-off 4096 words from 0x0 dir 3`,
/// `delay 135`, `pic-delay 52 receive 0x50000` (`c` as a byte address), `xpic-delay 113 tile
/// 32`, `xpic-delay 3 stage constant 1600` (`c` equal to `XPIC_STAGE_CONSTANT`; delays name
/// the cycles they advance; a set `b` bit adds ` b`), and `.word 0x1234ABCD` for an unknown
/// word. Hexadecimal digits are upper case.
std::ostream& operator<<(std::ostream& out, const DecodedInstruction& decoded);
/// The text form of `operator<<`, as a string.
[[nodiscard]] std::string to_string(const DecodedInstruction& decoded);

}  // namespace vandrel
