// The exchange compiler: compiling all-to-all among all 1472 tiles beside its twin (the
// same words with the schedule known, bench/compile_twin.hpp), verifying it, a size sweep
// of random requests, the quality of the schedules (horizon / lower bound) for the first
// fit alone and for the shipped scheduler, and every case of the workload suite at every
// size with its bounds and (Small) the best horizon known. Items are transfers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compile_twin.hpp"
#include "vandrel/compile.hpp"
#include "vandrel/workloads.hpp"

#ifdef VANDREL_BEST_KNOWN_JSON
#include "best_known_file.hpp"
#endif

namespace {

using namespace vandrel;

const Topology& c600() {
    static const Topology topology = Topology::c600();
    return topology;
}

const std::vector<Transfer>& all_to_all_1472() {
    static const std::vector<Transfer> request = workloads::all_to_all(workloads::tile_range(0, 1471), 1);
    return request;
}

// Random requests of the size sweep: one or two receivers and up to 16 words, so that a
// million transfers still give every receive a buffer of its own. (Requests dense in
// many-receiver transfers search longer for a common free time as they grow: see the
// README's performance section.)
std::vector<Transfer> sweep_request(std::size_t transfers) { return workloads::random_multicast(29, transfers, 2, 16); }

void per_transfer(benchmark::State& state, std::size_t transfers) {
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(transfers));
}

void compile_or_skip(benchmark::State& state, std::span<const Transfer> request, const CompileOptions& options = {}) {
    for (auto _ : state) {
        auto exchange = compile_exchange(c600(), request, options);
        if (!exchange) {
            state.SkipWithError("the request was refused");
            return;
        }
        benchmark::DoNotOptimize(exchange->horizon);
    }
    per_transfer(state, request.size());
}

void twin_or_skip(benchmark::State& state, std::span<const Transfer> request, const CompileOptions& options = {}) {
    const auto exchange = compile_exchange(c600(), request, options);
    if (!exchange) {
        state.SkipWithError("the request was refused");
        return;
    }
    const bench::KnownSchedule schedule = bench::known_schedule(c600(), request, *exchange);
    std::vector<ExchangeRow> rows(schedule.first_role.back());
    if (bench::emit_known(c600(), request, schedule, rows) != *exchange) {
        state.SkipWithError("the twin's words differ from the compiler's");
        return;
    }
    for (auto _ : state) {
        const CompiledExchange twin = bench::emit_known(c600(), request, schedule, rows);
        benchmark::DoNotOptimize(twin.horizon);
    }
    per_transfer(state, request.size());
}

void BM_compile_all_to_all(benchmark::State& state) { compile_or_skip(state, all_to_all_1472()); }
void BM_compile_all_to_all_copy(benchmark::State& state) { twin_or_skip(state, all_to_all_1472()); }
BENCHMARK(BM_compile_all_to_all)->Arg(1472)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_compile_all_to_all_copy)->Arg(1472)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_verify_all_to_all(benchmark::State& state) {
    const auto exchange = compile_exchange(c600(), all_to_all_1472());
    if (!exchange) {
        state.SkipWithError("the request was refused");
        return;
    }
    for (auto _ : state) {
        if (!verify_exchange(c600(), all_to_all_1472(), *exchange)) {
            state.SkipWithError("the exchange does not verify");
            return;
        }
    }
    per_transfer(state, all_to_all_1472().size());
}
BENCHMARK(BM_verify_all_to_all)->Arg(1472)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sweep measures the first schedule: improvement adds a bounded number of placements
// (at most 2^22, whatever the size), which would blur how the rest grows.
void BM_compile_random(benchmark::State& state) {
    const std::vector<Transfer> request = sweep_request(static_cast<std::size_t>(state.range(0)));
    compile_or_skip(state, request, CompileOptions{.threads = 0, .improve = false});
    state.SetComplexityN(state.range(0));
}
void BM_compile_random_copy(benchmark::State& state) {
    const std::vector<Transfer> request = sweep_request(static_cast<std::size_t>(state.range(0)));
    twin_or_skip(state, request, CompileOptions{.threads = 0, .improve = false});
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_compile_random)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);
BENCHMARK(BM_compile_random_copy)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

// Horizon over lower bound of the first fit alone and of the shipped scheduler (the
// default effort), and the horizon at each effort up to `efforts`.
void schedule_quality(benchmark::State& state, const std::vector<Transfer>& request, unsigned efforts) {
    double first_fit = 0;
    double shipped = 0;
    for (auto _ : state) {
        const auto first = compile_exchange(c600(), request, CompileOptions{.threads = 0, .improve = false});
        const auto improved = compile_exchange(c600(), request);
        if (!first || !improved) {
            state.SkipWithError("the request was refused");
            return;
        }
        first_fit = static_cast<double>(first->horizon) / first->lower_bound;
        shipped = static_cast<double>(improved->horizon) / improved->lower_bound;
        state.counters["lower_bound"] = improved->lower_bound;
        state.counters["strong_lower_bound"] = improved->strong_lower_bound;
    }
    state.counters["first_fit"] = first_fit;
    state.counters["shipped"] = shipped;
    for (unsigned effort = 0; effort <= efforts; ++effort) {
        const auto exchange = compile_exchange(c600(), request, CompileOptions{.effort = effort});
        state.counters["horizon_effort_" + std::to_string(effort)] = exchange ? exchange->horizon : 0;
    }
}

// The best horizon known per Small suite case (bench/best_known.json, read at run time,
// regenerated by vandrel-best-known); empty without the file.
const std::map<std::string, std::int64_t>& best_known() {
    static const std::map<std::string, std::int64_t> known = [] {
        std::map<std::string, std::int64_t> horizons;
#ifdef VANDREL_BEST_KNOWN_JSON
        if (const auto file = bench::exact::read_best_known(bench::exact::BEST_KNOWN_PATH)) {
            for (const auto& [name, entry] : *file) {
                horizons[name] = entry.horizon;
            }
        }
#endif
        return horizons;
    }();
    return known;
}

// The Full suite holds millions of transfers: it is made when its first case runs, and
// kept while its cases run.
const std::vector<workloads::SuiteCase>& full_suite() {
    static const std::vector<workloads::SuiteCase> cases = workloads::suite(workloads::SuiteSize::Full);
    return cases;
}

// The idle cycles of the busiest tile (the one whose rows hold the most cycles): the
// horizon less what its rows hold.
std::uint32_t busiest_idle(std::span<const Transfer> request, const CompiledExchange& exchange) {
    std::vector<std::int64_t> busy(C600_TILE_COUNT, 0);
    TimedTransfer timed;
    for (std::size_t index = 0; index < request.size(); ++index) {
        if (!time_transfer(c600(), request, static_cast<std::uint32_t>(index), timed)) {
            return 0;
        }
        const std::int64_t offset = std::int64_t{exchange.send_cycles[index]} - timed.send_start;
        for (const RoleSpan& span : timed.spans) {
            busy[span.tile] += offset + span.end - std::max<std::int64_t>(offset + span.begin, 0);
        }
    }
    const std::int64_t most = *std::max_element(busy.begin(), busy.end());
    return static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t{exchange.horizon} - most, 0));
}

// Compile time per case and effort; as counters its size (0 Small, 1 Medium, 2 Full), the
// effort, transfers, horizon, both lower bounds, the horizon over the lower bound, the idle
// cycles of the busiest tile and, where known, the best horizon.
void suite_case(benchmark::State& state, const std::string& name, workloads::SuiteSize size, unsigned effort,
                std::span<const Transfer> request) {
    std::optional<CompiledExchange> last;
    for (auto _ : state) {
        auto exchange = compile_exchange(c600(), request, CompileOptions{.effort = effort});
        if (!exchange) {
            state.SkipWithError("the request was refused");
            return;
        }
        last = std::move(*exchange);
    }
    per_transfer(state, request.size());
    state.counters["size"] = static_cast<double>(size);
    state.counters["effort"] = effort;
    state.counters["transfers"] = static_cast<double>(request.size());
    state.counters["horizon"] = last->horizon;
    state.counters["lower_bound"] = last->lower_bound;
    state.counters["strong_lower_bound"] = last->strong_lower_bound;
    state.counters["certified_bound"] = last->certified_bound;
    state.counters["proven_optimal"] = last->proven_optimal() ? 1.0 : 0.0;
    state.counters["ratio"] = last->lower_bound == 0 ? 1.0 : static_cast<double>(last->horizon) / last->lower_bound;
    state.counters["busiest_idle"] = busiest_idle(request, *last);
    if (const auto known = best_known().find(name); known != best_known().end()) {
        state.counters["best_known"] = static_cast<double>(known->second);
    }
}

[[maybe_unused]] const bool registered = [] {
    struct Pattern {
        std::string name;
        std::vector<Transfer> (*make)();
        unsigned efforts = 2;  // horizons at efforts 0 to this
    };
    const std::vector<Pattern> qualities{
        {"all_to_all_64x16", [] { return workloads::all_to_all(workloads::tile_range(0, 63), 16); }, 3},
        {"all_to_all_1472x1", [] { return all_to_all_1472(); }, 1},
        {"gather_1471x16", [] { return workloads::gather(workloads::tile_range(1, 1471), 0, 16); }},
        {"broadcast_1471x64", [] { return workloads::broadcast(0, workloads::tile_range(1, 1471), 64); }},
        {"random_seed1", [] { return workloads::random_multicast(1, 10000, 8, 512); }, 3},
        {"random_seed2", [] { return workloads::random_multicast(2, 10000, 8, 512); }, 3},
        {"random_seed3", [] { return workloads::random_multicast(3, 10000, 8, 512); }, 3},
    };
    for (const Pattern& pattern : qualities) {
        benchmark::RegisterBenchmark(("BM_schedule_quality/" + pattern.name).c_str(),
                                     [make = pattern.make, efforts = pattern.efforts](benchmark::State& state) {
                                         schedule_quality(state, make(), efforts);
                                     })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    // The suite at every size and effort: compile time per case, the horizon against the
    // bounds and the best known. Efforts: 0 to 4 for the Small suite, 0 to 3 for the Medium
    // and the Full but 0 and the default for the Full's requests of a million transfers
    // and more (the all-to-all among all 1472 tiles takes about a second and a half at the
    // default, 80 s at effort 3); the Full cases compile once, whatever repetitions are
    // asked for.
    const auto name_of = [](const std::string& name, unsigned effort) {
        return "BM_suite/" + name + "/effort:" + std::to_string(effort);
    };
    for (const auto& [size, efforts] :
         {std::pair{workloads::SuiteSize::Small, 4U}, {workloads::SuiteSize::Medium, 3U}}) {
        for (workloads::SuiteCase& c : workloads::suite(size)) {
            const auto request = std::make_shared<const std::vector<Transfer>>(std::move(c.transfers));
            for (unsigned effort = 0; effort <= efforts; ++effort) {
                benchmark::RegisterBenchmark(name_of(c.name, effort).c_str(), [name = c.name, size, effort,
                                                                               request](benchmark::State& state) {
                    suite_case(state, name, size, effort, *request);
                })->Unit(benchmark::kMillisecond);
            }
        }
    }
    const std::vector<workloads::SuiteCase> full = workloads::suite(workloads::SuiteSize::Full);
    for (std::size_t index = 0; index < full.size(); ++index) {
        const unsigned efforts = full[index].transfers.size() < 1'000'000 ? 3U : DEFAULT_EFFORT;
        for (unsigned effort = 0; effort <= efforts; ++effort) {
            benchmark::RegisterBenchmark(name_of(full[index].name, effort).c_str(),
                                         [index, effort](benchmark::State& state) {
                                             const workloads::SuiteCase& c = full_suite()[index];
                                             suite_case(state, c.name, workloads::SuiteSize::Full, effort, c.transfers);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->Repetitions(1);
        }
    }
    return true;
}();

}  // namespace
