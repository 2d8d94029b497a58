// The array forms of operator new and delete for the programs that read large documents
// (the tool, the benchmarks), kept out of the library vandrel_files so that a program
// chooses them: a library that replaced them would change every allocation of whatever
// links it.
//
// The parser indexes the whole document at once, in one array of up to four bytes per byte
// of text that it allocates with `new (std::nothrow) std::uint32_t[]`. Filling it page by
// page costs more than the indexing itself (reading the 1472-tile all-to-all takes about
// twice as long), so these replace the array forms of operator new and delete as one set:
// blocks come from malloc and go back to free, as the default ones' do, and a block of 16
// MiB or more asks for huge pages. Replacing all four keeps every new[] paired with its own
// delete[] (memory checkers see malloc and free). Left out under the sanitizers, whose own
// allocator must see every allocation.
#include <cstdlib>
#include <new>

#include "huge_pages.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANDREL_FILES_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VANDREL_FILES_SANITIZED 1
#endif
#endif
#ifndef VANDREL_FILES_SANITIZED
void* operator new[](std::size_t size) {
    for (;;) {
        if (void* block = std::malloc(size == 0 ? 1 : size)) {  // NOLINT(cppcoreguidelines-no-malloc)
            vandrel::files::advise_huge_pages(block, size);
            return block;
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}
// The analyzer models a call of delete[] as the release itself, and so takes the free()
// that does the release for a second one.
void operator delete[](void* block) noexcept {
    std::free(block);  // NOLINT(cppcoreguidelines-no-malloc,clang-analyzer-cplusplus.NewDelete)
}
void operator delete[](void* block, std::size_t /*size*/) noexcept {
    std::free(block);  // NOLINT(cppcoreguidelines-no-malloc,clang-analyzer-cplusplus.NewDelete)
}
#endif
