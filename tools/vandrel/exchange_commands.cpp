#include "exchange_commands.hpp"

#include <unistd.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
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
#include <set>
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
    std::string tiles;   // `--tiles 0-15`: the logical tiles `programs` lists and `svg` draws
    bool trace = false;  // the planners' events go to standard error: no progress line there
};

// `vandrel verify PATTERN COMPILED`: the two files (one of them may be -).
struct VerifyOptions {
    std::string pattern;
    std::string compiled;
};

constexpr std::uint64_t U32 = UINT32_MAX;

std::uint64_t number_of(const std::string& what, const std::string& text, std::uint64_t maximum) {
    const std::optional<std::uint64_t> value = parse_number(text, maximum);
    if (!value) {
        throw BadInput{what + ": " + number_error(text, maximum)};
    }
    return *value;
}

// A logical tile of the C600 table.
std::uint16_t tile_of(const std::string& what, const std::string& text) {
    const std::optional<std::uint64_t> value = parse_number(text, U32);
    if (!value || *value >= C600_TILE_COUNT) {
        throw BadInput{what + ": '" + text + "' is not a tile (logical tiles are 0.." +
                       std::to_string(C600_TILE_COUNT - 1) + ")"};
    }
    return static_cast<std::uint16_t>(*value);
}

// `--tiles 0..63 100 200,201`: tiles and inclusive ranges, each tile once.
std::vector<std::uint16_t> tile_list(const std::vector<std::string>& texts) {
    std::vector<std::uint16_t> tiles;
    std::set<std::uint16_t> seen;
    const auto add = [&](std::uint16_t tile) {
        if (!seen.insert(tile).second) {
            throw BadInput{"--tiles: tile " + std::to_string(tile) + " is listed twice"};
        }
        tiles.push_back(tile);
    };
    for (const std::string& text : texts) {
        std::size_t begin = 0;
        while (begin <= text.size()) {
            const std::size_t comma = std::min(text.find(',', begin), text.size());
            const std::string item = text.substr(begin, comma - begin);
            if (const std::size_t dots = item.find(".."); dots != std::string::npos) {
                const std::uint16_t first = tile_of("--tiles", item.substr(0, dots));
                const std::uint16_t last = tile_of("--tiles", item.substr(dots + 2));
                if (last < first) {
                    throw BadInput{"--tiles: the range '" + item + "' runs backwards"};
                }
                for (std::uint32_t tile = first; tile <= last; ++tile) {
                    add(static_cast<std::uint16_t>(tile));
                }
            } else {
                add(tile_of("--tiles", item));
            }
            begin = comma + 1;
        }
    }
    return tiles;
}

// Every buffer ends below 0x100000, and no receive lands in a send buffer of its tile
// (but where the shift in place means it to).
void check_layout(const std::vector<Transfer>& transfers, bool in_place) {
    std::uint64_t send_begin = U32;
    std::uint64_t send_end = 0;
    std::uint64_t receive_begin = U32;
    std::uint64_t receive_end = 0;
    for (const Transfer& transfer : transfers) {
        const std::uint64_t bytes = 4 * std::uint64_t{transfer.count};
        send_begin = std::min<std::uint64_t>(send_begin, transfer.send_address);
        send_end = std::max(send_end, transfer.send_address + bytes);
        for (const Receive& receive : transfer.receivers) {
            receive_begin = std::min<std::uint64_t>(receive_begin, receive.address);
            receive_end = std::max(receive_end, receive.address + bytes);
        }
    }
    if (std::max(send_end, receive_end) > MEMORY_END) {
        throw BadInput{"the buffers end at 0x" + [&] {
            std::array<char, 16> text{};
            std::snprintf(text.data(), text.size(), "%llX",
                          static_cast<unsigned long long>(std::max(send_end, receive_end)));
            return std::string(text.data());
        }() + ", past 0x100000: lower --send-base, --receive-base or the word count"};
    }
    if (!in_place && send_begin < receive_end && receive_begin < send_end) {
        throw BadInput{"the receive buffers overlap the send buffer: move --send-base or --receive-base"};
    }
}

// `--grid 4x4`: rows and columns, each a decimal number.
std::pair<std::uint32_t, std::uint32_t> grid_of(const std::string& text) {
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

// What a workload generator's refusal means for the options given.
std::string explain_workload(const workloads::WorkloadError& error, const PatternOptions& options, std::size_t tiles) {
    using E = workloads::WorkloadError;
    if (const auto* e = error.get_if<E::Count>()) {
        return concat(options.kind == "random" ? "--max-count " : "--count ", std::to_string(e->count),
                      " is outside 1..", std::to_string(MAX_TRANSFER_WORDS), ", the words one transfer can move");
    }
    if (const auto* e = error.get_if<E::Grid>()) {
        return concat("--tiles lists ", std::to_string(e->tiles), " tiles, not the ", std::to_string(e->rows), " x ",
                      std::to_string(e->columns), " of --grid ", options.grid);
    }
    if (error.kind() == E::Kind::GridTooSmall) {
        return options.kind == "halo" ? concat("--grid ", options.grid, " has no two tiles to exchange a halo")
                                      : concat("--grid ", options.grid, " is too small for ", options.kind,
                                               ": it needs at least 2 rows and 2 columns");
    }
    if (const auto* e = error.get_if<E::Group>()) {
        return concat("--group ", std::to_string(e->size), " does not divide the ", std::to_string(tiles),
                      " tiles of --tiles into groups of 2 or more");
    }
    if (error.kind() == E::Kind::Stages) {
        return "a pipeline needs --tiles with at least 2 stages";
    }
    if (error.kind() == E::Kind::Batches) {
        return "--batches 0: a pipeline carries at least 1 batch";
    }
    if (const auto* e = error.get_if<E::Address>()) {
        const bool send = number_of("--send-base", options.send_base, U32) == e->address;
        return concat(send ? "--send-base " : "--receive-base ", hex(e->address), " is not a multiple of 4");
    }
    if (const auto* e = error.get_if<E::Memory>()) {
        return concat("the buffers end at ", hex(e->end),
                      ", past 0x100000: lower --send-base, --receive-base or the word count");
    }
    if (error.kind() == E::Kind::Overlap) {
        return "the receive buffers overlap the send buffers: move --send-base or --receive-base";
    }
    return {};  // tiles are checked as --tiles is read; --neighbours before the call
}

// A refusal of the options, in the words of the checked generators' refusals.
[[noreturn]] void refuse_workload(const workloads::WorkloadError& error, const PatternOptions& options,
                                  std::size_t tiles) {
    const std::string meaning = explain_workload(error, options, tiles);
    throw BadInput{to_string(error) + (meaning.empty() ? "" : ": " + meaning)};
}

// What every kind checks before it is made, so that no kind writes a pattern the compiler
// refuses: words per transfer (--count, or random's --max-count) within 1..4148, and the
// bases multiples of 4. The checked generators check the same again.
void check_common(const PatternOptions& options, std::uint32_t count, std::uint32_t send_base,
                  std::uint32_t receive_base) {
    if (count == 0 || count > MAX_TRANSFER_WORDS) {
        refuse_workload(workloads::WorkloadError::Count{count}, options, 0);
    }
    for (const std::uint32_t base : {send_base, receive_base}) {
        if (base % 4 != 0) {
            refuse_workload(workloads::WorkloadError::Address{base}, options, 0);
        }
    }
}

// The receivers of a broadcast, or the senders of a gather: --tiles without the root,
// which takes part as the one sender or receiver (a tile does not send to itself).
std::vector<std::uint16_t> without(std::vector<std::uint16_t> tiles, std::uint16_t root, const PatternOptions& options,
                                   const std::string& root_option) {
    std::erase(tiles, root);
    if (tiles.empty()) {
        throw BadInput{options.kind + " needs --tiles with at least 1 tile besides " + root_option};
    }
    return tiles;
}

std::vector<Transfer> make_pattern(const PatternOptions& options) {
    const auto send_base = static_cast<std::uint32_t>(number_of("--send-base", options.send_base, U32));
    const auto receive_base = static_cast<std::uint32_t>(number_of("--receive-base", options.receive_base, U32));
    const bool random = options.kind == "random";
    const auto count = static_cast<std::uint32_t>(random ? number_of("--max-count", options.max_count, U32)
                                                         : number_of("--count", options.count, U32));
    check_common(options, count, send_base, receive_base);
    const std::vector<std::uint16_t> tiles = tile_list(options.tiles);
    const auto need_tiles = [&](std::size_t least) {
        if (tiles.size() < least) {
            throw BadInput{options.kind + " needs --tiles with at least " + std::to_string(least) +
                           (least == 1 ? " tile" : " tiles")};
        }
    };
    const auto need = [&](const std::string& text, const std::string& option) {
        if (text.empty()) {
            throw BadInput{options.kind + " needs " + option};
        }
    };
    if (options.kind == "all-to-all") {
        need_tiles(2);
        return workloads::all_to_all(tiles, count, send_base, receive_base);
    }
    if (options.kind == "broadcast") {
        need(options.from, "--from");
        need_tiles(1);
        const std::uint16_t from = tile_of("--from", options.from);
        return workloads::broadcast(from, without(tiles, from, options, "--from"), count, send_base, receive_base);
    }
    if (options.kind == "gather") {
        need(options.to, "--to");
        need_tiles(1);
        const std::uint16_t to = tile_of("--to", options.to);
        return workloads::gather(without(tiles, to, options, "--to"), to, count, send_base, receive_base);
    }
    if (options.kind == "shift") {
        need_tiles(2);
        if (options.in_place && options.ring) {
            // Around a ring each tile would overwrite the buffer it has still to send on:
            // no order of the transfers keeps every buffer's words.
            throw BadInput{
                "shift --in-place --ring: around a ring every tile would receive into the buffer it "
                "has still to send; drop --ring, or --in-place for a second buffer"};
        }
        return workloads::shift(tiles, count, options.in_place, options.ring, send_base, receive_base);
    }
    const auto checked = [&](const workloads::Workload& workload, std::size_t tile_count) {
        if (!workload) {
            refuse_workload(workload.error(), options, tile_count);
        }
        return *workload;
    };
    if (options.kind == "halo" || options.kind == "transpose" || options.kind == "matmul") {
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
        if (options.neighbours != "4" && options.neighbours != "8") {
            throw BadInput{"--neighbours: '" + options.neighbours + "' is not 4 or 8"};
        }
        return checked(
            workloads::halo(grid, rows, columns, options.torus ? workloads::Boundary::Torus : workloads::Boundary::Open,
                            options.neighbours == "8" ? workloads::Neighbours::Eight : workloads::Neighbours::Four,
                            count, send_base, receive_base),
            grid.size());
    }
    if (options.kind == "all-gather" || options.kind == "reduce-scatter") {
        need(options.group, "--group N");
        need_tiles(1);
        const auto group = static_cast<std::uint32_t>(number_of("--group", options.group, U32));
        return checked(options.kind == "all-gather"
                           ? workloads::all_gather(tiles, group, count, send_base, receive_base)
                           : workloads::reduce_scatter(tiles, group, count, send_base, receive_base),
                       tiles.size());
    }
    if (options.kind == "pipeline") {
        need_tiles(1);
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
    if (among.size() < 2) {
        throw BadInput{"random needs --tiles with at least 2 tiles"};
    }
    const std::uint64_t max_receivers = number_of("--max-receivers", options.max_receivers, U32);
    if (max_receivers == 0) {
        throw BadInput{"--max-receivers must be at least 1"};
    }
    return workloads::random_multicast(
        number_of("--seed", options.seed, UINT64_MAX), number_of("--transfers", options.transfers, UINT32_MAX),
        static_cast<std::uint32_t>(max_receivers), count, among, send_base, receive_base);
}

// The kinds whose generators check their own layout (a pipeline forwards from where it
// received, on purpose).
bool checks_its_layout(const std::string& kind) {
    return kind == "halo" || kind == "transpose" || kind == "matmul" || kind == "all-gather" ||
           kind == "reduce-scatter" || kind == "pipeline";
}

// A document read from `path` (- for standard input), or BadInput naming where it came
// from: "cannot read x.json: No such file or directory" when the file cannot be opened,
// "standard input: transfer 1: missing field 'count'" when the document is at fault.
template <class T>
T read_document(const std::string& path, files::ReadResult<T> (*read)(std::istream&)) {
    files::ReadResult<T> result = [&] {
        if (path == "-") {
            return read(std::cin);
        }
        std::expected<std::ifstream, int> file = files::open_to_read(path);
        if (!file) {
            throw BadInput{"cannot read " + path +
                           (file.error() == 0 ? std::string() : ": " + std::string(std::strerror(file.error())))};
        }
        return read(*file);
    }();
    if (!result) {
        throw BadInput{(path == "-" ? std::string("standard input") : path) + ": " + result.error().message};
    }
    return std::move(*result);
}

std::vector<Transfer> read_pattern_from(const std::string& path) { return read_document(path, files::read_pattern); }

// `--tiles 0-15`, `0..15` or `3`: a range of logical tiles, first to last.
struct TileRange {
    std::uint16_t first;
    std::uint16_t last;
    [[nodiscard]] bool holds(std::uint16_t tile) const { return first <= tile && tile <= last; }
    [[nodiscard]] std::string text() const {
        return first == last ? "tile " + std::to_string(first)
                             : "tiles " + std::to_string(first) + ".." + std::to_string(last);
    }
};

TileRange tile_range_of(const std::string& text) {
    const std::string_view whole = text;
    std::size_t split = whole.find("..");
    std::size_t gap = 2;
    if (split == std::string_view::npos) {
        split = whole.find('-');
        gap = 1;
    }
    const auto tile = [&](std::string_view part) -> std::uint16_t {
        const std::optional<std::uint64_t> value = parse_number(part, C600_TILE_COUNT - 1);
        if (!value) {
            throw BadInput{"--tiles: '" + text + "' is not a range of logical tiles (FIRST-LAST, FIRST..LAST or one " +
                           "tile; logical tiles are 0.." + std::to_string(C600_TILE_COUNT - 1) + ")"};
        }
        return static_cast<std::uint16_t>(*value);
    };
    if (split == std::string_view::npos) {
        const std::uint16_t only = tile(whole);
        return {only, only};
    }
    const TileRange range{tile(whole.substr(0, split)), tile(whole.substr(split + gap))};
    if (range.last < range.first) {
        throw BadInput{"--tiles: the range '" + text + "' runs backwards"};
    }
    return range;
}

// Seconds before a compile shows its progress: VANDREL_PROGRESS_DELAY (whole seconds; 0
// shows it from the start), 1 otherwise.
std::chrono::seconds progress_delay() {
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
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            for (auto next = start + std::max(delay, std::chrono::seconds(1));; next += std::chrono::seconds(1)) {
                (void)wake.wait_until(lock, stop, next, [] { return false; });
                if (stop.stop_requested()) {
                    break;
                }
                show(transfers, start);
            }
            if (shown_) {
                std::fputs("\r\33[K", stderr);  // back to the line's start, and clear it
                std::fflush(stderr);
            }
        });
    }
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
    std::jthread thread_;
};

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

std::string exchange_title(std::size_t transfers, std::size_t tiles, const CompiledExchange& exchange) {
    return "exchange of " + std::to_string(transfers) + (transfers == 1 ? " transfer" : " transfers") + " among " +
           std::to_string(tiles) + (tiles == 1 ? " tile" : " tiles") + ": horizon " + std::to_string(exchange.horizon) +
           ", lower bound " + std::to_string(exchange.lower_bound) + ", strong lower bound " +
           std::to_string(exchange.strong_lower_bound);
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
    if (!checks_its_layout(options.kind)) {
        check_layout(transfers, options.kind == "shift" && options.in_place);
    }
    files::write_pattern(std::cout, transfers);
    finish_standard_output();
}

// Compiles a pattern: a summary (and every program with `programs`), or the compiled
// exchange as JSON, and the picture with `svg`; with `tiles`, the programs and the picture
// of those tiles only. A compile that runs past a second shows its progress on standard
// error when that is a terminal. Throws BadInput for options or a pattern that cannot be
// read, Refused for a refusal or output that cannot be written.
void run_compile(const CompileCommandOptions& options) {
    const std::optional<TileRange> range =
        options.tiles.empty() ? std::nullopt : std::optional<TileRange>(tile_range_of(options.tiles));
    if (range && !options.programs && options.svg.empty()) {
        throw BadInput{"--tiles chooses the tiles that --programs lists and --svg draws: give either"};
    }
    const CompileOptions compile_options{
        .threads = static_cast<unsigned>(number_of("--threads", options.threads, 256)),
        .improve = true,
        .effort = static_cast<unsigned>(number_of("--effort", options.effort, MAX_EFFORT))};
    const std::vector<Transfer> transfers = read_pattern_from(options.input);
    const Topology topology = Topology::c600();
    const auto start = std::chrono::steady_clock::now();
    const auto exchange = [&] {
        const Progress progress(transfers.size(), options.trace);
        return compile_exchange(topology, transfers, compile_options);
    }();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!exchange) {
        const std::string meaning = explain(exchange.error(), transfers).text;
        throw Refused{meaning.empty() ? to_string(exchange.error()) : to_string(exchange.error()) + ": " + meaning};
    }
    if (!options.svg.empty()) {
        const std::vector<TileActivity> tiles = tile_activity(topology, transfers, *exchange);
        std::string title = exchange_title(transfers.size(), tiles.size(), *exchange);
        std::vector<TileActivity> shown;
        if (range) {
            std::ranges::copy_if(tiles, std::back_inserter(shown),
                                 [&](const TileActivity& tile) { return range->holds(tile.logical); });
            title += "; " + range->text();
        }
        write_output(options.svg, [&](std::ostream& out) {
            write_exchange_svg(out, title, transfers, *exchange, range ? std::span<const TileActivity>(shown) : tiles,
                               range.has_value());
        });
        if (options.svg == "-") {
            return;  // the picture is the output
        }
    }
    if (options.json) {
        files::write_compiled(std::cout, *exchange);
        finish_standard_output();
        return;
    }
    std::cout << "transfers " << transfers.size() << ", tiles " << exchange->programs.size() << '\n';
    std::cout << "horizon " << exchange->horizon << " cycles, lower bound " << exchange->lower_bound << " (horizon "
              << ratio(exchange->horizon, exchange->lower_bound) << " x lower bound), strong lower bound "
              << exchange->strong_lower_bound << " (horizon " << ratio(exchange->horizon, exchange->strong_lower_bound)
              << " x strong lower bound)\n";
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
            if (range && !range->holds(program.logical)) {
                continue;
            }
            std::cout << "\ntile " << program.logical << " (physical " << program.physical << ")\n";
            write_listing(std::cout, list_words(program.words));
            listed = true;
        }
        if (range && !listed) {
            std::cout << "\nno program on " << range->text() << '\n';
        }
    }
    finish_standard_output();
}

// `vandrel verify PATTERN COMPILED`: true when the exchange is sound; prints the verdict.
bool run_verify(const VerifyOptions& options, bool json) {
    const std::string& pattern = options.pattern;
    const std::string& compiled = options.compiled;
    if (pattern == "-" && compiled == "-") {
        throw BadInput{"only one of the pattern and the compiled exchange can come from standard input"};
    }
    // The two documents are read side by side; a refusal of the pattern is reported first.
    std::future<CompiledExchange> reading =
        std::async(std::launch::async, [&compiled] { return read_document(compiled, files::read_compiled); });
    const std::vector<Transfer> transfers = read_pattern_from(pattern);
    const CompiledExchange exchange = reading.get();
    const auto verdict = verify_exchange(Topology::c600(), transfers, exchange);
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
            document["violation"] = std::move(violation);
        }
        std::cout << document.dump(2) << '\n';
    } else if (verdict) {
        std::cout << "sound: " << transfers.size() << " transfers, " << exchange.programs.size()
                  << " programs, horizon " << exchange.horizon << '\n';
    } else {
        const Violation& v = verdict.error();
        std::cout << "not sound: " << v << '\n';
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
                     "Only these logical tiles in --programs and --svg: FIRST-LAST, FIRST..LAST or one tile "
                     "(0..1471); the picture draws lanes of words for up to 48 tiles, the grid for more")
        ->type_name("RANGE");
    add_svg_option(compile, compile_options->svg,
                   "Also write the picture of the exchange to FILE (- for standard output)");
    compile->add_option("--threads", compile_options->threads, "Threads to compile on (default: one per core)")
        ->type_name("NUMBER");
    compile
        ->add_option("--effort", compile_options->effort,
                     "How long to search for a shorter schedule: 0 keeps the first, 1 (default) stays within about "
                     "3x its time, each level up to 4 searches 8x longer; the same words on every run")
        ->type_name("LEVEL");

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
                 run_compile(*compile_options);
                 return 0;
             }},
            {verify, [verify_files, &flags] { return run_verify(*verify_files, flags.json) ? 0 : EXIT_REFUSED; }}};
}

}  // namespace vandrel::tool
