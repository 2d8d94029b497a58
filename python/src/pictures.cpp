// CompiledExchange.svg, save_svg and _repr_svg_: the picture `vandrel compile --svg` draws,
// made by the tool's own drawing code (vandrel_pictures), so that both give the same bytes.
#include "pictures.hpp"

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "exchange_picture.hpp"
#include "vandrel/compile.hpp"

namespace vandrel::python {

namespace {

// The instance attribute that holds (topology, transfers) of the request compiled.
constexpr const char* REQUEST = "_request";

// What a picture is drawn against: the topology and the transfers, given or remembered.
struct Request {
    Topology topology;
    TransferList transfers;
    bool remembered;  // both as compiled: they fit the exchange
};

// Reads the attribute with None as its default, so an exchange that never went through
// remembering() gives nullopt instead of an AttributeError.
std::optional<Request> remembered_request(const py::object& self) {
    const py::object request = py::getattr(self, REQUEST, py::none());
    if (request.is_none()) {
        return std::nullopt;
    }
    // The order is the one remembering() packs: the topology at index 0, the transfers at index 1.
    // Change both places together.
    const auto pair = request.cast<py::tuple>();
    // Copying the TransferList copies only its shared pointer, so a long list costs nothing extra
    // here.
    return Request{pair[0].cast<Topology>(), pair[1].cast<TransferList>(), true};
}

// The topology and transfers given, or else those the exchange was compiled from; the
// topology alone defaults to the C600's.
Request request_of(const py::object& self, const Topology* topology, py::handle transfers) {
    // Three outcomes: nothing given returns the remembered pair as it is; a topology alone is
    // paired with the remembered transfers; given transfers start a new request. Only the first
    // keeps `remembered` true, and that flag is what lets draw() skip its check of the fit.
    std::optional<Request> remembered = remembered_request(self);
    if (transfers.is_none()) {
        if (!remembered) {
            throw py::value_error(
                "this exchange does not know the transfers it was compiled from (only compile_exchange's result "
                "does): give them, as in compiled.svg(topology, transfers)");
        }
        if (topology != nullptr) {
            remembered->topology = *topology;
            remembered->remembered = false;  // another topology: checked against the transfers
        }
        return std::move(*remembered);
    }
    // With transfers given, the topology is the caller's, else the remembered one, else the
    // C600's. The result is marked as not remembered even if the caller passes the very list that
    // was compiled, since nothing here compares the two.
    Topology chosen = Topology::c600();
    if (topology != nullptr) {
        chosen = *topology;
    } else if (remembered) {
        chosen = remembered->topology;
    }
    return Request{std::move(chosen), transfer_list(transfers), false};
}

// The tiles to zoom on: logical tiles of the topology, at least one.
std::optional<tool::TileZoom> zoom_of(py::handle tiles, const Topology& topology) {
    if (tiles.is_none()) {
        return std::nullopt;
    }
    // Each number must fit 16 bits to be converted at all; the loop then holds it against this
    // topology and names the first one at fault by its position. With 1472 tiles, 1471 passes and
    // 1472 is refused.
    std::vector<std::uint16_t> numbers = integers<std::uint16_t>(tiles, "tiles");
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] >= topology.tile_count()) {
            throw py::value_error("tiles[" + std::to_string(i) + "]: " + std::to_string(numbers[i]) +
                                  " is not a tile (logical tiles are 0.." + std::to_string(topology.tile_count() - 1) +
                                  ")");
        }
    }
    if (numbers.empty()) {
        throw py::value_error("tiles: no tile to zoom on (None draws every tile)");
    }
    return tool::TileZoom(std::move(numbers));
}

// Shared by svg, save_svg and _repr_svg_. The request is settled first because the zoom is checked
// against its topology, and every refusal comes before any drawing. `self` is the Python object,
// not a CompiledExchange&, because the remembered request is an attribute of that object.
std::string draw(const py::object& self, const Topology* topology, py::handle transfers, py::handle tiles) {
    const auto& compiled = self.cast<const CompiledExchange&>();
    const Request request = request_of(self, topology, transfers);
    const std::optional<tool::TileZoom> zoom = zoom_of(tiles, request.topology);
    if (!request.remembered) {
        // Transfers from elsewhere may not be this exchange's: refused as statistics() refuses them.
        const auto fits = exchange_statistics(request.topology, request.transfers.get(), compiled);
        if (!fits) {
            throw py::value_error("the exchange does not fit the request: " + to_string(fits.error()));
        }
    }
    std::ostringstream out;
    {
        // Nothing in this block may touch a Python object. It reads the local Request, the local
        // zoom and `compiled`, which lives inside `self` and is kept alive by the caller's
        // reference. The block ends before the return, so the GIL is held again when the callers
        // turn the text into Python objects.
        const py::gil_scoped_release release;  // the grid of a whole processor takes a while
        // A null zoom pointer stands for no zoom, which is what tiles=None becomes.
        tool::write_exchange_picture(out, request.topology, request.transfers.get(), compiled, zoom ? &*zoom : nullptr);
    }
    return std::move(out).str();
}

}  // namespace

// The exchange is moved into the new Python object, so `compiled` must not be read afterwards. The
// request hangs on that one object as an attribute and is not part of the C++ value: a
// CompiledExchange cast to Python elsewhere has none.
RememberingExchange remembering(CompiledExchange&& compiled, const Topology& topology, const TransferList& transfers) {
    py::object object = py::cast(std::move(compiled));
    py::setattr(object, REQUEST, py::make_tuple(py::cast(topology), py::cast(transfers)));
    return {std::move(object)};
}

// Must run after bind_compile: py::type::of throws for a class that is not registered yet. The
// module argument goes unused because the methods are attached to the existing class.
void bind_pictures(py::module_& /*module*/) {
    auto compiled = py::type::of<CompiledExchange>();
    // Methods of the class bind_compile made, as class_::def adds them.
    const auto method = [&](const char* name, auto&& function, const auto&... extra) {
        // No py::sibling is passed, so a second call with the same name would replace the method
        // rather than add an overload. `extra` carries the argument names, defaults and docstring.
        compiled.attr(name) = py::cpp_function(std::forward<decltype(function)>(function), py::name(name),
                                               py::is_method(compiled), extra...);
    };
    method(
        "svg",
        [](const py::object& self, const Topology* topology, OptionalTransfersArg transfers, OptionalTilesArg tiles) {
            return draw(self, topology, transfers, tiles);
        },
        py::arg("topology") = py::none(), py::arg("transfers") = py::none(), py::arg("tiles") = py::none(),
        "The picture of the exchange as a standalone SVG document, the bytes `vandrel compile --svg` writes: up to "
        "48 tiles a lane each with a bar per timed word, more a tiles x time grid shaded by busy share; each "
        "tile's busy share, the horizon, the lower bound and the busiest tile's idle time marked.\n\n"
        "topology, transfers: the request the exchange was compiled from. An exchange that compile_exchange "
        "returned remembers its own, so both may be left out; one made or loaded otherwise needs `transfers` "
        "(and the topology, by default the C600's), and ValueError says so, or that they do not fit.\n"
        "tiles: the logical tiles to draw (any iterable of ints, such as range(16)); the others are left out and "
        "the title names those drawn, as `vandrel compile --svg --tiles 0-15` does. None (the default) draws "
        "every tile that takes part.");
    method(
        "save_svg",
        [](const py::object& self, const py::object& path, const Topology* topology, OptionalTransfersArg transfers,
           OptionalTilesArg tiles) {
            // Drawn before the file is opened, so a refused request leaves an existing file as it
            // was. Bytes and mode "wb" keep Python from re-encoding the text or translating its
            // line ends.
            const py::bytes picture(draw(self, topology, transfers, tiles));
            const py::object file = py::module_::import("builtins").attr("open")(path, "wb");
            try {
                file.attr("write")(picture);
            } catch (...) {
                // Closes the file at once when the write fails, then lets the write's own
                // exception go on to the caller.
                file.attr("close")();
                throw;
            }
            // Closed explicitly, outside the try, because buffered data may reach the disk only
            // now: an error in that last flush is raised to the caller.
            file.attr("close")();
        },
        py::arg("path"), py::arg("topology") = py::none(), py::arg("transfers") = py::none(),
        py::arg("tiles") = py::none(),
        "Write svg(topology, transfers, tiles) to the file at `path` (replaced), as `vandrel compile --svg FILE` "
        "writes it. OSError when the file cannot be written.");
    method(
        "_repr_svg_",
        [](const py::object& self) {
            // Tests for the request first, because draw() would raise ValueError without one. Both
            // branches are wrapped as py::object to give the conditional a single type.
            return remembered_request(self) ? py::object(py::str(draw(self, nullptr, py::none(), py::none())))
                                            : py::object(py::none());
        },
        "The picture a notebook shows for the exchange (IPython and Jupyter call this): svg() of every tile for an "
        "exchange that compile_exchange returned; None, so that the repr is shown instead, for one made or loaded "
        "otherwise, which does not know its transfers.");
}

}  // namespace vandrel::python
