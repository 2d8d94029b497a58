// Huge pages for the large blocks that reading a document fills: the text, the parser's
// index, the transfers.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace vandrel::files {

/// Asks for huge pages on the whole 2 MiB pages within a block not yet written (a hint that
/// changes no byte): filling hundreds of megabytes page by page costs more than parsing them.
inline void advise_huge_pages(void* block, std::size_t size) {
    constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    const auto start = (begin + huge_page - 1) & ~(huge_page - 1);
    const auto end = (begin + size) & ~(huge_page - 1);
    if (block != nullptr && size >= 8 * huge_page && end > start) {
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);  // NOLINT(performance-no-int-to-ptr)
    }
}

}  // namespace vandrel::files
