// A check program with one failing case, for testing what the runner reports.
#include <iostream>

#include "check_support.hpp"
#include "runner.hpp"

namespace {

void passes() { ASSERT_EQ(vandrel::encode_br_m(10), vandrel::Result<std::uint32_t>(vandrel::RETURN_WORD)); }

void stops_at_first_difference() {
    ASSERT_EQ(vandrel::delay(5), 0x40A00006U) << "expected word differs";
    // This output appears only if the case runs on past the comparison above, so its absence shows
    // that a failed ASSERT_EQ ends the case.
    std::cout << "reached the step after the failed comparison\n";
}

void reports_unexpected_error() { ASSERT_TRUE(vandrel::succeeded(vandrel::encode_send(64, 3, 0))); }

// The name strings are written by hand and need not match the functions, as the first entry shows.
// __LINE__ gives the entry's own line in this table, not the line of the function it points to.
constexpr std::array cases{
    vandrel::selfcheck::CheckCase{"tests::fails_on_unexpected_error", &reports_unexpected_error, __FILE__, __LINE__},
    vandrel::selfcheck::CheckCase{"tests::passes_first", &passes, __FILE__, __LINE__},
    vandrel::selfcheck::CheckCase{"tests::stops_at_first_difference", &stops_at_first_difference, __FILE__, __LINE__},
};

}  // namespace

int main(int argc, char** argv) { return vandrel::selfcheck::run_checks(argc, argv, cases); }
