#pragma once

// Heap bytes in use and their peak, counted by this program's own global allocation
// functions. Include from exactly one source file of a benchmark program; reset the peak
// to `heapInUse` before the work to measure.

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace vorlith::bench {

inline std::atomic<std::size_t> heapInUse{0};
inline std::atomic<std::size_t> heapPeak{0};

inline void* countedAllocation(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    const std::size_t now = heapInUse.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
    std::size_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return block;
}

inline void countedRelease(void* block) noexcept {
    if (block == nullptr) return;
    heapInUse.fetch_sub(malloc_usable_size(block));
    std::free(block);
}

}  // namespace vorlith::bench

void* operator new(std::size_t size) { return vorlith::bench::countedAllocation(size); }
void* operator new[](std::size_t size) { return vorlith::bench::countedAllocation(size); }
void operator delete(void* block) noexcept { vorlith::bench::countedRelease(block); }
void operator delete[](void* block) noexcept { vorlith::bench::countedRelease(block); }
void operator delete(void* block, std::size_t) noexcept { vorlith::bench::countedRelease(block); }
void operator delete[](void* block, std::size_t) noexcept { vorlith::bench::countedRelease(block); }
