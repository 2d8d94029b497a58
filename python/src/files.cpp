// Pattern files and compiled exchanges in the vandrel tool's JSON form: read with Python's
// json module and checked field by field, written as the tool writes them (the same bytes).
#include <pybind11/eval.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "transfer_list.hpp"
#include "vandrel/compile.hpp"

namespace vandrel::python {

namespace {

using U16 = std::uint16_t;
using U32 = std::uint32_t;

// Gives the Python class name for messages, such as "list" for a list or "NoneType" for None.
std::string type_name(py::handle value) { return py::str(py::type::handle_of(value).attr("__name__")); }

// A value of a document that must be a JSON object or array.
py::dict object(py::handle value, const std::string& what) {
    if (!py::isinstance<py::dict>(value)) {
        throw py::value_error(what + " is a JSON object, not " + type_name(value));
    }
    // The borrow takes a new reference to the same dict and converts nothing. It relies on the
    // type check above, since reinterpret_borrow makes none of its own.
    return py::reinterpret_borrow<py::dict>(value);
}

// Only a list passes, which is what the json module makes of an array; a tuple or other sequence
// is refused. As in `object`, the result is the same Python list and not a copy.
py::list array(py::handle value, const std::string& what) {
    if (!py::isinstance<py::list>(value)) {
        throw py::value_error(what + " is a JSON array, not " + type_name(value));
    }
    return py::reinterpret_borrow<py::list>(value);
}

// The fields of an object: every key one of `known`, the first `required` of them present.
void check_fields(const py::dict& object, std::initializer_list<const char*> known, std::size_t required,
                  const std::string& where) {
    // Unknown fields are looked for before missing ones, so a misspelt required field is reported
    // under the name the file really has, not as missing.
    for (const auto& [key, value] : object) {
        const std::string name = py::str(key);
        if (std::find_if(known.begin(), known.end(), [&](const char* k) { return name == k; }) == known.end()) {
            std::string message = where;
            message.append(": unknown field '").append(name).append("'");
            throw py::value_error(message);
        }
    }
    std::size_t index = 0;
    for (const char* name : known) {
        // `required` counts from the front of `known`, so the order of that list matters. With six
        // names and required 3, positions 0, 1 and 2 must be present and the rest may be absent. A
        // new required field has to go in among the first ones, with the count raised.
        if (index++ < required && !object.contains(name)) {
            throw py::value_error(where + ": missing field '" + name + "'");
        }
    }
}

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

// Runs `read`; a ValueError, TypeError or OverflowError from it (a malformed document, a
// field at fault) is raised again as a ValueError that begins with the file's path.
template <class Read>
auto reading(const Path& path, Read&& read) {
    // Failures arrive in two forms, each with its own handler: exceptions raised in Python come as
    // error_already_set, and those thrown by the checks in this file come as py::value_error.
    try {
        return std::forward<Read>(read)();
    } catch (py::error_already_set& error) {
        // Malformed JSON and bytes that are not UTF-8 both raise subclasses of ValueError, so they
        // match here. An OSError from a missing file does not match and goes on unchanged.
        if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError) &&
            !error.matches(PyExc_OverflowError)) {
            throw;
        }
        const std::string message = path.shown + ": " + std::string(py::str(error.value()));
        // raise_from only sets the Python error, with the first exception as its cause; the throw
        // that follows carries it out through the C++ frames. For a.json the text becomes, for
        // example, "a.json: field 'count' is given twice".
        py::raise_from(error, PyExc_ValueError, message.c_str());
        throw py::error_already_set();
    } catch (const py::value_error& error) {
        throw py::value_error(path.shown + ": " + error.what());
    }
}

// The document in the file, every object a dict; a key given twice in one object is refused
// (by a hook in Python: one call per object of a large file costs less than a C++ one).
py::object read_json(const Path& path) {
    // By default json keeps the last of two equal keys without a word. The hook gets the pairs of
    // each object before they are merged: {"a": 1, "a": 2} gives two pairs but a dict of one
    // entry, and only such a mismatch starts the slower search for the repeated key.
    py::dict scope;
    py::exec(R"(
def unique_keys(pairs):
    result = dict(pairs)
    if len(result) != len(pairs):
        seen = set()
        for key, _ in pairs:
            if key in seen:
                raise ValueError(f"field '{key}' is given twice")
            seen.add(key)
    return result
)",
             scope);
    const py::object unique_keys = scope["unique_keys"];
    // The encoding is given because Python's default can depend on the locale, and a file must
    // read the same on every machine.
    py::object file = py::module_::import("builtins").attr("open")(path.object, "r", py::arg("encoding") = "utf-8");
    py::object document;
    try {
        document = py::module_::import("json").attr("load")(file, py::arg("object_pairs_hook") = unique_keys);
    } catch (...) {
        // Closes the file on failure too, rather than leaving it to garbage collection.
        // error_already_set has already taken the error out of the interpreter, so calling into
        // Python is allowed here.
        file.attr("close")();
        throw;
    }
    file.attr("close")();
    return document;
}

// The conversion to a TransferList also runs inside `reading`, so an error in a single field gets
// the file's path just like an error in the JSON.
TransferList read_pattern(const Path& path) {
    return reading(path, [&] {
        const py::object document = read_json(path);
        const py::dict top = object(document, "a pattern");
        for (const auto& [key, value] : top) {
            if (std::string(py::str(key)) != "transfers") {
                throw py::value_error("unknown field '" + std::string(py::str(key)) +
                                      "' (a pattern holds \"transfers\")");
            }
        }
        if (!top.contains("transfers")) {
            throw py::value_error("missing field 'transfers'");
        }
        const py::list transfers = array(top["transfers"], "field 'transfers'");
        // The shapes a file must have; the fields themselves are checked as in a dict.
        for (std::size_t i = 0; i < transfers.size(); ++i) {
            // The label grows with depth, so a fault in the first receiver of the third transfer
            // is reported at "transfers[2].receivers[0]".
            const std::string where = "transfers[" + std::to_string(i) + "]";
            const py::dict transfer = object(transfers[i], where);
            // Only the shape of a field that is present is checked here; an absent one is left to
            // to_transfers.
            if (transfer.contains("receivers")) {
                const py::list receivers = array(transfer["receivers"], where + ".receivers");
                for (std::size_t r = 0; r < receivers.size(); ++r) {
                    // Called for its check alone; the dict it returns is not needed.
                    object(receivers[r], where + ".receivers[" + std::to_string(r) + "]");
                }
            }
            if (transfer.contains("after")) {
                array(transfer["after"], where + ".after");
            }
        }
        return TransferList(to_transfers(transfers));
    });
}

// The exchange is filled in a local object and the first fault throws, so a caller never gets a
// partly read one. The checks cover shape, number ranges and transfer indices, not whether the
// words fit the transfers.
CompiledExchange read_compiled(const Path& path) {
    return reading(path, [&] {
        const py::object document = read_json(path);
        const py::dict top = object(document, "a compiled exchange");
        check_fields(top, {"horizon", "transfers", "tiles", "lower_bound", "strong_lower_bound", "command"}, 3,
                     "the exchange");
        // The type is tested before the text, so that only a real string can match. The message
        // uses repr, which shows a string in quotes and a number without them.
        if (top.contains("command") &&
            !(py::isinstance<py::str>(top["command"]) && std::string(py::str(top["command"])) == "compile")) {
            throw py::value_error("field 'command' is " + std::string(py::repr(top["command"])) + ", not 'compile'");
        }
        CompiledExchange exchange;
        exchange.horizon = record_integer<U32>(top["horizon"], "horizon");
        if (top.contains("lower_bound")) {
            exchange.lower_bound = record_integer<U32>(top["lower_bound"], "lower_bound");
        }
        if (top.contains("strong_lower_bound")) {
            exchange.strong_lower_bound = record_integer<U32>(top["strong_lower_bound"], "strong_lower_bound");
        }
        // Send cycles by index: every transfer of the request once.
        const py::list transfers = array(top["transfers"], "field 'transfers'");
        // The number of entries also fixes the range of valid indices. With n entries, each index
        // below n and none repeated, every slot is filled exactly once, so no search for gaps is
        // needed after the loop. Two entries with indices 1 and 0 are fine and are put in order;
        // indices 0 and 2 fail, because 2 is past the last transfer.
        exchange.send_cycles.assign(transfers.size(), 0);
        std::vector<bool> given(transfers.size(), false);
        for (std::size_t i = 0; i < transfers.size(); ++i) {
            const std::string where = "transfers[" + std::to_string(i) + "]";
            const py::dict entry = object(transfers[i], where);
            check_fields(entry, {"index", "send_cycle"}, 2, where);
            const U32 index = record_integer<U32>(entry["index"], where + ".index");
            // The range test must come first, since given[index] would otherwise read past the end
            // of the vector. The message repeats the test to tell the two faults apart.
            if (index >= given.size() || given[index]) {
                throw py::value_error(where + ".index: transfer index " + std::to_string(index) +
                                      (index >= given.size() ? " is past the last transfer" : " is given twice"));
            }
            given[index] = true;
            exchange.send_cycles[index] = record_integer<U32>(entry["send_cycle"], where + ".send_cycle");
        }
        const py::list tiles = array(top["tiles"], "field 'tiles'");
        exchange.programs.reserve(tiles.size());
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            const std::string where = "tiles[" + std::to_string(i) + "]";
            const py::dict entry = object(tiles[i], where);
            check_fields(entry, {"logical", "physical", "words"}, 3, where);
            // A braced list is evaluated from left to right, so a bad logical number is reported
            // before a bad physical one. Both must fit in 16 bits, while the words below are
            // 32-bit.
            TileProgram program{record_integer<U16>(entry["logical"], where + ".logical"),
                                record_integer<U16>(entry["physical"], where + ".physical"),
                                {}};
            const py::list words = array(entry["words"], where + ".words");
            program.words.reserve(words.size());
            for (std::size_t w = 0; w < words.size(); ++w) {
                program.words.push_back(record_integer<U32>(words[w], where + ".words[" + std::to_string(w) + "]"));
            }
            // Programs keep the order of the file, so saving a loaded exchange writes its tiles in
            // that same order. The move hands over the word vector without copying it.
            exchange.programs.push_back(std::move(program));
        }
        return exchange;
    });
}

// Text built in one buffer, numbers in decimal.
class Text {
public:
    // Callers write numbers as std::uint64_t{...}. The braces allow only conversions that lose
    // nothing, so a field changed to a signed type would stop compiling instead of being printed
    // wrongly.
    Text& operator<<(std::string_view text) {
        text_ += text;
        return *this;
    }
    Text& operator<<(std::uint64_t value) {
        // The largest 64-bit value, 18446744073709551615, has 20 digits, so 24 characters are
        // enough and to_chars cannot run out of room. It ignores the locale, so no digit grouping
        // can creep in, and it adds no terminator, hence the append up to `end`.
        std::array<char, 24> digits{};
        const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
        text_.append(digits.data(), end);
        return *this;
    }
    [[nodiscard]] const std::string& str() const noexcept { return text_; }

private:
    std::string text_;
};

// The pattern as `vandrel pattern` writes it: one transfer per line, `after` only when given.
std::string pattern_text(const std::vector<Transfer>& transfers) {
    Text out;
    out << "{\"transfers\": [";
    for (std::size_t index = 0; index < transfers.size(); ++index) {
        const Transfer& t = transfers[index];
        // The comma and newline come before each transfer but the first, so there is never a
        // trailing comma, which JSON forbids. An empty list still gives a valid document, with
        // just a newline between the brackets.
        out << (index == 0 ? "\n{\"sender\": " : ",\n{\"sender\": ") << std::uint64_t{t.sender}
            << ", \"count\": " << std::uint64_t{t.count} << ", \"send_address\": " << std::uint64_t{t.send_address}
            << ", \"receivers\": [";
        for (std::size_t r = 0; r < t.receivers.size(); ++r) {
            out << (r == 0 ? "{\"tile\": " : ", {\"tile\": ") << std::uint64_t{t.receivers[r].tile}
                << ", \"address\": " << std::uint64_t{t.receivers[r].address} << "}";
        }
        out << "]";
        // read_pattern accepts a transfer without this field, so leaving out an empty one loses
        // nothing when the file is read back.
        if (!t.after.empty()) {
            out << ", \"after\": [";
            for (std::size_t a = 0; a < t.after.size(); ++a) {
                out << (a == 0 ? "" : ", ") << std::uint64_t{t.after[a]};
            }
            out << "]";
        }
        out << "}";
    }
    out << "\n]}\n";
    return out.str();
}

// The exchange as `vandrel --json compile` writes it.
std::string compiled_text(const CompiledExchange& exchange) {
    Text out;
    // The spaces, the line breaks and the order of the fields are part of the format, because the
    // output must match the tool's byte for byte. Both bounds are written even when they are 0.
    out << R"({"command": "compile", "horizon": )" << std::uint64_t{exchange.horizon}
        << ", \"lower_bound\": " << std::uint64_t{exchange.lower_bound}
        << ", \"strong_lower_bound\": " << std::uint64_t{exchange.strong_lower_bound} << ", \"transfers\": [";
    // The index written is the position in send_cycles, which is what read_compiled uses to put
    // each cycle back in its slot.
    for (std::size_t index = 0; index < exchange.send_cycles.size(); ++index) {
        out << (index == 0 ? "\n{\"index\": " : ",\n{\"index\": ") << std::uint64_t{index}
            << ", \"send_cycle\": " << std::uint64_t{exchange.send_cycles[index]} << "}";
    }
    out << "\n], \"tiles\": [";
    for (std::size_t slot = 0; slot < exchange.programs.size(); ++slot) {
        const TileProgram& program = exchange.programs[slot];
        out << (slot == 0 ? "\n{\"logical\": " : ",\n{\"logical\": ") << std::uint64_t{program.logical}
            << ", \"physical\": " << std::uint64_t{program.physical} << ", \"words\": [";
        // Words are plain decimal numbers, so 0xFFFFFFFF is written as 4294967295. All words of a
        // tile stay on one line.
        for (std::size_t word = 0; word < program.words.size(); ++word) {
            out << (word == 0 ? "" : ", ") << std::uint64_t{program.words[word]};
        }
        out << "]}";
    }
    out << "\n]}\n";
    return out.str();
}

// Writes `text` to the file, replacing it; OSError names the path.
void write_file(const Path& path, const std::string& text) {
    // Declared outside the block so that the result outlives it: the block's end takes the GIL
    // back, and the error below may only be raised while it is held.
    bool written = false;
    {
        // Other Python threads can run while the disk is busy. Until the block ends nothing may
        // touch a Python object, so the stream opens path.bytes, a C++ string, and not
        // path.object.
        const py::gil_scoped_release release;
        // Clears any code left by an earlier call, which would otherwise be reported as the reason
        // for a failure here.
        errno = 0;
        // Binary mode keeps "\n" as one byte on Windows too. Truncation happens on opening, so the
        // old contents are gone even if the write then fails.
        std::ofstream out(path.bytes, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            // Closing flushes what is still buffered, and a full disk may show up only then. The
            // stream's state is read after this call for that reason; left to the destructor, such
            // a failure would go unnoticed.
            out.close();
            written = static_cast<bool>(out);
        }
    }
    if (!written) {
        // A stream can fail without setting errno, and an OSError with code 0 would tell the
        // caller nothing, so a general I/O error stands in.
        if (errno == 0) {
            errno = EIO;
        }
        // Python picks the subclass from errno, such as FileNotFoundError for a missing directory
        // or PermissionError for a refused one. The path object becomes the exception's filename.
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.object.ptr());
        throw py::error_already_set();
    }
}

}  // namespace

void bind_files(py::module_& m) {
    m.def(
        "load_pattern", [](const py::object& path) { return read_pattern(Path(path)); }, py::arg("path"),
        "Read a pattern file (what `vandrel pattern` writes and `vandrel compile` reads) as a TransferList: "
        "{\"transfers\": [{\"sender\": S, \"count\": N, \"send_address\": A, \"receivers\": [{\"tile\": T, "
        "\"address\": A}, ...], \"after\": [I, ...]}, ...]}. Numbers are ints or strings (decimal or 0x "
        "hexadecimal); `after` may be left out. A malformed file or a field at fault raises ValueError naming the "
        "path, the transfer and the field; a missing file raises OSError.");
    m.def(
        "save_pattern",
        [](const py::object& path, TransfersArg transfers) {
            // The transfers are converted, and the whole text built, before write_file opens
            // anything, so a bad transfer leaves an existing file untouched. `list` is a named
            // object so that what get returns stays valid while the text is built.
            const TransferList list = transfer_list(transfers);
            write_file(Path(path), pattern_text(list.get()));
        },
        py::arg("path"), py::arg("transfers"),
        "Write transfers (a TransferList, or Transfer objects, dicts or objects with their fields) as a pattern "
        "file, in the form `vandrel pattern` writes: one transfer per line, numbers in decimal, `after` only when "
        "not empty. Replaces the file; OSError when it cannot be written.");
    m.def(
        "load_compiled", [](const py::object& path) { return read_compiled(Path(path)); }, py::arg("path"),
        "Read a compiled exchange as `vandrel --json compile` writes it: {\"command\": \"compile\", \"horizon\": "
        "H, \"lower_bound\": L, \"strong_lower_bound\": S, \"transfers\": [{\"index\": i, \"send_cycle\": c}, "
        "...], \"tiles\": [{\"logical\": t, \"physical\": p, \"words\": [w, ...]}, ...]}. `command` and the "
        "bounds may be left out (bounds 0); send cycles are placed by `index`, each transfer once. Numbers are "
        "ints or strings (decimal or 0x hexadecimal). A malformed file or a field at fault raises ValueError "
        "naming the path and the field; check the words against the transfers with verify_exchange.");
    m.def(
        "save_compiled",
        [](const py::object& path, const CompiledExchange& exchange) {
            // Here too the text is complete before the file is truncated. Only a CompiledExchange
            // object is accepted; there is no dict form as there is for transfers.
            write_file(Path(path), compiled_text(exchange));
        },
        py::arg("path"), py::arg("exchange"),
        "Write a compiled exchange in the form `vandrel --json compile` writes (the same bytes), which "
        "`vandrel verify` and load_compiled read. Replaces the file; OSError when it cannot be written.");
}

}  // namespace vandrel::python
