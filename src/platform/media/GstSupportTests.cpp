#include "platform/media/GstSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vorlith::platform {
namespace {

// One-off pipelines finish on worker threads, often several at once: their trims must not
// race the allocator's set-up, which in a process whose malloc is another allocator's the
// first trim does.
TEST(ReturnFreedMemory, ManyThreadsGiveMemoryBackAtOnce) {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            gst::returnFreedMemory();
        });
    go = true;
    for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace vorlith::platform
