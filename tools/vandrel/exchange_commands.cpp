#include "exchange_commands.hpp"

#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <thread>

#include "command.hpp"
#include "exchange_files.hpp"
#include "exchange_picture.hpp"
#include "explain.hpp"
#include "listing.hpp"
#include "numbers.hpp"
#include "text.hpp"
#include "vandrel/compile.hpp"
#include "vandrel/workloads.hpp"

namespace vandrel::tool {

using files::concat;
using files::hex;
using files::number_error;
using files::parse_number;

namespace {

// `vandrel pattern KIND ...`: the kind (its subcommand's name) and the texts as given;
// checked when the command runs.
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
    std::vector<std::string> parts;  // `pattern join`: the pattern files, in order
};

// `vandrel compile [FILE|-]`.
struct CompileCommandOptions {
    std::string input = "-";
    bool programs = false;
    bool json = false;
    std::string svg;
    std::string threads = "0";
    std::string effort = "1";
    std::vector<std::string> tiles;  // `--tiles 0..15,100`: the logical tiles `programs` lists and `svg` draws
    std::string time_limit;          // `--time-limit 2.5`: seconds the search may take
    bool trace = false;              // the planners' events go to standard error: no progress line there
};

// `vandrel verify PATTERN COMPILED`: the two files (one of them may be -).
struct VerifyOptions {
    std::string pattern;
    std::string compiled;
};

constexpr std::uint64_t U32 = UINT32_MAX;

// `what` is the option's name and opens the message. Callers that cast the result to 32 bits rely
// on `maximum` for the cast to lose nothing, so the two must be changed together.
std::uint64_t number_of(const std::string& what, const std::string& text, std::uint64_t maximum) {
    const std::optional<std::uint64_t> value = parse_number(text, maximum);
    if (!value) {
        throw BadInput{what + ": " + number_error(text, maximum)};
    }
    return *value;
}

// A logical tile of the C600 table.
std::uint16_t tile_of(const std::string& what, const std::string& text) {
    // The tile count is checked here because the parse is bounded by 32 bits alone; the cast below
    // loses nothing after that check. With 1472 tiles, 1471 is accepted and 1472 refused.
    const std::optional<std::uint64_t> value = parse_number(text, U32);
    if (!value || *value >= C600_TILE_COUNT) {
        throw BadInput{what + ": '" + text + "' is not a tile (logical tiles are 0.." +
                       std::to_string(C600_TILE_COUNT - 1) + ")"};
    }
    return static_cast<std::uint16_t>(*value);
}

// `--grid 4x4`: rows and columns, each a decimal number.
std::pair<std::uint32_t, std::uint32_t> grid_of(const std::string& text) {
    // Splitting at the first `x`, with digits alone allowed on both sides, makes `0x4` a grid of 0
    // rows and 4 columns rather than a hexadecimal number, and refuses `4x4x4` because its second
    // side is `4x4`. A side of zero passes here and is left to the generators.
    const std::size_t x = text.find('x');
    const auto side = [&](std::string_view digits) -> std::optional<std::uint64_t> {
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        return parse_number(digits, U32);
    };
    const std::optional<std::uint64_t> rows =
        x == std::string::npos ? std::nullopt : side(std::string_view(text).substr(0, x));
    const std::optional<std::uint64_t> columns =
        x == std::string::npos ? std::nullopt : side(std::string_view(text).substr(x + 1));
    if (!rows || !columns) {
        throw BadInput{"--grid: '" + text + "' is not ROWSxCOLUMNS (two decimal numbers, such as 4x4)"};
    }
    return {static_cast<std::uint32_t>(*rows), static_cast<std::uint32_t>(*columns)};
}

// The option that names a gather's receiver or a broadcast's sender.
std::string_view root_option(std::string_view kind) {
    if (kind == "broadcast") {
        return "--from";
    }
    return kind == "gather" ? "--to" : "";
}

// The pattern's options as the workload refusals name them.
WorkloadArguments workload_arguments(const PatternOptions& options, std::size_t tiles) {
    return {.kind = options.kind,
            .count = options.kind == "random" ? "--max-count" : "--count",
            .tiles = "--tiles",
            .grid = "--grid " + options.grid,
            .neighbours = "--neighbours",
            .group = "--group",
            .batches = "--batches",
            .send_base = "--send-base",
            .receive_base = "--receive-base",
            .send_base_value = static_cast<std::uint32_t>(number_of("--send-base", options.send_base, U32)),
            .tile_count = tiles,
            .root = root_option(options.kind),
            .in_place = "--in-place",
            .ring = "--ring",
            .transfers = "--transfers",
            .max_receivers = "--max-receivers",
            .count_value =
                static_cast<std::uint32_t>(options.kind == "random" ? number_of("--max-count", options.max_count, U32)
                                                                    : number_of("--count", options.count, U32))};
}

// A refusal of the options, in the words of the checked generators' refusals.
[[noreturn]] void refuse_workload(const workloads::WorkloadError& error, const PatternOptions& options,
                                  std::size_t tiles) {
    const std::string meaning = explain_workload(error, workload_arguments(options, tiles));
    throw BadInput{to_string(error) + ": " + meaning, error_detail(error, meaning)};
}

// A pattern of the kind the options name, laid out by the library's checked generators, so
// that no kind writes a pattern the compiler refuses and Python's vandrel.patterns refuses
// the same arguments.
std::vector<Transfer> make_pattern(const PatternOptions& options) {
    const auto send_base = static_cast<std::uint32_t>(number_of("--send-base", options.send_base, U32));
    const auto receive_base = static_cast<std::uint32_t>(number_of("--receive-base", options.receive_base, U32));
    const bool random = options.kind == "random";
    const std::uint32_t count =
        random ? count_of("--max-count", options.max_count,
                          [&](const std::string& text) {
                              throw BadInput{count_refusal("--max-count", text), count_detail("--max-count", text)};
                          })
               : count_of("--count", options.count, [&](const std::string& text) {
                     throw BadInput{count_refusal("--count", text), count_detail("--count", text)};
                 });
    const std::vector<std::uint16_t> tiles = tile_list("--tiles", options.tiles);
    const bool on_grid = options.kind == "halo" || options.kind == "transpose" || options.kind == "matmul";
    if (options.tiles.empty() && !random && !on_grid) {
        throw BadInput{options.kind + " needs --tiles"};
    }
    const auto need = [&](const std::string& text, const std::string& option) {
        if (text.empty()) {
            throw BadInput{options.kind + " needs " + option};
        }
    };
    const auto checked = [&](workloads::Workload&& workload, std::size_t tile_count) {
        if (!workload) {
            refuse_workload(workload.error(), options, tile_count);
        }
        return std::move(*workload);
    };
    if (options.kind == "all-to-all") {
        return checked(workloads::checked_all_to_all(tiles, count, send_base, receive_base), tiles.size());
    }
    if (options.kind == "broadcast") {
        need(options.from, "--from");
        const std::uint16_t from = tile_of("--from", options.from);
        return checked(workloads::checked_broadcast(from, tiles, count, send_base, receive_base), tiles.size());
    }
    if (options.kind == "gather") {
        need(options.to, "--to");
        const std::uint16_t to = tile_of("--to", options.to);
        return checked(workloads::checked_gather(tiles, to, count, send_base, receive_base), tiles.size());
    }
    if (options.kind == "shift") {
        return checked(workloads::checked_shift(tiles, count, options.in_place, options.ring, send_base, receive_base),
                       tiles.size());
    }
    if (on_grid) {
        need(options.grid, "--grid ROWSxCOLUMNS");
        const auto [rows, columns] = grid_of(options.grid);
        std::vector<std::uint16_t> grid = tiles;
        if (options.tiles.empty()) {
            // The grid's first logical tiles, when --tiles does not list them.
            const std::uint64_t size = std::uint64_t{rows} * columns;
            if (size > C600_TILE_COUNT) {
                throw BadInput{"--grid " + options.grid + " has " + std::to_string(size) +
                               " tiles, more than the 1472 of the processor"};
            }
            grid = size == 0 ? std::vector<std::uint16_t>{}
                             : workloads::tile_range(0, static_cast<std::uint16_t>(size - 1));
        }
        if (options.kind == "transpose") {
            return checked(workloads::transpose(grid, rows, columns, count, send_base, receive_base), grid.size());
        }
        if (options.kind == "matmul") {
            return checked(workloads::matmul(grid, rows, columns, count, send_base, receive_base), grid.size());
        }
        const auto neighbours = static_cast<std::uint32_t>(number_of("--neighbours", options.neighbours, U32));
        if (neighbours != 4 && neighbours != 8) {
            refuse_workload(workloads::WorkloadError::NeighbourCount{neighbours}, options, grid.size());
        }
        return checked(
            workloads::halo(grid, rows, columns, options.torus ? workloads::Boundary::Torus : workloads::Boundary::Open,
                            neighbours == 8 ? workloads::Neighbours::Eight : workloads::Neighbours::Four, count,
                            send_base, receive_base),
            grid.size());
    }
    if (options.kind == "all-gather" || options.kind == "reduce-scatter") {
        need(options.group, "--group N");
        const auto group = static_cast<std::uint32_t>(number_of("--group", options.group, U32));
        return checked(options.kind == "all-gather"
                           ? workloads::all_gather(tiles, group, count, send_base, receive_base)
                           : workloads::reduce_scatter(tiles, group, count, send_base, receive_base),
                       tiles.size());
    }
    if (options.kind == "pipeline") {
        const auto batches = static_cast<std::uint32_t>(number_of("--batches", options.batches, U32));
        return checked(
            workloads::pipeline(tiles, batches, count, options.ring ? workloads::Chain::Ring : workloads::Chain::Line,
                                send_base, receive_base),
            tiles.size());
    }
    // random
    need(options.seed, "--seed");
    need(options.transfers, "--transfers");
    const std::vector<std::uint16_t> among =
        options.tiles.empty() ? workloads::tile_range(0, static_cast<std::uint16_t>(C600_TILE_COUNT - 1)) : tiles;
    const auto max_receivers = static_cast<std::uint32_t>(number_of("--max-receivers", options.max_receivers, U32));
    return checked(workloads::checked_random_multicast(number_of("--seed", options.seed, UINT64_MAX),
                                                       transfer_count("--transfers", options.transfers), max_receivers,
                                                       count, among, send_base, receive_base),
                   among.size());
}

// A document read from `path` (- for standard input), or BadInput naming where it came
// from: "cannot read x.json: No such file or directory" when the file cannot be opened,
// "standard input: transfer 1: missing field 'count'" when the document is at fault.
template <class T>
T read_document(const std::string& path, files::ReadResult<T> (*read)(std::istream&), const char* what) {
    files::ReadResult<T> result = [&] {
        if (path == "-") {
            note_standard_input(what, "a file name");
            return read(std::cin);
        }
        std::expected<std::ifstream, int> file = files::open_to_read(path);
        if (!file) {
            throw BadInput{"cannot read " + path +
                               (file.error() == 0 ? std::string() : ": " + std::string(std::strerror(file.error()))),
                           unreadable()};
        }
        return read(*file);
    }();
    if (!result) {
        std::string message = (path == "-" ? std::string("standard input") : path) + ": " + result.error().message;
        if (result.error().refused) {
            // It reads, but holds a value the compiler refuses whatever its size.
            Detail detail;
            detail.kind = "Count";
            detail.explanation = result.error().message;
            throw Refused{std::move(message), std::move(detail)};
        }
        throw BadInput{std::move(message), unreadable()};
    }
    return std::move(*result);
}

std::vector<Transfer> read_pattern_from(const std::string& path) {
    return read_document(path, files::read_pattern, "the pattern");
}

// Seconds before a compile shows its progress: VANDREL_PROGRESS_DELAY (whole seconds; 0
// shows it from the start), 1 otherwise.
std::chrono::seconds progress_delay() {
    // An unset variable, a value that does not parse and one above 3600 all fall back to 1 second,
    // without a message.
    const char* text = std::getenv("VANDREL_PROGRESS_DELAY");
    const std::optional<std::uint64_t> seconds = text == nullptr ? std::nullopt : parse_number(text, 3600);
    return std::chrono::seconds(seconds ? static_cast<std::chrono::seconds::rep>(*seconds) : 1);
}

// How long a compile has run, for a person watching a terminal: once the delay has passed,
// "compiling N transfers... T s" on standard error, rewritten in place every second, and
// the line cleared when the compile ends. Nothing when standard error is not a terminal,
// so that no log or pipe ever holds it. Only the thread writes the line, and it is joined
// (after clearing) before anything else is written to standard error.
class Progress {
public:
    Progress(std::size_t transfers, bool quiet) {
        if (quiet || isatty(STDERR_FILENO) == 0) {
            return;
        }
        const std::chrono::seconds delay = progress_delay();
        const auto start = std::chrono::steady_clock::now();
        if (delay.count() == 0) {
            show(transfers, start);  // at once, before the compile starts
        }
        thread_ = std::jthread([this, transfers, start, delay](const std::stop_token& stop) {
            // The mutex guards no data: condition_variable_any needs a lock to wait with. As the
            // predicate is never true, the wait ends at the deadline or on a stop request, and a
            // stop ends it at once, so a finished compile is not held up for the rest of the
            // second.
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            // Deadlines are counted from the start rather than from the last drawing, so the time
            // spent drawing does not add up. A delay of 5 draws at 5, 6 and 7 seconds; a delay of
            // 0 has drawn in the constructor and goes on at 1.
            for (auto next = start + std::max(delay, std::chrono::seconds(1));; next += std::chrono::seconds(1)) {
                (void)wake.wait_until(lock, stop, next, [] { return false; });
                if (stop.stop_requested()) {
                    break;
                }
                show(transfers, start);
            }
            // Nothing is cleared when the compile ended before the delay, so a short compile
            // leaves standard error untouched.
            if (shown_) {
                std::fputs("\r\33[K", stderr);  // back to the line's start, and clear it
                std::fflush(stderr);
            }
        });
    }
    // The thread holds `this`, so the object must stay where it was built.
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    Progress(Progress&&) = delete;
    Progress& operator=(Progress&&) = delete;
    ~Progress() = default;  // the jthread asks the thread to stop and joins it

private:
    void show(std::size_t transfers, std::chrono::steady_clock::time_point start) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
        const std::string line =
            concat("\rcompiling ", std::to_string(transfers), transfers == 1 ? " transfer... " : " transfers... ",
                   std::to_string(seconds), " s");
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        shown_ = true;
    }

    bool shown_ = false;  // written by the constructor before the thread starts, then by the thread alone
    // Declared last and so destroyed first: the thread is joined while shown_ still exists.
    std::jthread thread_;
};

// A whole of 0 gives 1.000, as if the bound were met, in place of a division by zero; 150 over 120
// gives 1.250.
std::string ratio(std::uint64_t part, std::uint64_t whole) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.3f",
                  whole == 0 ? 1.0 : static_cast<double>(part) / static_cast<double>(whole));
    return text.data();
}

std::string percent(std::uint64_t part, std::uint64_t whole) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f %%",
                  whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text.data();
}

// horizon / bound to two decimals, rounded up: the gap is never told smaller than it is.
std::string gap(std::uint64_t horizon, std::uint64_t bound) {
    const std::uint64_t hundredths = bound == 0 ? 100 : (100 * horizon + bound - 1) / bound;
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%llu.%02llu", static_cast<unsigned long long>(hundredths / 100),
                  static_cast<unsigned long long>(hundredths % 100));
    return text.data();
}

// How far the schedule is from the best there is, in words: `horizon 799 cycles, within
// 1.05 of optimal (certified bound 768), effort 1: budget spent`.
std::string quality_line(const CompiledExchange& exchange) {
    std::string line = "horizon " + std::to_string(exchange.horizon) + " cycles, ";
    line += exchange.proven_optimal() ? std::string("the shortest there is")
                                      : "within " + gap(exchange.horizon, exchange.certified_bound) + " of optimal";
    line += " (certified bound " + std::to_string(exchange.certified_bound) + "), effort " +
            std::to_string(exchange.effort) + ": " + std::string(to_string(exchange.stop));
    return line;
}

// Set by Ctrl-C while a compile searches: a flag is all a signal handler may touch.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void stop_the_search(int /*signal*/) {
    interrupted.store(true);
    std::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the run at once
}

// While it lives, the first Ctrl-C stops the search of the compile under way instead of
// ending the run: the compile then ends with the best schedule found so far.
class InterruptStopsTheSearch {
public:
    InterruptStopsTheSearch() : previous_(std::signal(SIGINT, stop_the_search)) {}
    InterruptStopsTheSearch(const InterruptStopsTheSearch&) = delete;
    InterruptStopsTheSearch& operator=(const InterruptStopsTheSearch&) = delete;
    InterruptStopsTheSearch(InterruptStopsTheSearch&&) = delete;
    InterruptStopsTheSearch& operator=(InterruptStopsTheSearch&&) = delete;
    ~InterruptStopsTheSearch() { std::signal(SIGINT, previous_); }

private:
    void (*previous_)(int);
};

// `--time-limit SECONDS`: a decimal number of seconds from 0 to a day.
std::optional<std::chrono::steady_clock::time_point> deadline_of(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(seconds) || seconds < 0 || seconds > 86400) {
        throw BadInput{"--time-limit: '" + text + "' is not a number of seconds from 0 to 86400"};
    }
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// `pattern join`: the pattern files as one, each file's after entries renumbered to name its
// own transfers. Throws BadInput for a file that cannot be read, Refused for an after entry
// that names no transfer of its own file.
std::vector<Transfer> joined_patterns(const std::vector<std::string>& paths) {
    if (std::count(paths.begin(), paths.end(), "-") > 1) {
        throw BadInput{"only one of the patterns can come from standard input"};
    }
    std::vector<std::vector<Transfer>> parts;
    parts.reserve(paths.size());
    for (const std::string& path : paths) {
        parts.push_back(read_pattern_from(path));
    }
    std::expected<std::vector<Transfer>, workloads::JoinError> joined = workloads::join(parts);
    if (!joined) {
        const workloads::JoinError& error = joined.error();
        const std::string& path = paths[error.part];
        throw Refused{concat(to_string(error), ": ", explain(error).text, " (part ", std::to_string(error.part), " is ",
                             path == "-" ? std::string("standard input") : path, ")")};
    }
    return std::move(*joined);
}

// Writes the pattern to standard output. Throws BadInput for arguments that make no
// pattern, Refused when it cannot be written.
void run_pattern(const PatternOptions& options) {
    if (options.kind == "join") {
        files::write_pattern(std::cout, joined_patterns(options.parts));
        finish_standard_output();
        return;
    }
    const std::vector<Transfer> transfers = make_pattern(options);
    files::write_pattern(std::cout, transfers);
    finish_standard_output();
}

// Compiles a pattern: a summary (and every program with `programs`), or the compiled
// exchange as JSON, and the picture with `svg`; with `tiles`, the programs and the picture
// of those tiles only. A compile that runs past a second shows its progress on standard
// error when that is a terminal; Ctrl-C stops its search. Throws BadInput for options or a
// pattern that cannot be read, Refused for a refusal or output that cannot be written.
// Returns the run's exit status: 0, or EXIT_INTERRUPTED when Ctrl-C stopped the search.
int run_compile(const CompileCommandOptions& options) {
    // Every tile unless --tiles chooses some (not an optional zoom: GCC 12 at -O3 reads one
    // as maybe uninitialised).
    const bool zoomed = !options.tiles.empty();
    const TileZoom zoom(zoomed ? tile_list("--tiles", options.tiles) : std::vector<std::uint16_t>{});
    if (zoomed && !options.programs && options.svg.empty()) {
        throw BadInput{"--tiles chooses the tiles that --programs lists and --svg draws: give either"};
    }
    CompileOptions compile_options{.threads = static_cast<unsigned>(number_of("--threads", options.threads, 256)),
                                   .improve = true,
                                   .effort = static_cast<unsigned>(number_of("--effort", options.effort, MAX_EFFORT)),
                                   .cancel = &interrupted};
    const std::optional<std::chrono::steady_clock::time_point> limit = deadline_of(options.time_limit);
    const std::vector<Transfer> transfers = read_pattern_from(options.input);
    const Topology topology = Topology::c600();
    const auto start = std::chrono::steady_clock::now();
    compile_options.deadline = limit;
    const auto exchange = [&] {
        const InterruptStopsTheSearch interrupt;
        const Progress progress(transfers.size(), options.trace);
        return compile_exchange(topology, transfers, compile_options);
    }();
    const int status = interrupted.load() ? EXIT_INTERRUPTED : 0;
    if (status != 0) {
        std::cerr << "stopped by Ctrl-C: the best schedule found so far follows\n";
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!exchange) {
        Detail detail = error_detail(exchange.error(), transfers);
        std::string message =
            detail.explanation.empty() ? detail.error : concat(detail.error, ": ", detail.explanation);
        throw Refused{std::move(message), std::move(detail)};
    }
    if (!options.svg.empty()) {
        write_output(options.svg, [&](std::ostream& out) {
            write_exchange_picture(out, topology, transfers, *exchange, zoomed ? &zoom : nullptr);
        });
        if (options.svg == "-") {
            return status;  // the picture is the output
        }
    }
    if (options.json) {
        files::write_compiled(std::cout, *exchange, files::compiled_here());
        finish_standard_output();
        return status;
    }
    std::cout << "transfers " << transfers.size() << ", tiles " << exchange->programs.size() << '\n';
    std::cout << quality_line(*exchange) << '\n';
    std::cout << "bounds: lower " << exchange->lower_bound << " (horizon "
              << ratio(exchange->horizon, exchange->lower_bound) << " x), strong " << exchange->strong_lower_bound
              << " (" << ratio(exchange->horizon, exchange->strong_lower_bound) << " x), certified "
              << exchange->certified_bound << " (" << ratio(exchange->horizon, exchange->certified_bound) << " x)\n";
    if (const auto statistics = exchange_statistics(topology, transfers, *exchange);
        statistics && statistics->busiest < statistics->tiles.size()) {
        const TileStatistics& busiest = statistics->tiles[statistics->busiest];
        std::cout << "busiest tile " << busiest.logical << " (physical " << busiest.physical << "): busy "
                  << busiest.busy << " of " << exchange->horizon << " cycles ("
                  << percent(busiest.busy, exchange->horizon) << "), idle " << busiest.idle << '\n';
    }
    std::array<char, 32> time{};
    std::snprintf(time.data(), time.size(), "%.3f", seconds);
    std::cout << "compiled in " << time.data() << " s\n";
    if (options.programs) {
        bool listed = false;
        for (const TileProgram& program : exchange->programs) {
            if (zoomed && !zoom.holds(program.logical)) {
                continue;
            }
            std::cout << "\ntile " << program.logical << " (physical " << program.physical << ")\n";
            write_listing(std::cout, list_words(program.words));
            listed = true;
        }
        if (zoomed && !listed) {
            std::cout << "\nno program on " << zoom.text() << '\n';
        }
    }
    finish_standard_output();
    return status;
}

// What a violation says of the two files, where it says they do not belong together (an
// exchange compiled from another pattern); empty for the rest, which the violation itself
// and the words found and expected tell.
std::string explain_violation(const Violation& v, std::size_t transfers, std::size_t programs,
                              const CompiledExchange& exchange) {
    namespace rule = violations;
    if (v.rule == rule::CERTIFIED_BOUND && v.found && v.expected && *v.expected < exchange.horizon) {
        return concat("the file claims that no schedule ends before cycle ", std::to_string(*v.found),
                      ", but the compiler certifies only ", std::to_string(*v.expected), " for this pattern at effort ",
                      std::to_string(exchange.effort),
                      *v.found >= exchange.horizon ? ": its schedule is not proven the shortest there is" : "");
    }
    const std::string mismatch =
        "the compiled exchange was compiled from another pattern (verify it against "
        "the pattern it was compiled from, or compile this one)";
    if (v.rule == rule::SEND_CYCLES) {
        return concat("the compiled exchange holds send cycles of ", std::to_string(v.found.value_or(0)),
                      " transfers and the pattern has ", std::to_string(transfers), ": ", mismatch);
    }
    if (v.rule == rule::MISSING_PROGRAM && v.tile) {
        return concat("tile ", std::to_string(*v.tile), " takes part in the pattern, but none of the ",
                      std::to_string(programs), " programs is its: ", mismatch);
    }
    if (v.rule == rule::EXTRA_PROGRAM && v.tile) {
        return concat("tile ", std::to_string(*v.tile), " has a program, but takes no part in the pattern: ", mismatch);
    }
    if (v.rule == rule::PHYSICAL_TILE && v.tile) {
        return concat("the program of logical tile ", std::to_string(*v.tile), " names physical tile ",
                      std::to_string(v.found.value_or(0)), ", but that tile is physical tile ",
                      std::to_string(v.expected.value_or(0)), ": the file was changed or made for another table");
    }
    return {};
}

// `vandrel verify PATTERN COMPILED`: true when the exchange is sound; prints the verdict.
bool run_verify(const VerifyOptions& options, bool json) {
    const std::string& pattern = options.pattern;
    const std::string& compiled = options.compiled;
    if (pattern == "-" && compiled == "-") {
        throw BadInput{"only one of the pattern and the compiled exchange can come from standard input"};
    }
    // The two documents are read side by side; a refusal of the pattern is reported first.
    std::future<CompiledExchange> reading = std::async(std::launch::async, [&compiled] {
        return read_document(compiled, files::read_compiled, "the compiled exchange");
    });
    const std::vector<Transfer> transfers = read_pattern_from(pattern);
    const CompiledExchange exchange = reading.get();
    const Topology topology = Topology::c600();
    std::expected<void, Violation> verdict = verify_exchange(topology, transfers, exchange);
    if (verdict) {
        verdict = verify_certified_bound(topology, transfers, exchange);
    }
    if (json) {
        nlohmann::ordered_json document{{"command", "verify"}, {"sound", verdict.has_value()}};
        if (!verdict) {
            const Violation& v = verdict.error();
            nlohmann::ordered_json violation{{"rule", v.rule}};
            if (v.transfer) {
                violation["transfer"] = *v.transfer;
            }
            if (v.tile) {
                violation["tile"] = *v.tile;
            }
            if (v.cycle) {
                violation["cycle"] = *v.cycle;
            }
            if (v.index) {
                violation["index"] = *v.index;
            }
            if (v.found) {
                violation["found"] = *v.found;
            }
            if (v.expected) {
                violation["expected"] = *v.expected;
            }
            if (v.error) {
                violation["error"] = to_string(*v.error);
            }
            violation["text"] = to_string(v);
            violation["explanation"] = explain_violation(v, transfers.size(), exchange.programs.size(), exchange);
            document["violation"] = std::move(violation);
        }
        std::cout << document.dump(2) << '\n';
    } else if (verdict) {
        std::cout << "sound: " << transfers.size() << " transfers, " << exchange.programs.size()
                  << " programs, horizon " << exchange.horizon << '\n';
    } else {
        const Violation& v = verdict.error();
        std::cout << "not sound: " << v << '\n';
        if (const std::string meaning = explain_violation(v, transfers.size(), exchange.programs.size(), exchange);
            !meaning.empty()) {
            std::cout << "  " << meaning << '\n';
        }
        if (v.found && v.expected && v.index) {
            std::cout << "  word " << *v.index << (v.tile ? " of tile " + std::to_string(*v.tile) : std::string())
                      << ": found " << hex_word(*v.found) << ", expected " << hex_word(*v.expected) << '\n';
        }
    }
    finish_standard_output();
    return verdict.has_value();
}

// `vandrel pattern KIND`: one subcommand per kind, each with its own options, so that its
// help lists them and an option of another kind is refused.
void add_pattern_kinds(CLI::App* pattern, OutputFlags& flags, PatternOptions& p) {
    const auto kind = [&](const std::string& name, const std::string& description) {
        return add_command(pattern, name, description, flags);
    };
    const auto tiles = [&](CLI::App* command, const std::string& description) {
        command->add_option("--tiles", p.tiles, description + ": logical tiles (0..1471) and ranges, 0..63 100 200,201")
            ->type_name("TILES");
    };
    const auto words = [&](CLI::App* command, const std::string& description) {
        command->add_option("--count", p.count, description + " (1..4148, default 1)")->type_name("NUMBER");
    };
    const auto bases = [&](CLI::App* command) {
        command
            ->add_option("--send-base", p.send_base,
                         "Byte address of every send buffer (a multiple of 4, default 0x20000)")
            ->type_name("ADDRESS");
        command
            ->add_option("--receive-base", p.receive_base,
                         "Byte address where each tile's receive buffers begin (a multiple of 4, default 0x80000)")
            ->type_name("ADDRESS");
    };
    const auto grid = [&](CLI::App* command) {
        command->add_option("--grid", p.grid, "The grid, such as 4x4 (required)")->type_name("ROWSxCOLUMNS");
        tiles(command, "The grid's tiles, row-major (default: the first rows x columns tiles)");
    };

    CLI::App* all_to_all = kind("all-to-all", "Every tile sends its buffer to every other");
    tiles(all_to_all, "The tiles, at least 2 (required)");
    words(all_to_all, "Words per transfer");
    bases(all_to_all);

    CLI::App* broadcast = kind("broadcast", "One tile multicasts its buffer to the others");
    broadcast->add_option("--from", p.from, "The broadcasting logical tile, 0..1471 (required)")->type_name("TILE");
    tiles(broadcast, "The receivers (required; --from, if listed, is left out)");
    words(broadcast, "Words to send");
    bases(broadcast);

    CLI::App* gather = kind("gather", "Every tile sends its buffer to one");
    gather->add_option("--to", p.to, "The gathering logical tile, 0..1471 (required)")->type_name("TILE");
    tiles(gather, "The senders (required; --to, if listed, is left out)");
    words(gather, "Words per transfer");
    bases(gather);

    CLI::App* shift = kind("shift", "Each tile sends its buffer to the next in --tiles");
    tiles(shift, "The tiles in order, at least 2 (required)");
    words(shift, "Words per transfer");
    shift->add_flag("--in-place", p.in_place, "Receive into the buffer sent (not with --ring)");
    shift->add_flag("--ring", p.ring, "The last tile sends to the first too (not with --in-place)");
    bases(shift);

    CLI::App* random = kind("random", "Random multicasts, the same for the same seed");
    random->add_option("--seed", p.seed, "The seed (required)")->type_name("NUMBER");
    random->add_option("--transfers", p.transfers, "How many transfers (required)")->type_name("NUMBER");
    tiles(random, "The tiles to choose from, at least 2 (default: all)");
    random->add_option("--max-receivers", p.max_receivers, "Receivers per transfer, at most (default 8)")
        ->type_name("NUMBER");
    random->add_option("--max-count", p.max_count, "Words per transfer, at most (1..4148, default 512)")
        ->type_name("NUMBER");
    bases(random);

    CLI::App* halo = kind("halo", "Each tile of a grid sends its buffer to its neighbours");
    grid(halo);
    halo->add_flag("--torus", p.torus, "Rows and columns wrap around");
    halo->add_option("--neighbours", p.neighbours, "4 (the sides, default) or 8 (and the diagonals)")->type_name("4|8");
    words(halo, "Words per transfer");
    bases(halo);

    CLI::App* transpose = kind("transpose", "Each tile of a grid sends its block to its place in the transposed grid");
    grid(transpose);
    words(transpose, "Words per transfer");
    bases(transpose);

    CLI::App* matmul = kind("matmul", "Each tile of a grid multicasts its blocks along its row and its column");
    grid(matmul);
    words(matmul, "Words per block");
    bases(matmul);

    for (const auto& [name, description] :
         {std::pair<std::string, std::string>{"all-gather", "Each tile multicasts its block to its group"},
          {"reduce-scatter", "Each tile sends block j of its buffer to member j of its group"}}) {
        CLI::App* command = kind(name, description);
        tiles(command, "The tiles, in groups of --group consecutive ones (required)");
        command->add_option("--group", p.group, "Tiles per group, 2 or more (required)")->type_name("N");
        words(command, "Words per block");
        bases(command);
    }

    CLI::App* pipeline = kind("pipeline", "Micro-batches forwarded from stage to stage along --tiles");
    tiles(pipeline, "The stages in order, at least 2 (required)");
    pipeline->add_option("--batches", p.batches, "Micro-batches (default 1)")->type_name("N");
    pipeline->add_flag("--ring", p.ring, "The last stage forwards to the first");
    words(pipeline, "Words per batch");
    bases(pipeline);

    CLI::App* join =
        kind("join", "Pattern files as one, each file's after entries renumbered to name its own transfers");
    join->add_option("patterns", p.parts, "The pattern files, in order (- for standard input, once)")
        ->required()
        ->type_name("FILE");
}

}  // namespace

std::vector<Command> add_exchange_commands(CLI::App& app, OutputFlags& flags) {
    auto pattern_options = std::make_shared<PatternOptions>();
    CLI::App* pattern =
        add_command_group(&app, "pattern", "Write an exchange pattern (JSON) to standard output", flags);
    add_pattern_kinds(pattern, flags, *pattern_options);

    auto compile_options = std::make_shared<CompileCommandOptions>();
    CLI::App* compile = add_command(&app, "compile",
                                    "Compile a pattern into one program per tile (a compile past a second "
                                    "shows its progress on standard error, when that is a terminal)",
                                    flags);
    compile->add_option("pattern", compile_options->input, "The pattern file (- or none: standard input)")
        ->type_name("FILE");
    compile->add_flag("--programs", compile_options->programs, "List every tile's program");
    compile
        ->add_option("--tiles", compile_options->tiles,
                     "Only these logical tiles (0..1471) in --programs and --svg: tiles and ranges, 0..15,100 (again "
                     "for more); the picture draws lanes of words for up to 48 tiles, the grid for more")
        ->allow_extra_args(false)  // one list each time, so that the pattern file may follow
        ->type_name("TILES");
    add_svg_option(compile, compile_options->svg,
                   "Also write the picture of the exchange to FILE (- for standard output)");
    compile->add_option("--threads", compile_options->threads, "Threads to compile on (default: one per core)")
        ->type_name("NUMBER");
    compile
        ->add_option("--effort", compile_options->effort,
                     "How long to search for a shorter schedule: 0 keeps the first, 1 (default), each level up to 4 "
                     "searches 8x longer; the same words on every run. The search stops early where the schedule "
                     "meets the certified bound, and at Ctrl-C (exit status 130, the best schedule so far written)")
        ->type_name("LEVEL");
    compile
        ->add_option("--time-limit", compile_options->time_limit,
                     "Stop the search after SECONDS with the best schedule found so far (the words then depend on "
                     "the machine)")
        ->type_name("SECONDS");

    auto verify_files = std::make_shared<VerifyOptions>();
    CLI::App* verify = add_command(&app, "verify", "Check a compiled exchange (JSON) against its pattern", flags);
    verify->add_option("pattern", verify_files->pattern, "The pattern file (- for standard input)")
        ->required()
        ->type_name("FILE");
    verify
        ->add_option("compiled", verify_files->compiled,
                     "The compiled exchange, as compile --json writes it (- for standard input)")
        ->required()
        ->type_name("FILE");
    return {{pattern,
             [pattern, pattern_options] {
                 for (const CLI::App* kind : pattern->get_subcommands()) {
                     pattern_options->kind = kind->get_name();
                 }
                 run_pattern(*pattern_options);
                 return 0;
             }},
            {compile,
             [compile_options, &flags] {
                 compile_options->json = flags.json;
                 compile_options->trace = flags.trace;
                 return run_compile(*compile_options);
             }},
            {verify, [verify_files, &flags] { return run_verify(*verify_files, flags.json) ? 0 : EXIT_REFUSED; }}};
}

}  // namespace vandrel::tool
