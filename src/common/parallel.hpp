// Runs independent pieces of work on a few threads. The work is split into contiguous
// ranges, one per thread, so that what each range writes does not depend on how many
// threads there are.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace vandrel::detail {

/// Items a thread must have before another thread pays for itself.
inline constexpr std::size_t MIN_ITEMS_PER_THREAD = 2048;

/// The threads a call may use: `requested`, or for 0 one per hardware thread the process
/// may run on (its CPU affinity, where the system tells it: a process pinned to two cores
/// of fifteen takes two).
[[nodiscard]] inline unsigned thread_count(unsigned requested) noexcept {
    if (requested != 0) {
        return requested;
    }
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        if (const int count = CPU_COUNT(&allowed); count > 0) {
            return static_cast<unsigned>(count);
        }
    }
#endif
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : hardware;
}

/// Calls `work(begin, end)` over [0, count) split into at most `threads` contiguous ranges
/// of at least `min_items` each, the first on the calling thread. Returns when every
/// range is done.
template <class Work>
void parallel_ranges(unsigned threads, std::size_t count, Work&& work, std::size_t min_items = MIN_ITEMS_PER_THREAD) {
    const std::size_t useful = std::max<std::size_t>(1, count / std::max<std::size_t>(1, min_items));
    const std::size_t parts = std::min<std::size_t>(thread_count(threads), useful);
    if (parts <= 1) {
        work(std::size_t{0}, count);
        return;
    }
    std::vector<std::jthread> helpers;
    helpers.reserve(parts - 1);
    const auto bound = [&](std::size_t part) { return count * part / parts; };
    for (std::size_t part = 1; part < parts; ++part) {
        helpers.emplace_back([&work, begin = bound(part), end = bound(part + 1)] { work(begin, end); });
    }
    work(std::size_t{0}, bound(1));
}

}  // namespace vandrel::detail
