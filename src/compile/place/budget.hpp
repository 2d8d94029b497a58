// The budget of placement work: searches pay for what they do in placements, a pass over
// a problem costing its number of roles, so that a budget gives the same schedule on every
// run and machine.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace vandrel::detail::compile {

/// Hears every payment of a budget and may end it: what watches a compile's search (a
/// caller that stops it, a deadline, a progress listener).
class BudgetObserver {
public:
    virtual ~BudgetObserver() = default;
    /// `roles` placements are about to be paid; true ends the budget (nothing is left, now
    /// and for good).
    [[nodiscard]] virtual bool ended(std::uint64_t roles) noexcept = 0;
    /// Whether the observer would end the budget now of its own accord, whatever is paid (a
    /// caller that stops it, a deadline passed); safe to ask from any thread.
    [[nodiscard]] virtual bool stopping() const noexcept { return false; }
};

/// Hears the payments of work done ahead of a step's turn, on the thread doing it: ends
/// the work once `abandoned` (if any) is set, asked at every payment, or where `watched`
/// (if any) would end the budget the turn is paid from of its own accord, asked at the
/// first payment and every few after.
class AheadObserver final : public BudgetObserver {
public:
    explicit AheadObserver(const BudgetObserver* watched, const std::atomic<bool>* abandoned = nullptr) noexcept
        : watched_(watched), abandoned_(abandoned) {}
    [[nodiscard]] bool ended(std::uint64_t /*roles*/) noexcept override {
        return (abandoned_ != nullptr && abandoned_->load(std::memory_order_relaxed)) ||
               (payments_++ % ASK_EVERY == 0 && watched_ != nullptr && watched_->stopping());
    }

private:
    static constexpr std::uint64_t ASK_EVERY = 16;
    const BudgetObserver* watched_;
    const std::atomic<bool>* abandoned_;
    std::uint64_t payments_ = 0;
};

/// Placement work that may still be done, counted in roles placed. Once a step finds too
/// little left, nothing is left: a search stops at the first step it cannot pay for, so a
/// larger budget runs the same steps as a smaller one and then more.
class Budget {
public:
    explicit Budget(std::uint64_t roles, BudgetObserver* observer = nullptr) noexcept
        : left_(roles), observer_(observer) {}
    /// Pays for `roles` placements; false (and nothing left) when they are not there, or
    /// when the observer ends the budget.
    [[nodiscard]] bool take(std::uint64_t roles) noexcept {
        if (roles > left_ || (observer_ != nullptr && observer_->ended(roles))) {
            left_ = 0;
            return false;
        }
        left_ -= roles;
        return true;
    }
    [[nodiscard]] std::uint64_t left() const noexcept { return left_; }
    /// What hears the payments, if anything does.
    [[nodiscard]] const BudgetObserver* observer() const noexcept { return observer_; }
    /// A budget of `roles` taken from this one (all that is left, when less is), watched by
    /// the same observer.
    [[nodiscard]] Budget split(std::uint64_t roles) noexcept {
        const std::uint64_t taken = std::min(roles, left_);
        left_ -= taken;
        return Budget(taken, observer_);
    }
    /// `roles` placements more, granted beyond what was given.
    void grant(std::uint64_t roles) noexcept { left_ += roles; }
    /// Takes back what `part` (split from this one) did not use.
    void give_back(Budget& part) noexcept {
        left_ += part.left_;
        part.left_ = 0;
    }

private:
    std::uint64_t left_;
    BudgetObserver* observer_;
};

}  // namespace vandrel::detail::compile
