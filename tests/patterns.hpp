// Exchange requests of the shapes a toolchain produces, shared by the compiler's tests,
// its fuzz harness and the benchmarks. Every pattern lays its buffers out without
// overlaps: each sender sends from one buffer at `send_base`, and each receive lands in a
// buffer of its own above `receive_base`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "vandrel/compile.hpp"

namespace patterns {

using vandrel::Receive;
using vandrel::Transfer;

inline constexpr std::uint32_t SEND_BASE = 0x20000;
inline constexpr std::uint32_t RECEIVE_BASE = 0x80000;

// The tiles first..last, inclusive.
inline std::vector<std::uint16_t> tile_range(std::uint16_t first, std::uint16_t last) {
    std::vector<std::uint16_t> tiles;
    for (std::uint32_t tile = first; tile <= last; ++tile) {
        tiles.push_back(static_cast<std::uint16_t>(tile));
    }
    return tiles;
}

// Every tile sends its buffer to every other; tile j's words land on each receiver at
// receive_base + 4 * count * j.
inline std::vector<Transfer> all_to_all(std::span<const std::uint16_t> tiles, std::uint32_t count,
                                        std::uint32_t send_base = SEND_BASE,
                                        std::uint32_t receive_base = RECEIVE_BASE) {
    std::vector<Transfer> transfers;
    transfers.reserve(tiles.size() * (tiles.size() - 1));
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

// Every sender sends its buffer to one receiver, each into its own place there.
inline std::vector<Transfer> gather(std::span<const std::uint16_t> senders, std::uint16_t receiver, std::uint32_t count,
                                    std::uint32_t send_base = SEND_BASE, std::uint32_t receive_base = RECEIVE_BASE) {
    std::vector<Transfer> transfers;
    for (std::size_t from = 0; from < senders.size(); ++from) {
        const auto slot = static_cast<std::uint32_t>(from);
        transfers.push_back(
            Transfer{senders[from], count, send_base, {{receiver, receive_base + 4 * count * slot}}, {}});
    }
    return transfers;
}

// One transfer from `sender` to every receiver.
inline std::vector<Transfer> broadcast(std::uint16_t sender, std::span<const std::uint16_t> receivers,
                                       std::uint32_t count, std::uint32_t send_base = SEND_BASE,
                                       std::uint32_t receive_base = RECEIVE_BASE) {
    Transfer transfer{sender, count, send_base, {}, {}};
    for (const std::uint16_t receiver : receivers) {
        transfer.receivers.push_back(Receive{receiver, receive_base});
    }
    return {transfer};
}

// Each tile of the list sends its buffer to the next (and the last to the first with
// `ring`). In place, each receives into the very buffer it sends: its old words must
// leave before the new ones land.
inline std::vector<Transfer> shift(std::span<const std::uint16_t> tiles, std::uint32_t count, bool in_place, bool ring,
                                   std::uint32_t send_base = SEND_BASE, std::uint32_t receive_base = RECEIVE_BASE) {
    std::vector<Transfer> transfers;
    const std::size_t links = tiles.size() < 2 ? 0 : ring ? tiles.size() : tiles.size() - 1;
    for (std::size_t from = 0; from < links; ++from) {
        const std::uint16_t to = tiles[(from + 1) % tiles.size()];
        transfers.push_back(Transfer{tiles[from], count, send_base, {{to, in_place ? send_base : receive_base}}, {}});
    }
    return transfers;
}

// A small deterministic generator (the same sequence on every platform).
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed * 2 + 1) {}
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33U);
    }
    // A value in [0, bound).
    std::uint32_t below(std::uint32_t bound) { return next() % bound; }

private:
    std::uint64_t state_;
};

// `count` transfers between random tiles of `tiles` (at least two), each to 1 to
// `max_receivers` receivers, of 1 to `max_words` words, sent from `send_base`. Receives
// of a tile land one after another from `receive_base` on, however far that goes: a
// caller with many receives per tile checks that they end below 0x100000.
inline std::vector<Transfer> random(std::uint64_t seed, std::size_t count, std::uint32_t max_receivers,
                                    std::uint32_t max_words, std::span<const std::uint16_t> tiles,
                                    std::uint32_t send_base = SEND_BASE, std::uint32_t receive_base = RECEIVE_BASE) {
    Random random(seed);
    std::vector<Transfer> transfers;
    transfers.reserve(count);
    const auto tile_count = static_cast<std::uint32_t>(tiles.size());
    std::vector<std::uint64_t> next_free(tiles.size(), receive_base);
    for (std::size_t made = 0; made < count; ++made) {
        Transfer transfer;
        const std::uint32_t sender = random.below(tile_count);
        transfer.sender = tiles[sender];
        transfer.count = 1 + random.below(max_words);
        transfer.send_address = send_base;
        const std::uint32_t receivers = 1 + random.below(std::min<std::uint32_t>(max_receivers, tile_count - 1U));
        std::vector<std::uint32_t> chosen;
        while (transfer.receivers.size() < receivers) {
            const std::uint32_t pick = random.below(tile_count);
            if (pick == sender || std::find(chosen.begin(), chosen.end(), pick) != chosen.end()) {
                continue;
            }
            chosen.push_back(pick);
            transfer.receivers.push_back(Receive{tiles[pick], static_cast<std::uint32_t>(next_free[pick])});
            next_free[pick] += 4 * std::uint64_t{transfer.count};
        }
        transfers.push_back(std::move(transfer));
    }
    return transfers;
}

// The same, among the first `tile_count` tiles.
inline std::vector<Transfer> random(std::uint64_t seed, std::size_t count, std::uint32_t max_receivers,
                                    std::uint32_t max_words, std::uint16_t tile_count = 1472) {
    const std::vector<std::uint16_t> tiles = tile_range(0, static_cast<std::uint16_t>(tile_count - 1));
    return random(seed, count, max_receivers, max_words, tiles);
}

}  // namespace patterns
