/*
 * Hands back finished values by copying their bytes, computing nothing, so a call costs the copy
 * plus an allocation for each vector in the result. The functions share no state, and those that
 * return vectors go through one helper.
 */
#include "twins.hpp"

#include <cstring>

namespace bench {

vandrel::Result<std::uint32_t> copy_word(const std::uint32_t& source) {
    std::uint32_t word = 0;
    std::memcpy(&word, &source, sizeof word);
    return word;
}

// Copying the whole object is valid while Plan stays trivially copyable. A member that owns memory
// would end up with two owners.
vandrel::Result<vandrel::Plan> copy_plan(const vandrel::Plan& source) {
    vandrel::Plan plan;
    std::memcpy(&plan, &source, sizeof plan);
    return plan;
}

vandrel::Result<vandrel::ExchangeRow> copy_row(const vandrel::ExchangeRow& source) {
    vandrel::ExchangeRow row;
    std::memcpy(row.data(), source.data(), sizeof row);
    return row;
}

void copy_row_into(vandrel::ExchangeRow& destination, const vandrel::ExchangeRow& source) {
    // sizeof on a reference gives the size of the row itself, not of a pointer. The two rows must
    // not overlap.
    std::memcpy(destination.data(), source.data(), sizeof destination);
}

namespace {
// One allocation of the exact size and one memcpy (the range constructor of a vector of
// trivially copyable elements): no element is written twice.
template <class T>
std::vector<T> copied(std::span<const T> source) {
    return std::vector<T>(source.begin(), source.end());
}
}  // namespace

vandrel::Result<vandrel::MulticastPlan> copy_multicast(const vandrel::MulticastPlan& source) {
    vandrel::MulticastPlan plan;
    // Only the sender row can be copied as bytes; the receivers live in a vector, which needs its
    // own allocation.
    std::memcpy(plan.sender.data(), source.sender.data(), sizeof plan.sender);
    plan.receivers = copied(std::span(source.receivers));
    return plan;
}

vandrel::Result<std::vector<vandrel::HostTransferChunk>> copy_chunks(
    std::span<const vandrel::HostTransferChunk> source) {
    return copied(source);
}

vandrel::Result<vandrel::TileToHostProgram> copy_program(const vandrel::TileToHostProgram& source) {
    return vandrel::TileToHostProgram{copied(std::span(source.instructions)), copied(std::span(source.packet_words))};
}

vandrel::Result<std::vector<std::uint32_t>> copy_words(std::span<const std::uint32_t> source) { return copied(source); }

void append_words(std::vector<std::uint32_t>& destination, std::span<const std::uint32_t> source) {
    // The source must not view the destination, since growing would invalidate it. Spare capacity
    // is used before allocating.
    destination.insert(destination.end(), source.begin(), source.end());
}

}  // namespace bench
