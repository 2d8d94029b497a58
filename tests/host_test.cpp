// Host packet headers, the transfer planner, wrappers and host programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <sstream>
#include <vector>

#include "check_support.hpp"
#include "vandrel/host.hpp"

namespace vandrel {
namespace {

using E = ExchangeError;
using Words = std::vector<std::uint32_t>;

// ---------------------------------------------------------------------------
// Headers
// ---------------------------------------------------------------------------

struct HeaderCase {
    // Text of the call, streamed on failure so a broken row can be found. It is typed by hand
    // beside the real call, so the two must be edited together.
    std::string_view call;
    // Filled while the table is being built, so every call in the table has already run before the
    // loop looks at the first row.
    Result<HostPacketHeader> result;
    HostPacketHeader header;
};

// Pins exact header words. The tile sits in word0 from bit 15 up: 1409 is 0x581, and 0x581 << 15
// is 0x02C08000, which turns 0xA0000000 into 0xA2C08000. Packets to a tile also carry the target
// address in 32-byte steps from 0x50000, so 0x50120 adds 0x120 / 32 = 9 to the low bits.
TEST(HostPacketTest, ReferenceHeaders) {
    const std::array<HeaderCase, 10> cases{{
        {"tile_to_host_packet(0, 64, 64)", tile_to_host_packet(0, 64, 64), {0xA0000000, 0x00000011}},
        {"host_to_tile_packet(0, 0x50120, 64, 64)", host_to_tile_packet(0, 0x50120, 64, 64), {0xEC000209, 0x00000011}},
        {"zero_byte_read_packet(2, 0x50180)", zero_byte_read_packet(2, 0x50180), {0xCC01020C, 0x00000000}},
        {"tile_to_host_packet(1409, 64, 64)", tile_to_host_packet(1409, 64, 64), {0xA2C08000, 0x80000011}},
        {"tile_to_host_packet(0, 4, 4)", tile_to_host_packet(0, 4, 4), {0x80000000, 0x00000011}},
        {"tile_to_host_packet(0, 1024, 1024)", tile_to_host_packet(0, 1024, 1024), {0xA0000000, 0x00000100}},
        {"tile_to_host_packet(0, 0, 60)", tile_to_host_packet(0, 0, 60), {0x80000000, 0x0000000F}},
        {"tile_to_host_packet(0, 64, 32)", tile_to_host_packet(0, 64, 32), {0x80000000, 0x00000108}},
        {"host_to_tile_packet(0, 0x53FE0, 0, 4)", host_to_tile_packet(0, 0x53FE0, 0, 4), {0xCC0003FF, 0x00000001}},
        // Tiles 2048 and up carry their route into bit 26.
        {"tile_to_host_packet(4095, 0, 4)", tile_to_host_packet(4095, 0, 4), {0x87FF8000, 0x80000001}},
    }};
    // The assertion on success has to come before the dereference, because reading the value of a
    // failed result is undefined. It also ends the test at the first refused row, while a mere
    // mismatch lets the remaining rows run.
    for (const HeaderCase& c : cases) {
        ASSERT_TRUE(succeeded(c.result)) << c.call;
        EXPECT_EQ(*c.result, c.header) << c.call;
    }
}

struct RefusedCase {
    std::string_view call;
    Result<HostPacketHeader> result;
};

// Each row breaks a rule of the header builders: offsets and sizes in whole words, 4 to 1024
// bytes, tiles up to 4095. From 64 bytes on, both offset and size must be multiples of 64, which
// rules out 64 bytes at offset 32 and 96 bytes at offset 0. Tile addresses must be multiples of 32
// from 0x50000 up to, but not including, 0x54000.
TEST(HostPacketTest, RefusedHeaders) {
    const std::array<RefusedCase, 15> cases{{
        {"tile_to_host_packet(0, 2, 4)", tile_to_host_packet(0, 2, 4)},
        {"tile_to_host_packet(0, 0, 0)", tile_to_host_packet(0, 0, 0)},
        {"tile_to_host_packet(0, 0, 1028)", tile_to_host_packet(0, 0, 1028)},
        {"tile_to_host_packet(0, 0, 62)", tile_to_host_packet(0, 0, 62)},
        {"tile_to_host_packet(0, 32, 64)", tile_to_host_packet(0, 32, 64)},
        {"tile_to_host_packet(0, 0, 96)", tile_to_host_packet(0, 0, 96)},
        {"tile_to_host_packet(4096, 0, 4)", tile_to_host_packet(4096, 0, 4)},
        {"tile_to_host_packet(0, 0x20000000, 4)", tile_to_host_packet(0, 0x20000000, 4)},
        {"host_to_tile_packet(0, 0x50124, 64, 64)", host_to_tile_packet(0, 0x50124, 64, 64)},
        {"host_to_tile_packet(0, 0x54000, 64, 64)", host_to_tile_packet(0, 0x54000, 64, 64)},
        {"host_to_tile_packet(0, 0x4FFE0, 64, 64)", host_to_tile_packet(0, 0x4FFE0, 64, 64)},
        {"host_to_tile_packet(4096, 0x50000, 64, 64)", host_to_tile_packet(4096, 0x50000, 64, 64)},
        {"zero_byte_read_packet(0, 0x54000)", zero_byte_read_packet(0, 0x54000)},
        {"zero_byte_read_packet(0, 0x50010)", zero_byte_read_packet(0, 0x50010)},
        {"zero_byte_read_packet(65535, 0x50000)", zero_byte_read_packet(65535, 0x50000)},
    }};
    for (const RefusedCase& c : cases) {
        EXPECT_TRUE(failed_with(c.result, E::HostPacket{})) << c.call;
    }
}

// The class turns on the size alone: 60 bytes at offset 64 is still Short although the offset
// would suit a Long packet. Alignment then decides whether a Long packet is allowed at all, so 64
// bytes at offset 32 is refused instead of being treated as Short.
TEST(HostPacketTest, SizeClassesAndAddressLength) {
    EXPECT_EQ(host_packet_size(0, 32), Result<HostPacketSize>(HostPacketSize::Short));
    EXPECT_EQ(host_packet_size(64, 60), Result<HostPacketSize>(HostPacketSize::Short));
    EXPECT_EQ(host_packet_size(64, 64), Result<HostPacketSize>(HostPacketSize::Long));
    EXPECT_EQ(host_packet_size(0, 1024), Result<HostPacketSize>(HostPacketSize::Long));
    EXPECT_TRUE(failed_with(host_packet_size(32, 64), E::HostPacket{}));
    EXPECT_TRUE(failed_with(host_packet_size(0, 2), E::HostPacket{}));
    // Long packets count in 64-byte units and Short ones in words, with the offset above the four
    // length bits. Here 0xFFFFFFC0 / 64 is 0x3FFFFFF and 64 / 64 is 1, giving 0x3FFFFFF1. A Long
    // packet can therefore reach offsets that a Short one cannot.
    EXPECT_EQ(host_address_length(0xFFFFFFC0, 64, HostPacketSize::Long), Result<std::uint32_t>(0x3FFFFFF1));
    EXPECT_EQ(host_address_length(0x1FFFFFFC, 4, HostPacketSize::Short), Result<std::uint32_t>(0x7FFFFFF1));
    // First offset out of reach for a Short packet. The row above, 0x1FFFFFFC, is the last one
    // that fits: divided by 4 it is 0x7FFFFFF, which fills bits 4 to 30 of the word.
    EXPECT_TRUE(failed_with(host_address_length(0x20000000, 4, HostPacketSize::Short), E::HostPacket{}));
    EXPECT_TRUE(failed_with(host_address_length(0xFFFFFFFC, 4, HostPacketSize::Short), E::HostPacket{}));
    // 1024 / 64 is 16, which does not fit in four bits and is stored as 0, so only the offset
    // part, 64 / 64 = 1 shifted left by 4, remains.
    EXPECT_EQ(host_address_length(64, 1024, HostPacketSize::Long), Result<std::uint32_t>(0x10));
}

TEST(HostPacketTest, MuxAndHierarchy) {
    // All six rows fit 0x600 | (tile & 0x3D). Tile 582 is 0x246, the mask leaves 4, and 0x604 is
    // 1540. Bit 1 and the bits from 6 up play no part, which is why tiles 63 and 4095 share a mux.
    const std::array<std::pair<std::uint16_t, std::uint32_t>, 6> muxes{
        {{116, 1588}, {582, 1540}, {1173, 1557}, {0, 0x600}, {63, 0x63D}, {4095, 0x63D}}};
    for (const auto& [tile, mux] : muxes) {
        EXPECT_EQ(host_mux_for_tile(tile), Result<std::uint32_t>(mux)) << tile;
    }
    EXPECT_TRUE(failed_with(host_mux_for_tile(4096), E::HostPacket{}));
    // The first field keeps the same tile bits as the mux: 260 is 0x104 and reduces to 4, 31 loses
    // bit 1 and becomes 29, and 9 maps to itself.
    EXPECT_EQ(host_hierarchy(260), Result<HostHierarchy>(HostHierarchy{4, 260}));
    EXPECT_EQ(host_hierarchy(31), Result<HostHierarchy>(HostHierarchy{29, 31}));
    EXPECT_EQ(host_hierarchy(9), Result<HostHierarchy>(HostHierarchy{9, 9}));
    EXPECT_TRUE(failed_with(host_hierarchy(4096), E::HostPacket{}));
    // Goes through every valid tile to check that a tile and the xreq tile chosen for it lead to
    // the same mux. The wrappers rely on this agreement, since a request and its target operation
    // are framed separately. ASSERT stops at the first bad tile instead of printing thousands of
    // failures.
    for (std::uint16_t tile = 0; tile <= 4095; ++tile) {
        const HostHierarchy hierarchy = *host_hierarchy(tile);
        ASSERT_EQ(host_mux_for_tile(hierarchy.xreq_physical_tile), host_mux_for_tile(tile)) << tile;
    }
}

TEST(HostPacketTest, Renderings) {
    // Fixes the exact text of the stream operators. Numbers come out in decimal, so 0xA0000000
    // reads as 2684354560, and a chunk prints its header nested inside it.
    std::ostringstream out;
    out << HostPacketHeader{2684354560, 17} << '\n'
        << HostHierarchy{4, 260} << '\n'
        << TileToHostProgram{{1, 2}, {3}} << '\n'
        << HostTransferChunk{{1, 2}, 3, 4, 5};
    EXPECT_EQ(out.str(),
              "HostPacketHeader { word0: 2684354560, word1: 17 }\n"
              "HostHierarchy { xreq_physical_tile: 4, target_physical_tile: 260 }\n"
              "TileToHostProgram { instructions: [1, 2], packet_words: [3] }\n"
              "HostTransferChunk { header: HostPacketHeader { word0: 1, word1: 2 }, tile_address: 3, host_offset: 4, "
              "bytes: 5 }");
}

// ---------------------------------------------------------------------------
// Transfer planner
// ---------------------------------------------------------------------------

struct Piece {
    // A chunk without its header, so that expected plans can be written as short lists of numbers.
    // Field order matters because the lists use plain braces: tile address, host offset, bytes.
    std::uint32_t tile_address;
    std::uint32_t host_offset;
    std::uint32_t bytes;
    bool operator==(const Piece&) const = default;
};

// Keeps the order of the plan, so comparing two lists also checks the sequence of the chunks and
// not just their sizes.
std::vector<Piece> pieces(const std::vector<HostTransferChunk>& chunks) {
    std::vector<Piece> out;
    for (const HostTransferChunk& chunk : chunks) {
        out.push_back({chunk.tile_address, chunk.host_offset, chunk.bytes});
    }
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Piece. Without it a failed comparison would show raw bytes.
void PrintTo(const Piece& piece, std::ostream* out) {
    *out << '{' << piece.tile_address << ", " << piece.host_offset << ", " << piece.bytes << '}';
}

// Properties every plan keeps: contiguous on both sides, the requested total, no page
// crossing, and each chunk's header built for its own size class.
void expect_well_formed(const std::vector<HostTransferChunk>& chunks, std::uint32_t tile_address,
                        std::uint32_t host_offset, std::uint32_t bytes, std::uint32_t long_max) {
    // The ASSERT macros return from this helper only, so a calling test carries on after a failure
    // here. An empty plan is rejected first, as the loop below would otherwise have nothing to
    // check.
    ASSERT_FALSE(chunks.empty());
    // Running positions are 64 bits wide so that adding chunk sizes cannot wrap at 2^32 and make a
    // wrong plan look contiguous.
    std::uint64_t tile = tile_address;
    std::uint64_t host = host_offset;
    for (const HostTransferChunk& chunk : chunks) {
        ASSERT_EQ(chunk.tile_address, tile) << chunk;
        ASSERT_EQ(chunk.host_offset, host) << chunk;
        // Compares the page of the first byte with that of the last byte, hence the minus one. A
        // chunk of 192 bytes at 3904 ends at byte 4095 and stays in page 0, though its end offset
        // 4096 already belongs to the next page.
        ASSERT_EQ(chunk.host_offset / HOST_PAGE_BYTES, (chunk.host_offset + chunk.bytes - 1) / HOST_PAGE_BYTES)
            << chunk;
        // Asking for the size class again also proves that the chunk's offset and size form a
        // legal packet, for instance that a chunk of 64 bytes or more starts on a 64-byte
        // boundary.
        const Result<HostPacketSize> size = host_packet_size(chunk.host_offset, chunk.bytes);
        ASSERT_TRUE(succeeded(size)) << chunk;
        // The limit applies to Long chunks only. Short chunks stay below 64 bytes by their class
        // and need no such check.
        if (*size == HostPacketSize::Long) {
            ASSERT_LE(chunk.bytes, long_max) << chunk;
        }
        tile += chunk.bytes;
        host += chunk.bytes;
    }
    ASSERT_EQ(tile - tile_address, bytes);
}

TEST(HostTransferTest, TileToHostPlans) {
    // Offset 4 moves on in steps of 32 and so never reaches a 64-byte boundary, which means no
    // Long packet can be used. The plan is 67 chunks of 32 bytes, 2144 in all, and the 56 bytes
    // left fit in one final Short chunk.
    const Result<std::vector<HostTransferChunk>> unaligned = plan_tile_to_host(2, 0x60004, 4, 2200);
    ASSERT_TRUE(succeeded(unaligned));
    EXPECT_EQ(unaligned->size(), 68U);
    EXPECT_EQ(unaligned->back().bytes, 56U);
    expect_well_formed(*unaligned, 0x60004, 4, 2200, 256);

    const Result<std::vector<HostTransferChunk>> paged = plan_tile_to_host(0, 0x60000, 64, 4096);
    ASSERT_TRUE(succeeded(paged));
    // Page 0 has 4096 - 64 = 4032 bytes left: 15 chunks of 256 make 3840, then 192 bytes fill the
    // page, and the last 64 bytes open page 1. That gives 17 chunks. The size is asserted because
    // the lines below index up to element 16.
    ASSERT_EQ(paged->size(), 17U);
    for (std::size_t i = 0; i < 15; ++i) {
        EXPECT_EQ((*paged)[i].bytes, 256U);
        EXPECT_EQ((*paged)[i].host_offset, 64U + 256U * i);
    }
    EXPECT_EQ(pieces(*paged)[15], (Piece{0x60000 + 3840, 3904, 192}));
    EXPECT_EQ(pieces(*paged)[16], (Piece{0x60000 + 4032, 4096, 64}));
    expect_well_formed(*paged, 0x60000, 64, 4096, 256);

    // Shows a run being aligned first: 32 bytes lift the offset to 64, then come a full 256, the
    // largest multiple of 64 that still fits (192 of 224), and the 32 bytes left over.
    EXPECT_EQ(pieces(*plan_tile_to_host(0, 0x60000, 32, 512)),
              (std::vector<Piece>{{0x60000, 32, 32}, {0x60020, 64, 256}, {0x60120, 320, 192}, {0x601E0, 512, 32}}));
    // Only 36 bytes remain in the page at offset 4060. Being fewer than 64, they go out as a
    // single Short chunk instead of 32 plus 4, and the next page starts aligned with a Long chunk.
    EXPECT_EQ(pieces(*plan_tile_to_host(0, 0x60000, 4060, 100)),
              (std::vector<Piece>{{0x60000, 4060, 36}, {0x60024, 4096, 64}}));
}

TEST(HostTransferTest, HostToTilePlans) {
    const Result<std::vector<HostTransferChunk>> small = plan_host_to_tile(1409, 0x50000, 4, 100);
    ASSERT_TRUE(succeeded(small));
    ASSERT_EQ(small->size(), 3U);
    // The low bits of word0 rise by one for each 32 bytes of tile address. In word1 the third
    // header has 68 / 4 = 17 (0x11) above the length 36 / 4 = 9, hence 0x119, with the top bit set
    // for this tile.
    const std::array<HostPacketHeader, 3> headers{
        {{0xCEC08200, 0x80000018}, {0xCEC08201, 0x80000098}, {0xCEC08202, 0x80000119}}};
    for (std::size_t i = 0; i < headers.size(); ++i) {
        EXPECT_EQ((*small)[i].header, headers[i]) << i;
    }
    // The tail of 36 bytes is not split into 32 and 4. Once fewer than 64 bytes are left, they
    // travel together, and the tile addresses stay on 32-byte steps as this direction requires.
    EXPECT_EQ(pieces(*small), (std::vector<Piece>{{0x50000, 4, 32}, {0x50020, 36, 32}, {0x50040, 68, 36}}));

    const Result<std::vector<HostTransferChunk>> full = plan_host_to_tile(0, 0x50000, 0, 4096);
    ASSERT_TRUE(succeeded(full));
    ASSERT_EQ(full->size(), 4U);
    // Each chunk takes the full 1024 bytes, four times what the other direction allows, so a whole
    // page needs four headers with tile addresses 0x400 apart.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*full)[i].tile_address, 0x50000U + 0x400U * i);
        EXPECT_EQ((*full)[i].header.word1 & 0xFU, 0U) << "1024 bytes encode as length 0";
    }
    EXPECT_EQ(pieces(*plan_host_to_tile(0, 0x50000, 4064, 64)),
              (std::vector<Piece>{{0x50000, 4064, 32}, {0x50020, 4096, 32}}));
    // Only the start of a chunk is checked against the window.
    const Result<std::vector<HostTransferChunk>> past_end = plan_host_to_tile(0, 0x53FE0, 0, 1024);
    ASSERT_TRUE(succeeded(past_end));
    EXPECT_EQ(past_end->size(), 1U);
}

struct PlanErrorCase {
    std::string_view call;
    Result<std::vector<HostTransferChunk>> result;
};

// Some rows fail on their first chunk and others only later. With 2048 bytes at 0x53C00 the second
// chunk would start at 0x54000, outside the window. With 64 bytes at host offset 4068 the page
// break forces a 28-byte chunk, which leaves the next tile address off its 32-byte step. A late
// refusal fails the whole plan, and no partial list is returned.
TEST(HostTransferTest, RefusedPlans) {
    const std::array<PlanErrorCase, 15> cases{{
        {"plan_host_to_tile(0, 0x50004, 0, 4)", plan_host_to_tile(0, 0x50004, 0, 4)},
        {"plan_host_to_tile(0, 0x50000, 4068, 64)", plan_host_to_tile(0, 0x50000, 4068, 64)},
        {"plan_host_to_tile(0, 0x53C00, 0, 2048)", plan_host_to_tile(0, 0x53C00, 0, 2048)},
        {"plan_host_to_tile(0, 0x50000, 0, 0)", plan_host_to_tile(0, 0x50000, 0, 0)},
        {"plan_host_to_tile(0, 0x50000, 2, 4)", plan_host_to_tile(0, 0x50000, 2, 4)},
        {"plan_host_to_tile(0, 0x50000, 0, 6)", plan_host_to_tile(0, 0x50000, 0, 6)},
        {"plan_host_to_tile(4096, 0x50000, 0, 4)", plan_host_to_tile(4096, 0x50000, 0, 4)},
        {"plan_tile_to_host(0, 0x60000, 0, 0)", plan_tile_to_host(0, 0x60000, 0, 0)},
        {"plan_tile_to_host(0, 0x60002, 0, 4)", plan_tile_to_host(0, 0x60002, 0, 4)},
        {"plan_tile_to_host(0, 0x60000, 1, 4)", plan_tile_to_host(0, 0x60000, 1, 4)},
        {"plan_tile_to_host(4096, 0, 0, 4)", plan_tile_to_host(4096, 0, 0, 4)},
        {"plan_tile_to_host(0, 0, 0x20000000, 4)", plan_tile_to_host(0, 0, 0x20000000, 4)},
        // A transfer that ends exactly at 2^32 fails: the running address would pass 0xFFFFFFFF.
        {"plan_tile_to_host(0, 0xFFFFFF00, 0, 256)", plan_tile_to_host(0, 0xFFFFFF00, 0, 256)},
        {"plan_tile_to_host(0, 0, 0xFFFFFF00, 256)", plan_tile_to_host(0, 0, 0xFFFFFF00, 256)},
        {"plan_host_to_tile(0, 0x50000, 0xFFFFFC00, 1024)", plan_host_to_tile(0, 0x50000, 0xFFFFFC00, 1024)},
    }};
    for (const PlanErrorCase& c : cases) {
        EXPECT_TRUE(failed_with(c.result, E::HostPacket{})) << c.call;
    }
    // Counterpart of the rows above: this transfer ends at 0xFFFFFF00, which still fits in 32
    // bits, so the running address stays valid after the last chunk.
    EXPECT_TRUE(succeeded(plan_tile_to_host(0, 0xFFFFFE00, 0, 256))) << "ending one chunk before 2^32 is fine";
}

TEST(HostTransferTest, SharedLoopTakesAnyHeaderBuilder) {
    std::size_t calls = 0;
    // The return type is spelled out so that the lambda yields a Result, although its body returns
    // a bare header.
    const auto counting = [&calls](std::uint32_t, std::uint32_t, std::uint32_t) -> Result<HostPacketHeader> {
        ++calls;
        return HostPacketHeader{0, 0};
    };
    const Result<std::vector<HostTransferChunk>> plan = plan_host_transfer(0, 0, 8192, 1024, counting);
    ASSERT_TRUE(succeeded(plan));
    EXPECT_EQ(plan->size(), 8U);
    // One builder call per chunk: 8192 bytes in steps of 1024 give eight of each, so no header is
    // built twice or thrown away.
    EXPECT_EQ(calls, 8U);
    // The loop itself accepts a transfer of zero bytes and returns an empty plan. The two public
    // planners refuse it, so that check is not made here.
    EXPECT_EQ(plan_host_transfer(0, 0, 0, 1024, counting), Result<std::vector<HostTransferChunk>>({}));
    // A Long limit that is not a multiple of 64 is rounded down to one.
    const Result<std::vector<HostTransferChunk>> rounded = plan_host_transfer(0, 0, 256, 100, counting);
    ASSERT_TRUE(succeeded(rounded));
    // The limit of 100 becomes 64, and 256 / 64 gives four chunks. Taking 100 as it stands would
    // yield sizes that no Long header can express.
    EXPECT_EQ(rounded->size(), 4U);
    EXPECT_TRUE(std::ranges::all_of(*rounded, [](const HostTransferChunk& c) { return c.bytes == 64; }));
    // Returns an error kind the planner does not raise on its own in these tests, so the check
    // below can tell that a builder's refusal is passed on unchanged.
    const auto refusing = [](std::uint32_t, std::uint32_t, std::uint32_t) -> Result<HostPacketHeader> {
        return std::unexpected(ExchangeError(E::Address{7}));
    };
    EXPECT_TRUE(failed_with(plan_host_transfer(0, 0, 64, 1024, refusing), E::Address{7}));
    // A transfer that ends exactly at 2^32 on either side has no next address.
    EXPECT_TRUE(failed_with(plan_host_transfer(0xFFFFFC00, 0, 1024, 1024, counting), E::HostPacket{}));
    EXPECT_TRUE(failed_with(plan_host_transfer(0, 0xFFFFFC00, 1024, 1024, counting), E::HostPacket{}));
    // Ends at 0xFFFFFC00, one step short of 2^32, and therefore still has a valid next address.
    EXPECT_TRUE(succeeded(plan_host_transfer(0, 0xFFFFF800, 1024, 1024, counting)));
}

// A Long limit below 64 rounds every Long chunk down to nothing. The loop refuses exactly
// there, as the header builders refuse a 0-byte packet, and cuts every transfer that never
// reaches a Long chunk as it would with any other limit.
TEST(HostTransferTest, LongLimitBelow64RefusesOnlyWhereALongChunkIsDue) {
    // Binds tile 0 and forwards the rest, so the shared loop builds the same headers as
    // plan_host_to_tile(0, ...) and whole plans can be compared.
    const auto to_tile = [](std::uint32_t t, std::uint32_t h, std::uint32_t b) {
        return host_to_tile_packet(0, t, h, b);
    };
    // 128 bytes at host offset 2620 (28 past a 32-byte step) never reach 64-byte alignment:
    // four 32-byte Short chunks, the same plan as with the usual limit.
    const Result<std::vector<HostTransferChunk>> usual = plan_host_to_tile(0, 0x50000, 2620, 128);
    ASSERT_TRUE(succeeded(usual));
    ASSERT_EQ(usual->size(), 4U);
    // Each of these limits rounds down to 0. As no Long chunk falls due in this transfer, the
    // limit is never consulted in a way that shows, and the plans must match the usual one,
    // headers included.
    for (const std::uint32_t limit : {0U, 1U, 32U, 63U}) {
        EXPECT_EQ(plan_host_transfer(0x50000, 2620, 128, limit, to_tile), usual) << "limit " << limit;
    }
    // Records the sizes the loop asks headers for. The list is shared by the calls below and never
    // cleared, so their order matters: it must be empty after the first refusal and hold just 32
    // after the second.
    std::vector<std::uint32_t> asked;
    const auto recording = [&asked](std::uint32_t, std::uint32_t, std::uint32_t count) -> Result<HostPacketHeader> {
        asked.push_back(count);
        return HostPacketHeader{0, 0};
    };
    // A Long chunk due at once: refused before any header is asked for.
    EXPECT_TRUE(failed_with(plan_host_transfer(0, 0, 4096, 63, recording), E::HostPacket{}));
    EXPECT_TRUE(asked.empty());
    // Offset 32: one 32-byte Short chunk reaches alignment with 96 bytes left, and the Long
    // chunk due there is refused; the chunk before it was cut as usual.
    EXPECT_TRUE(failed_with(plan_host_transfer(0, 32, 128, 32, recording), E::HostPacket{}));
    EXPECT_EQ(asked, std::vector<std::uint32_t>{32});
    // An earlier chunk's own refusal comes first.
    const auto refusing = [](std::uint32_t, std::uint32_t, std::uint32_t) -> Result<HostPacketHeader> {
        return std::unexpected(ExchangeError(E::Address{7}));
    };
    // Same transfer and limit as the check before it, but now the builder fails on the 32-byte
    // chunk. Its error wins because the loop reaches that chunk before the Long one.
    EXPECT_TRUE(failed_with(plan_host_transfer(0, 32, 128, 32, refusing), E::Address{7}));
    // Fewer than 64 bytes left at an aligned offset is a Short chunk, never a Long one.
    const Result<std::vector<HostTransferChunk>> short_tail = plan_host_transfer(0, 64, 60, 0, recording);
    // Succeeds even with a limit of 0, since 60 bytes at offset 64 form a Short chunk and leave
    // nothing for a Long one.
    ASSERT_TRUE(succeeded(short_tail));
    EXPECT_EQ(short_tail->size(), 1U);
}

// The two planners cut runs of full chunks a page at a time; they must give exactly what
// the chunk-by-chunk loop gives with the same header builder, refusals included.
TEST(HostTransferTest, PlannersAgreeWithTheChunkByChunkLoop) {
    // Offsets chosen around the places where the cutting changes: unaligned starts, the 64-byte
    // step, both sides of a page end, and the last pages below 2^32, where many transfers must be
    // refused.
    const std::array<std::uint32_t, 14> hosts{0,     4,      32,     60,         64,         0xF80,      0xFC0,
                                              0xFFC, 0x1000, 0x1040, 0xFFFFE000, 0xFFFFEFC0, 0xFFFFF000, 0xFFFFFFC0};
    // Sizes sit on and next to the limits: 60 and 64 for the class, 252 and 256, 1020 to 1028, and
    // then one page, two pages plus a word, and five pages, so that page-sized runs really occur.
    const std::array<std::uint32_t, 12> sizes{4, 60, 64, 68, 252, 256, 1020, 1024, 1028, 4096, 8196, 20480};
    // Addresses 0 and 0x40000 lie below the host window and 0x53000 has one page left in it, so
    // the host-to-tile planner is also compared on refusals, both at once and partway through.
    const std::array<std::uint32_t, 5> tile_addresses{0, 0x40000, 0xFFFFE000, 0x50000, 0x53000};
    for (const std::uint32_t host : hosts) {
        for (const std::uint32_t bytes : sizes) {
            for (const std::uint32_t tile_address : tile_addresses) {
                // Ignores the tile address because a tile-to-host header does not carry one. Tile
                // 260 must match the one given to the planner, or the headers would differ.
                const auto to_host = [](std::uint32_t, std::uint32_t h, std::uint32_t b) {
                    return tile_to_host_packet(260, h, b);
                };
                // Compares complete results, so a refused transfer must be refused by both sides
                // with the same error. The stream switches to hex to match how the inputs are
                // written.
                EXPECT_EQ(plan_tile_to_host(260, tile_address, host, bytes),
                          plan_host_transfer(tile_address, host, bytes, TILE_TO_HOST_MAX_BYTES, to_host))
                    << std::hex << tile_address << ' ' << host << ' ' << bytes;
                const auto to_tile = [](std::uint32_t t, std::uint32_t h, std::uint32_t b) {
                    return host_to_tile_packet(260, t, h, b);
                };
                EXPECT_EQ(plan_host_to_tile(260, tile_address, host, bytes),
                          plan_host_transfer(tile_address, host, bytes, HOST_TO_TILE_MAX_BYTES, to_tile))
                    << std::hex << tile_address << ' ' << host << ' ' << bytes;
            }
        }
    }
    // A run of full chunks that would start past the host window is refused.
    EXPECT_TRUE(failed_with(plan_host_to_tile(0, 0x53000, 0, 8192), E::HostPacket{}));
}

// Guards the reservation as well as the plan. 0x10000000 / 256 is 1048576 chunks, where repeated
// growth of the vector would mean copying large blocks.
TEST(HostTransferTest, LargeTransferIsReservedOnceAtItsFinalSize) {
    // 256 MiB from an aligned offset: 16 chunks of 256 bytes per page.
    const Result<std::vector<HostTransferChunk>> plan = plan_tile_to_host(0, 0, 0, 0x10000000);
    ASSERT_TRUE(succeeded(plan));
    EXPECT_EQ(plan->size(), 0x10000000U / 256);
    // Equal capacity and size shows that the final count was worked out before the chunks were
    // added. Growing step by step would normally leave spare room.
    EXPECT_EQ(plan->capacity(), plan->size());
    EXPECT_EQ(plan->back().host_offset + plan->back().bytes, 0x10000000U);
}

// ---------------------------------------------------------------------------
// Wrappers
// ---------------------------------------------------------------------------

const Words eight_word_target{0x19800001, 0x438080A6, 0x782A02C3, 0x79EA0243,
                              0x40A00001, 0x782A02D3, 0x41800000, 0x43A00000};

// The frame opens with 0x19800000 | mux, so tiles 4 and 260 both start with 0x19800604. The third
// word depends on the kind of operation: 0x4180000F for an xreq, 0x41800007 for a target, or
// whatever the general wrapper is given.
TEST(HostWrapTest, FramesForXreqAndTarget) {
    EXPECT_EQ(wrap_host_xreq_operation(4, Words{0x782A0243, 0x43A00000}),
              Result<Words>(Words{0x19800604, 0x438080A0, 0x4180000F, 0x782A0243, 0x41800007, 0x19800640, 0x438080A0,
                                  0x43A00000}));
    const Result<Words> target = wrap_host_target_operation(260, eight_word_target);
    ASSERT_TRUE(succeeded(target));
    Words expected{0x19800604, 0x438080A0, 0x41800007};
    // The last word of the operation is left out here and added again after the three closing
    // words, because the return has to remain the final instruction of the framed program.
    expected.insert(expected.end(), eight_word_target.begin(), eight_word_target.end() - 1);
    expected.insert(expected.end(), {0x41800007, 0x19800640, 0x438080A0, 0x43A00000});
    EXPECT_EQ(*target, expected);
    EXPECT_EQ(
        wrap_host_operation(0, Words{RETURN_WORD}, 0x12345678),
        Result<Words>(Words{0x19800600, 0x438080A0, 0x12345678, 0x41800007, 0x19800640, 0x438080A0, RETURN_WORD}));
}

// The wrapper splits the local operation after its second word and inserts a send for the request
// packet there: 0x782A02C3 for address 0x50160. The remaining body follows, then the closing words
// and the return, so 5 words grow to 12.
TEST(HostWrapTest, CombinedFrame) {
    const Words local{0x19800010, 0x438080A6, 0x782A02D3, 0x41800000, 0x43A00000};
    const Words expected{0x19800600, 0x438080A0, 0x4180000F, 0x19800010, 0x438080A6, 0x782A02C3,
                         0x782A02D3, 0x41800000, 0x41800007, 0x19800640, 0x438080A0, 0x43A00000};
    EXPECT_EQ(wrap_combined_host_operation(0, local, 0x50160), Result<Words>(expected));
    Words nine = expected;
    // Only the first word depends on the tile, as it holds the mux: 0x609 for tile 9.
    nine[0] = 0x19800609;
    EXPECT_EQ(wrap_combined_host_operation(9, local, 0x50160), Result<Words>(nine));
    // Two body words are the least the wrapper accepts. It adds three opening words, one send,
    // three closing words and the return, 8 in all.
    EXPECT_EQ(wrap_combined_host_operation(0, Words{1, 2, RETURN_WORD}, 0)->size(), 2U + 8U);
}

struct WrapErrorCase {
    std::string_view what;
    Result<Words> result;
    E error;
};

// Rows with two faults at once pin down which check runs first. For the combined wrapper the order
// is return word, prefix and packet alignment, tile, then the range of the send address, so tile
// 4096 with packet 0x100000 reports the tile.
TEST(HostWrapTest, ErrorsInOrder) {
    const E target_return = E::Schedule{messages::HOST_TARGET_OPERATION_RETURN};
    const E local_return = E::Schedule{messages::LOCAL_HOST_OPERATION_RETURN};
    const E prefix = E::Schedule{messages::LOCAL_HOST_OPERATION_PREFIX};
    const Words ends_in_sync{0x782A0243, 0x41800000};
    const Words only_return{RETURN_WORD};
    const Words local{0x19800010, 0x438080A6, 0x782A02D3, 0x41800000, 0x43A00000};
    const std::vector<WrapErrorCase> cases{
        {"empty xreq", wrap_host_xreq_operation(4, Words{}), target_return},
        {"xreq without return, bad tile", wrap_host_xreq_operation(4096, ends_in_sync), target_return},
        {"target without return", wrap_host_target_operation(0, ends_in_sync), target_return},
        {"xreq on a bad tile", wrap_host_xreq_operation(4096, only_return), E::HostPacket{}},
        {"target on a bad tile", wrap_host_target_operation(5000, only_return), E::HostPacket{}},
        {"combined empty", wrap_combined_host_operation(0, Words{}, 0x50160), local_return},
        {"combined without return, bad tile", wrap_combined_host_operation(4096, ends_in_sync, 0x50160), local_return},
        {"combined with only the return word", wrap_combined_host_operation(0, only_return, 0x50160), prefix},
        {"combined with one body word", wrap_combined_host_operation(0, Words{1, RETURN_WORD}, 0x50160), prefix},
        {"combined, packet not a multiple of 8", wrap_combined_host_operation(0, local, 0x50164), prefix},
        {"combined, prefix before tile", wrap_combined_host_operation(4096, local, 0x50164), prefix},
        {"combined on a bad tile", wrap_combined_host_operation(4096, local, 0x100000), E::HostPacket{}},
        {"combined past the send range", wrap_combined_host_operation(0, local, 0x100000),
         E::Schedule{messages::SEND_INSTRUCTION_OPERAND}},
    };
    for (const WrapErrorCase& c : cases) {
        EXPECT_TRUE(failed_with(c.result, c.error)) << c.what;
    }
}

// The words are appended in place and whatever the vector already holds is kept. They are the same
// three that the wrappers put before the return, but no return is added here, so the caller has to
// supply it.
TEST(HostWrapTest, LocalHostCompletion) {
    Words empty;
    append_local_host_completion(empty);
    EXPECT_EQ(empty, (Words{0x41800007, 0x19800640, 0x438080A0}));
    Words some{1, 2};
    append_local_host_completion(some);
    EXPECT_EQ(some, (Words{1, 2, 0x41800007, 0x19800640, 0x438080A0}));
}

// ---------------------------------------------------------------------------
// Target programs
// ---------------------------------------------------------------------------

TEST(HostTargetTest, ReferencePrograms) {
    // The packet words are the data header followed by the zero-byte read header for the command
    // address. Tiles 260 and 2 share the same instructions, since only the headers name the tile:
    // 260 << 15 is 0x00820000, seen in both 0xA0820000 and 0xCC82020C.
    EXPECT_EQ(assemble_tile_to_host_target_program(260, 0x50120, 64, 64, 0x50160, 0x50180),
              Result<TileToHostProgram>(TileToHostProgram{eight_word_target, {0xA0820000, 0x11, 0xCC82020C, 0}}));
    EXPECT_EQ(assemble_tile_to_host_target_program(2, 0x50120, 64, 64, 0x50160, 0x501A0),
              Result<TileToHostProgram>(TileToHostProgram{eight_word_target, {0xA0010000, 0x11, 0xCC01020D, 0}}));
    // This direction has no closing read packet, so a single chunk needs just two packet words.
    // Moving the packets from 0x50160 to 0x50170 changes the send from 0x782A02C3 to 0x782A02E3,
    // 0x10 for each 8-byte header.
    EXPECT_EQ(assemble_host_to_tile_target_program(260, 0x50120, 64, 64, 0x50170),
              Result<TileToHostProgram>(TileToHostProgram{{0x19800010, 0x438080A6, 0x782A02E3, 0x41800000, 0x43A00000},
                                                          {0xEC820209, 0x00000011}}));
    EXPECT_EQ(assemble_host_to_tile_target_program(2, 0x50120, 64, 64, 0x50160),
              Result<TileToHostProgram>(TileToHostProgram{{0x19800010, 0x438080A6, 0x782A02C3, 0x41800000, 0x43A00000},
                                                          {0xEC010209, 0x00000011}}));
}

// 4032 bytes remain in the first page: three chunks of 1024, one of 960, and 64 bytes on the next
// page. The fourth header shows 3136 / 64 = 0x31 with length 960 / 64 = 15, hence 0x31F. Apart
// from the last, the headers have bits 27 and 26 cleared, so 0xEC becomes 0xE0.
TEST(HostTargetTest, FiveChunkHostToTileStream) {
    const Result<TileToHostProgram> program = assemble_host_to_tile_target_program(63, 0x50000, 64, 4096, 0x54000);
    ASSERT_TRUE(succeeded(program));
    EXPECT_EQ(program->instructions, (Words{0x19800400, 0x438080A6, 0x782A8003, 0x70200003, 0x70200003, 0x70200003,
                                            0x70200003, 0x41800000, 0x43A00000}));
    EXPECT_EQ(program->packet_words, (Words{0xE01F8200, 0x80000010, 0xE01F8220, 0x80000110, 0xE01F8240, 0x80000210,
                                            0xE01F8260, 0x8000031F, 0xEC1F827E, 0x80000401}));
}

TEST(HostTargetTest, HighTilesLoseRouteBit26WithTheStreamEndBits) {
    const Result<TileToHostProgram> program = assemble_host_to_tile_target_program(4095, 0x50000, 0, 2048, 0x50800);
    ASSERT_TRUE(succeeded(program));
    // Two chunks of 1024 bytes with two words each, so indexes 0 and 2 are the first words of the
    // two headers.
    ASSERT_EQ(program->packet_words.size(), 4U);
    EXPECT_EQ(program->packet_words[0], 0xE3FF8200U) << "bits 27 and 26 cleared, route bit 26 with them";
    EXPECT_EQ(program->packet_words[2], 0xEFFF8220U) << "the last header keeps them";
}

// Eight chunks of 256 bytes, each sent as a header followed by its data, and after them the
// closing read header.
TEST(HostTargetTest, EightChunkTileToHostProgram) {
    const Result<TileToHostProgram> program =
        assemble_tile_to_host_target_program(2, 0x52000, 64, 2048, 0x50160, 0x501A0);
    ASSERT_TRUE(succeeded(program));
    Words expected{0x19800001, 0x438080A6};
    for (std::uint32_t i = 0; i < 8; ++i) {
        // Headers lie 8 bytes apart, and the send takes its address in words, hence the division
        // by 4. The data word grows by 0x200 per chunk as the source moves on by 256 bytes.
        expected.push_back(*encode_send(1, 3, (0x50160 + 8 * i) / 4));
        expected.push_back(0x7FEA4003 + 0x200 * i);
    }
    expected.insert(expected.end(), {0x40A00001, 0x782A0343, 0x41800000, 0x43A00000});
    EXPECT_EQ(program->instructions, expected);
    // Eight data headers of two words plus the closing one make 18, so the read header is at
    // indexes 16 and 17. Its own address is 0x50160 + 64 = 0x501A0, which gives the send
    // 0x782A0343 expected above.
    ASSERT_EQ(program->packet_words.size(), 18U);
    EXPECT_EQ(program->packet_words[16], 0xCC01020DU);
    EXPECT_EQ(program->packet_words[17], 0U);
}

struct TargetErrorCase {
    std::string_view what;
    Result<TileToHostProgram> result;
    E error;
};

// The row with command address 0x54000 and packets at 0x100000 fixes the order: the command
// address is refused before the out-of-range send is encoded. With one chunk the closing header
// follows 8 bytes after the first, so packets at 0xFFFFFFF8 would put it at 2^32.
TEST(HostTargetTest, ErrorsInOrder) {
    const E send_range = E::Schedule{messages::SEND_INSTRUCTION_OPERAND};
    const std::vector<TargetErrorCase> cases{
        {"h2d planner first", assemble_host_to_tile_target_program(0, 0x50004, 0, 4, 0x50164), E::HostPacket{}},
        {"h2d packet alignment", assemble_host_to_tile_target_program(0, 0x50000, 0, 4, 0x50164), E::HostPacket{}},
        {"h2d packet past the send range", assemble_host_to_tile_target_program(0, 0x50000, 0, 4, 0x100000),
         send_range},
        {"d2h planner first", assemble_tile_to_host_target_program(0, 0x50000, 0, 0, 0x50164, 0), E::HostPacket{}},
        {"d2h packet alignment", assemble_tile_to_host_target_program(0, 0x50000, 0, 4, 0x50164, 0x4FFE0),
         E::HostPacket{}},
        {"d2h close address past 2^32", assemble_tile_to_host_target_program(0, 0x50000, 0, 4, 0xFFFFFFF8, 0x4FFE0),
         E::HostPacket{}},
        {"d2h command address", assemble_tile_to_host_target_program(0, 0x50000, 0, 4, 0x50160, 0x4FFE0),
         E::HostPacket{}},
        {"d2h command address before encodings",
         assemble_tile_to_host_target_program(0, 0x50000, 0, 4, 0x100000, 0x54000), E::HostPacket{}},
        {"d2h packet past the send range", assemble_tile_to_host_target_program(0, 0x50000, 0, 4, 0x100000, 0x50000),
         send_range},
        {"d2h source past the send range", assemble_tile_to_host_target_program(0, 0x100000, 0, 4, 0x50160, 0x50000),
         send_range},
    };
    for (const TargetErrorCase& c : cases) {
        EXPECT_TRUE(failed_with(c.result, c.error)) << c.what;
    }
}

// Calls the instruction step alone, with the closing packet address given by the caller. For one
// chunk, 0x50168 is where the full assembler places it too, so the same eight words must come out.
TEST(HostTargetTest, TileToHostInstructionsOnTheirOwn) {
    const std::vector<HostTransferChunk> chunks = *plan_tile_to_host(2, 0x50120, 64, 64);
    EXPECT_EQ(tile_to_host_target_instructions(chunks, 0x50160, 0x50168), Result<Words>(eight_word_target));
    EXPECT_TRUE(failed_with(tile_to_host_target_instructions({}, 0x50160, 0x50168), E::HostPacket{}));
    EXPECT_TRUE(failed_with(tile_to_host_target_instructions(chunks, 0x50164, 0x50168), E::HostPacket{}));
    EXPECT_TRUE(failed_with(tile_to_host_target_instructions(chunks, 0x50160, 0x100000),
                            E::Schedule{messages::SEND_INSTRUCTION_OPERAND}));
    // Chunks no planner makes: too small, not whole words, too large.
    for (const std::uint32_t bytes : {0U, 2U, 6U}) {
        // Made by hand because the planners never produce such sizes. The header is left as zeros,
        // since the refusal comes from the byte count.
        const std::array<HostTransferChunk, 1> odd{{{{0, 0}, 0x50000, 0, bytes}}};
        EXPECT_TRUE(failed_with(tile_to_host_target_instructions(odd, 0x50160, 0x50168), E::HostPacket{})) << bytes;
    }
    // 260 bytes are 65 whole words, so the chunk passes the size check that refuses the others. It
    // fails later, when the data send is encoded, and so reports a different error.
    const std::array<HostTransferChunk, 1> large{{{{0, 0}, 0x50000, 0, 260}}};
    EXPECT_TRUE(failed_with(tile_to_host_target_instructions(large, 0x50160, 0x50168),
                            E::Schedule{messages::SEND_INSTRUCTION_OPERAND}));
}

// ---------------------------------------------------------------------------
// Request programs
// ---------------------------------------------------------------------------

TEST(HostRequestTest, BitmapIndexes) {
    // The rows fit index = 2 * (tile / 64) + bit 1 of the tile. Tile 738 is 11 * 64 + 34 and has
    // bit 1 set, so its index is 23. The first word holds indexes 0 to 23 and the second continues
    // from 24: tile 1471 has index 45 and sets bit 21, 0x200000.
    const std::array<std::pair<std::uint16_t, Words>, 9> cases{{
        {0, {0x1, 0}},
        {31, {0x2, 0}},
        {81, {0x4, 0}},
        {260, {0x100, 0}},
        {738, {0x800000, 0}},     // index 23: the last bit of the first word
        {768, {0, 0x1}},          // index 24
        {1471, {0, 0x200000}},    // index 45
        {1791, {0, 0x80000000}},  // index 55
        {1790, {0, 0x80000000}},  // the same row and lane
    }};
    for (const auto& [tile, words] : cases) {
        const Result<TileToHostProgram> program = assemble_host_xreq_program(tile, 0x50120);
        ASSERT_TRUE(succeeded(program)) << tile;
        EXPECT_EQ(program->packet_words, words) << tile;
        // The instructions do not depend on the tile, only on where the packet lies. The choice of
        // target is carried wholly by the two bitmap words.
        EXPECT_EQ(program->instructions, (Words{0x782A0243, 0x43A00000})) << tile;
    }
}

// A target without a bitmap bit is reported before the packet address is encoded, so the list
// holding 1792 fails with HostPacket even at 0x100000. With a valid tile the same address gives
// the send error instead.
TEST(HostRequestTest, XreqErrorsInOrder) {
    const std::array<std::uint16_t, 0> none{};
    const std::array<std::uint16_t, 3> with_high{31, 1792, 4096};
    const std::array<std::uint16_t, 2> too_high{31, 4096};
    const std::array<std::uint16_t, 1> one{31};
    EXPECT_TRUE(failed_with(assemble_host_xreq_program_for_targets(none, 0x50124), E::HostPacket{}));
    EXPECT_TRUE(failed_with(assemble_host_xreq_program_for_targets(one, 0x50124), E::HostPacket{}));
    EXPECT_TRUE(failed_with(assemble_host_xreq_program_for_targets(too_high, 0x50120), E::HostPacket{}));
    // Tiles from 1792 on have no endpoint bit and are refused.
    EXPECT_TRUE(failed_with(assemble_host_xreq_program_for_targets(with_high, 0x100000), E::HostPacket{}));
    EXPECT_TRUE(failed_with(assemble_host_xreq_program(1792, 0x50120), E::HostPacket{}));
    EXPECT_TRUE(failed_with(assemble_host_xreq_program(31, 0x100000), E::Schedule{messages::SEND_INSTRUCTION_OPERAND}));
}

// Order and repeats have no effect, as bits are combined with OR. Tiles 31 and 81 give 0x2 | 0x4 =
// 0x6 in the first word, 768 and 1471 give 0x1 | 0x200000 in the second.
TEST(HostRequestTest, XreqBitmapIsTheUnionOfItsTargets) {
    const std::array<std::uint16_t, 6> targets{1471, 31, 81, 768, 31, 1471};
    const Result<TileToHostProgram> program = assemble_host_xreq_program_for_targets(targets, 0x50120);
    ASSERT_TRUE(succeeded(program));
    EXPECT_EQ(program->packet_words, (Words{0x6, 0x200001}));
}

// Joins a request for tile 0 and a four-byte read into one framed program. The packet words are
// the bitmap {1, 0} and then the read header, whose second word is 4096 / 4 = 0x400 shifted left
// by 4 plus a length of one word: 0x4001.
TEST(HostRequestTest, CommandRead) {
    EXPECT_EQ(assemble_host_command_read_program(0x50160, 0x50180, 4096),
              Result<TileToHostProgram>(TileToHostProgram{
                  {0x19800600, 0x438080A0, 0x4180000F, 0x19800001, 0x438080A6, 0x782A02C3, 0x782A02D3, 0x41800000,
                   0x41800007, 0x19800640, 0x438080A0, 0x41800003, 0x40A00048, 0x780A0303, 0x43A00000},
                  {0x00000001, 0x00000000, 0xCC00020C, 0x00004001}}));
    // Highest packet address that works: the bitmap is at 0xFFFF0 and the read header 8 bytes
    // later at 0xFFFF8, both within reach of a send. Starting at 0xFFFF8, as in the last check,
    // moves the header to 0x100000 and out of range.
    EXPECT_TRUE(succeeded(assemble_host_command_read_program(0xFFFF0, 0x50180, 0)));
    EXPECT_TRUE(failed_with(assemble_host_command_read_program(0x50164, 0x50184, 0), E::HostPacket{}));
    EXPECT_TRUE(failed_with(assemble_host_command_read_program(0x50160, 0x50184, 0), E::HostPacket{}));
    EXPECT_TRUE(failed_with(assemble_host_command_read_program(0x50160, 0x54000, 0), E::HostPacket{}));
    // The read is a Short packet, so its host offset is bound by the Short limit and 0x20000000 is
    // the first offset refused.
    EXPECT_TRUE(failed_with(assemble_host_command_read_program(0x50160, 0x50180, 0x20000000), E::HostPacket{}));
    EXPECT_TRUE(failed_with(assemble_host_command_read_program(0xFFFF8, 0x50180, 0),
                            E::Schedule{messages::SEND_INSTRUCTION_OPERAND}));
}

}  // namespace
}  // namespace vandrel
