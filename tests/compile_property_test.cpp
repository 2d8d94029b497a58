// Properties of the exchange compiler on random requests, valid or not: whatever it
// compiles verifies, whatever it refuses it refuses the same way every time, and no word
// of a compiled program can change unnoticed. A failure shrinks to a small request.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <vector>

#include "compile_support.hpp"
#include "vandrel/compile.hpp"

namespace vandrel {
namespace {

// The topology is built on the first call and shared by every generated case, which keeps the many
// runs of each property cheap.
const Topology& c600() {
    static const Topology topology = Topology::c600();
    return topology;
}

// A tile of a small pool, so that transfers meet on tiles; sometimes one outside the table.
rc::Gen<std::uint16_t> pool_tile() {
    // The weights add up to 45, so about 40 draws in 45 fall on tiles 0 to 11. The upper bound of
    // `inRange` is excluded: 1471 is the last tile of the table and 1472 the first outside it.
    return rc::gen::weightedOneOf<std::uint16_t>({
        {40, rc::gen::inRange<std::uint16_t>(0, 12)},
        {4, rc::gen::inRange<std::uint16_t>(0, 1472)},
        {1, rc::gen::just<std::uint16_t>(1472)},
    });
}

// Addresses in a small window, so that buffers overlap now and then; rarely misaligned or
// past the end.
rc::Gen<std::uint32_t> address() {
    // Slots are 0x400 bytes, or 256 words, apart. Counts up to 129 therefore overlap only at an
    // equal address, while 4148 words reach over 17 slots. 0xFFFF0 leaves room for four words
    // below 0x100000, and 0x40002 is not a multiple of four.
    return rc::gen::weightedOneOf<std::uint32_t>({
        {30, rc::gen::map(rc::gen::inRange<std::uint32_t>(0, 64), [](std::uint32_t k) { return 0x40000 + 0x400 * k; })},
        {1, rc::gen::just<std::uint32_t>(0xFFFF0)},
        {1, rc::gen::just<std::uint32_t>(0x40002)},
    });
}

// 4148 is the largest count that compiles; 0 and 4149 are refused, and stay rare so that most
// transfers get past this check.
rc::Gen<std::uint32_t> count() {
    return rc::gen::weightedOneOf<std::uint32_t>({
        {30, rc::gen::inRange<std::uint32_t>(1, 130)},
        {3, rc::gen::element<std::uint32_t>(51, 52, 53, 64, 65, 4148)},
        {1, rc::gen::element<std::uint32_t>(0, 4149)},
    });
}

// Every draw is made with `*` inside `exec`, which lets RapidCheck shrink the whole request by
// shrinking the single draws.
rc::Gen<std::vector<Transfer>> request(bool valid_only) {
    return rc::gen::exec([valid_only] {
        const auto size = *rc::gen::inRange<std::size_t>(0, 24);
        std::vector<Transfer> transfers;
        std::uint32_t next_receive = 0x80000;
        for (std::size_t index = 0; index < size; ++index) {
            Transfer transfer;
            transfer.sender = valid_only ? *rc::gen::inRange<std::uint16_t>(0, 12) : *pool_tile();
            transfer.count = valid_only ? *rc::gen::inRange<std::uint32_t>(1, 300) : *count();
            // Valid sends all read from 0x40000 and take at most 1200 bytes, so they end well
            // below 0x80000, where the receive buffers begin. No receive can then overwrite words
            // that a send reads.
            transfer.send_address = valid_only ? 0x40000 : *address();
            const auto receivers = *rc::gen::inRange<std::size_t>(valid_only ? 1 : 0, 4);
            for (std::size_t r = 0; r < receivers; ++r) {
                std::uint16_t tile = valid_only ? *rc::gen::inRange<std::uint16_t>(0, 12) : *pool_tile();
                if (valid_only) {
                    const auto taken = [&](std::uint16_t t) {
                        return t == transfer.sender ||
                               std::any_of(transfer.receivers.begin(), transfer.receivers.end(),
                                           [&](const Receive& receive) { return receive.tile == t; });
                    };
                    // At most three of the twelve tiles are taken, the sender and two earlier
                    // receivers, so the walk always ends. From tile 11 it goes on at 0.
                    while (taken(tile)) {
                        tile = static_cast<std::uint16_t>((tile + 1) % 12);
                    }
                }
                // Valid requests give every receive a buffer of its own.
                const std::uint32_t at = valid_only ? next_receive : *address();
                next_receive += 4 * transfer.count;
                transfer.receivers.push_back(Receive{tile, at});
            }
            // Naming only earlier transfers keeps these orderings free of cycles, which valid
            // requests depend on.
            if (index > 0 && *rc::gen::inRange(0, 4) == 0) {
                transfer.after.push_back(*rc::gen::inRange<std::uint32_t>(0, static_cast<std::uint32_t>(index)));
            }
            if (!valid_only && *rc::gen::inRange(0, 40) == 0) {
                // Draws from 0 to `size`: an earlier transfer, this one, a later one or, at `size`
                // itself, an index outside the request. This is how refused indices and `after`
                // cycles come about.
                transfer.after.push_back(*rc::gen::inRange<std::uint32_t>(0, static_cast<std::uint32_t>(size + 1)));
            }
            transfers.push_back(std::move(transfer));
        }
        return transfers;
    });
}

RC_GTEST_PROP(CompileProperty, WhatCompilesVerifiesAndRefusalsRepeat, ()) {
    const std::vector<Transfer> transfers = *request(false);
    const bool improve = *rc::gen::arbitrary<bool>();
    const auto exchange = compile_exchange(c600(), transfers, CompileOptions{.threads = 1, .improve = improve});
    if (!exchange) {
        // The same refusal on any number of threads, naming a transfer of the request.
        const auto again = compile_exchange(c600(), transfers, CompileOptions{.threads = 3, .improve = improve});
        const bool same = !again && again.error() == exchange.error();
        RC_ASSERT(same);
        // The maximum keeps the bound at 1 for an empty request, where an error could only give
        // transfer 0.
        RC_ASSERT(exchange.error().transfer() < std::max<std::size_t>(transfers.size(), 1));
        return;
    }
    const auto verdict = verify_exchange(c600(), transfers, *exchange);
    // Failing with the violation's text shows which rule the shrunk request breaks.
    if (!verdict) {
        RC_FAIL(to_string(verdict.error()));
    }
    RC_ASSERT(exchange->lower_bound <= exchange->horizon);
    RC_ASSERT(exchange->send_cycles.size() == transfers.size());
    for (const TileProgram& program : exchange->programs) {
        // Tiles with little to do must still wait, so that all programs end on the same cycle.
        RC_ASSERT(*plan_event_cycles(program.words) == exchange->horizon);
    }
}

RC_GTEST_PROP(CompileProperty, ValidRequestsWithOwnBuffersCompile, ()) {
    const std::vector<Transfer> transfers = *request(true);
    const auto exchange = compile_exchange(c600(), transfers);
    // Here a refusal is itself the failure, unlike in the property above.
    if (!exchange) {
        RC_FAIL(to_string(exchange.error()));
    }
    RC_ASSERT(verify_exchange(c600(), transfers, *exchange).has_value());
}

RC_GTEST_PROP(CompileProperty, EveryChangedWordIsCaught, ()) {
    // An empty request compiles to no programs, which would leave nothing to draw a slot from.
    const std::vector<Transfer> transfers =
        *rc::gen::suchThat(request(true), [](const std::vector<Transfer>& t) { return !t.empty(); });
    const auto exchange = compile_exchange(c600(), transfers);
    RC_ASSERT(exchange.has_value());
    CompiledExchange changed = *exchange;
    const auto slot = *rc::gen::inRange<std::size_t>(0, changed.programs.size());
    std::vector<std::uint32_t>& words = changed.programs[slot].words;
    const auto index = *rc::gen::inRange<std::size_t>(0, words.size());
    // A zero mask would leave the word as it was, and the exchange would rightly verify.
    const std::uint32_t mask =
        *rc::gen::suchThat(rc::gen::arbitrary<std::uint32_t>(), [](std::uint32_t m) { return m != 0; });
    // Flips just the bits set in the mask: 0x40A00003 with mask 1 becomes 0x40A00002. Any word may
    // be hit, the closing return word included.
    words[index] ^= mask;
    RC_ASSERT_FALSE(verify_exchange(c600(), transfers, changed).has_value());
}

}  // namespace
}  // namespace vandrel
