// Renderings of the compiler's refusals and of the verifier's violations, one line each.
#include <ostream>
#include <sstream>

#include "../../common/render.hpp"
#include "long_lists.hpp"
#include "vandrel/compile.hpp"

namespace vandrel {
namespace {

// A visitor for std::visit, which needs a callable overload for each alternative of the error's
// variant: a new alternative without one here does not compile. It writes straight into the stream
// it refers to and returns nothing.
struct Renderer {
    std::ostream& out;

    void operator()(const CompileError::Plan& e) const {
        out << "Plan { transfer: " << e.transfer << ", error: " << e.error << " }";
    }
    void operator()(const CompileError::After& e) const {
        out << "After { transfer: " << e.transfer << ", index: " << e.index << " }";
    }
    void operator()(const CompileError::AddressRange& e) const {
        out << "AddressRange { transfer: " << e.transfer << ", tile: " << e.tile << ", address: " << e.address
            << ", count: " << e.count << " }";
    }
    void operator()(const CompileError::ReceiveOverlap& e) const {
        out << "ReceiveOverlap { tile: " << e.tile << ", first: " << e.first << ", second: " << e.second << " }";
    }
    // A long cycle shows its first and last few transfers and its length.
    void operator()(const CompileError::OrderCycle& e) const {
        out << "OrderCycle { transfers: ";
        // Opens the list before the first entry and becomes a comma after it. With no transfers
        // neither callback runs, so the bracket is never written and the closing line writes both.
        const char* separator = "[";
        // With 13 transfers, left_out gives 3: entries 0 to 4 are written, then "...", then
        // entries 8 to 12. The gap comes after five entries, so its separator is already the
        // comma.
        detail::for_each_shown(
            e.transfers.size(),
            [&](std::size_t index) {
                out << separator << e.transfers[index];
                separator = ", ";
            },
            [&](std::size_t) { out << separator << "..."; });
        out << (e.transfers.empty() ? "[]" : "]");
        // The length appears only when entries were left out: 12 transfers are listed whole
        // without it, 13 end with "length: 13".
        if (detail::left_out(e.transfers.size()) != 0) {
            out << ", length: " << e.transfers.size();
        }
        out << " }";
    }
    void operator()(const CompileError::Horizon& e) const { out << "Horizon { cycles: " << e.cycles << " }"; }
};

// An empty optional writes nothing and leaves the separator alone. The separator is a reference so
// that successive calls share it.
template <class T>
void write_field(std::ostream& out, const char*& separator, const char* name, const std::optional<T>& value) {
    if (value) {
        out << separator << name << ": " << *value;
        separator = ", ";
    }
}

}  // namespace

// Tries the alternatives in turn. An overlap answers with the first of its two transfers. The
// fallback 0 is also a real index, so a caller that must tell them apart has to look at the
// alternative itself.
std::uint32_t CompileError::transfer() const noexcept {
    if (const auto* e = get_if<Plan>()) {
        return e->transfer;
    }
    if (const auto* e = get_if<After>()) {
        return e->transfer;
    }
    if (const auto* e = get_if<AddressRange>()) {
        return e->transfer;
    }
    if (const auto* e = get_if<ReceiveOverlap>()) {
        return e->first;
    }
    // The emptiness test comes first because front() on an empty list is undefined.
    if (const auto* e = get_if<OrderCycle>(); e != nullptr && !e->transfers.empty()) {
        return e->transfers.front();
    }
    return 0;  // a horizon, or an empty cycle, names no one transfer
}

std::ostream& operator<<(std::ostream& out, const CompileError& error) {
    const detail::DecimalScope decimal(out);
    std::visit(Renderer{out}, error.value());
    return out;
}

std::string to_string(const CompileError& error) {
    std::ostringstream out;
    out << error;
    // Calling str() on an rvalue stream lets the text be moved out rather than copied; the stream
    // is not used again.
    return std::move(out).str();
}

std::string_view to_string(SearchStop stop) noexcept {
    switch (stop) {
        case SearchStop::BoundMet:
            return "bound met";
        case SearchStop::BudgetSpent:
            return "budget spent";
        case SearchStop::NothingToTry:
            return "nothing to try";
        case SearchStop::Stopped:
            return "stopped";
        case SearchStop::TimeLimit:
            return "time limit";
        case SearchStop::NoSearch:
            // Leaves the switch for the final return, which also answers for a value outside the
            // enumerators. With no default label, a compiler can warn about an enumerator not
            // handled here.
            break;
    }
    return "no search";
}

std::ostream& operator<<(std::ostream& out, const Violation& violation) {
    const detail::DecimalScope decimal(out);
    out << "Violation { rule: \"" << violation.rule << '"';
    // Starts as a comma because the rule is already written: a violation with only a tile set to 3
    // ends in ", tile: 3 }".
    const char* separator = ", ";
    write_field(out, separator, "transfer", violation.transfer);
    write_field(out, separator, "tile", violation.tile);
    write_field(out, separator, "cycle", violation.cycle);
    write_field(out, separator, "index", violation.index);
    write_field(out, separator, "found", violation.found);
    write_field(out, separator, "expected", violation.expected);
    write_field(out, separator, "error", violation.error);
    return out << " }";
}

std::string to_string(const Violation& violation) {
    std::ostringstream out;
    out << violation;
    return std::move(out).str();
}

}  // namespace vandrel
