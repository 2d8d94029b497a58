// The tool's path for all-to-all among all 1472 tiles (2,165,312 transfers, a 222 MB pattern
// and a 241 MB compiled exchange) beside the library's own calls: reading the pattern,
// reading it, compiling and writing the compiled exchange end to end against
// compile_exchange alone, and reading both files and verifying against verify_exchange
// alone. The files are written once, to a temporary directory, before the first timed run.
// The targets: the tool's compile within twice the library's, its verify within twice
// verify_exchange.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "exchange_files.hpp"
#include "vandrel/compile.hpp"
#include "vandrel/workloads.hpp"

namespace {

using namespace vandrel;

const Topology& c600() {
    static const Topology topology = Topology::c600();
    return topology;
}

// The request, its compiled exchange and both as files, made once and removed at exit.
struct Files {
    std::filesystem::path directory;
    std::filesystem::path pattern;
    std::filesystem::path compiled;
    std::vector<Transfer> request;
    CompiledExchange exchange;

    Files()
        : directory(std::filesystem::temp_directory_path() / ("vandrel-io-bench-" + std::to_string(::getpid()))),
          pattern(directory / "all_to_all_1472.json"),
          compiled(directory / "all_to_all_1472.compiled.json"),
          request(workloads::all_to_all(workloads::tile_range(0, 1471), 1)) {
        std::filesystem::create_directories(directory);
        auto compiled_exchange = compile_exchange(c600(), request);
        if (compiled_exchange) {
            exchange = std::move(*compiled_exchange);
        }
        std::ofstream pattern_file(pattern, std::ios::binary);
        files::write_pattern(pattern_file, request);
        std::ofstream compiled_file(compiled, std::ios::binary);
        files::write_compiled(compiled_file, exchange, files::compiled_here());
    }
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;
    Files(Files&&) = delete;
    Files& operator=(Files&&) = delete;
    ~Files() {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
};

const Files& files() {
    static const Files made;
    return made;
}

// The benchmark's own files read back: a refusal is a fault of the reader or the writer.
template <class T>
T read_back(files::ReadResult<T> result) {
    if (!result) {
        std::fprintf(stderr, "vandrel-io-bench: %s\n", result.error().message.c_str());
        std::abort();
    }
    return std::move(*result);
}

std::vector<Transfer> read_pattern_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return read_back(files::read_pattern(in));
}

CompiledExchange read_compiled_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return read_back(files::read_compiled(in));
}

void per_transfer(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files().request.size()));
}

// The yardstick of the tool's compile: the library alone, the request in memory.
void BM_io_library_compile(benchmark::State& state) {
    static_cast<void>(files());  // made before the clock starts
    for (auto _ : state) {
        auto exchange = compile_exchange(c600(), files().request);
        benchmark::DoNotOptimize(exchange);
    }
    per_transfer(state);
}

void BM_io_read_pattern(benchmark::State& state) {
    static_cast<void>(files());  // made before the clock starts
    for (auto _ : state) {
        std::vector<Transfer> request = read_pattern_file(files().pattern);
        benchmark::DoNotOptimize(request.data());
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(std::filesystem::file_size(files().pattern)));
}

// `vandrel compile --json PATTERN > OUT`: read, compile, write.
void BM_io_tool_compile(benchmark::State& state) {
    const std::filesystem::path out = files().directory / "out.json";
    for (auto _ : state) {
        const std::vector<Transfer> request = read_pattern_file(files().pattern);
        auto exchange = compile_exchange(c600(), request);
        if (!exchange) {
            state.SkipWithError("the request was refused");
            return;
        }
        std::ofstream file(out, std::ios::binary);
        files::write_compiled(file, *exchange, files::compiled_here());
    }
    per_transfer(state);
}

// The yardstick of the tool's verify: verify_exchange alone, both in memory.
void BM_io_library_verify(benchmark::State& state) {
    static_cast<void>(files());  // made before the clock starts
    for (auto _ : state) {
        auto verdict = verify_exchange(c600(), files().request, files().exchange);
        benchmark::DoNotOptimize(verdict);
    }
    per_transfer(state);
}

void BM_io_read_compiled(benchmark::State& state) {
    static_cast<void>(files());  // made before the clock starts
    for (auto _ : state) {
        CompiledExchange exchange = read_compiled_file(files().compiled);
        benchmark::DoNotOptimize(exchange.programs.data());
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(std::filesystem::file_size(files().compiled)));
}

// read_compiled + verify_exchange, the request in memory.
void BM_io_read_compiled_verify(benchmark::State& state) {
    static_cast<void>(files());  // made before the clock starts
    for (auto _ : state) {
        const CompiledExchange exchange = read_compiled_file(files().compiled);
        auto verdict = verify_exchange(c600(), files().request, exchange);
        if (!verdict) {
            state.SkipWithError("not sound");
            return;
        }
    }
    per_transfer(state);
}

// `vandrel verify PATTERN COMPILED`: read both side by side, as the tool does, and verify.
void BM_io_tool_verify(benchmark::State& state) {
    static_cast<void>(files());  // made before the clock starts
    for (auto _ : state) {
        std::future<CompiledExchange> reading =
            std::async(std::launch::async, [] { return read_compiled_file(files().compiled); });
        const std::vector<Transfer> request = read_pattern_file(files().pattern);
        const CompiledExchange exchange = reading.get();
        auto verdict = verify_exchange(c600(), request, exchange);
        if (!verdict) {
            state.SkipWithError("not sound");
            return;
        }
    }
    per_transfer(state);
}

BENCHMARK(BM_io_library_compile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_io_read_pattern)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_io_tool_compile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_io_library_verify)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_io_read_compiled)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_io_read_compiled_verify)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_io_tool_verify)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
