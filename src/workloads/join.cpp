// Patterns joined into one request, their `after` entries renumbered.
#include <limits>
#include <ostream>
#include <sstream>

#include "vandrel/workloads.hpp"

namespace vandrel::workloads {

std::ostream& operator<<(std::ostream& out, const JoinError& error) {
    // Kept so that a caller's stream left in hex prints these numbers in decimal and is back in
    // hex afterwards.
    const std::ios_base::fmtflags flags = out.flags();
    out << std::dec << "JoinError { part: " << error.part << ", transfer: " << error.transfer
        << ", index: " << error.index << ", transfers: " << error.transfers << " }";
    out.flags(flags);
    return out;
}

std::string to_string(const JoinError& error) {
    std::ostringstream out;
    out << error;
    return std::move(out).str();
}

Explanation explain(const JoinError& error) {
    Explanation explanation;
    std::string& text = explanation.text;
    text.append("part ").append(std::to_string(error.part)).append(", transfer ");
    text.append(std::to_string(error.transfer)).append(": ");
    // The comparison that join makes first also tells the two causes apart: an index of 3 in a
    // part of 3 transfers is outside the part, while an index inside the part can only have failed
    // on the joined numbering.
    if (error.index >= error.transfers) {
        text.append("its after list names transfer ").append(std::to_string(error.index));
        text.append(", and the part holds ").append(std::to_string(error.transfers));
        text.append(error.transfers == 1 ? " transfer" : " transfers");
        text.append("; each part's after entries name its own transfers, counted from its first");
    } else {
        text.append("its after entry ").append(std::to_string(error.index));
        text.append(" would name a transfer past index 0xFFFFFFFF of the joined request: join fewer transfers");
    }
    explanation.facts = {{"part", std::uint64_t{error.part}},
                         {"transfer", std::uint64_t{error.transfer}},
                         {"index", std::uint64_t{error.index}},
                         {"transfers", std::uint64_t{error.transfers}}};
    return explanation;
}

// Works in two passes, so a bad entry returns before a transfer is copied, and the error is the
// first in part, transfer and entry order. With parts of 3 and 2 transfers, an entry 0 in the
// second part becomes 3.
std::expected<std::vector<Transfer>, JoinError> join(std::span<const std::span<const Transfer>> parts) {
    constexpr std::uint64_t last_index = std::numeric_limits<std::uint32_t>::max();
    // Every entry checked before anything is built.
    std::uint64_t offset = 0;
    for (std::size_t part = 0; part < parts.size(); ++part) {
        const std::span<const Transfer> transfers = parts[part];
        for (std::size_t transfer = 0; transfer < transfers.size(); ++transfer) {
            for (const std::uint32_t index : transfers[transfer].after) {
                // The sum is taken in 64 bits, so it passes last_index instead of wrapping to a
                // small number.
                if (index >= transfers.size() || offset + index > last_index) {
                    return std::unexpected(JoinError{part, transfer, index, transfers.size()});
                }
            }
        }
        offset += transfers.size();
    }
    std::vector<Transfer> joined;
    joined.reserve(static_cast<std::size_t>(offset));
    offset = 0;
    for (const std::span<const Transfer> transfers : parts) {
        for (const Transfer& transfer : transfers) {
            // The numbering changes in the copy alone; the caller's parts keep theirs.
            Transfer& copy = joined.emplace_back(transfer);
            for (std::uint32_t& index : copy.after) {
                // Narrowing loses nothing here: the first pass showed that offset plus this entry
                // fits 32 bits.
                index += static_cast<std::uint32_t>(offset);
            }
        }
        offset += transfers.size();
    }
    return joined;
}

std::expected<std::vector<Transfer>, JoinError> join(std::span<const std::vector<Transfer>> parts) {
    // The spans borrow the caller's vectors and live until the call returns, by which time the
    // result holds its own copies.
    const std::vector<std::span<const Transfer>> spans(parts.begin(), parts.end());
    return join(std::span<const std::span<const Transfer>>(spans));
}

}  // namespace vandrel::workloads
