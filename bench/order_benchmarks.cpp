// Verifying exchanges whose memory rules lean on orderings through chains of `after`:
// a chain of sends of one received buffer, each after the one before, and a relay
// pipeline whose tiles receive every batch into one buffer. The exchanges are laid out
// by hand once, untimed (tests/hand_layout.hpp). Items are transfers.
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

}  // namespace
