// Disjunctive branch and bound over transfer offsets.
//
// Variables are the offsets T of the transfers. Two spans p (of transfer i) and q (of j)
// on one tile must be ordered: p before q is T[j] - T[i] >= end(p) - begin(q). A node holds
// the orders chosen so far and the orderings of the request as difference constraints
// (arcs of a graph over the transfers), and keeps for every transfer
//   head[i]: the least T[i] the constraints allow (longest path from T >= 0), and
//   tail[i]: the least distance from T[i] to the horizon (longest path to its end),
// both raised incrementally as arcs are added, with an undo trail. head + tail of any
// transfer bounds the horizon from below; a positive cycle raises them without end and
// so meets the best horizon known, which prunes it. At each node:
//   - immediate selection: a pair whose one order would give a bound at or past the best
//     horizon takes the other order (both: the node is pruned);
//   - every tile's spans, with their heads and tails, bound the horizon by the preemptive
//     one-machine schedule (Jackson's rule: run the released span of longest tail);
//   - when no two unordered spans overlap at the heads, the heads are a schedule, shorter
//     than the best (its horizon is the node's bound): it becomes the best;
//   - otherwise the search branches on an overlapping pair, the order of smaller bound
//     first (ties keep the order they begin in).
// Every optimal schedule orders each pair of its spans one way, and the least solution of
// those orders is at least as short, so the search is exact; a limit on time or nodes
// makes it the best known instead.
#include "exact_search.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <numeric>
#include <queue>
#include <random>
#include <sstream>

namespace bench::exact {
namespace {

using namespace vandrel;

// True when `ancestor` is reachable from `transfer` through `after` lists.
bool ordered_behind(std::span<const Transfer> transfers, std::uint32_t transfer, std::uint32_t ancestor) {
    std::vector<bool> seen(transfers.size(), false);
    std::vector<std::uint32_t> stack{transfer};
    seen[transfer] = true;
    while (!stack.empty()) {
        const std::uint32_t current = stack.back();
        stack.pop_back();
        for (const std::uint32_t earlier : transfers[current].after) {
            if (earlier == ancestor) {
                return true;
            }
            if (!seen[earlier]) {
                seen[earlier] = true;
                stack.push_back(earlier);
            }
        }
    }
    return false;
}

bool overlaps(std::int64_t begin_a, std::int64_t end_a, std::int64_t begin_b, std::int64_t end_b) {
    return begin_a < end_b && begin_b < end_a;
}

// ---------------------------------------------------------------------------
// The search
// ---------------------------------------------------------------------------

class Search {
public:
    Search(const Problem& problem, std::span<const std::uint32_t> start, std::int64_t start_horizon,
           const Options& options)
        : problem_(problem),
          options_(options),
          best_(start_horizon),
          limit_(start_horizon),
          best_offsets_(start.begin(), start.end()),
          began_(std::chrono::steady_clock::now()),
          random_(options.seed) {
        const std::size_t transfers = problem.spans.size();
        for (std::uint32_t transfer = 0; transfer < transfers; ++transfer) {
            for (const Span& span : problem.spans[transfer]) {
                spans_.push_back(Flat{transfer, span.begin, span.end});
                by_tile_[span.tile].push_back(static_cast<std::uint32_t>(spans_.size() - 1));
            }
        }
        for (const auto& [tile, on_tile] : by_tile_) {
            for (std::size_t a = 0; a < on_tile.size(); ++a) {
                for (std::size_t b = a + 1; b < on_tile.size(); ++b) {
                    if (spans_[on_tile[a]].transfer != spans_[on_tile[b]].transfer) {
                        pairs_.push_back(Pair{on_tile[a], on_tile[b], UNORDERED});
                    }
                }
            }
        }
        out_.resize(transfers);
        in_.resize(transfers);
        head_.assign(transfers, 0);
        tail_.assign(problem.extent.begin(), problem.extent.end());
    }

    Outcome run() {
        Outcome result;
        result.start_horizon = best_;
        bool alive = true;
        for (const Lag& lag : problem_.lags) {
            alive = alive && add_arc(lag.from, lag.to, lag.lag);
        }
        alive = alive && order_by_lags();
        for (std::uint32_t index = 0; index < pairs_.size(); ++index) {
            if (pairs_[index].state == UNORDERED) {
                active_.push_back(index);
            }
        }
        result.root_bound = alive ? bound_by_propagation(root_bound()) : best_;
        bound_ = result.root_bound;
        // A short complete search settles the small requests; then neighbourhoods of the
        // best schedule are searched, and the rest of the time the whole tree again.
        const double lns_share = std::clamp(options_.neighbourhood_share, 0.0, 1.0);
        const double first = lns_share > 0 ? options_.seconds * (1 - lns_share) / 3 : options_.seconds;
        result.proven = !alive || complete(first);
        if (!result.proven && lns_share > 0) {
            neighbourhoods(first + options_.seconds * lns_share);
            result.proven = complete(options_.seconds);
        }
        result.horizon = best_;
        result.offsets = best_offsets_;
        result.nodes = nodes_;
        result.seconds = elapsed();
        result.root_bound = std::min(result.root_bound, best_);
        return result;
    }

private:
    static constexpr std::uint8_t UNORDERED = 0;
    static constexpr std::uint8_t ORDERED = 1;
    // Kinds of neighbourhoods: a stretch in time, a tile's transfers, any transfers.
    static constexpr std::size_t KINDS = 3;

    struct Flat {
        std::uint32_t transfer;
        std::int32_t begin;
        std::int32_t end;
    };
    struct Pair {
        std::uint32_t p;
        std::uint32_t q;
        std::uint8_t state;
    };
    struct Arc {
        std::uint32_t other;
        std::int64_t lag;
    };
    struct Undo {
        enum Kind : std::uint8_t { Head, Tail, PairState, AddedArc } kind;
        std::uint32_t index;
        std::int64_t value;
    };
    // The pair to branch on and the bounds of its two orders.
    struct Choice {
        std::size_t pair = 0;
        std::int64_t p_first = 0;  // bound with p before q
        std::int64_t q_first = 0;  // bound with q before p
        std::int64_t key = 0;
        std::int64_t begin = 0;
        bool found = false;
    };

    [[nodiscard]] double elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    }

    // ---- the graph ----

    void set_head(std::uint32_t transfer, std::int64_t value) {
        trail_.push_back(Undo{Undo::Head, transfer, head_[transfer]});
        head_[transfer] = value;
    }
    void set_tail(std::uint32_t transfer, std::int64_t value) {
        trail_.push_back(Undo{Undo::Tail, transfer, tail_[transfer]});
        tail_[transfer] = value;
    }

    // Raises head[transfer] to at least `value` and everything after it; false when some
    // transfer's bound reaches the best horizon.
    [[nodiscard]] bool raise_head(std::uint32_t transfer, std::int64_t value) {
        if (value <= head_[transfer]) {
            return true;
        }
        set_head(transfer, value);
        if (value + tail_[transfer] >= limit_) {
            return false;
        }
        stack_.assign(1, transfer);
        while (!stack_.empty()) {
            const std::uint32_t current = stack_.back();
            stack_.pop_back();
            for (const Arc& arc : out_[current]) {
                const std::int64_t raised = head_[current] + arc.lag;
                if (raised > head_[arc.other]) {
                    set_head(arc.other, raised);
                    if (raised + tail_[arc.other] >= limit_) {
                        return false;
                    }
                    stack_.push_back(arc.other);
                }
            }
        }
        return true;
    }

    [[nodiscard]] bool raise_tail(std::uint32_t transfer, std::int64_t value) {
        if (value <= tail_[transfer]) {
            return true;
        }
        set_tail(transfer, value);
        if (head_[transfer] + value >= limit_) {
            return false;
        }
        stack_.assign(1, transfer);
        while (!stack_.empty()) {
            const std::uint32_t current = stack_.back();
            stack_.pop_back();
            for (const Arc& arc : in_[current]) {
                const std::int64_t raised = tail_[current] + arc.lag;
                if (raised > tail_[arc.other]) {
                    set_tail(arc.other, raised);
                    if (head_[arc.other] + raised >= limit_) {
                        return false;
                    }
                    stack_.push_back(arc.other);
                }
            }
        }
        return true;
    }

    // T[to] - T[from] >= lag.
    [[nodiscard]] bool add_arc(std::uint32_t from, std::uint32_t to, std::int64_t lag) {
        out_[from].push_back(Arc{to, lag});
        in_[to].push_back(Arc{from, lag});
        trail_.push_back(Undo{Undo::AddedArc, from, to});
        return raise_head(to, head_[from] + lag) && raise_tail(from, lag + tail_[to]);
    }

    // Orders pair `index` with `first` before `second` (spans).
    [[nodiscard]] bool order(std::size_t index, std::uint32_t first, std::uint32_t second) {
        trail_.push_back(Undo{Undo::PairState, static_cast<std::uint32_t>(index), pairs_[index].state});
        pairs_[index].state = ORDERED;
        const Flat& a = spans_[first];
        const Flat& b = spans_[second];
        return add_arc(a.transfer, b.transfer, std::int64_t{a.end} - b.begin);
    }

    void undo_to(std::size_t mark) {
        while (trail_.size() > mark) {
            const Undo undo = trail_.back();
            trail_.pop_back();
            switch (undo.kind) {
                case Undo::Head:
                    head_[undo.index] = undo.value;
                    break;
                case Undo::Tail:
                    tail_[undo.index] = undo.value;
                    break;
                case Undo::PairState:
                    pairs_[undo.index].state = static_cast<std::uint8_t>(undo.value);
                    break;
                case Undo::AddedArc:
                    out_[undo.index].pop_back();
                    in_[static_cast<std::size_t>(undo.value)].pop_back();
                    break;
            }
        }
    }

    // ---- bounds ----

    // The bound with span `first` before span `second`.
    [[nodiscard]] std::int64_t bound_with(std::uint32_t first, std::uint32_t second) const {
        const Flat& a = spans_[first];
        const Flat& b = spans_[second];
        return head_[a.transfer] + a.end - b.begin + tail_[b.transfer];
    }

    // Orders the pairs whose order a direct ordering between their transfers decides (the
    // memory orderings do): the other order would close a positive cycle.
    [[nodiscard]] bool order_by_lags() {
        for (std::size_t index = 0; index < pairs_.size(); ++index) {
            const Pair& pair = pairs_[index];
            const Flat& p = spans_[pair.p];
            const Flat& q = spans_[pair.q];
            for (const Lag& lag : problem_.lags) {
                if (pairs_[index].state != UNORDERED) {
                    break;
                }
                // T[j] - T[i] >= lag rules out q before p (T[i] - T[j] >= end(q) - begin(p))
                // when lag + end(q) - begin(p) > 0, and the other way round.
                if (lag.from == p.transfer && lag.to == q.transfer && lag.lag + q.end - p.begin > 0) {
                    if (!order(index, pair.p, pair.q)) {
                        return false;
                    }
                } else if (lag.from == q.transfer && lag.to == p.transfer && lag.lag + p.end - q.begin > 0) {
                    if (!order(index, pair.q, pair.p)) {
                        return false;
                    }
                }
            }
        }
        return true;
    }

    // One pass over the unordered pairs: orders those that one order rules out, and picks
    // the pair to branch on among those overlapping at the heads. False: pruned.
    [[nodiscard]] bool select(bool& changed, Choice& choice) {
        changed = false;
        choice = Choice{};
        for (const std::uint32_t index : active_) {
            const Pair pair = pairs_[index];
            if (pair.state != UNORDERED) {
                continue;
            }
            const std::int64_t p_first = bound_with(pair.p, pair.q);
            const std::int64_t q_first = bound_with(pair.q, pair.p);
            if (options_.immediate_selection && (p_first >= limit_ || q_first >= limit_)) {
                if (p_first >= limit_ && q_first >= limit_) {
                    return false;
                }
                const bool fine = p_first < limit_ ? order(index, pair.p, pair.q) : order(index, pair.q, pair.p);
                if (!fine) {
                    return false;
                }
                changed = true;
                continue;
            }
            if (changed) {
                continue;  // the heads move: the choice is made on a pass that changes nothing
            }
            const Flat& p = spans_[pair.p];
            const Flat& q = spans_[pair.q];
            const std::int64_t p_begin = head_[p.transfer] + p.begin;
            const std::int64_t q_begin = head_[q.transfer] + q.begin;
            if (!overlaps(p_begin, head_[p.transfer] + p.end, q_begin, head_[q.transfer] + q.end)) {
                continue;
            }
            const std::int64_t key = std::min(p_first, q_first);
            const std::int64_t begin = std::min(p_begin, q_begin);
            const bool better =
                !choice.found || (options_.branching == Branching::Critical
                                      ? (key > choice.key || (key == choice.key && begin < choice.begin))
                                      : (begin < choice.begin || (begin == choice.begin && key > choice.key)));
            if (better) {
                choice = Choice{index, p_first, q_first, key, begin, true};
            }
        }
        return true;
    }

    // Jackson's preemptive schedule of one tile's spans: at each moment the released span
    // of longest tail runs. Its latest end plus tail bounds the horizon.
    [[nodiscard]] std::int64_t tile_bound(const std::vector<std::uint32_t>& on_tile) {
        jobs_.clear();
        for (const std::uint32_t span : on_tile) {
            const Flat& flat = spans_[span];
            jobs_.push_back(Job{head_[flat.transfer] + flat.begin, std::int64_t{flat.end} - flat.begin,
                                tail_[flat.transfer] - flat.end});
        }
        std::sort(jobs_.begin(), jobs_.end(), [](const Job& a, const Job& b) { return a.release < b.release; });
        // (tail, index) of the released spans not yet done.
        std::priority_queue<std::pair<std::int64_t, std::size_t>> ready;
        std::int64_t now = std::numeric_limits<std::int64_t>::min();
        std::int64_t bound = 0;
        std::size_t next = 0;
        while (next < jobs_.size() || !ready.empty()) {
            if (ready.empty()) {
                now = std::max(now, jobs_[next].release);
            }
            while (next < jobs_.size() && jobs_[next].release <= now) {
                ready.emplace(jobs_[next].tail, next);
                ++next;
            }
            const std::size_t running = ready.top().second;
            // It runs until it is done or the next span is released.
            const std::int64_t run = next < jobs_.size() ? std::min(jobs_[running].length, jobs_[next].release - now)
                                                         : jobs_[running].length;
            now += run;
            jobs_[running].length -= run;
            if (jobs_[running].length == 0) {
                ready.pop();
                bound = std::max(bound, now + jobs_[running].tail);
            }
        }
        return bound;
    }

    [[nodiscard]] std::int64_t root_bound() {
        std::int64_t bound = 0;
        for (std::size_t transfer = 0; transfer < head_.size(); ++transfer) {
            bound = std::max(bound, head_[transfer] + tail_[transfer]);
        }
        for (const auto& [tile, on_tile] : by_tile_) {
            bound = std::max(bound, tile_bound(on_tile));
        }
        return bound;
    }

    // The sum over tiles of the end of their last span: among schedules of one horizon,
    // the one whose tiles finish earlier leaves more room to shorten it.
    template <class Offsets>
    [[nodiscard]] std::int64_t tile_ends(const Offsets& offsets) {
        std::int64_t sum = 0;
        for (const auto& [tile, on_tile] : by_tile_) {
            std::int64_t last = 0;
            for (const std::uint32_t span : on_tile) {
                last = std::max(last, std::int64_t{offsets[spans_[span].transfer]} + spans_[span].end);
            }
            sum += last;
        }
        return sum;
    }

    // ---- the tree ----

    // Searches the whole tree below the root until `seconds`: true when it was searched.
    [[nodiscard]] bool complete(double seconds) {
        plateau_ = false;
        limit_ = best_;
        best_ends_ = std::numeric_limits<std::int64_t>::min();
        stop_nodes_ = options_.nodes;
        stop_seconds_ = seconds;
        stopped_ = false;
        dive();
        return !stopped_;
    }

    // Large neighbourhood search until `seconds`: a few transfers of the best schedule are
    // freed, every pair of spans between the others keeps its order there, and the tree
    // below is searched with a node limit for a shorter schedule. Neighbourhoods grow
    // while they are searched through without a gain.
    void neighbourhoods(double seconds) {
        const std::size_t transfers = head_.size();
        // Per kind of neighbourhood: its size, and how many in a row were searched through
        // without a gain.
        std::array<std::size_t, KINDS> sizes;
        sizes.fill(std::min<std::size_t>(transfers, 10));
        std::array<std::size_t, KINDS> exhausted{};
        std::vector<bool> freed(transfers);
        std::vector<std::uint32_t> by_start(transfers);
        const std::vector<std::uint32_t> all = active_;
        stop_seconds_ = seconds;
        plateau_ = true;
        limit_ = best_ + 1;
        best_ends_ = tile_ends(best_offsets_);
        while (elapsed() < seconds && nodes_ < options_.nodes && best_ > bound_) {
            const std::size_t kind = choose_neighbourhood(sizes, freed, by_start);
            std::size_t& size = sizes[kind];
            const std::size_t mark = trail_.size();
            const std::int64_t before = best_;
            const std::int64_t ends_before = best_ends_;
            stopped_ = false;
            active_.clear();
            for (const std::uint32_t index : all) {
                if (freed[spans_[pairs_[index].p].transfer] || freed[spans_[pairs_[index].q].transfer]) {
                    active_.push_back(index);
                }
            }
            if (keep_orders(freed)) {
                stop_nodes_ = std::min(options_.nodes, nodes_ + options_.neighbourhood_nodes);
                dive();
            }
            undo_to(mark);
            if (best_ < before || best_ends_ < ends_before) {
                exhausted[kind] = 0;
            } else if (!stopped_ && ++exhausted[kind] >= 4) {
                exhausted[kind] = 0;
                size = std::min(transfers, size + 1);
            } else if (stopped_ && size > 4 && elapsed() < seconds) {
                --size;
            }
        }
        active_ = all;
        stopped_ = false;
    }

    // Frees transfers: a stretch of the best schedule in time (most often: it gains most),
    // those of a tile, or any; returns which kind, whose size it takes from `sizes`.
    std::size_t choose_neighbourhood(const std::array<std::size_t, KINDS>& sizes, std::vector<bool>& freed,
                                     std::vector<std::uint32_t>& by_start) {
        const std::size_t transfers = freed.size();
        std::fill(freed.begin(), freed.end(), false);
        std::iota(by_start.begin(), by_start.end(), 0U);
        std::sort(by_start.begin(), by_start.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return best_offsets_[a] < best_offsets_[b]; });
        const std::uint64_t draw = random_() % 10;
        const std::size_t kind = draw < 6 ? 0 : draw < 9 ? 1 : 2;
        const std::size_t size = sizes[kind];
        switch (kind) {
            case 0: {
                const std::size_t first = random_() % (transfers - size + 1);
                for (std::size_t k = first; k < first + size; ++k) {
                    freed[by_start[k]] = true;
                }
                break;
            }
            case 1: {
                // Whole tiles, in time order of their transfers, until `size` are freed.
                for (std::size_t freed_count = 0, tries = 0; freed_count < size && tries < 4 * by_tile_.size();
                     ++tries) {
                    auto tile = by_tile_.begin();
                    std::advance(tile, static_cast<std::ptrdiff_t>(random_() % by_tile_.size()));
                    for (const std::uint32_t span : tile->second) {
                        if (!freed[spans_[span].transfer]) {
                            freed[spans_[span].transfer] = true;
                            ++freed_count;
                        }
                    }
                }
                break;
            }
            default:
                for (std::size_t chosen = 0; chosen < size;) {
                    const std::size_t transfer = random_() % transfers;
                    if (!freed[transfer]) {
                        freed[transfer] = true;
                        ++chosen;
                    }
                }
                break;
        }
        return kind;
    }

    // Keeps the best schedule's order of the spans of every tile that belong to transfers
    // not freed: an arc from each such span to the next is enough, as the orders chain
    // (each span has a positive length). Their pairs are left out of the active ones.
    [[nodiscard]] bool keep_orders(const std::vector<bool>& freed) {
        for (const auto& [tile, on_tile] : by_tile_) {
            kept_.clear();
            for (const std::uint32_t span : on_tile) {
                if (!freed[spans_[span].transfer]) {
                    kept_.push_back(span);
                }
            }
            std::sort(kept_.begin(), kept_.end(), [&](std::uint32_t a, std::uint32_t b) {
                return best_offsets_[spans_[a].transfer] + std::int64_t{spans_[a].begin} <
                       best_offsets_[spans_[b].transfer] + std::int64_t{spans_[b].begin};
            });
            for (std::size_t k = 1; k < kept_.size(); ++k) {
                const Flat& a = spans_[kept_[k - 1]];
                const Flat& b = spans_[kept_[k]];
                if (!add_arc(a.transfer, b.transfer, std::int64_t{a.end} - b.begin)) {
                    return false;
                }
            }
        }
        return true;
    }

    // Immediate selection to its fixpoint, then the tiles' bounds; false when the node is
    // pruned. `choice` is the pair to branch on, if any.
    [[nodiscard]] bool propagate(Choice& choice) {
        for (bool changed = true; changed;) {
            if (!select(changed, choice)) {
                return false;
            }
        }
        if (options_.tile_bounds) {
            for (const auto& [tile, on_tile] : by_tile_) {
                if (tile_bound(on_tile) >= limit_) {
                    return false;
                }
            }
        }
        return true;
    }

    // The least horizon, from `from` up to the best, that propagation at the root does not
    // rule out: no schedule ends earlier. (Propagation only rules out more as the horizon
    // sought shrinks, so the least is found by halving.)
    [[nodiscard]] std::int64_t bound_by_propagation(std::int64_t from) {
        std::int64_t low = from;
        std::int64_t high = best_;
        const std::size_t mark = trail_.size();
        while (low < high) {
            const std::int64_t middle = low + (high - low) / 2;
            limit_ = middle + 1;
            Choice choice;
            const bool possible = propagate(choice);
            undo_to(mark);
            if (possible) {
                high = middle;
            } else {
                low = middle + 1;
            }
        }
        limit_ = best_;
        return low;
    }

    void dive() {
        ++nodes_;
        if (nodes_ >= stop_nodes_ || ((nodes_ & 255U) == 0 && elapsed() >= stop_seconds_)) {
            stopped_ = true;
            return;
        }
        Choice choice;
        if (!propagate(choice)) {
            return;
        }
        if (!choice.found) {
            // No two unordered spans overlap: the heads are a schedule, shorter than the best
            // (or as short, and finishing its tiles earlier in all).
            std::int64_t horizon = 0;
            for (std::size_t transfer = 0; transfer < head_.size(); ++transfer) {
                horizon = std::max(horizon, head_[transfer] + problem_.extent[transfer]);
            }
            const std::int64_t ends = tile_ends(head_);
            if (horizon < best_ || ends < best_ends_) {
                const bool shorter = horizon < best_;
                best_ = horizon;
                best_ends_ = ends;
                limit_ = best_ + (plateau_ ? 1 : 0);
                for (std::size_t transfer = 0; transfer < head_.size(); ++transfer) {
                    best_offsets_[transfer] = static_cast<std::uint32_t>(head_[transfer]);
                }
                if (shorter && options_.progress) {
                    options_.progress(best_, elapsed(), nodes_);
                }
            }
            return;
        }
        const Pair pair = pairs_[choice.pair];
        const Flat& p = spans_[pair.p];
        const Flat& q = spans_[pair.q];
        const bool p_begins_first = head_[p.transfer] + p.begin <= head_[q.transfer] + q.begin;
        const bool p_first = choice.p_first < choice.q_first || (choice.p_first == choice.q_first && p_begins_first);
        for (const bool take_p : {p_first, !p_first}) {
            const std::size_t mark = trail_.size();
            if (take_p ? order(choice.pair, pair.p, pair.q) : order(choice.pair, pair.q, pair.p)) {
                dive();
            }
            undo_to(mark);
            if (stopped_) {
                return;
            }
        }
    }

    struct Job {
        std::int64_t release;
        std::int64_t length;
        std::int64_t tail;
    };

    const Problem& problem_;
    Options options_;
    std::int64_t best_;
    // A node is pruned when its bound reaches this: the best horizon, or one past it while
    // schedules as short are searched for whose tiles end earlier (best_ends_).
    std::int64_t limit_;
    std::int64_t best_ends_ = std::numeric_limits<std::int64_t>::min();
    bool plateau_ = false;
    std::int64_t bound_ = 0;             // the root's bound
    std::vector<std::uint32_t> active_;  // the pairs unordered at the root
    std::vector<std::uint32_t> best_offsets_;
    std::chrono::steady_clock::time_point began_;
    std::vector<Flat> spans_;
    std::map<std::uint16_t, std::vector<std::uint32_t>> by_tile_;
    std::vector<Pair> pairs_;
    std::vector<std::vector<Arc>> out_;
    std::vector<std::vector<Arc>> in_;
    std::vector<std::int64_t> head_;
    std::vector<std::int64_t> tail_;
    std::vector<Undo> trail_;
    std::vector<std::uint32_t> stack_;
    std::vector<Job> jobs_;
    std::vector<std::uint32_t> kept_;
    std::uint64_t nodes_ = 0;
    std::uint64_t stop_nodes_ = 0;
    double stop_seconds_ = 0;
    bool stopped_ = false;
    std::mt19937_64 random_;
};

}  // namespace

std::expected<Problem, CompileError> make_problem(const Topology& topology, std::span<const Transfer> transfers) {
    Problem problem;
    // Per tile, the ranges its sends read and its receives write.
    struct Access {
        std::uint32_t transfer;
        std::uint32_t begin;
        std::uint32_t end;
        std::int32_t span_begin;
        std::int32_t span_end;
    };
    std::map<std::uint16_t, std::pair<std::vector<Access>, std::vector<Access>>> accesses;
    for (std::uint32_t index = 0; index < transfers.size(); ++index) {
        auto timed = time_transfer(topology, transfers, index);
        if (!timed) {
            return std::unexpected(timed.error());
        }
        const Transfer& transfer = transfers[index];
        std::vector<Span> spans;
        for (const RoleSpan& span : timed->spans) {
            spans.push_back(Span{span.tile, span.begin, span.end});
        }
        problem.spans.push_back(std::move(spans));
        problem.send_start.push_back(timed->send_start);
        problem.extent.push_back(timed->rows_end);
        accesses[transfer.sender].first.push_back(Access{index, transfer.send_address,
                                                         transfer.send_address + 4 * transfer.count,
                                                         timed->spans[0].begin, timed->spans[0].end});
        for (std::size_t receiver = 0; receiver < transfer.receivers.size(); ++receiver) {
            const Receive& receive = transfer.receivers[receiver];
            accesses[receive.tile].second.push_back(Access{index, receive.address, receive.address + 4 * transfer.count,
                                                           timed->spans[1 + receiver].begin,
                                                           timed->spans[1 + receiver].end});
        }
    }
    for (std::uint32_t index = 0; index < transfers.size(); ++index) {
        for (const std::uint32_t earlier : transfers[index].after) {
            // Every row of the earlier transfer ends before this one's send begins; on a
            // tile both use, this one's span follows the earlier one's.
            std::int64_t lag = problem.extent[earlier] - std::int64_t{problem.send_start[index]};
            for (const Span& before : problem.spans[earlier]) {
                for (const Span& span : problem.spans[index]) {
                    if (span.tile == before.tile) {
                        lag = std::max(lag, std::int64_t{before.end} - span.begin);
                    }
                }
            }
            problem.lags.push_back(Lag{earlier, index, lag});
        }
    }
    // A send of a range that a receive on the same tile writes, neither ordered behind the
    // other through `after`: the send's span ends before the receive's begins.
    for (const auto& [tile, on_tile] : accesses) {
        for (const Access& send : on_tile.first) {
            for (const Access& receive : on_tile.second) {
                if (send.begin < receive.end && receive.begin < send.end &&
                    !ordered_behind(transfers, send.transfer, receive.transfer) &&
                    !ordered_behind(transfers, receive.transfer, send.transfer)) {
                    problem.lags.push_back(
                        Lag{send.transfer, receive.transfer, std::int64_t{send.span_end} - receive.span_begin});
                }
            }
        }
    }
    return problem;
}

std::expected<std::int64_t, std::string> horizon_of(const Problem& problem, std::span<const std::uint32_t> offsets) {
    if (offsets.size() != problem.spans.size()) {
        return std::unexpected("offsets for " + std::to_string(offsets.size()) + " of " +
                               std::to_string(problem.spans.size()) + " transfers");
    }
    struct Held {
        std::int64_t begin;
        std::int64_t end;
        std::uint32_t transfer;
    };
    std::map<std::uint16_t, std::vector<Held>> tiles;
    std::int64_t horizon = 0;
    for (std::uint32_t transfer = 0; transfer < offsets.size(); ++transfer) {
        for (const Span& span : problem.spans[transfer]) {
            tiles[span.tile].push_back(Held{offsets[transfer] + std::int64_t{span.begin},
                                            offsets[transfer] + std::int64_t{span.end}, transfer});
        }
        horizon = std::max(horizon, offsets[transfer] + problem.extent[transfer]);
    }
    for (auto& [tile, held] : tiles) {
        std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.begin < b.begin; });
        for (std::size_t k = 1; k < held.size(); ++k) {
            if (held[k].begin < held[k - 1].end) {
                return std::unexpected("transfers " + std::to_string(held[k - 1].transfer) + " and " +
                                       std::to_string(held[k].transfer) + " overlap on tile " + std::to_string(tile));
            }
        }
    }
    for (const Lag& lag : problem.lags) {
        if (std::int64_t{offsets[lag.to]} - offsets[lag.from] < lag.lag) {
            return std::unexpected("transfer " + std::to_string(lag.to) + " is not ordered behind " +
                                   std::to_string(lag.from));
        }
    }
    return horizon;
}

std::vector<std::uint32_t> offsets_of(const Problem& problem, const CompiledExchange& exchange) {
    std::vector<std::uint32_t> offsets;
    for (std::size_t transfer = 0; transfer < problem.send_start.size(); ++transfer) {
        offsets.push_back(exchange.send_cycles[transfer] - problem.send_start[transfer]);
    }
    return offsets;
}

Outcome search(const Problem& problem, std::span<const std::uint32_t> start, const Options& options) {
    const auto horizon = horizon_of(problem, start);
    if (!horizon) {
        return Outcome{};
    }
    return Search(problem, start, *horizon, options).run();
}

std::expected<CompiledExchange, std::string> emit(const Topology& topology, std::span<const Transfer> transfers,
                                                  std::span<const std::uint32_t> offsets, std::uint32_t horizon) {
    struct Placed {
        std::int64_t at;
        std::uint32_t transfer;
        std::size_t role;
    };
    std::map<std::uint16_t, std::vector<Placed>> tiles;
    std::vector<TimedTransfer> timed;
    CompiledExchange exchange;
    exchange.horizon = horizon;
    for (std::uint32_t index = 0; index < transfers.size(); ++index) {
        auto one = time_transfer(topology, transfers, index);
        if (!one) {
            return std::unexpected("transfer " + std::to_string(index) + " refused: " + to_string(one.error()));
        }
        for (std::size_t role = 0; role < one->spans.size(); ++role) {
            tiles[one->spans[role].tile].push_back(
                Placed{offsets[index] + std::int64_t{one->spans[role].begin}, index, role});
        }
        exchange.send_cycles.push_back(offsets[index] + one->send_start);
        timed.push_back(*std::move(one));
    }
    for (auto& [tile, placed] : tiles) {
        std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.at < b.at; });
        PlanProgramBuilder builder;
        for (const Placed& role : placed) {
            const MulticastPlan& rows = timed[role.transfer].rows;
            const ExchangeRow& row = role.role == 0 ? rows.sender : rows.receivers[role.role - 1];
            if (const Status appended = builder.append_scheduled_row_at(row, offsets[role.transfer]); !appended) {
                std::ostringstream text;
                text << "tile " << tile << ", transfer " << role.transfer << ": " << appended.error();
                return std::unexpected(text.str());
            }
        }
        auto words = std::move(builder).finish(horizon);
        if (!words) {
            std::ostringstream text;
            text << "tile " << tile << ": " << words.error();
            return std::unexpected(text.str());
        }
        exchange.programs.push_back(TileProgram{tile, *topology.physical(tile), *std::move(words)});
    }
    return exchange;
}

std::expected<CompiledExchange, std::string> check_schedule(const Topology& topology,
                                                            std::span<const Transfer> transfers,
                                                            std::span<const std::uint32_t> offsets,
                                                            std::uint32_t horizon) {
    auto exchange = emit(topology, transfers, offsets, horizon);
    if (!exchange) {
        return exchange;
    }
    if (const auto verified = verify_exchange(topology, transfers, *exchange); !verified) {
        return std::unexpected("does not verify: " + to_string(verified.error()));
    }
    return exchange;
}

std::expected<Solved, std::string> solve(const Topology& topology, std::span<const Transfer> transfers,
                                         const Options& options) {
    auto compiled = compile_exchange(topology, transfers);
    if (!compiled) {
        return std::unexpected("refused: " + to_string(compiled.error()));
    }
    auto problem = make_problem(topology, transfers);
    if (!problem) {
        return std::unexpected("refused: " + to_string(problem.error()));
    }
    const std::vector<std::uint32_t> start = offsets_of(*problem, *compiled);
    const auto start_horizon = horizon_of(*problem, start);
    if (!start_horizon) {
        return std::unexpected("the compiler's schedule breaks the model: " + start_horizon.error());
    }
    if (*start_horizon != compiled->horizon) {
        return std::unexpected("the compiler's horizon " + std::to_string(compiled->horizon) +
                               " is not its schedule's " + std::to_string(*start_horizon));
    }
    Solved solved{*std::move(compiled), search(*problem, start, options)};
    const auto checked =
        check_schedule(topology, transfers, solved.best.offsets, static_cast<std::uint32_t>(solved.best.horizon));
    if (!checked) {
        return std::unexpected("the best schedule (horizon " + std::to_string(solved.best.horizon) +
                               ") is wrong: " + checked.error());
    }
    return solved;
}

}  // namespace bench::exact
