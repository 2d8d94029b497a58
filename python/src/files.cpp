// Pattern files and compiled exchanges in the vandrel tool's JSON form, read and written by
// the tool's own reader and writer (vandrel_files): the same checks, the same messages and
// the same bytes, in time and memory linear in the file's size.
#include <cerrno>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "exchange_files.hpp"
#include "transfer_list.hpp"
#include "vandrel/compile.hpp"

namespace vandrel::python {

namespace {

// The path as the messages show it, and as the C++ streams open it.
struct Path {
    // os.fspath accepts str, bytes and path-like objects and raises TypeError for others. The load
    // functions build the Path before they enter `reading`, so that TypeError reaches the caller
    // unchanged.
    explicit Path(const py::object& given)
        : object(py::module_::import("os").attr("fspath")(given)),
          shown(py::str(py::module_::import("os").attr("fsdecode")(object))),
          bytes(py::bytes(py::module_::import("os").attr("fsencode")(object))) {}
    // `object` must stay the first member: members are initialized in declaration order, and the
    // other two are computed from it.
    py::object object;
    std::string shown;
    std::string bytes;
};

// OSError (FileNotFoundError, IsADirectoryError, ...) for the system's reason, naming the path.
[[noreturn]] void raise_os_error(const Path& path, int reason) {
    errno = reason == 0 ? EIO : reason;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.object.ptr());
    throw py::error_already_set();
}

// The document in the file, read by `read` with the GIL released: OSError when the file
// cannot be opened, ValueError "<path>: <the reader's message>" when the document is at fault.
template <class T>
T read_file(const Path& path, files::ReadResult<T> (*read)(std::istream&)) {
    std::optional<files::ReadResult<T>> result;
    int reason = 0;
    {
        const py::gil_scoped_release release;
        std::expected<std::ifstream, int> file = files::open_to_read(std::filesystem::path(path.bytes));
        if (file) {
            result.emplace(read(*file));
        } else {
            reason = file.error();
        }
    }
    if (!result) {
        raise_os_error(path, reason);
    }
    if (!*result) {
        throw py::value_error(path.shown + ": " + result->error().message);
    }
    return std::move(**result);
}

// Writes the file through `write`, replacing it, with the GIL released (what is written is a
// TransferList or a CompiledExchange, which Python cannot change); OSError names the path.
template <class Write>
void write_file(const Path& path, const Write& write) {
    bool written = false;
    int reason = 0;
    {
        const py::gil_scoped_release release;
        errno = 0;
        std::ofstream out(path.bytes, std::ios::binary | std::ios::trunc);
        if (out) {
            write(out);
            out.close();
            written = static_cast<bool>(out);
        }
        reason = errno;
    }
    if (!written) {
        raise_os_error(path, reason);
    }
}

}  // namespace

void bind_files(py::module_& m) {
    m.def(
        "load_pattern", [](const py::object& path) { return TransferList(read_file(Path(path), files::read_pattern)); },
        py::arg("path"),
        "Read a pattern file (what `vandrel pattern` writes and `vandrel compile` reads) as a TransferList: "
        "{\"transfers\": [{\"sender\": S, \"count\": N, \"send_address\": A, \"receivers\": [{\"tile\": T, "
        "\"address\": A}, ...], \"after\": [I, ...]}, ...]}. Numbers are ints or strings (decimal or 0x "
        "hexadecimal); `after` may be left out. Read as the tool reads it, with the GIL released, in time and "
        "memory linear in the file's size. A malformed file (NaN included) or a field at fault raises ValueError "
        "naming the path and the place: the line and column, or the transfer and the field; a file that cannot "
        "be opened raises OSError.");
    m.def(
        "save_pattern",
        [](const py::object& path, TransfersArg transfers) {
            const TransferList list = transfer_list(transfers);
            write_file(Path(path), [&](std::ostream& out) { files::write_pattern(out, list.get()); });
        },
        py::arg("path"), py::arg("transfers"),
        "Write transfers (a TransferList, or Transfer objects, dicts or objects with their fields) as a pattern "
        "file, in the form `vandrel pattern` writes: one transfer per line, numbers in decimal, `after` only when "
        "not empty. Replaces the file; OSError when it cannot be written.");
    m.def(
        "load_compiled",
        [](const py::object& path) {
            files::CompiledFile file = read_file(Path(path), files::read_compiled_file);
            py::object exchange = py::cast(std::move(file.exchange));
            set_compiled_version(exchange, file.record.version);
            return exchange;
        },
        py::arg("path"),
        "Read a compiled exchange as `vandrel --json compile` writes it: {\"command\": \"compile\", \"horizon\": "
        "H, \"lower_bound\": L, \"strong_lower_bound\": S, \"certified_bound\": C, \"effort\": E, \"stop\": "
        "\"budget spent\", \"transfers\": [{\"index\": i, \"send_cycle\": c}, "
        "...], \"tiles\": [{\"logical\": t, \"physical\": p, \"words\": [w, ...]}, ...]}, with the \"version\" "
        "that compiled it. `command`, the bounds, `effort`, `stop` and `version` may be left out (bounds 0, the "
        "certified one the strong one, effort 0, stop 'no search', version None); send cycles are placed by `index`, "
        "each transfer once. Numbers are "
        "ints or strings (decimal or 0x hexadecimal). Read as the tool reads it: a malformed file or a field at "
        "fault raises ValueError naming the path and the place; check the words against the transfers with "
        "verify_exchange.");
    m.def(
        "save_compiled",
        [](const py::object& path, const py::object& given) {
            const auto& exchange = given.cast<const CompiledExchange&>();
            const files::CompileRecord written{compiled_version(given)};
            write_file(Path(path), [&](std::ostream& out) { files::write_compiled(out, exchange, written); });
        },
        py::arg("path"), py::arg("exchange"),
        "Write a compiled exchange in the form `vandrel --json compile` writes (the same bytes, the version "
        "it records included), which `vandrel verify` and load_compiled read. Replaces the file; OSError "
        "when it cannot be written.");
}

}  // namespace vandrel::python
