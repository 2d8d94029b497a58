// A problem that repeats placed as its quotient: the quotient scheduled by the portfolio's
// other steps within a share of the budget, and that schedule repeated on every period.
#pragma once

#include <memory>

#include "../step.hpp"

namespace vandrel::detail::compile {

[[nodiscard]] std::unique_ptr<Step> make_quotient_start(Run& run);

}  // namespace vandrel::detail::compile
