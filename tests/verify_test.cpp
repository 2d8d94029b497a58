// verify_exchange: every compiled exchange passes, and each broken rule is named.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "compile_support.hpp"
#include "hand_layout.hpp"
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
        {"an after index naming its own transfer", rules::AFTER_INDEX, [](auto& r, auto&) { r[2].after.push_back(2); }},
        {"a range past the end", rules::ADDRESS_RANGE, [](auto& r, auto&) { r[1].receivers[0].address = 0xFFF00; }},
        {"a send range past the end", rules::ADDRESS_RANGE, [](auto& r, auto&) { r[0].send_address = 0xFFFF0; }},
        {"a send cycle off by one", rules::SEND_WORD, [](auto&, auto& c) { c.send_cycles[1] += 1; }},
        {"another send address", rules::SEND_WORD, [](auto& r, auto&) { r[1].send_address = 0x20004; }},
        {"a lower bound above the horizon", rules::LOWER_BOUND, [](auto&, auto& c) { c.lower_bound = c.horizon + 1; }},
        {"a strong lower bound above the horizon", rules::STRONG_LOWER_BOUND,
         [](auto&, auto& c) { c.strong_lower_bound = c.horizon + 1; }},
        {"a certified bound above the horizon", rules::CERTIFIED_BOUND,
         [](auto&, auto& c) { c.certified_bound = c.horizon + 1; }},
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

// A transfer the planner or an address patch refuses is named with that refusal unchanged,
// also when a tile it names lies outside the table.
TEST_F(VerifyTest, PlannerRefusalsCarryTheRefusal) {
    const std::vector<Transfer> base{
        Transfer{0, 16, 0x20000, {{1, 0x80000}, {2, 0x80000}}, {}},
        Transfer{2, 16, 0x80000, {{4, 0x80000}, {1, 0x90000}}, {0}},
    };
    const CompiledExchange exchange = compile(base);
    struct Case {
        const char* what;
        std::function<void(std::vector<Transfer>&)> change;
        std::uint32_t transfer;
        ExchangeError error;
    };
    const std::vector<Case> cases{
        {"no words", [](auto& r) { r[1].count = 0; }, 1, ExchangeError::Count{0}},
        {"a sender outside the table", [](auto& r) { r[1].sender = 1472; }, 1, ExchangeError::Tile{1472}},
        {"a receiver outside the table", [](auto& r) { r[1].receivers[1].tile = 1472; }, 1,
         ExchangeError::ReceiverSet{}},
        {"a send address off a word", [](auto& r) { r[1].send_address = 0x80002; }, 1, ExchangeError::Address{0x80002}},
        {"a receive address off a word", [](auto& r) { r[0].receivers[1].address = 0x80001; }, 0,
         ExchangeError::Address{0x80001}},
    };
    for (const Case& c : cases) {
        std::vector<Transfer> request = base;
        c.change(request);
        const auto verdict = verify_exchange(topology, request, exchange);
        ASSERT_FALSE(verdict.has_value()) << c.what;
        Violation expected;
        expected.rule = rules::PLANNER_REFUSAL;
        expected.transfer = c.transfer;
        expected.error = c.error;
        EXPECT_EQ(verdict.error(), expected) << c.what;
    }
}

// The bounds a compiled exchange claims: the simple one at most what the request's spans
// give (the compiler's own value is exactly that), both at most the horizon; a lower
// claim, 0 included, is weaker and passes.
TEST_F(VerifyTest, ClaimedBoundsAreNeverAboveTheRequestsNorTheHorizon) {
    const std::vector<std::vector<Transfer>> requests{
        workloads::all_to_all(workloads::tile_range(0, 7), 70),
        workloads::shift(workloads::tile_range(100, 140), 5, true, false),
        {Transfer{0, 4148, 0x0, {{1471, 0x0}, {736, 0xBF30}}, {}}, Transfer{1471, 4148, 0x0, {{0, 0x10000}}, {0}}},
        *workloads::pipeline(workloads::tile_range(0, 5), 3, 16, workloads::Chain::Line),
    };
    for (const std::vector<Transfer>& request : requests) {
        const CompiledExchange exchange = compile(request);
        ASSERT_TRUE(sound(topology, request, exchange));
        ASSERT_LE(exchange.lower_bound, exchange.strong_lower_bound);
        CompiledExchange claimed = exchange;
        claimed.lower_bound += 1;
        auto verdict = verify_exchange(topology, request, claimed);
        ASSERT_FALSE(verdict.has_value()) << request.size();
        Violation expected;
        expected.rule = rules::LOWER_BOUND;
        expected.found = exchange.lower_bound + 1;
        expected.expected = exchange.lower_bound;
        EXPECT_EQ(verdict.error(), expected);
        claimed = exchange;
        claimed.strong_lower_bound = exchange.horizon;
        EXPECT_TRUE(sound(topology, request, claimed));
        claimed.strong_lower_bound = exchange.horizon + 1;
        verdict = verify_exchange(topology, request, claimed);
        ASSERT_FALSE(verdict.has_value());
        expected.rule = rules::STRONG_LOWER_BOUND;
        expected.found = exchange.horizon + 1;
        expected.expected = exchange.horizon;
        EXPECT_EQ(verdict.error(), expected);
        claimed = exchange;
        claimed.lower_bound = 0;
        claimed.strong_lower_bound = 0;
        EXPECT_TRUE(sound(topology, request, claimed));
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

// Tile 0 sends to tile 1 and then to tile 2, the second send word `gap` cycles after the
// first row ends; the receivers' rows are laid by the builder. Tile 0's words are put
// together by hand: the builder refuses a send word that begins where the time used ends.
struct BackToBack {
    CompiledExchange exchange;
    std::uint32_t first_end;      // the cycle at which the first row ends
    std::size_t first_last;       // the index of the first row's last word in tile 0's program
    std::uint32_t second_offset;  // the schedule offset of the second transfer
};

BackToBack back_to_back(const Topology& topology, std::span<const Transfer> pair, const ExchangeRow& first,
                        const ExchangeRow& second, std::uint32_t gap) {
    std::vector<std::uint32_t> words(first.begin() + 1, std::find(first.begin(), first.end(), RETURN_WORD));
    BackToBack result{};
    const TimedTransfer timed_first = *time_transfer(topology, pair, 0);
    const TimedTransfer timed_second = *time_transfer(topology, pair, 1);
    result.first_end = static_cast<std::uint32_t>(timed_first.spans[0].end);
    result.first_last = words.size() - 1;
    if (gap > 0) {
        words.push_back(delay(gap - 1));
    }
    words.insert(words.end(), std::find_if(second.begin(), second.end(), is_send),
                 std::find(second.begin(), second.end(), RETURN_WORD));
    const std::uint32_t second_send = result.first_end + gap;
    result.second_offset = second_send - timed_second.send_start;
    result.exchange.send_cycles = {timed_first.send_start, second_send};

    std::vector<std::uint16_t> tiles;
    std::vector<PlanProgramBuilder> receivers(2);
    for (std::size_t k = 0; k < 2; ++k) {
        tiles.push_back(pair[k].receivers[0].tile);
        auto plan = topology.multicast(pair[k].sender, std::span(&tiles.back(), 1), pair[k].count, 0);
        EXPECT_TRUE(patch_receiver_address(plan->receivers[0], pair[k].receivers[0].address).has_value());
        EXPECT_TRUE(
            receivers[k].append_scheduled_row_at(plan->receivers[0], k == 0 ? 0 : result.second_offset).has_value());
    }
    std::uint32_t cycles = 0;
    for (const std::uint32_t word : words) {
        cycles += instruction_advance(word);
    }
    const std::uint32_t horizon = std::max({cycles, receivers[0].event_cycles(), receivers[1].event_cycles()});
    if (horizon > cycles) {
        words.push_back(delay(horizon - cycles - 1));
    }
    words.push_back(RETURN_WORD);
    result.exchange.horizon = horizon;
    result.exchange.programs.push_back(TileProgram{0, c600_logical_to_physical(0), words});
    for (std::size_t k = 0; k < 2; ++k) {
        result.exchange.programs.push_back(
            TileProgram{tiles[k], c600_logical_to_physical(tiles[k]), *std::move(receivers[k]).finish(horizon)});
    }
    return result;
}

// A sender holds its tile from the cycle before its send word: a send word that begins at
// the very cycle the tile's previous row ends is refused; one cycle later it is not.
TEST_F(VerifyTest, TheCycleBeforeASendWordIsTheSenders) {
    const std::vector<Transfer> pair{
        Transfer{0, 16, 0x20000, {{1, 0x80000}}, {}},
        Transfer{0, 16, 0x30000, {{2, 0x80000}}, {}},
    };
    const ExchangeRow first = row_of(pair[0], 0);
    const ExchangeRow second = row_of(pair[1], 0);

    const BackToBack apart = back_to_back(topology, pair, first, second, 1);
    EXPECT_TRUE(sound(topology, pair, apart.exchange));
    // One cycle apart is what the builder lays.
    PlanProgramBuilder builder;
    ASSERT_TRUE(builder.append_scheduled_row_at(first, 0).has_value());
    ASSERT_TRUE(builder.append_scheduled_row_at(second, apart.second_offset).has_value());
    EXPECT_EQ(*std::move(builder).finish(apart.exchange.horizon), apart.exchange.programs[0].words);

    const BackToBack touching = back_to_back(topology, pair, first, second, 0);
    PlanProgramBuilder refusing;
    ASSERT_TRUE(refusing.append_scheduled_row_at(first, 0).has_value());
    EXPECT_FALSE(refusing.append_scheduled_row_at(second, touching.second_offset).has_value());
    Violation expected = Violation{};
    expected.rule = rules::SEND_HOLD;
    expected.transfer = 1;
    expected.tile = 0;
    expected.cycle = touching.first_end - 1;
    expected.index = touching.first_last;
    expected.found = touching.exchange.programs[0].words[touching.first_last];
    ASSERT_TRUE(is_send(*expected.found));  // the first transfer's send word ends its row
    for (const unsigned threads : {1U, 3U}) {
        const auto verdict = verify_exchange(topology, pair, touching.exchange, CompileOptions{.threads = threads});
        ASSERT_FALSE(verdict.has_value());
        EXPECT_EQ(verdict.error(), expected);
    }
}

// The cycle before the exchange belongs to nobody: a send word may begin a program.
TEST_F(VerifyTest, ASendWordMayBeginItsProgram) {
    const std::vector<Transfer> request{Transfer{7, 16, 0x20000, {{736, 0x80000}}, {}}};
    ASSERT_EQ(time_transfer(topology, request, 0)->send_start, 0U);
    const CompiledExchange exchange = compile(request);
    ASSERT_EQ(exchange.send_cycles[0], 0U);
    ASSERT_EQ(exchange.programs.front().logical, 7U);
    ASSERT_TRUE(is_send(exchange.programs.front().words.front()));
    EXPECT_TRUE(sound(topology, request, exchange));
}

struct ReuseCase {
    const char* what;
    std::function<void(std::vector<Transfer>&)> change;
    std::string_view rule;  // empty: the exchange verifies
    std::uint32_t transfer;
    std::uint32_t found;
};

// A tile receives a buffer, forwards it, then receives the next batch into the same
// buffer and forwards that: writes of one range are allowed when `after` orders one
// behind the other, directly or through a chain, and each send reads the write ordered
// last before it.
TEST_F(VerifyTest, ABufferIsReusedWhenAfterOrdersItsWrites) {
    const std::vector<Transfer> base{
        Transfer{0, 16, 0x20000, {{1, 0x80000}}, {}},   // the first batch into tile 1's buffer
        Transfer{1, 16, 0x80000, {{2, 0x80000}}, {0}},  // forwarded
        Transfer{3, 16, 0x20000, {{1, 0x80000}}, {1}},  // the next batch, behind the forward
        Transfer{1, 16, 0x80000, {{4, 0x80000}}, {2}},  // forwarded
    };
    const std::vector<ReuseCase> cases{
        {"ordered through a chain", [](auto&) {}, {}, 0, 0},
        {"the next batch directly behind the first", [](auto& r) { r[2].after = {0}; }, {}, 0, 0},
        {"the next batch unordered", [](auto& r) { r[2].after.clear(); }, rules::RECEIVE_OVERLAP, 0, 2},
        {"the second forward behind the first batch only", [](auto& r) { r[3].after = {1}; }, rules::SEND_OVERWRITTEN,
         3, 2},
        {"the second forward unordered", [](auto& r) { r[3].after.clear(); }, rules::SEND_OVERWRITTEN, 3, 2},
    };
    for (const ReuseCase& c : cases) {
        std::vector<Transfer> request = base;
        c.change(request);
        const std::optional<hand::Layout> layout = hand::lay_out(topology, request);
        ASSERT_TRUE(layout.has_value()) << c.what;
        for (const unsigned threads : {1U, 3U}) {
            const auto verdict =
                verify_exchange(topology, request, layout->exchange, CompileOptions{.threads = threads});
            if (c.rule.empty()) {
                EXPECT_TRUE(verdict.has_value()) << c.what << ": " << verdict.error();
                continue;
            }
            ASSERT_FALSE(verdict.has_value()) << c.what;
            EXPECT_EQ(verdict.error().rule, c.rule) << c.what << ": " << verdict.error();
            EXPECT_EQ(verdict.error().transfer, c.transfer) << c.what << ": " << verdict.error();
            EXPECT_EQ(verdict.error().tile, 1U) << c.what << ": " << verdict.error();
            EXPECT_EQ(verdict.error().found, c.found) << c.what << ": " << verdict.error();
        }
    }
}

// A send that is not ordered behind a write of its range, while that write's rows have
// not all ended (another receiver of it ends later), must end before the write lands.
TEST_F(VerifyTest, ASendMeetsAWriteStillUnderWay) {
    // Tile 736 receives 24 cycles after tile 1 (its mux time is longer), and tile 1 sends
    // its buffer as soon as its own receive has ended.
    const std::vector<Transfer> request{
        Transfer{0, 16, 0x20000, {{1, 0x80000}, {736, 0x80000}}, {}},
        Transfer{1, 16, 0x80000, {{2, 0x80000}}, {}},
    };
    const std::optional<hand::Layout> layout = hand::lay_out(topology, request);
    ASSERT_TRUE(layout.has_value());
    const CompiledExchange& exchange = layout->exchange;
    ASSERT_LT(exchange.send_cycles[1], layout->rows_end[0]) << "the write must still be under way";
    Violation expected = Violation{};
    expected.rule = rules::SEND_OVERWRITTEN;
    expected.transfer = 1;
    expected.tile = 1;
    expected.cycle = exchange.send_cycles[1] + 16U;
    expected.found = 0;
    expected.expected =
        static_cast<std::uint32_t>(static_cast<std::int64_t>(exchange.send_cycles[0]) +
                                   time_to_mux(c600_logical_to_physical(0), c600_logical_to_physical(1)));
    const auto verdict = verify_exchange(topology, request, exchange);
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error(), expected);
}

// Every send of a chain is ordered behind the one receive of its buffer through the sends
// before it; a link missing halfway leaves the rest unordered.
TEST_F(VerifyTest, AChainOfSendsReadsTheWriteItIsOrderedBehind) {
    const std::vector<Transfer> chain = hand::send_chain(300);
    const std::optional<hand::Layout> layout = hand::lay_out(topology, chain);
    ASSERT_TRUE(layout.has_value());
    EXPECT_TRUE(sound(topology, chain, layout->exchange, CompileOptions{.threads = 1}));
    EXPECT_TRUE(sound(topology, chain, layout->exchange, CompileOptions{.threads = 3}));
    // The compiler accepts the chain too.
    const std::vector<Transfer> short_chain = hand::send_chain(20);
    EXPECT_TRUE(sound(topology, short_chain, compile(short_chain)));

    std::vector<Transfer> broken = chain;
    broken[150].after.clear();
    const auto verdict = verify_exchange(topology, broken, layout->exchange);
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error().rule, rules::SEND_OVERWRITTEN);
    EXPECT_EQ(verdict.error().transfer, 150U);
    EXPECT_EQ(verdict.error().tile, 0U);
    EXPECT_EQ(verdict.error().found, 0U);
}

// Each tile of a relay pipeline receives every batch into one buffer: each batch is
// ordered behind the one before through the forwards (hundreds of writers, so the
// orderings are answered in several batches of 64), and one link missing is found.
TEST_F(VerifyTest, ARelayPipelineReusesItsBuffers) {
    constexpr std::uint16_t TILES = 5;
    const std::vector<Transfer> pipeline = hand::relay_pipeline(TILES, 100, 16);
    const std::optional<hand::Layout> layout = hand::lay_out(topology, pipeline);
    ASSERT_TRUE(layout.has_value());
    EXPECT_TRUE(sound(topology, pipeline, layout->exchange, CompileOptions{.threads = 1}));
    EXPECT_TRUE(sound(topology, pipeline, layout->exchange, CompileOptions{.threads = 3}));

    // Batch 70 into tile 1 no longer waits for batch 69 to be forwarded.
    const auto into = [](std::uint32_t batch, std::uint32_t tile) { return batch * (TILES - 1U) + tile - 1; };
    std::vector<Transfer> broken = pipeline;
    ASSERT_EQ(broken[into(70, 1)].after, std::vector<std::uint32_t>{into(69, 2)});
    broken[into(70, 1)].after.clear();
    for (const unsigned threads : {1U, 3U}) {
        const auto verdict = verify_exchange(topology, broken, layout->exchange, CompileOptions{.threads = threads});
        ASSERT_FALSE(verdict.has_value());
        EXPECT_EQ(verdict.error().rule, rules::RECEIVE_OVERLAP);
        EXPECT_EQ(verdict.error().tile, 1U);
        EXPECT_EQ(verdict.error().transfer, into(69, 1));
        EXPECT_EQ(verdict.error().found, into(70, 1));
    }
}

// Ranges meet when they share a word: one that ends where another begins does not.
TEST_F(VerifyTest, RangesMeetOnASharedWord) {
    // Tile 1 receives 16 words at 0x80000, then (unordered) sends 16 words from
    // `address`, or receives 16 more at `address`.
    struct Case {
        std::uint32_t address;
        bool send;
        std::string_view rule;  // empty: the exchange verifies
    };
    constexpr std::array<Case, 8> cases{{
        {0x80000 - 64, true, {}},
        {0x80000 - 60, true, rules::SEND_OVERWRITTEN},
        {0x80000 + 60, true, rules::SEND_OVERWRITTEN},
        {0x80000 + 64, true, {}},
        {0x80000 - 64, false, {}},
        {0x80000 - 60, false, rules::RECEIVE_OVERLAP},
        {0x80000 + 60, false, rules::RECEIVE_OVERLAP},
        {0x80000 + 64, false, {}},
    }};
    for (const Case& c : cases) {
        const std::vector<Transfer> request{
            Transfer{0, 16, 0x20000, {{1, 0x80000}}, {}},
            c.send ? Transfer{1, 16, c.address, {{2, 0x80000}}, {}} : Transfer{3, 16, 0x20000, {{1, c.address}}, {}},
        };
        const std::optional<hand::Layout> layout = hand::lay_out(topology, request);
        ASSERT_TRUE(layout.has_value());
        const auto verdict = verify_exchange(topology, request, layout->exchange);
        const std::string what = std::string(c.send ? "a send" : "a receive") + " at " + std::to_string(c.address);
        if (c.rule.empty()) {
            EXPECT_TRUE(verdict.has_value()) << what << ": " << verdict.error();
        } else {
            ASSERT_FALSE(verdict.has_value()) << what;
            EXPECT_EQ(verdict.error().rule, c.rule) << what << ": " << verdict.error();
            EXPECT_EQ(verdict.error().tile, 1U) << what;
        }
    }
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

// Tile 5 receives two overlapping batches, the second ordered behind the first, then sends
// a word range of each: each send is checked against the last writes of its own range
// only (the first batch's words below the second's).
TEST_F(VerifyTest, ASendIsCheckedAgainstTheLastWritesOfItsOwnRange) {
    const std::vector<Transfer> request{
        Transfer{0, 16, 0x20000, {{5, 0x1000}}, {}},
        Transfer{9, 16, 0x20000, {{5, 0x1020}}, {0}},
        Transfer{5, 4, 0x1000, {{20, 0x80000}}, {1}},
        Transfer{5, 4, 0x1050, {{21, 0x80000}}, {1}},
    };
    const CompiledExchange exchange = compile(request);
    ASSERT_TRUE(sound(topology, request, exchange));
    EXPECT_GT(exchange.send_cycles[2], exchange.send_cycles[1]);
    EXPECT_GT(exchange.send_cycles[3], exchange.send_cycles[1]);
    // Without its after list the first send asks for the words tile 5 held before either
    // batch, which the first batch overwrote before it left.
    std::vector<Transfer> unordered = request;
    unordered[2].after.clear();
    const auto verdict = verify_exchange(topology, unordered, exchange);
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error().rule, rules::SEND_OVERWRITTEN) << verdict.error();
    EXPECT_EQ(verdict.error().transfer, 2U) << verdict.error();
    EXPECT_EQ(verdict.error().found, 0U) << verdict.error();
}

// A request large enough to be checked on several threads, each a range of its transfers:
// the broken transfer named is the first in request order, whichever range finds one
// first, and the same on one thread.
TEST_F(VerifyTest, TheFirstBrokenTransferIsNamedOnAnyNumberOfThreads) {
    const std::vector<Transfer> request = workloads::random_multicast(5, 3 * 2048 + 12, 1, 1);
    const auto exchange = compile_exchange(topology, request, CompileOptions{.threads = 3, .effort = 0});
    ASSERT_TRUE(compiled(exchange));
    EXPECT_TRUE(sound(topology, request, *exchange, CompileOptions{.threads = 3}));
    // Broken near the end of the first range, and at the start of the second and third.
    const std::vector<std::size_t> broken{2040, 2049, 4100};
    CompiledExchange changed = *exchange;
    for (const std::size_t transfer : broken) {
        changed.send_cycles[transfer] += 1;
    }
    for (const unsigned threads : {1U, 2U, 3U}) {
        const auto verdict = verify_exchange(topology, request, changed, CompileOptions{.threads = threads});
        ASSERT_FALSE(verdict.has_value()) << threads;
        EXPECT_EQ(verdict.error().rule, rules::SEND_WORD) << threads;
        EXPECT_EQ(verdict.error().transfer, 2040U) << threads;
        EXPECT_EQ(verdict.error().cycle, changed.send_cycles[2040]) << threads;
    }
}

// The certified bound an exchange claims is checked against the compiler's own: at most
// what the compile at the exchange's effort certifies, which the search may raise above
// the strong bound (a proven optimum). A claim at or below it passes, 0 included.
TEST_F(VerifyTest, ACertifiedBoundIsAtMostWhatTheCompilerCertifies) {
    // all-to-all among tiles 0..3, one word each: the search proves its optimum above the
    // strong bound; among tiles 0..7, 16 words: no optimum proven; a shift in place, whose
    // strong bound is its horizon; a relay.
    const std::vector<std::vector<Transfer>> requests{
        workloads::all_to_all(workloads::tile_range(0, 3), 1),
        workloads::all_to_all(workloads::tile_range(0, 7), 16),
        workloads::shift(workloads::tile_range(100, 110), 5, true, false),
        *workloads::pipeline(workloads::tile_range(0, 5), 3, 16, workloads::Chain::Line),
    };
    std::size_t unproven = 0;
    for (const std::vector<Transfer>& request : requests) {
        const CompiledExchange exchange = compile(request);
        EXPECT_TRUE(verify_certified_bound(topology, request, exchange)) << request.size();
        CompiledExchange claimed = exchange;
        claimed.certified_bound = 0;
        EXPECT_TRUE(verify_certified_bound(topology, request, claimed));
        if (exchange.proven_optimal()) {
            // Claimed at effort 0, where no search proves anything past the strong bound.
            claimed = exchange;
            claimed.effort = 0;
            const auto verdict = verify_certified_bound(topology, request, claimed);
            if (exchange.certified_bound > exchange.strong_lower_bound) {
                ASSERT_FALSE(verdict.has_value());
                Violation expected;
                expected.rule = rules::CERTIFIED_BOUND;
                expected.found = exchange.certified_bound;
                expected.expected = exchange.strong_lower_bound;
                EXPECT_EQ(verdict.error(), expected);
            } else {
                EXPECT_TRUE(verdict.has_value());
            }
        } else {
            // A proven optimum claimed where the compiler proves none.
            ++unproven;
            claimed = exchange;
            claimed.certified_bound = exchange.horizon;
            const auto verdict = verify_certified_bound(topology, request, claimed);
            ASSERT_FALSE(verdict.has_value());
            EXPECT_EQ(verdict.error().rule, rules::CERTIFIED_BOUND);
            EXPECT_EQ(verdict.error().expected, exchange.certified_bound);
        }
    }
    EXPECT_EQ(unproven, 1U);
    const CompiledExchange proven = compile(requests[0]);
    ASSERT_GT(proven.certified_bound, proven.strong_lower_bound) << "the search proves this optimum";
    // A request the planner refuses is named with its refusal.
    std::vector<Transfer> refused = requests[0];
    refused[1].count = 0;
    const auto verdict = verify_certified_bound(topology, refused, proven);
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error().rule, rules::PLANNER_REFUSAL);
    EXPECT_EQ(verdict.error().transfer, 1U);
    // A request the compiler refuses past planning (an in-place swap of neighbours, whose
    // words cannot all leave before the others land): the claim is named, with nothing
    // certified.
    const std::vector<Transfer> cycle{Transfer{0, 1, 0x20000, {{1, 0x20000}}, {}},
                                      Transfer{1, 1, 0x20000, {{0, 0x20000}}, {}}};
    ASSERT_FALSE(compile_exchange(topology, cycle).has_value());
    CompiledExchange claim = proven;
    claim.lower_bound = 0;
    claim.certified_bound = 40;
    const auto uncertified = verify_certified_bound(topology, cycle, claim);
    ASSERT_FALSE(uncertified.has_value());
    Violation expected;
    expected.rule = rules::CERTIFIED_BOUND;
    expected.found = 40;
    expected.expected = 0;
    EXPECT_EQ(uncertified.error(), expected);
}

}  // namespace
}  // namespace vandrel
