// verify_exchange: every compiled exchange passes, and each broken rule is named.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <vector>

#include "compile_support.hpp"
#include "vandrel/compile.hpp"
#include "vandrel/workloads.hpp"

namespace vandrel {
namespace {

namespace rules = violations;

class VerifyTest : public ::testing::Test {
protected:
    const Topology topology = Topology::c600();

    CompiledExchange compile(std::span<const Transfer> request) const {
        auto exchange = compile_exchange(topology, request);
        EXPECT_TRUE(compiled(exchange));
        return exchange ? *exchange : CompiledExchange{};
    }

    // The patched row words of one role of a transfer: 0 the sender, 1.. its receivers.
    ExchangeRow row_of(const Transfer& transfer, std::size_t role) const {
        std::vector<std::uint16_t> tiles;
        for (const Receive& receive : transfer.receivers) {
            tiles.push_back(receive.tile);
        }
        auto plan = topology.multicast(transfer.sender, tiles, transfer.count, 0);
        EXPECT_TRUE(plan.has_value());
        if (role == 0) {
            EXPECT_TRUE(patch_sender_address(plan->sender, transfer.send_address).has_value());
            return plan->sender;
        }
        ExchangeRow row = plan->receivers[role - 1];
        EXPECT_TRUE(patch_receiver_address(row, transfer.receivers[role - 1].address).has_value());
        return row;
    }

    static TileProgram& program_of(CompiledExchange& exchange, std::uint16_t tile) {
        return *std::find_if(exchange.programs.begin(), exchange.programs.end(),
                             [&](const TileProgram& p) { return p.logical == tile; });
    }

    // Replaces the one word of tile's program equal to `from` with `to`.
    static void replace_word(CompiledExchange& exchange, std::uint16_t tile, std::uint32_t from, std::uint32_t to) {
        std::vector<std::uint32_t>& words = program_of(exchange, tile).words;
        const auto found = std::find(words.begin(), words.end(), from);
        ASSERT_NE(found, words.end());
        *found = to;
    }
};

// The first word of a row that is a PIC delay (the one holding the receive address).
std::uint32_t pic_word(const ExchangeRow& row) { return *std::find_if(row.begin(), row.end(), is_pic_delay); }

TEST_F(VerifyTest, EveryCompiledExchangeIsSound) {
    const std::vector<std::vector<Transfer>> requests{
        workloads::all_to_all(workloads::tile_range(0, 23), 70),
        workloads::shift(workloads::tile_range(100, 140), 5, true, false),
        workloads::random_multicast(21, 3000, 8, 512),
        {Transfer{0, 4148, 0x0, {{1471, 0x0}, {736, 0xBF30}}, {}}, Transfer{1471, 4148, 0x0, {{0, 0x10000}}, {0}}},
    };
    for (const std::vector<Transfer>& request : requests) {
        for (const bool improve : {false, true}) {
            const auto exchange = compile_exchange(topology, request, CompileOptions{.threads = 0, .improve = improve});
            ASSERT_TRUE(compiled(exchange));
            EXPECT_TRUE(sound(topology, request, *exchange, CompileOptions{.threads = 1}));
            EXPECT_TRUE(sound(topology, request, *exchange, CompileOptions{.threads = 3}));
        }
    }
}

// Every word of every program matters: flipping any one bit of any word is caught.
TEST_F(VerifyTest, EverySingleBitFlipIsCaught) {
    std::vector<Transfer> request{
        Transfer{0, 64, 0x52040, {{736, 0x53080}}, {}},
        Transfer{736, 64, 0x53080, {{1286, 0x60000}}, {0}},
        Transfer{1286, 100, 0x1000, {{0, 0x2000}, {5, 0x2000}}, {}},
        Transfer{5, 1, 0x0, {{736, 0x9000}}, {}},
        Transfer{0, 52, 0x3000, {{5, 0x5000}}, {}},
    };
    const CompiledExchange exchange = compile(request);
    ASSERT_TRUE(sound(topology, request, exchange));
    std::size_t flips = 0;
    for (std::size_t slot = 0; slot < exchange.programs.size(); ++slot) {
        for (std::size_t index = 0; index < exchange.programs[slot].words.size(); ++index) {
            for (unsigned bit = 0; bit < 32; ++bit) {
                CompiledExchange flipped = exchange;
                flipped.programs[slot].words[index] ^= 1U << bit;
                ++flips;
                EXPECT_FALSE(verify_exchange(topology, request, flipped).has_value())
                    << "tile " << exchange.programs[slot].logical << " word " << index << " bit " << bit;
            }
        }
    }
    EXPECT_GT(flips, 32U * 20U);
}

struct RuleCase {
    const char* what;
    std::string_view rule;
    std::function<void(std::vector<Transfer>&, CompiledExchange&)> change;
};

TEST_F(VerifyTest, EachBrokenRuleIsNamed) {
    // Tile 0 sends to 1 and 2; tile 3 sends 80 words to 1 (a continuation send); tile 2
    // forwards what it received to 4.
    const std::vector<Transfer> base{
        Transfer{0, 16, 0x20000, {{1, 0x80000}, {2, 0x80000}}, {}},
        Transfer{3, 80, 0x20000, {{1, 0x90000}}, {}},
        Transfer{2, 16, 0x80000, {{4, 0x80000}}, {0}},
    };
    const CompiledExchange exchange = compile(base);
    ASSERT_TRUE(sound(topology, base, exchange));
    const std::vector<RuleCase> cases{
        {"a send cycle too few", rules::SEND_CYCLES, [](auto&, auto& c) { c.send_cycles.pop_back(); }},
        {"programs out of order", rules::PROGRAM_ORDER,
         [](auto&, auto& c) { std::swap(c.programs[0], c.programs[1]); }},
        {"a program for a tile outside the table", rules::PROGRAM_ORDER,
         [](auto&, auto& c) { c.programs.back().logical = 1472; }},
        {"a wrong physical tile", rules::PHYSICAL_TILE, [](auto&, auto& c) { c.programs[1].physical = 7; }},
        {"a program missing", rules::MISSING_PROGRAM, [](auto&, auto& c) { c.programs.pop_back(); }},
        {"a program for an idle tile", rules::EXTRA_PROGRAM,
         [](auto&, auto& c) {
             c.programs.push_back(TileProgram{1000, c600_logical_to_physical(1000), {RETURN_WORD}});
         }},
        {"an entry word", rules::PROGRAM_ENTRY,
         [](auto&, auto& c) { c.programs[0].words.insert(c.programs[0].words.begin(), ROW_ENTRY_WORD); }},
        {"no return word", rules::PROGRAM_RETURN, [](auto&, auto& c) { c.programs[2].words.pop_back(); }},
        {"an empty program", rules::PROGRAM_RETURN, [](auto&, auto& c) { c.programs[2].words.clear(); }},
        {"a return word inside", rules::PROGRAM_RETURN,
         [](auto&, auto& c) { c.programs[0].words.insert(c.programs[0].words.begin(), RETURN_WORD); }},
        {"a word that takes no time", rules::UNTIMED_WORD,
         [](auto&, auto& c) { c.programs[0].words.insert(c.programs[0].words.begin(), setzi_m(1, 5)); }},
        {"a longer program", rules::PROGRAM_HORIZON,
         [](auto&, auto& c) { c.programs[3].words.insert(c.programs[3].words.begin(), delay(9)); }},
        {"a shorter horizon", rules::PROGRAM_HORIZON, [](auto&, auto& c) { c.horizon -= 1; }},
        {"a request the planner refuses", rules::PLANNER_REFUSAL, [](auto& r, auto&) { r[1].count = 0; }},
        {"an after index outside", rules::AFTER_INDEX, [](auto& r, auto&) { r[2].after.push_back(9); }},
        {"a range past the end", rules::ADDRESS_RANGE, [](auto& r, auto&) { r[1].receivers[0].address = 0xFFF00; }},
        {"a send range past the end", rules::ADDRESS_RANGE, [](auto& r, auto&) { r[0].send_address = 0xFFFF0; }},
        {"a send cycle off by one", rules::SEND_WORD, [](auto&, auto& c) { c.send_cycles[1] += 1; }},
        {"another send address", rules::SEND_WORD, [](auto& r, auto&) { r[1].send_address = 0x20004; }},
    };
    for (const RuleCase& c : cases) {
        std::vector<Transfer> request = base;
        CompiledExchange changed = exchange;
        c.change(request, changed);
        const auto verdict = verify_exchange(topology, request, changed);
        ASSERT_FALSE(verdict.has_value()) << c.what;
        EXPECT_EQ(verdict.error().rule, c.rule) << c.what << ": " << verdict.error();
    }
}

TEST_F(VerifyTest, RowWordsAreCheckedWhereThePlanPutsThem) {
    const std::vector<Transfer> base{
        Transfer{3, 80, 0x20000, {{1, 0x90000}}, {}},
        Transfer{0, 16, 0x20000, {{1, 0x80000}}, {}},
    };
    const CompiledExchange exchange = compile(base);
    const ExchangeRow sender = row_of(base[0], 0);
    const ExchangeRow receiver = row_of(base[0], 1);
    const auto continuation = *std::find_if(sender.begin(), sender.end(), is_send_off);

    // The continuation send of transfer 0 takes another direction (a change of its count
    // would change the program's horizon, which is checked first).
    CompiledExchange changed = exchange;
    replace_word(changed, 3, continuation, continuation ^ 1U);
    auto verdict = verify_exchange(topology, base, changed);
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error().rule, rules::SEND_WORDS);
    EXPECT_EQ(verdict.error().transfer, 0U);
    EXPECT_EQ(verdict.error().expected, continuation);

    // The receive wait names another sender.
    changed = exchange;
    const std::vector<std::uint32_t>& words = program_of(changed, 1).words;
    const auto wait = std::find_if(words.begin(), words.end(), [&](std::uint32_t w) {
        return is_xpic_delay(w) && (w & 0x1FFFU) == c600_logical_to_physical(3);
    });
    ASSERT_NE(wait, words.end());
    replace_word(changed, 1, *wait, *wait ^ 1U);
    verdict = verify_exchange(topology, base, changed);
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error().rule, rules::RECEIVE_WAIT);
    EXPECT_EQ(verdict.error().tile, 1U);

    // The receive lands elsewhere.
    changed = exchange;
    replace_word(changed, 1, pic_word(receiver), pic_word(receiver) + 1);
    verdict = verify_exchange(topology, base, changed);
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error().rule, rules::RECEIVE_WORDS);
    EXPECT_EQ(verdict.error().expected, pic_word(receiver));
}

// A receive wait found only where its end is: a wait moved by a cycle, or replaced by a
// plain wait, is no receive.
TEST_F(VerifyTest, ReceiveWaitsEndOneCycleAfterTheReceiveCycle) {
    // Tile 2 waits long for the forwarded words: its wait for them follows a long delay.
    const std::vector<Transfer> relay{
        Transfer{0, 4148, 0x20000, {{1, 0x30000}}, {}},
        Transfer{1, 64, 0x30000, {{2, 0x80000}}, {0}},
    };
    const CompiledExchange exchange = compile(relay);
    ASSERT_TRUE(sound(topology, relay, exchange));
    CompiledExchange copy = exchange;
    const std::vector<std::uint32_t>& words = program_of(copy, 2).words;
    const auto wait = std::find_if(words.begin(), words.end(), is_xpic_delay);
    ASSERT_NE(wait, words.begin());
    ASSERT_TRUE(is_delay(*(wait - 1)));
    const std::uint32_t before = instruction_advance(*(wait - 1));
    const std::uint32_t waited = instruction_advance(*wait);
    ASSERT_GT(before + waited, 4096U) << "the wait and the delay before it must outlast an XPIC wait";

    // Two cycles more before the wait (and two less at the end): the wait ends two cycles
    // late, and no word ends where it should.
    CompiledExchange moved = exchange;
    std::vector<std::uint32_t>& shifted = program_of(moved, 2).words;
    const auto at = static_cast<std::size_t>(wait - words.begin());
    ASSERT_TRUE(set_instruction_advance(shifted[at - 1], before + 2).has_value());
    std::uint32_t& last = shifted[shifted.size() - 2];
    ASSERT_TRUE(is_delay(last));
    ASSERT_TRUE(set_instruction_advance(last, instruction_advance(last) - 2).has_value());
    auto verdict = verify_exchange(topology, relay, moved);
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error().rule, rules::RECEIVE_WAIT);
    EXPECT_FALSE(verdict.error().index.has_value());

    // The delay and the wait merged into one plain wait that ends where the wait did.
    CompiledExchange merged = exchange;
    std::vector<std::uint32_t>& joined = program_of(merged, 2).words;
    ASSERT_TRUE(set_instruction_advance(joined[at - 1], before + waited).has_value());
    joined.erase(joined.begin() + static_cast<std::ptrdiff_t>(at));
    verdict = verify_exchange(topology, relay, merged);
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error().rule, rules::RECEIVE_WAIT);
    EXPECT_EQ(verdict.error().found, joined[at - 1]);
}

// One send word cannot serve two transfers, and no send or receive stands alone.
TEST_F(VerifyTest, EveryTimedWordBelongsToExactlyOneTransfer) {
    const Transfer one{0, 16, 0x20000, {{1, 0x80000}}, {}};
    const Transfer other{0, 16, 0x20000, {{1, 0x90000}}, {}};
    const std::vector<Transfer> pair{one, other};
    const CompiledExchange exchange = compile(pair);

    // The same transfer twice, at the same send cycle, claims the same words.
    std::vector<Transfer> twice{one, one};
    CompiledExchange doubled = exchange;
    doubled.send_cycles[1] = doubled.send_cycles[0];
    auto verdict = verify_exchange(topology, twice, doubled);
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error().rule, rules::WORD_CLAIMED_TWICE);
    EXPECT_EQ(verdict.error().tile, 0U);

    // Without the second transfer its words belong to nobody.
    CompiledExchange extra = exchange;
    extra.send_cycles.pop_back();
    verdict = verify_exchange(topology, std::vector<Transfer>{one}, extra);
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error().rule, rules::UNCLAIMED_WORD);
}

TEST_F(VerifyTest, OrderingsAndMemoryRulesAreChecked) {
    // Two independent transfers run at once (both at offset 0: they share no tile); naming
    // one after the other breaks `after`.
    const std::vector<Transfer> apart{
        Transfer{0, 16, 0x20000, {{1, 0x80000}}, {}},
        Transfer{2, 16, 0x20000, {{3, 0x80000}}, {}},
    };
    const CompiledExchange together = compile(apart);
    ASSERT_LT(together.send_cycles[1], 100U);
    std::vector<Transfer> ordered = apart;
    ordered[1].after = {0};
    auto verdict = verify_exchange(topology, ordered, together);
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error().rule, rules::AFTER_ORDER);
    EXPECT_EQ(verdict.error().transfer, 1U);

    // Two receives into one tile's buffer.
    const std::vector<Transfer> separate{
        Transfer{0, 16, 0x20000, {{1, 0x80000}}, {}},
        Transfer{2, 16, 0x20000, {{1, 0x80100}}, {}},
    };
    CompiledExchange overlapping = compile(separate);
    std::vector<Transfer> clash = separate;
    clash[1].receivers[0].address = 0x80020;
    replace_word(overlapping, 1, pic_word(row_of(separate[1], 1)), pic_word(row_of(clash[1], 1)));
    verdict = verify_exchange(topology, clash, overlapping);
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error().rule, rules::RECEIVE_OVERLAP);
    EXPECT_EQ(verdict.error().tile, 1U);

    // Tile 1 forwards the buffer once it arrived (after); read as an unordered in-place
    // send, its old words were overwritten before they left.
    const std::vector<Transfer> relay{
        Transfer{0, 16, 0x20000, {{1, 0x80000}}, {}},
        Transfer{1, 16, 0x80000, {{2, 0x80000}}, {0}},
    };
    const CompiledExchange forwarded = compile(relay);
    ASSERT_TRUE(sound(topology, relay, forwarded));
    std::vector<Transfer> unordered = relay;
    unordered[1].after.clear();
    verdict = verify_exchange(topology, unordered, forwarded);
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error().rule, rules::SEND_OVERWRITTEN);
    EXPECT_EQ(verdict.error().transfer, 1U);
    EXPECT_EQ(verdict.error().found, 0U);
}

TEST_F(VerifyTest, ViolationsRenderOnOneLine) {
    Violation v;
    v.rule = rules::SEND_WORD;
    v.transfer = 3;
    v.tile = 736;
    v.cycle = 123;
    v.index = 5;
    v.found = 2013265921;
    v.expected = 2013265922;
    std::ostringstream out;
    out << std::hex << v;
    EXPECT_EQ(out.str(),
              "Violation { rule: \"send word\", transfer: 3, tile: 736, cycle: 123, index: 5, found: 2013265921, "
              "expected: 2013265922 }");
    Violation refusal;
    refusal.rule = rules::PLANNER_REFUSAL;
    refusal.transfer = 0;
    refusal.error = ExchangeError::Count{0};
    EXPECT_EQ(to_string(refusal), "Violation { rule: \"planner refusal\", transfer: 0, error: Count(0) }");
}

}  // namespace
}  // namespace vandrel
