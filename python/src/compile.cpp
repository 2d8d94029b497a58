// The exchange compiler: transfer records, prepared transfer lists, compile and verify.
#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "pictures.hpp"
#include "transfer_list.hpp"
#include "vandrel/compile.hpp"
#include "vandrel/encoding.hpp"
#include "vandrel/version.hpp"
#include "vandrel/workloads.hpp"
#include "word_listing.hpp"

namespace vandrel::python {

namespace {

// The search's end named by its text, as CompiledExchange.stop gives it.
SearchStop stop_of(const std::string& text) {
    // Matching goes through to_string, so the spellings accepted here are the ones the stop
    // property gives out and neither can drift from the other. A SearchStop value left out of this
    // list would be refused even though to_string can name it, so a new value has to be added here
    // too. The match is exact, including case and spaces.
    for (const SearchStop stop : {SearchStop::NoSearch, SearchStop::BoundMet, SearchStop::BudgetSpent,
                                  SearchStop::NothingToTry, SearchStop::Stopped, SearchStop::TimeLimit}) {
        if (to_string(stop) == text) {
            return stop;
        }
    }
    throw py::value_error("stop: '" + text +
                          "' is not one of 'no search', 'bound met', 'budget spent', 'nothing to try'");
}

using U16 = std::uint16_t;
using U32 = std::uint32_t;

// A field of a dict (by key) or of any other object (by attribute); null when absent.
py::object field(py::handle item, const char* name, const std::string& where) {
    // The result tells an absent field (a null object) from one that is present and holds None;
    // callers test it with `if (value)`, which is true for None. Keep that difference: required()
    // refuses the first, while a None goes on to the conversion of that field.
    if (py::isinstance<py::dict>(item)) {
        // reinterpret_borrow takes a reference of its own without a type check, which the
        // isinstance test above has already made.
        const auto dict = py::reinterpret_borrow<py::dict>(item);
        return dict.contains(name) ? py::reinterpret_borrow<py::object>(dict[name]) : py::object();
    }
    // Attribute lookup runs Python code when the field is a property, and hasattr counts a getter
    // that raises as an absent field. The value is then read by a second lookup, so a property
    // getter runs twice.
    if (py::hasattr(item, name)) {
        return item.attr(name);
    }
    (void)where;
    return {};
}

// Turns the null object of field() into a ValueError that carries the path of the record, for
// example "transfers[3]: missing field 'count'". A field set to None is not missing and is
// returned as it is.
py::object required(py::handle item, const char* name, const std::string& where) {
    py::object value = field(item, name, where);
    if (!value) {
        throw py::value_error(where + ": missing field '" + name + "'");
    }
    return value;
}

// Only dicts are checked: their keys are all meant as fields, so an unexpected one is likely a
// misspelling. Other objects may carry further attributes and methods, so they pass and only the
// fields asked for are read from them.
void reject_unknown_keys(py::handle item, std::initializer_list<const char*> known, const std::string& where) {
    if (!py::isinstance<py::dict>(item)) {
        return;
    }
    // Stops at the first unknown key in the dict's own order; later ones are not reported.
    for (const auto& [key, value] : py::reinterpret_borrow<py::dict>(item)) {
        // A key that is not a string is compared by its text, so the key 1 is reported as unknown
        // field '1' instead of failing on its type.
        const std::string name = py::str(key);
        if (std::find_if(known.begin(), known.end(), [&](const char* k) { return name == k; }) == known.end()) {
            std::string message = where;
            message.append(": unknown field '").append(name).append("'");
            throw py::value_error(message);
        }
    }
}

// A Receive is taken as it is, since its fields were converted when it was made or assigned.
// Anything else is read field by field, tile first, and `where` grows on the way down, so an error
// names its exact place, such as "transfers[2].receivers[0].tile".
Receive to_receive(py::handle item, const std::string& where) {
    if (py::isinstance<Receive>(item)) {
        return item.cast<Receive>();
    }
    // Runs before the fields are read, so {"tile": 1, "adress": 0} is reported as unknown field
    // 'adress' and not as a missing 'address'.
    reject_unknown_keys(item, {"tile", "address"}, where);
    return Receive{record_integer<U16>(required(item, "tile", where), where + ".tile"),
                   record_integer<U32>(required(item, "address", where), where + ".address")};
}

// The number of receivers converted so far is also the index of the one being converted, so the
// path needs no counter of its own. That holds as long as each item adds exactly one entry.
std::vector<Receive> to_receives(py::handle value, const std::string& where) {
    std::vector<Receive> receives;
    for (const py::handle item : list_of(value, where, "receivers")) {
        receives.push_back(to_receive(item, where + "[" + std::to_string(receives.size()) + "]"));
    }
    return receives;
}

// The form used by the constructor and the `after` setter of Transfer, where None means no
// dependencies. Records read by to_transfer go through to_record_after instead, so a change to
// what an index may look like has to consider both.
std::vector<U32> to_after(py::handle value, const std::string& where) {
    return value.is_none() ? std::vector<U32>{} : integers<U32>(value, where, "transfer indices");
}

// A record's `after`: as to_after, each index also a string as in a pattern file.
std::vector<U32> to_record_after(py::handle value, const std::string& where) {
    std::vector<U32> after;
    if (value.is_none()) {
        return after;
    }
    for (const py::handle item : list_of(value, where, "transfer indices")) {
        after.push_back(record_integer<U32>(item, where + "[" + std::to_string(after.size()) + "]"));
    }
    return after;
}

// Converts one record in a fixed order: unknown keys first, then sender, count, send_address,
// receivers and after, so the first problem in that order is the one raised. Only the form of the
// values is handled here. Whether an `after` index names an earlier transfer, or a count is one
// the exchange can carry, is not looked at in this conversion.
Transfer to_transfer(py::handle item, const std::string& where) {
    if (py::isinstance<Transfer>(item)) {
        return item.cast<Transfer>();
    }
    reject_unknown_keys(item, {"sender", "count", "send_address", "receivers", "after"}, where);
    Transfer transfer;
    transfer.sender = record_integer<U16>(required(item, "sender", where), where + ".sender");
    transfer.count = record_integer<U32>(required(item, "count", where), where + ".count");
    transfer.send_address = record_integer<U32>(required(item, "send_address", where), where + ".send_address");
    transfer.receivers = to_receives(required(item, "receivers", where), where + ".receivers");
    // The one optional field: a record without `after` and one whose `after` is None both end with
    // an empty list, the first by skipping the conversion, the second inside to_record_after.
    const py::object after = field(item, "after", where);
    if (after) {
        transfer.after = to_record_after(after, where + ".after");
    }
    return transfer;
}

}  // namespace

// Entry point for every conversion of a whole request. The index in each path counts from 0, so
// the first transfer's errors begin with "transfers[0]". One bad record ends the conversion with
// an exception and no partial list comes out.
std::vector<Transfer> to_transfers(py::handle value) {
    std::vector<Transfer> transfers;
    const py::iterable items = list_of(value, "transfers", "transfers");
    // The length only saves reallocations. A value without __len__ is converted just the same
    // while the vector grows as needed.
    if (py::hasattr(value, "__len__")) {
        transfers.reserve(py::len(value));
    }
    for (const py::handle item : items) {
        transfers.push_back(to_transfer(item, "transfers[" + std::to_string(transfers.size()) + "]"));
    }
    return transfers;
}

// The shortcut that makes a prepared list worthwhile: a TransferList skips to_transfers, and so
// the walk over Python objects, while any other value is converted afresh at each call.
TransferList transfer_list(py::handle value) {
    return py::isinstance<TransferList>(value) ? value.cast<TransferList>() : TransferList(to_transfers(value));
}

// Works in two passes: convert each part, then view the parts as spans for workloads::join, which
// copies them into one vector and renumbers. If the first part has 3 transfers, an `after` of [0]
// in the second part becomes [3], so it still names the second part's own first transfer.
TransferList joined(py::handle parts) {
    std::vector<TransferList> lists;
    for (const py::handle part : parts) {
        lists.push_back(transfer_list(part));
    }
    // The spans are taken after the last push_back, so no growth of `lists` can move what they
    // refer to. `lists` has to live until join has returned, because the spans own nothing.
    std::vector<std::span<const Transfer>> spans;
    spans.reserve(lists.size());
    for (const TransferList& list : lists) {
        spans.emplace_back(list.get());
    }
    std::expected<std::vector<Transfer>, workloads::JoinError> result = workloads::join(spans);
    if (!result) {
        // The code relies on raise not returning: the next statement dereferences `result`, which
        // holds no value here.
        raise(result.error());
    }
    return TransferList(std::move(*result));
}

namespace {

// Whether `+` takes `other` as transfers to join: a TransferList, or a list or tuple (other
// values are left to their own `+`, or to Python's TypeError).
bool joins(py::handle other) {
    // The two Check calls accept subclasses of list and tuple as well. Other iterables, such as a
    // generator, are turned down here even though joined() could be handed one, so that `+` stays
    // limited to values that plainly are sequences of transfers.
    return py::isinstance<TransferList>(other) || PyList_Check(other.ptr()) || PyTuple_Check(other.ptr());
}

// The transfers of a call: a TransferList is used as it is, anything else converted.
struct TransfersArgument {
    // Conversion touches Python objects, so this must be constructed while the GIL is held.
    // Afterwards get() reads C++ data alone, which is what lets the functions below release the
    // GIL while they use it.
    explicit TransfersArgument(py::handle value) : list(transfer_list(value)) {}
    // Held by value, so the vector that get() refers to lasts as long as this object. Spans and
    // references taken from it must not outlive it; the callers keep it as a local for the whole
    // call.
    TransferList list;
    [[nodiscard]] const std::vector<Transfer>& get() const { return list.get(); }
};

// Addresses are shown in hexadecimal and tiles in decimal. The text uses the keyword names of the
// Python constructor, so it reads as a call that builds the same value; a renamed argument in
// bind_compile should be renamed here too.
std::string receive_repr(const Receive& r) {
    return "Receive(tile=" + std::to_string(r.tile) + ", address=" + hex(r.address) + ")";
}

// Lists all receivers and `after` indices without shortening, so the text grows with the transfer.
// Empty lists print as [] and the separator is written before each entry but the first.
std::string transfer_repr(const Transfer& t) {
    std::string text = "Transfer(sender=" + std::to_string(t.sender) + ", count=" + std::to_string(t.count) +
                       ", send_address=" + hex(t.send_address) + ", receivers=[";
    for (std::size_t i = 0; i < t.receivers.size(); ++i) {
        text.append(i == 0 ? "" : ", ").append(receive_repr(t.receivers[i]));
    }
    text += "], after=[";
    for (std::size_t i = 0; i < t.after.size(); ++i) {
        text.append(i == 0 ? "" : ", ").append(std::to_string(t.after[i]));
    }
    return text + "])";
}

// Gathers the settings that come from Python in one place, with the checks for `threads` and for
// effort within 0..MAX_EFFORT. It handles Python integers, also for its default effort, so it has
// to run before the GIL is released. Callers that offer no effort of their own, the verifier and
// the benchmark, get DEFAULT_EFFORT.
CompileOptions options(py::handle threads, bool improve, py::handle effort = py::int_(DEFAULT_EFFORT)) {
    return CompileOptions{integer<unsigned>(threads, "threads"), improve,
                          static_cast<unsigned>(checked_integer(effort, "effort", 0, MAX_EFFORT))};
}

// A compile run on a thread of its own while the calling thread, holding the GIL now and
// then, watches it: Ctrl-C (a KeyboardInterrupt) stops it within a check, and its progress
// reaches a Python listener or a tqdm bar on the calling thread, where Python runs.
class WatchedCompile {
public:
    // How often the calling thread looks at signals and the progress.
    static constexpr auto LOOK_EVERY = std::chrono::milliseconds(50);
    // A bar is shown for compiles that last longer than this.
    static constexpr auto BAR_AFTER = std::chrono::seconds(1);

    // Keeps references to the topology and the transfers, not copies, so the caller has to keep
    // both alive until run() has returned. The options are a copy, because the hooks set below
    // belong to this one compile.
    WatchedCompile(const Topology& topology, std::span<const Transfer> transfers, CompileOptions options)
        : topology_(topology), transfers_(transfers), options_(options) {
        // The options now hold the addresses of this object and of its cancel flag, so the object
        // must stay where it is while the compile runs. Its mutex and atomic members already rule
        // out copying and moving.
        options_.cancel = &cancel_;
        options_.progress = &WatchedCompile::heard;
        options_.progress_context = this;
        // Reports come about as often as run() looks for them. A shorter interval would mostly
        // overwrite reports that nobody has read.
        options_.progress_interval = LOOK_EVERY;
    }

    // Runs the compile; `listener` is a callable, None (a tqdm bar for a long compile when
    // tqdm is there) or False (nothing). Raises what Python raised while it ran
    // (KeyboardInterrupt) once the compile has stopped.
    std::expected<CompiledExchange, CompileError> run(const py::object& listener) {
        // Taken before the worker starts, so BAR_AFTER counts from the beginning of the compile
        // and not from its first progress report.
        const auto start = std::chrono::steady_clock::now();
        // The worker runs without the GIL and must touch no Python object. It leaves its outcome
        // in result_ or failure_ and then sets done_, in that order, because the calling thread
        // goes on to use the outcome once it has seen done_.
        std::thread worker([this] {
            try {
                result_.emplace(compile_exchange(topology_, transfers_, options_));
            } catch (...) {
                // An exception that left the thread's function would end the whole process, so it
                // is stored here and thrown again on the calling thread.
                failure_ = std::current_exception();
            }
            // Setting the flag under the mutex keeps it from falling between the waiter's test of
            // done_ and its going to sleep, where the notification would be lost and the waiter
            // would sleep out its full interval.
            const std::scoped_lock lock(mutex_);
            done_ = true;
            changed_.notify_all();
        });
        // The first Python error seen while the compile runs. It is kept instead of thrown at
        // once, since leaving this function with the worker still running would destroy a joinable
        // std::thread, which ends the process, along with members the worker uses.
        std::optional<py::error_already_set> raised;
        py::object bar = py::none();  // a tqdm bar once shown; False when there is no tqdm
        // Each turn waits at most LOOK_EVERY, then looks at signals and then at progress. The turn
        // in which done_ is first seen still runs to its end, so a last report that arrived just
        // before the compile finished is delivered too.
        for (bool finished = false; !finished;) {
            {
                // The order of these two matters. Locals are destroyed in reverse, so the mutex is
                // unlocked before the GIL is taken back; this thread therefore never waits for the
                // GIL while holding the mutex that heard() needs. Releasing the GIL also lets
                // other Python threads run during the wait.
                const py::gil_scoped_release release;
                std::unique_lock lock(mutex_);
                // The predicate makes a spurious wake-up harmless, and returns at once when the
                // worker was done before the wait began. The timeout is what gives the loop its
                // regular look at signals.
                changed_.wait_for(lock, LOOK_EVERY, [this] { return done_; });
                finished = done_;
            }
            // Python's own handler for Ctrl-C just sets a flag; this call runs the pending
            // handlers and returns nonzero when one raised. Python runs them on its main thread
            // alone, so a compile called from another thread is not interrupted this way. After a
            // first error the check is skipped, so that error stays the one reported.
            if (!raised && PyErr_CheckSignals() != 0) {
                raised.emplace();  // the KeyboardInterrupt, raised once the compile has stopped
                cancel_.store(true);
            }
            // Silence is the False object itself, compared by identity. A value that merely equals
            // it, such as 0, would go on to tell() and be called as a listener.
            if (!raised && !listener.is(py::bool_(false))) {
                try {
                    tell(listener, bar, start);
                } catch (py::error_already_set& error) {
                    // An error from the listener or the bar ends the compile just as Ctrl-C does.
                    // The listener is not called again after that: the loop only waits for the
                    // search to notice the cancel flag.
                    raised.emplace(std::move(error));
                    cancel_.store(true);
                }
            }
        }
        // At this point done_ has been seen, so the worker is at most a few steps from its end and
        // needs no GIL for them; joining with the GIL held cannot block on it.
        worker.join();
        // Closed before anything is thrown below, so the bar leaves the screen whether the compile
        // succeeded, was refused or was interrupted.
        if (!bar.is_none() && !bar.is(py::bool_(false))) {
            bar.attr("close")();
        }
        // A Python error comes before the compile's own outcome. Even if the search finished in
        // the same moment with a good result, a caller who pressed Ctrl-C gets the
        // KeyboardInterrupt and the result is dropped.
        if (raised) {
            throw std::move(*raised);
        }
        // For C++ exceptions out of the compiler, such as running out of memory. A request the
        // compiler refuses is no exception: it travels in the returned expected as a CompileError.
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        if (!result_) {
            // The worker stores its result or the exception that ended it: never reached.
            throw std::logic_error("the compile ended without a result");
        }
        return std::move(*result_);
    }

private:
    // Static because the options take a plain function with a context pointer, which is this
    // object. It is called from the compile, without the GIL, so it may only copy the report. A
    // report not yet collected is overwritten, so Python sees the latest state and not each step.
    static void heard(void* context, const CompileProgress& progress) {
        auto* self = static_cast<WatchedCompile*>(context);
        const std::scoped_lock lock(self->mutex_);
        self->progress_ = progress;
    }

    // The latest progress to the listener, or to the bar once the compile has lasted.
    void tell(const py::object& listener, py::object& bar, std::chrono::steady_clock::time_point start) {
        // The report is moved out under the lock and used after the lock is gone. Calling Python
        // with the mutex held would make the search wait in heard() for as long as a slow listener
        // takes.
        std::optional<CompileProgress> progress;
        {
            const std::scoped_lock lock(mutex_);
            // Leaving nullopt behind means a report is handed on at most once. When nothing new
            // has come since the last look, the listener is not called with old numbers.
            progress = std::exchange(progress_, std::nullopt);
        }
        if (!progress) {
            return;
        }
        if (!listener.is_none()) {
            // The listener gets its own Python copy of the report, so it may keep it after this
            // local is gone. An exception it raises passes through to run().
            listener(*progress);
            return;
        }
        if (bar.is_none()) {
            // Reports from the first second are simply dropped, so a short compile neither imports
            // tqdm nor flashes a bar. The bar appears with the first report after that, which
            // already carries the full count.
            if (std::chrono::steady_clock::now() - start < BAR_AFTER) {
                return;
            }
            // Tried once per compile: `bar` is afterwards either the bar or False, and neither is
            // None, so the import is not repeated at each report.
            try {
                bar = py::module_::import("tqdm.auto")
                          .attr("tqdm")(py::arg("total") = progress->budget, py::arg("unit") = " placements",
                                        py::arg("unit_scale") = true, py::arg("desc") = "compiling",
                                        py::arg("leave") = false);
            } catch (py::error_already_set& error) {
                // Only a failed import means that there is no bar. Any other error, such as one
                // raised while tqdm sets itself up, goes to run(), which stops the compile and
                // raises it.
                if (!error.matches(PyExc_ImportError)) {
                    throw;
                }
                bar = py::bool_(false);  // no tqdm: no bar
            }
        }
        if (bar.is(py::bool_(false))) {
            return;
        }
        // The report holds a running total and not a step, so `n` is assigned directly. It is
        // capped at the budget to keep the bar from passing its end: 1,050 placements of a budget
        // of 1,000 show as 1,000.
        bar.attr("n") = std::min(progress->placements, progress->budget);
        // Besides setting the text, set_postfix_str redraws the bar by default, which also brings
        // the `n` assigned above onto the screen. Hence it comes second.
        bar.attr("set_postfix_str")("horizon " + std::to_string(progress->horizon) + ", bound " +
                                    std::to_string(progress->certified_bound));
    }

    const Topology& topology_;
    // Borrowed like the topology: the request's vector must neither change nor be freed while the
    // worker runs.
    std::span<const Transfer> transfers_;
    CompileOptions options_;
    // Atomic because the calling thread sets it while the compile reads it, without the mutex. It
    // goes from false to true at most once, so one object serves one run.
    std::atomic<bool> cancel_{false};
    // Guards done_ and progress_, the two members both threads use while the compile runs. result_
    // and failure_ need no lock: the worker writes them before done_, and the calling thread reads
    // them after the join.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::optional<CompileProgress> progress_;
    // Two layers: the optional is empty until the worker has stored an outcome, and the expected
    // inside it is either the exchange or the compiler's refusal.
    std::optional<std::expected<CompiledExchange, CompileError>> result_;
    std::exception_ptr failure_;
};

// The words as `vandrel decode` and `vandrel compile --programs` list them, by the tool's
// own listing code.
std::string listing(std::span<const U32> words) {
    std::ostringstream text;
    tool::write_listing(text, tool::list_words(words));
    return std::move(text).str();
}

// Shared by TileProgram's str() and CompiledExchange.listing so that both show the same heading,
// for example "tile 3 (physical 17)". It brings its own newline.
std::string program_heading(const TileProgram& p) {
    return "tile " + std::to_string(p.logical) + " (physical " + std::to_string(p.physical) + ")\n";
}

// Takes optionals of any integer type, so one helper serves all the optional fields of Violation.
// Both arms are spelled as py::object because the conditional needs one common type. A present 0
// is returned as 0, not None, since the test asks for presence and not for the value.
py::object optional_int(const auto& value) { return value ? py::object(py::int_(*value)) : py::object(py::none()); }

// Shared by the method CompiledExchange.statistics and the module function exchange_statistics, so
// the two cannot differ in result or in error. A mismatch between exchange and request arrives as
// a Violation and leaves as a ValueError with the Violation's text. The GIL stays held throughout.
ExchangeStatistics statistics_or_raise(const Topology& topology, TransfersArg transfers,
                                       const CompiledExchange& compiled) {
    const TransfersArgument request(transfers);
    std::expected<ExchangeStatistics, Violation> statistics = exchange_statistics(topology, request.get(), compiled);
    if (!statistics) {
        PyErr_SetString(PyExc_ValueError,
                        ("the exchange does not fit the request: " + to_string(statistics.error())).c_str());
        throw py::error_already_set();
    }
    return std::move(*statistics);
}

}  // namespace

// Registers the types first and then the functions. The functions that take transfers follow one
// pattern: convert the arguments with the GIL held, run the C++ call on the converted data, then
// return the value or turn the error half of the expected into a Python exception. verify_exchange
// differs in its last step, since a Violation is its answer and is returned.
void bind_compile(py::module_& m) {
    py::class_<Receive>(m, "Receive",
                        "One receiver of a transfer: a logical tile and the byte address the words land at.")
        .def(py::init([](Int tile, Int address) {
                 // The same checked conversions as in the setters below, so a Receive cannot be
                 // given a value by assignment that its constructor would refuse. A new field
                 // needs the check in both places.
                 return Receive{integer<U16>(tile, "tile"), integer<U32>(address, "address")};
             }),
             py::arg("tile"), py::arg("address"))
        .def_property(
            "tile", [](const Receive& r) { return r.tile; },
            [](Receive& r, Int v) { r.tile = integer<U16>(v, "tile"); }, "The logical tile that receives.")
        .def_property(
            "address", [](const Receive& r) { return r.address; },
            [](Receive& r, Int v) { r.address = integer<U32>(v, "address"); },
            "The byte address in the receiver's memory the first word lands at.")
        .def("__repr__", &receive_repr)
        .def(py::self == py::self)
        .def(py::self != py::self);

    py::class_<Transfer>(m, "Transfer",
                         "One transfer of an exchange, with the fields of a pattern file: sender, count, send_address, "
                         "receivers and after (indices of earlier transfers that must end before this one sends).")
        .def(py::init([](Int sender, Int count, Int send_address, ReceivesArg receivers, AfterArg after) {
                 // The braces evaluate from left to right, so with several bad arguments the first
                 // in the signature is named. The error paths start at the argument, such as
                 // "receivers[0].tile", since there is no enclosing list here.
                 return Transfer{integer<U16>(sender, "sender"), integer<U32>(count, "count"),
                                 integer<U32>(send_address, "send_address"), to_receives(receivers, "receivers"),
                                 to_after(after, "after")};
             }),
             py::arg("sender"), py::arg("count"), py::arg("send_address"), py::arg("receivers"),
             py::arg("after") = py::none())
        .def_property(
            "sender", [](const Transfer& t) { return t.sender; },
            [](Transfer& t, Int v) { t.sender = integer<U16>(v, "sender"); }, "The logical tile that sends.")
        .def_property(
            "count", [](const Transfer& t) { return t.count; },
            [](Transfer& t, Int v) { t.count = integer<U32>(v, "count"); }, "Words moved: 1..4148.")
        .def_property(
            "send_address", [](const Transfer& t) { return t.send_address; },
            [](Transfer& t, Int v) { t.send_address = integer<U32>(v, "send_address"); },
            "The byte address in the sender's memory of the first word.")
        .def_property(
            "receivers", [](const Transfer& t) { return t.receivers; },
            [](Transfer& t, ReceivesArg v) { t.receivers = to_receives(v, "receivers"); },
            "A copy of the receivers (assign a new list to change them).")
        .def_property(
            "after", [](const Transfer& t) { return t.after; },
            [](Transfer& t, AfterArg v) { t.after = to_after(v, "after"); },
            "A copy of the indices (assign a new list to change them).")
        .def("__repr__", &transfer_repr)
        .def(py::self == py::self)
        .def(py::self != py::self);

    py::class_<TransferList>(m, "TransferList",
                             "Transfers converted once into the compiler's own form. Immutable: compiles read it "
                             "without the GIL. Passing one to compile_exchange costs no conversion.")
        .def(py::init([](TransfersArg transfers) { return TransferList(to_transfers(transfers)); }),
             py::arg("transfers"), "From Transfer objects, dicts or any objects with the same fields.")
        .def("__len__", [](const TransferList& l) { return l.get().size(); })
        .def(
            "__iter__",
            [](const TransferList& l) {
                // copies: the list itself never changes
                return py::make_iterator<py::return_value_policy::copy>(l.get().begin(), l.get().end());
            },
            py::keep_alive<0, 1>())
        .def("__getitem__",
             [](const TransferList& l, Int index) {
                 // The range is one wider than the valid indices at each end, so a near miss ends
                 // in the IndexError below. With 3 transfers, -1 becomes 2 and is returned, while
                 // 3 stays 3 and -4 becomes -1, and both are refused. Signed 64-bit arithmetic is
                 // what lets the negative values work.
                 const auto size = static_cast<std::int64_t>(l.get().size());
                 std::int64_t i = checked_integer(index, "index", -size - 1, size);
                 if (i < 0) {
                     i += size;
                 }
                 if (i < 0 || i >= size) {
                     throw py::index_error("transfer index out of range");
                 }
                 // Returned by value: Python gets a copy, and assigning to its fields leaves the
                 // list unchanged. The promise that a TransferList never changes, on which reading
                 // it without the GIL rests, depends on this.
                 return l.get()[static_cast<std::size_t>(i)];
             })
        .def("__eq__",
             [](const TransferList& a, const py::object& b) {
                 // A value of another type, even a list with equal transfers, compares unequal
                 // instead of raising. Python derives `!=` from this by inverting it, so no __ne__
                 // is defined.
                 return py::isinstance<TransferList>(b) && a.get() == b.cast<const TransferList&>().get();
             })
        .def(
            "__add__",
            [](const py::object& self, const py::object& other) -> py::object {
                // Returning NotImplemented, not raising, is how Python learns to try the other
                // operand's own __radd__ and to raise its usual TypeError when that fails as well.
                if (!joins(other)) {
                    return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                }
                return py::cast(joined(py::make_tuple(self, other)));
            },
            py::arg("other"),
            "Both as one TransferList, this one's transfers first: the after entries of `other` (a TransferList "
            "or transfers) are renumbered to name its own transfers still, as patterns.join does.")
        .def(
            "__radd__",
            [](const py::object& self, const py::object& other) -> py::object {
                if (!joins(other)) {
                    return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                }
                // The arguments change places compared with __add__: `other` stood on the left of
                // the `+`, so its transfers come first and this list's `after` indices are the
                // ones that shift. `[a, b] + prepared` moves an index 0 in `prepared` to 2.
                return py::cast(joined(py::make_tuple(other, self)));
            },
            py::arg("other"),
            "`other` (transfers, such as a list) then this TransferList, as one: this one's after entries are "
            "renumbered to name its own transfers still, as patterns.join does.")
        .def("__repr__",
             [](const TransferList& l) { return "TransferList(" + std::to_string(l.get().size()) + " transfers)"; });

    py::class_<TileProgram>(m, "TileProgram", "One tile's compiled program.")
        .def(py::init([](Int logical, Int physical, WordsArg words) {
                 // `given` has to stay alive while its span is copied. The program then owns its
                 // words, so later changes to the caller's array do not reach it.
                 const Words given(words, "words");
                 return TileProgram{integer<U16>(logical, "logical"), integer<U16>(physical, "physical"),
                                    std::vector<U32>(given.span().begin(), given.span().end())};
             }),
             py::arg("logical"), py::arg("physical"), py::arg("words"))
        .def_readonly("logical", &TileProgram::logical, "The logical tile that runs the program.")
        .def_readonly("physical", &TileProgram::physical, "Its physical tile.")
        .def_property_readonly(
            "words", [](const py::object& self) { return view_array(self.cast<const TileProgram&>().words, self); },
            "The program's words (read-only uint32 array over the program's own buffer).")
        .def(
            "listing", [](const TileProgram& p) { return listing(p.words); },
            "The words listed as `vandrel decode` lists them: a heading line, then per word its index, the word in "
            "hexadecimal, the cycles it starts and ends at on the tile's event timeline, and its instruction "
            "(every line ends in a newline).")
        .def(
            "__str__",
            [](const TileProgram& p) {
                // The listing ends in a newline, and print() would add another, so the last one is
                // taken off. The heading is never empty, so there is always a character to remove.
                std::string text = program_heading(p) + listing(p.words);
                text.pop_back();
                return text;
            },
            "'tile L (physical P)' and the listing, as `vandrel compile --programs` shows each program.")
        .def("__repr__",
             [](const TileProgram& p) {
                 return "TileProgram(logical=" + std::to_string(p.logical) +
                        ", physical=" + std::to_string(p.physical) + ", words=" + hex_words(p.words) + ")";
             })
        .def(py::self == py::self)
        .def(py::self != py::self);

    py::class_<TileStatistics>(m, "TileStatistics",
                               "How one tile spends the exchange: busy in the spans its roles hold (a sender from "
                               "the cycle before its send word to its row's end, a receiver from its receive cycle "
                               "to its row's end), idle in the rest of the cycles up to the horizon.")
        .def_readonly("logical", &TileStatistics::logical, "The tile's logical number.")
        .def_readonly("physical", &TileStatistics::physical, "The tile's physical number.")
        .def_readonly("sends", &TileStatistics::sends, "The transfers it sends.")
        .def_readonly("receives", &TileStatistics::receives, "The transfers it receives.")
        .def_readonly("sending", &TileStatistics::sending, "Cycles held by its sender spans.")
        .def_readonly("receiving", &TileStatistics::receiving, "Cycles held by its receiver spans.")
        .def_readonly("busy", &TileStatistics::busy, "Cycles held by any span (overlaps counted once).")
        .def_readonly("idle", &TileStatistics::idle, "horizon - busy.")
        .def_readonly("share", &TileStatistics::share, "busy / horizon (0 for an empty exchange).")
        .def("__repr__",
             [](const TileStatistics& t) {
                 // The share goes through Python's own repr, which gives the shortest text that
                 // reads back as the same number: 0.25 and not the 0.250000 of std::to_string.
                 return "TileStatistics(logical=" + std::to_string(t.logical) +
                        ", physical=" + std::to_string(t.physical) + ", busy=" + std::to_string(t.busy) +
                        ", idle=" + std::to_string(t.idle) +
                        ", share=" + py::repr(py::float_(t.share)).cast<std::string>() + ")";
             })
        .def(py::self == py::self)
        .def(py::self != py::self);

    py::class_<ExchangeStatistics>(m, "ExchangeStatistics",
                                   "A compiled exchange in numbers: every tile's statistics, the busiest tile, and "
                                   "the horizon against both bounds (the numbers the vandrel tool prints).")
        .def_readonly("horizon", &ExchangeStatistics::horizon, "The exchange's horizon: the cycle at which it ends.")
        .def_readonly("lower_bound", &ExchangeStatistics::lower_bound, "The exchange's simple lower bound.")
        .def_readonly("strong_lower_bound", &ExchangeStatistics::strong_lower_bound,
                      "The exchange's stronger lower bound.")
        .def_readonly("tiles", &ExchangeStatistics::tiles, "One TileStatistics per program, in logical order.")
        .def_property_readonly(
            "busiest",
            [](const ExchangeStatistics& s) {
                // `busiest` is an index into `tiles` and not a tile number. An index at or past
                // the end stands for "none", so an exchange without tiles gives None, and the
                // bounds test has to come before the access.
                return s.busiest < s.tiles.size() ? py::cast(s.tiles[s.busiest]) : py::object(py::none());
            },
            "The busiest tile (most busy cycles, the lowest logical number among equals), or None when no tile "
            "takes part.")
        .def_readonly("over_lower_bound", &ExchangeStatistics::over_lower_bound, "horizon / lower_bound.")
        .def_readonly("over_strong_lower_bound", &ExchangeStatistics::over_strong_lower_bound,
                      "horizon / strong_lower_bound.")
        .def("__repr__",
             [](const ExchangeStatistics& s) {
                 std::string text = "ExchangeStatistics(horizon=" + std::to_string(s.horizon) +
                                    ", tiles=" + std::to_string(s.tiles.size());
                 if (s.busiest < s.tiles.size()) {
                     // Prints the logical number of the busiest tile, not its index. The two can
                     // differ, since `tiles` has entries only for tiles that have a program.
                     text += ", busiest=" + std::to_string(s.tiles[s.busiest].logical) +
                             ", busy=" + std::to_string(s.tiles[s.busiest].busy);
                 }
                 return text + ")";
             })
        .def(py::self == py::self)
        .def(py::self != py::self);

    // A dict per instance: compile_exchange leaves the request on its result for the pictures,
    // and the library version that compiled it (set_compiled_version).
    py::class_<CompileProgress>(m, "CompileProgress", "How far a compile's search has come.")
        .def_readonly("placements", &CompileProgress::placements, "Placements the search has made so far.")
        .def_readonly("budget", &CompileProgress::budget, "The placements its effort allows.")
        .def_readonly("horizon", &CompileProgress::horizon, "The shortest schedule's horizon so far.")
        .def_readonly("certified_bound", &CompileProgress::certified_bound,
                      "What the compile certifies so far: no schedule is shorter.")
        .def("__repr__", [](const CompileProgress& p) {
            return "CompileProgress(placements=" + std::to_string(p.placements) +
                   ", budget=" + std::to_string(p.budget) + ", horizon=" + std::to_string(p.horizon) +
                   ", certified_bound=" + std::to_string(p.certified_bound) + ")";
        });

    py::class_<CompiledExchange>(m, "CompiledExchange", py::dynamic_attr(),
                                 "A compiled exchange: the common horizon, the lower bound, each transfer's send "
                                 "cycle and one program per tile that takes part, in logical order. One that "
                                 "compile_exchange returned draws itself (svg, save_svg, and in a notebook).")
        .def(py::init([](Int horizon, Int lower_bound, WordsArg send_cycles, const std::vector<TileProgram>& programs,
                         Int strong_lower_bound, const std::optional<Int>& certified_bound, Int effort,
                         const std::string& stop) {
                 // Builds an exchange from plain values without comparing them with each other:
                 // whether the cycles, programs and bounds agree is for verify_exchange to find
                 // out. The cycles are copied, so the caller's array stays independent.
                 const Words cycles(send_cycles, "send_cycles");
                 CompiledExchange made{integer<U32>(horizon, "horizon"), integer<U32>(lower_bound, "lower_bound"),
                                       std::vector<U32>(cycles.span().begin(), cycles.span().end()), programs,
                                       integer<U32>(strong_lower_bound, "strong_lower_bound")};
                 // Without a claim of its own, the exchange claims just the strong bound:
                 // strong_lower_bound=90 and no certified_bound gives 90. When both are left out
                 // the bound is 0, which claims nothing.
                 made.certified_bound =
                     certified_bound ? integer<U32>(*certified_bound, "certified_bound") : made.strong_lower_bound;
                 made.effort = integer<U32>(effort, "effort");
                 made.stop = stop_of(stop);
                 return made;
             }),
             py::arg("horizon"), py::arg("lower_bound"), py::arg("send_cycles"), py::arg("programs"),
             py::arg("strong_lower_bound") = 0, py::arg("certified_bound") = py::none(), py::arg("effort") = 0,
             py::arg("stop") = "no search",
             "A compiled exchange from anywhere, to check with verify_exchange (certified_bound: the strong bound "
             "when left out).")
        .def_property_readonly(
            "version",
            [](const py::object& self) {
                // An empty text stands for "not known" on the C++ side and is shown to Python as
                // None, so callers can test for it without knowing that convention.
                const std::string version = compiled_version(self);
                return version.empty() ? py::object(py::none()) : py::object(py::str(version));
            },
            "The version of vandrel that compiled it ('major.minor.patch'), as its file records it; None when "
            "not known.")
        .def_readonly("horizon", &CompiledExchange::horizon, "The cycle every program ends at: the schedule's length.")
        .def_readonly("lower_bound", &CompiledExchange::lower_bound,
                      "No schedule ends earlier: per tile, its earliest begin plus all it holds.")
        .def_readonly("strong_lower_bound", &CompiledExchange::strong_lower_bound,
                      "No schedule ends earlier, counting the orderings between transfers and that a tile runs one "
                      "role at a time (never below lower_bound).")
        .def_readonly("certified_bound", &CompiledExchange::certified_bound,
                      "No schedule ends earlier: the strong bound, raised by what the search proved; horizon / "
                      "certified_bound is the most the schedule can be above the shortest there is.")
        .def_readonly("effort", &CompiledExchange::effort, "The effort the exchange was compiled at.")
        .def_property_readonly(
            "stop", [](const CompiledExchange& c) { return std::string(to_string(c.stop)); },
            "Why the search ended: 'no search', 'bound met', 'budget spent', 'nothing to try', 'stopped' or "
            "'time limit'.")
        .def_property_readonly(
            "proven_optimal", [](const CompiledExchange& c) { return c.proven_optimal(); },
            "Whether the schedule is the shortest there is: the horizon meets the certified bound.")
        .def_property_readonly(
            "send_cycles",
            [](const py::object& self) { return view_array(self.cast<const CompiledExchange&>().send_cycles, self); },
            "Each transfer's send cycle, in request order (read-only uint32 array).")
        .def_property_readonly(
            "programs",
            [](const py::object& self) {
                // A new list at each access, so appending to it does not change the exchange. Its
                // elements are not copies: they point into the exchange's vector of programs,
                // which must keep its place and size while they exist.
                py::list programs;
                for (const TileProgram& program : self.cast<const CompiledExchange&>().programs) {
                    // each program refers into the exchange and keeps it alive
                    programs.append(py::cast(&program, py::return_value_policy::reference_internal, self));
                }
                return programs;
            },
            "The programs, in logical order; their words share the exchange's buffers.")
        .def(
            "statistics",
            [](const CompiledExchange& compiled, const Topology& topology, TransfersArg transfers) {
                return statistics_or_raise(topology, transfers, compiled);
            },
            py::arg("topology"), py::arg("transfers"),
            "Each tile's busy and idle cycles and busy share, the busiest tile and the horizon against both bounds, "
            "for the request `transfers` this exchange was compiled from. Costs about as much as planning every "
            "transfer once. ValueError when the exchange does not fit the request.")
        .def(
            "listing",
            [](const CompiledExchange& c) {
                // Each program's listing already ends in a newline, so one more before the next
                // heading makes the blank line between them. The empty text marks the first
                // program, and an exchange without programs gives an empty string.
                std::string text;
                for (const TileProgram& program : c.programs) {
                    text.append(text.empty() ? "" : "\n")
                        .append(program_heading(program))
                        .append(listing(program.words));
                }
                return text;
            },
            "Every program in logical order, each as 'tile L (physical P)' and its listing (see "
            "TileProgram.listing), a blank line between two: what `vandrel compile --programs` prints after its "
            "summary.")
        .def("__repr__",
             [](const CompiledExchange& c) {
                 // The number of transfers is taken from send_cycles, which holds one entry per
                 // transfer of the request; the exchange itself does not store the transfers.
                 return "CompiledExchange(horizon=" + std::to_string(c.horizon) +
                        ", lower_bound=" + std::to_string(c.lower_bound) +
                        ", strong_lower_bound=" + std::to_string(c.strong_lower_bound) +
                        ", transfers=" + std::to_string(c.send_cycles.size()) +
                        ", programs=" + std::to_string(c.programs.size()) + ")";
             })
        .def(py::self == py::self)
        .def(py::self != py::self);

    // The range is half-open, so a span holds end - begin cycles. A sender's span with begin -1
    // and end 5 holds 6 cycles, and for a transfer placed at offset 10 these are cycles 9 to 14 of
    // the tile's timeline.
    py::class_<RoleSpan>(m, "RoleSpan",
                         "The cycles of one tile's timeline that one role of a transfer holds, relative to the "
                         "transfer's schedule offset: begin .. end - 1.")
        .def_readonly("tile", &RoleSpan::tile, "The logical tile.")
        .def_readonly("begin", &RoleSpan::begin, "The first cycle held (a sender's may be -1).")
        .def_readonly("end", &RoleSpan::end, "One past the last cycle held: the row's event horizon.")
        .def("__repr__",
             [](const RoleSpan& r) {
                 return "RoleSpan(tile=" + std::to_string(r.tile) + ", begin=" + std::to_string(r.begin) +
                        ", end=" + std::to_string(r.end) + ")";
             })
        .def(py::self == py::self)
        .def(py::self != py::self);

    // `rows` and `spans` run in parallel, sender first: a transfer with two receivers has three of
    // each, and spans[2] belongs to its second receiver.
    py::class_<TimedTransfer>(m, "TimedTransfer",
                              "One transfer planned at offset 0 with its addresses patched, and the span each of its "
                              "rows holds: what the compiler places.")
        .def_readonly("rows", &TimedTransfer::rows, "The sender's row and one per receiver, addresses patched.")
        .def_readonly("send_start", &TimedTransfer::send_start, "The cycle at which the send word begins.")
        .def_readonly("rows_end", &TimedTransfer::rows_end, "The latest end of its rows.")
        .def_readonly("spans", &TimedTransfer::spans, "The sender's span, then each receiver's in request order.")
        .def("__repr__",
             [](const TimedTransfer& t) {
                 return "TimedTransfer(send_start=" + std::to_string(t.send_start) +
                        ", rows_end=" + std::to_string(t.rows_end) + ", spans=" + std::to_string(t.spans.size()) + ")";
             })
        .def(py::self == py::self)
        .def(py::self != py::self);

    // The fields that do not apply to the broken rule are None, so a caller should test them
    // before use. str() and repr() give the same full sentence, which makes a failed check
    // readable at the prompt as well as in a message.
    py::class_<Violation>(m, "Violation", "The first rule a compiled exchange breaks, where, and what was expected.")
        .def_property_readonly(
            "rule", [](const Violation& v) { return std::string(v.rule); },
            "Which rule: a fixed text such as 'send word'.")
        .def_property_readonly(
            "transfer", [](const Violation& v) { return optional_int(v.transfer); }, "The transfer concerned, or None.")
        .def_property_readonly(
            "tile", [](const Violation& v) { return optional_int(v.tile); }, "The logical tile concerned, or None.")
        .def_property_readonly(
            "cycle", [](const Violation& v) { return optional_int(v.cycle); }, "The event cycle on that tile, or None.")
        .def_property_readonly(
            "index", [](const Violation& v) { return optional_int(v.index); },
            "The word's index in the tile's program, or None.")
        .def_property_readonly(
            "found", [](const Violation& v) { return optional_int(v.found); }, "The word (or number) found, or None.")
        .def_property_readonly(
            "expected", [](const Violation& v) { return optional_int(v.expected); },
            "The word (or number) expected, or None.")
        .def_property_readonly(
            "error",
            [](const Violation& v) { return v.error ? exchange_error_object(*v.error) : py::object(py::none()); },
            "The planner's refusal (an ExchangeError, not raised), or None.")
        .def("__str__", [](const Violation& v) { return to_string(v); })
        .def("__repr__", [](const Violation& v) { return to_string(v); })
        .def(py::self == py::self)
        .def(py::self != py::self);

    m.def(
        "compile_exchange",
        [](const Topology& topology, TransfersArg transfers, Int threads, bool improve, Int effort,
           const std::optional<double>& timeout, const py::object& progress) {
            // The converted request stays a local until the function returns. WatchedCompile, the
            // error path and the remembering of the request all refer to it, and the worker reads
            // it while the GIL is released.
            const TransfersArgument request(transfers);
            CompileOptions compile_options = options(threads, improve, effort);
            if (timeout) {
                // Written as a negated comparison so that NaN is refused as well, since any
                // comparison with NaN is false. The upper limit keeps the conversion to clock
                // ticks in range: 1e9 seconds are 1e18 nanoseconds, still below the 9.2e18 that a
                // signed 64-bit count can hold.
                if (!(*timeout >= 0.0) || *timeout > 1e9) {
                    throw py::value_error("timeout: " + std::to_string(*timeout) +
                                          " is not a number of seconds from 0 to 1e9");
                }
                // The clock starts here, after the transfers were converted, so a long conversion
                // from Python objects is not charged to the timeout.
                compile_options.deadline =
                    std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(*timeout));
            }
            // Must come after the deadline is set, because the constructor copies the options and
            // later changes to compile_options would not reach the compile.
            WatchedCompile watched(topology, request.get(), compile_options);
            std::expected<CompiledExchange, CompileError> result = watched.run(progress);
            if (!result) {
                raise(result.error(), request.get());
            }
            // Wraps the result together with the topology and the request so that the pictures can
            // be drawn from it later. The result is moved out here and must not be read below this
            // line.
            RememberingExchange compiled = remembering(std::move(*result), topology, request.list);
            // The version is attached only to exchanges compiled by this function; the Python
            // constructor of CompiledExchange does not set it.
            set_compiled_version(compiled.value, std::string(VERSION));
            return compiled;
        },
        py::arg("topology"), py::arg("transfers"), py::arg("threads") = 0, py::arg("improve") = true,
        py::arg("effort") = DEFAULT_EFFORT, py::arg("timeout") = py::none(), py::arg("progress") = py::none(),
        "Compile transfers (a TransferList, or a list of Transfer objects, dicts or objects with their fields) into "
        "one program per tile. Raises CompileError. The GIL is released while compiling.\n\n"
        "threads: threads to plan, check, search and emit on: 0 (the default) takes one per hardware thread the "
        "process may run on, 1 runs on the calling thread alone. The words never depend on it; more threads "
        "shorten planning, emission and the search (which places and ranks its first starts ahead on the other "
        "threads), while each placement pass runs on one thread, and a request of fewer than 2048 roles runs on "
        "one thread whatever this says.\n"
        "improve: True (the default) runs the improvement rounds that `effort` bounds. False keeps the first "
        "schedule found (each transfer at its earliest fit, busiest tiles first), as effort=0 does: the quickest "
        "compile, with the longest schedule.\n"
        "effort: how long the improvement searches for a shorter schedule, 0..MAX_EFFORT, counted in placements, "
        "not seconds. 0 keeps the first schedule. 1 (DEFAULT_EFFORT) places at most 64 times the request's roles "
        "(the sender and receivers of every transfer) plus 16,384, never more than 2,097,152, yet a small request "
        "as far as 262,144 placements, one of a few hundred roles as far as 524,288, and every request at least 2 "
        "times its roles. The search stops early where "
        "the schedule meets the certified bound (stop == 'bound met'). Each level above searches "
        "up to 8 times longer than the one below, and so may take up to 8 times the time. A level gives the same "
        "words on every run and on any number of threads, and a higher level never gives a longer schedule. "
        "OverflowError outside 0..MAX_EFFORT.\n"
        "timeout: seconds after which the search stops with the best schedule found so far (stop == 'time limit'); "
        "with a timeout the words depend on the machine and its load. Ctrl-C stops the search too and raises "
        "KeyboardInterrupt once it has stopped; planning, the first schedule and emission always run to their end.\n"
        "progress: None (the default) shows a tqdm progress bar (when tqdm is installed) for a compile that lasts "
        "longer than a second; False shows nothing; a callable is called with a CompileProgress about every 50 ms "
        "while the search runs, on the calling thread.");
    m.def(
        "exchange_statistics",
        [](const Topology& topology, TransfersArg transfers, const CompiledExchange& compiled) {
            return statistics_or_raise(topology, transfers, compiled);
        },
        py::arg("topology"), py::arg("transfers"), py::arg("compiled"),
        "The statistics of `compiled`, the exchange compiled from `transfers` (as compiled.statistics(topology, "
        "transfers)).");
    // Exported from the same constants that options() checks against, so Python code can read the
    // limits instead of repeating them.
    m.attr("DEFAULT_EFFORT") = DEFAULT_EFFORT;
    m.attr("MAX_EFFORT") = MAX_EFFORT;
    m.def(
        "time_transfer",
        [](const Topology& topology, TransfersArg transfers, Int index) {
            // Converts the whole list even though one transfer is timed, so timing many transfers
            // one by one is best done with a prepared TransferList. The GIL stays held, as the
            // work covers a single transfer.
            const TransfersArgument request(transfers);
            std::expected<TimedTransfer, CompileError> timed =
                time_transfer(topology, request.get(), integer<U32>(index, "index"));
            if (!timed) {
                raise(timed.error(), request.get());
            }
            return std::move(*timed);
        },
        py::arg("topology"), py::arg("transfers"), py::arg("index"),
        "Plan and patch transfer `index` of `transfers` and measure the span each of its rows holds, checked as "
        "compile_exchange checks it. Raises CompileError.");
    m.def(
        "verify_exchange",
        [](const Topology& topology, TransfersArg transfers, const CompiledExchange& compiled, Int threads) {
            const TransfersArgument request(transfers);
            // Built before the GIL is released, since reading `threads` needs it.
            const CompileOptions verify_options = options(threads, true);
            // Declared outside the inner block so that the outcome survives it: the checks run
            // without the GIL, while the Violation can be turned into a Python object only after
            // the block has taken the GIL back. Nothing here looks at signals, so unlike in a
            // compile Ctrl-C takes effect once the checks have returned.
            std::optional<std::expected<void, Violation>> result;
            {
                const py::gil_scoped_release release;
                result.emplace(verify_exchange(topology, request.get(), compiled, verify_options));
                // The bound is checked only for an exchange whose words have passed. That saves
                // the possible recompilation when the answer is already known, and makes the word
                // check's Violation the one reported when both would fail.
                if (*result) {
                    result.emplace(verify_certified_bound(topology, request.get(), compiled, verify_options));
                }
            }
            return *result ? py::object(py::none()) : py::cast(result->error());
        },
        py::arg("topology"), py::arg("transfers"), py::arg("compiled"), py::arg("threads") = 0,
        "Check a compiled exchange against its transfers from its words alone, then the certified bound it claims "
        "against what the compiler certifies for them at its effort (compiling them again where the claim is "
        "above the simple bound): None when sound, else the first Violation. The GIL is released while "
        "checking.\n\n"
        "threads: threads to check on, as in compile_exchange (0: one per hardware thread the process may run on); the "
        "verdict does not "
        "depend on it.");

    // For the benchmark that compares a compile called from Python with the same call made in C++.
    py::module_ bench = m.def_submodule("_bench", "Timing helpers of the Python benchmark.");
    // Takes a TransferList and nothing else, so that no conversion from Python objects can slip
    // into a call meant to measure C++ alone.
    bench.def(
        "compile_seconds",
        [](const Topology& topology, const TransferList& transfers, Int threads) {
            const CompileOptions compile_options = options(threads, true);
            // Released before the clock starts, so handing over the GIL is not part of the
            // measured time. The compile runs straight on this thread, without WatchedCompile, and
            // so has no progress, bar or Ctrl-C.
            const py::gil_scoped_release release;
            const auto start = std::chrono::steady_clock::now();
            const auto result = compile_exchange(topology, transfers.get(), compile_options);
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            // A refusal gives -1.0, which no measured time can be, as the steady clock never runs
            // backwards. The caller has to test for it before averaging. The result is a plain
            // double, so it needs no GIL until pybind11 converts it after the release has ended.
            return result ? elapsed.count() : -1.0;
        },
        py::arg("topology"), py::arg("transfers"), py::arg("threads") = 0,
        "Seconds one compile_exchange of `transfers` takes in C++ (-1 when refused).");
}

}  // namespace vandrel::python
