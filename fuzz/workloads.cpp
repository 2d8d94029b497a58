// The checked workload generators (the earlier shapes' checked forms too) on arbitrary arguments: each either refuses
// with a WorkloadError or returns transfers that are well formed, keep every receive of a tile in a buffer of its own
// below MEMORY_END, and compile and verify; the same arguments always give the same answer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

#include "byte_source.hpp"
#include "vandrel/compile.hpp"
#include "vandrel/workloads.hpp"

namespace {

using fuzz::require_true;
namespace w = vandrel::workloads;

// Built on the first call and shared by every later input, so nothing here may depend on a
// topology changed by an earlier run.
const vandrel::Topology& topology() {
    static const vandrel::Topology c600 = vandrel::Topology::c600();
    return c600;
}

// Mostly distinct tiles in order, now and then a repeat or a number past the last tile.
std::vector<std::uint16_t> take_tiles(fuzz::ByteSource& in, std::size_t count) {
    std::vector<std::uint16_t> tiles;
    // One stride serves the whole list. Stride 46 comes back to tile 0 at the 33rd entry (32 * 46
    // = 1472), so a list of 36 can hold repeats even when no entry asks for one.
    const auto stride = in.take_in<std::uint16_t>(1, 60);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t mode = in.take<std::uint8_t>();
        if (mode < 4 && !tiles.empty()) {
            tiles.push_back(tiles[in.take<std::uint8_t>() % tiles.size()]);
        } else if (mode < 6) {
            // 1472 is the first number past the table, so these run from 1472 to 3472. A first
            // entry with a mode below 4 has nothing to repeat and lands here too.
            tiles.push_back(static_cast<std::uint16_t>(1472 + in.take_in<std::uint16_t>(0, 2000)));
        } else {
            tiles.push_back(static_cast<std::uint16_t>((i * stride) % 1472));
        }
    }
    return tiles;
}

// Mostly small, sometimes at the edges of the ranges.
std::uint32_t take_small(fuzz::ByteSource& in, std::uint32_t most) {
    // The upper bound holds only for the first 230 of 256 byte values; the others can give any
    // 32-bit value, so callers must not rely on it.
    return in.take<std::uint8_t>() < 230 ? in.take_in<std::uint32_t>(0, most) : in.take_u32_near_edges();
}

// Once the bytes run out this does not give zero: the edge path picks edge 0 and steps by -4,
// which wraps to 0xFFFFFFFC.
std::uint32_t take_count(fuzz::ByteSource& in) {
    return in.take_bool() ? in.take_in<std::uint32_t>(1, 200) : in.take_u32_near_edges();
}

std::uint32_t take_base(fuzz::ByteSource& in, std::uint32_t usual) {
    return in.take<std::uint8_t>() < 200 ? usual : in.take_u32_near_edges();
}

w::Workload take_workload(fuzz::ByteSource& in) {
    // The arguments common to the shapes are drawn before the switch in a fixed order. Moving a
    // draw changes what every saved input decodes to.
    const std::uint8_t shape = in.take_in<std::uint8_t>(0, 10);
    const std::uint32_t rows = take_small(in, 6);
    const std::uint32_t columns = take_small(in, 6);
    const std::uint32_t count = take_count(in);
    // Mostly a list that fills the grid; sometimes one more or one fewer.
    std::size_t size = std::size_t{std::min(rows, 6U)} * std::min(columns, 6U);
    // The cap of 6 a side keeps the list at 36 tiles or fewer when rows or columns is a huge edge
    // value; this step can make it 37. An empty list stays empty when one is to be dropped, since
    // size is unsigned and would wrap.
    if (in.take<std::uint8_t>() < 20) {
        size = in.take_bool() ? size + 1 : size - (size > 0 ? 1 : 0);
    }
    const std::vector<std::uint16_t> tiles = take_tiles(in, size);
    const std::uint32_t send_base = take_base(in, w::SEND_BASE);
    const std::uint32_t receive_base = take_base(in, w::RECEIVE_BASE);
    switch (shape) {
        case 0: {
            const auto boundary = in.take_bool() ? w::Boundary::Torus : w::Boundary::Open;
            const std::uint8_t sides = in.take<std::uint8_t>();
            // Bytes 0 to 119 give 4 and 120 to 239 give 8; 240 to 255 are cast as they are, to try
            // other values of the enum.
            const auto neighbours = static_cast<w::Neighbours>(sides < 120 ? 4 : sides < 240 ? 8 : sides);
            return w::halo(tiles, rows, columns, boundary, neighbours, count, send_base, receive_base);
        }
        case 1:
            return w::transpose(tiles, rows, columns, count, send_base, receive_base);
        case 2:
            return w::matmul(tiles, rows, columns, count, send_base, receive_base);
        case 3:
            return w::all_gather(tiles, take_small(in, 8), count, send_base, receive_base);
        case 4:
            return w::reduce_scatter(tiles, take_small(in, 8), count, send_base, receive_base);
        case 5: {
            const std::uint32_t batches = in.take_in<std::uint32_t>(0, 8);
            const auto chain = in.take_bool() ? w::Chain::Ring : w::Chain::Line;
            return w::pipeline(tiles, batches, count, chain, send_base, receive_base);
        }
        // The checked forms of the earlier shapes.
        case 6:
            return w::checked_all_to_all(tiles, count, send_base, receive_base);
        case 7:
            // The cast keeps the low 16 bits of an edge value, so 0x80001 becomes tile 1. The tile
            // need not be in the list.
            return w::checked_gather(tiles, static_cast<std::uint16_t>(take_small(in, 1500)), count, send_base,
                                     receive_base);
        case 8:
            return w::checked_broadcast(static_cast<std::uint16_t>(take_small(in, 1500)), tiles, count, send_base,
                                        receive_base);
        case 9: {
            // Drawn in its own statement because C++ leaves the order of argument evaluation open:
            // two draws inside one call could swap between compilers. The default case does the
            // same.
            const bool in_place = in.take_bool();
            return w::checked_shift(tiles, count, in_place, in.take_bool(), send_base, receive_base);
        }
        default: {
            const std::uint32_t transfers = take_small(in, 400);
            const std::uint32_t max_receivers = take_small(in, 10);
            return w::checked_random_multicast(in.take<std::uint32_t>(), transfers, max_receivers, count, tiles,
                                               send_base, receive_base);
        }
    }
}

// Checks each transfer on its own while gathering the receives as tile, start and end, then looks
// for overlaps across transfers.
void require_laid_out(const std::vector<vandrel::Transfer>& transfers) {
    std::vector<std::tuple<std::uint16_t, std::uint64_t, std::uint64_t>> receives;
    for (std::size_t i = 0; i < transfers.size(); ++i) {
        const vandrel::Transfer& t = transfers[i];
        // Widened before the sums: a count of 0x40000000 words would make 0 bytes in 32 bits and
        // pass the range checks.
        const std::uint64_t bytes = 4 * std::uint64_t{t.count};
        require_true(t.send_address + bytes <= vandrel::MEMORY_END, "workload", "a send past MEMORY_END");
        require_true(!t.receivers.empty(), "workload", "a transfer without receivers");
        for (const vandrel::Receive& r : t.receivers) {
            require_true(r.tile != t.sender, "workload", "a transfer sends to its sender");
            require_true(r.address + bytes <= vandrel::MEMORY_END, "workload", "a receive past MEMORY_END");
            receives.emplace_back(r.tile, r.address, r.address + bytes);
        }
        // Pointing only backwards rules out cycles among the transfers.
        for (const std::uint32_t before : t.after) {
            require_true(before < i, "workload", "an after index not of an earlier transfer");
        }
    }
    // Sorted by tile, then start, so comparing neighbours is enough. After a receive at 0x80000 of
    // 32 bytes, a start of 0x80020 passes and 0x8001C fails.
    std::sort(receives.begin(), receives.end());
    for (std::size_t i = 1; i < receives.size(); ++i) {
        require_true(std::get<0>(receives[i - 1]) != std::get<0>(receives[i]) ||
                         std::get<1>(receives[i]) >= std::get<2>(receives[i - 1]),
                     "workload", "two receives of a tile overlap");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteSource first(data, size);
    // A second reader over the same bytes repeats the same draws, so any difference comes from the
    // generator. Refusals are compared too, before the early return.
    fuzz::ByteSource second(data, size);
    const w::Workload workload = take_workload(first);
    require_true(take_workload(second) == workload, "workload", "another answer for the same arguments");
    if (!workload) {
        return 0;
    }
    // Comes before compiling, so that a bad layout is reported against the workload and not as a
    // refusal by the compiler.
    require_laid_out(*workload);
    const auto exchange = vandrel::compile_exchange(topology(), *workload, vandrel::CompileOptions{.threads = 1});
    require_true(exchange.has_value(), "compile_exchange", "a workload was refused");
    require_true(verify_exchange(topology(), *workload, *exchange).has_value(), "verify_exchange",
                 "a compiled workload does not verify");
    return 0;
}
