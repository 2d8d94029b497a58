// Tile exchange planning: the C600 tile table, route timing, the point-to-point
// and multicast planners, row patches and the program builder.
#pragma once

#include "vandrel/standard.hpp"  // before anything that needs C++23

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vandrel/encoding.hpp"

namespace vandrel {

/// The nine words of one exchange row: the part of one exchange that one tile executes.
/// An executable row holds ROW_ENTRY_WORD in slot 0, its body, RETURN_WORD and zeros.
using ExchangeRow = std::array<std::uint32_t, 9>;

/// Tiles of the processor on a C600 card.
inline constexpr std::size_t C600_TILE_COUNT = 1472;
/// Largest word count of one transfer: the receiver's count - 53 then fills the
/// XPIC delay's 12-bit field.
inline constexpr std::uint32_t MAX_TRANSFER_WORDS = 4148;

// ---------------------------------------------------------------------------
// Tile mapping
// ---------------------------------------------------------------------------

/// The C600 mapping of a logical tile number to its physical tile number
/// (row * 64 + column + 2 * lane). Total, but meaningful only for 0..1471.
[[nodiscard]] constexpr std::uint16_t c600_logical_to_physical(std::uint16_t logical) noexcept {
    const unsigned pair = logical >> 1U;
    const unsigned lane = logical & 1U;
    const unsigned block = pair / 23;
    unsigned row = pair % 23;
    if ((block & 1U) != 0) {
        row = 22 - row;  // odd blocks run their rows the other way
    }
    const unsigned column = (block >> 1U) * 4 + (block & 1U);
    return static_cast<std::uint16_t>(row * 64 + column + lane * 2);
}

struct Plan;
struct MulticastPlan;

namespace detail {
/// The mux time of every ordered pair of logical tiles of a topology, sender-major: what
/// the multicast planner looks up for each receiver. Built once per process for the C600
/// and shared by every Topology (1472 x 1472 bytes).
struct MuxTimeTable;
}  // namespace detail

/// The table from logical to physical tile numbers, and the planners that read it.
/// Immutable once built: any number of threads may plan with one instance at once.
class Topology {
public:
    /// The 1472-entry C600 table. The first call in a process also builds the mux time of
    /// every pair of tiles (about 2 MiB, a few milliseconds), which every Topology then
    /// shares; later calls copy only the 1472-entry table.
    [[nodiscard]] static Topology c600();

    /// Number of logical tiles in the table (1472 for the C600).
    [[nodiscard]] std::size_t tile_count() const noexcept { return logical_to_physical_.size(); }

    /// Physical tile number of `logical`, or `Tile(logical)` when the table does not hold it.
    [[nodiscard]] Result<std::uint16_t> physical(std::uint16_t logical) const noexcept {
        if (logical >= logical_to_physical_.size()) {
            return detail::fail(ExchangeError::Tile{logical});
        }
        return logical_to_physical_[logical];
    }

    /// Entry n is the physical tile number of logical tile n.
    [[nodiscard]] std::span<const std::uint16_t> logical_to_physical() const noexcept { return logical_to_physical_; }

    /// Plans a transfer of `count` words (1 to 4148) between two logical tiles: the
    /// sender's row and the receiver's patchable row (patch index 1 in slot 0).
    /// Errors, in this order: `Count(count)`; `DuplicateTile` (equal tiles, tested before
    /// either is looked up); `Tile(sender_logical)`; `Tile(receiver_logical)`;
    /// Schedule "sender delay" (a start delay outside -1..524287, not reachable on the C600).
    /// Allocates nothing. Emits the debug event "assembled point-to-point exchange".
    [[nodiscard]] Result<Plan> point_to_point(std::uint16_t sender_logical, std::uint16_t receiver_logical,
                                              std::uint32_t count) const;

    /// Plans a transfer of `count` words from one tile to every tile of
    /// `receiver_logical`, on one schedule started `schedule_offset` cycles after the
    /// earliest start. Receiver rows come in the order of the list and are directly
    /// executable, with the default receive address 0x50000. Errors, in this order:
    /// `Count(count)`; `Tile(sender_logical)`; `ReceiverSet` (empty list, a tile named
    /// twice or equal to the sender, a tile outside the table); Schedule "multicast start
    /// cycle" (start cycle past 4095 or past the 32-bit range); Schedule "multicast receive
    /// cycle" (a receive cycle past 4095). Allocates the receiver rows once. Emits the
    /// debug event "assembled multicast exchange".
    [[nodiscard]] Result<MulticastPlan> multicast(std::uint16_t sender_logical,
                                                  std::span<const std::uint16_t> receiver_logical, std::uint32_t count,
                                                  std::uint32_t schedule_offset) const;

private:
    Topology(std::vector<std::uint16_t> table, std::shared_ptr<const detail::MuxTimeTable> mux_times) noexcept
        : logical_to_physical_(std::move(table)), mux_times_(std::move(mux_times)) {}

    std::vector<std::uint16_t> logical_to_physical_;
    std::shared_ptr<const detail::MuxTimeTable> mux_times_;
};

// ---------------------------------------------------------------------------
// Route timing, on physical tile numbers (only bits 0..10 are read)
// ---------------------------------------------------------------------------

/// Signed distance along the exchange from `source` to `destination`; never 0.
/// Within -47..47 over distinct C600 tiles.
[[nodiscard]] std::int32_t route_displacement(std::uint32_t source, std::uint32_t destination) noexcept;
/// Direction code of a send from `source` to `destination`: 1 when the displacement is
/// positive, otherwise 2.
[[nodiscard]] std::uint32_t direction(std::uint32_t source, std::uint32_t destination) noexcept;
/// Cycles from a send at `source` until `destination`'s exchange multiplexer must select
/// it; may be negative. Within -78..112 over distinct C600 tiles.
[[nodiscard]] std::int32_t time_to_mux(std::uint32_t source, std::uint32_t destination) noexcept;

// ---------------------------------------------------------------------------
// Plans
// ---------------------------------------------------------------------------

/// Nothing for 1 <= count <= 4148, otherwise `Count(count)`.
[[nodiscard]] constexpr Status validate_count(std::uint32_t count) noexcept {
    if (count == 0 || count > MAX_TRANSFER_WORDS) {
        return detail::fail(ExchangeError::Count{count});
    }
    return {};
}

/// A point-to-point plan: the sender row and the receiver row in its patchable form.
struct Plan {
    ExchangeRow sender;    ///< the sending tile's row
    ExchangeRow receiver;  ///< the receiving tile's row, patch index in slot 0 (see finalize_point_receiver)
    bool operator==(const Plan&) const = default;  ///< Equal when every field is equal.
};
/// `Plan { sender: [w0, ..., w8], receiver: [w0, ..., w8] }`, words in decimal.
std::ostream& operator<<(std::ostream& out, const Plan& plan);

/// A multicast plan: the sender row and one row per receiver, in the order given.
struct MulticastPlan {
    ExchangeRow sender;                                     ///< the sending tile's row
    std::vector<ExchangeRow> receivers;                     ///< one executable row per receiver, in the order given
    bool operator==(const MulticastPlan&) const = default;  ///< Equal when every field is equal.
};
/// `MulticastPlan { sender: [...], receivers: [[...], [...]] }`, words in decimal.
std::ostream& operator<<(std::ostream& out, const MulticastPlan& plan);

// ---------------------------------------------------------------------------
// Row patches. Each checks everything before it writes: on an error the row or
// word is left exactly as it was. None allocates.
// ---------------------------------------------------------------------------

/// Writes `byte_address` / 4 into bits 3..20 of a send word. Errors: `Address(byte_address)`
/// when the address is not a multiple of 4 or above 0xFFFFC, then when the word is not a
/// send word (a continuation send word is not one).
[[nodiscard]] Status patch_sender_instruction(std::uint32_t& instruction, std::uint32_t byte_address) noexcept;

/// Patches the first send word of the row with `byte_address`; a continuation send word
/// after it keeps its fields. Errors: `Address(byte_address)` for a bad address or a row
/// with no send word.
[[nodiscard]] Status patch_sender_address(ExchangeRow& row, std::uint32_t byte_address) noexcept;

/// Where `normalize_sender_instruction` found the send word, and what it held.
struct NormalizedSend {
    std::size_t index;                                       ///< the slot of the send word
    std::uint32_t original;                                  ///< the send word before its address was cleared
    bool operator==(const NormalizedSend&) const = default;  ///< Equal when every field is equal.
};
/// Clears the address field (bits 3..20) of the first send word of `row` and reports its
/// slot and former value; nothing, and no change, when the row has no send word.
[[nodiscard]] std::optional<NormalizedSend> normalize_sender_instruction(std::span<std::uint32_t> row) noexcept;

/// Writes `byte_address` / 4 into the receive address field (bits 0..17) of the first PIC
/// delay word; its timing is untouched. Errors: `Address(byte_address)` when the address
/// is not a multiple of 4 or above 0xFFFFC, or the row has no PIC delay word.
[[nodiscard]] Status patch_receiver_address(ExchangeRow& row, std::uint32_t byte_address) noexcept;

/// The executable form of a point-to-point receiver row: the row moved down one slot,
/// with `source_physical` in the low 13 bits of the word its patch index names. Error:
/// Schedule "point receiver patch index" when the index in slot 0 is 8 or more, or
/// `source_physical` does not fit 13 bits.
[[nodiscard]] Result<ExchangeRow> finalize_point_receiver(const ExchangeRow& row,
                                                          std::uint16_t source_physical) noexcept;

/// Shifts a row `cycles` later by inserting delay words (0x80000 cycles each, the rest
/// last) after its entry word; the row's event horizon grows by exactly `cycles`. An
/// offset of 0 always succeeds and changes nothing. Errors, in this order: Schedule "plan
/// offset entry" (slot 0 is not the entry word); Schedule "plan offset return" (no return
/// word); `PlanOffsetRange { cycles, maximum }` when the free slots cannot hold the delay
/// words (`maximum` = free slots * 0x80000). The free slots are the zero words right after
/// the return word (all of them in a planned row); a non-zero word there is kept, never
/// overwritten.
[[nodiscard]] Status offset_plan(ExchangeRow& row, std::uint32_t cycles) noexcept;

// ---------------------------------------------------------------------------
// Event timeline and program builder
// ---------------------------------------------------------------------------

/// The event horizon of a word sequence: the sum of `instruction_advance` over it.
/// Error: Schedule "plan event horizon overflow" when the sum passes 0xFFFFFFFF.
[[nodiscard]] Result<std::uint32_t> plan_event_cycles(std::span<const std::uint32_t> words) noexcept;

/// Lays exchange rows one after another on one tile's event timeline and closes them
/// into one straight-line program. Create, append rows in time order, finish once.
class PlanProgramBuilder {
public:
    PlanProgramBuilder() = default;

    /// `append_scheduled_row_at(row, 0)`.
    [[nodiscard]] Status append_scheduled_row(const ExchangeRow& row);

    /// Appends the body of `row` (the words between its entry and return words), delayed
    /// by `schedule_offset` cycles, so that each of its timed words keeps its absolute
    /// cycle: leading plain delays that fall within the time already used are removed and
    /// the first timed word that reaches past it is shortened. The row ends at its first
    /// return word: its event horizon is that of the words up to it, and slots after it are
    /// ignored. Errors (the builder is then unchanged), all Schedule: "exchange row entry"
    /// (slot 0 is not the entry word, or the body holds it again), "exchange row return", "plan event
    /// horizon overflow", "exchange row offset overflow", "overlapping tile exchange roles"
    /// (a timed word other than a plain delay ends within the time used, or the row ends
    /// before it), "first scheduled event is not a delay" (a send reaches past the time used).
    [[nodiscard]] Status append_scheduled_row_at(const ExchangeRow& row, std::uint32_t schedule_offset);

    /// Closes the program with delay words up to `horizon` and the return word, and hands
    /// out its words. Consumes the builder, also on an error (it is left empty). Error:
    /// Schedule "plan horizon precedes tile events" when `horizon` < `event_cycles()`.
    [[nodiscard]] Result<std::vector<std::uint32_t>> finish(std::uint32_t horizon) &&;

    /// The program so far, without entry or return words.
    [[nodiscard]] std::span<const std::uint32_t> words() const noexcept { return words_; }
    /// The event horizon of `words()`.
    [[nodiscard]] std::uint32_t event_cycles() const noexcept { return event_cycles_; }

    bool operator==(const PlanProgramBuilder&) const = default;  ///< Equal when every field is equal.

private:
    std::vector<std::uint32_t> words_;
    std::uint32_t event_cycles_ = 0;
};

}  // namespace vandrel
