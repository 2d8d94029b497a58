// The structured diagnostic-event facility: the planners hand it one debug event
// each; an application may install one process-wide receiver to see them.
#pragma once

#include "vandrel/standard.hpp"  // before anything that needs C++23

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string_view>
#include <variant>

namespace vandrel {

/// How important an event is, most important first. The library emits Debug events only.
enum class DiagnosticLevel : std::uint8_t { Error, Warn, Info, Debug, Trace };

/// A named field of an event: an unsigned integer or a list of tile numbers.
struct DiagnosticField {
    std::string_view name;                                              ///< the field's name
    std::variant<std::uint64_t, std::span<const std::uint16_t>> value;  ///< a number or a list of tiles
};

/// One event. Every view in it is valid only during the receiver call.
struct DiagnosticEvent {
    DiagnosticLevel level;                    ///< how important it is (the planners emit Debug)
    std::string_view target;                  ///< the emitting library: DIAGNOSTIC_TARGET
    std::string_view message;                 ///< what happened, a fixed text
    std::span<const DiagnosticField> fields;  ///< the values it concerns
};

/// A receiver: `receive(context, event)` is called synchronously, on the thread
/// that emits, possibly from several threads at once.
struct DiagnosticReceiver {
    void (*receive)(void* context, const DiagnosticEvent& event);  ///< called with `context` for each event
    void* context;                                                 ///< passed back to `receive` unchanged
};

/// Installs `receiver` process-wide, replacing any earlier one; null removes it.
/// The receiver object must stay alive, and unchanged, while it is installed and
/// until every call already delivered to it has returned. The library itself never
/// installs one, so by default every event is dropped.
void set_diagnostic_receiver(const DiagnosticReceiver* receiver) noexcept;
/// The receiver installed now, or null.
[[nodiscard]] const DiagnosticReceiver* diagnostic_receiver() noexcept;

/// The target that every event of the library carries.
inline constexpr std::string_view DIAGNOSTIC_TARGET = "vandrel";

/// `debug vandrel: assembled multicast exchange sender_logical=0 receiver_logical=[274, 1286] ...`
std::ostream& operator<<(std::ostream& out, const DiagnosticEvent& event);
/// `name=value`, a list as `[a, b, c]`.
std::ostream& operator<<(std::ostream& out, const DiagnosticField& field);
/// The level's name in lower case (`debug`); a value no enumerator names as `level(N)`.
std::ostream& operator<<(std::ostream& out, DiagnosticLevel level);

namespace detail {
extern std::atomic<const DiagnosticReceiver*> diagnostic_receiver_slot;

// With no receiver installed this costs one atomic load: the fields are built only
// when somebody listens.
template <class MakeFields>
void emit_debug(std::string_view message, MakeFields&& make_fields) {
    const DiagnosticReceiver* receiver = diagnostic_receiver_slot.load(std::memory_order_acquire);
    if (receiver == nullptr) {
        return;
    }
    const auto fields = make_fields();
    receiver->receive(receiver->context,
                      DiagnosticEvent{DiagnosticLevel::Debug, DIAGNOSTIC_TARGET, message, std::span{fields}});
}
}  // namespace detail

}  // namespace vandrel
