// The readers of pattern files and compiled exchanges on arbitrary bytes: each input is
// read, or refused with a ReadError, and nothing else; what is read is written again and
// reads back the same. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "byte_source.hpp"
#include "exchange_files.hpp"

namespace {

using fuzz::require_true;

void pattern(const std::string& text) {
    std::istringstream in(text);
    const auto transfers = vandrel::files::read_pattern(in);
    if (!transfers) {
        return;
    }
    std::ostringstream out;
    vandrel::files::write_pattern(out, *transfers);
    std::istringstream again(out.str());
    require_true(vandrel::files::read_pattern(again) == transfers, "read_pattern",
                 "a pattern written reads back changed");
}

void compiled(const std::string& text) {
    std::istringstream in(text);
    const auto file = vandrel::files::read_compiled_file(in);
    if (!file) {
        return;
    }
    std::ostringstream out;
    vandrel::files::write_compiled(out, file->exchange, file->record);
    std::istringstream again(out.str());
    require_true(vandrel::files::read_compiled_file(again) == file, "read_compiled",
                 "a compiled exchange written reads back changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1U) == 0) {
        pattern(text);
    } else {
        compiled(text);
    }
    return 0;
}
