#pragma once

#include <cstddef>

namespace vandrel::testing_support {
/// Calls of the global operator new made on this thread so far.
std::size_t allocations() noexcept;
}  // namespace vandrel::testing_support
