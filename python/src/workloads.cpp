// The workloads: vandrel.patterns (the generators, as TransferLists) and the suite.
#include <pybind11/stl.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "transfer_list.hpp"
#include "vandrel/workloads.hpp"

namespace vandrel::python {

namespace {

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;

TransferList checked(workloads::Workload&& workload) {
    if (!workload) {
        raise(workload.error());
    }
    return TransferList(std::move(*workload));
}

// A SuiteSize, or its name in any case ("small", "Medium", ...).
workloads::SuiteSize suite_size(py::handle size) {
    if (py::isinstance<py::str>(size)) {
        auto name = size.cast<std::string>();
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (name == "small") {
            return workloads::SuiteSize::Small;
        }
        if (name == "medium") {
            return workloads::SuiteSize::Medium;
        }
        if (name == "full") {
            return workloads::SuiteSize::Full;
        }
        throw py::value_error("size: '" + size.cast<std::string>() + "' is not small, medium or full");
    }
    if (!py::isinstance<workloads::SuiteSize>(size)) {
        throw py::type_error("size: a SuiteSize or one of 'small', 'medium', 'full' is needed");
    }
    return size.cast<workloads::SuiteSize>();
}

// One case of the suite, its transfers converted once.
struct PythonSuiteCase {
    std::string name;
    TransferList transfers;
};

}  // namespace

void bind_workloads(py::module_& m) {
    py::enum_<workloads::SuiteSize>(m, "SuiteSize",
                                    "The sizes of the workload suite: Small (4 to 18 tiles), Medium (64 to 256), "
                                    "Full (all 1472 tiles).")
        .value("Small", workloads::SuiteSize::Small)
        .value("Medium", workloads::SuiteSize::Medium)
        .value("Full", workloads::SuiteSize::Full);

    py::class_<PythonSuiteCase>(m, "SuiteCase", "One workload of the suite: its name and its transfers.")
        .def_readonly("name", &PythonSuiteCase::name, "shape/tiles/count, such as 'halo_torus4/4x4/64'.")
        .def_readonly("transfers", &PythonSuiteCase::transfers, "The case's transfers (a TransferList).")
        .def("__repr__", [](const PythonSuiteCase& c) {
            return "SuiteCase(name='" + c.name + "', transfers=" + std::to_string(c.transfers.get().size()) + ")";
        });

    py::module_ patterns = m.def_submodule(
        "patterns",
        "Exchange workloads laid out without overlapping buffers, as TransferLists: the shapes the tests, the "
        "benchmarks and vandrel pattern use, and the suite. The checked shapes raise WorkloadError.");
    patterns.attr("SEND_BASE") = workloads::SEND_BASE;
    patterns.attr("RECEIVE_BASE") = workloads::RECEIVE_BASE;
    patterns.def(
        "join", [](const py::args& parts) { return joined(parts); },
        "The patterns as one TransferList, in order: each part (a TransferList, or transfers) keeps its "
        "transfers, and its after entries, which count from its own first transfer, are renumbered by the "
        "transfers of the parts before it, so that each still names the transfer it named (a pipeline joined "
        "behind a shift still waits for its own batches). `a + b` on TransferLists does the same. An after entry "
        "that names no transfer of its own part raises WorkloadError of kind \"Join\" (payload: part, transfer, "
        "index, transfers).");
    patterns.def(
        "all_to_all",
        [](TilesArg tiles, Int count, Int send_base, Int receive_base) {
            return TransferList(workloads::all_to_all(integers<U16>(tiles, "tiles"), integer<U32>(count, "count"),
                                                      integer<U32>(send_base, "send_base"),
                                                      integer<U32>(receive_base, "receive_base")));
        },
        py::arg("tiles"), py::arg("count"), py::arg("send_base") = workloads::SEND_BASE,
        py::arg("receive_base") = workloads::RECEIVE_BASE, "Every tile sends its buffer to every other.");
    patterns.def(
        "gather",
        [](TilesArg senders, Int to, Int count, Int send_base, Int receive_base) {
            return TransferList(workloads::gather(integers<U16>(senders, "senders"), integer<U16>(to, "to"),
                                                  integer<U32>(count, "count"), integer<U32>(send_base, "send_base"),
                                                  integer<U32>(receive_base, "receive_base")));
        },
        py::arg("senders"), py::arg("to"), py::arg("count"), py::arg("send_base") = workloads::SEND_BASE,
        py::arg("receive_base") = workloads::RECEIVE_BASE, "Every sender sends its buffer to one tile.");
    patterns.def(
        "broadcast",
        [](Int sender, TilesArg receivers, Int count, Int send_base, Int receive_base) {
            return TransferList(workloads::broadcast(
                integer<U16>(sender, "sender"), integers<U16>(receivers, "receivers"), integer<U32>(count, "count"),
                integer<U32>(send_base, "send_base"), integer<U32>(receive_base, "receive_base")));
        },
        py::arg("sender"), py::arg("receivers"), py::arg("count"), py::arg("send_base") = workloads::SEND_BASE,
        py::arg("receive_base") = workloads::RECEIVE_BASE, "One transfer from a tile to all the others given.");
    patterns.def(
        "shift",
        [](TilesArg tiles, Int count, bool in_place, bool ring, Int send_base, Int receive_base) {
            return TransferList(workloads::shift(integers<U16>(tiles, "tiles"), integer<U32>(count, "count"), in_place,
                                                 ring, integer<U32>(send_base, "send_base"),
                                                 integer<U32>(receive_base, "receive_base")));
        },
        py::arg("tiles"), py::arg("count"), py::arg("in_place") = false, py::arg("ring") = false,
        py::arg("send_base") = workloads::SEND_BASE, py::arg("receive_base") = workloads::RECEIVE_BASE,
        "Each tile sends to the next (the last to the first with ring); in place, into the buffer it sends.");
    const auto random_multicast = [](Int seed, Int transfers, Int max_receivers, Int max_count,
                                     OptionalTilesArg tiles) {
        const std::vector<U16> tile_numbers =
            tiles.value.is_none() ? workloads::tile_range(0, C600_TILE_COUNT - 1) : integers<U16>(tiles, "tiles");
        if (tile_numbers.size() < 2) {
            throw py::value_error("tiles: a random pattern needs at least two tiles");
        }
        const U32 receivers = integer<U32>(max_receivers, "max_receivers");
        const U32 words = integer<U32>(max_count, "max_count");
        if (receivers == 0 || words == 0) {
            throw py::value_error("max_receivers and max_count must be at least 1");
        }
        return TransferList(workloads::random_multicast(
            static_cast<std::uint64_t>(checked_integer(seed, "seed", 0, INT64_MAX)),
            static_cast<std::size_t>(checked_integer(transfers, "transfers", 0, 100'000'000)), receivers, words,
            tile_numbers));
    };
    patterns.def("random_multicast", random_multicast, py::arg("seed"), py::arg("transfers"),
                 py::arg("max_receivers") = 8, py::arg("max_count") = 512, py::arg("tiles") = py::none(),
                 "Seeded random transfers among `tiles` (all 1472 by default), 1..max_receivers receivers of "
                 "1..max_count words; the same seed gives the same transfers everywhere.");
    patterns.def("random", random_multicast, py::arg("seed"), py::arg("transfers"), py::arg("max_receivers") = 8,
                 py::arg("max_count") = 512, py::arg("tiles") = py::none(), "The earlier name of random_multicast.");

    patterns.def(
        "halo",
        [](TilesArg tiles, Int rows, Int columns, Int count, bool torus, Int neighbours, Int send_base,
           Int receive_base) {
            return checked(workloads::halo(
                integers<U16>(tiles, "tiles"), integer<U32>(rows, "rows"), integer<U32>(columns, "columns"),
                torus ? workloads::Boundary::Torus : workloads::Boundary::Open,
                static_cast<workloads::Neighbours>(integer<U8>(neighbours, "neighbours")), integer<U32>(count, "count"),
                integer<U32>(send_base, "send_base"), integer<U32>(receive_base, "receive_base")));
        },
        py::arg("tiles"), py::arg("rows"), py::arg("columns"), py::arg("count"), py::arg("torus") = false,
        py::arg("neighbours") = 4, py::arg("send_base") = workloads::SEND_BASE,
        py::arg("receive_base") = workloads::RECEIVE_BASE,
        "Halo exchange on a rows x columns grid (tiles row-major; a torus wraps): each tile sends `count` words "
        "to its 4 or 8 neighbours, one transfer per side from send_base + 4 * count * side, into the neighbour's "
        "ghost buffer for that side at receive_base + 4 * count * side (sides N, S, E, W, NE, NW, SE, SW).");
    patterns.def(
        "transpose",
        [](TilesArg tiles, Int rows, Int columns, Int count, Int send_base, Int receive_base) {
            return checked(workloads::transpose(integers<U16>(tiles, "tiles"), integer<U32>(rows, "rows"),
                                                integer<U32>(columns, "columns"), integer<U32>(count, "count"),
                                                integer<U32>(send_base, "send_base"),
                                                integer<U32>(receive_base, "receive_base")));
        },
        py::arg("tiles"), py::arg("rows"), py::arg("columns"), py::arg("count"),
        py::arg("send_base") = workloads::SEND_BASE, py::arg("receive_base") = workloads::RECEIVE_BASE,
        "Block transpose: the tile at row r, column c sends its block to list index c * rows + r (on a square grid "
        "the tile at row c, column r); blocks that stay send nothing.");
    patterns.def(
        "matmul",
        [](TilesArg tiles, Int rows, Int columns, Int count, Int send_base, Int receive_base) {
            return checked(workloads::matmul(integers<U16>(tiles, "tiles"), integer<U32>(rows, "rows"),
                                             integer<U32>(columns, "columns"), integer<U32>(count, "count"),
                                             integer<U32>(send_base, "send_base"),
                                             integer<U32>(receive_base, "receive_base")));
        },
        py::arg("tiles"), py::arg("rows"), py::arg("columns"), py::arg("count"),
        py::arg("send_base") = workloads::SEND_BASE, py::arg("receive_base") = workloads::RECEIVE_BASE,
        "Matrix-multiply operands: each tile multicasts its A block to its row and its B block to its column.");
    patterns.def(
        "all_gather",
        [](TilesArg tiles, Int group, Int count, Int send_base, Int receive_base) {
            return checked(workloads::all_gather(integers<U16>(tiles, "tiles"), integer<U32>(group, "group"),
                                                 integer<U32>(count, "count"), integer<U32>(send_base, "send_base"),
                                                 integer<U32>(receive_base, "receive_base")));
        },
        py::arg("tiles"), py::arg("group"), py::arg("count"), py::arg("send_base") = workloads::SEND_BASE,
        py::arg("receive_base") = workloads::RECEIVE_BASE,
        "Within groups of `group` consecutive tiles, each multicasts its block to the others of its group.");
    patterns.def(
        "reduce_scatter",
        [](TilesArg tiles, Int group, Int count, Int send_base, Int receive_base) {
            return checked(workloads::reduce_scatter(integers<U16>(tiles, "tiles"), integer<U32>(group, "group"),
                                                     integer<U32>(count, "count"), integer<U32>(send_base, "send_base"),
                                                     integer<U32>(receive_base, "receive_base")));
        },
        py::arg("tiles"), py::arg("group"), py::arg("count"), py::arg("send_base") = workloads::SEND_BASE,
        py::arg("receive_base") = workloads::RECEIVE_BASE,
        "Within groups of `group` consecutive tiles, member m sends block j of its buffer to member j.");
    patterns.def(
        "pipeline",
        [](TilesArg stages, Int batches, Int count, bool ring, Int send_base, Int receive_base) {
            return checked(workloads::pipeline(
                integers<U16>(stages, "stages"), integer<U32>(batches, "batches"), integer<U32>(count, "count"),
                ring ? workloads::Chain::Ring : workloads::Chain::Line, integer<U32>(send_base, "send_base"),
                integer<U32>(receive_base, "receive_base")));
        },
        py::arg("stages"), py::arg("batches"), py::arg("count"), py::arg("ring") = false,
        py::arg("send_base") = workloads::SEND_BASE, py::arg("receive_base") = workloads::RECEIVE_BASE,
        "Micro-batches along the stages: each stage forwards batch b to the next once it has received it (the "
        "forward's `after` names the hop that brought it); with ring the last stage forwards to the first.");
    patterns.def(
        "suite",
        [](SuiteSizeArg size) {
            const workloads::SuiteSize chosen = suite_size(size);
            std::vector<workloads::SuiteCase> cases;
            {
                const py::gil_scoped_release release;  // the Full suite takes a few seconds to lay out
                cases = workloads::suite(chosen);
            }
            std::vector<PythonSuiteCase> result;
            result.reserve(cases.size());
            for (workloads::SuiteCase& c : cases) {
                result.push_back(PythonSuiteCase{std::move(c.name), TransferList(std::move(c.transfers))});
            }
            return result;
        },
        py::arg("size"),
        "Every workload of the suite at `size` (a SuiteSize, or 'small', 'medium', 'full'), in a fixed order; "
        "each compiles and verifies.");
}

}  // namespace vandrel::python
