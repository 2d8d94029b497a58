// Plans 4 words from logical tile 0 to logical tile 1 and prints the sender's row.
#include <cstdio>

#include <vandrel/exchange.hpp>
#include <vandrel/version.hpp>

int main() {
    const vandrel::Topology topology = vandrel::Topology::c600();
    const auto plan = topology.point_to_point(0, 1, 4);
    if (!plan) {
        std::printf("error: %s\n", vandrel::to_string(plan.error()).c_str());
        return 1;
    }
    std::printf("vandrel %.*s sender row:", static_cast<int>(vandrel::VERSION.size()), vandrel::VERSION.data());
    for (const std::uint32_t word : plan->sender) {
        std::printf(" %08X", static_cast<unsigned>(word));
    }
    std::printf("\n");
    return 0;
}
