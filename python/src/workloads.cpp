// The workloads: vandrel.patterns (the generators, as TransferLists) and the suite.
#include <pybind11/stl.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "explain.hpp"
#include "transfer_list.hpp"
#include "vandrel/workloads.hpp"

namespace vandrel::python {

namespace {

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;

// A checked generator's parameters as its refusals name them (vandrel_explain): a list as
// 'tiles' (a pipeline's as 'stages'), a grid by its rows and columns.
struct Parameters {
    // The first five fields are filled by position in halo, transpose and matmul, and the first
    // three in all_gather and reduce_scatter, so their order matters; the other generators name
    // their fields.
    std::string_view kind;
    // A reference, not a copy: the list must outlive the call to checked(). This is why every
    // generator keeps its converted tiles in a local variable or in a Grid.
    const std::vector<U16>& tiles;
    U32 send_base;
    U32 rows = 0;
    U32 columns = 0;
    std::string_view tiles_name = "'tiles'";
    // A gather's receiver, a broadcast's sender; initialised so that the shapes without one
    // may leave it out.
    std::string_view root = {};             // NOLINT(readability-redundant-member-init)
    std::string_view count_name = "count";  // random's is max_count
    // Stays 0 for the shapes that do not set it: halo, transpose, matmul, all_gather,
    // reduce_scatter and pipeline.
    U32 count = 0;
};

// The common end of every generator: a laid-out workload becomes a TransferList, a refusal becomes
// a Python exception. The argument names given to explain_workload are the Python spellings, such
// as in_place=True, so that the message speaks of what the caller typed.
TransferList checked(workloads::Workload&& workload, const Parameters& p) {
    if (!workload) {
        const tool::WorkloadArguments arguments{
            .kind = p.kind,
            .count = p.count_name,
            .tiles = p.tiles_name,
            .grid = "the grid rows=" + std::to_string(p.rows) + ", columns=" + std::to_string(p.columns),
            .neighbours = "neighbours",
            .group = "group",
            .batches = "batches",
            .send_base = "send_base",
            .receive_base = "receive_base",
            .send_base_value = p.send_base,
            .tile_count = p.tiles.size(),
            .root = p.root,
            .in_place = "in_place=True",
            .ring = "ring=True",
            .transfers = "transfers",
            .max_receivers = "max_receivers",
            .count_value = p.count};
        // Must not return: the line after the block dereferences the workload, which holds a value
        // only when there was no error.
        raise(workload.error(), tool::explain_workload(workload.error(), arguments));
    }
    // Moves the transfers out of the workload, so the list is not copied on its way to Python.
    return TransferList(std::move(*workload));
}

// The arguments of a grid shape, converted in order (the first at fault is named).
struct Grid {
    // Used by halo, transpose and matmul, which take the same six arguments. A conversion that
    // fails throws out of the constructor, so a Grid that exists has all its numbers in range for
    // their types; whether rows and columns suit the number of tiles is left to the generator.
    Grid(py::handle tile_list, py::handle row_count, py::handle column_count, py::handle words, py::handle send,
         py::handle receive)
        : tiles(integers<U16>(tile_list, "tiles")),
          rows(integer<U32>(row_count, "rows")),
          columns(integer<U32>(column_count, "columns")),
          count(integer<U32>(words, "count")),
          send_base(integer<U32>(send, "send_base")),
          receive_base(integer<U32>(receive, "receive_base")) {}
    // Members are initialised in the order they are declared here, whatever the order in the
    // constructor's list. Moving one changes which argument is reported when several are wrong:
    // with bad rows and a bad count, rows is named.
    std::vector<U16> tiles;
    U32 rows;
    U32 columns;
    U32 count;
    U32 send_base;
    U32 receive_base;
};

// A SuiteSize, or its name in any case ("small", "Medium", ...).
workloads::SuiteSize suite_size(py::handle size) {
    // Strings are tried first and compared in lower case, so "Medium" and "MEDIUM" both give
    // SuiteSize::Medium. An unknown name is a ValueError, while an object of another type is a
    // TypeError.
    if (py::isinstance<py::str>(size)) {
        auto name = size.cast<std::string>();
        for (char& c : name) {
            // The cast to unsigned char is needed because std::tolower is undefined for negative
            // values, which the bytes of a non-ASCII UTF-8 name can be where char is signed.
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
        // Casts `size` again to quote the name as the caller wrote it, since `name` is lower case
        // by now.
        throw py::value_error("size: '" + size.cast<std::string>() + "' is not small, medium or full");
    }
    // Checked before the cast so that the caller reads this message rather than pybind11's general
    // cast error.
    if (!py::isinstance<workloads::SuiteSize>(size)) {
        throw py::type_error("size: a SuiteSize or one of 'small', 'medium', 'full' is needed");
    }
    return size.cast<workloads::SuiteSize>();
}

// One case of the suite, its transfers converted once.
struct PythonSuiteCase {
    // Holds a TransferList in place of the library's vector, so that reading case.transfers in
    // Python shares one list instead of converting every transfer each time.
    std::string name;
    TransferList transfers;
};

}  // namespace

// Registers the two types on the package itself and the generators on its submodule `patterns`.
// Each generator converts its Python arguments under their Python names, calls the library's
// generator and passes the result to checked(). The types come first so that they are known when
// the signature of suite() is written.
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
            // Gives the number of transfers rather than the transfers, which can be very many: a
            // case named 'a' with three transfers reads SuiteCase(name='a', transfers=3).
            return "SuiteCase(name='" + c.name + "', transfers=" + std::to_string(c.transfers.get().size()) + ")";
        });

    py::module_ patterns = m.def_submodule(
        "patterns",
        "Exchange workloads laid out without overlapping buffers, as TransferLists: the shapes the tests, the "
        "benchmarks and vandrel pattern use, and the suite. Every shape checks its arguments as `vandrel pattern` does "
        "and "
        "raises WorkloadError for those it cannot lay out.");
    // The same constants are the defaults of send_base and receive_base below, so a caller can
    // compute an offset from the default buffers without repeating the numbers.
    patterns.attr("SEND_BASE") = workloads::SEND_BASE;
    patterns.attr("RECEIVE_BASE") = workloads::RECEIVE_BASE;
    // Takes any number of positional arguments. They arrive as one tuple, which joined() walks as
    // its parts. For example, an after entry 0 in a second part that follows a part of 5 transfers
    // becomes 5.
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
            // Converted in the order of the Python parameters, so the first one at fault is the
            // one reported. The values the refusal needs are kept in locals; receive_base is used
            // only by the generator and is converted inside the call.
            const std::vector<U16> list = integers<U16>(tiles, "tiles");
            const U32 words = integer<U32>(count, "count");
            const U32 send = integer<U32>(send_base, "send_base");
            return checked(workloads::checked_all_to_all(list, words, send, integer<U32>(receive_base, "receive_base")),
                           {.kind = "all_to_all", .tiles = list, .send_base = send, .count = words});
        },
        py::arg("tiles"), py::arg("count"), py::arg("send_base") = workloads::SEND_BASE,
        py::arg("receive_base") = workloads::RECEIVE_BASE,
        "Every tile sends its buffer to every other. Raises WorkloadError as `vandrel pattern all-to-all` refuses "
        "(fewer than 2 tiles, a count outside 1..4148, buffers past 0x100000, ...).");
    patterns.def(
        "gather",
        [](TilesArg senders, Int to, Int count, Int send_base, Int receive_base) {
            // The list is called 'senders' both in conversion errors and, through tiles_name
            // below, in refusals, because this function has no parameter named tiles. In the same
            // way `root` names 'to' as the argument that holds the single tile.
            const std::vector<U16> list = integers<U16>(senders, "senders");
            const U16 receiver = integer<U16>(to, "to");
            const U32 words = integer<U32>(count, "count");
            const U32 send = integer<U32>(send_base, "send_base");
            return checked(
                workloads::checked_gather(list, receiver, words, send, integer<U32>(receive_base, "receive_base")),
                {.kind = "gather",
                 .tiles = list,
                 .send_base = send,
                 .tiles_name = "'senders'",
                 .root = "'to'",
                 .count = words});
        },
        py::arg("senders"), py::arg("to"), py::arg("count"), py::arg("send_base") = workloads::SEND_BASE,
        py::arg("receive_base") = workloads::RECEIVE_BASE,
        "Every sender sends its buffer to one tile (`to`, if listed among the senders, is left out). Raises "
        "WorkloadError as `vandrel pattern gather` refuses.");
    patterns.def(
        "broadcast",
        [](Int sender, TilesArg receivers, Int count, Int send_base, Int receive_base) {
            // The sender is converted before the receivers because it is the first Python
            // parameter, the reverse of gather, where the list comes first.
            const U16 root = integer<U16>(sender, "sender");
            const std::vector<U16> list = integers<U16>(receivers, "receivers");
            const U32 words = integer<U32>(count, "count");
            const U32 base = integer<U32>(send_base, "send_base");
            return checked(
                workloads::checked_broadcast(root, list, words, base, integer<U32>(receive_base, "receive_base")),
                {.kind = "broadcast",
                 .tiles = list,
                 .send_base = base,
                 .tiles_name = "'receivers'",
                 .root = "'sender'",
                 .count = words});
        },
        py::arg("sender"), py::arg("receivers"), py::arg("count"), py::arg("send_base") = workloads::SEND_BASE,
        py::arg("receive_base") = workloads::RECEIVE_BASE,
        "One transfer from a tile to all the others given (the sender, if listed, is left out). Raises "
        "WorkloadError as `vandrel pattern broadcast` refuses.");
    patterns.def(
        "shift",
        [](TilesArg tiles, Int count, bool in_place, bool ring, Int send_base, Int receive_base) {
            const std::vector<U16> list = integers<U16>(tiles, "tiles");
            const U32 words = integer<U32>(count, "count");
            const U32 send = integer<U32>(send_base, "send_base");
            // receive_base is converted and passed on even with in_place, so a value that is not a
            // valid integer is refused in that case too.
            return checked(
                workloads::checked_shift(list, words, in_place, ring, send, integer<U32>(receive_base, "receive_base")),
                {.kind = "shift", .tiles = list, .send_base = send, .count = words});
        },
        py::arg("tiles"), py::arg("count"), py::arg("in_place") = false, py::arg("ring") = false,
        py::arg("send_base") = workloads::SEND_BASE, py::arg("receive_base") = workloads::RECEIVE_BASE,
        "Each tile sends to the next (the last to the first with ring); in place, into the buffer it sends. "
        "Raises WorkloadError as `vandrel pattern shift` refuses (in place around a ring: InPlaceRing).");
    // Kept in a variable because it is registered twice below, under random_multicast and under
    // random; both names therefore behave alike.
    const auto random_multicast = [](Int seed, Int transfers, Int max_receivers, Int max_count,
                                     OptionalTilesArg tiles) {
        // tile_range takes its last tile inclusively, hence the - 1: with 1472 tiles the default
        // is 0..1471. An empty iterable is not None, so it goes to the generator as an empty list
        // rather than as the default.
        const std::vector<U16> tile_numbers =
            tiles.value.is_none() ? workloads::tile_range(0, C600_TILE_COUNT - 1) : integers<U16>(tiles, "tiles");
        // Bounded by INT64_MAX, not by the unsigned type it ends in: a negative seed is refused
        // instead of wrapping to a huge one, and so is 2**63, one past the limit. The same holds
        // for the number of transfers.
        const auto seed_value = static_cast<std::uint64_t>(checked_integer(seed, "seed", 0, INT64_MAX));
        const auto transfer_count = static_cast<std::uint64_t>(checked_integer(transfers, "transfers", 0, INT64_MAX));
        const U32 receivers = integer<U32>(max_receivers, "max_receivers");
        const U32 words = integer<U32>(max_count, "max_count");
        // There is no send_base parameter here, so the refusal is given the library's constant.
        // `count` carries the largest count allowed, since each transfer draws its own.
        return checked(workloads::checked_random_multicast(seed_value, transfer_count, receivers, words, tile_numbers),
                       {.kind = "random",
                        .tiles = tile_numbers,
                        .send_base = workloads::SEND_BASE,
                        .count_name = "max_count",
                        .count = words});
    };
    patterns.def("random_multicast", random_multicast, py::arg("seed"), py::arg("transfers"),
                 py::arg("max_receivers") = 8, py::arg("max_count") = 512, py::arg("tiles") = py::none(),
                 "Seeded random transfers among `tiles` (all 1472 by default), 1..max_receivers receivers of "
                 "1..max_count words; the same seed gives the same transfers everywhere. Raises WorkloadError as "
                 "`vandrel pattern random` refuses: a receive that would end past 0x100000 (each tile's receives "
                 "stack from receive_base) is Memory.");
    // The defaults are repeated because pybind11 keeps them with each registration, not with the
    // lambda; change them in both places.
    patterns.def("random", random_multicast, py::arg("seed"), py::arg("transfers"), py::arg("max_receivers") = 8,
                 py::arg("max_count") = 512, py::arg("tiles") = py::none(), "The earlier name of random_multicast.");

    // Each side has its own buffer of 4 * count bytes, in the order the docstring lists. With
    // count=16 a side takes 64 bytes, so E, side 2, is sent from send_base + 128 and lands at
    // receive_base + 128 on the neighbour.
    patterns.def(
        "halo",
        [](TilesArg tiles, Int rows, Int columns, Int count, bool torus, Int neighbours, Int send_base,
           Int receive_base) {
            const Grid g(tiles, rows, columns, count, send_base, receive_base);
            // `neighbours` is only converted to a byte and cast to the enumeration here. The cast
            // does not test for 4 or 8, so another number reaches workloads::halo unchanged.
            return checked(workloads::halo(g.tiles, g.rows, g.columns,
                                           torus ? workloads::Boundary::Torus : workloads::Boundary::Open,
                                           static_cast<workloads::Neighbours>(integer<U8>(neighbours, "neighbours")),
                                           g.count, g.send_base, g.receive_base),
                           {"halo", g.tiles, g.send_base, g.rows, g.columns});
        },
        py::arg("tiles"), py::arg("rows"), py::arg("columns"), py::arg("count"), py::arg("torus") = false,
        py::arg("neighbours") = 4, py::arg("send_base") = workloads::SEND_BASE,
        py::arg("receive_base") = workloads::RECEIVE_BASE,
        "Halo exchange on a rows x columns grid (tiles row-major; a torus wraps): each tile sends `count` words "
        "to its 4 or 8 neighbours, one transfer per side from send_base + 4 * count * side, into the neighbour's "
        "ghost buffer for that side at receive_base + 4 * count * side (sides N, S, E, W, NE, NW, SE, SW).");
    // On a grid of 2 rows and 3 columns, the tile at row 0, column 1 is list index 1 and sends to
    // index 1 * 2 + 0 = 2. The tile at row 1, column 2 is index 5 and maps to 2 * 2 + 1 = 5,
    // itself, so it sends nothing.
    patterns.def(
        "transpose",
        [](TilesArg tiles, Int rows, Int columns, Int count, Int send_base, Int receive_base) {
            const Grid g(tiles, rows, columns, count, send_base, receive_base);
            return checked(workloads::transpose(g.tiles, g.rows, g.columns, g.count, g.send_base, g.receive_base),
                           {"transpose", g.tiles, g.send_base, g.rows, g.columns});
        },
        py::arg("tiles"), py::arg("rows"), py::arg("columns"), py::arg("count"),
        py::arg("send_base") = workloads::SEND_BASE, py::arg("receive_base") = workloads::RECEIVE_BASE,
        "Block transpose: the tile at row r, column c sends its block to list index c * rows + r (on a square grid "
        "the tile at row c, column r); blocks that stay send nothing.");
    patterns.def(
        "matmul",
        [](TilesArg tiles, Int rows, Int columns, Int count, Int send_base, Int receive_base) {
            const Grid g(tiles, rows, columns, count, send_base, receive_base);
            return checked(workloads::matmul(g.tiles, g.rows, g.columns, g.count, g.send_base, g.receive_base),
                           {"matmul", g.tiles, g.send_base, g.rows, g.columns});
        },
        py::arg("tiles"), py::arg("rows"), py::arg("columns"), py::arg("count"),
        py::arg("send_base") = workloads::SEND_BASE, py::arg("receive_base") = workloads::RECEIVE_BASE,
        "Matrix-multiply operands: each tile multicasts its A block to its row and its B block to its column.");
    patterns.def(
        "all_gather",
        [](TilesArg tiles, Int group, Int count, Int send_base, Int receive_base) {
            // The list is flat and the groups follow from its order, not from the tile numbers:
            // with group=4, the first four entries form one group and the next four another.
            const std::vector<U16> list = integers<U16>(tiles, "tiles");
            const auto size = integer<U32>(group, "group");
            const auto words = integer<U32>(count, "count");
            const auto send = integer<U32>(send_base, "send_base");
            return checked(workloads::all_gather(list, size, words, send, integer<U32>(receive_base, "receive_base")),
                           {"all_gather", list, send});
        },
        py::arg("tiles"), py::arg("group"), py::arg("count"), py::arg("send_base") = workloads::SEND_BASE,
        py::arg("receive_base") = workloads::RECEIVE_BASE,
        "Within groups of `group` consecutive tiles, each multicasts its block to the others of its group.");
    patterns.def(
        "reduce_scatter",
        [](TilesArg tiles, Int group, Int count, Int send_base, Int receive_base) {
            // Same arguments and conversion order as all_gather, but each member sends a different
            // block to each other member, where all_gather multicasts one block to the whole
            // group.
            const std::vector<U16> list = integers<U16>(tiles, "tiles");
            const auto size = integer<U32>(group, "group");
            const auto words = integer<U32>(count, "count");
            const auto send = integer<U32>(send_base, "send_base");
            return checked(
                workloads::reduce_scatter(list, size, words, send, integer<U32>(receive_base, "receive_base")),
                {"reduce_scatter", list, send});
        },
        py::arg("tiles"), py::arg("group"), py::arg("count"), py::arg("send_base") = workloads::SEND_BASE,
        py::arg("receive_base") = workloads::RECEIVE_BASE,
        "Within groups of `group` consecutive tiles, member m sends block j of its buffer to member j.");
    patterns.def(
        "pipeline",
        [](TilesArg stages, Int batches, Int count, bool ring, Int send_base, Int receive_base) {
            const std::vector<U16> list = integers<U16>(stages, "stages");
            const auto micro_batches = integer<U32>(batches, "batches");
            const auto words = integer<U32>(count, "count");
            const auto send = integer<U32>(send_base, "send_base");
            // `ring` is turned into a Chain value for the library. The refusal calls the list
            // 'stages', the name of the Python parameter.
            return checked(
                workloads::pipeline(list, micro_batches, words, ring ? workloads::Chain::Ring : workloads::Chain::Line,
                                    send, integer<U32>(receive_base, "receive_base")),
                {.kind = "pipeline", .tiles = list, .send_base = send, .tiles_name = "'stages'"});
        },
        py::arg("stages"), py::arg("batches"), py::arg("count"), py::arg("ring") = false,
        py::arg("send_base") = workloads::SEND_BASE, py::arg("receive_base") = workloads::RECEIVE_BASE,
        "Micro-batches along the stages: each stage forwards batch b to the next once it has received it (the "
        "forward's `after` names the hop that brought it); with ring the last stage forwards to the first.");
    patterns.def(
        "suite",
        [](SuiteSizeArg size) {
            // Converted before the GIL is released below, because suite_size reads a Python
            // object.
            const workloads::SuiteSize chosen = suite_size(size);
            // Declared outside the block so that the cases outlive it: the layout runs without the
            // GIL, and the rest of the function runs with it held again.
            std::vector<workloads::SuiteCase> cases;
            {
                const py::gil_scoped_release release;  // the Full suite takes a few seconds to lay out
                cases = workloads::suite(chosen);
            }
            std::vector<PythonSuiteCase> result;
            result.reserve(cases.size());
            for (workloads::SuiteCase& c : cases) {
                // Moves the name and the transfers out of each case, so the large sizes are not
                // held twice; `cases` is only destroyed after this loop.
                result.push_back(PythonSuiteCase{std::move(c.name), TransferList(std::move(c.transfers))});
            }
            // pybind11/stl.h turns the vector into a Python list of SuiteCase objects, in the
            // order the library gave.
            return result;
        },
        py::arg("size"),
        "Every workload of the suite at `size` (a SuiteSize, or 'small', 'medium', 'full'), in a fixed order; "
        "each compiles and verifies.");
}

}  // namespace vandrel::python
