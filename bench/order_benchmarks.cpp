// Verifying exchanges whose memory rules lean on orderings through chains of `after`: a
// chain of sends of one received buffer, each after the one before, and a relay pipeline
// whose tiles receive every batch into one buffer. The exchanges are laid out by hand
// once, untimed (tests/hand_layout.hpp). Then refusing cycles of orderings however long.
// Items are transfers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "hand_layout.hpp"
#include "vandrel/compile.hpp"

namespace {

using namespace vandrel;

const Topology& c600() {
    static const Topology topology = Topology::c600();
    return topology;
}

void verify_or_skip(benchmark::State& state, const std::vector<Transfer>& request, const CompileOptions& options = {}) {
    const std::optional<hand::Layout> layout = hand::lay_out(c600(), request);
    if (!layout) {
        state.SkipWithError("the request could not be laid out");
        return;
    }
    for (auto _ : state) {
        if (!verify_exchange(c600(), request, layout->exchange, options)) {
            state.SkipWithError("the exchange does not verify");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(request.size()));
}

// Tile 1 sends one word to tile 0, and tile 0 sends it on `range(0) - 1` times, each send
// after the one before: every send is ordered behind the receive only through the chain.
void BM_verify_send_chain(benchmark::State& state) {
    verify_or_skip(state, hand::send_chain(static_cast<std::uint32_t>(state.range(0) - 1)));
}
BENCHMARK(BM_verify_send_chain)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same on one thread.
void BM_verify_send_chain_one_thread(benchmark::State& state) {
    verify_or_skip(state, hand::send_chain(static_cast<std::uint32_t>(state.range(0) - 1)),
                   CompileOptions{.threads = 1, .improve = true});
}
BENCHMARK(BM_verify_send_chain_one_thread)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// 101 tiles in a row relay `range(0)` batches of 16 words: each receives every batch into
// one buffer, forwards it after its receive and receives the next batch after forwarding.
void BM_verify_relay_pipeline(benchmark::State& state) {
    const auto batches = static_cast<std::uint32_t>(state.range(0));
    verify_or_skip(state, hand::relay_pipeline(101, batches, 16));
}
BENCHMARK(BM_verify_relay_pipeline)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Refusals of ordering cycles, `range(0)` transfers long. Items are transfers.
void refuse_or_skip(benchmark::State& state, const std::vector<Transfer>& request) {
    for (auto _ : state) {
        const auto refused = compile_exchange(c600(), request);
        if (refused || refused.error().kind() != CompileError::Kind::OrderCycle) {
            state.SkipWithError("the cycle was not refused");
            return;
        }
        benchmark::DoNotOptimize(refused.error());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(request.size()));
}

// Each transfer after the one before, the first after the last, round all 1472 tiles;
// with `one_buffer`, every receive of a tile lands in one buffer, so the receives are
// ordered only through the cycle.
std::vector<Transfer> after_cycle(std::uint32_t count, bool one_buffer) {
    constexpr auto tiles = static_cast<std::uint32_t>(C600_TILE_COUNT);
    std::vector<Transfer> request;
    request.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t address = one_buffer ? 0x80000 : 0x80000 + 4 * (i / tiles);
        request.push_back(Transfer{static_cast<std::uint16_t>(i % tiles),
                                   1,
                                   0x20000,
                                   {{static_cast<std::uint16_t>((i + 1) % tiles), address}},
                                   {(i + count - 1) % count}});
    }
    return request;
}

void BM_refuse_after_cycle(benchmark::State& state) {
    refuse_or_skip(state, after_cycle(static_cast<std::uint32_t>(state.range(0)), false));
}
BENCHMARK(BM_refuse_after_cycle)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_refuse_after_cycle_one_buffer(benchmark::State& state) {
    refuse_or_skip(state, after_cycle(static_cast<std::uint32_t>(state.range(0)), true));
}
BENCHMARK(BM_refuse_after_cycle_one_buffer)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A ring of in-place one-word sends between tiles 0..199 and 736..935, round and round:
// each send leaves before the word behind it lands, so the ring's lags fit, and its
// spans are laid out apart on their tiles until the layout closes a cycle that cannot
// fit (or gives up).
void BM_refuse_ring_between_halves(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    std::vector<Transfer> ring;
    const auto tile = [](std::uint32_t i) {
        const auto pair = static_cast<std::uint16_t>(i / 2 % 200);
        return static_cast<std::uint16_t>(i % 2 == 0 ? pair : 736 + pair);
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t next = (i + 1) % count;
        ring.push_back(Transfer{tile(i), 1, 0x20000 + 4 * i, {{tile(next), 0x20000 + 4 * next}}, {}});
    }
    refuse_or_skip(state, ring);
}
BENCHMARK(BM_refuse_ring_between_halves)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
