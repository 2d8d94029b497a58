// The schedules' quality, held: the horizon of every Small and Medium suite case at efforts
// 0 to 2 is fixed by the effort's budget alone (no clock, any number of threads), and
// tests/suite_horizons.txt keeps each. A case whose horizon differs fails: a longer one
// is a regression; a shorter one is a gain to record, by running this test's program once
// (one process: `VANDREL_UPDATE_SUITE_HORIZONS=1 build/release/tests/suite_horizons_test`),
// which writes the file anew, and committing the file with the change that made it shorter.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "compile_support.hpp"
#include "vandrel/workloads.hpp"

namespace vandrel::workloads {
namespace {

constexpr unsigned EFFORTS = 3;  // 0, 1 and 2
using Horizons = std::array<std::uint32_t, EFFORTS>;

struct Named {
    SuiteSize size;
    std::string name;
};

void PrintTo(const Named& named, std::ostream* out) { *out << named.name; }

const char* size_name(SuiteSize size) { return size == SuiteSize::Small ? "small" : "medium"; }

std::vector<Named> suite_names() {
    std::vector<Named> names;
    for (const SuiteSize size : {SuiteSize::Small, SuiteSize::Medium}) {
        for (const SuiteCase& c : suite(size)) {
            names.push_back(Named{size, c.name});
        }
    }
    return names;
}

// The file: a line per case, "size name h0 h1 h2"; '#' begins a comment.
std::map<std::string, Horizons> read_kept() {
    std::map<std::string, Horizons> kept;
    std::ifstream in(VANDREL_SUITE_HORIZONS);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string size;
        std::string name;
        Horizons horizons{};
        fields >> size >> name >> horizons[0] >> horizons[1] >> horizons[2];
        if (fields) {
            kept[name] = horizons;
        }
    }
    return kept;
}

bool updating() {
    const char* update = std::getenv("VANDREL_UPDATE_SUITE_HORIZONS");
    return update != nullptr && std::string(update) == "1";
}

// What the cases measured in this run, written as the file when updating.
class Measured {
public:
    static Measured& instance() {
        static Measured measured;
        return measured;
    }
    void add(const std::string& name, const Horizons& horizons) {
        const std::scoped_lock lock(mutex_);
        measured_[name] = horizons;
    }
    ~Measured() {
        if (!updating() || measured_.empty()) {
            return;
        }
        // Cases this run did not measure (another process of a parallel run measured
        // them, or a filter left them out) keep their lines.
        std::map<std::string, Horizons> lines = read_kept();
        for (const auto& [name, horizons] : measured_) {
            lines[name] = horizons;
        }
        std::ofstream out(VANDREL_SUITE_HORIZONS);
        out << "# The horizon of every Small and Medium suite case at efforts 0, 1 and 2, checked by\n"
               "# tests/suite_horizons_test.cpp; regenerate with VANDREL_UPDATE_SUITE_HORIZONS=1.\n";
        for (const Named& named : suite_names()) {
            const auto found = lines.find(named.name);
            if (found != lines.end()) {
                out << size_name(named.size) << ' ' << named.name << ' ' << found->second[0] << ' ' << found->second[1]
                    << ' ' << found->second[2] << '\n';
            }
        }
    }
    Measured(const Measured&) = delete;
    Measured& operator=(const Measured&) = delete;

private:
    Measured() = default;
    std::mutex mutex_;
    std::map<std::string, Horizons> measured_;
};

class SuiteHorizonsTest : public ::testing::TestWithParam<Named> {};

// The horizons do not depend on the build. Instrumented builds compile many times slower
// and would check nothing the plain ones do not: under the thread sanitizer and coverage
// no case is compiled again (the effort tests run the same searches there), under the
// address sanitizer only the Small ones.
#if defined(__SANITIZE_THREAD__) || defined(VANDREL_COVERAGE_BUILD)
constexpr bool CHECK_SMALL = false;
#else
constexpr bool CHECK_SMALL = true;
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(VANDREL_COVERAGE_BUILD)
constexpr bool CHECK_MEDIUM = false;
#else
constexpr bool CHECK_MEDIUM = true;
#endif

TEST_P(SuiteHorizonsTest, AsKeptAtEveryEffort) {
    const Named& named = GetParam();
    if (!(named.size == SuiteSize::Small ? CHECK_SMALL : CHECK_MEDIUM)) {
        GTEST_SKIP() << "checked in the builds without instrumentation";
    }
    const std::vector<SuiteCase> cases = suite(named.size);
    const auto found =
        std::find_if(cases.begin(), cases.end(), [&](const SuiteCase& c) { return c.name == named.name; });
    ASSERT_NE(found, cases.end());
    const Topology topology = Topology::c600();
    Horizons horizons{};
    for (unsigned effort = 0; effort < EFFORTS; ++effort) {
        const auto exchange = compile_exchange(topology, found->transfers, CompileOptions{.effort = effort});
        ASSERT_TRUE(compiled(exchange));
        horizons[effort] = exchange->horizon;
    }
    if (updating()) {
        Measured::instance().add(named.name, horizons);
        return;
    }
    const std::map<std::string, Horizons> kept = read_kept();
    const auto line = kept.find(named.name);
    ASSERT_NE(line, kept.end()) << named.name << " is not in " << VANDREL_SUITE_HORIZONS
                                << "; run with VANDREL_UPDATE_SUITE_HORIZONS=1 to add it";
    for (unsigned effort = 0; effort < EFFORTS; ++effort) {
        EXPECT_LE(horizons[effort], line->second[effort])
            << "effort " << effort << ": the schedule got longer (" << line->second[effort] << " kept)";
        EXPECT_GE(horizons[effort], line->second[effort])
            << "effort " << effort << ": the schedule got shorter (" << line->second[effort]
            << " kept): record it by running this test's program with VANDREL_UPDATE_SUITE_HORIZONS=1 and "
               "commit the file";
    }
}

std::string test_name(const ::testing::TestParamInfo<Named>& info) {
    std::string name = std::string(size_name(info.param.size)) + "_" + info.param.name;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0; }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Suite, SuiteHorizonsTest, ::testing::ValuesIn(suite_names()), test_name);

// Every line of the file names a case of the suite: a case renamed or dropped takes its
// line with it.
TEST(SuiteHorizonsFileTest, NamesOnlyCasesOfTheSuite) {
    const std::vector<Named> names = suite_names();
    for (const auto& [name, horizons] : read_kept()) {
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const Named& named) { return named.name == name; }))
            << name << " is in " << VANDREL_SUITE_HORIZONS << " but not in the suite";
    }
}

}  // namespace
}  // namespace vandrel::workloads
