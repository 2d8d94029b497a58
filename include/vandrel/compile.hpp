// Exchange compilation: a whole exchange phase (many transfers) in, one verified
// straight-line program per tile out, built on the planners, the row patches and the
// program builder.
#pragma once

#include "vandrel/standard.hpp"  // before anything that needs C++23

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vandrel/encoding.hpp"
#include "vandrel/exchange.hpp"

namespace vandrel {

// ---------------------------------------------------------------------------
// The request
// ---------------------------------------------------------------------------

/// One receiver of a transfer: a logical tile and the byte address where the words land.
struct Receive {
    std::uint16_t tile = 0;                           ///< the receiving logical tile
    std::uint32_t address = 0;                        ///< byte address of the first word received (a multiple of 4)
    bool operator==(const Receive&) const = default;  ///< Equal when every field is equal.
};

/// One transfer of an exchange: `count` words from `send_address` on the sending tile to
/// every receiver, at the receiver's address.
struct Transfer {
    std::uint16_t sender = 0;        ///< the sending logical tile
    std::uint32_t count = 0;         ///< words to send, 1 to 4148
    std::uint32_t send_address = 0;  ///< byte address of the first word sent (a multiple of 4)
    std::vector<Receive> receivers;  ///< one or more receivers, each tile once, never the sender
    /// Indices (into the request) of transfers whose rows must all have ended before this
    /// transfer's send begins: a relay forwards what it received.
    std::vector<std::uint32_t> after;
    bool operator==(const Transfer&) const = default;  ///< Equal when every field is equal.
};

/// The default `CompileOptions::effort`.
inline constexpr unsigned DEFAULT_EFFORT = 1;
/// The highest `CompileOptions::effort` that searches longer than the one below.
inline constexpr unsigned MAX_EFFORT = 4;

/// How far a compile's search has come, as CompileOptions::progress hears it.
struct CompileProgress {
    std::uint64_t placements = 0;       ///< placements the search has made so far
    std::uint64_t budget = 0;           ///< the placements its effort allows
    std::uint32_t horizon = 0;          ///< the shortest schedule's horizon so far
    std::uint32_t certified_bound = 0;  ///< what the compile certifies so far (no schedule is shorter)
    bool operator==(const CompileProgress&) const = default;  ///< Equal when every field is equal.
};

/// Hears a compile's progress: called on the compiling thread with the context it was
/// given, at most every `CompileOptions::progress_interval`.
using ProgressFunction = void (*)(void* context, const CompileProgress& progress);

/// How `compile_exchange` works; the words it produces do not depend on `threads`.
struct CompileOptions {
    /// Threads to plan, check, search and emit on: 0 takes one per hardware thread the
    /// process may run on (its CPU affinity), 1 runs on the calling thread alone. Each
    /// placement pass is sequential, while the search places and ranks its first starts
    /// ahead on the other threads; a request of fewer than 2048 roles (sender and
    /// receivers of every transfer) runs on the calling thread whatever this says:
    /// starting threads would cost more than its work.
    unsigned threads = 0;
    /// false keeps the first schedule found (each transfer at its earliest fit, busiest
    /// tiles first) and skips the improvement rounds.
    bool improve = true;
    /// How long the search for a shorter schedule goes on, as a level: 0 keeps the first
    /// schedule (as `improve = false`). 1, the default, places at most 64 times the
    /// request's roles (sender and receivers of every transfer) plus 16,384, and never more
    /// than 2,097,152; yet a small request as far as 262,144 placements (or 1024 times its
    /// roles, whichever is less), a request of a few hundred roles as far as 524,288 (or
    /// 16,384 times its roles, or 2^28 / roles, whichever is least), and any request at
    /// least 2 times its roles. Each level
    /// above searches 8 times longer than the one below; levels above MAX_EFFORT search as
    /// MAX_EFFORT does. The search stops early where the schedule meets the certified bound. The search is
    /// counted in placements, not seconds: a level gives the same words on every run and on
    /// any number of threads, and a higher level never gives a longer schedule. What each
    /// level costs is measured in docs/results.md.
    unsigned effort = DEFAULT_EFFORT;
    /// Set from any thread (or a signal handler: it is only stored and loaded) to stop the
    /// search: the compile then returns the best schedule found so far, verified like any
    /// other, with `stop` = SearchStop::Stopped. Planning, the first schedule and emission
    /// always run to their end. Null: never stopped.
    const std::atomic<bool>* cancel = nullptr;
    /// The search ends at this time (`stop` = SearchStop::TimeLimit) with the best schedule
    /// found so far. With a deadline the words depend on the machine and its load; without
    /// one they never do.
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;
    /// Hears the search's progress, at most every `progress_interval` and once when it
    /// ends; it must not compile or throw. Null: no one listens.
    ProgressFunction progress = nullptr;
    void* progress_context = nullptr;  ///< handed to `progress`
    /// The least time between two calls of `progress`.
    std::chrono::steady_clock::duration progress_interval = std::chrono::milliseconds(100);
    bool operator==(const CompileOptions&) const = default;  ///< Equal when every field is equal.
};

// ---------------------------------------------------------------------------
// The compiled exchange
// ---------------------------------------------------------------------------

/// The straight-line exchange program of one tile.
struct TileProgram {
    std::uint16_t logical = 0;                            ///< the tile's logical number
    std::uint16_t physical = 0;                           ///< the tile's physical number
    std::vector<std::uint32_t> words;                     ///< the program: timed words and waits, the return word last
    bool operator==(const TileProgram&) const = default;  ///< Equal when every field is equal.
};

/// Why the search for a shorter schedule ended (CompiledExchange::stop).
enum class SearchStop : std::uint8_t {
    /// No search was made: effort 0 (or `improve = false`), an empty request, or one whose
    /// budget does not hold two passes; the first schedule is the schedule.
    NoSearch,
    /// The horizon met the certified bound: the schedule is the shortest there is.
    BoundMet,
    /// The effort's budget was spent.
    BudgetSpent,
    /// Budget was left, but no step of the search could take a turn with it.
    NothingToTry,
    /// CompileOptions::cancel was set: the best schedule found so far.
    Stopped,
    /// CompileOptions::deadline passed: the best schedule found so far.
    TimeLimit,
};

/// A whole exchange, compiled: one program per tile that takes part, all ending at one
/// horizon.
struct CompiledExchange {
    /// The event horizon of every program: the cycle at which the exchange ends.
    std::uint32_t horizon = 0;
    /// No schedule of the request ends earlier (see the timing model below).
    std::uint32_t lower_bound = 0;
    /// Per transfer, in request order: the event cycle at which its send word begins.
    std::vector<std::uint32_t> send_cycles;
    /// One program per tile that sends or receives, in increasing logical order.
    std::vector<TileProgram> programs;
    /// A stronger bound, never below `lower_bound`: no schedule of the request ends earlier
    /// even counting the orderings between transfers and that each tile runs one role at a
    /// time, with the spans of a transfer held together (see the timing model below). Where
    /// the transfers form paths and rings (nothing ordered, no tile holding more than two
    /// spans: a shift, a transpose) it is, as a rule, the shortest schedule's horizon.
    std::uint32_t strong_lower_bound = 0;
    /// The bound this compile certifies, between `strong_lower_bound` and `horizon`: no
    /// schedule of the request ends earlier. It is the strong bound, raised by what the
    /// search proved (no schedule shorter than the one found, or than some horizon).
    /// `horizon / certified_bound` is the most the schedule can be above the shortest there
    /// is; where the two meet, the schedule is the shortest (proven_optimal()).
    std::uint32_t certified_bound = 0;
    /// The effort it was compiled at: CompileOptions::effort, at most MAX_EFFORT, 0 when
    /// `improve` is false.
    unsigned effort = 0;
    /// Why the search ended.
    SearchStop stop = SearchStop::NoSearch;
    /// Whether the schedule is proven to be the shortest there is: the horizon meets the
    /// certified bound.
    [[nodiscard]] bool proven_optimal() const noexcept { return horizon == certified_bound; }
    bool operator==(const CompiledExchange&) const = default;  ///< Equal when every field is equal.
};

/// `"no search"`, `"bound met"`, `"budget spent"`, `"nothing to try"`, `"stopped"`,
/// `"time limit"`.
[[nodiscard]] std::string_view to_string(SearchStop stop) noexcept;

// ---------------------------------------------------------------------------
// The timing model: the contract between placement, emission and verification.
//
// Every transfer is planned by Topology::multicast with schedule offset 0, its addresses
// patched, and placed at a schedule offset T >= 0: append_scheduled_row_at(row, T) on each
// of its tiles, rows appended in time order, every builder finished at the common horizon.
// Within the planned rows, let
//   s  = the cycle at which the sender row's send word begins (its send cycle is T + s),
//   hs = the sender row's event horizon,
//   rc = a receiver's receive cycle (its first XPIC wait ends at rc + 1), rc = s + mux time,
//   hr = that receiver row's event horizon.
// At offset T the transfer holds
//   its sender's timeline   from T + s - 1 to T + hs  (a send may not begin at or before
//                           the time already used on the tile),
//   each receiver's timeline from T + rc    to T + hr  (its first XPIC wait must end after
//                           the time already used).
// On one tile these spans never overlap: sending and receiving share the one timeline,
// and each row is appended after the rows that end before it. The horizon is the latest
// end of any span.
//
// Lower bound: per tile, the earliest cycle at which any of its spans could begin (its
// begin at T = 0) plus the lengths of all its spans, and at least the end of each of its
// rows placed at T = 0; the largest over tiles. Orderings between transfers (below) are
// not in it.
//
// Memory: a send reads what its range held when the exchange began, unless its transfer
// is ordered by `after` (directly or through a chain) behind the transfer that writes that
// range on that tile. So when a tile sends a range that a transfer receives into on that
// tile, and neither is ordered behind the other, the send ends (T + s + count) at or
// before that receive's receive cycle: the old words leave before the new ones land (and
// as the two spans share the tile, the sender's whole span comes first). These orders are
// difference constraints between offsets; a cycle of them fits when its lags leave room.
// Two receives into overlapping ranges of one tile must be ordered by `after`, one behind
// the other; a send then reads the write ordered last before it. `after` orders a
// transfer's send cycle at or after the end of every row of each transfer it names.
//
// Strong lower bound: the simple one; the longest chain of orderings (each transfer from
// the earliest offset its orderings allow to the end of what is ordered behind it); and
// per tile the preemptive one-tile relaxation with heads and tails (each span released at
// its transfer's earliest offset, followed by what its transfer and those behind it still
// hold), solved exactly by largest tail first; without orderings, its two simplest terms
// (earliest release + all held + least tail; each span's release + length + tail); and
// each pair of small transfers that share tiles (each with at most 16 roles, on tiles of
// at most 64 roles) scheduled alone, exactly: on each shared tile one span comes first.
// ---------------------------------------------------------------------------

/// Why an exchange cannot be compiled. Each refusal names the transfer(s) (indices into
/// the request) and, where one is at fault, the logical tile.
class CompileError {
public:
    /// A planner or row patch refused the transfer; `error` is its error, unchanged.
    struct Plan {
        std::uint32_t transfer;                                      ///< the refused transfer
        ExchangeError error;                                         ///< what the planner or patch reported
        friend bool operator==(const Plan&, const Plan&) = default;  ///< Equal when every field is equal.
    };
    /// `after` names the transfer itself or an index outside the request.
    struct After {
        std::uint32_t transfer;                                        ///< the transfer whose `after` is wrong
        std::uint32_t index;                                           ///< the index it names
        friend bool operator==(const After&, const After&) = default;  ///< Equal when every field is equal.
    };
    /// A send or receive range [address, address + 4 * count) ends past 0x100000.
    struct AddressRange {
        std::uint32_t transfer;  ///< the transfer
        std::uint16_t tile;      ///< the tile whose range it is
        std::uint32_t address;   ///< the range's first byte address
        std::uint32_t count;     ///< the words in the range
        friend bool operator==(const AddressRange&,
                               const AddressRange&) = default;  ///< Equal when every field is equal.
    };
    /// Two transfers receive into overlapping ranges of one tile and `after` orders
    /// neither behind the other: one write could be lost.
    struct ReceiveOverlap {
        std::uint16_t tile;    ///< the receiving tile
        std::uint32_t first;   ///< the transfer with the lower index
        std::uint32_t second;  ///< the other transfer
        friend bool operator==(const ReceiveOverlap&,
                               const ReceiveOverlap&) = default;  ///< Equal when every field is equal.
    };
    /// The orderings (from `after` and from sends of ranges that others write) form a
    /// cycle that no offsets satisfy: no schedule keeps every buffer's words. `transfers`
    /// lists the cycle from its lowest index, each ordered before the next and the last
    /// before the first.
    struct OrderCycle {
        std::vector<std::uint32_t> transfers;                                    ///< the transfers of the cycle
        friend bool operator==(const OrderCycle&, const OrderCycle&) = default;  ///< Equal when every field is equal.
    };
    /// The exchange would end past cycle 0xFFFFFFFF.
    struct Horizon {
        std::uint64_t cycles;                                              ///< the end cycle it would need
        friend bool operator==(const Horizon&, const Horizon&) = default;  ///< Equal when every field is equal.
    };

    /// The payload: one of the structs above.
    using Value = std::variant<Plan, After, AddressRange, ReceiveOverlap, OrderCycle, Horizon>;

    /// The variant tag, in declaration order.
    enum class Kind : std::uint8_t { Plan, After, AddressRange, ReceiveOverlap, OrderCycle, Horizon };

    /// @name Construction
    /// An error holds one payload, and converts implicitly from each.
    ///@{

    /// Wraps a payload; implicit, so that `return CompileError::After{i, j};` works.
    CompileError(Plan v) noexcept : value_(v) {}
    CompileError(After v) noexcept : value_(v) {}
    CompileError(AddressRange v) noexcept : value_(v) {}
    CompileError(ReceiveOverlap v) noexcept : value_(v) {}
    CompileError(OrderCycle v) noexcept : value_(std::move(v)) {}
    CompileError(Horizon v) noexcept : value_(v) {}
    ///@}

    /// Which payload the error holds.
    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
    /// The payload itself, for `std::visit`.
    [[nodiscard]] const Value& value() const noexcept { return value_; }
    /// The payload when the error is variant `T`, otherwise null.
    template <class T>
    [[nodiscard]] const T* get_if() const noexcept {
        return std::get_if<T>(&value_);
    }
    /// The transfer the error names first (the lowest of a cycle).
    [[nodiscard]] std::uint32_t transfer() const noexcept;

    friend bool operator==(const CompileError&, const CompileError&) = default;  ///< Same variant, equal payloads.

private:
    Value value_;
};

/// The one-line rendering: `Plan { transfer: 3, error: Count(0) }`, `After { transfer: 1,
/// index: 7 }`, `AddressRange { transfer: 2, tile: 5, address: 1048572, count: 2 }`,
/// `ReceiveOverlap { tile: 736, first: 0, second: 4 }`, `OrderCycle { transfers: [0, 1,
/// 2] }`, `Horizon { cycles: 4294967296 }`. A cycle of more than 12 transfers shows its
/// first and last five and its length, so that the line stays short: `OrderCycle {
/// transfers: [0, 1, 2, 3, 4, ..., 95, 96, 97, 98, 99], length: 100 }` (the error itself
/// holds every transfer).
std::ostream& operator<<(std::ostream& out, const CompileError& error);
/// The rendering of `operator<<`, as a string.
[[nodiscard]] std::string to_string(const CompileError& error);

/// A refusal explained for people, against the request it refused.
struct Explanation {
    /// One fact behind the text, for front ends that show fields (Python puts them in an
    /// exception's payload): a number, or a short fixed word such as `"sender"`.
    struct Fact {
        std::string_view name;                                ///< `receiver`, `position`, `reason`, `end`, ...
        std::variant<std::uint64_t, std::string_view> value;  ///< the number or the word
        bool address = false;                          ///< the number is a byte address (people read it in hexadecimal)
        bool operator==(const Fact&) const = default;  ///< Equal when every field is equal.
    };
    /// What is wrong and, where there is one, what to do about it: one sentence that names
    /// the transfer, the receiver (tile and place in its list), the field at fault, and
    /// addresses in hexadecimal. Empty when there is nothing to add to the error's own
    /// rendering.
    std::string text;
    /// The facts the text is built from, in the order it names them.
    std::vector<Fact> facts;
    bool operator==(const Explanation&) const = default;  ///< Equal when every field is equal.
};

/// Explains why compile_exchange (or time_transfer) refused `transfers` with `error`:
/// `Plan` as explain() of its ExchangeError for that transfer; `After` the entry that names
/// the transfer itself or an index past the request; `AddressRange` the range, where it
/// ends and where memory ends; `ReceiveOverlap` both transfers' overlapping ranges on the
/// tile and the two ways out (order one behind the other with `after`, or receive into
/// ranges that do not overlap); `OrderCycle` the cycle and what breaks it (give one of its
/// transfers a second buffer, so that it no longer sends a range that another of them
/// writes, or drop an `after` entry of the cycle), a cycle of more than 12 transfers cut
/// to its first and last five, how many lie between and its length (fact `length`);
/// `Horizon` the cycle it would end at.
/// Indices and tiles the request does not hold (an error that did not come from these
/// transfers) give an explanation from the error alone. Allocates; never fails.
[[nodiscard]] Explanation explain(const CompileError& error, std::span<const Transfer> transfers);

/// Explains why a planner or a row patch refused transfer `transfer` of `transfers` with
/// `error`: `Count` the count and the range allowed; `Tile` the sender outside the table;
/// `ReceiverSet` which receiver (tile, and place in the list from 0) is the sender, is
/// listed twice (and where first) or is outside the table, or that the list is empty (fact
/// `reason`: `"sender"`, `"listed twice"`, `"not a tile"` or `"empty"`); `Address` which
/// address (`send_address` or a receiver's) is not a multiple of 4 or lies past 0xFFFFC;
/// a Schedule refusal by its message. `transfer` past the request explains the error alone.
[[nodiscard]] Explanation explain(const ExchangeError& error, std::span<const Transfer> transfers,
                                  std::uint32_t transfer);

// ---------------------------------------------------------------------------
// Timing: one transfer planned, patched and measured. Placement, emission, the
// statistics, the tool's pictures and the Python module all take spans from here; only
// verify_exchange derives them again, from the words.
// ---------------------------------------------------------------------------

/// Send and receive ranges [address, address + 4 * count) end at or below this byte address.
inline constexpr std::uint32_t MEMORY_END = 0x100000;

/// The span of one tile's timeline that one role of a transfer holds, in cycles relative
/// to the transfer's schedule offset: cycles begin .. end - 1.
struct RoleSpan {
    std::uint16_t tile = 0;                            ///< the logical tile
    std::int32_t begin = 0;                            ///< the first cycle held (a sender's may be -1)
    std::int32_t end = 0;                              ///< one past the last cycle held: the row's event horizon
    bool operator==(const RoleSpan&) const = default;  ///< Equal when every field is equal.
};

/// One transfer planned at schedule offset 0, its addresses patched, and the span each of
/// its rows holds (the timing model above).
struct TimedTransfer {
    /// The rows: the sender's and one per receiver in request order, addresses patched.
    MulticastPlan rows;
    /// The cycle at which the sender row's send word begins (its send cycle at offset 0).
    std::uint32_t send_start = 0;
    /// The latest end of its rows, in cycles at offset 0.
    std::uint32_t rows_end = 0;
    /// The sender's span first, then each receiver's in request order.
    std::vector<RoleSpan> spans;
    bool operator==(const TimedTransfer&) const = default;  ///< Equal when every field is equal.
};

/// Plans and patches transfer `index` of `transfers` and measures its spans, checking it
/// as compile_exchange does: `Plan` (the planner's or a patch's refusal), `After` (an
/// index outside the request or the transfer itself), `AddressRange` (a range ending past
/// MEMORY_END). `index` past the request is `After { transfer: index, index: index }`.
[[nodiscard]] std::expected<TimedTransfer, CompileError> time_transfer(const Topology& topology,
                                                                       std::span<const Transfer> transfers,
                                                                       std::uint32_t index);
/// The same into `timed`, whose vectors are reused: once they hold enough receivers,
/// only the planner allocates. On an error `timed` is unspecified.
[[nodiscard]] std::expected<void, CompileError> time_transfer(const Topology& topology,
                                                              std::span<const Transfer> transfers, std::uint32_t index,
                                                              TimedTransfer& timed);

/// Compiles a whole exchange: plans every transfer, patches its addresses, places it at a
/// schedule offset so that no tile holds two roles at once and no buffer loses words, and
/// emits one program per tile, every program ending at one horizon. The placement puts
/// each transfer at the earliest offset where all its spans fit into free time of their
/// tiles (gaps included), transfers of the busiest tiles first, then shortens that
/// schedule by a portfolio of starts and searches as long as `CompileOptions::effort`
/// allows (docs/compiler.md tells how). The transfers of an ordering cycle that fits (an
/// in-place swap of far tiles) are laid out around each other and placed as one. An empty
/// request is an empty exchange.
/// Errors, in this order: per transfer in request order, `Plan` (the planner's or
/// patch's error: `Count`, `Tile`, `ReceiverSet`, `Address`, ...), `After`,
/// `AddressRange`; then `ReceiveOverlap` (the lowest tile first); `OrderCycle`; `Horizon`.
/// The same request gives the same words on any number of threads. Safe to call from any
/// number of threads at once with one Topology.
[[nodiscard]] std::expected<CompiledExchange, CompileError> compile_exchange(const Topology& topology,
                                                                             std::span<const Transfer> transfers,
                                                                             const CompileOptions& options = {});

// ---------------------------------------------------------------------------
// Verification
// ---------------------------------------------------------------------------

/// The first rule a compiled exchange breaks, with where: `rule` is a fixed text (see
/// vandrel::violations), the other fields are set where the rule has them.
struct Violation {
    std::string_view rule;                              ///< which rule (a fixed text)
    std::optional<std::uint32_t> transfer;              ///< the transfer concerned
    std::optional<std::uint16_t> tile;                  ///< the logical tile concerned
    std::optional<std::uint64_t> cycle;                 ///< the event cycle on that tile
    std::optional<std::size_t> index;                   ///< the word's index in the tile's program
    std::optional<std::uint32_t> found;                 ///< the word (or number) found
    std::optional<std::uint32_t> expected;              ///< the word (or number) expected
    std::optional<ExchangeError> error;                 ///< a planner's refusal of the transfer
    bool operator==(const Violation&) const = default;  ///< Equal when every field is equal.
};
/// `Violation { rule: "send word", transfer: 3, tile: 736, cycle: 123, index: 5, found:
/// 2013265921, expected: 2013265922 }`; fields that are not set are left out.
std::ostream& operator<<(std::ostream& out, const Violation& violation);
/// The rendering of `operator<<`, as a string.
[[nodiscard]] std::string to_string(const Violation& violation);

/// The rules of verify_exchange, as the `rule` texts of a Violation.
namespace violations {
/// @name Verification rules
/// The text of a `Violation::rule`.
///@{

/// A Violation rule text.
inline constexpr std::string_view SEND_CYCLES = "send cycle count";
inline constexpr std::string_view PROGRAM_ORDER = "program order";
inline constexpr std::string_view PHYSICAL_TILE = "physical tile";
inline constexpr std::string_view MISSING_PROGRAM = "missing program";
inline constexpr std::string_view EXTRA_PROGRAM = "extra program";
inline constexpr std::string_view PROGRAM_RETURN = "return word";
inline constexpr std::string_view PROGRAM_ENTRY = "entry word";
inline constexpr std::string_view UNTIMED_WORD = "untimed word";
inline constexpr std::string_view PROGRAM_HORIZON = "program horizon";
inline constexpr std::string_view PLANNER_REFUSAL = "planner refusal";
inline constexpr std::string_view ADDRESS_RANGE = "address range";
inline constexpr std::string_view SEND_WORD = "send word";
inline constexpr std::string_view SEND_WORDS = "send words";
inline constexpr std::string_view RECEIVE_WAIT = "receive wait";
inline constexpr std::string_view RECEIVE_WORDS = "receive words";
inline constexpr std::string_view WORD_CLAIMED_TWICE = "word of two transfers";
inline constexpr std::string_view UNCLAIMED_WORD = "word of no transfer";
inline constexpr std::string_view SEND_HOLD = "send hold";
inline constexpr std::string_view AFTER_INDEX = "after index";
inline constexpr std::string_view AFTER_ORDER = "after order";
inline constexpr std::string_view RECEIVE_OVERLAP = "receive overlap";
inline constexpr std::string_view SEND_OVERWRITTEN = "send overwritten";
inline constexpr std::string_view LOWER_BOUND = "lower bound";
inline constexpr std::string_view STRONG_LOWER_BOUND = "strong lower bound";
inline constexpr std::string_view CERTIFIED_BOUND = "certified bound";
///@}
}  // namespace violations

/// Checks a compiled exchange against its request from the programs' words alone (and the
/// send cycles it claims), sharing with the compiler only the planners, the row patches and
/// MEMORY_END: it derives every span again from the words, not through time_transfer, and
/// shares no code with placement or emission. Every program ends with the
/// one return word, holds no entry word and has event horizon `horizon`; each transfer's
/// send word (count, direction, address) begins on its sender at its send cycle, followed
/// by its continuation and trailing wait as planned; each receiver holds an XPIC wait
/// naming the sender's physical tile that ends at send cycle + mux time + 1, followed by
/// the planned receive words with the receive address; every timed word other than a
/// plain wait belongs to exactly one transfer; the cycle before each send word, which its
/// sender holds, is no word of another transfer (a send word that begins its program has
/// no such cycle); every `after` holds; two receives into overlapping ranges of one tile
/// are ordered one behind the other (transfer B is ordered behind A when A is reached from
/// B by following `after` indices, directly or through a chain), as when a tile receives a
/// buffer, forwards it and receives the next batch into it; a send of a range that a
/// transfer writes on that tile, unless the send's transfer is ordered behind that writer,
/// ends (send cycle + count) at or before that receive's receive cycle, so a send reads
/// exactly the write ordered last before it, or what the range held when the exchange
/// began; and the bounds it claims hold: `lower_bound` is at most the horizon and at most
/// the simple bound the request's spans give (the timing model's, derived again from the
/// planned rows), and `strong_lower_bound` at most the horizon (a claim below either bound
/// is weaker, not false: a file that leaves the bounds out claims 0). Returns the first
/// broken rule, checked in that order (rule texts: "send cycle
/// count", then per program "program order", "physical tile", "missing program", "extra
/// program", "entry word", "return word", "untimed word", "program horizon"; per transfer
/// "planner refusal", "after index", "address range", "send word", "send words", "receive
/// wait", "receive words"; "word of two transfers", "word of no transfer", "send hold",
/// "after order", then "receive overlap" and "send overwritten", then "lower bound" (found
/// the claim, expected the most it may be), "strong lower bound" and "certified bound"
/// (neither above the horizon; what the certified bound claims beyond that is the
/// compiler's own to check: verify_certified_bound)); programs in logical
/// order, transfers in request order, and the memory rules tile by tile from the lowest,
/// on a tile overlapping receives before sends, the lowest transfers first (each receive
/// is checked against the last receive before it of each address it covers). The memory
/// rules cost O(A log A) for A sends and receives, plus, for orderings that neither an
/// `after` list names nor the send cycles rule out, one pass per 64 writers over the
/// transfers sent between those writers' end and the last send asking about them.
[[nodiscard]] std::expected<void, Violation> verify_exchange(const Topology& topology,
                                                             std::span<const Transfer> transfers,
                                                             const CompiledExchange& compiled,
                                                             const CompileOptions& options = {});

/// Checks the certified bound `compiled` claims against the bound the compiler certifies
/// for `transfers` at the exchange's effort: a claim above it ("certified bound", found the
/// claim, expected the bound certified) says more of the schedule than was proven, such as
/// a proven optimum where a shorter schedule may exist. Run it after verify_exchange, which
/// checks the words and the simple bound: this one compiles the request again (at effort 0,
/// and at the exchange's effort only where the claim is above the strong bound, so that a
/// claim the search raised costs a compile at that effort), on `options.threads`; the
/// search is deterministic, so a compile stopped early or at a deadline never certified
/// more than this one. A claim at or below the exchange's simple bound compiles nothing. A
/// request the compiler refuses gives that refusal's "planner refusal" or, for the rest,
/// a claim above 0 refused with expected 0.
[[nodiscard]] std::expected<void, Violation> verify_certified_bound(const Topology& topology,
                                                                    std::span<const Transfer> transfers,
                                                                    const CompiledExchange& compiled,
                                                                    const CompileOptions& options = {});

// ---------------------------------------------------------------------------
// Statistics
// ---------------------------------------------------------------------------

/// How one tile spends the exchange. A tile is busy in the spans its roles hold (the timing
/// model above: a sender from the cycle before its send word to its row's end, a receiver
/// from its receive cycle to its row's end) and idle in the rest of the cycles up to the
/// horizon: the waits before, between and after its rows.
struct TileStatistics {
    std::uint16_t logical = 0;    ///< the tile's logical number
    std::uint16_t physical = 0;   ///< the tile's physical number
    std::uint32_t sends = 0;      ///< the transfers it sends
    std::uint32_t receives = 0;   ///< the transfers it receives
    std::uint64_t sending = 0;    ///< cycles held by its sender spans
    std::uint64_t receiving = 0;  ///< cycles held by its receiver spans
    std::uint64_t busy = 0;       ///< cycles held by any span (`sending + receiving` when no two overlap)
    std::uint64_t idle = 0;       ///< `horizon - busy`
    double share = 0.0;           ///< `busy / horizon`, 0 for an empty exchange
    bool operator==(const TileStatistics&) const = default;  ///< Equal when every field is equal.
};

/// A compiled exchange in numbers: every tile's statistics, the busiest tile, and the
/// horizon against both bounds.
struct ExchangeStatistics {
    std::uint32_t horizon = 0;             ///< the exchange's horizon
    std::uint32_t lower_bound = 0;         ///< the simple bound
    std::uint32_t strong_lower_bound = 0;  ///< the stronger bound
    /// One entry per program, in the programs' (logical) order.
    std::vector<TileStatistics> tiles;
    /// The index into `tiles` of the busiest tile (most busy cycles, the lowest logical
    /// number among equals); `tiles.size()` when there are no tiles.
    std::size_t busiest = 0;
    /// `horizon / lower_bound`, 1 when both are 0 (an empty exchange).
    double over_lower_bound = 1.0;
    /// `horizon / strong_lower_bound`, 1 when both are 0.
    double over_strong_lower_bound = 1.0;
    bool operator==(const ExchangeStatistics&) const = default;  ///< Equal when every field is equal.
};

/// The statistics of `compiled`, the exchange compile_exchange made of `transfers`: each
/// transfer's spans (time_transfer) placed at its send cycle. The one definition of a
/// tile's busy share that the tool's summary and pictures and the Python module use.
/// Spans are clipped to 0 .. horizon, and a tile's busy cycles count overlapping spans once,
/// so that an exchange read from elsewhere never shows a share above 1. Errors, as
/// verify_exchange names them: "send cycle count" (one send cycle per transfer),
/// "planner refusal" (a transfer compile_exchange would refuse, with its `error`),
/// "missing program" (a tile with a span and no program). Costs about as much as planning
/// every transfer once.
[[nodiscard]] std::expected<ExchangeStatistics, Violation> exchange_statistics(const Topology& topology,
                                                                               std::span<const Transfer> transfers,
                                                                               const CompiledExchange& compiled);

}  // namespace vandrel
