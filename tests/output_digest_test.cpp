// Digests of the planners' words over large fixed input sets. The values were taken from
// the straightforward implementation; any change of a single output word (or of which
// inputs are refused, and with what) changes a digest. Guards rewrites for speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "vandrel/exchange.hpp"
#include "vandrel/host.hpp"

namespace vandrel {
namespace {

// FNV-1a over 32-bit values.
class Digest {
public:
    // Feeds the value in byte by byte, lowest byte first, so the digest does not depend on the
    // byte order of the machine. A zero still changes the hash through the multiplications, which
    // wrap modulo 2^64 by design.
    void add(std::uint32_t value) {
        for (unsigned shift = 0; shift < 32; shift += 8) {
            hash_ = (hash_ ^ ((value >> shift) & 0xFFU)) * 0x100000001B3ULL;
        }
    }
    // The length goes in first, so the same words split differently between two spans give
    // different digests: {1, 2}, {3} is not {1}, {2, 3}.
    void add(std::span<const std::uint32_t> words) {
        add(static_cast<std::uint32_t>(words.size()));
        for (const std::uint32_t word : words) {
            add(word);
        }
    }
    // A marker word, the kind and the full message text are folded in, so rewording an error
    // message changes the digests too. Going through unsigned char keeps the values equal whether
    // or not plain char is signed.
    void add(const ExchangeError& error) {
        add(0xEEEEEEEEU);
        add(static_cast<std::uint32_t>(error.kind()));
        for (const char c : to_string(error)) {
            add(static_cast<std::uint32_t>(static_cast<unsigned char>(c)));
        }
    }
    template <class T, class AddValue>
    void add(const Result<T>& result, AddValue&& add_value) {
        // A refusal is folded in as an error instead of being skipped, so an input that moves from
        // accepted to refused changes the digest.
        if (result) {
            add_value(*result);
        } else {
            add(result.error());
        }
    }
    [[nodiscard]] std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xCBF29CE484222325ULL;
};

// A fixed pseudo-random sequence.
class Sequence {
public:
    // Returns the top 31 bits of the state, because the low bits of a generator modulo 2^64 repeat
    // after short periods. Results are therefore below 2^31. Each call shifts all later inputs, so
    // adding, dropping or reordering a draw changes the expected digest even when the planners are
    // unchanged.
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33U);
    }

private:
    // Each test makes its own Sequence and starts from this same state, so its digest does not
    // depend on which other tests run.
    std::uint64_t state_ = 42;
};

// Built on first use and then shared by the tests in this file.
const Topology& c600() {
    static const Topology topology = Topology::c600();
    return topology;
}

TEST(OutputDigestTest, PointToPoint) {
    Digest digest;
    Sequence sequence;
    for (int index = 0; index < 200000; ++index) {
        // Tile numbers run up to 1479, beyond the 0 to 1471 used by the builder test below, and
        // nothing keeps sender and receiver apart. The count can be zero.
        const auto sender = static_cast<std::uint16_t>(sequence.next() % 1480);
        const auto receiver = static_cast<std::uint16_t>(sequence.next() % 1480);
        const std::uint32_t count = sequence.next() % 4160;
        digest.add(c600().point_to_point(sender, receiver, count), [&](const Plan& plan) {
            digest.add(plan.sender);
            digest.add(plan.receiver);
        });
    }
    EXPECT_EQ(digest.value(), 16344908028678318661ULL);
}

TEST(OutputDigestTest, Multicast) {
    Digest digest;
    Sequence sequence;
    std::vector<std::uint16_t> receivers;
    for (int index = 0; index < 3000; ++index) {
        const auto sender = static_cast<std::uint16_t>(sequence.next() % 1475);
        // Every hundredth list is long, with 1400 to 1479 entries, and the others hold 1 to 40.
        // Both branches draw exactly once.
        const std::uint32_t size = index % 100 == 0 ? 1400 + sequence.next() % 80 : 1 + sequence.next() % 40;
        receivers.clear();
        for (std::uint32_t slot = 0; slot < size; ++slot) {
            receivers.push_back(static_cast<std::uint16_t>(sequence.next() % 1474));
        }
        if (index % 3 != 0) {
            // Mostly distinct receivers, so that most plans succeed.
            std::ranges::sort(receivers);
            // unique only drops equal neighbours, which is why the list is sorted first, and it
            // returns the leftover tail for erase. Every third list skips this and keeps its
            // random order and any duplicates.
            const auto [first, last] = std::ranges::unique(receivers);
            receivers.erase(first, last);
            std::erase(receivers, sender);
        }
        const std::uint32_t count = 1 + sequence.next() % 4150;
        const std::uint32_t offset = sequence.next() % 4200;
        digest.add(c600().multicast(sender, receivers, count, offset), [&](const MulticastPlan& plan) {
            digest.add(plan.sender);
            for (const ExchangeRow& row : plan.receivers) {
                digest.add(row);
            }
        });
    }
    EXPECT_EQ(digest.value(), 13254774205720422758ULL);
}

TEST(OutputDigestTest, HostPlans) {
    Digest digest;
    Sequence sequence;
    const auto add_chunks = [&](const std::vector<HostTransferChunk>& chunks) {
        for (const HostTransferChunk& chunk : chunks) {
            digest.add(
                std::array{chunk.header.word0, chunk.header.word1, chunk.tile_address, chunk.host_offset, chunk.bytes});
        }
    };
    for (int index = 0; index < 20000; ++index) {
        const auto tile = static_cast<std::uint16_t>(sequence.next() % 4100);
        // The product may wrap in 32 bits, which spreads every seventh offset over the whole range
        // while keeping it a multiple of 4. The unusual cases come at periods 7, 5 and 11, which
        // share no factor, so over 385 rounds they meet in every combination.
        const std::uint32_t host = index % 7 == 0 ? sequence.next() * 4 : (sequence.next() % 0x10000) * 4;
        const std::uint32_t bytes = index % 5 == 0 ? sequence.next() % 70000 : (sequence.next() % 2000) * 4;
        const std::uint32_t window = HOST_WINDOW_BEGIN + (sequence.next() % 0x220) * 32;
        const std::uint32_t tile_address = index % 11 == 0 ? sequence.next() : (sequence.next() % 0x10000) * 4;
        digest.add(plan_host_to_tile(tile, window, host, bytes), add_chunks);
        digest.add(plan_tile_to_host(tile, tile_address, host, bytes), add_chunks);
    }
    EXPECT_EQ(digest.value(), 16779633798257070207ULL);
}

TEST(OutputDigestTest, HostPrograms) {
    Digest digest;
    Sequence sequence;
    const auto add_program = [&](const TileToHostProgram& program) {
        digest.add(program.instructions);
        digest.add(program.packet_words);
    };
    std::vector<std::uint16_t> targets;
    for (int index = 0; index < 5000; ++index) {
        const auto tile = static_cast<std::uint16_t>(sequence.next() % 1800);
        const std::uint32_t host = (sequence.next() % 0x10000) * 4;
        const std::uint32_t bytes = (1 + sequence.next() % 1500) * 4;
        const std::uint32_t packet = index % 13 == 0 ? sequence.next() : (sequence.next() % 0x20000) * 8;
        const std::uint32_t window = HOST_WINDOW_BEGIN + (sequence.next() % 0x200) * 32;
        digest.add(assemble_host_to_tile_target_program(tile, window, host, bytes, packet), add_program);
        // Only one argument draws from the sequence. C++ leaves the order in which arguments are
        // evaluated open, so a second draw in this call could give different inputs on different
        // compilers.
        digest.add(
            assemble_tile_to_host_target_program(tile, (sequence.next() % 0x10000) * 4, host, bytes, packet, window),
            add_program);
        targets.clear();
        const std::uint32_t size = index % 50 == 0 ? 1472 : sequence.next() % 20;
        for (std::uint32_t slot = 0; slot < size; ++slot) {
            targets.push_back(static_cast<std::uint16_t>(sequence.next() % 1800));
        }
        digest.add(assemble_host_xreq_program_for_targets(targets, packet), add_program);
        digest.add(assemble_host_command_read_program(packet, window, host), add_program);
        // Repeats the first call of this round to get instructions to wrap. A refusal was already
        // folded in there, so here it only skips the three wrappers.
        const auto framed = assemble_host_to_tile_target_program(tile, window, host, bytes, packet);
        if (framed) {
            const auto add_words = [&](const std::vector<std::uint32_t>& words) { digest.add(words); };
            digest.add(wrap_host_xreq_operation(tile, framed->instructions), add_words);
            digest.add(wrap_host_target_operation(tile, framed->instructions), add_words);
            digest.add(wrap_combined_host_operation(tile, framed->instructions, packet), add_words);
        }
    }
    EXPECT_EQ(digest.value(), 15718524849708295684ULL);
}

// A long program of planned rows, one after another on one tile's timeline.
TEST(OutputDigestTest, ProgramBuilder) {
    Digest digest;
    Sequence sequence;
    PlanProgramBuilder builder;
    std::uint32_t start = 0;
    for (int index = 0; index < 20000; ++index) {
        const auto sender = static_cast<std::uint16_t>(sequence.next() % 1472);
        const auto receiver = static_cast<std::uint16_t>(sequence.next() % 1472);
        const std::uint32_t count = 1 + sequence.next() % 64;
        const Result<Plan> plan = c600().point_to_point(sender, receiver, count);
        if (!plan) {
            continue;
        }
        ExchangeRow row = plan->sender;
        if (index % 2 == 0) {
            // A planned receiver row still has its patch index in slot 0 and must be finalized for
            // its sender before it is an executable row. Even rounds use the receiver side and odd
            // rounds the sender side.
            row = *finalize_point_receiver(plan->receiver, *c600().physical(sender));
        }
        // Now and then a row that collides, to fold the refusals in too.
        const std::uint32_t offset = index % 97 == 0 ? start / 2 : start;
        const Status appended = builder.append_scheduled_row_at(row, offset);
        // A refused row leaves start where it was and skips the draw below, so a change in which
        // rows are refused also shifts every later input.
        if (!appended) {
            digest.add(appended.error());
            continue;
        }
        // Leaves a gap of 1 to 300 cycles after the builder's last event. This also keeps start
        // past the horizon for the finish call after the loop.
        start = builder.event_cycles() + 1 + sequence.next() % 300;
    }
    // The words are read before finish, which consumes the builder.
    digest.add(builder.words());
    digest.add(std::move(builder).finish(start), [&](const std::vector<std::uint32_t>& words) { digest.add(words); });
    EXPECT_EQ(digest.value(), 11631320303361848362ULL);
}

}  // namespace
}  // namespace vandrel
