// Workloads: the exchange shapes real programs are made of, as requests for the exchange
// compiler, and the suite of them at three sizes that the compiler is judged on. The
// tool, the Python module, the tests, the fuzz harnesses and the benchmarks all take
// their exchanges from here.
#pragma once

#include "vandrel/standard.hpp"  // before anything that needs C++23

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vandrel/compile.hpp"

/// Exchange workloads: generators of the shapes a toolchain produces, and the suite.
///
/// Every generator lays its buffers out so that the compiler keeps every word: each
/// sender sends from buffers at or above `send_base`, and each receive lands in a buffer
/// of its own at or above `receive_base`, never overlapping another receive of the same
/// tile. The layout of each shape is documented with its generator.
///
/// The generators of the earlier shapes (`all_to_all`, `gather`, `broadcast`, `shift`,
/// `random_multicast`) take whatever they are given and return the transfers as they
/// fall, leaving the checks to `compile_exchange` (a count of 0, a tile past 1471 or a
/// buffer past MEMORY_END is refused there). Each has a checked form (`checked_all_to_all`,
/// `checked_gather`, `checked_broadcast`, `checked_shift`, `checked_random_multicast`),
/// which the tool's `pattern` command and Python's `vandrel.patterns` call, so that both
/// refuse the same arguments. The shapes added since (`halo`, `transpose`, `matmul`,
/// `all_gather`, `reduce_scatter`, `pipeline`) check their arguments first and return a
/// `WorkloadError` for any they cannot lay out, so that whatever they return compiles.
namespace vandrel::workloads {

/// Where senders' buffers begin unless a generator is told otherwise.
inline constexpr std::uint32_t SEND_BASE = 0x20000;
/// Where each tile's receive buffers begin unless a generator is told otherwise.
inline constexpr std::uint32_t RECEIVE_BASE = 0x80000;

// ---------------------------------------------------------------------------
// Errors of the checked generators
// ---------------------------------------------------------------------------

/// Why a checked generator cannot lay a workload out. A tagged value; copying it never
/// allocates. A generator checks, in this order: the count (`Count`), the tiles (`Tile`,
/// then `RepeatedTile`, in list order), the shape (`Grid`, `GridTooSmall`, `NeighbourCount`,
/// `Group`, `Stages`, `Batches`, `TooFewTiles`, `InPlaceRing`, `MaxReceivers`), the base
/// addresses (`Address`, the send base first), and the layout (`Memory`, then `Overlap`).
class WorkloadError {
public:
    /// Words per transfer outside 1..MAX_TRANSFER_WORDS.
    struct Count {
        std::uint32_t count;                                                     ///< the word count asked for
        friend constexpr bool operator==(const Count&, const Count&) = default;  ///< Equal when every field is equal.
    };
    /// A tile number past the last logical tile (C600_TILE_COUNT - 1).
    struct Tile {
        std::uint16_t tile;                                                    ///< the tile number given
        friend constexpr bool operator==(const Tile&, const Tile&) = default;  ///< Equal when every field is equal.
    };
    /// A tile listed twice: it would send to itself or receive one block twice.
    struct RepeatedTile {
        std::uint16_t tile;  ///< the tile listed twice
        friend constexpr bool operator==(const RepeatedTile&,
                                         const RepeatedTile&) = default;  ///< Equal when every field is equal.
    };
    /// The tile list does not fill the grid: it holds `tiles` tiles, not rows x columns.
    struct Grid {
        std::uint64_t tiles;                                                   ///< the tiles given
        std::uint32_t rows;                                                    ///< the rows asked for
        std::uint32_t columns;                                                 ///< the columns asked for
        friend constexpr bool operator==(const Grid&, const Grid&) = default;  ///< Equal when every field is equal.
    };
    /// The grid is too small for the shape: no tile would have a partner (each
    /// generator states its least grid).
    struct GridTooSmall {
        std::uint32_t rows;     ///< the rows asked for
        std::uint32_t columns;  ///< the columns asked for
        friend constexpr bool operator==(const GridTooSmall&,
                                         const GridTooSmall&) = default;  ///< Equal when every field is equal.
    };
    /// A halo neighbour count other than 4 or 8 (an out-of-range `Neighbours` value).
    struct NeighbourCount {
        std::uint32_t neighbours;  ///< the neighbour count asked for
        friend constexpr bool operator==(const NeighbourCount&,
                                         const NeighbourCount&) = default;  ///< Equal when every field is equal.
    };
    /// A group size below 2, or one that does not divide the `tiles` tiles given into at
    /// least one group.
    struct Group {
        std::uint32_t size;                                                      ///< the group size asked for
        std::uint64_t tiles;                                                     ///< the tiles given
        friend constexpr bool operator==(const Group&, const Group&) = default;  ///< Equal when every field is equal.
    };
    /// A pipeline of fewer than 2 stages.
    struct Stages {
        std::uint64_t stages;                                                      ///< the stages given
        friend constexpr bool operator==(const Stages&, const Stages&) = default;  ///< Equal when every field is equal.
    };
    /// A pipeline of no micro-batches.
    struct Batches {
        std::uint32_t batches;  ///< the batches asked for
        friend constexpr bool operator==(const Batches&,
                                         const Batches&) = default;  ///< Equal when every field is equal.
    };
    /// A base address that is not a multiple of 4.
    struct Address {
        std::uint32_t address;  ///< the base address given
        friend constexpr bool operator==(const Address&,
                                         const Address&) = default;  ///< Equal when every field is equal.
    };
    /// The buffers would end at byte `end`, past MEMORY_END.
    struct Memory {
        std::uint64_t end;                                                         ///< one past the last byte needed
        friend constexpr bool operator==(const Memory&, const Memory&) = default;  ///< Equal when every field is equal.
    };
    /// The send buffers [send_base, send_end) and the receive buffers [receive_base,
    /// receive_end) of a tile would overlap: a receive would land on words still to be sent.
    struct Overlap {
        std::uint32_t send_base;     ///< the first byte of the send buffers
        std::uint64_t send_end;      ///< one past their last byte
        std::uint32_t receive_base;  ///< the first byte of the receive buffers
        std::uint64_t receive_end;   ///< one past their last byte
        friend constexpr bool operator==(const Overlap&,
                                         const Overlap&) = default;  ///< Equal when every field is equal.
    };

    /// Fewer tiles than the shape needs: `tiles` given (for a gather or a broadcast, besides
    /// its root), `least` needed (2 for an all-to-all, a shift or random multicasts, 1 for a
    /// gather or a broadcast).
    struct TooFewTiles {
        std::uint64_t tiles;  ///< the tiles given
        std::uint32_t least;  ///< the fewest the shape takes
        friend constexpr bool operator==(const TooFewTiles&,
                                         const TooFewTiles&) = default;  ///< Equal when every field is equal.
    };
    /// A shift in place around a ring: every tile would receive into the buffer it has still
    /// to send, and no order of the transfers keeps every buffer's words.
    struct InPlaceRing {
        friend constexpr bool operator==(const InPlaceRing&,
                                         const InPlaceRing&) = default;  ///< Equal when every field is equal.
    };
    /// Random multicasts of at most 0 receivers.
    struct MaxReceivers {
        std::uint32_t max_receivers;  ///< the most receivers per transfer asked for
        friend constexpr bool operator==(const MaxReceivers&,
                                         const MaxReceivers&) = default;  ///< Equal when every field is equal.
    };

    /// The payload: one of the structs above.
    using Value = std::variant<Count, Tile, RepeatedTile, Grid, GridTooSmall, NeighbourCount, Group, Stages, Batches,
                               Address, Memory, Overlap, TooFewTiles, InPlaceRing, MaxReceivers>;

    /// The variant tag, in declaration order.
    enum class Kind : std::uint8_t {
        Count,
        Tile,
        RepeatedTile,
        Grid,
        GridTooSmall,
        NeighbourCount,
        Group,
        Stages,
        Batches,
        Address,
        Memory,
        Overlap,
        TooFewTiles,
        InPlaceRing,
        MaxReceivers,
    };

    /// @name Construction
    /// An error holds one payload, and converts implicitly from each.
    ///@{

    /// Wraps a payload; implicit, so that `return WorkloadError::Count{n};` works.
    constexpr WorkloadError(Count v) noexcept : value_(v) {}
    constexpr WorkloadError(Tile v) noexcept : value_(v) {}
    constexpr WorkloadError(RepeatedTile v) noexcept : value_(v) {}
    constexpr WorkloadError(Grid v) noexcept : value_(v) {}
    constexpr WorkloadError(GridTooSmall v) noexcept : value_(v) {}
    constexpr WorkloadError(NeighbourCount v) noexcept : value_(v) {}
    constexpr WorkloadError(Group v) noexcept : value_(v) {}
    constexpr WorkloadError(Stages v) noexcept : value_(v) {}
    constexpr WorkloadError(Batches v) noexcept : value_(v) {}
    constexpr WorkloadError(Address v) noexcept : value_(v) {}
    constexpr WorkloadError(Memory v) noexcept : value_(v) {}
    constexpr WorkloadError(Overlap v) noexcept : value_(v) {}
    constexpr WorkloadError(TooFewTiles v) noexcept : value_(v) {}
    constexpr WorkloadError(InPlaceRing v) noexcept : value_(v) {}
    constexpr WorkloadError(MaxReceivers v) noexcept : value_(v) {}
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

    friend constexpr bool operator==(const WorkloadError&,
                                     const WorkloadError&) = default;  ///< Same variant, equal payloads.

private:
    Value value_;
};

/// The one-line rendering: `Count(0)`, `Tile(1472)`, `RepeatedTile(5)`, `Grid { tiles:
/// 15, rows: 4, columns: 4 }`, `GridTooSmall { rows: 1, columns: 1 }`, `NeighbourCount(6)`, `Group { size: 3,
/// tiles: 8 }`, `Stages(1)`, `Batches(0)`, `Address(131073)`, `Memory { end: 1048832 }`,
/// `Overlap { send_base: 131072, send_end: 132096, receive_base: 131584, receive_end:
/// 132608 }`, `TooFewTiles { tiles: 1, least: 2 }`, `InPlaceRing`, `MaxReceivers(0)`.
std::ostream& operator<<(std::ostream& out, const WorkloadError& error);
/// The rendering of `operator<<`, as a string.
[[nodiscard]] std::string to_string(const WorkloadError& error);

/// The transfers of a workload, or why it cannot be laid out.
using Workload = std::expected<std::vector<Transfer>, WorkloadError>;

// ---------------------------------------------------------------------------
// The earlier shapes: unchecked
// ---------------------------------------------------------------------------

/// The tiles first..last, inclusive (none when last < first).
[[nodiscard]] std::vector<std::uint16_t> tile_range(std::uint16_t first, std::uint16_t last);

/// All-to-all: every tile of the list sends its buffer to every other, one point-to-point
/// transfer each, ordered by sender then receiver. Layout: each tile sends from
/// `send_base` (4 * count bytes); the words of the tile at list index j land on each
/// receiver at receive_base + 4 * count * j. Unchecked.
[[nodiscard]] std::vector<Transfer> all_to_all(std::span<const std::uint16_t> tiles, std::uint32_t count,
                                               std::uint32_t send_base = SEND_BASE,
                                               std::uint32_t receive_base = RECEIVE_BASE);

/// Gather: every sender sends its buffer (at `send_base`) to one receiver, the sender at
/// list index j landing at receive_base + 4 * count * j there. Unchecked.
[[nodiscard]] std::vector<Transfer> gather(std::span<const std::uint16_t> senders, std::uint16_t receiver,
                                           std::uint32_t count, std::uint32_t send_base = SEND_BASE,
                                           std::uint32_t receive_base = RECEIVE_BASE);

/// Broadcast: one transfer of `sender`'s buffer (at `send_base`) to every receiver of the
/// list, landing at `receive_base` on each. Unchecked.
[[nodiscard]] std::vector<Transfer> broadcast(std::uint16_t sender, std::span<const std::uint16_t> receivers,
                                              std::uint32_t count, std::uint32_t send_base = SEND_BASE,
                                              std::uint32_t receive_base = RECEIVE_BASE);

/// Shift: each tile of the list sends its buffer (at `send_base`) to the next, landing at
/// `receive_base` (a line; with `ring` the last tile also sends to the first). In place,
/// each receives into the very buffer it sends (at `send_base`): its old words must leave
/// before the new ones land, which the compiler orders along a line and refuses around a
/// ring (OrderCycle: a ring needs a second buffer). Fewer than two tiles make no transfer.
/// Unchecked.
[[nodiscard]] std::vector<Transfer> shift(std::span<const std::uint16_t> tiles, std::uint32_t count, bool in_place,
                                          bool ring, std::uint32_t send_base = SEND_BASE,
                                          std::uint32_t receive_base = RECEIVE_BASE);

/// A small deterministic generator: the same sequence on every platform (a 64-bit linear
/// congruential generator, the upper bits taken).
class Random {
public:
    /// Starts the sequence of `seed`.
    constexpr explicit Random(std::uint64_t seed) noexcept : state_(seed * 2 + 1) {}
    /// The next value of the sequence.
    constexpr std::uint32_t next() noexcept {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33U);
    }
    /// A value in [0, bound); 0 when `bound` is 0.
    constexpr std::uint32_t below(std::uint32_t bound) noexcept { return bound == 0 ? 0 : next() % bound; }

private:
    std::uint64_t state_;
};

/// `count` transfers between tiles of `tiles` drawn from `Random(seed)`, each from a
/// random sender to 1 to `max_receivers` other tiles, of 1 to `max_words` words, sent from
/// `send_base`. The receives of a tile land one after another from `receive_base` on,
/// however far that goes: a caller with many receives per tile checks that they end at
/// or below MEMORY_END (past 0xFFFFFFFF an address wraps). The same arguments give the
/// same transfers on every platform. Fewer than two tiles, `max_receivers` 0 or
/// `max_words` 0 make no transfer. Unchecked otherwise.
[[nodiscard]] std::vector<Transfer> random_multicast(std::uint64_t seed, std::size_t count, std::uint32_t max_receivers,
                                                     std::uint32_t max_words, std::span<const std::uint16_t> tiles,
                                                     std::uint32_t send_base = SEND_BASE,
                                                     std::uint32_t receive_base = RECEIVE_BASE);

/// The same among the first `tile_count` logical tiles (0..tile_count - 1).
[[nodiscard]] std::vector<Transfer> random_multicast(std::uint64_t seed, std::size_t count, std::uint32_t max_receivers,
                                                     std::uint32_t max_words,
                                                     std::uint16_t tile_count = C600_TILE_COUNT);

// ---------------------------------------------------------------------------
// The earlier shapes, checked
//
// The same transfers as the unchecked forms above, or the first refusal of the arguments,
// so that whatever they return compiles: besides the common errors of the checked shapes
// below (`Count`, `Tile`, `RepeatedTile`, `Address`, `Memory`, `Overlap`), too few tiles
// (`TooFewTiles`). The root of a gather or a broadcast listed among the other tiles is left
// out of them (a tile does not send to itself).
// ---------------------------------------------------------------------------

/// all_to_all, checked: at least 2 tiles.
[[nodiscard]] Workload checked_all_to_all(std::span<const std::uint16_t> tiles, std::uint32_t count,
                                          std::uint32_t send_base = SEND_BASE,
                                          std::uint32_t receive_base = RECEIVE_BASE);

/// gather, checked: at least 1 sender besides `receiver`, which is left out of `senders`.
[[nodiscard]] Workload checked_gather(std::span<const std::uint16_t> senders, std::uint16_t receiver,
                                      std::uint32_t count, std::uint32_t send_base = SEND_BASE,
                                      std::uint32_t receive_base = RECEIVE_BASE);

/// broadcast, checked: at least 1 receiver besides `sender`, which is left out of `receivers`.
[[nodiscard]] Workload checked_broadcast(std::uint16_t sender, std::span<const std::uint16_t> receivers,
                                         std::uint32_t count, std::uint32_t send_base = SEND_BASE,
                                         std::uint32_t receive_base = RECEIVE_BASE);

/// shift, checked: at least 2 tiles, and not in place around a ring (`InPlaceRing`: every
/// tile would receive into the buffer it has still to send). In place, the receives land in
/// the send buffers, as they are meant to, and no `Overlap` is refused.
[[nodiscard]] Workload checked_shift(std::span<const std::uint16_t> tiles, std::uint32_t count, bool in_place,
                                     bool ring, std::uint32_t send_base = SEND_BASE,
                                     std::uint32_t receive_base = RECEIVE_BASE);

/// random_multicast, checked: `max_words` within 1..MAX_TRANSFER_WORDS (`Count`), at least 2
/// tiles, `max_receivers` at least 1 (`MaxReceivers`). The receives of a tile stack from
/// `receive_base` up, so the rule that bounds a request is each tile's receive area: the
/// first receive that would end past MEMORY_END is refused as `Memory` with its end (more
/// transfers, more receivers or longer ones than the tiles given hold), and so at once is a
/// request of more transfers than the tiles could hold at one word each; the send buffer
/// of the longest transfer drawn must end by MEMORY_END and not overlap the receives
/// (`Overlap`). A refusal costs at most the transfers drawn before it.
[[nodiscard]] Workload checked_random_multicast(std::uint64_t seed, std::uint64_t count, std::uint32_t max_receivers,
                                                std::uint32_t max_words, std::span<const std::uint16_t> tiles,
                                                std::uint32_t send_base = SEND_BASE,
                                                std::uint32_t receive_base = RECEIVE_BASE);

// ---------------------------------------------------------------------------
// The checked shapes
//
// Grids take their tiles row-major: the tile at list index r * columns + c sits at row r,
// column c. Every checked generator refuses, besides what it states itself: a count
// outside 1..MAX_TRANSFER_WORDS (`Count`), a tile past 1471 (`Tile`), a tile listed twice
// (`RepeatedTile`), a base that is not a multiple of 4 (`Address`), buffers ending past
// MEMORY_END (`Memory`), and send buffers overlapping receive buffers (`Overlap`). With
// the default bases (send buffers from 0x20000, receive buffers from 0x80000) every
// layout documented below fits for any count up to MAX_TRANSFER_WORDS, except where the
// layout grows with the number of tiles, groups or batches (stated there).
// ---------------------------------------------------------------------------

/// The edges of a grid: open (tiles at an edge have fewer neighbours) or a torus (rows and
/// columns wrap around).
enum class Boundary : std::uint8_t { Open, Torus };

/// The neighbours a halo exchanges with: the four sides, or the sides and the diagonals.
enum class Neighbours : std::uint8_t { Four = 4, Eight = 8 };

/// The sides of a tile in the order halo numbers them: N, S, E, W, then NE, NW, SE, SW.
/// North is the row above (row - 1), west the column to the left (column - 1).
enum class Side : std::uint8_t { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

/// Halo exchange on a rows x columns grid: each tile sends `count` words to the
/// neighbour on each of its sides (the first 4 or all 8 of `Side`), one point-to-point
/// transfer per side, ordered by tile (list order) then side.
///
/// Layout: a tile sends its edge for side d from its own buffer, send_base + 4 * count *
/// d, as a halo does (each side's edge holds different words), and receives what its
/// neighbour on side d sends into its ghost buffer for side d, receive_base + 4 * count *
/// d. So the send area is 4 or 8 blocks of 4 * count bytes, and so is the receive area.
///
/// On an open grid a side past the edge has no neighbour and no transfer. On a torus the
/// sides wrap; a side that wraps back to the tile itself (a torus of one row has no
/// north or south neighbour) has no transfer. When two sides lead to the same tile (a
/// torus of 2 rows: north and south are one tile), each side is still a transfer of its
/// own, from its own send buffer into its own ghost buffer, as a real halo sends both
/// edges: no transfer ever has its sender among its receivers or a receiver twice.
///
/// Refuses, besides the common errors: a tile list that is not rows x columns (`Grid`),
/// a grid of fewer than 2 tiles (`GridTooSmall`), a `Neighbours` value other than Four and
/// Eight (`NeighbourCount`).
[[nodiscard]] Workload halo(std::span<const std::uint16_t> tiles, std::uint32_t rows, std::uint32_t columns,
                            Boundary boundary, Neighbours neighbours, std::uint32_t count,
                            std::uint32_t send_base = SEND_BASE, std::uint32_t receive_base = RECEIVE_BASE);

/// Transpose: the tiles hold a rows x columns matrix of blocks, one block each, and
/// exchange them so that they hold its transpose, a columns x rows matrix laid out
/// row-major on the same tiles: the tile at row r, column c sends its block to the tile at
/// list index c * rows + r (on a square grid, the tile at row c, column r). Tiles whose
/// block stays (the diagonal of a square grid) send nothing; each other tile is one
/// point-to-point transfer, in list order.
///
/// Layout: each tile sends its block from `send_base` and receives one block at
/// `receive_base`.
///
/// Refuses, besides the common errors: a tile list that is not rows x columns (`Grid`),
/// fewer than 2 rows or 2 columns (`GridTooSmall`: no block would move).
[[nodiscard]] Workload transpose(std::span<const std::uint16_t> tiles, std::uint32_t rows, std::uint32_t columns,
                                 std::uint32_t count, std::uint32_t send_base = SEND_BASE,
                                 std::uint32_t receive_base = RECEIVE_BASE);

/// Matrix-multiply operand distribution on a rows x columns grid (each step of a
/// blocked product, every tile needs the A blocks of its row and the B blocks of its
/// column): each tile multicasts its A block to every other tile of its row and its B
/// block to every other tile of its column. Two multicast transfers per tile, A then B,
/// in list order.
///
/// Layout: a tile sends its A block from `send_base` and its B block from send_base + 4 *
/// count. It receives the A block of the tile in column j of its row at receive_base + 4 *
/// count * j, and the B block of the tile in row i of its column at receive_base + 4 *
/// count * (columns + i): a receive area of (rows + columns) blocks.
///
/// Refuses, besides the common errors: a tile list that is not rows x columns (`Grid`),
/// fewer than 2 rows or 2 columns (`GridTooSmall`: a tile would have nothing to receive
/// on one side). A grid of all 1472 tiles (32 x 46) fits for counts up to 1680 with the
/// default bases.
[[nodiscard]] Workload matmul(std::span<const std::uint16_t> tiles, std::uint32_t rows, std::uint32_t columns,
                              std::uint32_t count, std::uint32_t send_base = SEND_BASE,
                              std::uint32_t receive_base = RECEIVE_BASE);

/// All-gather within groups of `group` consecutive tiles of the list: each tile multicasts
/// its block to every other member of its group, one transfer per tile, in list order.
///
/// Layout: each tile sends its block from `send_base`; the block of member m of a group
/// lands on every other member at receive_base + 4 * count * m: a receive area of `group`
/// blocks (with the default bases, groups of up to 31 for 4148 words).
///
/// Refuses, besides the common errors: a group below 2 or not dividing the tiles into at
/// least one group (`Group`).
[[nodiscard]] Workload all_gather(std::span<const std::uint16_t> tiles, std::uint32_t group, std::uint32_t count,
                                  std::uint32_t send_base = SEND_BASE, std::uint32_t receive_base = RECEIVE_BASE);

/// Reduce-scatter within groups of `group` consecutive tiles of the list (the exchange
/// of a reduction whose result is spread over the group): each member m of a group sends
/// block j of its buffer to member j, for every other member j, one point-to-point
/// transfer each, ordered by sender (list order) then j.
///
/// Layout: block j of a tile's buffer is at send_base + 4 * count * j (`group` blocks);
/// member j receives the block of member m at receive_base + 4 * count * m (`group`
/// blocks, its own slot unused), where the reduction reads them. With the default bases,
/// groups of up to 23 for 4148 words.
///
/// Refuses, besides the common errors: a group below 2 or not dividing the tiles into at
/// least one group (`Group`).
[[nodiscard]] Workload reduce_scatter(std::span<const std::uint16_t> tiles, std::uint32_t group, std::uint32_t count,
                                      std::uint32_t send_base = SEND_BASE, std::uint32_t receive_base = RECEIVE_BASE);

/// How the stages of a pipeline are joined: a line (the last stage only receives), or a
/// ring (the last stage forwards back to the first).
enum class Chain : std::uint8_t { Line, Ring };

/// A pipeline of `batches` micro-batches along the stages, in list order: the first stage
/// holds every batch; batch b goes from stage to stage, each stage forwarding it to the
/// next once it has received it (the forward has `Transfer::after` naming the transfer
/// that brought batch b to that stage). Unlike a shift, where every tile sends its own
/// buffer at once, the transfers of a batch form a chain of orderings as long as the
/// pipeline, and the batches overlap in time: stage s can forward batch b while batch
/// b + 1 is on its way to it. Transfers are ordered by batch, then stage: transfer b *
/// links + s is batch b's hop from stage s (links = stages - 1 on a line, stages on a
/// ring).
///
/// Layout: the first stage sends batch b from send_base + 4 * count * b; every stage
/// receives batch b at receive_base + 4 * count * b and forwards it from there (on a ring
/// the first stage receives each batch back there too): send and receive areas of
/// `batches` blocks. With the default bases, 23 batches of 4148 words fit.
///
/// Refuses, besides the common errors: fewer than 2 stages (`Stages`), no batches
/// (`Batches`).
[[nodiscard]] Workload pipeline(std::span<const std::uint16_t> stages, std::uint32_t batches, std::uint32_t count,
                                Chain chain, std::uint32_t send_base = SEND_BASE,
                                std::uint32_t receive_base = RECEIVE_BASE);

// ---------------------------------------------------------------------------
// Joining patterns
// ---------------------------------------------------------------------------

/// Why join() cannot join its parts: transfer `transfer` of part `part` (both counted from 0
/// within their own lists) has an `after` entry `index` that names no transfer of its own
/// part, which holds `transfers` transfers; or, when the parts hold more than 2^32
/// transfers in all, an entry that would name a transfer past index 0xFFFFFFFF of the
/// joined request (then `index` is within the part).
struct JoinError {
    std::size_t part;       ///< the part holding the transfer, from 0
    std::size_t transfer;   ///< the transfer, from 0 within its part
    std::uint32_t index;    ///< the after entry at fault
    std::size_t transfers;  ///< the transfers of that part
    friend constexpr bool operator==(const JoinError&,
                                     const JoinError&) = default;  ///< Equal when every field is equal.
};

/// `JoinError { part: 1, transfer: 3, index: 7, transfers: 5 }`.
std::ostream& operator<<(std::ostream& out, const JoinError& error);
/// The rendering of `operator<<`, as a string.
[[nodiscard]] std::string to_string(const JoinError& error);
/// The refusal for people: `part 1, transfer 3: its after list names transfer 7, and the
/// part holds 5 transfers; each part's after entries name its own transfers, counted from
/// its first`, with facts `part`, `transfer`, `index` and `transfers`.
[[nodiscard]] Explanation explain(const JoinError& error);

/// The parts as one request: every part's transfers in order, one part after another, each
/// `after` entry renumbered by the transfers of the parts before its own, so that it names
/// the same transfer it named within its part (a relay of a pipeline joined behind a shift
/// still waits for its own batch). Each part's `after` lists count from its own first
/// transfer, as a generator or a pattern file gives them. Refuses an entry that names no
/// transfer of its own part (`JoinError`, the first such entry in part, transfer and list
/// order), before anything is built; an entry naming its own transfer is kept (renumbered)
/// for compile_exchange to refuse as it refuses any such entry. No parts join into an
/// empty request, and an empty part adds nothing. Costs one pass over the parts and their
/// `after` lists.
[[nodiscard]] std::expected<std::vector<Transfer>, JoinError> join(std::span<const std::span<const Transfer>> parts);
/// The same for parts held in vectors.
[[nodiscard]] std::expected<std::vector<Transfer>, JoinError> join(std::span<const std::vector<Transfer>> parts);

// ---------------------------------------------------------------------------
// The suite
// ---------------------------------------------------------------------------

/// The sizes of the suite: Small (4 to 18 tiles, small enough for an exact search),
/// Medium (64 to 256 tiles), Full (all 1472 tiles).
enum class SuiteSize : std::uint8_t { Small, Medium, Full };

/// One workload of the suite.
struct SuiteCase {
    /// `shape/tiles/count`: the shape (with its variant: `halo_torus4` is a halo on a torus
    /// with 4 neighbours, `all_gather4` in groups of 4, `pipeline_line4` of 4 batches), the
    /// tiles (their number, or ROWSxCOLUMNS for a grid) and the words per transfer, such
    /// as `all_to_all/8/16` or `halo_torus4/4x4/64`. Stable and unique across all sizes.
    std::string name;
    /// The request, laid out with the default bases.
    std::vector<Transfer> transfers;
    bool operator==(const SuiteCase&) const = default;  ///< Equal when every field is equal.
};

/// Every suite shape at `size`, in a fixed order; each compiles with compile_exchange
/// (default options) and verifies. The cases and their names are listed in the README.
/// The Full suite holds about 2.3 million transfers (the all-to-all among all 1472 tiles
/// alone is 2,165,312) and takes a few hundred megabytes.
[[nodiscard]] std::vector<SuiteCase> suite(SuiteSize size);

}  // namespace vandrel::workloads
