// Planning from many threads at once with one shared topology and a diagnostic receiver
// installed: every result equals the one made on a single thread, and every event arrives.
// Run under the thread sanitizer by the tsan preset.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <latch>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "vandrel/compile.hpp"
#include "vandrel/diagnostics.hpp"
#include "vandrel/exchange.hpp"
#include "vandrel/host.hpp"
#include "vandrel/workloads.hpp"

namespace vandrel {
namespace {

constexpr std::size_t THREADS = 8;
constexpr std::size_t ROUNDS = 3;

// Counts the events by message; renders each one, as a logging receiver would.
struct EventCounter {
    std::atomic<std::size_t> point_to_point{0};
    std::atomic<std::size_t> multicast{0};
    std::atomic<std::size_t> other{0};
    std::atomic<std::size_t> empty_renderings{0};

    static void receive(void* context, const DiagnosticEvent& event) {
        auto& counter = *static_cast<EventCounter*>(context);
        std::ostringstream text;
        text << event;
        if (text.str().empty()) {
            counter.empty_renderings.fetch_add(1, std::memory_order_relaxed);
        }
        if (event.message == "assembled point-to-point exchange") {
            counter.point_to_point.fetch_add(1, std::memory_order_relaxed);
        } else if (event.message == "assembled multicast exchange") {
            counter.multicast.fetch_add(1, std::memory_order_relaxed);
        } else {
            counter.other.fetch_add(1, std::memory_order_relaxed);
        }
    }
};

struct PointJob {
    std::uint16_t sender;
    std::uint16_t receiver;
    std::uint32_t count;
};

struct MulticastJob {
    std::uint16_t sender;
    std::vector<std::uint16_t> receivers;
    std::uint32_t count;
    std::uint32_t offset;
};

// Everything one round plans; `run` gives the same values on every thread.
struct Results {
    std::vector<Result<Plan>> points;
    std::vector<Result<MulticastPlan>> multicasts;
    std::vector<Result<TileToHostProgram>> host_programs;
    std::vector<Result<std::vector<std::uint32_t>>> frames;
    bool operator==(const Results&) const = default;
};

class ConcurrencyTest : public ::testing::Test {
protected:
    ConcurrencyTest() {
        // A fixed pseudo-random spread of pairs and counts.
        std::uint32_t state = 12345;
        const auto next = [&state] {
            state = state * 1103515245U + 12345U;
            return state >> 8U;
        };
        for (std::size_t index = 0; index < 64; ++index) {
            points_.push_back(
                {static_cast<std::uint16_t>(next() % 1480), static_cast<std::uint16_t>(next() % 1472), next() % 4200});
        }
        // Refused ones: a tile outside the table, a tile to itself, counts out of range.
        points_.push_back({1472, 0, 5});
        points_.push_back({3, 3, 5});
        points_.push_back({0, 1, 0});
        points_.push_back({0, 1, MAX_TRANSFER_WORDS + 1});
        std::vector<std::uint16_t> everyone;
        for (std::uint16_t tile = 1; tile < C600_TILE_COUNT; ++tile) {
            everyone.push_back(tile);
        }
        multicasts_ = {
            {0, {274, 736, 1286}, 64, 0},
            {0, everyone, 4, 0},
            {736, {1286}, 64, 123},
            {5, {5, 6}, 8, 0},  // refused: the sender receives
        };
    }

    ConcurrencyTest(const ConcurrencyTest&) = delete;
    ConcurrencyTest& operator=(const ConcurrencyTest&) = delete;
    ConcurrencyTest(ConcurrencyTest&&) = delete;
    ConcurrencyTest& operator=(ConcurrencyTest&&) = delete;
    // A failed test must not leave its receiver, which dies with it, installed.
    ~ConcurrencyTest() override { set_diagnostic_receiver(nullptr); }

    [[nodiscard]] Results run() const {
        Results results;
        for (const PointJob& job : points_) {
            results.points.push_back(topology_.point_to_point(job.sender, job.receiver, job.count));
        }
        for (const MulticastJob& job : multicasts_) {
            results.multicasts.push_back(topology_.multicast(job.sender, job.receivers, job.count, job.offset));
        }
        const std::array<std::uint16_t, 3> targets{3, 100, 1200};
        results.host_programs.push_back(assemble_host_to_tile_target_program(100, 0x50000, 0x1000, 4096, 0x60000));
        results.host_programs.push_back(
            assemble_tile_to_host_target_program(100, 0x40000, 0x2000, 2048, 0x60000, 0x50020));
        results.host_programs.push_back(assemble_host_xreq_program_for_targets(targets, 0x60000));
        results.host_programs.push_back(assemble_host_command_read_program(0x60000, 0x50000, 0x4000));
        if (const auto& program = results.host_programs.front()) {
            results.frames.push_back(wrap_host_target_operation(100, program->instructions));
            results.frames.push_back(wrap_combined_host_operation(100, program->instructions, 0x60100));
        }
        return results;
    }

    [[nodiscard]] std::size_t successful_points() const {
        std::size_t planned = 0;
        for (const PointJob& job : points_) {
            planned += topology_.point_to_point(job.sender, job.receiver, job.count).has_value() ? 1U : 0U;
        }
        return planned;
    }

    [[nodiscard]] std::size_t successful_multicasts() const {
        std::size_t planned = 0;
        for (const MulticastJob& job : multicasts_) {
            planned += topology_.multicast(job.sender, job.receivers, job.count, job.offset).has_value() ? 1U : 0U;
        }
        return planned;
    }

    // Runs `rounds` rounds on each of THREADS threads, all released at once; returns the
    // number of rounds whose results differ from `expected`.
    std::size_t run_on_threads(const Results& expected) const {
        std::atomic<std::size_t> mismatches{0};
        std::latch start(THREADS);
        std::vector<std::jthread> threads;
        for (std::size_t thread = 0; thread < THREADS; ++thread) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                for (std::size_t round = 0; round < ROUNDS; ++round) {
                    if (run() != expected) {
                        mismatches.fetch_add(1, std::memory_order_relaxed);
                    }
                }
            });
        }
        threads.clear();  // joins
        return mismatches.load();
    }

    const Topology topology_ = Topology::c600();
    std::vector<PointJob> points_;
    std::vector<MulticastJob> multicasts_;
};

TEST_F(ConcurrencyTest, EightThreadsPlanWhatOneThreadPlans) {
    EventCounter counter;
    const DiagnosticReceiver receiver{EventCounter::receive, &counter};
    set_diagnostic_receiver(&receiver);

    const Results expected = run();
    const std::size_t points = successful_points();
    const std::size_t multicasts = successful_multicasts();
    ASSERT_GT(points, 0U);
    ASSERT_LT(points, points_.size()) << "the spread includes refused pairs";
    ASSERT_EQ(multicasts, 3U);
    counter.point_to_point = 0;
    counter.multicast = 0;

    EXPECT_EQ(run_on_threads(expected), 0U);
    set_diagnostic_receiver(nullptr);

    // Each successful plan emits its event exactly once, whatever thread made it.
    EXPECT_EQ(counter.point_to_point.load(), THREADS * ROUNDS * points);
    EXPECT_EQ(counter.multicast.load(), THREADS * ROUNDS * multicasts);
    EXPECT_EQ(counter.other.load(), 0U);
    EXPECT_EQ(counter.empty_renderings.load(), 0U);
}

// Installing and removing receivers while other threads plan changes no result, and each
// event reaches the receiver that was installed when it was emitted, or none.
TEST_F(ConcurrencyTest, ReceiversCanChangeWhileThreadsPlan) {
    EventCounter first;
    EventCounter second;
    const DiagnosticReceiver first_receiver{EventCounter::receive, &first};
    const DiagnosticReceiver second_receiver{EventCounter::receive, &second};
    const Results expected = run();

    std::atomic<bool> planning{true};
    std::jthread switcher([&] {
        const std::array<const DiagnosticReceiver*, 3> cycle{&first_receiver, &second_receiver, nullptr};
        for (std::size_t turn = 0; planning.load(); ++turn) {
            set_diagnostic_receiver(cycle[turn % cycle.size()]);
            std::this_thread::yield();
        }
    });
    EXPECT_EQ(run_on_threads(expected), 0U);
    planning = false;
    switcher.join();
    set_diagnostic_receiver(nullptr);

    const std::size_t emitted = THREADS * ROUNDS * (successful_points() + successful_multicasts());
    const std::size_t received = first.point_to_point + first.multicast + second.point_to_point + second.multicast;
    EXPECT_LE(received, emitted);
    EXPECT_EQ(first.other + second.other, 0U);
}

// Several threads compile and verify at once with one topology, each compile itself on
// several threads, with a receiver counting the planners' events: every exchange equals the
// one compiled alone, and every planned transfer's event arrives.
TEST(CompileConcurrencyTest, ThreadsCompileWhatOneThreadCompiles) {
    const Topology topology = Topology::c600();
    const std::vector<Transfer> request = workloads::random_multicast(17, 5000, 3, 40);
    const auto alone = compile_exchange(topology, request, CompileOptions{.threads = 1, .improve = false});
    ASSERT_TRUE(alone.has_value());
    EventCounter counter;
    const DiagnosticReceiver receiver{EventCounter::receive, &counter};
    set_diagnostic_receiver(&receiver);
    constexpr std::size_t COMPILERS = 4;
    std::atomic<std::size_t> mismatches{0};
    {
        std::latch start(COMPILERS);
        std::vector<std::jthread> threads;
        for (std::size_t thread = 0; thread < COMPILERS; ++thread) {
            threads.emplace_back([&, thread] {
                start.arrive_and_wait();
                const CompileOptions options{.threads = static_cast<unsigned>(1 + thread % 3), .improve = false};
                const auto exchange = compile_exchange(topology, request, options);
                if (exchange != alone || !verify_exchange(topology, request, *exchange, options).has_value()) {
                    mismatches.fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
    }
    set_diagnostic_receiver(nullptr);
    EXPECT_EQ(mismatches.load(), 0U);
    // Each compile and each verification plans every transfer once.
    EXPECT_EQ(counter.multicast.load(), 2 * COMPILERS * request.size());
    EXPECT_EQ(counter.point_to_point.load(), 0U);
}

}  // namespace
}  // namespace vandrel
