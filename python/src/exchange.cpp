// Tile mapping, route timing, the planners, row patches and the program builder.
#include <pybind11/operators.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "explain.hpp"
#include "vandrel/exchange.hpp"

namespace vandrel::python {

namespace {

using U16 = std::uint16_t;
using U32 = std::uint32_t;

// A builder that Python can finish once; afterwards every call refuses.
class Builder {
public:
    // Every path to the wrapped builder ends here, so a used-up one raises ValueError instead of
    // dereferencing an empty optional. The reference points inside builder_ and is dead once
    // finish() resets it, so callers use it at once and do not keep it.
    PlanProgramBuilder& get() {
        if (!builder_) {
            throw py::value_error("this PlanProgramBuilder is finished");
        }
        return *builder_;
    }
    // The binding converts the Python horizon before calling this, so an exception from that
    // conversion leaves the builder open. Once this body runs past get(), the builder is spent.
    std::vector<std::uint32_t> finish(std::uint32_t horizon) {
        // A second finish raises ValueError on this line, before anything is moved.
        PlanProgramBuilder& builder = get();
        // finish consumes the builder whether or not it succeeds
        Result<std::vector<std::uint32_t>> words = std::move(builder).finish(horizon);
        // The reset has to come before value_or_raise, which throws on failure. In the other order
        // a refused horizon would leave a moved-from builder that still reports finished() as
        // false and accepts more rows.
        builder_.reset();
        return value_or_raise(std::move(words));
    }
    [[nodiscard]] bool finished() const noexcept { return !builder_; }

private:
    // std::in_place constructs the inner builder together with the wrapper. A plain default
    // optional would start empty, and a new builder would already count as finished.
    std::optional<PlanProgramBuilder> builder_{std::in_place};
};

}  // namespace

void bind_exchange(py::module_& m) {
    m.attr("C600_TILE_COUNT") = C600_TILE_COUNT;
    m.attr("MAX_TRANSFER_WORDS") = MAX_TRANSFER_WORDS;
    m.def(
        "c600_logical_to_physical", [](Int t) { return c600_logical_to_physical(integer<U16>(t, "logical")); },
        py::arg("logical"),
        "The physical tile of a logical tile of the C600 table (unchecked: see Topology.physical).");

    // The getters take the Python object rather than a const Plan&, because view_array needs the
    // owner next to the row it exposes. Defining __eq__ without __hash__ also makes pybind11 mark
    // the class unhashable, so plans cannot serve as dict keys or set members.
    py::class_<Plan>(m, "Plan", "A point-to-point plan: the sender's and the receiver's 9-word rows.")
        .def_property_readonly(
            "sender", [](const py::object& self) { return view_array(self.cast<const Plan&>().sender, self); },
            "The sender's row (read-only uint32 array).")
        .def_property_readonly(
            "receiver", [](const py::object& self) { return view_array(self.cast<const Plan&>().receiver, self); },
            "The receiver's row, its patch index in slot 0 (see finalize_point_receiver).")
        .def("__repr__",
             [](const Plan& p) {
                 return "Plan(sender=" + hex_words(p.sender) + ", receiver=" + hex_words(p.receiver) + ")";
             })
        .def(py::self == py::self)
        .def(py::self != py::self);

    py::class_<MulticastPlan>(m, "MulticastPlan", "A multicast plan: the sender's row and one row per receiver.")
        .def_property_readonly(
            "sender", [](const py::object& self) { return view_array(self.cast<const MulticastPlan&>().sender, self); },
            "The sender's row (read-only uint32 array).")
        .def_property_readonly(
            "receivers",
            [](const py::object& self) {
                // A new list is built on each access, so appending to it or reordering it in
                // Python does not alter the plan.
                py::list rows;
                // The loop variable must stay a reference: the view points at the row's own
                // storage, and a copy would be destroyed at the end of each turn, leaving the
                // array on dead memory.
                for (const ExchangeRow& r : self.cast<const MulticastPlan&>().receivers) {
                    rows.append(view_array(r, self));
                }
                return rows;
            },
            "Each receiver's executable row, in the order given (read-only uint32 arrays).")
        .def("__repr__",
             [](const MulticastPlan& p) {
                 std::string text = "MulticastPlan(sender=" + hex_words(p.sender) + ", receivers=[";
                 for (std::size_t i = 0; i < p.receivers.size(); ++i) {
                     // The separator goes in front of each row but the first, so two rows print as
                     // [a, b] and an empty plan prints as [].
                     text.append(i == 0 ? "" : ", ").append(hex_words(p.receivers[i]));
                 }
                 return text + "])";
             })
        .def(py::self == py::self)
        .def(py::self != py::self);

    // No py::init is registered, so calling Topology() from Python raises TypeError and c600() is
    // the way to get one.
    py::class_<Topology>(m, "Topology",
                         "The processor's tiles: numbering and route timing. Make it with Topology.c600().")
        .def_static("c600", &Topology::c600, "The 1472-tile topology.")
        .def_property_readonly("tile_count", &Topology::tile_count, "Logical tiles: 1472.")
        .def(
            "physical",
            [](const Topology& t, Int logical) { return value_or_raise(t.physical(integer<U16>(logical, "logical"))); },
            py::arg("logical"), "The physical number of a logical tile; ExchangeError(Tile) past the table.")
        .def_property_readonly(
            "logical_to_physical",
            [](const py::object& self) {
                // Passing self as the array's base makes pybind11 wrap the existing table instead
                // of copying it, and holds the topology alive for as long as the array exists. The
                // single dimension steps by two bytes, one uint16 per logical tile.
                const auto table = self.cast<const Topology&>().logical_to_physical();
                // 16-bit numbers: a read-only uint16 array over the topology's own table
                py::array_t<std::uint16_t> array({table.size()}, {sizeof(std::uint16_t)}, table.data(), self);
                // pybind11 marks an array over a non-array base as writable, so without this line
                // Python could change the topology's const table through it.
                array.attr("setflags")(py::arg("write") = false);
                return array;
            },
            "The physical number of every logical tile, a read-only uint16 array.")
        .def(
            "point_to_point",
            [](const Topology& t, Int sender, Int receiver, Int count) {
                // The conversions are separate statements so that they run in signature order:
                // with a bad sender and a bad count, the sender is the one reported. The converted
                // values are kept because the error handler below needs them too.
                const auto from = integer<U16>(sender, "sender_logical");
                const auto to = integer<U16>(receiver, "receiver_logical");
                const auto words = integer<U32>(count, "count");
                // The handler receives the ExchangeError along with the converted arguments, so
                // the message can speak of the tiles and count the caller passed. The string
                // "count" is the Python name of the argument and must follow any renaming of
                // py::arg.
                return value_or_raise(t.point_to_point(from, to, words), [&](const ExchangeError& error) {
                    return tool::explain_point_to_point(error, from, to, words, "count");
                });
            },
            py::arg("sender_logical"), py::arg("receiver_logical"), py::arg("count"),
            "Plan a transfer of `count` words (1..4148) between two logical tiles.")
        .def(
            "multicast",
            [](const Topology& t, Int sender, TilesArg receivers, Int count, Int offset) {
                const auto from = integer<U16>(sender, "sender_logical");
                // Held in a named vector because both the planner and the error explanation read
                // it. Row i of the result's receivers belongs to entry i here.
                const std::vector<U16> receiver_tiles = integers<U16>(receivers, "receiver_logical");
                const auto words = integer<U32>(count, "count");
                // The offset is unsigned, so it can only delay a transfer; the default of 0 goes
                // through the same conversion as a given value.
                const auto late = integer<U32>(offset, "schedule_offset");
                return value_or_raise(t.multicast(from, receiver_tiles, words, late), [&](const ExchangeError& error) {
                    return tool::explain_multicast(error, from, receiver_tiles, words, late, "count",
                                                   "schedule_offset");
                });
            },
            py::arg("sender_logical"), py::arg("receiver_logical"), py::arg("count"), py::arg("schedule_offset") = 0,
            "Plan a transfer of `count` words from one logical tile to several, `schedule_offset` cycles late.")
        .def("__repr__",
             [](const Topology& t) { return "Topology(tile_count=" + std::to_string(t.tile_count()) + ")"; });

    // This function, direction and time_to_mux work on physical tiles, whereas point_to_point and
    // multicast take logical ones. A logical number converts to U32 just as well, so a mix-up is
    // not caught here; map the tile with Topology.physical first.
    m.def(
        "route_displacement",
        [](Int s, Int d) { return route_displacement(integer<U32>(s, "source"), integer<U32>(d, "destination")); },
        py::arg("source"), py::arg("destination"), "Signed route displacement between two physical tiles.");
    m.def(
        "direction", [](Int s, Int d) { return direction(integer<U32>(s, "source"), integer<U32>(d, "destination")); },
        py::arg("source"), py::arg("destination"), "Direction code of a send between two physical tiles.");
    m.def(
        "time_to_mux",
        [](Int s, Int d) { return time_to_mux(integer<U32>(s, "source"), integer<U32>(d, "destination")); },
        py::arg("source"), py::arg("destination"),
        "Cycles from the start of a send to the cycle the destination's multiplexer must select it (may be negative).");
    // check() raises for a failed result and the lambda returns nothing, so Python sees None on
    // success and must not test the return value for truth.
    m.def(
        "validate_count", [](Int c) { check(validate_count(integer<U32>(c, "count"))); }, py::arg("count"),
        "Raise ExchangeError(Count) unless 1 <= count <= 4148.");

    // Patches return the patched row; the argument is left as it was.
    m.def(
        "patch_sender_instruction",
        [](Int w, Int address) {
            return changed_word(w, "instruction", address, "byte_address", &patch_sender_instruction);
        },
        py::arg("instruction"), py::arg("byte_address"), "The send word with its address set.");
    // changed_row serves this patch, the receiver patch and offset_plan; each passes its C++
    // function and the Python name of the number, so the name string has to match the py::arg
    // below it.
    m.def(
        "patch_sender_address",
        [](WordsArg r, Int address) { return changed_row(r, address, "byte_address", &patch_sender_address); },
        py::arg("row"), py::arg("byte_address"), "A copy of the sender row with the address of the data sent.");
    m.def(
        "patch_receiver_address",
        [](WordsArg r, Int address) { return changed_row(r, address, "byte_address", &patch_receiver_address, true); },
        py::arg("row"), py::arg("byte_address"), "A copy of the receiver row with the address where the data lands.");
    // Assigning original back to slot index of the normalized words undoes the clearing, which is
    // why the two travel together.
    py::class_<NormalizedSend>(m, "NormalizedSend",
                               "Where normalize_sender_instruction found the send word, and that word.")
        .def_readonly("index", &NormalizedSend::index, "The slot of the send word in the row.")
        .def_readonly("original", &NormalizedSend::original, "The send word before its address was cleared.")
        .def("__repr__",
             [](const NormalizedSend& n) {
                 return "NormalizedSend(index=" + std::to_string(n.index) + ", original=" + hex(n.original) + ")";
             })
        .def(py::self == py::self)
        .def(py::self != py::self);
    m.def(
        "normalize_sender_instruction",
        [](WordsArg words) {
            const Words given(words, "row");
            // normalize_sender_instruction edits the vector it is given, so it works on this
            // private copy and the caller's row keeps its address.
            std::vector<std::uint32_t> copy(given.span().begin(), given.span().end());
            const std::optional<NormalizedSend> normalized = normalize_sender_instruction(copy);
            // The move of copy cannot disturb normalized, which holds its own index and word. The
            // None arm is wrapped in py::object because both arms of the conditional need a common
            // type.
            return py::make_tuple(owned_array(std::move(copy)),
                                  normalized ? py::cast(*normalized) : py::object(py::none()));
        },
        py::arg("row"),
        "(the words with the send word's address cleared, NormalizedSend or None when the row has no send word).");
    m.def(
        "finalize_point_receiver",
        [](WordsArg r, Int source) {
            // The source is a physical tile, although point_to_point was given logical ones, so
            // convert it first. This step is for Plan.receiver, whose slot 0 still holds a patch
            // index; the receiver rows of a MulticastPlan are already executable.
            return row_array(
                value_or_raise(finalize_point_receiver(row(r, "row"), integer<U16>(source, "source_physical"))));
        },
        py::arg("row"), py::arg("source_physical"), "The point-to-point receiver row made executable for its sender.");
    m.def(
        "offset_plan", [](WordsArg r, Int cycles) { return changed_row(r, cycles, "cycles", &offset_plan); },
        py::arg("row"), py::arg("cycles"), "A copy of the row started `cycles` later.");
    // The temporary Words lives until the end of the full expression, so its span stays valid
    // during the call. Keeping the span in a variable on its own would leave it dangling.
    m.def(
        "plan_event_cycles",
        [](WordsArg words) { return value_or_raise(plan_event_cycles(Words(words, "words").span())); },
        py::arg("words"), "The event horizon of a sequence of words.");

    // Python gets the Builder wrapper under the C++ builder's name, which adds the finished state
    // on top of it.
    py::class_<Builder>(m, "PlanProgramBuilder",
                        "Lays rows one after another on a tile's timeline; finish() closes it.")
        .def(py::init<>())
        .def(
            "append_scheduled_row", [](Builder& b, WordsArg r) { check(b.get().append_scheduled_row(row(r, "row"))); },
            py::arg("row"), "Append a row after everything appended so far.")
        .def(
            "append_scheduled_row_at",
            [](Builder& b, WordsArg r, Int offset) {
                // b.get() is evaluated before the arguments, so a finished builder raises its
                // ValueError even when the row or offset is bad as well.
                check(b.get().append_scheduled_row_at(row(r, "row"), integer<U32>(offset, "schedule_offset")));
            },
            py::arg("row"), py::arg("schedule_offset"), "Append a row at a schedule offset.")
        .def(
            "finish", [](Builder& b, Int horizon) { return owned_array(b.finish(integer<U32>(horizon, "horizon"))); },
            py::arg("horizon"),
            "The program, closed at `horizon`. The builder is used up: any later call raises ValueError.")
        .def_property_readonly(
            "words",
            [](Builder& b) {
                // Copied rather than viewed, unlike the rows of a plan: a later append may move
                // the builder's storage and finish() destroys it, either of which would leave a
                // view dangling.
                const auto words = b.get().words();
                return owned_array(std::vector<std::uint32_t>(words.begin(), words.end()));
            },
            "A copy of the words so far (the builder keeps growing its own).")
        .def_property_readonly(
            "event_cycles", [](Builder& b) { return b.get().event_cycles(); },
            "The event cycles the words so far take.")
        .def_property_readonly("finished", &Builder::finished, "True once finish() has taken the program.")
        .def("__eq__",
             [](Builder& a, const py::object& other) {
                 // A foreign type compares unequal instead of raising, which the cast below would
                 // do.
                 if (!py::isinstance<Builder>(other)) {
                     return false;
                 }
                 auto& b = other.cast<Builder&>();
                 // get() throws on a finished builder, so contents are compared only when both are
                 // open. Otherwise the state decides: two finished builders are equal whatever
                 // programs they produced, and an open one never equals a finished one.
                 return !a.finished() && !b.finished() ? a.get() == b.get() : a.finished() == b.finished();
             })
        .def("__repr__", [](Builder& b) {
            // Tested first so that printing a finished builder does not raise through get(). The
            // explicit std::string keeps both returns of the lambda the same type.
            if (b.finished()) {
                return std::string("PlanProgramBuilder(finished)");
            }
            return "PlanProgramBuilder(words=" + hex_words(b.get().words()) +
                   ", event_cycles=" + std::to_string(b.get().event_cycles()) + ")";
        });
}

}  // namespace vandrel::python
