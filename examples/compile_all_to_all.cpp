// A whole exchange compiled at once: four tiles each send 8 words to the other three. The
// compiler places the twelve transfers so that no tile does two things at once, gives every
// tile one straight-line program ending at one horizon, and the verifier checks the words.
//
// Run it to see every tile's program: `build/dev/examples/compile_all_to_all`.
#include <cstdint>
#include <cstdio>
#include <vector>

#include <vandrel/compile.hpp>

int main() {
    const vandrel::Topology topology = vandrel::Topology::c600();
    // Tile t sends its 8 words from 0x20000; they land on each other tile at 0x80000 + 32 t.
    constexpr std::uint16_t TILES = 4;
    constexpr std::uint32_t WORDS = 8;
    std::vector<vandrel::Transfer> request;
    for (std::uint16_t from = 0; from < TILES; ++from) {
        for (std::uint16_t to = 0; to < TILES; ++to) {
            if (from != to) {
                request.push_back({.sender = from,
                                   .count = WORDS,
                                   .send_address = 0x20000,
                                   .receivers = {{to, 0x80000 + 4 * WORDS * from}},
                                   .after = {}});
            }
        }
    }
    const auto exchange = vandrel::compile_exchange(topology, request);
    if (!exchange) {
        std::printf("refused: %s: %s\n", vandrel::to_string(exchange.error()).c_str(),
                    vandrel::explain(exchange.error(), request).text.c_str());
        return 1;
    }
    std::printf("%zu transfers, horizon %u cycles, lower bound %u\n", request.size(), exchange->horizon,
                exchange->lower_bound);
    for (std::size_t index = 0; index < request.size(); ++index) {
        std::printf("transfer %2zu: tile %u -> tile %u, send at cycle %u\n", index, unsigned{request[index].sender},
                    unsigned{request[index].receivers[0].tile}, exchange->send_cycles[index]);
    }
    for (const vandrel::TileProgram& program : exchange->programs) {
        std::printf("tile %u (physical %u):", unsigned{program.logical}, unsigned{program.physical});
        for (const std::uint32_t word : program.words) {
            std::printf(" %08X", static_cast<unsigned>(word));
        }
        std::printf("\n");
    }
    if (const auto statistics = vandrel::exchange_statistics(topology, request, *exchange)) {
        for (const vandrel::TileStatistics& tile : statistics->tiles) {
            std::printf("tile %u: busy %llu of %u cycles (%.1f %%), idle %llu\n", unsigned{tile.logical},
                        static_cast<unsigned long long>(tile.busy), statistics->horizon, 100.0 * tile.share,
                        static_cast<unsigned long long>(tile.idle));
        }
    }
    const auto verdict = vandrel::verify_exchange(topology, request, *exchange);
    std::printf("%s\n", verdict ? "verified: sound" : vandrel::to_string(verdict.error()).c_str());
    return verdict ? 0 : 1;
}
