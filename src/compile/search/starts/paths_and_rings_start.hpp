// The schedule along paths and rings, prepared once (prepare/paths_and_rings.hpp), as a
// start: where it is the shortest there is, nothing is searched past it.
#pragma once

#include <memory>

#include "../step.hpp"

namespace vandrel::detail::compile {

[[nodiscard]] std::unique_ptr<Step> make_paths_and_rings_start(Run& run);

}  // namespace vandrel::detail::compile
