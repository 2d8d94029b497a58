// The list schedule: earliest start first, weighted by what tiles have left.
#include "list_schedule.hpp"

#include <algorithm>
#include <tuple>

#include "keyed_start.hpp"

namespace vandrel::detail::compile {
namespace {

// A heap of four children per node with its least entry on top (by `operator>`): half
// the levels of a binary heap, and the four children of a node side by side in memory,
// so that the many stale entries the list schedule takes out and puts back cost less. The
// entries are totally ordered, so the least is the same entry whatever the heap's shape.
template <class Value>
class QuaternaryHeap {
public:
    [[nodiscard]] bool empty() const noexcept { return values_.empty(); }
    [[nodiscard]] const Value& top() const noexcept { return values_.front(); }
    // Adds `value` without keeping the heap's order: `arrange` makes it afterwards.
    void add(const Value& value) { values_.push_back(value); }
    void arrange() {
        // From the last node with a child back to the top.
        for (std::size_t node = values_.size() < 2 ? 0 : (values_.size() - 2) / ARITY + 1; node-- > 0;) {
            sift_down(node, values_[node]);
        }
    }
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
    // The top taken out and `value` put in, in one pass down.
    void replace_top(const Value& value) { sift_down(0, value); }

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

class ListScheduleStart final : public Step {
public:
    ListScheduleStart(Run& run, const ListWeights& weights, const ListCosts& costs)
        : run_(run), weights_(weights), costs_(costs) {}

    [[nodiscard]] bool applies() const override { return true; }

    void improve(Incumbent& incumbent, Budget& budget) override {
        if (incumbent.done()) {
            return;
        }
        const std::vector<std::int64_t> key =
            earliest_start_first(run_.problem.planned, run_.problem.orderings, weights_, costs_, budget);
        if (key.empty()) {
            return;  // the budget ran out first
        }
        if (std::optional<Start> start = place_key(run_, key, budget)) {
            run_.starts.add(incumbent, std::move(*start));
        }
    }

private:
    Run& run_;
    ListWeights weights_;
    ListCosts costs_;
};

}  // namespace

std::vector<std::int64_t> earliest_start_first(const PlannedRequest& problem, const Orderings& orderings,
                                               const ListWeights& weights, const ListCosts& costs, Budget& budget) {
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
    // values are still current is the transfer to place; a stale one goes back in.
    struct Entry {
        std::int64_t rank;  // the start, or the weighted start and the urgency summed
        std::int64_t start;
        std::int64_t urgency;  // the most any of its tiles has left (with its tail there), and its size, negated
        std::uint32_t transfer;
        bool operator>(const Entry& other) const noexcept {
            return std::tie(rank, start, urgency, transfer) >
                   std::tie(other.rank, other.start, other.urgency, other.transfer);
        }
    };
    const auto entry = [&](std::uint32_t transfer) {
        Entry made{0, earliest[transfer], 0, transfer};
        // Where the transfer's last span ends (for the tails) and what its spans hold.
        std::int64_t end = 0;
        std::int64_t size = 0;
        for (const Role& role : problem.roles_of(transfer)) {
            end = std::max(end, std::int64_t{role.begin} + role.length);
            size += role.length;
        }
        for (const Role& role : problem.roles_of(transfer)) {
            made.start = std::max(made.start, ready[role.tile] - std::int64_t{role.begin});
            const std::int64_t tail = end - role.begin - role.length;
            made.urgency = std::min(made.urgency, -left[role.tile] - weights.tail * tail);
        }
        made.urgency -= weights.size_eighths * size / 8;
        made.rank = weights.start == 0 ? made.start : weights.start * made.start + made.urgency;
        return made;
    };
    QuaternaryHeap<Entry> heap;
    for (std::size_t transfer = 0; transfer < count; ++transfer) {
        if (waiting[transfer] == 0) {
            heap.add(entry(static_cast<std::uint32_t>(transfer)));
        }
    }
    heap.arrange();
    std::vector<std::int64_t> key(count);
    std::int64_t placed = 0;
    std::uint64_t looked = 0;
    while (!heap.empty()) {
        const Entry top = heap.top();
        looked += problem.roles_of(top.transfer).size();
        if (looked >= costs.looks_per_placement) {
            if (!budget.take(looked / costs.looks_per_placement)) {
                return {};
            }
            looked %= costs.looks_per_placement;
        }
        const Entry now = entry(top.transfer);
        if (now.start != top.start || now.urgency != top.urgency) {
            heap.replace_top(now);  // stale: it goes back in where its values now put it
            continue;
        }
        heap.pop();
        key[top.transfer] = placed++;
        for (const Role& role : problem.roles_of(top.transfer)) {
            ready[role.tile] = now.start + role.begin + role.length;
            left[role.tile] -= role.length;
        }
        if (!orderings.empty()) {
            for (std::size_t slot = orderings.first_successor[top.transfer];
                 slot < orderings.first_successor[top.transfer + 1]; ++slot) {
                const std::uint32_t next = orderings.successors[slot];
                earliest[next] = std::max(earliest[next], now.start + orderings.lags[slot]);
                if (--waiting[next] == 0) {
                    heap.push(entry(next));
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
