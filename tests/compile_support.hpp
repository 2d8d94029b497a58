// Assertion helpers for the exchange compiler's tests.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <ostream>
#include <span>

#include "vandrel/compile.hpp"

namespace vandrel {

/// gtest prints a compile result as a short summary or the error's rendering.
inline void PrintTo(const std::expected<CompiledExchange, CompileError>& result, std::ostream* out) {
    if (result) {
        *out << "exchange of " << result->programs.size() << " programs, horizon " << result->horizon;
    } else {
        *out << "error " << result.error();
    }
}

/// An expected compile: on a refusal the message carries its rendering.
inline ::testing::AssertionResult compiled(const std::expected<CompiledExchange, CompileError>& result) {
    if (result) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "expected an exchange, got error " << result.error();
}

/// An expected refusal: exactly `expected`, with both renderings on a difference.
inline ::testing::AssertionResult refused_with(const std::expected<CompiledExchange, CompileError>& result,
                                               const CompileError& expected) {
    if (!result) {
        if (result.error() == expected) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "expected error " << expected << ", got error " << result.error();
    }
    return ::testing::AssertionFailure() << "expected error " << expected << ", got an exchange";
}

/// verify_exchange passes; otherwise the message names the violation.
inline ::testing::AssertionResult sound(const Topology& topology, std::span<const Transfer> transfers,
                                        const CompiledExchange& exchange, const CompileOptions& options = {}) {
    const std::expected<void, Violation> verdict = verify_exchange(topology, transfers, exchange, options);
    if (verdict) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "verification failed: " << verdict.error();
}

}  // namespace vandrel
