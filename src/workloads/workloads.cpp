/*
 * Generates lists of transfers between tiles for common communication shapes, from halo exchanges
 * and transposes to seeded random multicasts, and a named suite of them in three sizes. A checked
 * shape runs its tests through Checks, which keeps the first WorkloadError or else calls a
 * builder. The builders test nothing themselves: they index the tile list and narrow addresses to
 * 32 bits, so the counts, grid and layout must be known good first. The suite relies on this too,
 * calling builders and unchecked shapes directly with fixed arguments. Both forms of random
 * multicast share draw_random.
 */
#include "vandrel/workloads.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <utility>

#include "../common/render.hpp"

namespace vandrel::workloads {
namespace {

// A check's verdict: the error, or none.
using Problem = std::optional<WorkloadError>;

// Checks run in order until one fails, then the workload is built (or the error returned).
class Checks {
public:
    // Once a problem is held, later checks are not called at all. A check may therefore rely on
    // those before it: one that divides by the number of tiles can follow the one that rejects an
    // empty list. Reordering a chain changes which error is reported and may remove such a guard.
    template <class Check>
    Checks& then(Check check) {
        if (!problem_) {
            // Emplaced from a found error only: assigning the whole optional reads, to GCC 12 at
            // -O1, as a copy of an uninitialised payload.
            if (const Problem found = check()) {
                problem_.emplace(*found);
            }
        }
        return *this;
    }
    [[nodiscard]] const Problem& problem() const { return problem_; }
    // Calls `make` only when no check failed, so a builder never sees arguments that its chain
    // refused.
    template <class Build>
    Workload build(Build make) const {
        if (problem_) {
            return std::unexpected(*problem_);
        }
        return make();
    }

private:
    // Empty until the first failure, and not replaced after that.
    Problem problem_;
};

// The count is widened before the multiplication: 2^30 words give 2^32 bytes, where a 32-bit
// product would give 0.
constexpr std::uint64_t block_bytes(std::uint32_t count) { return 4 * std::uint64_t{count}; }

// An address of a layout already checked to end at or below MEMORY_END.
constexpr std::uint32_t at(std::uint32_t base, std::uint64_t offset) {
    // The sum is formed in 64 bits and then narrowed, which keeps its value only because the
    // layout was checked beforehand.
    return static_cast<std::uint32_t>(base + offset);
}

struct Renderer {
    // Borrowed from operator<<, which makes a Renderer for a single visit. std::visit needs an
    // overload for each alternative of the error, so a new kind of error does not compile until it
    // can be printed here.
    std::ostream& out;

    void operator()(const WorkloadError::Count& e) const { out << "Count(" << e.count << ')'; }
    void operator()(const WorkloadError::Tile& e) const { out << "Tile(" << e.tile << ')'; }
    void operator()(const WorkloadError::RepeatedTile& e) const { out << "RepeatedTile(" << e.tile << ')'; }
    void operator()(const WorkloadError::Grid& e) const {
        out << "Grid { tiles: " << e.tiles << ", rows: " << e.rows << ", columns: " << e.columns << " }";
    }
    void operator()(const WorkloadError::GridTooSmall& e) const {
        out << "GridTooSmall { rows: " << e.rows << ", columns: " << e.columns << " }";
    }
    void operator()(const WorkloadError::Group& e) const {
        out << "Group { size: " << e.size << ", tiles: " << e.tiles << " }";
    }
    void operator()(const WorkloadError::NeighbourCount& e) const { out << "NeighbourCount(" << e.neighbours << ')'; }
    void operator()(const WorkloadError::Stages& e) const { out << "Stages(" << e.stages << ')'; }
    void operator()(const WorkloadError::Batches& e) const { out << "Batches(" << e.batches << ')'; }
    void operator()(const WorkloadError::Address& e) const { out << "Address(" << e.address << ')'; }
    void operator()(const WorkloadError::Memory& e) const { out << "Memory { end: " << e.end << " }"; }
    void operator()(const WorkloadError::Overlap& e) const {
        out << "Overlap { send_base: " << e.send_base << ", send_end: " << e.send_end
            << ", receive_base: " << e.receive_base << ", receive_end: " << e.receive_end << " }";
    }
    void operator()(const WorkloadError::TooFewTiles& e) const {
        out << "TooFewTiles { tiles: " << e.tiles << ", least: " << e.least << " }";
    }
    void operator()(const WorkloadError::InPlaceRing& /*e*/) const { out << "InPlaceRing"; }
    void operator()(const WorkloadError::MaxReceivers& e) const { out << "MaxReceivers(" << e.max_receivers << ')'; }
};

// ---------------------------------------------------------------------------
// Checks shared by the checked generators, in the order the header states.
// ---------------------------------------------------------------------------

Problem check_count(std::uint32_t count) {
    // The upper limit is itself allowed. Zero is refused because a transfer has to carry at least
    // one word.
    if (count == 0 || count > MAX_TRANSFER_WORDS) {
        return WorkloadError::Count{count};
    }
    return std::nullopt;
}

// Range is tested over the whole list before repeats are. The second loop can then index the
// bitset without std::bitset::test throwing, and an out of range tile is reported even when a
// repeat stands earlier in the list. An empty list passes: least sizes are left to other checks.
Problem check_tiles(std::span<const std::uint16_t> tiles) {
    for (const std::uint16_t tile : tiles) {
        if (tile >= C600_TILE_COUNT) {
            return WorkloadError::Tile{tile};
        }
    }
    std::bitset<C600_TILE_COUNT> seen;
    for (const std::uint16_t tile : tiles) {
        if (seen.test(tile)) {
            // Names the tile at its second appearance: {4, 7, 7, 4} gives RepeatedTile(7), since
            // the second 7 is met before the second 4.
            return WorkloadError::RepeatedTile{tile};
        }
        seen.set(tile);
    }
    return std::nullopt;
}

// The range test alone, for a gather's receiver or a broadcast's sender, which is given apart from
// the list.
Problem check_tile(std::uint16_t tile) {
    if (tile >= C600_TILE_COUNT) {
        return WorkloadError::Tile{tile};
    }
    return std::nullopt;
}

Problem check_at_least(std::size_t tiles, std::uint32_t least) {
    if (tiles < least) {
        return WorkloadError::TooFewTiles{tiles, least};
    }
    return std::nullopt;
}

// The tiles without `root`, the root of a gather or a broadcast.
std::vector<std::uint16_t> without(std::span<const std::uint16_t> tiles, std::uint16_t root) {
    std::vector<std::uint16_t> others;
    // Room for the full list, as the root may not be in it. The order of the remaining tiles is
    // kept, which matters to gather, where a sender's position chooses its receive block.
    others.reserve(tiles.size());
    std::ranges::copy_if(tiles, std::back_inserter(others), [root](std::uint16_t tile) { return tile != root; });
    return others;
}

Problem check_grid(std::span<const std::uint16_t> tiles, std::uint32_t rows, std::uint32_t columns) {
    // The product is taken in 64 bits, so 65536 by 65536 is 2^32 and cannot match an empty list by
    // wrapping to 0. No tiles with zero rows does match, and is left to the check that follows in
    // each chain.
    if (tiles.size() != std::uint64_t{rows} * columns) {
        return WorkloadError::Grid{tiles.size(), rows, columns};
    }
    return std::nullopt;
}

// Every tile has at least one partner along each dimension.
Problem check_both_dimensions(std::uint32_t rows, std::uint32_t columns) {
    // Stricter than the halo's own test: transpose and matmul refuse a single row or column, while
    // a halo accepts a 1 by 4 grid.
    if (rows < 2 || columns < 2) {
        return WorkloadError::GridTooSmall{rows, columns};
    }
    return std::nullopt;
}

Problem check_group(std::size_t tiles, std::uint32_t group) {
    // The order counts: a group of 0 is refused before it can be a divisor, and an empty list
    // fails `tiles < group`, though its remainder would be 0. Ten tiles in groups of 4 leave 2
    // over and are refused.
    if (group < 2 || tiles < group || tiles % group != 0) {
        return WorkloadError::Group{group, tiles};
    }
    return std::nullopt;
}

// Send buffers of `send_blocks` blocks from send_base, receive buffers of
// `receive_blocks` blocks from receive_base, each block 4 * count bytes.
Problem check_layout(std::uint32_t count, std::uint32_t send_base, std::uint64_t send_blocks,
                     std::uint32_t receive_base, std::uint64_t receive_blocks) {
    // Alignment comes first, then the two ends, then the overlap, with the send side before the
    // receive side, so a layout with several faults reports the earliest of these.
    if (send_base % 4 != 0) {
        return WorkloadError::Address{send_base};
    }
    if (receive_base % 4 != 0) {
        return WorkloadError::Address{receive_base};
    }
    // Both ends are one past the last byte and are held in 64 bits, so a region running beyond the
    // 32-bit range shows up as too large. Four blocks of 64 words from 0x1000 end at 0x1000 + 4 *
    // 256 = 0x1400.
    const std::uint64_t send_end = send_base + send_blocks * block_bytes(count);
    const std::uint64_t receive_end = receive_base + receive_blocks * block_bytes(count);
    if (send_end > MEMORY_END) {
        return WorkloadError::Memory{send_end};
    }
    if (receive_end > MEMORY_END) {
        return WorkloadError::Memory{receive_end};
    }
    // The ranges are half open, so regions that touch are accepted: a send region ending at 0x1400
    // and a receive region starting there share no byte. A region of zero blocks at the other's
    // base does not overlap it either, which checked_shift uses.
    if (send_base < receive_end && receive_base < send_end) {
        return WorkloadError::Overlap{send_base, send_end, receive_base, receive_end};
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// The builders: arguments already checked (or known good, for the suite).
// ---------------------------------------------------------------------------

struct Step {
    // Signed, because a step up or to the left is -1.
    std::int32_t row;
    std::int32_t column;
};
// The sides in the order of `Side`, and the side each one faces.
constexpr std::array<Step, 8> SIDE_STEPS{{{-1, 0}, {1, 0}, {0, 1}, {0, -1}, {-1, 1}, {-1, -1}, {1, 1}, {1, -1}}};
// Entry s is the side whose step is the negative of side s: side 4 steps (-1, 1) and side 7 steps
// (1, -1), so each names the other. The two tables must be reordered together. The four straight
// sides come first, so a loop over 4 sides leaves out the diagonals.
constexpr std::array<std::uint32_t, 8> OPPOSITE_SIDE{1, 0, 3, 2, 7, 6, 5, 4};

// Each tile sends one block per side it has a partner on. Block s of its send buffer goes out
// through side s, and the receiver files it under the side it came in by. A tile sending to its
// right uses send block 2, and the neighbour stores it in receive block 3, its left side, so
// blocks from different sides never land on each other.
std::vector<Transfer> build_halo(std::span<const std::uint16_t> tiles, std::uint32_t rows, std::uint32_t columns,
                                 Boundary boundary, Neighbours neighbours, std::uint32_t count, std::uint32_t send_base,
                                 std::uint32_t receive_base) {
    // The enumerator's number is used as the number of sides, so it must not exceed the 8 entries
    // of the side tables.
    const auto sides = static_cast<std::uint32_t>(neighbours);
    const std::uint64_t bytes = block_bytes(count);
    const auto wrap = [](std::int64_t value, std::uint32_t size) {
        // The size is added first because a C++ remainder keeps the sign of a negative value. With
        // size 4, -1 becomes 3 % 4 = 3, and 4 becomes 8 % 4 = 0.
        return (value + std::int64_t{size}) % std::int64_t{size};
    };
    std::vector<Transfer> transfers;
    // An upper bound: open edges and sides that wrap to the tile itself make fewer transfers.
    transfers.reserve(tiles.size() * sides);
    for (std::uint32_t row = 0; row < rows; ++row) {
        for (std::uint32_t column = 0; column < columns; ++column) {
            const std::uint64_t index = std::uint64_t{row} * columns + column;
            for (std::uint32_t side = 0; side < sides; ++side) {
                std::int64_t to_row = std::int64_t{row} + SIDE_STEPS[side].row;
                std::int64_t to_column = std::int64_t{column} + SIDE_STEPS[side].column;
                if (boundary == Boundary::Torus) {
                    to_row = wrap(to_row, rows);
                    to_column = wrap(to_column, columns);
                } else if (to_row < 0 || to_row >= rows || to_column < 0 || to_column >= columns) {
                    continue;  // past the edge of an open grid
                }
                const auto to = static_cast<std::uint64_t>(to_row * std::int64_t{columns} + to_column);
                // Happens when a dimension has size 1. With size 2 both directions reach the same
                // tile, and two transfers are made, into different receive blocks.
                if (to == index) {
                    continue;  // a torus side that wraps back to the tile itself
                }
                // No `after` entries: a halo sends only what the tiles hold at the start, so its
                // transfers do not wait for each other.
                transfers.push_back(Transfer{tiles[index],
                                             count,
                                             at(send_base, side * bytes),
                                             {{tiles[to], at(receive_base, OPPOSITE_SIDE[side] * bytes)}},
                                             {}});
            }
        }
    }
    return transfers;
}

// The tile at (row, column) sends its block to the position (column, row) of a grid with the sides
// swapped, stored row by row in the same list. In a 2 by 3 grid, index 1 is row 0, column 1 and
// goes to 1 * 2 + 0 = 2. The mapping is a permutation, so one receive block per tile is enough.
std::vector<Transfer> build_transpose(std::span<const std::uint16_t> tiles, std::uint32_t rows, std::uint32_t columns,
                                      std::uint32_t count, std::uint32_t send_base, std::uint32_t receive_base) {
    std::vector<Transfer> transfers;
    for (std::uint64_t index = 0; index < tiles.size(); ++index) {
        const std::uint64_t row = index / columns;
        const std::uint64_t column = index % columns;
        const std::uint64_t to = column * rows + row;
        // Positions that map to themselves need no transfer. The first and last do in any grid,
        // and in a square one the whole diagonal does: a 4 by 4 grid gives 12 transfers.
        if (to != index) {
            transfers.push_back(Transfer{tiles[index], count, send_base, {{tiles[to], receive_base}}, {}});
        }
    }
    return transfers;
}

// Each tile multicasts two blocks, its first along its row and its second along its column. A
// receive region holds `columns` blocks for the row's senders, then `rows` blocks for the
// column's. In a 2 by 3 grid, tile (1, 2) writes its first block to block 2 of (1, 0) and (1, 1),
// and its second to block 3 + 1 = 4 of (0, 2).
std::vector<Transfer> build_matmul(std::span<const std::uint16_t> tiles, std::uint32_t rows, std::uint32_t columns,
                                   std::uint32_t count, std::uint32_t send_base, std::uint32_t receive_base) {
    const std::uint64_t bytes = block_bytes(count);
    std::vector<Transfer> transfers;
    transfers.reserve(2 * tiles.size());
    for (std::uint32_t row = 0; row < rows; ++row) {
        for (std::uint32_t column = 0; column < columns; ++column) {
            const std::uint16_t sender = tiles[std::uint64_t{row} * columns + column];
            Transfer a{sender, count, send_base, {}, {}};
            for (std::uint32_t other = 0; other < columns; ++other) {
                if (other != column) {
                    a.receivers.push_back(
                        Receive{tiles[std::uint64_t{row} * columns + other], at(receive_base, column * bytes)});
                }
            }
            Transfer b{sender, count, at(send_base, bytes), {}, {}};
            for (std::uint32_t other = 0; other < rows; ++other) {
                if (other != row) {
                    // Shifted by `columns` so that blocks from the column start after those from
                    // the row. The blocks standing for the tile itself are left unwritten.
                    b.receivers.push_back(Receive{tiles[std::uint64_t{other} * columns + column],
                                                  at(receive_base, (std::uint64_t{columns} + row) * bytes)});
                }
            }
            // Pushed in pairs, so the tile at position i owns transfers 2i and 2i + 1.
            transfers.push_back(std::move(a));
            transfers.push_back(std::move(b));
        }
    }
    return transfers;
}

// Consecutive runs of `group` tiles exchange blocks, one multicast per tile. A member's position
// in its run is also its block number at each receiver. With groups of 4 over tiles 0 to 7, tile 5
// is member 1 of the second run and writes block 1 of tiles 4, 6 and 7.
std::vector<Transfer> build_all_gather(std::span<const std::uint16_t> tiles, std::uint32_t group, std::uint32_t count,
                                       std::uint32_t send_base, std::uint32_t receive_base) {
    const std::uint64_t bytes = block_bytes(count);
    std::vector<Transfer> transfers;
    transfers.reserve(tiles.size());
    // The list must be a whole number of groups: a short last run would make `first + other` index
    // past its end.
    for (std::size_t first = 0; first < tiles.size(); first += group) {
        for (std::uint32_t member = 0; member < group; ++member) {
            Transfer transfer{tiles[first + member], count, send_base, {}, {}};
            transfer.receivers.reserve(group - 1);
            for (std::uint32_t other = 0; other < group; ++other) {
                if (other != member) {
                    transfer.receivers.push_back(Receive{tiles[first + other], at(receive_base, member * bytes)});
                }
            }
            transfers.push_back(std::move(transfer));
        }
    }
    return transfers;
}

// The counterpart of build_all_gather with separate contents: each member sends a different block
// to each other member, so these are single-receiver transfers. Send block b goes to member b and
// arrives in the block numbered after the sender. With 16 words, member 2 sends its block 0 to
// member 0 at receive_base + 2 * 64 = 128 bytes. Nothing is added up here; a tile ends with group
// - 1 separate blocks.
std::vector<Transfer> build_reduce_scatter(std::span<const std::uint16_t> tiles, std::uint32_t group,
                                           std::uint32_t count, std::uint32_t send_base, std::uint32_t receive_base) {
    const std::uint64_t bytes = block_bytes(count);
    std::vector<Transfer> transfers;
    transfers.reserve(tiles.size() * (group - 1));
    for (std::size_t first = 0; first < tiles.size(); first += group) {
        for (std::uint32_t member = 0; member < group; ++member) {
            for (std::uint32_t block = 0; block < group; ++block) {
                if (block != member) {
                    transfers.push_back(Transfer{tiles[first + member],
                                                 count,
                                                 at(send_base, block * bytes),
                                                 {{tiles[first + block], at(receive_base, member * bytes)}},
                                                 {}});
                }
            }
        }
    }
    return transfers;
}

// Batch by batch, carries one block through the stages in turn. Hops of one batch form a chain
// through `after`, while different batches are not ordered against each other and each has its own
// buffer.
std::vector<Transfer> build_pipeline(std::span<const std::uint16_t> stages, std::uint32_t batches, std::uint32_t count,
                                     Chain chain, std::uint32_t send_base, std::uint32_t receive_base) {
    const std::uint64_t bytes = block_bytes(count);
    // A ring has one more hop, from the last stage back to the first. The list must not be empty,
    // or `size() - 1` would wrap.
    const std::size_t links = chain == Chain::Ring ? stages.size() : stages.size() - 1;
    std::vector<Transfer> transfers;
    transfers.reserve(batches * links);
    for (std::uint32_t batch = 0; batch < batches; ++batch) {
        const std::uint32_t buffer = at(receive_base, batch * bytes);
        for (std::size_t stage = 0; stage < links; ++stage) {
            // The same address serves both ends, since a middle stage forwards the batch from
            // where it received it. The remainder matters only on a ring's last hop, where it
            // leads back to stage 0.
            Transfer hop{stages[stage], count, buffer, {{stages[(stage + 1) % stages.size()], buffer}}, {}};
            if (stage == 0) {
                hop.send_address = at(send_base, batch * bytes);  // the first stage holds every batch
            } else {
                // This hop is not pushed yet, so the last element is the previous hop of the same
                // batch. On a line of 3 stages, batch 1 makes transfers 2 and 3, and transfer 3
                // waits for 2.
                hop.after.push_back(static_cast<std::uint32_t>(transfers.size() - 1));  // the hop that brought it
            }
            transfers.push_back(std::move(hop));
        }
    }
    return transfers;
}

// Random multicasts as random_multicast documents them (at least 2 tiles, max_receivers and
// max_words at least 1). With `overflow`, drawing stops at the first receive that would
// end past MEMORY_END, whose end it then holds.
std::vector<Transfer> draw_random(std::uint64_t seed, std::uint64_t count, std::uint32_t max_receivers,
                                  std::uint32_t max_words, std::span<const std::uint16_t> tiles,
                                  std::uint32_t send_base, std::uint32_t receive_base, std::uint64_t reserve,
                                  std::optional<std::uint64_t>* overflow) {
    // One generator supplies the sender, word count, number of receivers and picks, in that order.
    // Adding, dropping or moving a draw changes the transfers a given seed yields.
    Random random(seed);
    std::vector<Transfer> transfers;
    transfers.reserve(static_cast<std::size_t>(reserve));
    const auto tile_count = static_cast<std::uint32_t>(tiles.size());
    // One cursor per position in `tiles`, not per tile number, giving the address of that tile's
    // next receive. It is 64 bits wide so that an end beyond the 32-bit range can still be
    // compared with MEMORY_END.
    std::vector<std::uint64_t> next_free(tiles.size(), receive_base);
    std::vector<std::uint32_t> chosen;
    for (std::uint64_t made = 0; made < count; ++made) {
        Transfer transfer;
        const std::uint32_t sender = random.below(tile_count);
        transfer.sender = tiles[sender];
        transfer.count = 1 + random.below(max_words);
        transfer.send_address = send_base;
        // Capped at tile_count - 1 because the sender cannot receive its own transfer. Without the
        // cap the loop below could ask for more distinct tiles than exist and never end.
        const std::uint32_t receivers = 1 + random.below(std::min<std::uint32_t>(max_receivers, tile_count - 1U));
        chosen.clear();
        while (transfer.receivers.size() < receivers) {
            const std::uint32_t pick = random.below(tile_count);
            // Sender and picks are compared as positions in the list. A refused pick still uses up
            // a draw, so the sequence depends on these retries as well.
            if (pick == sender || std::find(chosen.begin(), chosen.end(), pick) != chosen.end()) {
                continue;
            }
            chosen.push_back(pick);
            transfer.receivers.push_back(Receive{tiles[pick], static_cast<std::uint32_t>(next_free[pick])});
            // A tile's receives are packed end to end: 3 words and then 5 at the same tile land at
            // receive_base and receive_base + 12.
            next_free[pick] += 4 * std::uint64_t{transfer.count};
            if (overflow != nullptr && next_free[pick] > MEMORY_END) {
                *overflow = next_free[pick];
                // The transfer being drawn is left out and the list is incomplete, so a caller
                // that passed `overflow` must look at it before using the result.
                return transfers;
            }
        }
        transfers.push_back(std::move(transfer));
    }
    return transfers;
}

// ---------------------------------------------------------------------------
// The suite
// ---------------------------------------------------------------------------

// `tiles` tiles from 0, `stride` apart.
std::vector<std::uint16_t> spaced(std::uint32_t tiles, std::uint32_t stride) {
    std::vector<std::uint16_t> result;
    result.reserve(tiles);
    for (std::uint32_t i = 0; i < tiles; ++i) {
        // The last number must fit 16 bits. The widest spread case in the suite, 64 tiles 23
        // apart, ends at 63 * 23 = 1449.
        result.push_back(static_cast<std::uint16_t>(i * stride));
    }
    return result;
}

// Collects the suite's cases in the order they are added. The size picks one of three fixed lists,
// and the larger sizes do not include the smaller. Each helper turns a few numbers into one or
// more named cases. Arguments are not checked here, so an added case must itself keep to the rules
// of the shape it calls.
class SuiteBuilder {
public:
    explicit SuiteBuilder(SuiteSize size) : size_(size) {}

    // Callable on an rvalue only, as it moves the cases out and leaves the builder spent.
    std::vector<SuiteCase> build() && {
        switch (size_) {
            case SuiteSize::Small:
                small();
                break;
            case SuiteSize::Medium:
                medium();
                break;
            case SuiteSize::Full:
                full();
                break;
        }
        return std::move(cases_);
    }

private:
    void add(std::string shape, const std::string& tiles, std::uint32_t count, std::vector<Transfer> transfers) {
        // Gives names such as pipeline_line4/6/64: the shape with its own parameter, the number of
        // tiles or grid size, then the words per transfer.
        cases_.push_back(SuiteCase{std::move(shape) + '/' + tiles + '/' + std::to_string(count), std::move(transfers)});
    }
    static std::string grid_name(std::uint32_t rows, std::uint32_t columns) {
        return std::to_string(rows) + 'x' + std::to_string(columns);
    }

    void all_to_all_case(std::uint32_t tiles, std::uint32_t stride, std::uint32_t count) {
        // The name tells stride 1 from the rest but does not hold the stride, so two spread cases
        // with the same tiles and count would share a name.
        add(stride == 1 ? "all_to_all" : "all_to_all_spread", std::to_string(tiles), count,
            workloads::all_to_all(spaced(tiles, stride), count));
    }
    void halo_case(std::uint32_t rows, std::uint32_t columns, Boundary boundary, Neighbours neighbours,
                   std::uint32_t count) {
        const auto sides = static_cast<std::uint32_t>(neighbours);
        add((boundary == Boundary::Torus ? "halo_torus" : "halo_grid") + std::to_string(sides),
            grid_name(rows, columns), count,
            build_halo(spaced(rows * columns, 1), rows, columns, boundary, neighbours, count, SEND_BASE, RECEIVE_BASE));
    }
    void transpose_case(std::uint32_t rows, std::uint32_t columns, std::uint32_t count) {
        add("transpose", grid_name(rows, columns), count,
            build_transpose(spaced(rows * columns, 1), rows, columns, count, SEND_BASE, RECEIVE_BASE));
    }
    void matmul_case(std::uint32_t rows, std::uint32_t columns, std::uint32_t count) {
        add("matmul", grid_name(rows, columns), count,
            build_matmul(spaced(rows * columns, 1), rows, columns, count, SEND_BASE, RECEIVE_BASE));
    }
    // Two cases from the same arguments. `tiles` must be a multiple of `group`, because
    // check_group is not run on this path.
    void group_cases(std::uint32_t tiles, std::uint32_t group, std::uint32_t count) {
        add("all_gather" + std::to_string(group), std::to_string(tiles), count,
            build_all_gather(spaced(tiles, 1), group, count, SEND_BASE, RECEIVE_BASE));
        add("reduce_scatter" + std::to_string(group), std::to_string(tiles), count,
            build_reduce_scatter(spaced(tiles, 1), group, count, SEND_BASE, RECEIVE_BASE));
    }
    void pipeline_cases(std::uint32_t stages, std::uint32_t batches, std::uint32_t count) {
        for (const Chain chain : {Chain::Line, Chain::Ring}) {
            add((chain == Chain::Ring ? "pipeline_ring" : "pipeline_line") + std::to_string(batches),
                std::to_string(stages), count,
                build_pipeline(spaced(stages, 1), batches, count, chain, SEND_BASE, RECEIVE_BASE));
        }
    }
    // Gather to tile 0 and broadcast from it, shifts along a line, in place and around a
    // ring. A shift in place around a ring needs a second buffer (the compiler refuses its
    // order cycle), so it is not in the suite.
    void collective_cases(std::uint32_t tiles, std::uint32_t gather_count, std::uint32_t count) {
        const std::vector<std::uint16_t> all = spaced(tiles, 1);
        // A view into `all` without tile 0, the root, so `all` has to stay alive while it is used.
        const std::span<const std::uint16_t> others = std::span(all).subspan(1);
        // Takes its own count because the root stores one block per sender: with 256 tiles, 255
        // blocks of 16 words are 16,320 bytes on one tile. The shapes below write a single block
        // to each receiver.
        add("gather", std::to_string(tiles), gather_count, workloads::gather(others, 0, gather_count));
        add("broadcast", std::to_string(tiles), count, workloads::broadcast(0, others, count));
        add("shift_line", std::to_string(tiles), count, workloads::shift(all, count, false, false));
        add("shift_in_place", std::to_string(tiles), count, workloads::shift(all, count, true, false));
        add("shift_ring", std::to_string(tiles), count, workloads::shift(all, count, false, true));
    }

    void small() {
        // Three tile counts, two word counts and two strides make 12 cases. Stride 100 puts the
        // same number of tiles as far out as tile 1100.
        for (const std::uint32_t tiles : {4U, 8U, 12U}) {
            for (const std::uint32_t count : {1U, 16U}) {
                all_to_all_case(tiles, 1, count);
                all_to_all_case(tiles, 100, count);
            }
        }
        halo_case(4, 4, Boundary::Torus, Neighbours::Four, 64);
        halo_case(3, 6, Boundary::Torus, Neighbours::Four, 64);
        halo_case(4, 4, Boundary::Open, Neighbours::Four, 64);
        // On a 3 by 3 torus the eight neighbours of a tile are all the other tiles, so each one
        // sends to the whole rest of the grid.
        halo_case(3, 3, Boundary::Torus, Neighbours::Eight, 64);
        halo_case(3, 3, Boundary::Open, Neighbours::Eight, 64);
        transpose_case(4, 4, 64);
        // A grid that is not square: besides the two ends every position moves, giving 10
        // transfers.
        transpose_case(2, 6, 64);
        matmul_case(4, 4, 64);
        group_cases(16, 4, 64);
        pipeline_cases(6, 4, 64);
        collective_cases(8, 16, 64);
    }

    void medium() {
        // All-to-all grows with the square of the tiles: 64 make 64 * 63 = 4,032 transfers and 128
        // make 16,256.
        all_to_all_case(64, 1, 1);
        all_to_all_case(64, 1, 16);
        all_to_all_case(128, 1, 1);
        all_to_all_case(64, 23, 16);
        all_to_all_case(128, 11, 1);
        halo_case(8, 16, Boundary::Torus, Neighbours::Four, 64);
        halo_case(16, 16, Boundary::Torus, Neighbours::Four, 64);
        halo_case(16, 16, Boundary::Open, Neighbours::Four, 64);
        halo_case(16, 16, Boundary::Torus, Neighbours::Eight, 64);
        halo_case(16, 16, Boundary::Open, Neighbours::Eight, 64);
        transpose_case(16, 16, 64);
        transpose_case(8, 16, 64);
        matmul_case(16, 16, 64);
        group_cases(256, 16, 64);
        pipeline_cases(64, 8, 64);
        collective_cases(256, 16, 64);
    }

    void full() {
        all_to_all_case(C600_TILE_COUNT, 1, 1);
        // 32 by 46 is 1,472 tiles, so the torus with four sides makes 5,888 transfers; the open
        // grid makes fewer, as its edges have no partner.
        halo_case(32, 46, Boundary::Torus, Neighbours::Four, 64);
        halo_case(32, 46, Boundary::Open, Neighbours::Four, 64);
        halo_case(32, 46, Boundary::Torus, Neighbours::Eight, 64);
        halo_case(32, 46, Boundary::Open, Neighbours::Eight, 64);
        transpose_case(32, 46, 64);
        matmul_case(32, 46, 64);
        group_cases(C600_TILE_COUNT, 16, 64);
        pipeline_cases(C600_TILE_COUNT, 16, 64);
        collective_cases(C600_TILE_COUNT, 16, 64);
    }

    SuiteSize size_;
    std::vector<SuiteCase> cases_;
};

}  // namespace

std::ostream& operator<<(std::ostream& out, const WorkloadError& error) {
    // Named so that it lives until the function returns; an unnamed temporary would be destroyed
    // before the visit prints.
    const detail::DecimalScope decimal(out);
    std::visit(Renderer{out}, error.value());
    return out;
}

std::string to_string(const WorkloadError& error) {
    std::ostringstream out;
    out << error;
    return std::move(out).str();
}

// ---------------------------------------------------------------------------
// The earlier shapes: the transfers exactly as the tests, goldens and benchmarks know them.
// ---------------------------------------------------------------------------

std::vector<std::uint16_t> tile_range(std::uint16_t first, std::uint16_t last) {
    std::vector<std::uint16_t> tiles;
    // Both ends are included. The counter is wider than a tile number so that a `last` of 65535
    // can be passed; a 16-bit counter would wrap to 0 and loop forever. A `first` above `last`
    // gives an empty list.
    for (std::uint32_t tile = first; tile <= last; ++tile) {
        tiles.push_back(static_cast<std::uint16_t>(tile));
    }
    return tiles;
}

// Each tile sends the same block to each other tile as separate transfers, and the sender's
// position picks the receive block. With 3 tiles and 16 words, the tile at position 2 writes at
// receive_base + 128 on both others. Addresses are computed in 32 bits and nothing is tested;
// checked_all_to_all tests the layout before it calls this.
std::vector<Transfer> all_to_all(std::span<const std::uint16_t> tiles, std::uint32_t count, std::uint32_t send_base,
                                 std::uint32_t receive_base) {
    std::vector<Transfer> transfers;
    transfers.reserve(tiles.empty() ? 0 : tiles.size() * (tiles.size() - 1));
    for (std::size_t from = 0; from < tiles.size(); ++from) {
        for (std::size_t to = 0; to < tiles.size(); ++to) {
            if (from != to) {
                const auto slot = static_cast<std::uint32_t>(from);
                transfers.push_back(
                    Transfer{tiles[from], count, send_base, {{tiles[to], receive_base + 4 * count * slot}}, {}});
            }
        }
    }
    return transfers;
}

// Blocks arrive in list order: the sender at position i fills receive block i. A receiver found
// among the senders is not skipped here; checked_gather takes it out beforehand.
std::vector<Transfer> gather(std::span<const std::uint16_t> senders, std::uint16_t receiver, std::uint32_t count,
                             std::uint32_t send_base, std::uint32_t receive_base) {
    std::vector<Transfer> transfers;
    transfers.reserve(senders.size());
    for (std::size_t from = 0; from < senders.size(); ++from) {
        const auto slot = static_cast<std::uint32_t>(from);
        transfers.push_back(
            Transfer{senders[from], count, send_base, {{receiver, receive_base + 4 * count * slot}}, {}});
    }
    return transfers;
}

std::vector<Transfer> broadcast(std::uint16_t sender, std::span<const std::uint16_t> receivers, std::uint32_t count,
                                std::uint32_t send_base, std::uint32_t receive_base) {
    // One transfer carries all the receivers, each storing it at the same address, so the result
    // has one element even when the list is empty, and then that element has no receivers.
    Transfer transfer{sender, count, send_base, {}, {}};
    transfer.receivers.reserve(receivers.size());
    for (const std::uint16_t receiver : receivers) {
        transfer.receivers.push_back(Receive{receiver, receive_base});
    }
    std::vector<Transfer> transfers;
    transfers.push_back(std::move(transfer));
    return transfers;
}

std::vector<Transfer> shift(std::span<const std::uint16_t> tiles, std::uint32_t count, bool in_place, bool ring,
                            std::uint32_t send_base, std::uint32_t receive_base) {
    std::vector<Transfer> transfers;
    std::size_t links = 0;
    // Fewer than two tiles give no links, which also keeps `size() - 1` from wrapping on an empty
    // list. Tiles {3, 4, 5} give 3 to 4 and 4 to 5 on a line, and a ring adds 5 to 3.
    if (tiles.size() >= 2) {
        links = ring ? tiles.size() : tiles.size() - 1;
    }
    transfers.reserve(links);
    for (std::size_t from = 0; from < links; ++from) {
        const std::uint16_t to = tiles[(from + 1) % tiles.size()];
        // In place, a tile receives into the buffer it sends from, and receive_base is not used.
        transfers.push_back(Transfer{tiles[from], count, send_base, {{to, in_place ? send_base : receive_base}}, {}});
    }
    return transfers;
}

std::vector<Transfer> random_multicast(std::uint64_t seed, std::size_t count, std::uint32_t max_receivers,
                                       std::uint32_t max_words, std::span<const std::uint16_t> tiles,
                                       std::uint32_t send_base, std::uint32_t receive_base) {
    if (tiles.size() < 2 || max_receivers == 0 || max_words == 0) {
        return {};  // no transfer has a sender, a receiver and a word
    }
    // With no overflow slot the draw does not stop at MEMORY_END and makes all `count` transfers,
    // so that is also the size reserved.
    return draw_random(seed, count, max_receivers, max_words, tiles, send_base, receive_base, count, nullptr);
}

std::vector<Transfer> random_multicast(std::uint64_t seed, std::size_t count, std::uint32_t max_receivers,
                                       std::uint32_t max_words, std::uint16_t tile_count) {
    // Zero is handled apart because 0 - 1 narrowed to 16 bits is 65535, which would ask for the
    // full range instead of no tiles.
    const std::vector<std::uint16_t> tiles =
        tile_count == 0 ? std::vector<std::uint16_t>{} : tile_range(0, static_cast<std::uint16_t>(tile_count - 1));
    return random_multicast(seed, count, max_receivers, max_words, tiles);
}

// ---------------------------------------------------------------------------
// The checked shapes
// ---------------------------------------------------------------------------

Workload halo(std::span<const std::uint16_t> tiles, std::uint32_t rows, std::uint32_t columns, Boundary boundary,
              Neighbours neighbours, std::uint32_t count, std::uint32_t send_base, std::uint32_t receive_base) {
    const auto sides = static_cast<std::uint32_t>(neighbours);
    return Checks{}
        .then([&] { return check_count(count); })
        .then([&] { return check_tiles(tiles); })
        .then([&] { return check_grid(tiles, rows, columns); })
        .then([&]() -> Problem {
            // A single row or column is accepted, but one tile alone has nobody to exchange with.
            // This also catches an empty list, which passes check_grid when a side is 0.
            if (tiles.size() < 2) {
                return WorkloadError::GridTooSmall{rows, columns};
            }
            // An enum can hold a number that is not one of its enumerators. Refusing those keeps
            // build_halo inside its eight-entry side tables, and it must come before `sides` sizes
            // the layout.
            if (neighbours != Neighbours::Four && neighbours != Neighbours::Eight) {
                return WorkloadError::NeighbourCount{sides};
            }
            return std::nullopt;
        })
        .then([&] { return check_layout(count, send_base, sides, receive_base, sides); })
        .build([&] { return build_halo(tiles, rows, columns, boundary, neighbours, count, send_base, receive_base); });
}

Workload transpose(std::span<const std::uint16_t> tiles, std::uint32_t rows, std::uint32_t columns, std::uint32_t count,
                   std::uint32_t send_base, std::uint32_t receive_base) {
    // One block per region suffices, since a tile sends at most one block and receives at most
    // one.
    return Checks{}
        .then([&] { return check_count(count); })
        .then([&] { return check_tiles(tiles); })
        .then([&] { return check_grid(tiles, rows, columns); })
        .then([&] { return check_both_dimensions(rows, columns); })
        .then([&] { return check_layout(count, send_base, 1, receive_base, 1); })
        .build([&] { return build_transpose(tiles, rows, columns, count, send_base, receive_base); });
}

Workload matmul(std::span<const std::uint16_t> tiles, std::uint32_t rows, std::uint32_t columns, std::uint32_t count,
                std::uint32_t send_base, std::uint32_t receive_base) {
    // A tile sends 2 blocks and has a receive block for each column and each row. A 4 by 4 grid
    // with 64 words needs 8 * 256 = 2,048 receive bytes. One side of the sum is widened so that it
    // cannot wrap.
    return Checks{}
        .then([&] { return check_count(count); })
        .then([&] { return check_tiles(tiles); })
        .then([&] { return check_grid(tiles, rows, columns); })
        .then([&] { return check_both_dimensions(rows, columns); })
        .then([&] { return check_layout(count, send_base, 2, receive_base, std::uint64_t{rows} + columns); })
        .build([&] { return build_matmul(tiles, rows, columns, count, send_base, receive_base); });
}

Workload all_gather(std::span<const std::uint16_t> tiles, std::uint32_t group, std::uint32_t count,
                    std::uint32_t send_base, std::uint32_t receive_base) {
    // The receive region is checked for `group` blocks although a tile receives only group - 1:
    // its own block keeps its place, and stays unwritten.
    return Checks{}
        .then([&] { return check_count(count); })
        .then([&] { return check_tiles(tiles); })
        .then([&] { return check_group(tiles.size(), group); })
        .then([&] { return check_layout(count, send_base, 1, receive_base, group); })
        .build([&] { return build_all_gather(tiles, group, count, send_base, receive_base); });
}

Workload reduce_scatter(std::span<const std::uint16_t> tiles, std::uint32_t group, std::uint32_t count,
                        std::uint32_t send_base, std::uint32_t receive_base) {
    // Both regions span `group` blocks, as blocks are addressed by member number and the tile's
    // own number is skipped, not closed up.
    return Checks{}
        .then([&] { return check_count(count); })
        .then([&] { return check_tiles(tiles); })
        .then([&] { return check_group(tiles.size(), group); })
        .then([&] { return check_layout(count, send_base, group, receive_base, group); })
        .build([&] { return build_reduce_scatter(tiles, group, count, send_base, receive_base); });
}

Workload pipeline(std::span<const std::uint16_t> stages, std::uint32_t batches, std::uint32_t count, Chain chain,
                  std::uint32_t send_base, std::uint32_t receive_base) {
    return Checks{}
        .then([&] { return check_count(count); })
        .then([&] { return check_tiles(stages); })
        .then([&]() -> Problem {
            // Needed before building, since build_pipeline subtracts 1 from the number of stages.
            if (stages.size() < 2) {
                return WorkloadError::Stages{stages.size()};
            }
            if (batches == 0) {
                return WorkloadError::Batches{batches};
            }
            return std::nullopt;
        })
        .then([&] { return check_layout(count, send_base, batches, receive_base, batches); })
        .build([&] { return build_pipeline(stages, batches, count, chain, send_base, receive_base); });
}

// ---------------------------------------------------------------------------
// The earlier shapes, checked
// ---------------------------------------------------------------------------

Workload checked_all_to_all(std::span<const std::uint16_t> tiles, std::uint32_t count, std::uint32_t send_base,
                            std::uint32_t receive_base) {
    // A receive block is kept for each tile in the list, the receiver's own included, because
    // blocks are numbered by the sender's position.
    return Checks{}
        .then([&] { return check_count(count); })
        .then([&] { return check_tiles(tiles); })
        .then([&] { return check_at_least(tiles.size(), 2); })
        .then([&] { return check_layout(count, send_base, 1, receive_base, tiles.size()); })
        .build([&] { return all_to_all(tiles, count, send_base, receive_base); });
}

Workload checked_gather(std::span<const std::uint16_t> senders, std::uint16_t receiver, std::uint32_t count,
                        std::uint32_t send_base, std::uint32_t receive_base) {
    // Only the filtered list is laid out and sent, while the list as given is what check_tiles
    // sees. Senders {0, 1, 2} with receiver 1 become {0, 2}, filling blocks 0 and 1, but {1, 1} is
    // still refused as a repeat.
    const std::vector<std::uint16_t> others = without(senders, receiver);
    return Checks{}
        .then([&] { return check_count(count); })
        .then([&] { return check_tiles(senders); })
        .then([&] { return check_tile(receiver); })
        .then([&] { return check_at_least(others.size(), 1); })
        .then([&] { return check_layout(count, send_base, 1, receive_base, others.size()); })
        .build([&] { return gather(others, receiver, count, send_base, receive_base); });
}

Workload checked_broadcast(std::uint16_t sender, std::span<const std::uint16_t> receivers, std::uint32_t count,
                           std::uint32_t send_base, std::uint32_t receive_base) {
    // As in checked_gather, a sender named among the receivers is dropped, and a list holding
    // nothing else is refused. Here the single tile is checked before the list, so its error wins
    // when both are bad.
    const std::vector<std::uint16_t> others = without(receivers, sender);
    return Checks{}
        .then([&] { return check_count(count); })
        .then([&] { return check_tile(sender); })
        .then([&] { return check_tiles(receivers); })
        .then([&] { return check_at_least(others.size(), 1); })
        .then([&] { return check_layout(count, send_base, 1, receive_base, 1); })
        .build([&] { return broadcast(sender, others, count, send_base, receive_base); });
}

Workload checked_shift(std::span<const std::uint16_t> tiles, std::uint32_t count, bool in_place, bool ring,
                       std::uint32_t send_base, std::uint32_t receive_base) {
    return Checks{}
        .then([&] { return check_count(count); })
        .then([&] { return check_tiles(tiles); })
        .then([&] { return check_at_least(tiles.size(), 2); })
        .then([&]() -> Problem {
            if (in_place && ring) {
                return WorkloadError::InPlaceRing{};
            }
            return std::nullopt;
        })
        .then([&]() -> Problem {
            if (!in_place) {
                return check_layout(count, send_base, 1, receive_base, 1);
            }
            // In place each tile receives into its send buffer: the bases and the end alone.
            if (const Problem address = check_layout(count, send_base, 1, send_base, 0)) {
                return address;
            }
            // The shift does not use receive_base in place, but a misaligned one is refused all
            // the same.
            if (receive_base % 4 != 0) {
                return WorkloadError::Address{receive_base};
            }
            return std::nullopt;
        })
        .build([&] { return shift(tiles, count, in_place, ring, send_base, receive_base); });
}

Workload checked_random_multicast(std::uint64_t seed, std::uint64_t count, std::uint32_t max_receivers,
                                  std::uint32_t max_words, std::span<const std::uint16_t> tiles,
                                  std::uint32_t send_base, std::uint32_t receive_base) {
    // Held by value, because problem() returns a reference into the temporary Checks, which is
    // destroyed at the end of this statement.
    const Problem problem = Checks{}
                                .then([&] { return check_count(max_words); })
                                .then([&] { return check_tiles(tiles); })
                                .then([&] { return check_at_least(tiles.size(), 2); })
                                .then([&]() -> Problem {
                                    if (max_receivers == 0) {
                                        return WorkloadError::MaxReceivers{max_receivers};
                                    }
                                    return std::nullopt;
                                })
                                .then([&]() -> Problem {
                                    if (send_base % 4 != 0) {
                                        return WorkloadError::Address{send_base};
                                    }
                                    if (receive_base % 4 != 0) {
                                        return WorkloadError::Address{receive_base};
                                    }
                                    // Every transfer lands at least one word: some tile receives at least
                                    // count / tiles words, at once too many for any draw.
                                    const std::uint64_t words =
                                        count / tiles.size() + (count % tiles.size() == 0 ? 0 : 1);
                                    // The number of words that can be added to receive_base before
                                    // 64 bits wrap; beyond it the end is set to the largest value,
                                    // which keeps it on the failing side. The words above are a
                                    // quotient rounded up: 10 transfers over 4 tiles mean some
                                    // tile gets at least 3 words, or 12 bytes. Dividing there
                                    // relies on the earlier check for two tiles.
                                    const std::uint64_t room = (UINT64_MAX - receive_base) / 4;
                                    const std::uint64_t end = words > room ? UINT64_MAX : receive_base + 4 * words;
                                    if (end > MEMORY_END) {
                                        // This end is the lower bound just worked out. The one
                                        // reported after drawing is where an actual receive would
                                        // have ended.
                                        return WorkloadError::Memory{end};
                                    }
                                    return std::nullopt;
                                })
                                .problem();
    if (problem) {
        return std::unexpected(*problem);
    }
    // Past the bound above every tile holds at most 2^18 one-word receives.
    constexpr std::uint64_t reserve_at_most = std::uint64_t{1} << 16;
    std::optional<std::uint64_t> overflow;
    // The cap of 65,536 limits only the memory taken in advance; a larger count is still drawn in
    // full and the vector grows as needed.
    std::vector<Transfer> transfers = draw_random(seed, count, max_receivers, max_words, tiles, send_base, receive_base,
                                                  std::min(count, reserve_at_most), &overflow);
    // The transfers drawn so far are dropped, since the list stopped short.
    if (overflow) {
        return std::unexpected(WorkloadError::Memory{*overflow});
    }
    // The regions are measured from what was drawn, not from max_words: each transfer sends from
    // send_base, so the send region is as long as the longest one. A seed that draws at most 10
    // words is judged on 40 bytes even if more were allowed.
    std::uint32_t longest = 0;
    // Starts at the base, so that with no transfers the receive region is empty.
    std::uint64_t receive_end = receive_base;
    for (const Transfer& transfer : transfers) {
        longest = std::max(longest, transfer.count);
        for (const Receive& receive : transfer.receivers) {
            receive_end = std::max(receive_end, receive.address + 4 * std::uint64_t{transfer.count});
        }
    }
    const std::uint64_t send_end = send_base + 4 * std::uint64_t{longest};
    if (send_end > MEMORY_END) {
        return std::unexpected(WorkloadError::Memory{send_end});
    }
    if (!transfers.empty() && send_base < receive_end && receive_base < send_end) {
        return std::unexpected(WorkloadError::Overlap{send_base, send_end, receive_base, receive_end});
    }
    return transfers;
}

// The builder is a temporary, as the rvalue-only build() requires.
std::vector<SuiteCase> suite(SuiteSize size) { return SuiteBuilder(size).build(); }

}  // namespace vandrel::workloads
