// What watches a compile's search: the caller's cancel flag, a deadline and a progress
// listener, heard on every payment of the budget, so that every step stops at its next
// payment and none needs to know of them. Without a deadline the watch changes nothing
// the search does: the words stay the same on every run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "../place/budget.hpp"
#include "step.hpp"
#include "vandrel/compile.hpp"

namespace vandrel::detail::compile {

class Watch final : public BudgetObserver {
public:
    /// Watched as `options` ask; `budget` is what the effort allows.
    Watch(const CompileOptions& options, std::uint64_t budget) noexcept
        : cancel_(options.cancel),
          deadline_(options.deadline),
          progress_(options.progress),
          context_(options.progress_context),
          interval_(options.progress_interval),
          budget_(budget),
          last_report_(std::chrono::steady_clock::now()) {}

    /// Whether anything watches at all: a compile that is not watched needs no watch.
    [[nodiscard]] static bool needed(const CompileOptions& options) noexcept {
        return options.cancel != nullptr || options.deadline || options.progress != nullptr;
    }

    /// The incumbent whose horizon and floor the progress reports show.
    void follow(const Incumbent* incumbent) noexcept { incumbent_ = incumbent; }

    [[nodiscard]] bool ended(std::uint64_t roles) noexcept override {
        placements_ += roles;
        if (why_) {
            return true;
        }
        if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) {
            why_ = SearchStop::Stopped;
            return true;
        }
        // The clock is read every few payments: a payment is placements, a few microseconds
        // at least.
        if ((deadline_ || progress_ != nullptr) && ++payments_ % CLOCK_EVERY == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (deadline_ && now >= *deadline_) {
                why_ = SearchStop::TimeLimit;
                return true;
            }
            if (progress_ != nullptr && now - last_report_ >= interval_) {
                last_report_ = now;
                report();
            }
        }
        return false;
    }

    [[nodiscard]] bool stopping() const noexcept override {
        return (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) ||
               (deadline_ && std::chrono::steady_clock::now() >= *deadline_);
    }
    /// Why the watch ended the search, if it did.
    [[nodiscard]] std::optional<SearchStop> why() const noexcept { return why_; }

    /// Tells the listener where the search stands.
    void report() const {
        if (progress_ == nullptr) {
            return;
        }
        CompileProgress progress{.placements = placements_, .budget = budget_, .horizon = 0, .certified_bound = 0};
        if (incumbent_ != nullptr) {
            progress.horizon = static_cast<std::uint32_t>(incumbent_->horizon());
            progress.certified_bound = static_cast<std::uint32_t>(std::min(incumbent_->floor(), incumbent_->horizon()));
        }
        progress_(context_, progress);
    }

private:
    static constexpr std::uint64_t CLOCK_EVERY = 16;

    const std::atomic<bool>* cancel_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    ProgressFunction progress_;
    void* context_;
    std::chrono::steady_clock::duration interval_;
    std::uint64_t budget_;
    std::uint64_t placements_ = 0;
    std::uint64_t payments_ = 0;
    std::chrono::steady_clock::time_point last_report_;
    std::optional<SearchStop> why_;
    const Incumbent* incumbent_ = nullptr;
};

}  // namespace vandrel::detail::compile
