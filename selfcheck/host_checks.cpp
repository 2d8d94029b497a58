/*
 * Checks the host side: packet headers, the split of a transfer into chunks, the programs a tile
 * runs to send to or receive from the host, and the request programs and frames around them.
 * Expected packets and instructions are either fixed words or rebuilt with the single-packet
 * functions, so that the grouped programs are measured against the planner's own chunk list.
 * Helpers pick the sends out of a program, and their address fields show which tile memory each
 * one reads. The last case follows one tile through all the stages, from its request to the
 * wrapped transfer.
 */
#include <algorithm>
#include <numeric>
#include <vector>

#include "cases.hpp"
#include "check_support.hpp"
#include "vandrel/host.hpp"

namespace vandrel::selfcheck {
namespace {

// Keeps program order, which the callers rely on when they index header, payload and closing sends
// by position.
std::vector<std::uint32_t> sends_of(const std::vector<std::uint32_t>& instructions) {
    std::vector<std::uint32_t> sends;
    std::copy_if(instructions.begin(), instructions.end(), std::back_inserter(sends), is_send);
    return sends;
}

bool contains(const std::vector<std::uint32_t>& words, std::uint32_t word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

std::vector<std::uint32_t> first_words(const std::vector<std::uint32_t>& words, std::size_t count) {
    // The count is clamped, so a list that is too short gives a shorter result and a failed
    // comparison, not a read past the end.
    return {words.begin(), words.begin() + static_cast<std::ptrdiff_t>(std::min(count, words.size()))};
}

std::vector<std::uint32_t> last_words(const std::vector<std::uint32_t>& words, std::size_t count) {
    // Clamped in the same way, so the start can't move in front of the first word.
    return {words.end() - static_cast<std::ptrdiff_t>(std::min(count, words.size())), words.end()};
}

using Words = std::vector<std::uint32_t>;

}  // namespace

void host_packets_match_recovered_sdk_vectors() {
    const Result<HostPacketHeader> tile_to_host = tile_to_host_packet(0, 64, 64);
    ASSERT_TRUE(succeeded(tile_to_host));
    ASSERT_EQ(*tile_to_host, (HostPacketHeader{0xA0000000, 0x00000011}));
    const Result<HostPacketHeader> host_to_tile = host_to_tile_packet(0, 0x50120, 64, 64);
    ASSERT_TRUE(succeeded(host_to_tile));
    // The low part of the first word is the tile address in 32-byte steps from 0x4C000: (0x50120 -
    // 0x4C000) / 32 = 0x209. The zero-byte read below follows the same rule, with 0x50180 giving
    // 0x20C.
    ASSERT_EQ(*host_to_tile, (HostPacketHeader{0xEC000209, 0x00000011}));
    const Result<HostPacketHeader> zero = zero_byte_read_packet(2, 0x50180);
    ASSERT_TRUE(succeeded(zero));
    ASSERT_EQ(*zero, (HostPacketHeader{0xCC01020C, 0x00000000}));
    const Result<HostPacketHeader> odd_tile = tile_to_host_packet(1409, 64, 64);
    ASSERT_TRUE(succeeded(odd_tile));
    // The tile number sits from bit 15 of the first word: 1409 << 15 is 0x2C08000. This odd tile
    // also sets the top bit of the second word, which the even tiles above leave clear.
    ASSERT_EQ(*odd_tile, (HostPacketHeader{0xA2C08000, 0x80000011}));
}

void host_packets_validate_both_size_classes() {
    ASSERT_TRUE(tile_to_host_packet(0, 4, 4).has_value()) << "smallest Short packet must build";
    ASSERT_TRUE(tile_to_host_packet(0, 1024, 1024).has_value()) << "largest Long packet must build";
    ASSERT_FALSE(tile_to_host_packet(0, 2, 4).has_value()) << "host offset not a multiple of 4 must fail";
    ASSERT_FALSE(tile_to_host_packet(0, 0, 0).has_value()) << "empty payload must fail";
    // 1028 is the next multiple of 4 after the 1024-byte limit, so only the size can be the reason
    // for the error.
    ASSERT_FALSE(tile_to_host_packet(0, 0, 1028).has_value()) << "payload above 1024 bytes must fail";
    // 0x50124 is 4 bytes off the 32-byte grid. 0x54000 in the next check is on the grid but gives
    // step 0x400, one more than ten bits can hold.
    ASSERT_FALSE(host_to_tile_packet(0, 0x50124, 64, 64).has_value()) << "tile address off the grid must fail";
    ASSERT_FALSE(host_to_tile_packet(0, 0x54000, 64, 64).has_value()) << "tile address past the window must fail";
    ASSERT_FALSE(tile_to_host_packet(4096, 0, 4).has_value()) << "physical tile above 4095 must fail";
}

void host_transfer_planner_covers_unaligned_and_large_ranges() {
    // The uint64_t start value sets the type of the running sum, which would otherwise be the type
    // of a plain literal.
    const auto total_bytes = [](const std::vector<HostTransferChunk>& chunks) {
        return std::accumulate(chunks.begin(), chunks.end(), std::uint64_t{0},
                               [](std::uint64_t sum, const HostTransferChunk& chunk) { return sum + chunk.bytes; });
    };
    // Compares the pages of the first and last byte. The minus one lets a chunk end exactly on a
    // page boundary; it also means that the chunk must not be empty.
    const auto within_one_page = [](const HostTransferChunk& chunk) {
        return chunk.host_offset / HOST_PAGE_BYTES == (chunk.host_offset + chunk.bytes - 1) / HOST_PAGE_BYTES;
    };

    const Result<std::vector<HostTransferChunk>> d2h = plan_tile_to_host(2, 0x60004, 4, 2200);
    ASSERT_TRUE(succeeded(d2h));
    ASSERT_FALSE(d2h->empty()) << "the plan has a first chunk";
    ASSERT_EQ(d2h->front().host_offset, 4U);
    // The right total, together with the contiguity check below, means that the chunks cover the
    // tile range with no gap and no overlap.
    ASSERT_EQ(total_bytes(*d2h), 2200U);
    for (const HostTransferChunk& chunk : *d2h) {
        ASSERT_LE(chunk.bytes, 1024U) << chunk;
    }
    for (std::size_t i = 1; i < d2h->size(); ++i) {
        ASSERT_EQ((*d2h)[i - 1].tile_address + (*d2h)[i - 1].bytes, (*d2h)[i].tile_address) << "chunk " << i;
    }
    for (const HostTransferChunk& chunk : *d2h) {
        ASSERT_TRUE(within_one_page(chunk)) << chunk;
    }

    const Result<std::vector<HostTransferChunk>> paged = plan_tile_to_host(0, 0x60000, 64, 4096);
    ASSERT_TRUE(succeeded(paged));
    ASSERT_EQ(total_bytes(*paged), 4096U);
    for (const HostTransferChunk& chunk : *paged) {
        ASSERT_TRUE(within_one_page(chunk)) << chunk;
    }

    const Result<std::vector<HostTransferChunk>> h2d = plan_host_to_tile(1409, 0x50000, 4, 100);
    ASSERT_TRUE(succeeded(h2d));
    std::vector<std::uint32_t> sizes;
    for (const HostTransferChunk& chunk : *h2d) {
        sizes.push_back(chunk.bytes);
    }
    // The 4 bytes left over after three steps of 32 join the last chunk as 36 and don't form a
    // fourth one. The chunks start at 0x50000, 0x50020 and 0x50040, so each start stays on the
    // 32-byte grid, and the end is 0x50064.
    ASSERT_EQ(sizes, (std::vector<std::uint32_t>{32, 32, 36}));
    ASSERT_FALSE(h2d->empty()) << "the plan has a last chunk";
    ASSERT_EQ(h2d->back().tile_address + 36, 0x50064U);
    ASSERT_FALSE(plan_host_to_tile(0, 0x50004, 0, 4).has_value()) << "a tile address off the 32-byte grid must fail";
}

void host_mux_uses_the_physical_tile_row_endpoint() {
    // The expected endpoints are all above 1471, the highest tile number, so a result can't be
    // confused with a tile.
    constexpr std::array<std::pair<std::uint16_t, std::uint32_t>, 3> cases{{{116, 1588}, {582, 1540}, {1173, 1557}}};
    for (const auto& [tile, mux] : cases) {
        const Result<std::uint32_t> found = host_mux_for_tile(tile);
        ASSERT_TRUE(succeeded(found)) << "tile " << tile;
        ASSERT_EQ(*found, mux) << "tile " << tile;
    }
}

void tile_to_host_target_preserves_packet_and_payload_addresses() {
    // The arguments after the tile are payload address, host offset, byte count, packet address
    // and the address named in the closing zero-byte read.
    const Result<TileToHostProgram> plan = assemble_tile_to_host_target_program(2, 0x50120, 64, 64, 0x50160, 0x501A0);
    ASSERT_TRUE(succeeded(plan));
    const Result<HostPacketHeader> header = tile_to_host_packet(2, 64, 64);
    ASSERT_TRUE(succeeded(header));
    const auto expected_header = host_packet_words(*header);
    ASSERT_EQ(first_words(plan->packet_words, 2), Words(expected_header.begin(), expected_header.end()));
    // Two words of header for the data, then two for the closing read.
    ASSERT_EQ(plan->packet_words.size(), 4U);
    const Words sends = sends_of(plan->instructions);
    ASSERT_EQ(sends.size(), 3U);
    // The sends go header, payload, closing packet. The closing packet follows the 8-byte header
    // in memory, so it is read from 0x50160 + 8 = 0x50168.
    ASSERT_EQ(send_address(sends[0]), 0x50160U);
    ASSERT_EQ(send_address(sends[1]), 0x50120U);
    ASSERT_EQ(send_address(sends[2]), 0x50168U);
    // 64 bytes are 16 words, and the payload has to leave in this one send.
    ASSERT_EQ(instruction_advance(sends[1]), 16U);
    ASSERT_EQ(plan->instructions.front(), setzi_m(8, 1));
    // The sends differ in their address, so searching by value finds the right instruction.
    const auto payload = std::find(plan->instructions.begin(), plan->instructions.end(), sends[1]);
    const auto close = std::find(plan->instructions.begin(), plan->instructions.end(), sends[2]);
    ASSERT_NE(payload, plan->instructions.end()) << "the payload send is an instruction";
    ASSERT_NE(close, plan->instructions.end()) << "the close send is an instruction";
    // Exactly one instruction, the delay checked below, stands between payload and closing send.
    // Moving either of them changes the timing of the stream.
    ASSERT_EQ(close - plan->instructions.begin(), payload - plan->instructions.begin() + 2);
    ASSERT_EQ(*(payload + 1), delay(1));
}

void tile_to_host_target_has_no_controller_xreq_or_sync_wrapper() {
    const Result<TileToHostProgram> target = assemble_tile_to_host_target_program(2, 0x50120, 64, 64, 0x50160, 0x501A0);
    ASSERT_TRUE(succeeded(target));
    ASSERT_EQ(target->packet_words.size(), 4U);
    const Result<HostPacketHeader> header = tile_to_host_packet(2, 64, 64);
    ASSERT_TRUE(succeeded(header));
    const auto expected_header = host_packet_words(*header);
    ASSERT_EQ(first_words(target->packet_words, 2), Words(expected_header.begin(), expected_header.end()));
    // A target program carries no host synchronisation of its own. The frame is added separately,
    // as wrap_host_target_operation does in the last case.
    ASSERT_FALSE(contains(target->instructions, SYNC_HOST_INSTRUCTION)) << "no SYNC_HOST_INSTRUCTION";
    ASSERT_FALSE(contains(target->instructions, SYNC_ALL_INSTRUCTION)) << "no SYNC_ALL_INSTRUCTION";
    ASSERT_GE(target->instructions.size(), 2U);
    ASSERT_EQ(target->instructions[target->instructions.size() - 2], END_SYNC_WORD);
}

void groups_multi_packet_tile_to_host_payloads() {
    const Result<std::vector<HostTransferChunk>> chunks = plan_tile_to_host(2, 0x52000, 64, 2048);
    ASSERT_TRUE(succeeded(chunks));
    // 2048 bytes in 8 equal chunks makes the limit 256 bytes, or 64 words, which is as much as one
    // send word can count.
    ASSERT_EQ(chunks->size(), 8U);
    for (const HostTransferChunk& chunk : *chunks) {
        ASSERT_EQ(chunk.bytes, TILE_TO_HOST_MAX_BYTES) << chunk;
    }
    const Result<TileToHostProgram> target =
        assemble_tile_to_host_target_program(2, 0x52000, 64, 2048, 0x50160, 0x501A0);
    ASSERT_TRUE(succeeded(target));
    // 8 chunks give 2 * 8 + 2 = 18 words: a header for each chunk and a single closing packet for
    // the whole group.
    ASSERT_EQ(target->packet_words.size(), 2 * chunks->size() + 2);
    // The value stays 1 for eight packets, the same as for one.
    ASSERT_EQ(target->instructions.front(), setzi_m(8, 1));
    const Words sends = sends_of(target->instructions);
    // Headers are at even positions and payloads at odd ones. The bound leaves out the closing
    // send at index 16, the last of 17.
    for (std::size_t i = 1; i + 1 < sends.size(); i += 2) {
        ASSERT_EQ(instruction_advance(sends[i]), TILE_TO_HOST_MAX_BYTES / 4) << "send " << i;
    }
    ASSERT_EQ(sends.size(), 2 * chunks->size() + 1);
}

void host_to_tile_target_preserves_packet_and_request_addresses() {
    const Result<TileToHostProgram> plan = assemble_host_to_tile_target_program(2, 0x50120, 64, 64, 0x50160);
    ASSERT_TRUE(succeeded(plan));
    const Result<HostPacketHeader> header = host_to_tile_packet(2, 0x50120, 64, 64);
    ASSERT_TRUE(succeeded(header));
    const auto expected_header = host_packet_words(*header);
    // Only the header is stored on the tile, with no closing packet, since the payload comes from
    // the host. That is also why the program has just one send.
    ASSERT_EQ(plan->packet_words, Words(expected_header.begin(), expected_header.end()));
    const Words sends = sends_of(plan->instructions);
    ASSERT_EQ(sends.size(), 1U);
    ASSERT_EQ(send_address(sends[0]), 0x50160U);
    ASSERT_GE(plan->instructions.size(), 2U);
    ASSERT_EQ(plan->instructions[plan->instructions.size() - 2], END_SYNC_WORD);
    ASSERT_FALSE(contains(plan->instructions, SYNC_HOST_INSTRUCTION)) << "no SYNC_HOST_INSTRUCTION";
    ASSERT_FALSE(contains(plan->instructions, SYNC_ALL_INSTRUCTION)) << "no SYNC_ALL_INSTRUCTION";
}

void groups_multi_packet_host_to_tile_as_one_stream_copy() {
    const Result<std::vector<HostTransferChunk>> chunks = plan_host_to_tile(63, 0x50000, 64, 4096);
    ASSERT_TRUE(succeeded(chunks));
    const Result<TileToHostProgram> plan = assemble_host_to_tile_target_program(63, 0x50000, 64, 4096, 0x54000);
    ASSERT_TRUE(succeeded(plan));
    ASSERT_EQ(plan->packet_words.size(), 2 * chunks->size());
    // Looks at the first word of every header but the last. Writing the bound as i + 2 avoids a
    // subtraction that would wrap for an empty list.
    for (std::size_t i = 0; i + 2 < plan->packet_words.size(); i += 2) {
        ASSERT_EQ(plan->packet_words[i] & HOST_TO_TILE_STREAM_END_BITS, 0U) << "header " << i / 2;
    }
    // The end bits may be set in the final header alone; set earlier, they would mark the stream
    // as finished before its last packet.
    ASSERT_EQ(plan->packet_words[plan->packet_words.size() - 2] & HOST_TO_TILE_STREAM_END_BITS,
              HOST_TO_TILE_STREAM_END_BITS);
    const auto continuations =
        std::count_if(plan->instructions.begin(), plan->instructions.end(),
                      [](std::uint32_t word) { return (word & LONG_OPCODE_MASK) == 0x70000000U; });
    // All headers leave as one stream: the first goes out in a normal send and each further one
    // adds a continuation word.
    ASSERT_EQ(static_cast<std::size_t>(continuations), chunks->size() - 1);
}

void host_xreq_combines_target_endpoint_bits() {
    constexpr std::array<std::uint16_t, 4> targets{31, 81, 768, 1471};
    const Result<TileToHostProgram> combined = assemble_host_xreq_program_for_targets(targets, 0x50120);
    ASSERT_TRUE(succeeded(combined));
    // The expected packet is the OR of the single ones. With the bitmaps listed in the last case
    // this comes to 0x00000006 and 0x00200001.
    Words expected{0, 0};
    for (const std::uint16_t target : targets) {
        const Result<TileToHostProgram> single = assemble_host_xreq_program(target, 0x50120);
        ASSERT_TRUE(succeeded(single)) << "target " << target;
        ASSERT_EQ(single->packet_words.size(), 2U) << "target " << target;
        expected[0] |= single->packet_words[0];
        expected[1] |= single->packet_words[1];
    }
    ASSERT_EQ(combined->packet_words, expected);
    const Result<TileToHostProgram> first = assemble_host_xreq_program(31, 0x50120);
    ASSERT_TRUE(succeeded(first));
    // The targets affect only the packet words, so the instructions must match those of any single
    // request from the same address.
    ASSERT_EQ(combined->instructions, first->instructions);
}

void host_command_read_encoder_preserves_recovered_packet_and_addresses() {
    const Result<TileToHostProgram> program = assemble_host_command_read_program(0x50160, 0x50180, 4096);
    ASSERT_TRUE(succeeded(program));
    // 0x20C in the third word is 0x50180 in 32-byte steps from 0x4C000, the same address that the
    // send near the end of the program reads.
    ASSERT_EQ(program->packet_words, (Words{0x00000001, 0x00000000, 0xCC00020C, 0x00004001}));
    ASSERT_GE(program->instructions.size(), 7U);
    ASSERT_EQ(send_address(program->instructions[5]), 0x50160U);
    // The second packet starts 8 bytes after the first, because a packet is two words long.
    ASSERT_EQ(send_address(program->instructions[6]), 0x50168U);
    ASSERT_EQ(send_address(program->instructions[program->instructions.size() - 2]), 0x50180U);
}

void target_operations_match_sdk_logical_tile_100_oracle() {
    const Result<HostHierarchy> hierarchy = host_hierarchy(260);
    ASSERT_TRUE(succeeded(hierarchy));
    ASSERT_EQ(hierarchy->xreq_physical_tile, 4U);

    const Result<TileToHostProgram> xreq = assemble_host_xreq_program(260, 0x50120);
    ASSERT_TRUE(succeeded(xreq));
    ASSERT_EQ(xreq->instructions, (Words{0x782A0243, 0x43A00000}));
    // The packet is a 64-bit map with the low word first, and tile 260 sets bit 8. In the table
    // below, tile 768 has bit 32, which is bit 0 of the second word, and 1471 has bit 53.
    ASSERT_EQ(xreq->packet_words, (Words{0x00000100, 0x00000000}));

    const Result<HostHierarchy> first_group = host_hierarchy(31);
    ASSERT_TRUE(succeeded(first_group));
    ASSERT_EQ(first_group->xreq_physical_tile, 29U);

    const std::array<std::pair<std::uint16_t, Words>, 4> bitmaps{{
        {31, {0x00000002, 0x00000000}},
        {81, {0x00000004, 0x00000000}},
        {768, {0x00000000, 0x00000001}},
        {1471, {0x00000000, 0x00200000}},
    }};
    for (const auto& [tile, words] : bitmaps) {
        const Result<TileToHostProgram> program = assemble_host_xreq_program(tile, 0x50120);
        ASSERT_TRUE(succeeded(program)) << "tile " << tile;
        ASSERT_EQ(program->packet_words, words) << "tile " << tile;
    }

    const Result<Words> wrapped_xreq = wrap_host_xreq_operation(hierarchy->xreq_physical_tile, xreq->instructions);
    ASSERT_TRUE(succeeded(wrapped_xreq));
    // The first word loads 0x600 plus the tile number, here 4, into register 8. The third word is
    // 0x4180000F for the requesting tile, while the frame of a plain target further down has
    // 0x41800007.
    ASSERT_EQ(first_words(*wrapped_xreq, 3), (Words{0x19800604, 0x438080A0, 0x4180000F}));

    const Result<TileToHostProgram> d2h = assemble_tile_to_host_target_program(260, 0x50120, 64, 64, 0x50160, 0x50180);
    ASSERT_TRUE(succeeded(d2h));
    // Reads as setup, header send from 0x50160, a payload send of 16 words from 0x50120, delay,
    // closing send from 0x50168, end of sync and return.
    ASSERT_EQ(d2h->instructions,
              (Words{0x19800001, 0x438080A6, 0x782A02C3, 0x79EA0243, 0x40A00001, 0x782A02D3, 0x41800000, 0x43A00000}));
    ASSERT_EQ(d2h->packet_words, (Words{0xA0820000, 0x00000011, 0xCC82020C, 0x00000000}));

    const Result<TileToHostProgram> h2d = assemble_host_to_tile_target_program(260, 0x50120, 64, 64, 0x50170);
    ASSERT_TRUE(succeeded(h2d));
    // The setup value is 16, the payload length in words (64 / 4), whereas the other direction
    // loads 1.
    ASSERT_EQ(h2d->instructions, (Words{0x19800010, 0x438080A6, 0x782A02E3, 0x41800000, 0x43A00000}));
    ASSERT_EQ(h2d->packet_words, (Words{0xEC820209, 0x00000011}));

    const Result<Words> wrapped = wrap_host_target_operation(260, d2h->instructions);
    ASSERT_TRUE(succeeded(wrapped));
    ASSERT_EQ(first_words(*wrapped, 3), (Words{0x19800604, 0x438080A0, 0x41800007}));
    ASSERT_EQ(last_words(*wrapped, 4), (Words{0x41800007, 0x19800640, 0x438080A0, 0x43A00000}));

    // The packet is placed at 0x50168 to leave room for the two request words at 0x50160, which
    // the combined frame sends itself.
    const Result<TileToHostProgram> local = assemble_host_to_tile_target_program(0, 0x50120, 64, 64, 0x50168);
    ASSERT_TRUE(succeeded(local));
    const Result<Words> wrapped_local = wrap_combined_host_operation(0, local->instructions, 0x50160);
    ASSERT_TRUE(succeeded(wrapped_local));
    ASSERT_EQ(first_words(*wrapped_local, 3), (Words{0x19800600, 0x438080A0, 0x4180000F}));
    // Only the first word is checked here, so the program built for tile 0 can be reused: tile 9
    // changes 0x600 to 0x609.
    const Result<Words> wrapped_tile_nine = wrap_combined_host_operation(9, local->instructions, 0x50160);
    ASSERT_TRUE(succeeded(wrapped_tile_nine));
    ASSERT_FALSE(wrapped_tile_nine->empty()) << "the frame holds words";
    ASSERT_EQ(wrapped_tile_nine->front(), 0x19800609U);
    // Makes sure that index 5 exists before the send there is read.
    ASSERT_GT(wrapped_local->size(), 5U);
    ASSERT_EQ(send_address((*wrapped_local)[5]), 0x50160U);
}

}  // namespace vandrel::selfcheck
