#include "platform/image/PixelMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace vorlith::platform {
namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;

std::uintptr_t roundUp(std::uintptr_t value, std::size_t to) { return (value + to - 1) & ~std::uintptr_t{to - 1}; }

// The mapping is a huge page longer than asked, so a 2 MiB-aligned start lies inside it;
// the start of the mapping is kept just before the pointer handed out.
struct MappedHead {
    void* mapping;
    std::size_t length;
};

void advise(void* memory, std::size_t bytes) {
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t aligned = roundUp(start, hugePage);
    if (aligned - start >= bytes) return;
    (void)madvise(reinterpret_cast<void*>(aligned), bytes - (aligned - start), MADV_HUGEPAGE);
}

}  // namespace

void* PixelMemory::allocateZeroed(std::size_t bytes) {
    if (bytes < mappedFrom) return std::calloc(bytes, 1);
    if (bytes > SIZE_MAX - 2 * hugePage) return nullptr;
    const std::size_t length = bytes + 2 * hugePage;
    void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    // The head takes the first huge page's last bytes; the pixels start on the next.
    const std::uintptr_t start = roundUp(reinterpret_cast<std::uintptr_t>(mapping) + sizeof(MappedHead), hugePage);
    auto* head = reinterpret_cast<MappedHead*>(start - sizeof(MappedHead));
    *head = MappedHead{mapping, length};
    void* pixels = reinterpret_cast<void*>(start);
    advise(pixels, bytes);
    return pixels;
}

void PixelMemory::release(void* memory, std::size_t bytes) {
    if (memory == nullptr) return;
    if (bytes < mappedFrom) {
        std::free(memory);
        return;
    }
    const auto* head =
        reinterpret_cast<const MappedHead*>(reinterpret_cast<std::uintptr_t>(memory) - sizeof(MappedHead));
    (void)munmap(head->mapping, head->length);
}

}  // namespace vorlith::platform
