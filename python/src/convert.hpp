// Conversions between Python values and the library's: checked integers, word sequences,
// NumPy arrays that share the C++ buffers, and the library's errors raised as exceptions.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vandrel/compile.hpp"
#include "vandrel/encoding.hpp"
#include "vandrel/exchange.hpp"
#include "vandrel/workloads.hpp"

namespace vandrel::python {

namespace py = pybind11;

// Arguments taken as they come and converted in the call, where the argument's name is
// known for the error; each shows in signatures as the Python type it stands for.
#define VANDREL_PYTHON_ARGUMENT(Type)                          \
    struct Type {                                              \
        py::handle value;                                      \
        operator py::handle() const noexcept { return value; } \
    }
VANDREL_PYTHON_ARGUMENT(Int);                   // int
VANDREL_PYTHON_ARGUMENT(WordsArg);              // a word sequence (see Words)
VANDREL_PYTHON_ARGUMENT(TilesArg);              // Iterable[int]
VANDREL_PYTHON_ARGUMENT(OptionalTilesArg);      // Iterable[int] | None
VANDREL_PYTHON_ARGUMENT(TransfersArg);          // TransferList | Iterable[Transfer | dict]
VANDREL_PYTHON_ARGUMENT(OptionalTransfersArg);  // TransferList | Iterable[Transfer | dict] | None
VANDREL_PYTHON_ARGUMENT(ReceivesArg);           // Iterable[Receive | dict]
VANDREL_PYTHON_ARGUMENT(AfterArg);              // Iterable[int] | None
VANDREL_PYTHON_ARGUMENT(SuiteSizeArg);          // SuiteSize | str
#undef VANDREL_PYTHON_ARGUMENT

using WordArray = py::array_t<std::uint32_t>;

// An integer argument checked against its field's range: a Python int (or anything with
// __index__) outside it raises OverflowError naming the argument, never wraps.
std::int64_t checked_integer(py::handle value, const char* name, std::int64_t minimum, std::int64_t maximum);

template <class T>
T integer(py::handle value, const char* name) {
    static_assert(sizeof(T) <= 4);
    return static_cast<T>(checked_integer(value, name, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// A field of a record (a dict, or an object with attributes) as a pattern file holds it: an
// int, or a string of a decimal or `0x` hexadecimal number. A string that is no number in
// 0..maximum raises ValueError naming the field; an int is checked as `checked_integer`.
std::uint64_t record_number(py::handle value, const std::string& name, std::uint64_t maximum);

template <class T>
T record_integer(py::handle value, const std::string& name) {
    static_assert(std::is_unsigned_v<T> && sizeof(T) <= 4);
    return static_cast<T>(record_number(value, name, std::numeric_limits<T>::max()));
}

// `value` as the list of `what` it must be. A str, bytes or bytearray (which iterate
// as characters or bytes), a mapping (which iterates as its keys) and anything that does
// not iterate raise TypeError naming `name`: "transfers[3].after: a list of transfer
// indices is needed, not str".
py::iterable list_of(py::handle value, const std::string& name, const char* what);

// Every item of an iterable as an integer of type T, each checked and named "name[i]".
template <class T>
std::vector<T> integers(py::handle value, const std::string& name, const char* what = "integers") {
    std::vector<T> result;
    for (const py::handle item : list_of(value, name, what)) {
        const std::string item_name = name + "[" + std::to_string(result.size()) + "]";
        result.push_back(integer<T>(item, item_name.c_str()));
    }
    return result;
}

// A word sequence: a 1-D C-contiguous buffer of 32-bit unsigned integers (a NumPy uint32
// array, an array.array('I')) is read where it lies; any other iterable of ints is copied,
// each checked.
class Words {
public:
    Words(py::handle value, const char* name);
    [[nodiscard]] std::span<const std::uint32_t> span() const noexcept { return view_; }

private:
    py::object keep_;  // the buffer's owner while it is viewed
    std::vector<std::uint32_t> owned_;
    std::span<const std::uint32_t> view_;
};

// A 9-word exchange row from any word sequence.
ExchangeRow row(py::handle value, const char* name);

// A writable array that owns `words` (moved, not copied).
WordArray owned_array(std::vector<std::uint32_t>&& words);
// A writable array holding a copy of a row.
WordArray row_array(const ExchangeRow& row);
// A read-only array over words that `owner` keeps alive.
WordArray view_array(std::span<const std::uint32_t> words, py::handle owner);

// "[0x41800003, 0x40A00086, ...]": words in the form the decoder shows.
std::string hex_words(std::span<const std::uint32_t> words);
std::string hex(std::uint64_t value);

// The library version that compiled an exchange, kept beside it in Python as its file
// records it, so that save_compiled writes what `vandrel --json compile` writes. "" when
// not known (made by hand, or read from a file that does not record it).
void set_compiled_version(py::handle exchange, const std::string& version);
[[nodiscard]] std::string compiled_version(py::handle exchange);

// The library's errors as Python exceptions (vandrel.ExchangeError, vandrel.CompileError,
// vandrel.WorkloadError).
void register_errors(py::module_& module);
py::object exchange_error_object(const ExchangeError& error, const std::string& meaning = {});
// The message is the error's rendering and, after a colon, `meaning` (what it means for the
// arguments given, vandrel_explain's text) when there is one; `meaning` is also an attribute.
[[noreturn]] void raise(const ExchangeError& error, const std::string& meaning = {});
// The message is the error's rendering and, after a colon, the library's explanation of it
// against `transfers` (the request it refused); the explanation's facts join the payload.
[[noreturn]] void raise(const CompileError& error, std::span<const Transfer> transfers);
[[noreturn]] void raise(const workloads::WorkloadError& error, const std::string& meaning);
// WorkloadError of kind "Join": the message is the error and the library's explanation.
[[noreturn]] void raise(const workloads::JoinError& error);

template <class T>
T value_or_raise(std::expected<T, ExchangeError>&& result) {
    if (!result) {
        raise(result.error());
    }
    return std::move(*result);
}
// The same with `explain(error)` said after the error: what it means for the arguments given.
template <class T, class Explain>
T value_or_raise(std::expected<T, ExchangeError>&& result, Explain&& explain) {
    if (!result) {
        raise(result.error(), std::forward<Explain>(explain)(result.error()));
    }
    return std::move(*result);
}

inline void check(const Status& status) {
    if (!status) {
        raise(status.error());
    }
}

// A copy of a word or row changed by an in-place operation of the library, which takes one
// more 32-bit argument; a refusal raises and the caller's own words stay as they were.
// `receiving` tells an address patch of a receiver row from one of a sender row, for the
// explanation of a refused address.
using WordChange = Status (*)(std::uint32_t&, std::uint32_t) noexcept;
using RowChange = Status (*)(ExchangeRow&, std::uint32_t) noexcept;
std::uint32_t changed_word(py::handle word, const char* word_name, py::handle argument, const char* argument_name,
                           WordChange change, bool receiving = false);
WordArray changed_row(py::handle given, py::handle argument, const char* argument_name, RowChange change,
                      bool receiving = false);

}  // namespace vandrel::python

#define VANDREL_PYTHON_ARGUMENT_CASTER(Type, Name)                                                            \
    template <>                                                                                               \
    struct type_caster<vandrel::python::Type> {                                                               \
        PYBIND11_TYPE_CASTER(vandrel::python::Type, const_name(Name));                                        \
        bool load(handle source, bool /*convert*/) {                                                          \
            value.value = source;                                                                             \
            return true;                                                                                      \
        }                                                                                                     \
        static handle cast(const vandrel::python::Type& /*unused*/, return_value_policy /*policy*/, handle) { \
            return none().release();                                                                          \
        }                                                                                                     \
    }

namespace pybind11::detail {
VANDREL_PYTHON_ARGUMENT_CASTER(Int, "int");
VANDREL_PYTHON_ARGUMENT_CASTER(WordsArg, "numpy.ndarray[numpy.uint32] | Iterable[int]");
VANDREL_PYTHON_ARGUMENT_CASTER(TilesArg, "Iterable[int]");
VANDREL_PYTHON_ARGUMENT_CASTER(OptionalTilesArg, "Iterable[int] | None");
VANDREL_PYTHON_ARGUMENT_CASTER(TransfersArg, "TransferList | Iterable[Transfer | dict]");
VANDREL_PYTHON_ARGUMENT_CASTER(OptionalTransfersArg, "TransferList | Iterable[Transfer | dict] | None");
VANDREL_PYTHON_ARGUMENT_CASTER(ReceivesArg, "Iterable[Receive | dict]");
VANDREL_PYTHON_ARGUMENT_CASTER(AfterArg, "Iterable[int] | None");
VANDREL_PYTHON_ARGUMENT_CASTER(SuiteSizeArg, "SuiteSize | str");
}  // namespace pybind11::detail

#undef VANDREL_PYTHON_ARGUMENT_CASTER
