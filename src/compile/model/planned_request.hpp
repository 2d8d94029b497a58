// The planned request as placement, the bounds and emission see it: every transfer's rows,
// patched, and the span each row holds on its tile's timeline.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "buffer.hpp"
#include "vandrel/compile.hpp"

namespace vandrel::detail::compile {

/// Placement counts time from one cycle before the exchange starts (cycle c is position
/// c + 1), so that every span begins at a position of 0 or more: a sender whose send is
/// the first word of its row holds its tile from cycle -1.
inline constexpr std::int64_t POSITION_OF_CYCLE_ZERO = 1;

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
/// r's row. A problem made from a request (its cycles grouped, its quotient) has the same
/// shape with no rows.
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

/// The roles of each tile: ids[first[t] .. first[t + 1]) are tile t's, in role order.
struct TileRoles {
    std::vector<std::size_t> first;
    Buffer<std::uint32_t> ids;

    [[nodiscard]] std::span<const std::uint32_t> of(std::size_t tile) const noexcept {
        return ids.span().subspan(first[tile], first[tile + 1] - first[tile]);
    }
    /// How many roles tile `tile` holds.
    [[nodiscard]] std::size_t count(std::size_t tile) const noexcept { return first[tile + 1] - first[tile]; }
};

/// Groups the roles by tile.
[[nodiscard]] TileRoles group_roles(const PlannedRequest& request);
/// How many roles each of the request's tiles holds.
[[nodiscard]] std::vector<std::uint32_t> roles_per_tile(const PlannedRequest& request);
/// The most roles any one tile holds.
[[nodiscard]] std::size_t most_roles_on_a_tile(const PlannedRequest& request);

}  // namespace vandrel::detail::compile
