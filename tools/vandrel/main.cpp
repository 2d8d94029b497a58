// vandrel: decode instruction words, plan exchanges and host programs from the command line.
//
// Exit status: 0 done (for verify: the exchange is sound); 1 the library refused the
// request (its error is printed as "error: Count(0)"), an output could not be written, or
// verify found a violation; 2 the command line, the words on standard input or a pattern
// or compiled file could not be read. Every message starts with "error:". A reader that
// stops early ends the run by SIGPIPE, quietly (status 141 in the shell), as for any filter.
//
// The commands live in files by family (decode_command, plan_commands, exchange_commands,
// host_commands), each adding its own to the line; this file sets up the line and runs the
// one command parsed.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <exception>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.hpp"
#include "command_line.hpp"
#include "decode_command.hpp"
#include "exchange_commands.hpp"
#include "host_commands.hpp"
#include "plan_commands.hpp"
#include "text.hpp"
#include "vandrel/diagnostics.hpp"
#include "vandrel/version.hpp"

namespace vandrel::tool {
namespace {

// The trace goes to standard error, so the text or JSON on standard output stays unmixed. The
// context goes unused because run() registers a null one.
void print_event(void* /*context*/, const DiagnosticEvent& event) { std::cerr << "trace: " << event << '\n'; }

int run(int argc, char** argv) {
    OutputFlags flags;
    CLI::App app{
        "Decode instruction words, plan exchanges and host programs, with every wait counted in cycles.\n"
        "Numbers are decimal, or hexadecimal after 0x (decode's words: hexadecimal, with or without 0x).\n"
        "Plans name logical tiles (0..1471); host programs name physical tiles (0..4095).",
        "vandrel"};
    add_output_flags(&app, flags);
    app.set_version_flag("--version", files::concat("vandrel ", VERSION));
    app.footer(exit_status_help());
    app.require_subcommand(1);
    app.fallthrough();
    // Every usage error reads `error: ...`, as the tool's own do.
    app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
        return "error: " + CLI::FailureMessage::simple(failed, error);
    });
    // In the order the help lists them.
    std::vector<Command> commands{add_decode_command(app, flags)};
    for (const auto add_family : {add_plan_commands, add_exchange_commands, add_host_commands}) {
        std::ranges::move(add_family(app, flags), std::back_inserter(commands));
    }

    // `vandrel __complete WORDS...`: what the shell's completion offers after WORDS
    // (tools/completion/vandrel.bash); no command of its own.
    if (argc >= 2 && std::string_view(argv[1]) == "__complete") {
        std::cout << completions(app, std::vector<std::string>(argv + 2, argv + argc));
        return 0;
    }
    // With --json a failure is also a JSON document on standard output (refusal_json),
    // beside its text on standard error; a command line that does not parse may not have
    // set the flag yet.
    const auto fail = [&](int status, const std::string& message, const Detail& detail, const char* kind) {
        std::cerr << "error: " << message << '\n';
        if ((flags.json || json_on_line(argc, argv)) && !detail.written) {
            std::cout << refusal_json(command_path(app), status, message, detail, kind).dump(2) << '\n';
        }
        return status;
    };
    if (const std::optional<std::string> unknown = unknown_command(app, argc, argv)) {
        fail(EXIT_USAGE, *unknown, {}, "usage");
        std::cerr << "Run with --help for more information.\n";
        return EXIT_USAGE;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) {
            return app.exit(error);  // --help, --version
        }
        if (const std::optional<std::string> elsewhere = option_of_another_command(app, argc, argv)) {
            fail(EXIT_USAGE, *elsewhere, {}, "usage");
            std::cerr << "Run with --help for more information.\n";
            return EXIT_USAGE;
        }
        (void)app.exit(error);
        if (flags.json || json_on_line(argc, argv)) {
            std::cout << refusal_json(command_path(app), EXIT_USAGE, error.what(), {}, "usage").dump(2) << '\n';
        }
        return EXIT_USAGE;
    }

    const DiagnosticReceiver receiver{print_event, nullptr};
    if (flags.trace) {
        set_diagnostic_receiver(&receiver);
    }
    int status = 0;
    try {
        for (const Command& command : commands) {
            if (command.app->parsed()) {
                status = command.run();
            }
        }
    } catch (const Refused& refused) {
        status = fail(EXIT_REFUSED, refused.message, refused.detail, "output");
    } catch (const BadInput& bad) {
        status = fail(EXIT_USAGE, bad.message, bad.detail, "usage");
    }
    set_diagnostic_receiver(nullptr);
    std::cout.flush();
    if (!std::cout && status == 0) {
        std::cerr << "error: cannot write standard output\n";
        status = EXIT_REFUSED;
    }
    return status;
}

}  // namespace
}  // namespace vandrel::tool

int main(int argc, char** argv) {
    // A reader that stops early (`vandrel decode ... | head`) ends the run quietly, as it
    // ends any filter: by SIGPIPE, exit status 128 + 13 = 141 in the shell. Set here in case
    // the parent left it ignored. A full disk still fails the write, with an error.
    (void)std::signal(SIGPIPE, SIG_DFL);
    // run() turns Refused and BadInput into statuses itself. Any other standard exception ends
    // here, with its own text behind the usual "error:" and status 1.
    try {
        return vandrel::tool::run(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << "error: " << failure.what() << '\n';
        return vandrel::tool::EXIT_REFUSED;
    }
}
