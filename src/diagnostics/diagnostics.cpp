/*
 * Keeps one diagnostic receiver pointer for the whole program and turns events into text. The
 * setter and getter share a single atomic slot, which starts out null. An event prints its level,
 * target and message, then its fields in order, each going through a variant visitor that picks
 * the form of the value.
 */
#include <ostream>

#include "../common/render.hpp"
#include "vandrel/diagnostics.hpp"

namespace vandrel {

namespace detail {
std::atomic<const DiagnosticReceiver*> diagnostic_receiver_slot{nullptr};
}  // namespace detail

void set_diagnostic_receiver(const DiagnosticReceiver* receiver) noexcept {
    // The release store pairs with the acquire load in the getter: a thread that sees the pointer
    // also sees what was written to the receiver before this call. Just the pointer is kept, so
    // the receiver must outlive its use.
    detail::diagnostic_receiver_slot.store(receiver, std::memory_order_release);
}

const DiagnosticReceiver* diagnostic_receiver() noexcept {
    return detail::diagnostic_receiver_slot.load(std::memory_order_acquire);
}

std::ostream& operator<<(std::ostream& out, DiagnosticLevel level) {
    switch (level) {
        case DiagnosticLevel::Error:
            return out << "error";
        case DiagnosticLevel::Warn:
            return out << "warn";
        case DiagnosticLevel::Info:
            return out << "info";
        case DiagnosticLevel::Debug:
            return out << "debug";
        case DiagnosticLevel::Trace:
            return out << "trace";
    }
    // Reached by a value outside the named levels, as a cast can make; 9 prints as level(9).
    return out << "level(" << static_cast<unsigned>(level) << ')';
}

namespace {
struct FieldValueWriter {
    std::ostream& out;
    void operator()(std::uint64_t number) const { out << number; }
    void operator()(std::span<const std::uint16_t> tiles) const {
        out << '[';
        // Empty before the first tile, so tiles 3 and 5 give [3, 5] and an empty span gives [].
        const char* separator = "";
        for (const std::uint16_t tile : tiles) {
            out << separator << tile;
            separator = ", ";
        }
        out << ']';
    }
};
}  // namespace

std::ostream& operator<<(std::ostream& out, const DiagnosticField& field) {
    const detail::DecimalScope decimal(out);
    out << field.name << '=';
    std::visit(FieldValueWriter{out}, field.value);
    return out;
}

std::ostream& operator<<(std::ostream& out, const DiagnosticEvent& event) {
    out << event.level << ' ' << event.target << ": " << event.message;
    for (const DiagnosticField& field : event.fields) {
        out << ' ' << field;
    }
    return out;
}

}  // namespace vandrel
