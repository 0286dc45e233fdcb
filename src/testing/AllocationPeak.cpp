#include "testing/AllocationPeak.h"

#include <atomic>
#include <cassert>
#include <cstdint>

// Provided by the AddressSanitizer runtime when it is linked in; null otherwise.
extern "C" {
__attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                                    void (*)(const volatile void*));
__attribute__((weak)) std::size_t __sanitizer_get_allocated_size(const volatile void*);
}

namespace vorlith::testing {
namespace {

std::atomic<bool> watching{false};
// Signed: blocks allocated before the watch began may be freed during it.
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peak{0};
std::atomic<std::size_t> largest{0};

void onAllocate(const volatile void*, std::size_t size) {
    if (!watching.load(std::memory_order_relaxed)) return;
    const std::int64_t now = liveBytes.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    std::size_t biggest = largest.load();
    while (size > biggest && !largest.compare_exchange_weak(biggest, size)) {
    }
}

void onFree(const volatile void* block) {
    if (!watching.load(std::memory_order_relaxed) || block == nullptr) return;
    liveBytes.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(block)));
}

bool installHooks() {
    if (__sanitizer_install_malloc_and_free_hooks == nullptr || __sanitizer_get_allocated_size == nullptr) return false;
    return __sanitizer_install_malloc_and_free_hooks(onAllocate, onFree) != 0;
}

}  // namespace

bool AllocationPeak::available() {
    // The runtime keeps a handful of hook slots and never gives one back: install once.
    static const bool installed = installHooks();
    return installed;
}

AllocationPeak::AllocationPeak() {
    assert(!watching.load());  // one watch at a time
    liveBytes = 0;
    peak = 0;
    largest = 0;
    watching = available();
}

AllocationPeak::~AllocationPeak() { watching = false; }

std::size_t AllocationPeak::peakBytes() const { return static_cast<std::size_t>(peak.load()); }

std::size_t AllocationPeak::largestBlock() const { return largest.load(); }

}  // namespace vorlith::testing
