// The one-tile relaxation: a tile's spans as jobs, each released no earlier than its
// transfer allows and followed by what must still run after it (its tail), scheduled with
// preemption by largest tail first, which is optimal for the relaxation. Its latest
// completion plus tail bounds every real schedule. The strong bound takes it per tile; the
// branch and bound over span orders prunes by it at every node.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace vandrel::detail::compile {

/// One span of the tile: released at `release`, `length` long, followed by `tail`.
struct OneTileJob {
    std::int64_t release;
    std::int64_t length;
    std::int64_t tail;
};

/// The preemptive one-tile schedule by largest tail first, with its scratch space kept
/// from one tile to the next.
class OneTileBound {
public:
    /// The latest completion plus tail of `jobs` (at least one), which it sorts and uses up.
    [[nodiscard]] std::int64_t operator()(std::span<OneTileJob> jobs) {
        std::sort(jobs.begin(), jobs.end(),
                  [](const OneTileJob& a, const OneTileJob& b) { return a.release < b.release; });
        ready_.clear();  // (tail, job), a heap
        std::int64_t now = std::numeric_limits<std::int64_t>::min();
        std::int64_t bound = std::numeric_limits<std::int64_t>::min();
        std::size_t next = 0;
        while (next < jobs.size() || !ready_.empty()) {
            if (ready_.empty()) {
                now = std::max(now, jobs[next].release);
            }
            while (next < jobs.size() && jobs[next].release <= now) {
                ready_.emplace_back(jobs[next].tail, next);
                std::push_heap(ready_.begin(), ready_.end());
                ++next;
            }
            // The released job of longest tail runs until it ends or the next is released.
            const std::size_t running = ready_.front().second;
            const std::int64_t run =
                next < jobs.size() ? std::min(jobs[running].length, jobs[next].release - now) : jobs[running].length;
            now += run;
            jobs[running].length -= run;
            if (jobs[running].length == 0) {
                std::pop_heap(ready_.begin(), ready_.end());
                ready_.pop_back();
                bound = std::max(bound, now + jobs[running].tail);
            }
        }
        return bound;
    }

private:
    std::vector<std::pair<std::int64_t, std::size_t>> ready_;
};

}  // namespace vandrel::detail::compile
