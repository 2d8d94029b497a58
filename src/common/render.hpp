// Helpers shared by the diagnostic renderings of the records.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>

namespace vandrel::detail {

/// Numbers render in decimal whatever base the caller's stream is set to; the stream's
/// own flags come back when the scope ends.
class DecimalScope {
public:
    explicit DecimalScope(std::ostream& out) : out_(out), flags_(out.flags()) { out_ << std::dec; }
    DecimalScope(const DecimalScope&) = delete;
    DecimalScope& operator=(const DecimalScope&) = delete;
    ~DecimalScope() { out_.flags(flags_); }

private:
    std::ostream& out_;
    std::ios_base::fmtflags flags_;
};

/// `[w0, w1, ...]`
inline std::ostream& write_words(std::ostream& out, std::span<const std::uint32_t> words) {
    const DecimalScope decimal(out);
    out << '[';
    const char* separator = "";
    for (const std::uint32_t word : words) {
        out << separator << word;
        separator = ", ";
    }
    return out << ']';
}

}  // namespace vandrel::detail
