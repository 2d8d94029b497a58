// The list schedule: earliest start first, weighted by what tiles have left.
#include "list_schedule.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <tuple>

#include "keyed_start.hpp"

namespace vandrel::detail::compile {
namespace {

// A heap of four children per node with its least entry on top (by `operator>`): half
// the levels of a binary heap, and the four children of a node side by side in memory.
// The entries are totally ordered, so the least is the same entry whatever the heap's
// shape.
template <class Value>
class QuaternaryHeap {
public:
    [[nodiscard]] bool empty() const noexcept { return values_.empty(); }
    [[nodiscard]] const Value& top() const noexcept { return values_.front(); }
    void push(const Value& value) {
        values_.push_back(value);
        std::size_t node = values_.size() - 1;
        while (node > 0) {
            const std::size_t parent = (node - 1) / ARITY;
            if (!(values_[parent] > value)) {
                break;
            }
            values_[node] = values_[parent];
            node = parent;
        }
        values_[node] = value;
    }
    void pop() {
        const Value last = values_.back();
        values_.pop_back();
        if (!values_.empty()) {
            sift_down(0, last);
        }
    }

private:
    static constexpr std::size_t ARITY = 4;

    // `value` placed at `node` or below, the lesser children moved up.
    void sift_down(std::size_t node, Value value) {
        const std::size_t size = values_.size();
        if (node >= size) {
            return;
        }
        for (;;) {
            const std::size_t first = node * ARITY + 1;
            if (first >= size) {
                break;
            }
            std::size_t least = first;
            const std::size_t last = std::min(first + ARITY, size);
            for (std::size_t child = first + 1; child < last; ++child) {
                if (values_[least] > values_[child]) {
                    least = child;
                }
            }
            if (!(value > values_[least])) {
                break;
            }
            values_[node] = values_[least];
            node = least;
        }
        values_[node] = value;
    }

    std::vector<Value> values_;
};

// The entries of the list schedule's current rank: those arranged at once (all of that
// rank, so `later_in_rank` orders them), sorted with the least last so that taking the
// least costs nothing, and the few put in one by one (a transfer whose orderings are met,
// or a stale entry whose rank stays) in a heap beside them. The least is the lesser of the
// two ends, the same entry one heap of them all would give; sorting a rank's entries at
// once costs less than taking each out of a heap.
template <class Value>
class RankQueue {
public:
    [[nodiscard]] bool empty() const noexcept { return sorted_.empty() && added_.empty(); }
    [[nodiscard]] const Value& top() const noexcept { return from_sorted() ? sorted_.back() : added_.top(); }
    // The sorted entry after the least, if there is one: most likely the next looked at.
    [[nodiscard]] const Value* after_top() const noexcept {
        return sorted_.size() > 1 ? &sorted_[sorted_.size() - 2] : nullptr;
    }
    // Adds `value`, of the rank of all added since the queue was last empty, to the entries
    // `arrange` sorts.
    void add(const Value& value) { sorted_.push_back(value); }
    void arrange() {
        std::sort(sorted_.begin(), sorted_.end(), [](const Value& a, const Value& b) { return a.later_in_rank(b); });
    }
    void push(const Value& value) { added_.push(value); }
    void pop() {
        if (from_sorted()) {
            sorted_.pop_back();
        } else {
            added_.pop();
        }
    }
    void replace_top(const Value& value) {
        pop();
        push(value);
    }

private:
    [[nodiscard]] bool from_sorted() const noexcept {
        return added_.empty() || (!sorted_.empty() && added_.top() > sorted_.back());
    }

    std::vector<Value> sorted_;
    QuaternaryHeap<Value> added_;
};

class ListScheduleStart final : public Step {
public:
    ListScheduleStart(Run& run, const ListWeights& weights, const ListCosts& costs)
        : run_(run), weights_(weights), costs_(costs) {}

    [[nodiscard]] bool applies() const override { return true; }

    [[nodiscard]] bool works_ahead() const noexcept override { return true; }

    // The list, what it paid, and its schedule placed; nothing when the compile was
    // stopped on the way (the schedule alone missing when it was stopped placing it).
    void work_ahead(Budget& unbounded) override {
        const std::uint64_t before = unbounded.left();
        std::vector<std::int64_t> key =
            earliest_start_first(run_.problem.planned, run_.problem.orderings, weights_, costs_, unbounded);
        if (key.empty()) {
            return;
        }
        ahead_cost_ = before - unbounded.left();
        worked_ahead_ = true;
        made_ = place_key_ahead(run_, key, unbounded);
        ahead_ = std::move(key);
    }

    [[nodiscard]] Start* made_ahead() noexcept override { return made_ ? &*made_ : nullptr; }

    // Its pass, and once the list is made ahead, what the list cost too.
    [[nodiscard]] std::uint64_t paid_at_least(const Run& run) const noexcept override {
        return (worked_ahead_ ? ahead_cost_ : 0) + run.pass();
    }

    void improve(Incumbent& incumbent, Budget& budget) override {
        if (incumbent.done()) {
            return;
        }
        std::optional<Start> start;
        if (worked_ahead_) {
            // Paid at once: made in the turn, the list pays the same in parts, and a budget
            // that cannot pay them all is spent to nothing on the way, as this leaves it.
            if (!budget.take(ahead_cost_)) {
                return;
            }
            start = made_or_placed(run_, made_, [&] { return std::span<const std::int64_t>(ahead_); }, budget);
        } else {
            const std::vector<std::int64_t> key =
                earliest_start_first(run_.problem.planned, run_.problem.orderings, weights_, costs_, budget);
            if (key.empty()) {
                return;  // the budget ran out first
            }
            start = place_key(run_, key, budget);
        }
        if (start) {
            run_.starts.add(incumbent, std::move(*start));
        }
    }

private:
    Run& run_;
    ListWeights weights_;
    ListCosts costs_;
    bool worked_ahead_ = false;
    std::vector<std::int64_t> ahead_;
    std::uint64_t ahead_cost_ = 0;
    std::optional<Start> made_;
};

}  // namespace

std::vector<std::int64_t> earliest_start_first(const PlannedRequest& problem, const Orderings& orderings,
                                               const ListWeights& weights, const ListCosts& costs, Budget& budget,
                                               std::uint64_t bucket_limit) {
    const std::size_t count = problem.transfer_count();
    std::vector<std::int64_t> ready(problem.tile_count, 0);  // where each tile's last span ends
    std::vector<std::int64_t> left(problem.tile_count, 0);   // what each tile has left to hold
    for (const Role& role : problem.roles) {
        left[role.tile] += role.length;
    }
    std::vector<std::int64_t> earliest(count, 0);  // what the orderings placed so far allow
    std::vector<std::size_t> waiting(count, 0);    // orderings not yet met
    if (!orderings.empty()) {
        for (std::size_t transfer = 0; transfer < count; ++transfer) {
            waiting[transfer] = orderings.first_predecessor[transfer + 1] - orderings.first_predecessor[transfer];
        }
    }
    // An entry only grows later and less urgent as tiles fill, so the least entry whose
    // values are still current is the transfer to place; a stale one goes back in. Entries
    // are ordered by rank, start, urgency and transfer. A rank and a start fix the urgency,
    // and where the rank is the start the urgency is what is left: so an entry keeps its
    // rank and the value its rank leaves open, and compares by those, then by the transfer.
    struct Entry {
        std::int64_t rank;  // the start, or the weighted start and the urgency summed
        std::int64_t then;  // the start (weighted ranks), else the urgency
        std::uint32_t transfer;
        bool operator>(const Entry& other) const noexcept {
            return std::tie(rank, then, transfer) > std::tie(other.rank, other.then, other.transfer);
        }
        // The same as `>` between entries of one rank, without a branch to mispredict.
        [[nodiscard]] bool later_in_rank(const Entry& other) const noexcept {
            return static_cast<bool>(
                static_cast<int>(then > other.then) |
                (static_cast<int>(then == other.then) & static_cast<int>(transfer > other.transfer)));
        }
    };
    // What never changes, per role: its tile, its begin and its weighted tail (what the
    // transfer still holds on its other tiles after this span ends), side by side; and per
    // transfer, its size's weight.
    struct Fixed {
        std::uint32_t tile;
        std::int32_t begin;
        std::int64_t tail;
    };
    std::vector<Fixed> fixed(problem.roles.size());
    std::vector<std::int64_t> size_weight(count);
    for (std::size_t transfer = 0; transfer < count; ++transfer) {
        // Where the transfer's last span ends (for the tails) and what its spans hold.
        std::int64_t end = 0;
        std::int64_t size = 0;
        for (const Role& role : problem.roles_of(transfer)) {
            end = std::max(end, std::int64_t{role.begin} + role.length);
            size += role.length;
        }
        for (std::size_t slot = problem.first_role[transfer]; slot < problem.first_role[transfer + 1]; ++slot) {
            const Role& role = problem.roles[slot];
            fixed[slot] = Fixed{role.tile, role.begin, weights.tail * (end - role.begin - role.length)};
        }
        size_weight[transfer] = weights.size_eighths * size / 8;
    }
    const bool by_start = weights.start != 0;
    const auto entry = [&](std::uint32_t transfer) {
        // The urgency: the most any of its tiles has left (with its tail there), and its
        // size, negated.
        std::int64_t start = earliest[transfer];
        std::int64_t urgency = 0;
        for (std::size_t slot = problem.first_role[transfer]; slot < problem.first_role[transfer + 1]; ++slot) {
            const Fixed& role = fixed[slot];
            start = std::max(start, ready[role.tile] - role.begin);
            urgency = std::min(urgency, -left[role.tile] - role.tail);
        }
        urgency -= size_weight[transfer];
        return by_start ? Entry{weights.start * start + urgency, start, transfer} : Entry{start, urgency, transfer};
    };
    // The entries by rank: those of rank up to `cursor` in `heap`, by their values; each
    // of a higher rank in the list of its bucket (rank - base, while that is below
    // `bucket_limit`) or else in `far`, by its values. The least entry is the heap's top
    // (the cursor moved on to the next rank held when the heap runs empty), so that a stale
    // entry whose rank grows past the cursor moves to its bucket at no cost, and the heap
    // holds only the few entries of one rank. The same entries are looked at in the same
    // sequence as one heap of them all would give.
    constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
    RankQueue<Entry> heap;
    QuaternaryHeap<Entry> far;
    std::vector<Entry> parked(count);        // each transfer's entry while it is in a bucket
    std::vector<std::uint32_t> next(count);  // the next transfer in its bucket
    std::vector<std::uint32_t> buckets;      // the first transfer of each, or none
    std::int64_t base = std::numeric_limits<std::int64_t>::max();
    for (std::size_t transfer = 0; transfer < count; ++transfer) {
        if (waiting[transfer] == 0) {
            parked[transfer] = entry(static_cast<std::uint32_t>(transfer));  // made once, placed below
            base = std::min(base, parked[transfer].rank);
        }
    }
    std::int64_t cursor = base;
    // An entry of a rank above the cursor into its bucket, or past the last into `far`.
    const auto park = [&](const Entry& made) {
        const auto bucket = static_cast<std::uint64_t>(made.rank - base);
        if (bucket >= bucket_limit) {
            far.push(made);
            return;
        }
        if (bucket >= buckets.size()) {
            buckets.resize(
                std::min<std::uint64_t>(bucket_limit, std::max<std::uint64_t>(bucket + 1, 2 * buckets.size())), none);
        }
        parked[made.transfer] = made;
        next[made.transfer] = buckets[bucket];
        buckets[bucket] = made.transfer;
    };
    const auto keep = [&](const Entry& made) {
        if (made.rank <= cursor) {
            heap.push(made);
        } else {
            park(made);
        }
    };
    for (std::size_t transfer = 0; transfer < count; ++transfer) {
        if (waiting[transfer] == 0) {
            const Entry made = parked[transfer];
            if (made.rank <= cursor) {
                heap.add(made);
            } else {
                park(made);
            }
        }
    }
    heap.arrange();
    // The cursor on to the next rank held: its entries into the heap. False: none is left.
    const auto advance = [&]() {
        auto first_held = static_cast<std::size_t>(std::max<std::int64_t>(cursor - base + 1, 0));
        while (first_held < buckets.size() && buckets[first_held] == none) {
            ++first_held;
        }
        // The heap is empty: its entries are added, then arranged at once.
        if (first_held < buckets.size()) {
            cursor = base + static_cast<std::int64_t>(first_held);
            for (std::uint32_t transfer = buckets[first_held]; transfer != none; transfer = next[transfer]) {
                heap.add(parked[transfer]);
            }
            buckets[first_held] = none;
        } else if (!far.empty()) {
            cursor = far.top().rank;
        } else {
            return false;
        }
        while (!far.empty() && far.top().rank == cursor) {
            heap.add(far.top());
            far.pop();
        }
        heap.arrange();
        return true;
    };
    std::vector<std::int64_t> key(count);
    std::int64_t placed = 0;
    std::uint64_t looked = 0;
    while (!heap.empty() || advance()) {
        const Entry top = heap.top();
        if (const Entry* coming = heap.after_top()) {
            // Its role data and its bucket entry on their way while this one is looked at.
            __builtin_prefetch(fixed.data() + problem.first_role[coming->transfer]);
            __builtin_prefetch(parked.data() + coming->transfer);
        }

        looked += problem.roles_of(top.transfer).size();
        if (looked >= costs.looks_per_placement) {
            if (!budget.take(looked / costs.looks_per_placement)) {
                return {};
            }
            looked %= costs.looks_per_placement;
        }
        const Entry now = entry(top.transfer);
        if (now.rank != top.rank || now.then != top.then) {
            // Stale: it goes back in where its values now put it.
            if (now.rank <= cursor) {
                heap.replace_top(now);
            } else {
                heap.pop();
                park(now);
            }
            continue;
        }
        heap.pop();
        key[top.transfer] = placed++;
        const std::int64_t start = by_start ? now.then : now.rank;
        for (const Role& role : problem.roles_of(top.transfer)) {
            ready[role.tile] = start + role.begin + role.length;
            left[role.tile] -= role.length;
        }
        if (!orderings.empty()) {
            for (std::size_t slot = orderings.first_successor[top.transfer];
                 slot < orderings.first_successor[top.transfer + 1]; ++slot) {
                const std::uint32_t successor = orderings.successors[slot];
                earliest[successor] = std::max(earliest[successor], start + orderings.lags[slot]);
                if (--waiting[successor] == 0) {
                    keep(entry(successor));
                }
            }
        }
    }
    return key;
}

std::unique_ptr<Step> make_list_schedule_start(Run& run, const ListWeights& weights, const ListCosts& costs) {
    return std::make_unique<ListScheduleStart>(run, weights, costs);
}

}  // namespace vandrel::detail::compile
