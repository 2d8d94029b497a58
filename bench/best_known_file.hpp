// bench/best_known.json: the best schedule known for each small request, by name, with
// how it was found. Written by vandrel-best-known, read by the benchmark table and the
// tests at run time (the path is compiled in as VANDREL_BEST_KNOWN_JSON).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

namespace bench::exact {

#ifdef VANDREL_BEST_KNOWN_JSON
inline constexpr const char* BEST_KNOWN_PATH = VANDREL_BEST_KNOWN_JSON;
#endif

/// One request's entry.
struct BestKnown {
    std::size_t transfers = 0;             ///< transfers in the request
    std::int64_t horizon = 0;              ///< the best horizon known
    bool proven = false;                   ///< no schedule ends earlier (the search was complete)
    std::uint64_t nodes = 0;               ///< nodes of the search that found or proved it
    double seconds = 0;                    ///< its seconds
    double limit = 0;                      ///< its limit in seconds
    std::uint32_t compiler = 0;            ///< the compiler's horizon when it was recorded
    std::uint32_t lower_bound = 0;         ///< the compiler's lower bound then
    std::uint32_t strong_lower_bound = 0;  ///< the compiler's strong lower bound then (0: none yet)
    std::int64_t root_bound = 0;           ///< the search's bound at its root
    std::vector<std::uint32_t> offsets;    ///< the schedule: one offset per transfer
};

/// The entries of the file, or why it cannot be read.
[[nodiscard]] std::expected<std::map<std::string, BestKnown>, std::string> read_best_known(const std::string& path);

/// Writes the entries, one line each, in name order.
[[nodiscard]] std::expected<void, std::string> write_best_known(const std::string& path,
                                                                const std::map<std::string, BestKnown>& entries);

}  // namespace bench::exact
