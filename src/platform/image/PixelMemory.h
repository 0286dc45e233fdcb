#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorlith::platform {

// Memory for pictures and decoded texture data. Such buffers are large and written from
// end to end, so taking their pages from the kernel costs more than the decoding that
// fills them (a 64 MiB texture takes 16,384 page faults when they are 4 KiB ones).
// Large buffers are therefore mapped on 2 MiB boundaries with the kernel asked for
// transparent huge pages (it may decline, which only costs the speed), and a released
// one is kept a short while for the next buffer of about its size: pictures are decoded
// one after another, and a kept buffer's pages cost nothing to take again.
class PixelMemory {
public:
    // Buffers from this size up are mapped directly.
    static constexpr std::size_t mappedFrom = std::size_t{2} << 20;
    // Released mappings kept for reuse: at most this many, of at most this many bytes in
    // all (a 4K picture and some).
    static constexpr std::size_t keptMappings = 2;
    static constexpr std::size_t keptBytes = std::size_t{64} << 20;
    // How long a released mapping waits for reuse before it is given back to the system.
    static constexpr std::chrono::milliseconds keptFor{2000};

    // `bytes` zeroed bytes (as calloc), or null when there is no memory for them.
    static void* allocateZeroed(std::size_t bytes);
    // `bytes` bytes of unspecified contents, for a buffer its maker writes whole before it
    // is read; null when there is no memory for them.
    static void* allocateForOverwrite(std::size_t bytes);
    // Gives back what either allocation returned for the same `bytes`.
    static void release(void* memory, std::size_t bytes);
    // Unmaps the kept mappings.
    static void releaseKept();
    // The bytes of the mappings kept now.
    static std::size_t keptNow();
    // How long released mappings wait from now on (`keptFor` until set): tests hold them
    // long, so that what they check does not expire meanwhile, or not at all.
    static void setKeptFor(std::chrono::milliseconds duration);
    // Gives back the mappings that have waited `keptFor` unused by `now`: a thread of its own
    // calls it as their times come; a test calls it with a time of its own.
    static void giveBackUnused(std::chrono::steady_clock::time_point now);
};

// An allocator of `PixelMemory`. The memory arrives zeroed and is not cleared a second
// time, so a new buffer costs no pass over its bytes, and the first write to each page is
// the decoder's. One made `forOverwrite` skips the zeros for the first buffer it hands out
// (its maker writes every byte), and zeroes all later ones: a vector that grows from it
// still gets zeros in its new part.
template <typename T>
struct PixelAllocator {
    using value_type = T;
    // Every allocator frees what any other allocated.
    using is_always_equal = std::true_type;

    PixelAllocator() = default;
    template <typename U>
    PixelAllocator(const PixelAllocator<U>&) {}  // NOLINT: implicit by design, as allocators are

    static PixelAllocator forOverwrite() {
        PixelAllocator allocator;
        allocator.nextForOverwrite_ = true;
        return allocator;
    }
    // A copy of a container starts zeroed, whatever its source was made for.
    PixelAllocator select_on_container_copy_construction() const { return {}; }

    T* allocate(std::size_t count) {
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        const bool forOverwrite = std::exchange(nextForOverwrite_, false);
        void* memory = forOverwrite ? PixelMemory::allocateForOverwrite(count * sizeof(T))
                                    : PixelMemory::allocateZeroed(count * sizeof(T));
        if (memory) return static_cast<T*>(memory);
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
    friend bool operator==(const PixelAllocator&, const PixelAllocator&) { return true; }

private:
    bool nextForOverwrite_ = false;
};

// Bytes of pixels or decoded texture data; `PixelBytes(n)` is n zeros at no cost.
using PixelBytes = std::vector<std::uint8_t, PixelAllocator<std::uint8_t>>;

// `count` bytes of unspecified contents, for the caller to write whole.
inline PixelBytes pixelBytesForOverwrite(std::size_t count) {
    return PixelBytes(count, PixelAllocator<std::uint8_t>::forOverwrite());
}

}  // namespace vorlith::platform
