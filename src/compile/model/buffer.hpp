// Storage for the compiler's large arrays: nothing is cleared that is about to be
// overwritten, and large arrays are asked for in huge pages where the system offers them.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>

namespace vandrel::detail::compile {

/// Memory for `bytes` (suitably aligned for any element), released by release_pages.
/// Throws std::bad_alloc when there is none, as operator new does.
[[nodiscard]] void* allocate_pages(std::size_t bytes);
void release_pages(void* memory) noexcept;

/// Storage for a large array whose every element is written before it is read. The first
/// touch of fresh memory costs far more per small page than per huge one.
template <class T>
class Buffer {
    static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_default_constructible_v<T>);

public:
    Buffer() = default;
    explicit Buffer(std::size_t size) : data_(static_cast<T*>(allocate_pages(size * sizeof(T)))), size_(size) {}

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] T& operator[](std::size_t index) noexcept { return data_.get()[index]; }
    [[nodiscard]] const T& operator[](std::size_t index) const noexcept { return data_.get()[index]; }
    [[nodiscard]] std::span<T> span() noexcept { return {data_.get(), size_}; }
    [[nodiscard]] std::span<const T> span() const noexcept { return {data_.get(), size_}; }
    [[nodiscard]] T* begin() noexcept { return data_.get(); }
    [[nodiscard]] T* end() noexcept { return data_.get() + size_; }
    [[nodiscard]] const T* begin() const noexcept { return data_.get(); }
    [[nodiscard]] const T* end() const noexcept { return data_.get() + size_; }

private:
    struct Release {
        void operator()(T* memory) const noexcept { release_pages(memory); }
    };
    std::unique_ptr<T, Release> data_;
    std::size_t size_ = 0;
};

}  // namespace vandrel::detail::compile
