/*
 * Renders exchange errors as text that shows the error's kind and the values it carries. The
 * stream operator visits the error's variant with one overload per kind, and the string conversion
 * goes through that operator, so both give the same text.
 */
#include <ostream>
#include <sstream>

#include "../common/render.hpp"
#include "vandrel/encoding.hpp"

namespace vandrel {
namespace {

// The message text is fixed, but the rendering still escapes what would make it ambiguous.
void write_quoted(std::ostream& out, std::string_view text) {
    out << '"';
    for (const char c : text) {
        // The backslash is escaped as well as the quote, so that a backslash in the message cannot
        // be taken for the start of an escape: a"b becomes "a\"b".
        if (c == '"' || c == '\\') {
            out << '\\';
        }
        out << c;
    }
    out << '"';
}

// std::visit needs a matching overload for each alternative, so a new error kind must be added
// here before the code compiles.
struct Renderer {
    std::ostream& out;

    void operator()(const ExchangeError::Tile& e) const { out << "Tile(" << e.tile << ')'; }
    void operator()(const ExchangeError::DuplicateTile& /*error*/) const { out << "DuplicateTile"; }
    void operator()(const ExchangeError::Count& e) const { out << "Count(" << e.count << ')'; }
    void operator()(const ExchangeError::ReceiverSet& /*error*/) const { out << "ReceiverSet"; }
    void operator()(const ExchangeError::Schedule& e) const {
        out << "Schedule(";
        write_quoted(out, e.message);
        out << ')';
    }
    void operator()(const ExchangeError::PlanOffsetRange& e) const {
        out << "PlanOffsetRange { cycles: " << e.cycles << ", maximum: " << e.maximum << " }";
    }
    void operator()(const ExchangeError::Address& e) const { out << "Address(" << e.address << ')'; }
    void operator()(const ExchangeError::HostPacket& /*error*/) const { out << "HostPacket"; }
};

}  // namespace

std::ostream& operator<<(std::ostream& out, const ExchangeError& error) {
    const detail::DecimalScope decimal(out);
    std::visit(Renderer{out}, error.value());
    return out;
}

std::string to_string(const ExchangeError& error) {
    std::ostringstream out;
    out << error;
    // Calling str() on an rvalue lets the string take over the stream's buffer instead of copying
    // it.
    return std::move(out).str();
}

}  // namespace vandrel
