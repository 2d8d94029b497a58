// What every command of the tool shares: how a run ends early, and writing files.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

namespace vandrel::tool {

inline constexpr int EXIT_REFUSED = 1;
inline constexpr int EXIT_USAGE = 2;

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

/// Writes through `write` to `path`, or to standard output for `-`. A file is written
/// whole or not at all: to a scratch file beside it, renamed when complete. Throws Refused
/// when it cannot be written.
void write_output(const std::string& path, const std::function<void(std::ostream&)>& write);

/// Flushes standard output; throws Refused when what was written did not all get out
/// (standard output closed or full).
void finish_standard_output();

}  // namespace vandrel::tool
