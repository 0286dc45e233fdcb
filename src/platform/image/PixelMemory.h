#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace vorlith::platform {

// Memory for pictures and decoded texture data. Such buffers are large, fresh and written
// once from end to end, so taking their pages from the kernel 4 KiB at a time costs more
// than the decoding that fills them (a 64 MiB texture takes 16,384 page faults). Large
// buffers are therefore mapped on 2 MiB boundaries and the kernel is asked to back them
// with transparent huge pages; it may decline, which only costs the speed.
class PixelMemory {
public:
    // Buffers from this size up are mapped directly.
    static constexpr std::size_t mappedFrom = std::size_t{2} << 20;

    // `bytes` zeroed bytes (as calloc), or null when there is no memory for them.
    static void* allocateZeroed(std::size_t bytes);
    // Gives back what `allocateZeroed` returned for the same `bytes`.
    static void release(void* memory, std::size_t bytes);
};

// An allocator of `PixelMemory`: the memory arrives zeroed and is not cleared a second
// time, so a new buffer costs no pass over its bytes, and the first write to each page is
// the decoder's.
template <typename T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <typename U>
    ZeroedAllocator(const ZeroedAllocator<U>&) {}  // NOLINT: implicit by design, as allocators are
    T* allocate(std::size_t count) {
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        if (void* memory = PixelMemory::allocateZeroed(count * sizeof(T))) return static_cast<T*>(memory);
        throw std::bad_alloc();
    }
    void deallocate(T* memory, std::size_t count) { PixelMemory::release(memory, count * sizeof(T)); }
    // Value-initialising would write the zeros again.
    template <typename U>
    void construct(U* place) {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Arguments>
    void construct(U* place, Arguments&&... arguments) {
        ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
    }
    friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) = default;
};

// Bytes of pixels or decoded texture data; `PixelBytes(n)` is n zeros at no cost.
using PixelBytes = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;

}  // namespace vorlith::platform
