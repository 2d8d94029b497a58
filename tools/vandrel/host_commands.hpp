// `vandrel host h2d|d2h|xreq|command-read`: a host transfer program assembled, its
// instructions and packet words listed (text or JSON).
#pragma once

#include <CLI/CLI.hpp>
#include <vector>

#include "command_line.hpp"

namespace vandrel::tool {

/// Adds `host h2d`, `host d2h`, `host xreq` and `host command-read` to `app`.
[[nodiscard]] std::vector<Command> add_host_commands(CLI::App& app, OutputFlags& flags);

}  // namespace vandrel::tool
