#pragma once

#include <span>

#include "runner.hpp"

namespace vandrel::selfcheck {

/// Every check case of the self-check program, in alphabetical order of name.
std::span<const CheckCase> registry() noexcept;

}  // namespace vandrel::selfcheck
