// The search over the orders of spans, for small problems: a branch and bound over which
// of two spans of a tile comes first, within neighbourhoods of the best schedule.
//
// Two spans p (of transfer i) and q (of j) on one tile must be ordered: p before q is
// T[j] - T[i] >= end(p) - begin(q). A node holds the orders chosen so far and the
// orderings of the request as difference constraints (arcs between transfers) and keeps,
// per transfer, head (the least offset the constraints allow) and tail (the least distance
// from its offset to the end), both raised as arcs are added and undone by a trail. Head
// plus tail bounds the horizon from below. At each node, a pair whose one order would
// reach the best horizon takes the other (immediate selection); each tile's spans with
// their heads and tails bound the horizon by the preemptive one-tile schedule; when no two
// unordered spans overlap at the heads, the heads are a schedule; otherwise the search
// branches on the overlapping pair whose better order costs most, that order first.
//
// A neighbourhood frees a few transfers of the best schedule (a stretch of it in time, the
// transfers of a few tiles, or any), keeps the order of every other pair of spans, and
// searches the tree below for a shorter schedule, or one as short whose tiles end earlier
// in all, within a number of nodes. Neighbourhoods grow while they are searched through
// without a gain. The search starts with one short search of the whole tree, which settles
// the smallest problems.
//
// Deadline windows (for problems whose spans lie on many tiles, as halos do, where a few
// tiles set the horizon and most end well before it) aim at one cycle less: a window
// frees the transfers of a tile that ends at the horizon and of tiles drawn around it,
// and its tree is searched for orders in which every tile of the window ends by the aim
// and no other ends later than it did, or than the aim. Each tile's deadline is a tail
// that every transfer on it carries, so the bounds prune by the deadlines of all the
// window's tiles, not by the horizon alone; each window found takes one more tile off the
// horizon, and when none is left the aim moves a cycle on. Where a few tiles set the
// horizon (a halo, a halo's quotient) they go further than the mixed neighbourhoods
// within the same budget; on the small all-to-alls, where every tile ends near the
// horizon, they do worse.
//
// The benchmark's exact search (bench/exact_search.cpp), which finds the best known
// schedules these are judged by, is the same method with a clock, and is kept apart on
// purpose: a yardstick that shared this code would share its faults.
#include "span_order_branch_and_bound.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <optional>
#include <span>

#include "../../bounds/one_tile.hpp"

namespace vandrel::detail::compile {
namespace {

// The search is for problems with at most this many pairs of spans on one tile ...
constexpr std::size_t MOST_PAIRS = std::size_t{1} << 15;
// ... and transfers.
constexpr std::size_t MOST_TRANSFERS = 1024;
// The search of the whole tree takes at most this many nodes.
constexpr std::uint64_t WHOLE_TREE_NODES = 1000;
constexpr std::uint64_t SEED = 1;
// Problems whose spans lie on at least this many tiles are searched by deadline windows.
constexpr std::size_t DEADLINE_WINDOWS_FROM_TILES = 64;
// Nodes searched per neighbourhood, and its size at first.
constexpr std::uint64_t NEIGHBOURHOOD_NODES = 200;
constexpr std::size_t FIRST_SIZE = 10;
// A neighbourhood searched through without a gain this many times in a row grows by one.
constexpr std::size_t GROW_AFTER = 4;
// Deadline windows: nodes searched per window, the transfers it frees at first, and how
// many windows searched through without a schedule make it grow by one (it never shrinks).
constexpr std::uint64_t WINDOW_NODES = 1000;
constexpr std::size_t FIRST_WINDOW = 20;
constexpr std::size_t GROW_WINDOW_AFTER = 1;

constexpr std::uint8_t UNORDERED = 0;
constexpr std::uint8_t ORDERED = 1;

struct Flat {
    std::uint32_t transfer;
    std::int32_t begin;
    std::int32_t end;
};
// Two spans of one tile, of different transfers; with the spans' transfers and extents
// beside them, so that a pass over the pairs reads each pair's facts in one place. Their
// order (UNORDERED or ORDERED) is kept apart, a byte a pair, so that a pass skips the
// ordered pairs reading little.
struct Pair {
    std::uint32_t p;
    std::uint32_t q;
    std::uint32_t p_transfer;
    std::uint32_t q_transfer;
    std::int32_t p_begin;
    std::int32_t p_end;
    std::int32_t q_begin;
    std::int32_t q_end;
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
[[nodiscard]] bool overlaps(std::int64_t begin_a, std::int64_t end_a, std::int64_t begin_b, std::int64_t end_b) {
    return begin_a < end_b && begin_b < end_a;
}

class SpanSearch {
public:
    SpanSearch(const PlannedRequest& problem, const Orderings& orderings, SpanOrderBranchAndBound::Windows windows,
               const BranchAndBoundCosts& costs)
        : best_offsets_(problem.transfer_count()), windows_(windows), costs_(costs), random_(SEED) {
        const std::size_t transfers = problem.transfer_count();
        extent_.assign(transfers, 0);
        std::vector<std::size_t> tile_index(problem.tile_count, std::numeric_limits<std::size_t>::max());
        for (const Role& role : problem.roles) {
            spans_.push_back(Flat{role.transfer, role.begin, role.begin + role.length});
            extent_[role.transfer] = std::max<std::int64_t>(extent_[role.transfer], role.begin + role.length);
            if (tile_index[role.tile] == std::numeric_limits<std::size_t>::max()) {
                tile_index[role.tile] = by_tile_.size();
                by_tile_.emplace_back();
            }
            by_tile_[tile_index[role.tile]].push_back(static_cast<std::uint32_t>(spans_.size() - 1));
        }
        // Per transfer, its spans (roles of one transfer are consecutive), and the tile of
        // each span.
        first_span_of_.assign(problem.first_role.begin(), problem.first_role.end());
        tile_of_.resize(spans_.size());
        for (std::size_t tile = 0; tile < by_tile_.size(); ++tile) {
            for (const std::uint32_t span : by_tile_[tile]) {
                tile_of_[span] = static_cast<std::uint32_t>(tile);
            }
        }
        for (const std::vector<std::uint32_t>& on_tile : by_tile_) {
            for (std::size_t a = 0; a < on_tile.size(); ++a) {
                for (std::size_t b = a + 1; b < on_tile.size(); ++b) {
                    const Flat& p = spans_[on_tile[a]];
                    const Flat& q = spans_[on_tile[b]];
                    if (p.transfer != q.transfer) {
                        pairs_.push_back(
                            Pair{on_tile[a], on_tile[b], p.transfer, q.transfer, p.begin, p.end, q.begin, q.end});
                        states_.push_back(UNORDERED);
                    }
                }
            }
        }
        out_.resize(transfers);
        in_.resize(transfers);
        head_.assign(transfers, 0);
        tail_ = extent_;
        if (!orderings.empty()) {
            for (std::uint32_t from = 0; from < transfers; ++from) {
                for (std::size_t slot = orderings.first_successor[from]; slot < orderings.first_successor[from + 1];
                     ++slot) {
                    lags_.push_back(Ordering{from, orderings.successors[slot], orderings.lags[slot]});
                }
            }
        }
    }

    // Searches the whole tree from `start` (which ends at `start_end`) for a schedule
    // shorter than it, within `budget`, a node costing `node_cost`: settled when it was
    // searched through. Only the first search of this one.
    void prove(const Offsets& start, std::int64_t start_end, std::int64_t floor_end, Budget& budget,
               std::uint64_t node_cost) {
        best_ = start_end;
        std::copy(start.begin(), start.end(), best_offsets_.begin());
        if (settled_ || rooted_ || best_ <= floor_end) {
            return;
        }
        budget_ = &budget;
        node_cost_ = node_cost;
        out_of_budget_ = false;
        floor_ = floor_end;
        if (root() && whole_tree(std::numeric_limits<std::uint64_t>::max())) {
            settled_ = true;
        }
    }

    // Searches from `start` (which ends at `start_end`) within `budget`, a node costing
    // `node_cost`, until a schedule ends at `floor_end`; the first time, the whole tree
    // first. The best schedule's end and offsets are best_end() and best_offsets().
    void run(const Offsets& start, std::int64_t start_end, std::int64_t floor_end, Budget& budget,
             std::uint64_t node_cost) {
        if (start_end < best_) {
            best_ = start_end;
            std::copy(start.begin(), start.end(), best_offsets_.begin());
        }
        if (settled_ || best_ <= floor_end) {
            return;
        }
        budget_ = &budget;
        node_cost_ = node_cost;
        out_of_budget_ = false;
        floor_ = floor_end;
        if (!rooted_) {
            if (!root() || whole_tree(WHOLE_TREE_NODES)) {
                settled_ = true;  // the best is the shortest there is
                return;
            }
        }
        if (windows_ == SpanOrderBranchAndBound::Windows::Deadlines) {
            deadline_windows();
        } else {
            neighbourhoods();
        }
    }

    // Whether no schedule ends before `deadline_end`: the whole tree searched for one within
    // `budget`, a node costing `node_cost`, stopping at the first found (best_end() is then
    // its end). Nothing when the budget ran out first. Only search of this one.
    [[nodiscard]] std::optional<bool> refute(std::int64_t deadline_end, Budget& budget, std::uint64_t node_cost) {
        best_ = deadline_end;
        budget_ = &budget;
        node_cost_ = node_cost;
        out_of_budget_ = false;
        floor_ = std::numeric_limits<std::int64_t>::min();
        if (!root()) {
            return true;  // the orderings alone leave none
        }
        aiming_ = true;
        found_ = false;
        const bool through = whole_tree(std::numeric_limits<std::uint64_t>::max());
        aiming_ = false;
        if (found_) {
            return false;
        }
        if (!through) {
            return std::nullopt;
        }
        return true;
    }

    // The root: the orderings' arcs, every unordered pair active. False when nothing ends
    // before the best (the orderings leave no schedule shorter).
    [[nodiscard]] bool root() {
        rooted_ = true;
        limit_ = best_;
        bool alive = true;
        for (const Ordering& lag : lags_) {
            alive = alive && add_arc(lag.from, lag.to, lag.lag);
        }
        if (!alive || !order_by_lags()) {
            return false;
        }
        for (std::uint32_t index = 0; index < pairs_.size(); ++index) {
            if (states_[index] == UNORDERED) {
                active_.push_back(index);
            }
        }
        all_ = active_;
        active_tiles_.resize(by_tile_.size());
        std::iota(active_tiles_.begin(), active_tiles_.end(), 0U);
        return true;
    }

    [[nodiscard]] std::int64_t best_end() const noexcept { return best_; }
    [[nodiscard]] bool settled() const noexcept { return settled_; }
    [[nodiscard]] const std::vector<std::int64_t>& best_offsets() const noexcept { return best_offsets_; }

private:
    void set_head(std::uint32_t transfer, std::int64_t value) {
        trail_.push_back(Undo{Undo::Head, transfer, head_[transfer]});
        head_[transfer] = value;
    }
    void set_tail(std::uint32_t transfer, std::int64_t value) {
        trail_.push_back(Undo{Undo::Tail, transfer, tail_[transfer]});
        tail_[transfer] = value;
    }

    // Raises head[transfer] to at least `value` and everything after it; false when some
    // transfer's bound reaches the limit.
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

    // T[to] - T[from] >= lag. A positive cycle raises the heads without end, so it meets
    // the limit.
    [[nodiscard]] bool add_arc(std::uint32_t from, std::uint32_t to, std::int64_t lag) {
        out_[from].push_back(Arc{to, lag});
        in_[to].push_back(Arc{from, lag});
        trail_.push_back(Undo{Undo::AddedArc, from, to});
        return raise_head(to, head_[from] + lag) && raise_tail(from, lag + tail_[to]);
    }

    // Orders pair `index` with span `first` before span `second`.
    [[nodiscard]] bool order(std::size_t index, std::uint32_t first, std::uint32_t second) {
        trail_.push_back(Undo{Undo::PairState, static_cast<std::uint32_t>(index), states_[index]});
        states_[index] = ORDERED;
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
                    states_[undo.index] = static_cast<std::uint8_t>(undo.value);
                    break;
                case Undo::AddedArc:
                    out_[undo.index].pop_back();
                    in_[static_cast<std::size_t>(undo.value)].pop_back();
                    break;
            }
        }
    }

    // Orders the pairs whose order an ordering between their transfers decides: the other
    // order would close a positive cycle.
    [[nodiscard]] bool order_by_lags() {
        if (lags_.empty()) {
            return true;
        }
        for (std::size_t index = 0; index < pairs_.size(); ++index) {
            const Pair& pair = pairs_[index];
            const Flat& p = spans_[pair.p];
            const Flat& q = spans_[pair.q];
            for (const Ordering& lag : lags_) {
                if (states_[index] != UNORDERED) {
                    break;
                }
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

    // One pass over the pairs of `from` (in the order made): orders those that one order
    // rules out, picks the pair to branch on among those overlapping at the heads, and
    // counts those still unordered in `kept`, writing them to `to` when given (room for all
    // of `from`; it may be `from` itself, written no faster than read). False: pruned.
    [[nodiscard]] bool select(bool& changed, Choice& choice, std::span<const std::uint32_t> from, std::uint32_t* to,
                              std::size_t& kept) {
        changed = false;
        choice = Choice{};
        kept = 0;
        for (const std::uint32_t index : from) {
            if (states_[index] != UNORDERED) {
                continue;
            }
            const Pair& pair = pairs_[index];
            const std::int64_t p_head = head_[pair.p_transfer];
            const std::int64_t q_head = head_[pair.q_transfer];
            // The bound with span p before span q: p's head and end, then q from p's end on
            // with its tail; and with q before p.
            const std::int64_t p_first = p_head + pair.p_end - pair.q_begin + tail_[pair.q_transfer];
            const std::int64_t q_first = q_head + pair.q_end - pair.p_begin + tail_[pair.p_transfer];
            if (p_first >= limit_ || q_first >= limit_) {
                if (p_first >= limit_ && q_first >= limit_) {
                    return false;
                }
                if (!(p_first < limit_ ? order(index, pair.p, pair.q) : order(index, pair.q, pair.p))) {
                    return false;
                }
                changed = true;
                continue;
            }
            if (to != nullptr) {
                to[kept] = index;
            }
            ++kept;
            if (changed) {
                continue;  // the heads move: the choice is made on a pass that changes nothing
            }
            const std::int64_t p_begin = p_head + pair.p_begin;
            const std::int64_t q_begin = q_head + pair.q_begin;
            if (!overlaps(p_begin, p_head + pair.p_end, q_begin, q_head + pair.q_end)) {
                continue;
            }
            const std::int64_t key = std::min(p_first, q_first);
            const std::int64_t begin = std::min(p_begin, q_begin);
            if (!choice.found || key > choice.key || (key == choice.key && begin < choice.begin)) {
                choice = Choice{index, p_first, q_first, key, begin, true};
            }
        }
        return true;
    }

    // The tile's spans with their heads and tails, by the one-tile relaxation.
    [[nodiscard]] std::int64_t tile_bound(const std::vector<std::uint32_t>& on_tile) {
        jobs_.clear();
        for (const std::uint32_t span : on_tile) {
            const Flat& flat = spans_[span];
            jobs_.push_back(OneTileJob{head_[flat.transfer] + flat.begin, std::int64_t{flat.end} - flat.begin,
                                       tail_[flat.transfer] - flat.end});
        }
        return one_tile_(jobs_);
    }

    // Where the last span of tile `tile` (of by_tile_) ends under `offsets`.
    [[nodiscard]] std::int64_t tile_end(const std::vector<std::int64_t>& offsets, std::size_t tile) const {
        std::int64_t last = 0;
        for (const std::uint32_t span : by_tile_[tile]) {
            last = std::max(last, offsets[spans_[span].transfer] + spans_[span].end);
        }
        return last;
    }

    // The sum over tiles of the end of their last span.
    [[nodiscard]] std::int64_t tile_ends(const std::vector<std::int64_t>& offsets) const {
        std::int64_t sum = 0;
        for (std::size_t tile = 0; tile < by_tile_.size(); ++tile) {
            sum += tile_end(offsets, tile);
        }
        return sum;
    }

    // Searches the whole tree within `nodes`: true when it was searched through (the best
    // is then the shortest there is).
    [[nodiscard]] bool whole_tree(std::uint64_t nodes) {
        plateau_ = false;
        limit_ = best_;
        best_ends_ = std::numeric_limits<std::int64_t>::min();
        stop_nodes_ = nodes_ + nodes;
        stopped_ = false;
        dive();
        return !stopped_;
    }

    // Deadline windows, one after another, while the budget lasts and the best is longer
    // than the floor.
    void deadline_windows() {
        const std::size_t transfers = head_.size();
        if (window_size_ == 0) {
            window_size_ = std::min(transfers, FIRST_WINDOW);
            freed_.assign(transfers, false);
            in_window_.assign(by_tile_.size(), false);
            seen_.assign(by_tile_.size(), false);
            tile_end_.assign(by_tile_.size(), 0);
        }
        aiming_ = true;
        const std::uint64_t setup_cost = node_cost_;  // making a window looks at every pair and span
        while (!out_of_budget_ && best_ > floor_) {
            if (!budget_->take(setup_cost)) {
                out_of_budget_ = true;
                break;
            }
            const std::int64_t aim = best_ - 1;
            const std::size_t freed = choose_window();
            limit_ = best_ + 1;
            const std::size_t mark = trail_.size();
            stopped_ = false;
            found_ = false;
            free_pairs_and_tiles();
            bool alive = keep_orders();
            // Each tile's deadline as a tail of every transfer on it: the aim in the window,
            // elsewhere the later of the aim and where the tile ends now.
            for (std::uint32_t transfer = 0; alive && transfer < transfers; ++transfer) {
                std::int64_t tail = 0;
                for (std::size_t span = first_span_of_[transfer]; span < first_span_of_[transfer + 1]; ++span) {
                    const std::uint32_t tile = tile_of_[span];
                    const std::int64_t deadline = in_window_[tile] ? aim : std::max(tile_end_[tile], aim);
                    tail = std::max(tail, spans_[span].end + limit_ - 1 - deadline);
                }
                alive = raise_tail(transfer, tail);
            }
            // A node looks at the window's pairs and the spans of its tiles.
            std::uint64_t looked_at = active_.size();
            for (const std::uint32_t tile : active_tiles_) {
                looked_at += by_tile_[tile].size();
            }
            node_cost_ = looked_at / costs_.window_node_share + costs_.node_overhead;
            if (alive) {
                stop_nodes_ = nodes_ + WINDOW_NODES;
                dive();
            }
            undo_to(mark);
            if (found_) {
                window_exhausted_ = 0;
            } else if (!stopped_ && freed == transfers) {
                settled_ = true;  // no schedule ends by the aim: the best is the shortest there is
                break;
            } else if (!stopped_ && ++window_exhausted_ >= GROW_WINDOW_AFTER) {
                window_exhausted_ = 0;
                window_size_ = std::min(transfers, window_size_ + 1);
            }
        }
        aiming_ = false;
        node_cost_ = setup_cost;
    }

    // Frees the transfers of a tile that ends last in the best schedule and of tiles it
    // meets, up to the window's size, and marks those tiles; returns how many it freed.
    // The tiles are drawn: the first among those that end last, each next among the tiles
    // that share a transfer with the window and are not in it (always taking the nearest,
    // the windows repeat and the search stops short). When it frees every transfer, every
    // tile is in the window.
    std::size_t choose_window() {
        std::int64_t latest = std::numeric_limits<std::int64_t>::min();
        for (std::uint32_t tile = 0; tile < by_tile_.size(); ++tile) {
            tile_end_[tile] = tile_end(best_offsets_, tile);
            latest = std::max(latest, tile_end_[tile]);
        }
        late_.clear();
        for (std::uint32_t tile = 0; tile < by_tile_.size(); ++tile) {
            if (tile_end_[tile] == latest) {
                late_.push_back(tile);
            }
        }
        std::fill(freed_.begin(), freed_.end(), false);
        std::fill(in_window_.begin(), in_window_.end(), false);
        std::fill(seen_.begin(), seen_.end(), false);
        queue_.assign(1, late_[random_.below(late_.size())]);
        seen_[queue_[0]] = true;
        std::size_t freed = 0;
        for (std::size_t next = 0; next < queue_.size() && freed < window_size_; ++next) {
            std::swap(queue_[next], queue_[next + random_.below(queue_.size() - next)]);
            in_window_[queue_[next]] = true;
            for (const std::uint32_t span : by_tile_[queue_[next]]) {
                const std::uint32_t transfer = spans_[span].transfer;
                if (freed < window_size_ && !freed_[transfer]) {
                    freed_[transfer] = true;
                    ++freed;
                }
                for (std::size_t other = first_span_of_[transfer]; other < first_span_of_[transfer + 1]; ++other) {
                    if (!seen_[tile_of_[other]]) {
                        seen_[tile_of_[other]] = true;
                        queue_.push_back(tile_of_[other]);
                    }
                }
            }
        }
        if (freed == freed_.size()) {
            std::fill(in_window_.begin(), in_window_.end(), true);
        }
        return freed;
    }

    void neighbourhoods() {
        const std::size_t transfers = head_.size();
        if (sizes_[0] == 0) {
            sizes_.fill(std::min(transfers, FIRST_SIZE));
            freed_.assign(transfers, false);
            by_start_.assign(transfers, 0);
        }
        plateau_ = true;
        limit_ = best_ + 1;
        best_ends_ = tile_ends(best_offsets_);
        while (!out_of_budget_ && best_ > floor_) {
            const std::size_t kind = choose_neighbourhood();
            std::size_t& size = sizes_[kind];
            const std::size_t mark = trail_.size();
            const std::int64_t before = best_;
            const std::int64_t ends_before = best_ends_;
            stopped_ = false;
            free_pairs_and_tiles();
            if (keep_orders()) {
                stop_nodes_ = nodes_ + NEIGHBOURHOOD_NODES;
                dive();
            }
            undo_to(mark);
            if (!stopped_ && std::all_of(freed_.begin(), freed_.end(), [](bool f) { return f; })) {
                settled_ = true;  // every transfer was free: nothing shorter exists
                return;
            }
            if (best_ < before || best_ends_ < ends_before) {
                exhausted_[kind] = 0;
            } else if (!stopped_ && ++exhausted_[kind] >= GROW_AFTER) {
                exhausted_[kind] = 0;
                size = std::min(transfers, size + 1);
            } else if (stopped_ && !out_of_budget_ && size > 4) {
                --size;
            }
        }
    }

    // Frees transfers: a stretch of the best schedule in time (most often: it gains most),
    // those of a few tiles, or any; returns which kind.
    std::size_t choose_neighbourhood() {
        std::vector<bool>& freed = freed_;
        std::vector<std::uint32_t>& by_start = by_start_;
        const std::size_t transfers = freed.size();
        std::fill(freed.begin(), freed.end(), false);
        std::iota(by_start.begin(), by_start.end(), 0U);
        std::sort(by_start.begin(), by_start.end(), [&](std::uint32_t a, std::uint32_t b) {
            return best_offsets_[a] != best_offsets_[b] ? best_offsets_[a] < best_offsets_[b] : a < b;
        });
        // Six in ten a stretch in time, three in ten tiles, one in ten any.
        const std::uint64_t draw = random_.below(10);
        std::size_t kind = 2;
        if (draw < 6) {
            kind = 0;
        } else if (draw < 9) {
            kind = 1;
        }
        const std::size_t size = sizes_[kind];
        if (kind == 0) {
            const std::size_t first = random_.below(transfers - size + 1);
            for (std::size_t k = first; k < first + size; ++k) {
                freed[by_start[k]] = true;
            }
        } else if (kind == 1) {
            for (std::size_t count = 0, tries = 0; count < size && tries < 4 * by_tile_.size(); ++tries) {
                for (const std::uint32_t span : by_tile_[random_.below(by_tile_.size())]) {
                    if (!freed[spans_[span].transfer]) {
                        freed[spans_[span].transfer] = true;
                        ++count;
                    }
                }
            }
        } else {
            for (std::size_t chosen = 0; chosen < size;) {
                const std::size_t transfer = random_.below(transfers);
                if (!freed[transfer]) {
                    freed[transfer] = true;
                    ++chosen;
                }
            }
        }
        return kind;
    }

    // The pairs and tiles a neighbourhood searches: those with a span of a freed transfer.
    // A tile's other spans are in the best schedule's order, which the arcs keep, so its
    // bound is no more than what the heads and tails already give.
    void free_pairs_and_tiles() {
        active_.clear();
        for (const std::uint32_t index : all_) {
            if (freed_[spans_[pairs_[index].p].transfer] || freed_[spans_[pairs_[index].q].transfer]) {
                active_.push_back(index);
            }
        }
        active_tiles_.clear();
        for (std::uint32_t tile = 0; tile < by_tile_.size(); ++tile) {
            if (std::any_of(by_tile_[tile].begin(), by_tile_[tile].end(),
                            [&](std::uint32_t span) { return freed_[spans_[span].transfer]; })) {
                active_tiles_.push_back(tile);
            }
        }
    }

    // Keeps the best schedule's order of the spans of every tile that belong to transfers
    // not freed: an arc from each such span to the next is enough, as the orders chain.
    [[nodiscard]] bool keep_orders() {
        const std::vector<bool>& freed = freed_;
        for (const std::vector<std::uint32_t>& on_tile : by_tile_) {
            kept_.clear();
            for (const std::uint32_t span : on_tile) {
                if (!freed[spans_[span].transfer]) {
                    kept_.push_back(span);
                }
            }
            std::sort(kept_.begin(), kept_.end(), [&](std::uint32_t a, std::uint32_t b) {
                return best_offsets_[spans_[a].transfer] + spans_[a].begin <
                       best_offsets_[spans_[b].transfer] + spans_[b].begin;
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
    // pruned.
    // The node at `depth` (0 at the search's root) propagated to its fixpoint. A pass looks
    // at the pairs its node's list holds: the one above it (active_ at the root) or, where
    // the first pass leaves at most seven eighths of that unordered, its own, those it
    // left, kept on a stack above the lists of the nodes above it for the nodes below.
    // Either way the pairs are looked at in the order made, the ordered ones passed over,
    // as if every pass looked at them all.
    [[nodiscard]] bool propagate(Choice& choice, std::size_t depth) {
        if (lists_.size() <= depth) {
            lists_.resize(depth + 1);
        }
        const std::size_t above_begin = depth == 0 ? 0 : lists_[depth - 1].begin;
        const std::size_t above_size = depth == 0 ? active_.size() : lists_[depth - 1].size;
        const std::size_t base = depth == 0 ? 0 : lists_[depth - 1].top;
        if (listed_.size() < base + above_size) {
            listed_.resize(base + above_size);
        }
        const std::uint32_t* above = depth == 0 ? active_.data() : listed_.data() + above_begin;
        bool changed = false;
        std::size_t kept = 0;
        if (!select(changed, choice, std::span<const std::uint32_t>(above, above_size), listed_.data() + base, kept)) {
            return false;
        }
        List& list = lists_[depth];
        const bool own = depth == 0 || 8 * kept <= 7 * above_size;
        list = own ? List{base, kept, base + kept} : List{above_begin, above_size, base};
        while (changed) {
            const std::span<const std::uint32_t> pairs(listed_.data() + list.begin, list.size);
            if (own) {
                if (!select(changed, choice, pairs, listed_.data() + list.begin, list.size)) {
                    return false;
                }
                list.top = list.begin + list.size;
            } else if (!select(changed, choice, pairs, nullptr, kept)) {
                return false;
            }
        }
        return std::all_of(active_tiles_.begin(), active_tiles_.end(),
                           [&](std::uint32_t tile) { return tile_bound(by_tile_[tile]) < limit_; });
    }

    // A node `depth` below the search's root.
    void dive(std::size_t depth = 0) {
        if (nodes_ >= stop_nodes_ || !budget_->take(node_cost_)) {
            out_of_budget_ = out_of_budget_ || budget_->left() == 0;
            stopped_ = true;
            return;
        }
        ++nodes_;
        Choice choice;
        if (!propagate(choice, depth)) {
            return;
        }
        if (!choice.found) {
            std::int64_t end = 0;
            for (std::size_t transfer = 0; transfer < head_.size(); ++transfer) {
                end = std::max(end, head_[transfer] + extent_[transfer]);
            }
            if (aiming_) {
                // The heads are a schedule that keeps every deadline.
                best_ = end;
                std::copy(head_.begin(), head_.end(), best_offsets_.begin());
                found_ = true;
                stopped_ = true;
                return;
            }
            // The heads are a schedule, shorter than the best (or as short, its tiles
            // ending earlier in all).
            const std::int64_t ends = tile_ends(head_);
            if (end < best_ || ends < best_ends_) {
                best_ = end;
                best_ends_ = ends;
                limit_ = best_ + (plateau_ ? 1 : 0);
                std::copy(head_.begin(), head_.end(), best_offsets_.begin());
            }
            if (best_ <= floor_) {
                stopped_ = true;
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
                dive(depth + 1);
            }
            undo_to(mark);
            if (stopped_) {
                return;
            }
        }
    }

    std::int64_t best_ = std::numeric_limits<std::int64_t>::max();  // none yet
    // A node is pruned when its bound reaches this: the best end, or one past it while
    // schedules as short whose tiles end earlier are searched for.
    std::int64_t limit_ = 0;
    std::int64_t best_ends_ = std::numeric_limits<std::int64_t>::min();
    std::int64_t floor_ = 0;
    bool plateau_ = false;
    std::vector<std::int64_t> best_offsets_;
    std::vector<std::int64_t> extent_;
    std::vector<Flat> spans_;
    std::vector<std::vector<std::uint32_t>> by_tile_;
    std::vector<Pair> pairs_;
    std::vector<std::uint8_t> states_;   // of each pair
    std::vector<std::uint32_t> active_;  // the pairs a search orders
    // The pairs a node's passes look at: `size` of listed_ from `begin`; the lists of the
    // nodes below it begin at `top`.
    struct List {
        std::size_t begin;
        std::size_t size;
        std::size_t top;
    };
    std::vector<List> lists_;                  // of the node at each depth of the dive
    std::vector<std::uint32_t> listed_;        // the lists, one above the other
    std::vector<std::uint32_t> all_;           // the pairs unordered at the root
    std::vector<std::uint32_t> active_tiles_;  // the tiles whose bounds a search takes
    bool rooted_ = false;
    bool settled_ = false;  // nothing shorter to find
    std::array<std::size_t, 3> sizes_{};
    std::array<std::size_t, 3> exhausted_{};
    std::vector<bool> freed_;
    std::vector<std::uint32_t> by_start_;
    std::vector<Ordering> lags_;
    std::vector<std::vector<Arc>> out_;
    std::vector<std::vector<Arc>> in_;
    std::vector<std::int64_t> head_;
    std::vector<std::int64_t> tail_;
    std::vector<Undo> trail_;
    std::vector<std::uint32_t> stack_;
    std::vector<OneTileJob> jobs_;
    OneTileBound one_tile_;
    std::vector<std::uint32_t> kept_;
    // Deadline windows: the spans of each transfer (spans_[first_span_of_[t] ..
    // first_span_of_[t + 1])), the tile (of by_tile_) of each span, each tile's end in the
    // best schedule, the tiles that end last, the window's tiles and those met while it is
    // made.
    std::vector<std::size_t> first_span_of_;
    std::vector<std::uint32_t> tile_of_;
    std::vector<std::int64_t> tile_end_;
    std::vector<std::uint32_t> late_;
    std::vector<std::uint32_t> queue_;
    std::vector<bool> in_window_;
    std::vector<bool> seen_;
    std::size_t window_size_ = 0;
    std::size_t window_exhausted_ = 0;
    Budget* budget_ = nullptr;
    std::uint64_t node_cost_ = 1;
    std::uint64_t nodes_ = 0;
    std::uint64_t stop_nodes_ = 0;
    bool stopped_ = false;
    bool out_of_budget_ = false;
    SpanOrderBranchAndBound::Windows windows_;
    BranchAndBoundCosts costs_;
    bool aiming_ = false;  // a leaf is a schedule that keeps the deadlines
    bool found_ = false;
    Random random_;
};

// Pairs of spans on one tile, counted without making them.
[[nodiscard]] std::size_t pairs_on_tiles(const PlannedRequest& problem) {
    std::vector<std::size_t> on_tile(problem.tile_count, 0);
    std::size_t pairs = 0;
    for (const Role& role : problem.roles) {
        pairs += on_tile[role.tile]++;
    }
    return pairs;
}

}  // namespace

bool span_order_searchable(const PlannedRequest& problem) {
    return problem.transfer_count() >= 2 && problem.transfer_count() <= MOST_TRANSFERS &&
           pairs_on_tiles(problem) <= MOST_PAIRS;
}

SpanOrderBranchAndBound::Windows SpanOrderBranchAndBound::windows_for(const PlannedRequest& problem) {
    const std::vector<std::uint32_t> held = roles_per_tile(problem);
    const auto tiles = static_cast<std::size_t>(
        std::count_if(held.begin(), held.end(), [](std::uint32_t roles) { return roles > 0; }));
    return tiles >= DEADLINE_WINDOWS_FROM_TILES ? Windows::Deadlines : Windows::Mixed;
}

struct SpanOrderBranchAndBound::State {
    SpanSearch search;
    std::uint64_t node_cost;
};

SpanOrderBranchAndBound::SpanOrderBranchAndBound(const PlannedRequest& problem, const Orderings& orderings,
                                                 Windows windows, const BranchAndBoundCosts& costs)
    : state_(std::make_unique<State>(
          State{SpanSearch(problem, orderings, windows, costs),
                (pairs_on_tiles(problem) + problem.roles.size()) / costs.node_share + costs.node_overhead})) {}

SpanOrderBranchAndBound::~SpanOrderBranchAndBound() = default;

std::uint64_t SpanOrderBranchAndBound::node_cost() const noexcept { return state_->node_cost; }

bool SpanOrderBranchAndBound::proven() const noexcept { return state_->search.settled(); }

void SpanOrderBranchAndBound::prove(Incumbent& incumbent, Budget& budget) {
    SpanSearch& search = state_->search;
    search.prove(incumbent.offsets(), incumbent.horizon() + POSITION_OF_CYCLE_ZERO,
                 incumbent.floor() + POSITION_OF_CYCLE_ZERO, budget, state_->node_cost);
    incumbent.offer(search.best_offsets(), search.best_end() - POSITION_OF_CYCLE_ZERO);
}

void SpanOrderBranchAndBound::search(Incumbent& incumbent, Budget& budget) {
    SpanSearch& search = state_->search;
    search.run(incumbent.offsets(), incumbent.horizon() + POSITION_OF_CYCLE_ZERO,
               incumbent.floor() + POSITION_OF_CYCLE_ZERO, budget, state_->node_cost);
    incumbent.offer(search.best_offsets(), search.best_end() - POSITION_OF_CYCLE_ZERO);
}

namespace {

// Turns of the branch and bound over the problem's span orders, for a problem small
// enough for it.
class BranchAndBoundStep final : public Step {
public:
    BranchAndBoundStep(const Run& run, const BranchAndBoundCosts& costs) {
        const PlannedRequest& planned = run.problem.planned;
        if (span_order_searchable(planned)) {
            search_.emplace(planned, run.problem.orderings, SpanOrderBranchAndBound::windows_for(planned), costs);
        }
    }

    [[nodiscard]] bool applies() const override { return search_.has_value(); }
    void improve(Incumbent& incumbent, Budget& budget) override {
        if (search_) {
            search_->search(incumbent, budget);
        }
    }
    [[nodiscard]] bool proven() const noexcept override { return search_ && search_->proven(); }
    [[nodiscard]] std::uint64_t unit(const Run& run) const noexcept override {
        return search_ ? search_->node_cost() : run.pass();
    }

private:
    std::optional<SpanOrderBranchAndBound> search_;
};

}  // namespace

// The whole tree searched once from the schedule the other steps left: a proof that none
// is shorter, or a shorter one.
class ProofStep final : public Step {
public:
    ProofStep(const Run& run, const BranchAndBoundCosts& costs) {
        const PlannedRequest& planned = run.problem.planned;
        if (span_order_searchable(planned)) {
            search_.emplace(planned, run.problem.orderings, SpanOrderBranchAndBound::Windows::Mixed, costs);
        }
    }

    [[nodiscard]] bool applies() const override { return search_.has_value(); }
    void improve(Incumbent& incumbent, Budget& budget) override {
        if (search_) {
            search_->prove(incumbent, budget);
        }
    }
    [[nodiscard]] bool proven() const noexcept override { return search_ && search_->proven(); }

private:
    std::optional<SpanOrderBranchAndBound> search_;
};

// Deadlines refuted one after another above the floor: the whole tree searched for a
// schedule ending before each, a cycle past the floor first and each one refuted twice as far
// past it as the last; one that the search cannot settle within half the budget left is
// tried again a cycle past the floor. A schedule found is not kept (the words stay those of
// the search); it lowers the deadlines to come.
class RefutationStep final : public Step {
public:
    RefutationStep(const Run& run, const BranchAndBoundCosts& costs) : run_(run), costs_(costs) {
        const PlannedRequest& planned = run.problem.planned;
        if (span_order_searchable(planned)) {
            node_cost_ = (pairs_on_tiles(planned) + planned.roles.size()) / costs.node_share + costs.node_overhead;
        }
    }

    [[nodiscard]] bool applies() const override { return node_cost_ > 0; }
    void improve(Incumbent& incumbent, Budget& budget) override {
        if (node_cost_ == 0) {
            return;
        }
        std::int64_t ceiling = incumbent.horizon();  // a schedule of this horizon exists
        std::int64_t step = 1;
        while (incumbent.floor() < ceiling && budget.left() >= node_cost_) {
            const std::int64_t deadline = std::min(ceiling, incumbent.floor() + step);
            Budget part = budget.split(step == 1 ? budget.left() : budget.left() / 2);
            SpanSearch search(run_.problem.planned, run_.problem.orderings, SpanOrderBranchAndBound::Windows::Mixed,
                              costs_);
            const std::optional<bool> none_before = search.refute(deadline + POSITION_OF_CYCLE_ZERO, part, node_cost_);
            budget.give_back(part);
            if (!none_before) {
                if (step == 1) {
                    return;
                }
                step = 1;
            } else if (*none_before) {
                incumbent.raise_floor(deadline);
                step *= 2;
            } else {
                ceiling = search.best_end() - POSITION_OF_CYCLE_ZERO;
                step = 1;
            }
        }
    }

private:
    const Run& run_;
    BranchAndBoundCosts costs_;
    std::uint64_t node_cost_ = 0;
};

std::unique_ptr<Step> make_span_order_branch_and_bound(Run& run, const BranchAndBoundCosts& costs) {
    return std::make_unique<BranchAndBoundStep>(run, costs);
}

std::unique_ptr<Step> make_span_order_proof(Run& run, const BranchAndBoundCosts& costs) {
    return std::make_unique<ProofStep>(run, costs);
}

std::unique_ptr<Step> make_span_order_refutation(Run& run, const BranchAndBoundCosts& costs) {
    return std::make_unique<RefutationStep>(run, costs);
}

}  // namespace vandrel::detail::compile
