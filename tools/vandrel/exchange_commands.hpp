// The commands on whole exchanges: pattern, compile, verify.
#pragma once

#include <CLI/CLI.hpp>
#include <vector>

#include "command_line.hpp"

namespace vandrel::tool {

/// Adds `pattern KIND ...` (one subcommand per kind, each with its own options), `compile
/// [FILE|-]` and `verify PATTERN COMPILED` to `app`. verify runs to EXIT_REFUSED when the
/// exchange is not sound.
[[nodiscard]] std::vector<Command> add_exchange_commands(CLI::App& app, OutputFlags& flags);

}  // namespace vandrel::tool
