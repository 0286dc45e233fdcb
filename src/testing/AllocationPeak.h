#pragma once

#include <cstddef>

namespace vorlith::testing {

// Watches the heap while it lives: the most bytes held at once by blocks allocated since it
// began, and the largest single block asked for. It rides on the sanitizer runtime's
// allocation hooks, so it sees every heap allocation, including those made inside C
// libraries; without that runtime it sees nothing and `available` says so. Pixel buffers
// that `PixelMemory` maps directly are no heap blocks and go unseen.
class AllocationPeak {
public:
    AllocationPeak();
    ~AllocationPeak();
    AllocationPeak(const AllocationPeak&) = delete;
    AllocationPeak& operator=(const AllocationPeak&) = delete;

    static bool available();

    std::size_t peakBytes() const;
    std::size_t largestBlock() const;
};

}  // namespace vorlith::testing
