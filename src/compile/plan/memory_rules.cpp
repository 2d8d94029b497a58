// The memory rules and the orderings they make with the after lists. Receives into overlapping ranges
// of one tile are refused unless `after` orders one behind the other (a tile receives a
// buffer, forwards it, then receives the next batch into it). A send of a range that a
// transfer writes on the same tile, when neither is ordered behind the other, is ordered
// before that receive: on one tile the two spans cannot overlap, so the sender's whole
// span comes before the receiver's.
#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "../../common/parallel.hpp"
#include "../model/refusal.hpp"
#include "components.hpp"
#include "memory_rules.hpp"

namespace vandrel::detail::compile {
namespace {

// The byte range a role reads (a send) or writes (a receive) on its tile.
struct Range {
    std::uint32_t begin;
    std::uint32_t end;
};

// Ranges end at or below MEMORY_END: the request has been checked.
[[nodiscard]] Range range_of(std::span<const Transfer> transfers, const PlannedRequest& request, std::uint32_t role) {
    const std::uint32_t transfer = request.roles[role].transfer;
    const Transfer& t = transfers[transfer];
    const std::size_t receiver = role - request.first_role[transfer];
    const std::uint32_t address = receiver == 0 ? t.send_address : t.receivers[receiver - 1].address;
    return Range{address, address + 4 * t.count};
}

// A send and a receive of overlapping ranges on one tile (roles).
struct Conflict {
    std::uint32_t send;
    std::uint32_t receive;
};

// Two receives of overlapping ranges on one tile (roles), `later` the later in the sweep.
struct Overlap {
    std::uint32_t earlier;
    std::uint32_t later;
};

}  // namespace

// Whether one transfer is ordered behind another through `after` lists, for many pairs at
// once. The transfers are taken in sets: each transfer alone when the after lists hold no
// cycle, otherwise the strongly connected sets of the after lists (the transfers of one
// set are each ordered behind every other; the cycle is refused later). A pair is
// answered by the transfer's own list when it names the other, by its set when both are
// in one, by the topological ranks of the sets when the other cannot be behind it, and
// otherwise by propagating a bit per asked-about set, 64 at a time, through the sets in
// rank order: each batch costs one pass over the transfers and their `after` lists.
class AfterReach {
public:
    explicit AfterReach(std::span<const Transfer> transfers) : transfers_(transfers) {
        const std::size_t count = transfers.size();
        std::vector<std::uint32_t> waiting(count, 0);
        std::vector<std::size_t> first_later(count + 1, 0);
        for (const Transfer& transfer : transfers) {
            for (const std::uint32_t earlier : transfer.after) {
                ++first_later[earlier + 1];
                any_after_ = true;
            }
        }
        if (!any_after_) {
            return;
        }
        for (std::size_t index = 0; index < count; ++index) {
            first_later[index + 1] += first_later[index];
            waiting[index] = static_cast<std::uint32_t>(transfers[index].after.size());
        }
        std::vector<std::uint32_t> later(first_later.back());
        {
            std::vector<std::size_t> cursor(first_later.begin(), first_later.end() - 1);
            for (std::size_t index = 0; index < count; ++index) {
                for (const std::uint32_t earlier : transfers[index].after) {
                    later[cursor[earlier]++] = static_cast<std::uint32_t>(index);
                }
            }
        }
        order_.reserve(count);
        for (std::size_t index = 0; index < count; ++index) {
            if (waiting[index] == 0) {
                order_.push_back(static_cast<std::uint32_t>(index));
            }
        }
        for (std::size_t at = 0; at < order_.size(); ++at) {
            const std::uint32_t current = order_[at];
            for (std::size_t slot = first_later[current]; slot < first_later[current + 1]; ++slot) {
                if (--waiting[later[slot]] == 0) {
                    order_.push_back(later[slot]);
                }
            }
        }
        set_of_.resize(count);
        first_member_.resize(count + 1);
        if (order_.size() == count) {
            // No cycle: each transfer is a set of its own, in the order just found.
            for (std::uint32_t index = 0; index < count; ++index) {
                set_of_[index] = index;
                first_member_[index] = index;
            }
            first_member_[count] = count;
            members_ = set_of_;
            set_order_ = std::move(order_);
        } else {
            group_cycles(count);
        }
        set_rank_.assign(set_order_.size(), 0);
        for (std::size_t at = 0; at < set_order_.size(); ++at) {
            set_rank_[set_order_[at]] = static_cast<std::uint32_t>(at);
        }
        rank_.assign(count, 0);
        std::uint32_t at = 0;
        for (const std::uint32_t set : set_order_) {
            for (std::size_t slot = first_member_[set]; slot < first_member_[set + 1]; ++slot) {
                rank_[members_[slot]] = at++;
            }
        }
    }

    [[nodiscard]] bool any() const noexcept { return any_after_; }
    /// Position in an order in which every transfer comes after those it lists, unless the
    /// two are in one cycle of the lists (without orderings, its index).
    [[nodiscard]] std::uint64_t rank(std::uint32_t transfer) const noexcept {
        return any_after_ ? rank_[transfer] : transfer;
    }

    /// For each pair (behind, ahead): whether `ahead` is reached from `behind` through
    /// after lists.
    [[nodiscard]] std::vector<std::uint8_t> behind(std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs) {
        std::vector<std::uint8_t> answers(pairs.size(), 0);
        if (!any_after_) {
            return answers;
        }
        std::vector<std::size_t> open;
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            const auto [later, earlier] = pairs[k];
            const std::vector<std::uint32_t>& list = transfers_[later].after;
            if (std::find(list.begin(), list.end(), earlier) != list.end()) {
                answers[k] = 1;
            } else if (set_of_[later] == set_of_[earlier]) {
                // One set of two or more: a cycle of after lists through both.
                answers[k] = later != earlier || set_size(set_of_[later]) > 1 ? 1 : 0;
            } else if (!list.empty() && set_rank_[set_of_[earlier]] < set_rank_[set_of_[later]]) {
                open.push_back(k);
            }
        }
        if (open.empty()) {
            return answers;
        }
        // Batches of 64 distinct sets asked about, lowest rank first.
        const auto rank_of_set = [&](std::uint32_t transfer) { return set_rank_[set_of_[transfer]]; };
        std::sort(open.begin(), open.end(), [&](std::size_t a, std::size_t b) {
            return rank_of_set(pairs[a].second) < rank_of_set(pairs[b].second);
        });
        std::vector<std::uint64_t> bits(set_order_.size(), 0);
        std::vector<std::uint32_t> bit_of(set_order_.size(), 0);
        for (std::size_t begin = 0; begin < open.size();) {
            std::size_t end = begin;
            std::uint32_t distinct = 0;
            const std::uint32_t lowest = rank_of_set(pairs[open[begin]].second);
            std::uint32_t highest = 0;
            std::uint32_t last = std::numeric_limits<std::uint32_t>::max();
            for (; end < open.size(); ++end) {
                const std::uint32_t earlier = set_of_[pairs[open[end]].second];
                if (earlier != last) {
                    if (distinct == 64) {
                        break;
                    }
                    last = earlier;
                    bit_of[earlier] = distinct++;
                }
            }
            for (std::size_t k = begin; k < end; ++k) {
                highest = std::max(highest, rank_of_set(pairs[open[k]].first));
            }
            // Only sets ranked between the lowest asked-about and the highest asking one
            // can carry a bit that matters.
            for (std::uint32_t at = lowest; at <= highest; ++at) {
                bits[set_order_[at]] = 0;
            }
            for (std::size_t k = begin; k < end; ++k) {
                const std::uint32_t earlier = set_of_[pairs[open[k]].second];
                bits[earlier] = std::uint64_t{1} << bit_of[earlier];
            }
            for (std::uint32_t at = lowest; at <= highest; ++at) {
                const std::uint32_t current = set_order_[at];
                std::uint64_t carried = bits[current];
                for (std::size_t slot = first_member_[current]; slot < first_member_[current + 1]; ++slot) {
                    for (const std::uint32_t earlier : transfers_[members_[slot]].after) {
                        const std::uint32_t set = set_of_[earlier];
                        if (set != current && set_rank_[set] >= lowest) {
                            carried |= bits[set];
                        }
                    }
                }
                bits[current] = carried;
            }
            for (std::size_t k = begin; k < end; ++k) {
                const auto [later, earlier] = pairs[open[k]];
                answers[open[k]] = (bits[set_of_[later]] >> bit_of[set_of_[earlier]] & 1U) != 0 ? 1 : 0;
            }
            begin = end;
        }
        return answers;
    }

private:
    [[nodiscard]] std::size_t set_size(std::uint32_t set) const noexcept {
        return first_member_[set + 1] - first_member_[set];
    }

    // The after lists hold a cycle: their strongly connected sets, in an order in which
    // each set comes after the sets its transfers list, each set's members by index.
    void group_cycles(std::size_t count) {
        std::vector<Ordering> lists;
        for (std::size_t index = 0; index < count; ++index) {
            for (const std::uint32_t earlier : transfers_[index].after) {
                lists.push_back(Ordering{earlier, static_cast<std::uint32_t>(index), 0});
            }
        }
        const Components found = strongly_connected(index_orderings(count, lists), count);
        // Sinks first lists the latest sets first, each set's members together.
        members_.assign(found.sink_first.rbegin(), found.sink_first.rend());
        set_order_.clear();
        std::size_t at = 0;
        std::uint32_t sets = 0;
        while (at < count) {
            const std::uint32_t component = found.component_of[members_[at]];
            std::size_t end = at;
            while (end < count && found.component_of[members_[end]] == component) {
                set_of_[members_[end]] = sets;
                ++end;
            }
            std::sort(members_.begin() + static_cast<std::ptrdiff_t>(at),
                      members_.begin() + static_cast<std::ptrdiff_t>(end));
            first_member_[sets] = at;
            set_order_.push_back(sets++);
            at = end;
        }
        first_member_.resize(sets + 1);
        first_member_[sets] = count;
    }

    std::span<const Transfer> transfers_;
    bool any_after_ = false;
    std::vector<std::uint32_t> order_;
    std::vector<std::uint32_t> set_of_;      // per transfer
    std::vector<std::size_t> first_member_;  // per set, into members_
    std::vector<std::uint32_t> members_;     // the transfers of each set
    std::vector<std::uint32_t> set_order_;   // the sets, each after those its transfers list
    std::vector<std::uint32_t> set_rank_;    // per set, its place in set_order_
    std::vector<std::uint32_t> rank_;        // per transfer
};

std::expected<std::vector<Ordering>, CompileError> derive_orderings(std::span<const Transfer> transfers,
                                                                    const PlannedRequest& request,
                                                                    const TileRoles& by_tile, unsigned threads) {
    const std::size_t tile_count = request.tile_count;
    AfterReach reach(transfers);
    // Per tile: the receives that overlap one written before them in rank order (the last
    // writer of some byte of theirs), and the sends that meet a receive of their range.
    std::vector<std::vector<Overlap>> overlaps(tile_count);
    std::vector<std::vector<Conflict>> conflicts(tile_count);
    parallel_ranges(
        threads, tile_count,
        [&](std::size_t begin, std::size_t end) {
            struct Written {
                Range range;
                std::uint32_t role;
            };
            std::vector<Written> written;
            std::vector<std::uint32_t> reach_end;  // the furthest end of any range before
            // The last writer of each byte written so far: begin -> (end, role).
            std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> last;
            // In rank order, each receive meets the last writers of its bytes: if it is
            // ordered behind each of those, it is ordered behind every earlier writer of
            // its bytes (they form a chain).
            std::vector<Written> ranked;
            const auto sweep_receives = [&](std::size_t tile) {
                ranked = written;
                const auto rank_of = [&](const Written& w) { return reach.rank(request.roles[w.role].transfer); };
                std::sort(ranked.begin(), ranked.end(),
                          [&](const Written& a, const Written& b) { return rank_of(a) < rank_of(b); });
                last.clear();
                for (const Written& w : ranked) {
                    auto at = last.upper_bound(w.range.begin);
                    if (at != last.begin() && std::prev(at)->second.first > w.range.begin) {
                        --at;
                    }
                    std::uint32_t reported = std::numeric_limits<std::uint32_t>::max();
                    while (at != last.end() && at->first < w.range.end) {
                        const auto [piece_begin, piece] = *at;
                        if (piece.second != reported) {
                            overlaps[tile].push_back(Overlap{piece.second, w.role});
                            reported = piece.second;
                        }
                        at = last.erase(at);
                        if (piece_begin < w.range.begin) {
                            last.emplace(piece_begin, std::pair{w.range.begin, piece.second});
                        }
                        if (piece.first > w.range.end) {
                            last.emplace(w.range.end, std::pair{piece.first, piece.second});
                        }
                    }
                    last.emplace(w.range.begin, std::pair{w.range.end, w.role});
                }
            };
            for (std::size_t tile = begin; tile < end; ++tile) {
                const std::span<const std::uint32_t> roles = by_tile.of(tile);
                written.clear();
                for (const std::uint32_t role : roles) {
                    if (!request.is_sender(role)) {
                        written.push_back(Written{range_of(transfers, request, role), role});
                    }
                }
                // Receives by address, with the furthest end so far: those overlapping a
                // send lie before the first beginning at its end, back to where the
                // furthest end falls to its beginning.
                std::sort(written.begin(), written.end(), [](const Written& a, const Written& b) {
                    return a.range.begin != b.range.begin ? a.range.begin < b.range.begin : a.role < b.role;
                });
                reach_end.resize(written.size());
                std::uint32_t furthest = 0;
                for (std::size_t k = 0; k < written.size(); ++k) {
                    furthest = std::max(furthest, written[k].range.end);
                    reach_end[k] = furthest;
                }
                // Receives that overlap must be ordered; without any, nothing more to ask.
                bool overlapping = false;
                for (std::size_t k = 1; k < written.size() && !overlapping; ++k) {
                    overlapping = written[k].range.begin < reach_end[k - 1];
                }
                if (overlapping) {
                    sweep_receives(tile);
                }
                for (const std::uint32_t send : roles) {
                    if (!request.is_sender(send)) {
                        continue;
                    }
                    const Range read = range_of(transfers, request, send);
                    auto k = static_cast<std::size_t>(
                        std::partition_point(written.begin(), written.end(),
                                             [&](const Written& w) { return w.range.begin < read.end; }) -
                        written.begin());
                    while (k > 0 && reach_end[k - 1] > read.begin) {
                        --k;
                        if (written[k].range.end > read.begin) {
                            conflicts[tile].push_back(Conflict{send, written[k].role});
                        }
                    }
                }
            }
        },
        1);

    // Overlapping receives must be ordered: the later in rank order behind the earlier
    // (with a cycle in the after lists, either way round).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (const std::vector<Overlap>& on_tile : overlaps) {
        for (const Overlap& overlap : on_tile) {
            const std::uint32_t a = request.roles[overlap.earlier].transfer;
            const std::uint32_t b = request.roles[overlap.later].transfer;
            pairs.emplace_back(b, a);
            pairs.emplace_back(a, b);
        }
    }
    std::vector<std::uint8_t> ordered = reach.behind(pairs);
    std::size_t asked = 0;
    for (std::size_t tile = 0; tile < tile_count; ++tile) {
        for (const Overlap& overlap : overlaps[tile]) {
            if (ordered[asked] == 0 && ordered[asked + 1] == 0) {
                const std::uint32_t a = request.roles[overlap.earlier].transfer;
                const std::uint32_t b = request.roles[overlap.later].transfer;
                return refusal<std::vector<Ordering>>(
                    CompileError::ReceiveOverlap{static_cast<std::uint16_t>(tile), std::min(a, b), std::max(a, b)});
            }
            asked += 2;
        }
    }

    std::vector<Ordering> edges;
    // Where the earlier transfer's span on a tile ends, per tile, for the transfer at hand.
    std::vector<std::int64_t> earlier_end(tile_count, 0);
    std::vector<std::uint32_t> marked(tile_count, std::numeric_limits<std::uint32_t>::max());
    for (std::size_t index = 0; index < transfers.size(); ++index) {
        const auto later = static_cast<std::uint32_t>(index);
        for (const std::uint32_t earlier : transfers[index].after) {
            // All rows of the earlier transfer end before this one's send begins; so on a
            // tile both use, this one's span follows the earlier one's (it begins after
            // the earlier one's began, and the two cannot overlap).
            std::int64_t lag = std::int64_t{request.rows_end[earlier]} - std::int64_t{request.send_start[index]};
            for (const Role& role : request.roles_of(earlier)) {
                earlier_end[role.tile] = std::int64_t{role.begin} + role.length;
                marked[role.tile] = earlier;
            }
            for (const Role& role : request.roles_of(later)) {
                if (marked[role.tile] == earlier) {
                    lag = std::max(lag, earlier_end[role.tile] - role.begin);
                }
            }
            for (const Role& role : request.roles_of(earlier)) {
                marked[role.tile] = std::numeric_limits<std::uint32_t>::max();
            }
            edges.push_back(Ordering{earlier, later, lag});
        }
    }
    // A send meets a receive of its range: unless one is ordered behind the other, the
    // send's span ends before the receive's begins.
    pairs.clear();
    for (const std::vector<Conflict>& on_tile : conflicts) {
        for (const Conflict& conflict : on_tile) {
            const std::uint32_t sender = request.roles[conflict.send].transfer;
            const std::uint32_t receiver = request.roles[conflict.receive].transfer;
            pairs.emplace_back(sender, receiver);
            pairs.emplace_back(receiver, sender);
        }
    }
    ordered = reach.behind(pairs);
    asked = 0;
    for (const std::vector<Conflict>& on_tile : conflicts) {
        for (const Conflict& conflict : on_tile) {
            if (ordered[asked] == 0 && ordered[asked + 1] == 0) {
                const Role& send = request.roles[conflict.send];
                const Role& receive = request.roles[conflict.receive];
                edges.push_back(Ordering{send.transfer, receive.transfer,
                                         std::int64_t{send.begin} + send.length - std::int64_t{receive.begin}});
            }
            asked += 2;
        }
    }
    return edges;
}

}  // namespace vandrel::detail::compile
