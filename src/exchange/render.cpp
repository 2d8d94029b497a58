/*
 * Prints plans as text, sender row first, and leaves the formatting of each row's words to
 * write_words.
 */
#include <ostream>

#include "../common/render.hpp"
#include "vandrel/exchange.hpp"

namespace vandrel {

using detail::write_words;

std::ostream& operator<<(std::ostream& out, const Plan& plan) {
    out << "Plan { sender: ";
    write_words(out, plan.sender) << ", receiver: ";
    return write_words(out, plan.receiver) << " }";
}

std::ostream& operator<<(std::ostream& out, const MulticastPlan& plan) {
    out << "MulticastPlan { sender: ";
    write_words(out, plan.sender) << ", receivers: [";
    // Empty before the first row only, so no comma leads the list and an empty list prints as [].
    const char* separator = "";
    for (const ExchangeRow& row : plan.receivers) {
        out << separator;
        write_words(out, row);
        separator = ", ";
    }
    return out << "] }";
}

}  // namespace vandrel
