// The check runner: registers check cases with GoogleTest, selects them by a substring of
// their names, and reports each case and a summary under the registered names.
#pragma once

#include <span>
#include <string_view>

namespace vandrel::selfcheck {

/// One check case. It passes by returning and fails by stopping at a failed assertion.
struct CheckCase {
    std::string_view name;  ///< the registered name, "tests::" and the case name
    void (*entry)();
    const char* file;
    int line;
};

/// Prefix of every registered name.
inline constexpr std::string_view CASE_PREFIX = "tests::";

/// Runs the cases that the command line selects and returns the exit status: 0 when every
/// selected case passed (also when none was selected), 1 when any failed, 2 on a usage error.
/// Command line: [--list] [--help] [gtest flags] [FILTER]; FILTER selects the cases whose
/// registered name contains it.
int run_checks(int argc, char** argv, std::span<const CheckCase> cases);

}  // namespace vandrel::selfcheck
