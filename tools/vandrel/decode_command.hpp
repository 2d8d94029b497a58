// `vandrel decode`: instruction words, from the arguments or streamed from standard input,
// listed with their cycles.
#pragma once

#include <CLI/CLI.hpp>

#include "command_line.hpp"

namespace vandrel::tool {

/// Adds `decode [WORD...] [--decimal]` to `app`.
[[nodiscard]] Command add_decode_command(CLI::App& app, OutputFlags& flags);

}  // namespace vandrel::tool
