// vandrel-best-known: the best schedules of the workload suite's Small cases by exact
// search (bench/exact_search.hpp), kept in bench/best_known.json. For each case it compiles
// the request, starts the search from the shorter of the compiler's schedule (at --effort,
// the default's unless given) and the one recorded, searches for --limit seconds (--seeds
// independent searches, the best kept), checks the best schedule's words with
// verify_exchange, and records the shorter of the recorded and the new one; a proof of
// optimality is kept with its horizon, and a recorded schedule that no longer verifies is
// dropped. Reruns only ever improve the file.
//
//   cmake --preset bench && cmake --build build/bench --target vandrel-best-known -j2
//   nice build/bench/bench/vandrel-best-known --limit 120              # every case
//   nice build/bench/bench/vandrel-best-known --limit 60 --seeds 2 --fresh --unproven
//   build/bench/bench/vandrel-best-known --only all_to_all/4/16 --verbose --out /tmp/x.json
//   nice build/bench/bench/vandrel-best-known --limit 20 --unproven --effort 3  # from a longer compile
//
// Each entry: transfers, horizon (the best known), proven, nodes and seconds of the search
// that found or proved it and its limit, the compiler's horizon and both its lower bounds
// when recorded, root_bound (the search's own lower bound) and offsets (the schedule).
// The benchmark table (bench/table.py) and tests/best_known_test.cpp read the file at run
// time, from the source tree.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "best_known_file.hpp"
#include "exact_search.hpp"
#include "vandrel/workloads.hpp"

namespace {

using namespace vandrel;
using bench::exact::BestKnown;

// The recorded schedule, when it still keeps every rule and verifies.
std::optional<std::vector<std::uint32_t>> recorded_start(const Topology& topology, std::span<const Transfer> transfers,
                                                         const bench::exact::Problem& problem, const BestKnown& known) {
    // Offsets are matched to transfers by position, so a different count means the request has
    // changed and the record cannot be used. Testing this first keeps mismatched lists away from
    // the checks below.
    if (known.offsets.size() != transfers.size()) {
        return std::nullopt;
    }
    // The horizon is recomputed from the offsets and must equal the recorded one, so an entry
    // whose figures disagree is refused. check_schedule runs last, and only on a horizon already
    // known to exist.
    const auto horizon = bench::exact::horizon_of(problem, known.offsets);
    if (!horizon || *horizon != known.horizon ||
        !bench::exact::check_schedule(topology, transfers, known.offsets, static_cast<std::uint32_t>(*horizon))) {
        return std::nullopt;
    }
    return known.offsets;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Best schedules of the small requests by exact search, kept as data"};
    double limit = 60;
    std::uint64_t nodes = std::numeric_limits<std::uint64_t>::max();
    std::string only;
    std::string out = bench::exact::BEST_KNOWN_PATH;
    bool list = false;
    bool fresh = false;
    bool unproven = false;
    std::string branching = "critical";
    bool no_tile_bounds = false;
    bool no_selection = false;
    bool verbose = false;
    double share = 0.6;
    std::uint64_t neighbourhood_nodes = 2000;
    std::uint64_t seed = 1;
    std::uint64_t seeds = 1;
    unsigned effort = DEFAULT_EFFORT;
    app.add_option("--limit", limit, "seconds of search per request")->check(CLI::PositiveNumber);
    app.add_option("--nodes", nodes, "nodes of search per request");
    app.add_option("--only", only, "search only the requests whose name contains this");
    app.add_option("--out", out, "the data file, read and rewritten");
    app.add_flag("--list", list, "list the requests and stop");
    app.add_flag("--unproven", unproven, "search only the requests not proven yet");
    app.add_flag("--fresh", fresh, "start from the compiler's schedule, ignoring the recorded one");
    app.add_option("--branching", branching, "which overlapping pair to order next")
        ->check(CLI::IsMember({"critical", "earliest"}));
    app.add_flag("--no-tile-bounds", no_tile_bounds, "prune without the tiles' one-machine bounds");
    app.add_flag("--no-selection", no_selection, "order pairs only by branching");
    app.add_option("--neighbourhoods", share, "share of the time searching neighbourhoods of the best schedule")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--neighbourhood-nodes", neighbourhood_nodes, "nodes per neighbourhood");
    app.add_option("--seed", seed, "seeds the choice of neighbourhoods");
    app.add_option("--seeds", seeds, "independent searches per request (seeds --seed on), the best kept")
        ->check(CLI::PositiveNumber);
    app.add_option("--effort", effort,
                   "start from the compiler's schedule at this effort (the default's figures are recorded)")
        ->check(CLI::Range(0U, MAX_EFFORT));
    app.add_flag("--verbose", verbose, "show each shorter schedule as it is found");
    CLI11_PARSE(app, argc, argv);

    const Topology topology = Topology::c600();
    const std::vector<workloads::SuiteCase> requests = workloads::suite(workloads::SuiteSize::Small);
    if (list) {
        for (const auto& request : requests) {
            std::cout << request.name << ' ' << request.transfers.size() << '\n';
        }
        return 0;
    }
    auto file = bench::exact::read_best_known(out);
    std::map<std::string, BestKnown> known = file ? *std::move(file) : std::map<std::string, BestKnown>{};
    if (!file) {
        std::cerr << "starting a new data file (" << file.error() << ")\n";
    }

    int failures = 0;
    for (const auto& request : requests) {
        if (request.name.find(only) == std::string::npos) {
            continue;
        }
        auto compiled = compile_exchange(topology, request.transfers);
        auto problem = bench::exact::make_problem(topology, request.transfers);
        if (!compiled || !problem) {
            std::cerr << request.name << ": refused\n";
            ++failures;
            continue;
        }
        std::vector<std::uint32_t> start = bench::exact::offsets_of(*problem, *compiled);
        std::int64_t start_horizon = compiled->horizon;
        if (effort != DEFAULT_EFFORT) {
            const auto searched = compile_exchange(topology, request.transfers, CompileOptions{.effort = effort});
            if (searched && searched->horizon < compiled->horizon) {
                start = bench::exact::offsets_of(*problem, *searched);
                start_horizon = searched->horizon;
            }
        }
        BestKnown* recorded = nullptr;
        if (auto it = known.find(request.name); it != known.end()) {
            recorded = &it->second;
            const auto usable = recorded_start(topology, request.transfers, *problem, *recorded);
            if (!usable) {
                std::cerr << request.name << ": the recorded schedule no longer verifies; dropped\n";
                known.erase(it);
                recorded = nullptr;
            } else if (!fresh && recorded->horizon < start_horizon) {
                start = *usable;
            }
        }
        if (unproven && recorded != nullptr && recorded->proven) {
            continue;
        }
        bench::exact::Options options{.seconds = limit,
                                      .nodes = nodes,
                                      .branching = branching == "critical" ? bench::exact::Branching::Critical
                                                                           : bench::exact::Branching::Earliest,
                                      .tile_bounds = !no_tile_bounds,
                                      .immediate_selection = !no_selection,
                                      .neighbourhood_share = share,
                                      .neighbourhood_nodes = neighbourhood_nodes,
                                      .seed = seed,
                                      .progress = {}};
        if (verbose) {
            options.progress = [](std::int64_t horizon, double seconds, std::uint64_t explored) {
                std::fprintf(stderr, "  %lld at %.2f s, %llu nodes\n", static_cast<long long>(horizon), seconds,
                             static_cast<unsigned long long>(explored));
            };
        }
        // Independent searches from the same start find different schedules: the best is kept.
        bench::exact::Outcome result;
        for (std::uint64_t run = 0; run < seeds && !result.proven; ++run) {
            options.seed = seed + run;
            bench::exact::Outcome one = bench::exact::search(*problem, start, options);
            if (run == 0 || one.horizon < result.horizon || (one.horizon == result.horizon && one.proven)) {
                one.root_bound = std::max(one.root_bound, result.root_bound);
                result = std::move(one);
            }
        }
        if (result.offsets.empty()) {
            std::cerr << request.name << ": the starting schedule breaks the model\n";
            ++failures;
            continue;
        }
        const auto checked = bench::exact::check_schedule(topology, request.transfers, result.offsets,
                                                          static_cast<std::uint32_t>(result.horizon));
        if (!checked) {
            std::cerr << request.name << ": the search's schedule (horizon " << result.horizon
                      << ") is wrong: " << checked.error() << '\n';
            ++failures;
            continue;
        }
        BestKnown entry{.transfers = request.transfers.size(),
                        .horizon = result.horizon,
                        .proven = result.proven,
                        .nodes = result.nodes,
                        .seconds = result.seconds,
                        .limit = limit,
                        .compiler = compiled->horizon,
                        .lower_bound = compiled->lower_bound,
                        .strong_lower_bound = compiled->strong_lower_bound,
                        .root_bound = result.root_bound,
                        .offsets = result.offsets};
        if (recorded != nullptr && (recorded->horizon < entry.horizon ||
                                    (recorded->horizon == entry.horizon && recorded->proven && !entry.proven))) {
            // The recorded schedule stays; the compiler's figures are today's.
            entry = BestKnown{*recorded};
            entry.root_bound = std::max(entry.root_bound, result.root_bound);
            entry.compiler = compiled->horizon;
            entry.lower_bound = compiled->lower_bound;
            entry.strong_lower_bound = compiled->strong_lower_bound;
        }
        std::printf("%-32s %6zu transfers  compiler %7u  best %7lld %-8s  root bound %7lld  %10llu nodes %8.2f s\n",
                    request.name.c_str(), request.transfers.size(), compiled->horizon,
                    static_cast<long long>(entry.horizon), entry.proven ? "proven" : "",
                    static_cast<long long>(result.root_bound), static_cast<unsigned long long>(result.nodes),
                    result.seconds);
        std::fflush(stdout);
        known[request.name] = std::move(entry);
        if (const auto written = bench::exact::write_best_known(out, known); !written) {
            std::cerr << written.error() << '\n';
            return 1;
        }
    }
    return failures == 0 ? 0 : 1;
}
