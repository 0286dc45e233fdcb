#include "platform/media/GstSupport.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

// The C library's allocator itself, which the trim works on. In a sanitized process malloc is
// the sanitizer's, and the C library's allocator serves nothing but what is asked of it here.
extern "C" void* __libc_malloc(std::size_t bytes);
extern "C" void __libc_free(void* memory);

namespace vorlith::platform {
namespace {

// How many pages of [start, start + bytes) are in memory.
std::size_t residentPages(const void* start, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(start) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(start) + bytes + page - 1) & ~(page - 1);
    std::vector<unsigned char> resident((end - first) / page);
    if (::mincore(reinterpret_cast<void*>(first), end - first, resident.data()) != 0) return resident.size();
    std::size_t count = 0;
    for (const unsigned char flags : resident) count += flags & 1U;
    return count;
}

// Memory a decoding thread freed and the allocator keeps: blocks it used, in one stretch,
// freed below a block still in use, so that the allocator cannot simply shorten its heap.
class FreedStretch {
public:
    static constexpr std::size_t blocks = 16;
    static constexpr std::size_t blockBytes = std::size_t{64} << 10;  // under the size glibc maps alone

    FreedStretch() {
        for (auto& block : used_) {
            block = static_cast<std::uint8_t*>(__libc_malloc(blockBytes));
            if (block) std::memset(block, 0x5A, blockBytes);
        }
        held_ = __libc_malloc(64);
        for (auto* block : used_) __libc_free(block);
    }
    ~FreedStretch() { __libc_free(held_); }
    FreedStretch(const FreedStretch&) = delete;
    FreedStretch& operator=(const FreedStretch&) = delete;

    // The blocks came one after another from the thread's arena.
    bool isOneStretch() const {
        for (std::size_t index = 1; index < blocks; ++index)
            if (used_[index] <= used_[index - 1] ||
                static_cast<std::size_t>(used_[index] - used_[index - 1]) > 2 * blockBytes)
                return false;
        return used_[0] != nullptr && held_ != nullptr;
    }
    std::size_t residentPages() const {
        return platform::residentPages(used_[0], static_cast<std::size_t>(used_[blocks - 1] - used_[0]) + blockBytes);
    }

private:
    std::uint8_t* used_[blocks] = {};
    void* held_ = nullptr;
};

// One-off pipelines finish on worker threads, often several at once, and each gives back
// what its decoding threads freed. The first trims must not race the allocator's set-up,
// which in a process whose malloc is another allocator's (a sanitizer's) the first trim
// does: every thread starts with one, before anything else used that allocator.
TEST(ReturnFreedMemory, ManyThreadsGiveMemoryBackAtOnce) {
    constexpr std::size_t threadCount = 8;
    std::atomic<bool> go{false};
    std::barrier firstTrims(threadCount);
    std::barrier freed(threadCount + 1);
    std::barrier trimmed(threadCount + 1);
    std::vector<std::unique_ptr<FreedStretch>> stretches(threadCount);
    std::vector<std::thread> threads;
    for (std::size_t index = 0; index < threadCount; ++index)
        threads.emplace_back([&, index] {
            while (!go.load()) std::this_thread::yield();
            gst::returnFreedMemory();
            // A trim gives back what every thread freed: none may come while the others free.
            firstTrims.arrive_and_wait();
            stretches[index] = std::make_unique<FreedStretch>();
            freed.arrive_and_wait();
            // All at once, as players ending together do.
            freed.arrive_and_wait();
            gst::returnFreedMemory();
            trimmed.arrive_and_wait();
            // Kept until the main thread has looked, so that the arena keeps its blocks.
            trimmed.arrive_and_wait();
            stretches[index].reset();
        });
    go = true;
    freed.arrive_and_wait();
    std::vector<bool> oneStretch;
    std::vector<std::size_t> before;
    for (const auto& stretch : stretches) {
        oneStretch.push_back(stretch->isOneStretch());
        before.push_back(stretch->residentPages());
    }
    freed.arrive_and_wait();
    trimmed.arrive_and_wait();
    std::vector<std::size_t> after;
    for (const auto& stretch : stretches) after.push_back(stretch->residentPages());
    trimmed.arrive_and_wait();
    for (auto& thread : threads) thread.join();

    // Freed pages are still held before, and given back after, but for the partial pages at
    // the stretch's ends, which hold the allocator's own bookkeeping.
    const std::size_t pages =
        FreedStretch::blocks * FreedStretch::blockBytes / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    for (std::size_t index = 0; index < threadCount; ++index) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(oneStretch[index]) << "the blocks did not come one after another";
        EXPECT_GE(before[index], pages - 2) << "the allocator gave the pages back itself";
        EXPECT_LE(after[index], 2U) << "the freed pages were not given back";
    }
}

}  // namespace
}  // namespace vorlith::platform
