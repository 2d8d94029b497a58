/*
 * Checks Python arguments on their way into the library and turns its results and errors into
 * Python objects. Incoming values go through checked_integer and list_of, on which Words, row and
 * the helpers for in-place changes are built; a value that does not fit raises a Python exception
 * naming the argument. Outgoing words become NumPy arrays over C++ buffers. A library error is
 * unpacked into a kind and a payload dict, built into an exception by error_object and thrown as
 * pybind11's error_already_set. The exception types are shared globals, so register_errors must
 * run before a library error is raised. Callers must hold the GIL wherever Python objects are
 * touched.
 */
#include "convert.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "explain.hpp"
#include "numbers.hpp"

namespace vandrel::python {

namespace {

// The Python error has to be set before the throw: error_already_set takes the pending error from
// the interpreter when it is constructed, and pybind11 hands it back to Python at the binding's
// boundary.
[[noreturn]] void raise_python(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

bool is_uint32_format(const py::buffer_info& info) {
    // struct-module codes of a 4-byte unsigned integer, native or explicitly little-endian
    // (the machines vandrel runs on)
    const std::string_view format = info.format;
    // The size test is needed beside the codes because a native "L" is 8 bytes on 64-bit Linux and
    // 4 on Windows. Big-endian codes such as ">I" do not match, so Words converts those buffers
    // item by item instead of viewing them.
    return info.itemsize == 4 &&
           (format == "I" || format == "=I" || format == "<I" || format == "L" || format == "=L" || format == "<L");
}

// The exception types, made once when the module loads.
py::object exchange_error_type;
// Empty until register_errors fills them. Both types derive from exchange_error_type, so `except
// ExchangeError` in Python catches them too.
py::object compile_error_type;
py::object workload_error_type;

// `text` is the error's rendering; `meaning` follows it after a colon when there is one.
py::object error_object(const py::object& type, const std::string& text, const std::string& meaning, const char* kind,
                        const py::dict& payload) {
    // Calls the Python class with the message as its one argument: text "A" with meaning "B" gives
    // "A: B", and an empty meaning gives just "A", without a trailing colon.
    py::object error = type(meaning.empty() ? text : text + ": " + meaning);
    error.attr("meaning") = meaning;
    error.attr("kind") = kind;
    error.attr("payload") = payload;
    // Each payload field also becomes an attribute. This runs after the three assignments above,
    // so a field named `meaning`, `kind` or `payload` would replace that attribute.
    for (const auto& [name, value] : payload) {
        error.attr(name) = value;
    }
    return error;
}

// Takes a finished exception instance, so the attributes set by error_object reach Python with it.
// The type is read from the instance, which lets one function serve all the exception classes.
[[noreturn]] void raise_object(const py::object& error) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

}  // namespace

// Both bounds are inclusive: for a uint32 field 4294967295 passes and 4294967296 raises
// OverflowError. The result is within the bounds, so the narrowing casts in the callers lose
// nothing.
std::int64_t checked_integer(py::handle value, const char* name, std::int64_t minimum, std::int64_t maximum) {
    // Python's bool is a subclass of int and would pass PyNumber_Index as 0 or 1, so it has to be
    // refused before that call.
    if (PyBool_Check(value.ptr())) {
        raise_python(PyExc_TypeError, std::string(name) + ": a number is needed, not a bool");
    }
    // Accepts an int or an object with __index__, such as a NumPy integer. A float has none, so
    // 3.0 is refused rather than truncated.
    auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) {
        // Python's own error is dropped so that the one raised next can name the argument. Errors
        // raised inside a custom __index__ are replaced in the same way.
        PyErr_Clear();
        raise_python(PyExc_TypeError, std::string(name) + ": an integer is needed, not " +
                                          std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    }
    int overflow = 0;
    // For a value beyond 64 bits this returns -1 and sets overflow without raising. The range test
    // alone would miss that: 2**64 given for an int32 field yields -1, which lies inside the
    // range, and only overflow != 0 refuses it.
    const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0 || number < minimum || number > maximum) {
        raise_python(PyExc_OverflowError, std::string(name) + ": " + std::string(py::str(index)) + " is outside " +
                                              std::to_string(minimum) + ".." + std::to_string(maximum));
    }
    return number;
}

py::iterable list_of(py::handle value, const std::string& name, const char* what) {
    PyObject* object = value.ptr();
    // Lists and tuples skip the slower checks below, which include a call to Python's isinstance
    // machinery.
    if (PyList_Check(object) || PyTuple_Check(object)) {
        return py::reinterpret_borrow<py::iterable>(value);
    }
    // Mappings by the abstract base class, looked up once.
    static const py::object mapping = py::module_::import("collections.abc").attr("Mapping");
    const bool text = PyUnicode_Check(object) || PyBytes_Check(object) || PyByteArray_Check(object);
    // PyObject_IsInstance can run Python code and returns -1 with an error pending when that
    // fails. It is skipped for text, which is refused in any case.
    const int keyed = text ? 0 : PyObject_IsInstance(object, mapping.ptr());
    if (keyed < 0) {
        throw py::error_already_set();
    }
    if (text || keyed == 1 || !py::isinstance<py::iterable>(value)) {
        raise_python(PyExc_TypeError, name + ": a list of " + what + " is needed, not " +
                                          std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    }
    // Borrowed as given, not turned into a list: a generator passes the checks too, and can then
    // be walked only once.
    return py::reinterpret_borrow<py::iterable>(value);
}

// The exception depends on the form of the value: an out-of-range int raises OverflowError from
// checked_integer, while a string that parse_number refuses raises ValueError with the text from
// number_error.
std::uint64_t record_number(py::handle value, const std::string& name, std::uint64_t maximum) {
    if (!py::isinstance<py::str>(value)) {
        // maximum is a field's: at most 2^32 - 1
        return static_cast<std::uint64_t>(checked_integer(value, name.c_str(), 0, static_cast<std::int64_t>(maximum)));
    }
    // As pattern files hold them: the file reader's own syntax and message.
    const std::string text = py::str(value);
    const std::optional<std::uint64_t> number = files::parse_number(text, maximum);
    if (!number) {
        raise_python(PyExc_ValueError, name + ": " + files::number_error(text, maximum));
    }
    return *number;
}

// Either keep_ and view_ are set, for a buffer read in place, or owned_ and view_, for a converted
// copy. Readers go through view_ alone and need not know which.
Words::Words(py::handle value, const char* name) {
    // Must come before the buffer test: bytes and bytearray also offer a buffer, but of 1-byte
    // items, and would fall through to the item-by-item copy with each byte taken as a whole word.
    if (py::isinstance<py::bytes>(value) || py::isinstance<py::bytearray>(value) || py::isinstance<py::str>(value)) {
        raise_python(
            PyExc_TypeError,
            std::string(name) + ": words are integers; read bytes with numpy.frombuffer(data, dtype=numpy.uint32)");
    }
    if (PyObject_CheckBuffer(value.ptr()) != 0) {
        const auto buffer = py::reinterpret_borrow<py::buffer>(value);
        const py::buffer_info info = buffer.request();
        // A zero-dimensional array is refused here as well, since it has no shape[0] to read
        // below.
        if (info.ndim != 1) {
            raise_python(PyExc_ValueError, std::string(name) + ": a one-dimensional sequence of words is needed, not " +
                                               std::to_string(info.ndim) + " dimensions");
        }
        // The items must lie 4 bytes apart, because a span cannot express a step: a uint32 slice
        // a[::2] has stride 8 and is copied below. With no item or just one the stride does not
        // matter.
        if (is_uint32_format(info) && (info.shape[0] <= 1 || info.strides[0] == 4)) {
            // view_ points into the object's memory without copying, so a reference to the object
            // is held for as long as this Words exists.
            keep_ = py::reinterpret_borrow<py::object>(value);
            view_ = {static_cast<const std::uint32_t*>(info.ptr), static_cast<std::size_t>(info.shape[0])};
            return;
        }
    }
    // Reached by plain iterables and by buffers of another type or stride, such as an int64 array.
    // Each item is checked and named by position, for example "words[2]". view_ is set only after
    // owned_ has its final contents, since it points into them.
    owned_ = integers<std::uint32_t>(value, name);
    view_ = owned_;
}

ExchangeRow row(py::handle value, const char* name) {
    const Words words(value, name);
    ExchangeRow result{};
    // This also bounds the copy below: result has a fixed size, and a longer span would be written
    // past its end.
    if (words.span().size() != result.size()) {
        raise_python(PyExc_ValueError,
                     std::string(name) + ": a row has 9 words, not " + std::to_string(words.span().size()));
    }
    std::copy(words.span().begin(), words.span().end(), result.begin());
    return result;
}

namespace {

// A refused change explained as an address patch when it is one (other changes' refusals
// have nothing to add).
void check_change(const Status& status, const char* argument_name, std::uint32_t argument, bool receiving) {
    // The explanation is worked out only on a refusal and becomes the exception's `meaning`. raise
    // does not return, so callers go on only with an accepted change.
    if (!status) {
        raise(status.error(), tool::explain_address_patch(status.error(), argument_name, argument, receiving));
    }
}

}  // namespace

// The word is converted before the argument, so when both are bad the error names the word. The
// change is made on the local integer, and the result is returned as a new value.
std::uint32_t changed_word(py::handle word, const char* word_name, py::handle argument, const char* argument_name,
                           WordChange change, bool receiving) {
    auto changed = integer<std::uint32_t>(word, word_name);
    const auto value = integer<std::uint32_t>(argument, argument_name);
    check_change(change(changed, value), argument_name, value, receiving);
    return changed;
}

WordArray changed_row(py::handle given, py::handle argument, const char* argument_name, RowChange change,
                      bool receiving) {
    // row copies the words into a local array even where Words viewed the caller's buffer, so the
    // change below cannot reach the caller's data.
    ExchangeRow changed = row(given, "row");
    const auto value = integer<std::uint32_t>(argument, argument_name);
    check_change(change(changed, value), argument_name, value, receiving);
    return row_array(changed);
}

// The vector moves to the heap because the array outlives this call. The capsule becomes the
// array's base object, and its deleter frees the vector once the last array referring to it is
// gone. Given a base, pybind11 uses the pointer as it is; without one it would copy the words.
WordArray owned_array(std::vector<std::uint32_t>&& words) {
    auto* owner = new std::vector<std::uint32_t>(std::move(words));
    const py::capsule capsule(owner, [](void* pointer) { delete static_cast<std::vector<std::uint32_t>*>(pointer); });
    return WordArray({owner->size()}, {sizeof(std::uint32_t)}, owner->data(), capsule);
}

WordArray row_array(const ExchangeRow& row) { return owned_array(std::vector<std::uint32_t>(row.begin(), row.end())); }

// `owner` becomes the array's base, so the array holds a reference to it. The words must stay in
// place, unmoved and unresized, for as long as the owner lives.
WordArray view_array(std::span<const std::uint32_t> words, py::handle owner) {
    WordArray array({words.size()}, {sizeof(std::uint32_t)}, words.data(), owner);
    // pybind11 drops the const of the pointer and can hand back a writable array, so write access
    // is taken away here.
    array.attr("setflags")(py::arg("write") = false);
    return array;
}

// No zero padding: 255 gives "0xFF" and 0 gives "0x0". The longest result is 18 characters, which
// fits the buffer with its terminator. The cast matches %llX on platforms where std::uint64_t is
// unsigned long.
std::string hex(std::uint64_t value) {
    std::array<char, 24> text{};
    const int length = std::snprintf(text.data(), text.size(), "0x%llX", static_cast<unsigned long long>(value));
    return {text.data(), static_cast<std::size_t>(length)};
}

// Words are padded to eight digits: 3 and 255 give "[0x00000003, 0x000000FF]", and an empty span
// gives "[]". The longest piece, separator included, is 12 characters plus the terminator, within
// the 16 of the buffer.
std::string hex_words(std::span<const std::uint32_t> words) {
    std::string text = "[";
    std::array<char, 16> word{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        const int length = std::snprintf(word.data(), word.size(), i == 0 ? "0x%08X" : ", 0x%08X", words[i]);
        text.append(word.data(), static_cast<std::size_t>(length));
    }
    return text + "]";
}

// Written straight into the instance's __dict__, so the exchange's Python type must have one. A
// second call replaces the earlier version.
void set_compiled_version(py::handle exchange, const std::string& version) {
    exchange.attr("__dict__")["_compiled_version"] = py::str(version);
}

// A missing key gives an empty string instead of a KeyError, so callers can ask about an exchange
// that was never marked.
std::string compiled_version(py::handle exchange) {
    const py::dict values = exchange.attr("__dict__");
    return values.contains("_compiled_version") ? values["_compiled_version"].cast<std::string>() : std::string();
}

// ExchangeError has to be created first, being the base passed for the other two. It derives from
// ValueError, so `except ValueError` catches all three, but not the TypeError or OverflowError
// that checked_integer raises.
void register_errors(py::module_& module) {
    exchange_error_type = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "vandrel.ExchangeError",
        "The library refused a request. `kind` names the error (\"Tile\", \"Count\", ...), `payload` holds "
        "its fields as a dict, each also an attribute; the message is the error's one-line rendering and, after "
        "a colon, `meaning`: what it means for the arguments given, as the vandrel tool says it (empty when "
        "there is nothing to add).",
        PyExc_ValueError, nullptr));
    compile_error_type = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "vandrel.CompileError",
        "compile_exchange refused the request. `kind` names the error (\"Plan\", \"OrderCycle\", ...), "
        "`transfer` the first transfer concerned, `payload` its fields (each also an attribute).",
        exchange_error_type.ptr(), nullptr));
    workload_error_type = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "vandrel.WorkloadError",
        "A workload generator of vandrel.patterns cannot lay the workload out. `kind` names the check that "
        "failed (\"Count\", \"Grid\", \"Group\", ...), `payload` its fields (each also an attribute).",
        exchange_error_type.ptr(), nullptr));
    // A null result means that creating a type failed and left a Python error pending, which the
    // throw passes on.
    if (!exchange_error_type || !compile_error_type || !workload_error_type) {
        throw py::error_already_set();
    }
    // The globals keep their own references, so raising still works if Python code deletes or
    // rebinds the names in the module.
    module.add_object("ExchangeError", exchange_error_type);
    module.add_object("CompileError", compile_error_type);
    module.add_object("WorkloadError", workload_error_type);
}

// Returns the exception instead of raising it, so that a CompileError can carry one in its
// payload. A Count error with count 0 gives kind "Count", payload {"count": 0} and an attribute
// `count` of 0; kinds without fields leave the payload empty.
py::object exchange_error_object(const ExchangeError& error, const std::string& meaning) {
    py::dict payload;
    const char* kind = "";
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, ExchangeError::Tile>) {
                kind = "Tile";
                payload["tile"] = value.tile;
            } else if constexpr (std::is_same_v<T, ExchangeError::DuplicateTile>) {
                kind = "DuplicateTile";
            } else if constexpr (std::is_same_v<T, ExchangeError::Count>) {
                kind = "Count";
                payload["count"] = value.count;
            } else if constexpr (std::is_same_v<T, ExchangeError::ReceiverSet>) {
                kind = "ReceiverSet";
            } else if constexpr (std::is_same_v<T, ExchangeError::Schedule>) {
                kind = "Schedule";
                payload["message"] = std::string(value.message);
            } else if constexpr (std::is_same_v<T, ExchangeError::PlanOffsetRange>) {
                kind = "PlanOffsetRange";
                payload["cycles"] = value.cycles;
                payload["maximum"] = value.maximum;
            } else if constexpr (std::is_same_v<T, ExchangeError::Address>) {
                kind = "Address";
                payload["address"] = value.address;
            } else {
                // The last branch asserts its type, so a new alternative in the error's variant
                // stops the build here until it gets a branch of its own.
                static_assert(std::is_same_v<T, ExchangeError::HostPacket>);
                kind = "HostPacket";
            }
        },
        error.value());
    return error_object(exchange_error_type, to_string(error), meaning, kind, payload);
}

void raise(const ExchangeError& error, const std::string& meaning) {
    raise_object(exchange_error_object(error, meaning));
}

// Builds the payload in two steps: first the fields of the error's own alternative, then the facts
// that explain derives from `transfers`. Those should be the transfers of the refused request,
// since the explanation is made against them.
void raise(const CompileError& error, std::span<const Transfer> transfers) {
    py::dict payload;
    const char* kind = "";
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, CompileError::Plan>) {
                kind = "Plan";
                payload["transfer"] = value.transfer;
                // The nested error is a whole exception object with its own kind and payload. No
                // meaning is passed for it, so its message is the bare rendering.
                payload["error"] = exchange_error_object(value.error);
            } else if constexpr (std::is_same_v<T, CompileError::After>) {
                kind = "After";
                payload["transfer"] = value.transfer;
                payload["index"] = value.index;
            } else if constexpr (std::is_same_v<T, CompileError::AddressRange>) {
                kind = "AddressRange";
                payload["transfer"] = value.transfer;
                payload["tile"] = value.tile;
                payload["address"] = value.address;
                payload["count"] = value.count;
            } else if constexpr (std::is_same_v<T, CompileError::ReceiveOverlap>) {
                kind = "ReceiveOverlap";
                payload["tile"] = value.tile;
                payload["first"] = value.first;
                payload["second"] = value.second;
            } else if constexpr (std::is_same_v<T, CompileError::OrderCycle>) {
                kind = "OrderCycle";
                payload["transfers"] = value.transfers;
            } else {
                static_assert(std::is_same_v<T, CompileError::Horizon>);
                kind = "Horizon";
                payload["cycles"] = value.cycles;
            }
        },
        error.value());
    const Explanation explanation = explain(error, transfers);
    for (const Explanation::Fact& fact : explanation.facts) {
        const py::str name(std::string(fact.name));
        // The error's own field wins over a fact of the same name, so explain can add to the
        // payload but not change it.
        if (!payload.contains(name)) {
            // A fact's value is a variant; the generic lambda converts whichever type it holds to
            // the matching Python object.
            payload[name] = std::visit([](auto value) { return py::cast(value); }, fact.value);
        }
    }
    // `transfer` is assigned once the payload's fields are in place, so every CompileError has the
    // attribute, also kinds such as ReceiveOverlap whose own fields do not include it. Only the
    // attribute is written; the payload dict stays as it was.
    py::object object = error_object(compile_error_type, to_string(error), explanation.text, kind, payload);
    // A horizon names no one transfer.
    object.attr("transfer") =
        error.kind() == CompileError::Kind::Horizon ? py::object(py::none()) : py::object(py::int_(error.transfer()));
    raise_object(object);
}

// Unlike the overloads for CompileError and JoinError, which call explain themselves, this one
// takes the explanation from the caller.
void raise(const workloads::WorkloadError& error, const std::string& meaning) {
    using E = workloads::WorkloadError;
    py::dict payload;
    const char* kind = "";
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, E::Count>) {
                kind = "Count";
                payload["count"] = value.count;
            } else if constexpr (std::is_same_v<T, E::Tile>) {
                kind = "Tile";
                payload["tile"] = value.tile;
            } else if constexpr (std::is_same_v<T, E::RepeatedTile>) {
                kind = "RepeatedTile";
                payload["tile"] = value.tile;
            } else if constexpr (std::is_same_v<T, E::Grid>) {
                kind = "Grid";
                payload["tiles"] = value.tiles;
                payload["rows"] = value.rows;
                payload["columns"] = value.columns;
            } else if constexpr (std::is_same_v<T, E::GridTooSmall>) {
                kind = "GridTooSmall";
                payload["rows"] = value.rows;
                payload["columns"] = value.columns;
            } else if constexpr (std::is_same_v<T, E::NeighbourCount>) {
                kind = "NeighbourCount";
                payload["neighbours"] = value.neighbours;
            } else if constexpr (std::is_same_v<T, E::Group>) {
                kind = "Group";
                payload["size"] = value.size;
                payload["tiles"] = value.tiles;
            } else if constexpr (std::is_same_v<T, E::Stages>) {
                kind = "Stages";
                payload["stages"] = value.stages;
            } else if constexpr (std::is_same_v<T, E::Batches>) {
                kind = "Batches";
                payload["batches"] = value.batches;
            } else if constexpr (std::is_same_v<T, E::Address>) {
                kind = "Address";
                payload["address"] = value.address;
            } else if constexpr (std::is_same_v<T, E::Memory>) {
                kind = "Memory";
                payload["end"] = value.end;
            } else if constexpr (std::is_same_v<T, E::Overlap>) {
                kind = "Overlap";
                payload["send_base"] = value.send_base;
                payload["send_end"] = value.send_end;
                payload["receive_base"] = value.receive_base;
                payload["receive_end"] = value.receive_end;
            } else if constexpr (std::is_same_v<T, E::TooFewTiles>) {
                kind = "TooFewTiles";
                payload["tiles"] = value.tiles;
                payload["least"] = value.least;
            } else if constexpr (std::is_same_v<T, E::InPlaceRing>) {
                kind = "InPlaceRing";
            } else {
                // As in the other visitors, the closing assertion makes an unhandled alternative a
                // compile error instead of reporting it as MaxReceivers.
                static_assert(std::is_same_v<T, E::MaxReceivers>);
                kind = "MaxReceivers";
                payload["max_receivers"] = value.max_receivers;
            }
        },
        error.value());
    raise_object(error_object(workload_error_type, to_string(error), meaning, kind, payload));
}

// A JoinError has one fixed set of fields, so there is nothing to visit and the kind is constant.
// It shares WorkloadError's Python type, so code that catches one catches both and tells them
// apart by `kind`.
void raise(const workloads::JoinError& error) {
    py::dict payload;
    payload["part"] = error.part;
    payload["transfer"] = error.transfer;
    payload["index"] = error.index;
    payload["transfers"] = error.transfers;
    const Explanation explanation = workloads::explain(error);
    raise_object(error_object(workload_error_type, to_string(error), explanation.text, "Join", payload));
}

}  // namespace vandrel::python
