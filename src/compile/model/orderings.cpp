// Orderings indexed by transfer, both ways.
#include "orderings.hpp"

namespace vandrel::detail::compile {

// Runs one counting sort over the edges twice, keyed by `from` and then by `to`, so both
// directions keep the order of `edges`.
Orderings index_orderings(std::size_t count, std::span<const Ordering> edges) {
    Orderings made;
    if (edges.empty()) {
        // The `first_` vectors stay empty too, so check empty() before indexing them by transfer.
        return made;
    }
    const auto build = [&](bool by_from, std::vector<std::size_t>& first, std::vector<std::uint32_t>& others,
                           std::vector<std::int64_t>& lags) {
        first.assign(count + 1, 0);
        for (const Ordering& edge : edges) {
            ++first[(by_from ? edge.from : edge.to) + 1];
        }
        // With count 3 and keys 0, 2, 0, the counts {0, 2, 0, 1} become starts {0, 2, 2, 3};
        // transfer 1 gets the empty range [2, 2).
        for (std::size_t index = 0; index < count; ++index) {
            first[index + 1] += first[index];
        }
        others.resize(edges.size());
        lags.resize(edges.size());
        std::vector<std::size_t> cursor(first.begin(), first.end() - 1);
        for (const Ordering& edge : edges) {
            const std::size_t slot = cursor[by_from ? edge.from : edge.to]++;
            others[slot] = by_from ? edge.to : edge.from;
            lags[slot] = edge.lag;
        }
    };
    build(true, made.first_successor, made.successors, made.lags);
    build(false, made.first_predecessor, made.predecessors, made.predecessor_lags);
    return made;
}

}  // namespace vandrel::detail::compile
