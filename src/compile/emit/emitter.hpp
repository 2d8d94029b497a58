// Emission: each tile's rows appended to its own builder in time order and finished at
// the common horizon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "../model/planned_request.hpp"
#include "vandrel/compile.hpp"

namespace vandrel::detail::compile {

/// Builds one program per tile that takes part (in logical order), tile by tile: each
/// tile's rows are appended in time order once its offsets are final, and every program is
/// finished at the horizon at the end.
class Emitter {
public:
    Emitter(const Topology& topology, const PlannedRequest& request, const TileRoles& by_tile);

    /// Tiles that take part, in logical order.
    [[nodiscard]] std::span<const std::uint16_t> tiles() const noexcept { return tiles_; }
    /// Appends the rows of the tile in slot `slot` of tiles(), in time order.
    void append_rows(std::size_t slot, std::span<const std::int64_t> offsets);
    /// Appends every tile's rows, on `threads` threads.
    void append_all(std::span<const std::int64_t> offsets, unsigned threads);
    /// The programs, each finished at `horizon`; the first builder refusal (by tile) if any.
    [[nodiscard]] std::expected<std::vector<TileProgram>, CompileError> finish(std::uint32_t horizon, unsigned threads);

private:
    const Topology& topology_;
    const PlannedRequest& request_;
    const TileRoles& by_tile_;
    std::vector<std::uint16_t> tiles_;
    std::vector<PlanProgramBuilder> builders_;
    std::vector<std::optional<CompileError>> refused_;
};

}  // namespace vandrel::detail::compile
