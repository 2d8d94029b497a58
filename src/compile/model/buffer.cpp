// Memory for the compiler's large arrays (buffer.hpp).
#include <cstdlib>
#include <new>

#include "buffer.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vandrel::detail::compile {
namespace {

// Arrays this large are placed on huge-page boundaries and offered huge pages.
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
constexpr std::size_t LARGE = 2 * HUGE_PAGE;

}  // namespace

void* allocate_pages(std::size_t bytes) {
    void* memory = nullptr;
    if (bytes >= LARGE) {
        const std::size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        memory = std::aligned_alloc(HUGE_PAGE, rounded);
#if defined(__linux__)
        if (memory != nullptr) {
            // Only advice: where the system has no huge pages the array gets small ones.
            (void)::madvise(memory, rounded, MADV_HUGEPAGE);
        }
#endif
    } else {
        memory = std::malloc(bytes == 0 ? 1 : bytes);
    }
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

void release_pages(void* memory) noexcept { std::free(memory); }

}  // namespace vandrel::detail::compile
