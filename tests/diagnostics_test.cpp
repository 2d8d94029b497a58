// The planners' diagnostic events.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check_support.hpp"
#include "vandrel/diagnostics.hpp"
#include "vandrel/exchange.hpp"

namespace vandrel {
namespace {

// Records every event as its rendering, with level, target and message apart.
struct Recorder {
    struct Seen {
        DiagnosticLevel level;
        std::string target;
        std::string message;
        std::string text;
    };
    std::vector<Seen> events;

    // A static member converts to a plain function pointer, so the recorder has to come back
    // through `context`. The cast holds because the fixture pairs this function with a Recorder's
    // address; another context type would be undefined behaviour.
    static void receive(void* context, const DiagnosticEvent& event) {
        std::ostringstream text;
        text << event;
        // Target and message are copied into strings, so a test can read them after the planner
        // call that raised the event has returned.
        static_cast<Recorder*>(context)->events.push_back(
            {event.level, std::string(event.target), std::string(event.message), text.str()});
    }
};

class DiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override { set_diagnostic_receiver(&receiver); }
    // The receiver is a fixture member and dies with the fixture, so it is unregistered here;
    // otherwise the registered pointer would dangle into the next test.
    void TearDown() override { set_diagnostic_receiver(nullptr); }

    Recorder recorder;
    DiagnosticReceiver receiver{&Recorder::receive, &recorder};
    // Built with the fixture, before SetUp registers the receiver, so the recorder holds only
    // events raised by the test body.
    const Topology topology = Topology::c600();
};

TEST_F(DiagnosticsTest, PointToPointEmitsOneDebugEvent) {
    // Comparing addresses shows that registration keeps the caller's pointer, so the receiver must
    // outlive it.
    ASSERT_EQ(diagnostic_receiver(), &receiver);
    ASSERT_TRUE(succeeded(topology.point_to_point(0, 1286, 3)));
    // Fatal on a wrong count, because the lines below index element 0.
    ASSERT_EQ(recorder.events.size(), 1U);
    EXPECT_EQ(recorder.events[0].level, DiagnosticLevel::Debug);
    EXPECT_EQ(recorder.events[0].target, "vandrel");
    EXPECT_EQ(recorder.events[0].message, "assembled point-to-point exchange");
    EXPECT_EQ(recorder.events[0].text,
              "debug vandrel: assembled point-to-point exchange sender_logical=0 receiver_logical=1286 count=3");
}

TEST_F(DiagnosticsTest, MulticastEmitsTheReceiverListInItsListForm) {
    const std::array<std::uint16_t, 2> receivers{274, 1286};
    ASSERT_TRUE(succeeded(topology.multicast(0, receivers, 3, 7)));
    ASSERT_EQ(recorder.events.size(), 1U);
    EXPECT_EQ(recorder.events[0].message, "assembled multicast exchange");
    // The fourth argument, 7, appears as the last field, and the receiver span prints in brackets
    // where a single receiver prints as a bare number.
    EXPECT_EQ(recorder.events[0].text,
              "debug vandrel: assembled multicast exchange sender_logical=0 receiver_logical=[274, 1286] count=3 "
              "schedule_offset=7");
}

// Each call must fail: a zero count, a tile sending to itself, a receiver listed twice, an offset
// at the top of the 32-bit range. The log is checked once, after all six.
TEST_F(DiagnosticsTest, ErrorsEmitNothing) {
    const std::array<std::uint16_t, 2> repeated{1, 1};
    const std::array<std::uint16_t, 2> late{100, 900};
    EXPECT_FALSE(topology.point_to_point(0, 1, 0).has_value());
    EXPECT_FALSE(topology.point_to_point(3, 3, 1).has_value());
    EXPECT_FALSE(topology.point_to_point(0, 1472, 1).has_value());
    EXPECT_FALSE(topology.multicast(0, repeated, 1, 0).has_value());
    EXPECT_FALSE(topology.multicast(736, late, 52, 4013).has_value());
    EXPECT_FALSE(topology.multicast(0, repeated, 1, 0xFFFFFFFF).has_value());
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(DiagnosticsTest, RemovingTheReceiverDropsEvents) {
    set_diagnostic_receiver(nullptr);
    EXPECT_EQ(diagnostic_receiver(), nullptr);
    // Planning doesn't depend on a listener: the call still succeeds with none registered.
    ASSERT_TRUE(succeeded(topology.point_to_point(0, 1286, 3)));
    EXPECT_TRUE(recorder.events.empty());
}

TEST(DiagnosticRenderingTest, FieldsAndLevels) {
    const std::array<std::uint16_t, 0> none{};
    std::ostringstream out;
    // The stream is left in hex on purpose. 4148 would print as 1034 if the field followed the
    // stream's base, and an empty span still prints its brackets.
    out << std::hex << DiagnosticField{"receivers", std::span<const std::uint16_t>(none)} << ' '
        << DiagnosticField{"count", std::uint64_t{4148}} << ' ' << DiagnosticLevel::Trace << ' '
        << DiagnosticLevel::Warn;
    EXPECT_EQ(out.str(), "receivers=[] count=4148 trace warn");
}

TEST(DiagnosticRenderingTest, EveryLevelHasItsName) {
    const std::array<std::pair<DiagnosticLevel, std::string_view>, 6> levels{{
        {DiagnosticLevel::Error, "error"},
        {DiagnosticLevel::Warn, "warn"},
        {DiagnosticLevel::Info, "info"},
        {DiagnosticLevel::Debug, "debug"},
        {DiagnosticLevel::Trace, "trace"},
        // A value no enumerator names still renders, with its number.
        {static_cast<DiagnosticLevel>(9), "level(9)"},
    }};
    for (const auto& [level, name] : levels) {
        std::ostringstream out;
        out << level;
        EXPECT_EQ(out.str(), name);
    }
}

}  // namespace
}  // namespace vandrel
