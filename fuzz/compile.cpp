// The exchange compiler and verifier on arbitrary requests: a compiled exchange always
// verifies, the same request always gets the same answer, and a changed word of a
// compiled program is always caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_source.hpp"
#include "vandrel/compile.hpp"

namespace {

using fuzz::require_true;

const vandrel::Topology& topology() {
    static const vandrel::Topology c600 = vandrel::Topology::c600();
    return c600;
}

// Mostly tiles of a small pool, so that transfers meet; now and then any 16-bit number.
std::uint16_t take_tile(fuzz::ByteSource& in) {
    // The second form wraps at 1600: 1600 becomes 0 and 65535 becomes 1535.
    return in.take_bool() ? in.take_in<std::uint16_t>(0, 15)
                          : static_cast<std::uint16_t>(in.take<std::uint16_t>() % 1600U);
}

// Mostly aligned addresses in a window where buffers meet; sometimes any value.
std::uint32_t take_address(fuzz::ByteSource& in) {
    // Steps of 64 bytes from 0x40000 to 0x43FC0. A transfer of 80 words covers 320 bytes, five
    // steps, so buffers of different transfers often overlap.
    return in.take<std::uint8_t>() < 200 ? 0x40000 + 0x40 * in.take_in<std::uint32_t>(0, 255)
                                         : in.take_u32_near_edges();
}

std::vector<vandrel::Transfer> take_request(fuzz::ByteSource& in) {
    // Sized before the loop, so that the dependencies drawn below can also name transfers not yet
    // filled in. A first byte of zero gives an empty request.
    std::vector<vandrel::Transfer> transfers(in.take_in<std::uint8_t>(0, 40));
    for (std::size_t index = 0; index < transfers.size(); ++index) {
        vandrel::Transfer& transfer = transfers[index];
        transfer.sender = take_tile(in);
        // The second form reaches zero and goes up to 4999, so counts that no transfer could use
        // are tried too.
        transfer.count = in.take_bool() ? in.take_in<std::uint32_t>(1, 80) : in.take_u32_near_edges() % 5000;
        transfer.send_address = take_address(in);
        const std::uint8_t receivers = in.take_in<std::uint8_t>(0, 5);
        for (std::uint8_t r = 0; r < receivers; ++r) {
            transfer.receivers.push_back(vandrel::Receive{take_tile(in), take_address(in)});
        }
        if (in.take<std::uint8_t>() < 40) {
            // The upper bound is inclusive: an entry can name an earlier transfer, a later one,
            // the transfer itself, or one index past the last.
            transfer.after.push_back(in.take_in<std::uint32_t>(0, static_cast<std::uint32_t>(transfers.size())));
        }
    }
    return transfers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteSource in(data, size);
    const std::vector<vandrel::Transfer> request = take_request(in);
    const vandrel::CompileOptions options{.threads = in.take_in<unsigned>(1, 3), .improve = in.take_bool()};
    const auto exchange = vandrel::compile_exchange(topology(), request, options);
    // Only the thread count may differ from the first call; improve is held equal. The answer must
    // not depend on how many threads worked on it.
    const auto again = vandrel::compile_exchange(topology(), request,
                                                 vandrel::CompileOptions{.threads = 1, .improve = options.improve});
    // Compared before the test for failure, so two refusals must agree as well.
    require_true(again == exchange, "compile_exchange", "another answer for the same request");
    if (!exchange) {
        return 0;
    }
    require_true(verify_exchange(topology(), request, *exchange).has_value(), "verify_exchange",
                 "a compiled exchange does not verify");
    require_true(exchange->lower_bound <= exchange->horizon, "compile_exchange", "horizon below the lower bound");
    // The index below is taken modulo the number of programs, which must not be zero.
    if (exchange->programs.empty()) {
        return 0;
    }
    vandrel::CompiledExchange changed = *exchange;
    std::vector<std::uint32_t>& words = changed.programs[in.take<std::uint16_t>() % changed.programs.size()].words;
    const std::uint32_t mask = in.take<std::uint32_t>();
    // A zero mask would leave the word as it was and the verifier would rightly accept it, so it
    // becomes 1. The modulo relies on the chosen program holding at least one word.
    words[in.take<std::uint16_t>() % words.size()] ^= mask == 0 ? 1U : mask;
    require_true(!verify_exchange(topology(), request, changed).has_value(), "verify_exchange",
                 "a changed word went unnoticed");
    return 0;
}
