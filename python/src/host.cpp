// Host packet headers, the host transfer planners, wrappers and host programs.
#include <pybind11/functional.h>
#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "explain.hpp"
#include "vandrel/host.hpp"

namespace vandrel::python {

namespace {

using U16 = std::uint16_t;
using U32 = std::uint32_t;

// Turns a planner's result into a Python list. Each append copies the chunk into an object of its
// own, so the list stays valid after the vector is gone; an empty vector gives an empty list.
py::list chunk_list(std::vector<HostTransferChunk>&& chunks) {
    py::list list;
    for (const HostTransferChunk& chunk : chunks) {
        list.append(chunk);
    }
    return list;
}

// The arguments of a host target program, checked in order, the tile named as Python names
// it.
tool::HostTransferArguments transfer_arguments(py::handle tile, py::handle tile_address, py::handle host_offset,
                                               py::handle bytes, py::handle packet_address) {
    tool::HostTransferArguments a{};
    // Each field is converted in its own statement, which fixes the order of the errors: if both
    // the tile and bytes are bad, physical_tile is named. Inside a single call the order would be
    // unspecified. The tile must fit 16 bits, the other numbers 32.
    a.tile = integer<U16>(tile, "physical_tile");
    a.tile_address = integer<U32>(tile_address, "tile_address");
    a.host_offset = integer<U32>(host_offset, "host_offset");
    a.bytes = integer<U32>(bytes, "bytes");
    a.packet_address = integer<U32>(packet_address, "packet_address");
    a.tile_name = "physical_tile";
    return a;
}

// Shared by the header's own __repr__ and by the chunk's, so a header looks the same printed alone
// or nested.
std::string header_repr(const HostPacketHeader& h) {
    return "HostPacketHeader(word0=" + hex(h.word0) + ", word1=" + hex(h.word1) + ")";
}

}  // namespace

// HostPacketHeader and HostPacketSize are registered before the functions that take them as
// parameters, so pybind11 can write their Python names into the generated signatures. Registered
// later, they would show up there as C++ type names.
void bind_host(py::module_& m) {
    // These attributes are Python copies of the C++ constants, made when the module is set up.
    // Assigning to one from Python changes only the attribute, not the limit the C++ code applies.
    m.attr("MAX_HOST_TILE") = MAX_HOST_TILE;
    m.attr("HOST_WINDOW_BEGIN") = HOST_WINDOW_BEGIN;
    m.attr("HOST_WINDOW_END") = HOST_WINDOW_END;
    m.attr("HOST_PAGE_BYTES") = HOST_PAGE_BYTES;
    m.attr("TILE_TO_HOST_MAX_BYTES") = TILE_TO_HOST_MAX_BYTES;
    m.attr("HOST_TO_TILE_MAX_BYTES") = HOST_TO_TILE_MAX_BYTES;
    m.attr("HOST_TO_TILE_STREAM_END_BITS") = HOST_TO_TILE_STREAM_END_BITS;
    m.attr("SYNC_ALL_INSTRUCTION") = SYNC_ALL_INSTRUCTION;
    m.attr("SYNC_HOST_INSTRUCTION") = SYNC_HOST_INSTRUCTION;
    m.attr("HOST_MUX_SPECIAL") = HOST_MUX_SPECIAL;
    m.attr("HOST_LENGTH_SPECIAL") = HOST_LENGTH_SPECIAL;
    m.attr("HOST_MUX_RELEASE") = HOST_MUX_RELEASE;
    m.attr("HOST_BITMAP_INDEX_LIMIT") = HOST_BITMAP_INDEX_LIMIT;

    // The constructor goes through a lambda so that a bad value is reported as word0 or word1. It
    // takes the two words as they are, without checking that they form a meaningful packet. The
    // fields are read-only, so a different header means a new object.
    py::class_<HostPacketHeader>(m, "HostPacketHeader", "A host packet's two header words.")
        .def(py::init(
                 [](Int w0, Int w1) { return HostPacketHeader{integer<U32>(w0, "word0"), integer<U32>(w1, "word1")}; }),
             py::arg("word0"), py::arg("word1"))
        .def_readonly("word0", &HostPacketHeader::word0, "Opcode, route to the tile and exchange address.")
        .def_readonly("word1", &HostPacketHeader::word1, "Route lane bit, host address and length.")
        .def("__repr__", &header_repr)
        .def(py::self == py::self)
        .def(py::self != py::self);
    // The two ranges do not meet: 60 bytes is Short and 64 is Long, but 62 belongs to neither.
    py::enum_<HostPacketSize>(m, "HostPacketSize", "Short (4..60 bytes) or Long (64..1024 bytes) packet.")
        .value("Short", HostPacketSize::Short)
        .value("Long", HostPacketSize::Long);

    // Two limits apply in turn. Tile 5000 fits in 16 bits and is refused by validate_host_tile
    // with an ExchangeError, while 70000 does not fit and is stopped by the conversion before
    // that.
    m.def(
        "validate_host_tile", [](Int t) { check(validate_host_tile(integer<U16>(t, "physical_tile"))); },
        py::arg("physical_tile"), "Raise ExchangeError(HostPacket) past physical tile 4095.");
    m.def(
        "host_mux_for_tile", [](Int t) { return value_or_raise(host_mux_for_tile(integer<U16>(t, "physical_tile"))); },
        py::arg("physical_tile"), "The host multiplexer value of a physical tile.");
    m.def(
        "host_packet_size",
        [](Int offset, Int bytes) {
            // Size and offset are judged together, and a pair that suits neither kind raises
            // instead of returning a default.
            return value_or_raise(host_packet_size(integer<U32>(offset, "host_offset"), integer<U32>(bytes, "bytes")));
        },
        py::arg("host_offset"), py::arg("bytes"), "Short or Long for a packet of `bytes` at `host_offset`.");
    m.def(
        "host_address_length",
        [](Int offset, Int bytes, HostPacketSize size) {
            // The size has to be a HostPacketSize member, normally the one host_packet_size gave
            // for the same offset and bytes; pybind11 does not convert a plain int to the enum
            // implicitly.
            return value_or_raise(
                host_address_length(integer<U32>(offset, "host_offset"), integer<U32>(bytes, "bytes"), size));
        },
        py::arg("host_offset"), py::arg("bytes"), py::arg("size"), "The address-and-length field of a header.");
    // Neither this nor host_route_word1 returns a Result, so they have no way to report a tile
    // past 4095. Call validate_host_tile first when the tile number is not already known to be in
    // range.
    m.def(
        "host_route_word0", [](Int t) { return host_route_word0(integer<U16>(t, "physical_tile")); },
        py::arg("physical_tile"), "The route bits of header word 0.");
    m.def(
        "host_route_word1", [](Int t) { return host_route_word1(integer<U16>(t, "physical_tile")); },
        py::arg("physical_tile"), "The route bits of header word 1.");
    m.def(
        "host_to_tile_packet",
        [](Int t, Int address, Int offset, Int bytes) {
            // The conversions sit inside the call, where C++ leaves their order open, so with
            // several bad arguments any one of them may be the one named.
            return value_or_raise(
                host_to_tile_packet(integer<U16>(t, "physical_tile"), integer<U32>(address, "tile_address"),
                                    integer<U32>(offset, "host_offset"), integer<U32>(bytes, "bytes")));
        },
        py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"),
        "Header of a host-to-tile packet.");
    m.def(
        "tile_to_host_packet",
        [](Int t, Int offset, Int bytes) {
            // There is no tile address here, unlike in host_to_tile_packet. The address the data
            // is read from travels separately, in the tile_address of a HostTransferChunk.
            return value_or_raise(tile_to_host_packet(
                integer<U16>(t, "physical_tile"), integer<U32>(offset, "host_offset"), integer<U32>(bytes, "bytes")));
        },
        py::arg("physical_tile"), py::arg("host_offset"), py::arg("bytes"), "Header of a tile-to-host packet.");
    m.def(
        "zero_byte_read_packet",
        [](Int t, Int address) {
            return value_or_raise(
                zero_byte_read_packet(integer<U16>(t, "physical_tile"), integer<U32>(address, "dummy_tile_address")));
        },
        py::arg("physical_tile"), py::arg("dummy_tile_address"), "Header of the zero-byte read that closes a stream.");

    py::class_<HostTransferChunk>(m, "HostTransferChunk", "One packet of a host transfer: header, addresses, length.")
        .def(py::init([](const HostPacketHeader& header, Int address, Int offset, Int bytes) {
                 // The header is stored as given and is not compared with the three numbers beside
                 // it, so code that builds chunks by hand has to keep the two consistent.
                 return HostTransferChunk{header, integer<U32>(address, "tile_address"),
                                          integer<U32>(offset, "host_offset"), integer<U32>(bytes, "bytes")};
             }),
             py::arg("header"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"))
        .def_readonly("header", &HostTransferChunk::header, "The chunk's packet header.")
        .def_readonly("tile_address", &HostTransferChunk::tile_address, "Tile memory address of the first byte.")
        .def_readonly("host_offset", &HostTransferChunk::host_offset, "Host memory offset of the first byte.")
        .def_readonly("bytes", &HostTransferChunk::bytes, "Payload length in bytes.")
        .def("__repr__",
             [](const HostTransferChunk& c) {
                 // Addresses and offsets print in hexadecimal and the length in decimal, so a
                 // length of 64 reads as bytes=64 rather than 0x40.
                 return "HostTransferChunk(header=" + header_repr(c.header) + ", tile_address=" + hex(c.tile_address) +
                        ", host_offset=" + hex(c.host_offset) + ", bytes=" + std::to_string(c.bytes) + ")";
             })
        .def(py::self == py::self)
        .def(py::self != py::self);

    m.def(
        "plan_host_transfer",
        [](Int address, Int offset, Int bytes, Int long_max,
           const std::function<HostPacketHeader(U32, U32, U32)>& packet) {
            // The callable may raise; its exception leaves through the planner untouched.
            auto builder = [&packet](U32 tile_address, U32 host_offset, U32 count) -> Result<HostPacketHeader> {
                // The callable returns a bare header, which becomes a successful Result through
                // the lambda's declared return type; without that declaration the lambda would
                // return HostPacketHeader. A Python callable therefore reports failure only by
                // raising. The GIL is not released around the planner, so calling back into Python
                // here is allowed.
                return packet(tile_address, host_offset, count);
            };
            // The planner runs to the end before the list is made, so an error or an exception
            // from the callable yields no partial list. The builder holds the callable by
            // reference, which is sound because it is used only during this call.
            return chunk_list(value_or_raise(
                plan_host_transfer(integer<U32>(address, "tile_address"), integer<U32>(offset, "host_offset"),
                                   integer<U32>(bytes, "bytes"), integer<U32>(long_max, "long_max_bytes"), builder)));
        },
        py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"), py::arg("long_max_bytes"), py::arg("packet"),
        "Cut a transfer into packets; `packet(tile_address, host_offset, bytes)` makes each header.");
    m.def(
        "plan_host_to_tile",
        [](Int t, Int address, Int offset, Int bytes) {
            // No callable is needed here: the physical tile is passed along with the addresses,
            // and the planner makes the headers itself. No explaining handler is given either,
            // unlike in the assemble functions below.
            return chunk_list(value_or_raise(
                plan_host_to_tile(integer<U16>(t, "physical_tile"), integer<U32>(address, "tile_address"),
                                  integer<U32>(offset, "host_offset"), integer<U32>(bytes, "bytes"))));
        },
        py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"),
        "The packets of a host-to-tile transfer.");
    m.def(
        "plan_tile_to_host",
        [](Int t, Int address, Int offset, Int bytes) {
            // The resulting list can be passed straight to tile_to_host_target_instructions, which
            // takes chunks of this kind.
            return chunk_list(value_or_raise(
                plan_tile_to_host(integer<U16>(t, "physical_tile"), integer<U32>(address, "tile_address"),
                                  integer<U32>(offset, "host_offset"), integer<U32>(bytes, "bytes"))));
        },
        py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"),
        "The packets of a tile-to-host transfer.");

    // The mask 0x3D drops bit 1 and all bits above bit 5. Target 67 is 0x43, and 0x43 & 0x3D is 1;
    // target 3 gives 1 as well, so both are served by tile 1.
    py::class_<HostHierarchy>(m, "HostHierarchy", "The tile that runs the xreq of a target's group, and the target.")
        .def_readonly("xreq_physical_tile", &HostHierarchy::xreq_physical_tile,
                      "target & 0x3D: the tile that runs the xreq of the target's group.")
        .def_readonly("target_physical_tile", &HostHierarchy::target_physical_tile, "The target itself.")
        .def("__repr__",
             [](const HostHierarchy& h) {
                 return "HostHierarchy(xreq_physical_tile=" + std::to_string(h.xreq_physical_tile) +
                        ", target_physical_tile=" + std::to_string(h.target_physical_tile) + ")";
             })
        .def(py::self == py::self)
        .def(py::self != py::self);
    m.def(
        "host_hierarchy", [](Int t) { return value_or_raise(host_hierarchy(integer<U16>(t, "target_physical_tile"))); },
        py::arg("target_physical_tile"), "The xreq tile of a target's group.");

    m.def(
        "wrap_host_operation",
        [](Int t, WordsArg operation, Int sync) {
            // Of the four wrappers, only this one lets the caller choose the entry sync word. The
            // temporary Words keeps the span valid until the call returns, and the framed program
            // comes back as a new array, leaving the operation as it was.
            return owned_array(value_or_raise(wrap_host_operation(integer<U16>(t, "physical_tile"),
                                                                  Words(operation, "operation").span(),
                                                                  integer<U32>(sync, "entry_sync"))));
        },
        py::arg("physical_tile"), py::arg("operation"), py::arg("entry_sync"), "Frame an operation for its tile.");
    m.def(
        "wrap_host_xreq_operation",
        [](Int t, WordsArg operation) {
            // Takes the same arguments as wrap_host_target_operation, so passing an operation to
            // the wrong one of the two is not caught by the argument types.
            return owned_array(value_or_raise(
                wrap_host_xreq_operation(integer<U16>(t, "physical_tile"), Words(operation, "operation").span())));
        },
        py::arg("physical_tile"), py::arg("operation"), "Frame an xreq operation.");
    m.def(
        "wrap_host_target_operation",
        [](Int t, WordsArg operation) {
            return owned_array(value_or_raise(
                wrap_host_target_operation(integer<U16>(t, "physical_tile"), Words(operation, "operation").span())));
        },
        py::arg("physical_tile"), py::arg("operation"), "Frame a host target operation.");
    m.def(
        "wrap_combined_host_operation",
        [](Int t, WordsArg operation, Int packet) {
            // The extra address tells the frame where the xreq's packet is, since this one program
            // carries both the operation and its xreq.
            return owned_array(value_or_raise(
                wrap_combined_host_operation(integer<U16>(t, "physical_tile"), Words(operation, "operation").span(),
                                             integer<U32>(packet, "xreq_packet_address"))));
        },
        py::arg("physical_tile"), py::arg("operation"), py::arg("xreq_packet_address"),
        "Frame an operation together with its xreq.");
    m.def(
        "append_local_host_completion",
        [](WordsArg words) {
            const Words given(words, "instructions");
            // The completion is appended to a vector in place, and a Python buffer cannot grow
            // that way, so the words are copied first. The append returns no Result, so the only
            // errors here come from converting the input.
            std::vector<U32> extended(given.span().begin(), given.span().end());
            append_local_host_completion(extended);
            return owned_array(std::move(extended));
        },
        py::arg("instructions"), "A copy of the instructions with the local completion appended.");

    // Both arrays are views that take the program object as their owner, hence the getters on
    // py::object. Each packet contributes two words, so three packets give 6 packet words, or 24
    // bytes at the packet address.
    py::class_<TileToHostProgram>(m, "TileToHostProgram",
                                  "A host program: the tile's instructions and its packet words.")
        .def_property_readonly(
            "instructions",
            [](const py::object& self) { return view_array(self.cast<const TileToHostProgram&>().instructions, self); },
            "The program the tile runs (read-only uint32 array).")
        .def_property_readonly(
            "packet_words",
            [](const py::object& self) { return view_array(self.cast<const TileToHostProgram&>().packet_words, self); },
            "Two-word headers, placed at the program's packet address (read-only uint32 array).")
        .def("__repr__",
             [](const TileToHostProgram& p) {
                 // Prints the full contents of both arrays, so the text grows with the size of the
                 // transfer.
                 return "TileToHostProgram(instructions=" + hex_words(p.instructions) +
                        ", packet_words=" + hex_words(p.packet_words) + ")";
             })
        .def(py::self == py::self)
        .def(py::self != py::self);
    m.def(
        "assemble_host_to_tile_target_program",
        [](Int t, Int address, Int offset, Int bytes, Int packet) {
            // The same struct feeds the assembler and the explanation, so the message describes
            // exactly the values that were refused. Its order of fields follows the Python
            // signature.
            const tool::HostTransferArguments a = transfer_arguments(t, address, offset, bytes, packet);
            return value_or_raise(
                assemble_host_to_tile_target_program(a.tile, a.tile_address, a.host_offset, a.bytes, a.packet_address),
                [&](const ExchangeError& error) { return tool::explain_host_to_tile(error, a); });
        },
        py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"),
        py::arg("packet_address"), "The target program of a host-to-tile transfer.");
    m.def(
        "assemble_tile_to_host_target_program",
        [](Int t, Int address, Int offset, Int bytes, Int packet, Int command) {
            const tool::HostTransferArguments a = transfer_arguments(t, address, offset, bytes, packet);
            // Converted after the five common arguments, so a bad command address is reported only
            // when the others are good. It is passed to the explanation separately because the
            // shared struct has no place for it.
            const auto command_address = integer<U32>(command, "command_address");
            return value_or_raise(
                assemble_tile_to_host_target_program(a.tile, a.tile_address, a.host_offset, a.bytes, a.packet_address,
                                                     command_address),
                [&](const ExchangeError& error) { return tool::explain_tile_to_host(error, a, command_address); });
        },
        py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"),
        py::arg("packet_address"), py::arg("command_address"), "The target program of a tile-to-host transfer.");
    m.def(
        "tile_to_host_target_instructions",
        [](const std::vector<HostTransferChunk>& chunks, Int packet, Int close) {
            // The chunks arrive as a std::vector through pybind11's stl.h caster, which accepts a
            // Python sequence and copies its elements; an element of another type makes the call
            // fail with TypeError. The packet headers must sit at packet_address when these
            // instructions run.
            return owned_array(value_or_raise(tile_to_host_target_instructions(
                chunks, integer<U32>(packet, "packet_address"), integer<U32>(close, "close_address"))));
        },
        py::arg("chunks"), py::arg("packet_address"), py::arg("close_address"),
        "The instructions that send a list of tile-to-host chunks.");
    // Returns a plain value with no error path beyond the 16-bit conversion, so a result alone
    // does not show that the tile is a usable target.
    m.def(
        "host_bitmap_index", [](Int t) { return host_bitmap_index(integer<U16>(t, "physical_tile")); },
        py::arg("physical_tile"), "The xreq bitmap bit of a physical tile.");
    m.def(
        "assemble_host_xreq_program_for_targets",
        [](TilesArg targets, Int packet) {
            // Converted once into a named vector, since the assembler and the explanation both
            // read it. Nothing at this level looks for an empty list or repeated tiles; the
            // assembler decides what to do with them.
            const std::vector<U16> tiles = integers<U16>(targets, "target_physical_tiles");
            const auto packet_address = integer<U32>(packet, "packet_address");
            return value_or_raise(
                assemble_host_xreq_program_for_targets(tiles, packet_address),
                [&](const ExchangeError& error) { return tool::explain_xreq(error, tiles, packet_address); });
        },
        py::arg("target_physical_tiles"), py::arg("packet_address"), "The xreq program for several targets.");
    m.def(
        "assemble_host_xreq_program",
        [](Int t, Int packet) {
            // explain_xreq is shared with the function for several targets and takes a sequence,
            // so the single tile is kept in an array of one. The assembler gets the element and
            // the explanation gets the whole array.
            const std::array<U16, 1> target{integer<U16>(t, "target_physical_tile")};
            const auto packet_address = integer<U32>(packet, "packet_address");
            return value_or_raise(
                assemble_host_xreq_program(target[0], packet_address),
                [&](const ExchangeError& error) { return tool::explain_xreq(error, target, packet_address); });
        },
        py::arg("target_physical_tile"), py::arg("packet_address"), "The xreq program for one target.");
    m.def(
        "assemble_host_command_read_program",
        [](Int packet, Int destination, Int offset) {
            // Named locals serve two purposes: errors appear in signature order, and the handler
            // below can quote the converted values. There is no tile argument, as the program is
            // described only by its packet, destination and host offset.
            const auto packet_address = integer<U32>(packet, "packet_address");
            const auto destination_address = integer<U32>(destination, "destination_address");
            const auto host_offset = integer<U32>(offset, "host_offset");
            return value_or_raise(assemble_host_command_read_program(packet_address, destination_address, host_offset),
                                  [&](const ExchangeError& error) {
                                      // The arguments are passed in the same order as to the
                                      // assembler. All three are U32, so a swap would compile and
                                      // only show up as a misleading message.
                                      return tool::explain_command_read(error, packet_address, destination_address,
                                                                        host_offset);
                                  });
        },
        py::arg("packet_address"), py::arg("destination_address"), py::arg("host_offset"),
        "The program that reads a host command.");
}

}  // namespace vandrel::python
