// What a library refusal means for the arguments a front end was given: the tool prints it
// after the error, the Python module puts it in the exception's message and `meaning`. The
// library's errors are terse values (`Tile(1472)`, `HostPacket`); each function here repeats
// the refused operation's checks, in its order, on the same arguments and names the first one
// that fails: which argument, its value, and the allowed range or rule. Arguments are named
// as the front end names them (`--count` in the tool, `count` in Python). An empty text means
// there is nothing to add to the error itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vandrel/encoding.hpp"
#include "vandrel/workloads.hpp"

namespace vandrel::tool {

/// `Topology::point_to_point(sender, receiver, count)` refused with `error`; `count_name` is
/// how the count is called where it came from.
[[nodiscard]] std::string explain_point_to_point(const ExchangeError& error, std::uint16_t sender,
                                                 std::uint16_t receiver, std::uint32_t count,
                                                 std::string_view count_name = "--count");

/// `Topology::multicast(sender, receivers, count, offset)` refused with `error`. The names
/// are how the count and the schedule offset are called where they came from.
[[nodiscard]] std::string explain_multicast(const ExchangeError& error, std::uint16_t sender,
                                            std::span<const std::uint16_t> receivers, std::uint32_t count,
                                            std::uint32_t offset, std::string_view count_name = "--count",
                                            std::string_view offset_name = "--offset");

/// A send (`receiving` false) or receive address patch refused `address`, given as `name`.
[[nodiscard]] std::string explain_address_patch(const ExchangeError& error, std::string_view name,
                                                std::uint32_t address, bool receiving);

/// The arguments of a host target program.
struct HostTransferArguments {
    std::uint16_t tile;
    std::uint32_t tile_address;
    std::uint32_t host_offset;
    std::uint32_t bytes;
    std::uint32_t packet_address;
    std::string_view tile_name = "tile";  ///< how the tile is called where it came from
};

/// `assemble_host_to_tile_target_program` refused with `error`.
[[nodiscard]] std::string explain_host_to_tile(const ExchangeError& error, const HostTransferArguments& arguments);

/// `assemble_tile_to_host_target_program` refused with `error`.
[[nodiscard]] std::string explain_tile_to_host(const ExchangeError& error, const HostTransferArguments& arguments,
                                               std::uint32_t command_address);

/// `assemble_host_xreq_program_for_targets` refused with `error`.
[[nodiscard]] std::string explain_xreq(const ExchangeError& error, std::span<const std::uint16_t> targets,
                                       std::uint32_t packet_address);

/// `assemble_host_command_read_program` refused with `error`.
[[nodiscard]] std::string explain_command_read(const ExchangeError& error, std::uint32_t packet_address,
                                               std::uint32_t destination_address, std::uint32_t host_offset);

/// How a front end names the arguments of a workload generator (`vandrel pattern KIND`'s
/// options, the Python function's parameters), and the values explain_workload needs.
struct WorkloadArguments {
    std::string_view kind;                ///< the shape, as the front end names it: `halo`, `matmul`, ...
    std::string_view count;               ///< the words per transfer: `--count`
    std::string_view tiles;               ///< the list of tiles (a pipeline's stages): `--tiles`
    std::string grid;                     ///< the grid with its size: `--grid 4x4`
    std::string_view neighbours;          ///< a halo's neighbour count: `--neighbours`
    std::string_view group;               ///< the group size: `--group`
    std::string_view batches;             ///< a pipeline's batches: `--batches`
    std::string_view send_base;           ///< `--send-base`
    std::string_view receive_base;        ///< `--receive-base`
    std::uint32_t send_base_value;        ///< the send base given, to tell which base an Address names
    std::size_t tile_count;               ///< how many tiles the list holds
    std::string_view root = {};           ///< a broadcast's sender, a gather's receiver: `--from`, `--to`
    std::string_view in_place = {};       ///< a shift into the buffer it sends: `--in-place`
    std::string_view ring = {};           ///< a shift or pipeline closed into a ring: `--ring`
    std::string_view transfers = {};      ///< random's transfer count: `--transfers`
    std::string_view max_receivers = {};  ///< random's most receivers per transfer: `--max-receivers`
    std::uint32_t count_value = 0;        ///< the words per transfer given (random's most)
};

/// A workload generator's refusal (`workloads::halo`, `pipeline`, ...) in the terms of
/// `arguments`: `--group 3 does not divide the 8 tiles of --tiles into groups of 2 or more`.
[[nodiscard]] std::string explain_workload(const workloads::WorkloadError& error, const WorkloadArguments& arguments);

/// The error's rendering, then what it means when there is something to add:
/// `Tile(1472): receiver 1472 is not a C600 tile (logical tiles are 0..1471)`.
[[nodiscard]] std::string explained(const ExchangeError& error, const std::string& meaning);

}  // namespace vandrel::tool
