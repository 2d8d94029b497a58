// Compiles and verifies all-to-all among all 1472 tiles (count 1) once, and prints the
// wall time of each and the process's peak resident memory: the figures a benchmark's
// repeated runs in one process cannot give.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "vandrel/compile.hpp"
#include "vandrel/workloads.hpp"

namespace {

// A field of /proc/self/status in KiB (VmRSS, VmHWM), or 0 where there is none.
long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    const vandrel::Topology topology = vandrel::Topology::c600();
    const std::vector<vandrel::Transfer> request =
        vandrel::workloads::all_to_all(vandrel::workloads::tile_range(0, 1471), 1);
    const long request_kib = status_kib("VmRSS");
    const auto compile_start = std::chrono::steady_clock::now();
    const auto exchange = vandrel::compile_exchange(topology, request);
    const double compile_seconds = seconds_since(compile_start);
    if (!exchange) {
        std::fprintf(stderr, "refused: %s\n", vandrel::to_string(exchange.error()).c_str());
        return 1;
    }
    const auto verify_start = std::chrono::steady_clock::now();
    const auto verdict = vandrel::verify_exchange(topology, request, *exchange);
    const double verify_seconds = seconds_since(verify_start);
    if (!verdict) {
        std::fprintf(stderr, "not sound: %s\n", vandrel::to_string(verdict.error()).c_str());
        return 1;
    }
    const long peak_kib = status_kib("VmHWM");
    std::printf("all_to_all 1472x1: %zu transfers, horizon %u, lower bound %u (ratio %.4f)\n", request.size(),
                exchange->horizon, exchange->lower_bound,
                static_cast<double>(exchange->horizon) / exchange->lower_bound);
    std::printf("compile %.3f s, verify %.3f s, peak memory %.0f MiB (the request itself %.0f MiB)\n", compile_seconds,
                verify_seconds, static_cast<double>(peak_kib) / 1024.0, static_cast<double>(request_kib) / 1024.0);
    return 0;
}
