// What every command of the tool shares: how a run ends early, and writing files.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <utility>

#include "explain.hpp"
#include "vandrel/encoding.hpp"

namespace vandrel::tool {

inline constexpr int EXIT_REFUSED = 1;
inline constexpr int EXIT_USAGE = 2;
/// A compile's search stopped by Ctrl-C: its best schedule so far was written; 128 + SIGINT,
/// as a shell reports a run that the interrupt ended.
inline constexpr int EXIT_INTERRUPTED = 130;

/// A library refusal or output that cannot be written: the message is printed and the run
/// ends with EXIT_REFUSED.
struct Refused {
    std::string message;
};
/// Input that cannot be read (standard input, a pattern or compiled file): the run ends
/// with EXIT_USAGE.
struct BadInput {
    std::string message;
};

/// The value of a library call, or Refused with its error and what it means for the
/// arguments given (`explain(error)`, empty for nothing to add).
template <class T, class Explain>
T value_or_refuse(Result<T> result, Explain&& explain) {
    if (!result) {
        throw Refused{explained(result.error(), std::forward<Explain>(explain)(result.error()))};
    }
    return std::move(*result);
}
template <class Explain>
void check_or_refuse(const Status& status, Explain&& explain) {
    if (!status) {
        throw Refused{explained(status.error(), std::forward<Explain>(explain)(status.error()))};
    }
}
/// For the steps whose refusals the arguments cannot explain further.
inline std::string nothing_to_add(const ExchangeError& /*error*/) { return {}; }

/// Writes through `write` to `path`, or to standard output for `-`. A file is written
/// whole or not at all: to a scratch file beside it, renamed when complete. Throws Refused
/// when it cannot be written.
void write_output(const std::string& path, const std::function<void(std::ostream&)>& write);

/// Flushes standard output; throws Refused when what was written did not all get out
/// (standard output closed or full).
void finish_standard_output();

}  // namespace vandrel::tool
