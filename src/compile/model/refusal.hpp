// A compiler refusal as the result of a step.
#pragma once

#include <expected>
#include <utility>

#include "vandrel/compile.hpp"

namespace vandrel::detail::compile {

/// A refusal as a result of type T. Built in place: a std::unexpected made on the way is
/// what GCC 12 at -O1 mistakes for a vector (OrderCycle's) destroyed uninitialized.
template <class T>
[[nodiscard]] std::expected<T, CompileError> refusal(CompileError&& error) {
    return std::expected<T, CompileError>(std::unexpect, std::move(error));
}

}  // namespace vandrel::detail::compile
