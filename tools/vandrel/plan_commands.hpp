// `vandrel plan p2p` and `vandrel plan multicast`: one exchange planned, every tile's row
// listed (text or JSON) and drawn on its timeline (SVG).
#pragma once

#include <CLI/CLI.hpp>
#include <vector>

#include "command_line.hpp"

namespace vandrel::tool {

/// Adds `plan p2p` and `plan multicast` to `app`.
[[nodiscard]] std::vector<Command> add_plan_commands(CLI::App& app, OutputFlags& flags);

}  // namespace vandrel::tool
