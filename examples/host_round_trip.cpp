// A host round trip for one tile: 64 bytes of physical tile 260 go to the host at host
// offset 64, and 64 bytes come back from host offset 64 into the tile. Each transfer needs
// a target program on the tile, its xreq program on the xreq tile of the tile's group, the
// frames that make both runnable, and packet words placed in tile memory where the
// programs send them from.
//
// Run it to see the programs and where each packet word goes: `build/dev/examples/host_round_trip`.
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include <vandrel/host.hpp>

namespace {

void print(const char* name, std::span<const std::uint32_t> words) {
    std::printf("%-28s", name);
    for (const std::uint32_t word : words) {
        std::printf(" %08X", static_cast<unsigned>(word));
    }
    std::printf("\n");
}

// Packet words are two-word headers that the programs send from consecutive tile
// addresses: show the address of each.
void print_packets(const char* name, std::uint32_t address, std::span<const std::uint32_t> words) {
    std::printf("%s\n", name);
    for (std::size_t index = 0; index < words.size(); ++index) {
        std::printf("  0x%05X: %08X\n", static_cast<unsigned>(address + 4 * index),
                    static_cast<unsigned>(words[index]));
    }
}

int fail(const vandrel::ExchangeError& error) {
    std::printf("error: %s\n", vandrel::to_string(error).c_str());
    return 1;
}

}  // namespace

int main() {
    constexpr std::uint16_t TILE = 260;        // physical tile number
    constexpr std::uint32_t DATA = 0x50120;    // the 64 bytes in tile memory
    constexpr std::uint32_t HOST_OFFSET = 64;  // and in host memory
    constexpr std::uint32_t BYTES = 64;
    constexpr std::uint32_t XREQ_PACKET = 0x50120;  // the xreq tile's request packet
    constexpr std::uint32_t TO_HOST_PACKETS = 0x50160;
    constexpr std::uint32_t COMMAND = 0x50180;  // the close read's dummy address
    constexpr std::uint32_t FROM_HOST_PACKETS = 0x50170;

    // Which tile issues the requests for this one.
    const auto hierarchy = vandrel::host_hierarchy(TILE);
    if (!hierarchy) {
        return fail(hierarchy.error());
    }
    std::printf("tile %u: xreq tile %u\n", hierarchy->target_physical_tile, hierarchy->xreq_physical_tile);

    // The xreq program, framed for the xreq tile.
    const auto xreq = vandrel::assemble_host_xreq_program(TILE, XREQ_PACKET);
    if (!xreq) {
        return fail(xreq.error());
    }
    const auto xreq_frame = vandrel::wrap_host_xreq_operation(hierarchy->xreq_physical_tile, xreq->instructions);
    if (!xreq_frame) {
        return fail(xreq_frame.error());
    }
    print("xreq tile program:", *xreq_frame);
    print_packets("xreq tile packet words:", XREQ_PACKET, xreq->packet_words);

    // The plan: how the transfer is cut into packets (one here: 64 bytes fit one packet).
    const auto chunks = vandrel::plan_tile_to_host(TILE, DATA, HOST_OFFSET, BYTES);
    if (!chunks) {
        return fail(chunks.error());
    }
    for (const vandrel::HostTransferChunk& chunk : *chunks) {
        std::printf("tile to host chunk: %u bytes from tile 0x%05X to host offset %u, header %08X %08X\n",
                    static_cast<unsigned>(chunk.bytes), static_cast<unsigned>(chunk.tile_address),
                    static_cast<unsigned>(chunk.host_offset), static_cast<unsigned>(chunk.header.word0),
                    static_cast<unsigned>(chunk.header.word1));
    }

    // Tile to host: the chunks' headers and payload sends, then a close read.
    const auto to_host =
        vandrel::assemble_tile_to_host_target_program(TILE, DATA, HOST_OFFSET, BYTES, TO_HOST_PACKETS, COMMAND);
    if (!to_host) {
        return fail(to_host.error());
    }
    const auto to_host_frame = vandrel::wrap_host_target_operation(TILE, to_host->instructions);
    if (!to_host_frame) {
        return fail(to_host_frame.error());
    }
    print("tile to host program:", *to_host_frame);
    print_packets("tile to host packet words:", TO_HOST_PACKETS, to_host->packet_words);

    // Host to tile: the read request headers; the host writes the data into the window.
    const auto from_host =
        vandrel::assemble_host_to_tile_target_program(TILE, DATA, HOST_OFFSET, BYTES, FROM_HOST_PACKETS);
    if (!from_host) {
        return fail(from_host.error());
    }
    const auto from_host_frame = vandrel::wrap_host_target_operation(TILE, from_host->instructions);
    if (!from_host_frame) {
        return fail(from_host_frame.error());
    }
    print("host to tile program:", *from_host_frame);
    print_packets("host to tile packet words:", FROM_HOST_PACKETS, from_host->packet_words);
    return 0;
}
