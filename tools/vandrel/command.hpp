// What every command of the tool shares: how a run ends early, and writing files.
#pragma once

#include <functional>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <utility>

#include "explain.hpp"
#include "vandrel/compile.hpp"
#include "vandrel/encoding.hpp"
#include "vandrel/workloads.hpp"

namespace vandrel::tool {

inline constexpr int EXIT_REFUSED = 1;
inline constexpr int EXIT_USAGE = 2;
/// A compile's search stopped by Ctrl-C: its best schedule so far was written; 128 + SIGINT,
/// as a shell reports a run that the interrupt ended.
inline constexpr int EXIT_INTERRUPTED = 130;

/// What a refusal says to a program, as --json writes it beside the text on standard error:
/// the error as the library renders it (empty: the message itself), its kind (`Count`,
/// `OrderCycle`, ...; empty: `usage`, `input` or `output`, as the failure's own), what it
/// means for the arguments given, and the facts behind it (each a number, a word or a list).
struct Detail {
    std::string error;
    std::string kind;
    std::string explanation;
    nlohmann::ordered_json facts = nlohmann::ordered_json::object();
    /// --json has written it already: a document that streams (decode's words) ends with it.
    bool written = false;
};

/// The detail of input that cannot be read (kind `input`).
[[nodiscard]] inline Detail unreadable() {
    Detail detail;
    detail.kind = "input";
    return detail;
}

/// A library refusal or output that cannot be written: the message is printed and the run
/// ends with EXIT_REFUSED.
struct Refused {
    explicit Refused(std::string text, Detail what = {}) : message(std::move(text)), detail(std::move(what)) {}
    std::string message;
    Detail detail;
};
/// Input that cannot be read (the command line, standard input, a pattern or compiled
/// file): the run ends with EXIT_USAGE. `detail.kind` is empty (`usage`) or `input`.
struct BadInput {
    explicit BadInput(std::string text, Detail what = {}) : message(std::move(text)), detail(std::move(what)) {}
    std::string message;
    Detail detail;
};

/// The kinds and payloads of the library's errors, as --json names them (the names Python
/// gives the same errors): `{"kind": "Count", "facts": {"count": 0}}`.
[[nodiscard]] Detail error_detail(const ExchangeError& error, const std::string& meaning);
[[nodiscard]] Detail error_detail(const CompileError& error, std::span<const Transfer> transfers);
[[nodiscard]] Detail error_detail(const workloads::WorkloadError& error, const std::string& meaning);

/// The refusal as --json writes it on standard output: `command` (the command's name, such
/// as "plan p2p"), `status`, `error`, `kind`, `explanation`, `facts`.
[[nodiscard]] nlohmann::ordered_json refusal_json(const std::string& command, int status, const std::string& message,
                                                  const Detail& detail, const std::string& failure_kind);

/// The value of a library call, or Refused with its error and what it means for the
/// arguments given (`explain(error)`, empty for nothing to add).
template <class T, class Explain>
T value_or_refuse(Result<T> result, Explain&& explain) {
    if (!result) {
        const std::string meaning = std::forward<Explain>(explain)(result.error());
        throw Refused{explained(result.error(), meaning), error_detail(result.error(), meaning)};
    }
    return std::move(*result);
}
template <class Explain>
void check_or_refuse(const Status& status, Explain&& explain) {
    if (!status) {
        const std::string meaning = std::forward<Explain>(explain)(status.error());
        throw Refused{explained(status.error(), meaning), error_detail(status.error(), meaning)};
    }
}
/// For the steps whose refusals the arguments cannot explain further.
inline std::string nothing_to_add(const ExchangeError& /*error*/) { return {}; }

/// Writes through `write` to `path`, or to standard output for `-`. A file is written
/// whole or not at all: to a scratch file beside it, renamed when complete. Throws Refused
/// when it cannot be written.
void write_output(const std::string& path, const std::function<void(std::ostream&)>& write);

/// At a terminal, a command that reads standard input for want of an argument says so on
/// standard error ("reading the pattern from standard input (end it with Ctrl-D; or give a
/// file)"), so that it is not taken for one that hangs; nothing when standard input is a
/// pipe or a file.
void note_standard_input(const std::string& what, const std::string& instead);

/// Flushes standard output; throws Refused when what was written did not all get out
/// (standard output closed or full).
void finish_standard_output();

}  // namespace vandrel::tool
