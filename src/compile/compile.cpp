// compile_exchange: plan, order, place, emit.
#include "model.hpp"

namespace vandrel {

std::expected<CompiledExchange, CompileError> compile_exchange(const Topology& topology,
                                                               std::span<const Transfer> transfers,
                                                               const CompileOptions& options) {
    using namespace detail::compile;
    std::expected<PlannedRequest, CompileError> request = plan_request(topology, transfers, options.threads);
    if (!request) {
        return std::unexpected(std::move(request.error()));
    }
    TileRoles by_tile = group_roles(*request);
    std::expected<Orderings, CompileError> orderings = order_transfers(transfers, *request, by_tile, options.threads);
    if (!orderings) {
        return std::unexpected(std::move(orderings.error()));
    }
    std::expected<Buffer<std::int64_t>, CompileError> offsets =
        place_transfers(*request, *orderings, options.improve);
    if (!offsets) {
        return std::unexpected(std::move(offsets.error()));
    }
    // Placement refuses a schedule past 32 bits, and the lower bound is below it.
    const auto horizon = static_cast<std::uint32_t>(schedule_horizon(*request, offsets->span()));
    CompiledExchange compiled;
    compiled.horizon = horizon;
    compiled.lower_bound = static_cast<std::uint32_t>(lower_bound(*request));
    compiled.send_cycles.resize(transfers.size());
    for (std::size_t transfer = 0; transfer < transfers.size(); ++transfer) {
        compiled.send_cycles[transfer] =
            static_cast<std::uint32_t>((*offsets)[transfer] + request->send_start[transfer]);
    }
    std::expected<std::vector<TileProgram>, CompileError> programs =
        emit_programs(topology, *request, by_tile, offsets->span(), horizon, options.threads);
    if (!programs) {
        return std::unexpected(std::move(programs.error()));
    }
    compiled.programs = std::move(*programs);
    return compiled;
}

}  // namespace vandrel
