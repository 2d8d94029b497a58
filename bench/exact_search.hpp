// The best schedule of a request by exact search: the yardstick the compiler's schedules
// are measured against. A disjunctive branch and bound over transfer offsets (see
// exact_search.cpp): every pair of spans on one tile is ordered one way or the other, the
// chosen orders and the orderings of the request are difference constraints, and the
// least solution of those is a lower bound for the subtree, and a schedule once no two of
// its spans overlap. With a time or node limit it is an anytime search: the best schedule
// found, proven optimal only when the whole tree was searched.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vandrel/compile.hpp"

namespace bench::exact {

/// One role's span relative to its transfer's offset T: cycles T + begin .. T + end - 1 of
/// its tile.
struct Span {
    std::uint16_t tile = 0;
    std::int32_t begin = 0;
    std::int32_t end = 0;
};

/// T[to] - T[from] >= lag: an `after` ordering or a send ordered before a receive that
/// overwrites its range.
struct Lag {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    std::int64_t lag = 0;
};

/// A request as the search sees it: spans and orderings only.
struct Problem {
    std::vector<std::vector<Span>> spans;   ///< per transfer: the sender's, then each receiver's
    std::vector<std::uint32_t> send_start;  ///< per transfer: its send cycle at offset 0
    std::vector<std::int64_t> extent;       ///< per transfer: the latest end of its spans
    std::vector<Lag> lags;                  ///< the orderings between transfers
};

/// Plans every transfer (the timing function) and derives the orderings as the compiler
/// does: `after` (the named transfer's rows end before the send begins) and memory (a send
/// of a range that a transfer not ahead of it through `after` writes on that tile ends at
/// or before that receive's first cycle). Refusals are the timing function's.
[[nodiscard]] std::expected<Problem, vandrel::CompileError> make_problem(const vandrel::Topology& topology,
                                                                         std::span<const vandrel::Transfer> transfers);

/// The horizon of a schedule (one offset per transfer) when it keeps every rule of the
/// model: offsets >= 0, no two spans of a tile overlap, every ordering holds. Otherwise
/// what is wrong, as text.
[[nodiscard]] std::expected<std::int64_t, std::string> horizon_of(const Problem& problem,
                                                                  std::span<const std::uint32_t> offsets);

/// The offsets of a compiled exchange: send cycle - send start.
[[nodiscard]] std::vector<std::uint32_t> offsets_of(const Problem& problem, const vandrel::CompiledExchange& exchange);

/// How the search picks the pair of spans to order next, among those overlapping in the
/// current least solution.
enum class Branching : std::uint8_t {
    /// The pair whose cheaper order costs most (the bound of its better order is largest).
    Critical,
    /// The pair that begins first: the schedule is built from its start.
    Earliest,
};

struct Options {
    double seconds = 10.0;                                            ///< wall-clock limit
    std::uint64_t nodes = std::numeric_limits<std::uint64_t>::max();  ///< node limit
    Branching branching = Branching::Critical;
    /// Prune each node with every tile's preemptive one-machine bound (heads and tails).
    bool tile_bounds = true;
    /// Order a pair outright when one of its orders cannot beat the best schedule.
    bool immediate_selection = true;
    /// The share of the time spent searching neighbourhoods of the best schedule (large
    /// neighbourhood search) between a short and a long search of the whole tree; 0 searches
    /// the whole tree all the time.
    double neighbourhood_share = 0.6;
    /// Nodes per neighbourhood.
    std::uint64_t neighbourhood_nodes = 2000;
    /// Seeds the choice of neighbourhoods.
    std::uint64_t seed = 1;
    /// Called with each shorter schedule's horizon, the seconds and nodes so far.
    std::function<void(std::int64_t, double, std::uint64_t)> progress = nullptr;
};

struct Outcome {
    std::int64_t horizon = 0;            ///< the best horizon found
    std::vector<std::uint32_t> offsets;  ///< its schedule
    bool proven = false;                 ///< the whole tree was searched: no schedule ends earlier
    std::uint64_t nodes = 0;             ///< nodes explored
    double seconds = 0;                  ///< wall-clock time of the search
    /// No schedule ends earlier: the least horizon that propagation at the root (the bounds,
    /// immediate selection) does not rule out.
    std::int64_t root_bound = 0;
    std::int64_t start_horizon = 0;  ///< the horizon of the schedule the search started from
};

/// Searches for a schedule shorter than `start` (which must keep every rule: horizon_of).
/// Returns the best found, `start` itself when none is shorter.
[[nodiscard]] Outcome search(const Problem& problem, std::span<const std::uint32_t> start, const Options& options);

/// The schedule emitted as a compiled exchange through the public API: every transfer
/// planned and patched, each tile's rows appended at their offsets in time order, every
/// builder finished at `horizon`. An error names the builder's refusal.
[[nodiscard]] std::expected<vandrel::CompiledExchange, std::string> emit(const vandrel::Topology& topology,
                                                                         std::span<const vandrel::Transfer> transfers,
                                                                         std::span<const std::uint32_t> offsets,
                                                                         std::uint32_t horizon);

/// emit, then verify_exchange: the words of a schedule the search reports must pass.
[[nodiscard]] std::expected<vandrel::CompiledExchange, std::string> check_schedule(
    const vandrel::Topology& topology, std::span<const vandrel::Transfer> transfers,
    std::span<const std::uint32_t> offsets, std::uint32_t horizon);

/// One request solved: the compiler's exchange, and the search started from its schedule.
struct Solved {
    vandrel::CompiledExchange compiled;  ///< the compiler's own
    Outcome best;                        ///< the search's best, checked by check_schedule
};

/// Compiles the request, searches from the compiler's schedule and checks the best
/// schedule's words. An error when the compiler refuses, when the compiler's schedule
/// breaks the model, or when the search's best does not verify (a fault of the search).
[[nodiscard]] std::expected<Solved, std::string> solve(const vandrel::Topology& topology,
                                                       std::span<const vandrel::Transfer> transfers,
                                                       const Options& options);

}  // namespace bench::exact
