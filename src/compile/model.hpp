// The planned request as placement and emission see it: every transfer's rows, patched,
// and the span each row holds on its tile's timeline.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "vandrel/compile.hpp"

namespace vandrel::detail::compile {

/// A refusal as a result of type T. Built in place: a std::unexpected made on the way is
/// what GCC 12 at -O1 mistakes for a vector (OrderCycle's) destroyed uninitialized.
template <class T>
[[nodiscard]] std::expected<T, CompileError> refusal(CompileError&& error) {
    return std::expected<T, CompileError>(std::unexpect, std::move(error));
}

/// Memory for `bytes` (suitably aligned for any element), released by release_pages.
/// Throws std::bad_alloc when there is none, as operator new does.
[[nodiscard]] void* allocate_pages(std::size_t bytes);
void release_pages(void* memory) noexcept;

/// Placement counts time from one cycle before the exchange starts (cycle c is position
/// c + 1), so that every span begins at a position of 0 or more: a sender whose send is
/// the first word of its row holds its tile from cycle -1.
inline constexpr std::int64_t POSITION_OF_CYCLE_ZERO = 1;

/// Storage for a large array whose every element is written before it is read: nothing is
/// cleared that is about to be overwritten. Large arrays are asked for in huge pages where
/// the system offers them: the first touch of fresh memory costs far more per small page.
template <class T>
class Buffer {
    static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_default_constructible_v<T>);

public:
    Buffer() = default;
    explicit Buffer(std::size_t size) : data_(static_cast<T*>(allocate_pages(size * sizeof(T)))), size_(size) {}

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] T& operator[](std::size_t index) noexcept { return data_.get()[index]; }
    [[nodiscard]] const T& operator[](std::size_t index) const noexcept { return data_.get()[index]; }
    [[nodiscard]] std::span<T> span() noexcept { return {data_.get(), size_}; }
    [[nodiscard]] std::span<const T> span() const noexcept { return {data_.get(), size_}; }
    [[nodiscard]] T* begin() noexcept { return data_.get(); }
    [[nodiscard]] T* end() noexcept { return data_.get() + size_; }
    [[nodiscard]] const T* begin() const noexcept { return data_.get(); }
    [[nodiscard]] const T* end() const noexcept { return data_.get() + size_; }

private:
    struct Release {
        void operator()(T* memory) const noexcept { release_pages(memory); }
    };
    std::unique_ptr<T, Release> data_;
    std::size_t size_ = 0;
};

/// The words of a planned row between its entry and return words, 0 after the last. The
/// planners' rows hold at most four: a sender's delay, send, continuation send or trailing
/// delay; a receiver's wait and its three receive stages.
struct RowBody {
    static constexpr std::size_t CAPACITY = 4;
    std::array<std::uint32_t, CAPACITY> words;

    /// Keeps the body of `row` (entry word, body, return word, zeros); false when it holds
    /// more than CAPACITY words.
    [[nodiscard]] bool keep(const ExchangeRow& row) noexcept {
        words.fill(0);
        std::size_t kept = 0;
        for (std::size_t slot = 1; slot < row.size() && row[slot] != RETURN_WORD; ++slot) {
            if (kept == CAPACITY) {
                return false;
            }
            words[kept++] = row[slot];
        }
        return true;
    }
    /// The row again, as the planner made it.
    [[nodiscard]] ExchangeRow row() const noexcept {
        ExchangeRow row{};
        row[0] = ROW_ENTRY_WORD;
        std::size_t slot = 1;
        for (const std::uint32_t word : words) {
            if (word == 0) {
                break;
            }
            row[slot++] = word;
        }
        row[slot] = RETURN_WORD;
        return row;
    }
};

/// One tile's part in one transfer: the span its row holds. A planned row's span begins
/// within the first 4097 positions and is at most a few thousand long, so 16 bits hold both.
struct Role {
    std::uint32_t transfer;  ///< index into the request
    std::uint16_t tile;      ///< logical tile
    std::uint16_t begin;     ///< first position held, relative to the transfer's offset
    std::uint16_t length;    ///< positions held
};

/// The role holding positions [begin, end), or nothing when begin or length does not fit
/// 16 bits (never for a planned row).
[[nodiscard]] constexpr std::optional<Role> make_role(std::uint32_t transfer, std::uint16_t tile, std::uint32_t begin,
                                                      std::uint32_t end) noexcept {
    constexpr std::uint32_t largest = std::numeric_limits<std::uint16_t>::max();
    if (begin > largest || end < begin || end - begin > largest) {
        return std::nullopt;
    }
    return Role{transfer, tile, static_cast<std::uint16_t>(begin), static_cast<std::uint16_t>(end - begin)};
}

/// Every transfer planned and patched. Roles of transfer i are roles[first_role[i] ..
/// first_role[i + 1]), the sender's first, then its receivers in order; rows[r] is role
/// r's row.
struct PlannedRequest {
    Buffer<std::size_t> first_role;
    Buffer<Role> roles;
    Buffer<RowBody> rows;
    /// Per transfer: the cycle at which its send word begins within its row.
    Buffer<std::uint16_t> send_start;
    /// Per transfer: the latest end of its rows, in cycles at offset 0.
    Buffer<std::uint32_t> rows_end;
    /// The number of logical tiles in the topology.
    std::size_t tile_count = 0;

    [[nodiscard]] std::size_t transfer_count() const noexcept { return send_start.size(); }
    [[nodiscard]] std::span<const Role> roles_of(std::size_t transfer) const noexcept {
        return roles.span().subspan(first_role[transfer], first_role[transfer + 1] - first_role[transfer]);
    }
    /// True when role r is its transfer's sender.
    [[nodiscard]] bool is_sender(std::size_t role) const noexcept { return first_role[roles[role].transfer] == role; }
};

/// The roles of each tile: ids[first[t] .. first[t + 1]) are tile t's, in any order.
struct TileRoles {
    std::vector<std::size_t> first;
    Buffer<std::uint32_t> ids;

    [[nodiscard]] std::span<std::uint32_t> of(std::size_t tile) noexcept {
        return ids.span().subspan(first[tile], first[tile + 1] - first[tile]);
    }
    [[nodiscard]] std::span<const std::uint32_t> of(std::size_t tile) const noexcept {
        return ids.span().subspan(first[tile], first[tile + 1] - first[tile]);
    }
};

/// Groups the roles by tile.
[[nodiscard]] TileRoles group_roles(const PlannedRequest& request);
/// How many roles each of the request's tiles holds.
[[nodiscard]] std::vector<std::uint32_t> roles_per_tile(const PlannedRequest& request);

/// Plans and patches every transfer, checking the request transfer by transfer (planner
/// and patch refusals, `after` indices, address ranges); the first refusal in request
/// order is returned.
[[nodiscard]] std::expected<PlannedRequest, CompileError> plan_request(const Topology& topology,
                                                                       std::span<const Transfer> transfers,
                                                                       unsigned threads);

/// One ordering between transfers: T[to] >= T[from] + lag (offsets in cycles).
struct Ordering {
    std::uint32_t from;
    std::uint32_t to;
    std::int64_t lag;
};

/// Orderings between transfers, by transfer both ways: T[to] >= T[from] + lag. Empty (no
/// vectors at all) when there are none.
struct Orderings {
    std::vector<std::size_t> first_successor;  ///< per transfer, into `successors` (size N + 1)
    std::vector<std::uint32_t> successors;
    std::vector<std::int64_t> lags;
    std::vector<std::size_t> first_predecessor;  ///< per transfer, into `predecessors` (size N + 1)
    std::vector<std::uint32_t> predecessors;
    std::vector<std::int64_t> predecessor_lags;

    [[nodiscard]] bool empty() const noexcept { return successors.empty(); }
};

/// The orderings of `edges` among `count` transfers, by transfer.
[[nodiscard]] Orderings index_orderings(std::size_t count, std::span<const Ordering> edges);

/// The memory rules: refuses two receives into overlapping ranges of one tile unless
/// `after` orders one behind the other, and orders each send of a range before every
/// receive into it on that tile that neither is ordered behind; with the `after`
/// orderings. The orderings may hold cycles (cycles.cpp decides whether they fit).
[[nodiscard]] std::expected<std::vector<Ordering>, CompileError> order_transfers(std::span<const Transfer> transfers,
                                                                                 const PlannedRequest& request,
                                                                                 const TileRoles& by_tile,
                                                                                 unsigned threads);

/// The placement problem of a request whose orderings hold cycles: the transfers of each
/// cycle (a strongly connected set of orderings) laid out around each other once, and
/// placed as one. Without cycles, `grouped` is false and the request is placed as it is.
struct Condensed {
    bool grouped = false;
    /// One transfer per group, its roles the span each tile holds for the whole group.
    PlannedRequest problem;
    /// The orderings between groups: they hold no cycle.
    Orderings orderings;
    /// Per transfer: its group and its offset within the group's.
    std::vector<std::uint32_t> group_of;
    std::vector<std::int64_t> relative;

    /// Per transfer, the offset of its group's placement plus its own within the group.
    void expand(std::span<const std::int64_t> placed, std::span<std::int64_t> offsets) const noexcept {
        for (std::size_t transfer = 0; transfer < offsets.size(); ++transfer) {
            offsets[transfer] = placed[group_of[transfer]] + relative[transfer];
        }
    }
};

/// Refuses a cycle of orderings that no offsets satisfy (`OrderCycle`, the cycle from its
/// lowest transfer), and groups the transfers of the cycles that fit.
[[nodiscard]] std::expected<Condensed, CompileError> condense(const PlannedRequest& request,
                                                              std::span<const Ordering> edges);

/// Per transfer, the earliest offset its orderings allow, and how far past its offset the
/// exchange must run at least (its rows, and through its orderings those that follow it).
struct Heads {
    std::vector<std::int64_t> head;
    std::vector<std::int64_t> rest;
};
[[nodiscard]] Heads heads_and_rests(const PlannedRequest& request, std::span<const Ordering> edges);

/// The order of the first placement pass: busiest tiles first (a transfer ranks by the
/// most loaded of its tiles, then by its index), and, per tile, how many transfers of
/// that order must be placed before every transfer of the tile is.
struct FirstOrder {
    std::vector<std::uint32_t> order;
    std::vector<std::size_t> tile_complete_after;
};
[[nodiscard]] FirstOrder busiest_first(const PlannedRequest& request);

/// The latest end, in cycles, of any span placed at `offsets`.
[[nodiscard]] std::uint64_t schedule_horizon(const PlannedRequest& request, std::span<const std::int64_t> offsets);

/// That end, or `Horizon` when it lies past cycle 0xFFFFFFFF.
[[nodiscard]] std::expected<std::uint32_t, CompileError> checked_horizon(const PlannedRequest& request,
                                                                         std::span<const std::int64_t> offsets);

/// The lower bound of the timing model, in cycles.
[[nodiscard]] std::uint64_t lower_bound(const PlannedRequest& request);

/// The strong lower bound, in cycles: the simple one, the longest chain of orderings, and
/// per tile the preemptive one-tile relaxation with heads and tails.
[[nodiscard]] std::uint64_t strong_lower_bound(const PlannedRequest& request, const TileRoles& by_tile,
                                               std::span<const Ordering> edges, unsigned threads);

/// Builds one program per tile that takes part (in logical order), tile by tile: each
/// tile's rows are appended in time order once its offsets are final, and every program is
/// finished at the horizon at the end.
class Emitter {
public:
    Emitter(const Topology& topology, const PlannedRequest& request, TileRoles& by_tile);

    /// Tiles that take part, in logical order.
    [[nodiscard]] std::span<const std::uint16_t> tiles() const noexcept { return tiles_; }
    /// Appends the rows of the tile in slot `slot` of tiles(), in time order.
    void append_rows(std::size_t slot, std::span<const std::int64_t> offsets);
    /// Appends every tile's rows, on `threads` threads.
    void append_all(std::span<const std::int64_t> offsets, unsigned threads);
    /// The programs, each finished at `horizon`; the first builder refusal (by tile) if any.
    [[nodiscard]] std::expected<std::vector<TileProgram>, CompileError> finish(std::uint32_t horizon, unsigned threads);

private:
    const Topology& topology_;
    const PlannedRequest& request_;
    TileRoles& by_tile_;
    std::vector<std::uint16_t> tiles_;
    std::vector<PlanProgramBuilder> builders_;
    std::vector<std::optional<CompileError>> refused_;
};

}  // namespace vandrel::detail::compile
