// The commands on whole exchanges: pattern, compile, verify.
#pragma once

#include <string>
#include <vector>

namespace vandrel::tool {

/// `vandrel pattern KIND ...`: the kind (its subcommand's name) and the texts as given;
/// checked when the command runs.
struct PatternOptions {
    std::string kind;
    std::vector<std::string> tiles;
    std::string from;
    std::string to;
    std::string count = "1";
    std::string send_base = "0x20000";
    std::string receive_base = "0x80000";
    bool in_place = false;
    bool ring = false;
    std::string grid;
    bool torus = false;
    std::string neighbours = "4";
    std::string group;
    std::string batches = "1";
    std::string seed;
    std::string transfers;
    std::string max_receivers = "8";
    std::string max_count = "512";
};

/// Writes the pattern to standard output. Throws BadInput for arguments that make no
/// pattern, Refused when it cannot be written.
void run_pattern(const PatternOptions& options);

/// `vandrel compile [FILE|-]`.
struct CompileCommandOptions {
    std::string input = "-";
    bool programs = false;
    bool json = false;
    std::string svg;
    std::string threads = "0";
    std::string effort = "1";
    std::string tiles;   // `--tiles 0-15`: the logical tiles `programs` lists and `svg` draws
    bool trace = false;  // the planners' events go to standard error: no progress line there
};

/// Compiles a pattern: a summary (and every program with `programs`), or the compiled
/// exchange as JSON, and the picture with `svg`; with `tiles`, the programs and the picture
/// of those tiles only. A compile that runs past a second shows its progress on standard
/// error when that is a terminal. Throws BadInput for options or a pattern that cannot be
/// read, Refused for a refusal or output that cannot be written.
void run_compile(const CompileCommandOptions& options);

/// `vandrel verify PATTERN COMPILED`: true when the exchange is sound; prints the verdict.
[[nodiscard]] bool run_verify(const std::string& pattern, const std::string& compiled, bool json);

}  // namespace vandrel::tool
