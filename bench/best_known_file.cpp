/*
 * Loads and stores a map from request name to its best schedule and search figures as a JSON
 * document. Reading turns parse errors, missing keys and wrong types into one error string, so a
 * caller gets a complete map or none. Writing puts one request on each line, goes to a
 * neighbouring ".new" file first and renames it over the target. The two functions must agree on
 * the key names, because reading requires every field.
 */
#include "best_known_file.hpp"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

namespace bench::exact {

std::expected<std::map<std::string, BestKnown>, std::string> read_best_known(const std::string& path) {
    std::ifstream stream(path);
    if (!stream) {
        return std::unexpected("cannot read " + path);
    }
    std::map<std::string, BestKnown> entries;
    try {
        const nlohmann::json document = nlohmann::json::parse(stream);
        // at() throws on a missing key, so one incomplete entry makes the whole read fail through
        // the catch below.
        for (const auto& [name, entry] : document.at("requests").items()) {
            entries[name] = BestKnown{.transfers = entry.at("transfers").get<std::size_t>(),
                                      .horizon = entry.at("horizon").get<std::int64_t>(),
                                      .proven = entry.at("proven").get<bool>(),
                                      .nodes = entry.at("nodes").get<std::uint64_t>(),
                                      .seconds = entry.at("seconds").get<double>(),
                                      .limit = entry.at("limit").get<double>(),
                                      .compiler = entry.at("compiler").get<std::uint32_t>(),
                                      .lower_bound = entry.at("lower_bound").get<std::uint32_t>(),
                                      .strong_lower_bound = entry.at("strong_lower_bound").get<std::uint32_t>(),
                                      .root_bound = entry.at("root_bound").get<std::int64_t>(),
                                      .offsets = entry.at("offsets").get<std::vector<std::uint32_t>>()};
        }
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(path + ": " + error.what());
    }
    return entries;
}

std::expected<void, std::string> write_best_known(const std::string& path,
                                                  const std::map<std::string, BestKnown>& entries) {
    std::ofstream stream(path + ".new");
    stream << "{\"requests\": {";
    // Placed before each entry and changed after the first, so no comma trails the last one.
    const char* separator = "\n";
    for (const auto& [name, entry] : entries) {
        // Two decimals of seconds keep reruns' diffs small.
        const double seconds = static_cast<double>(static_cast<std::int64_t>(entry.seconds * 100 + 0.5)) / 100;
        // ordered_json keeps the fields in the order given here; the plain json type would sort
        // them.
        const nlohmann::ordered_json line{{"transfers", entry.transfers},
                                          {"horizon", entry.horizon},
                                          {"proven", entry.proven},
                                          {"nodes", entry.nodes},
                                          {"seconds", seconds},
                                          {"limit", entry.limit},
                                          {"compiler", entry.compiler},
                                          {"lower_bound", entry.lower_bound},
                                          {"strong_lower_bound", entry.strong_lower_bound},
                                          {"root_bound", entry.root_bound},
                                          {"offsets", entry.offsets}};
        // Dumping the name as JSON adds the quotes and escapes special characters.
        stream << separator << nlohmann::json(name).dump() << ": " << line.dump();
        separator = ",\n";
    }
    stream << "\n}}\n";
    // Closing flushes the buffer, so a late write error shows in the test below, before the old
    // file is replaced.
    stream.close();
    if (!stream) {
        return std::unexpected("cannot write " + path + ".new");
    }
    if (std::rename((path + ".new").c_str(), path.c_str()) != 0) {
        return std::unexpected("cannot replace " + path);
    }
    return {};
}

}  // namespace bench::exact
