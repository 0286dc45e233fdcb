#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/SoftwareDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace vorlith::platform::gpu {
namespace {

// A waiter woken by the end of the work holds the buffer alone: the completion thread has let it
// go first, so what the waiter lets go next (the queue, the device) goes on the waiter's thread.
TEST(CommandQueueLettingGo, AWaiterWokenByTheEndOfTheWorkHoldsTheBufferAlone) {
    auto device = SoftwareDevice::make();
    auto queue = device->makeCommandQueue();
    for (int i = 0; i < 2000; ++i) {
        auto buffer = queue->makeCommandBuffer();
        buffer->commit();
        ASSERT_TRUE(buffer->waitUntilCompleted(std::chrono::seconds(20)));
        ASSERT_EQ(buffer.use_count(), 1) << "buffer " << i;
    }
}

// The program lets go of its device and queue while the completion thread still runs the last
// buffer's handler, then ends: the thread is then the device's last holder, and the exit waits
// until it has let the device go (a driver torn down beside the exit handlers crashes them).
TEST(CommandQueueLettingGo, TheProgramEndsOnceTheCompletionThreadHasLetTheDeviceGo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::weak_ptr<Device> held;
            // Registered before the queue's own exit handler, so it runs after that one.
            std::atexit([] { std::fputs(held.expired() ? "device let go\n" : "device still held\n", stderr); });
            auto device = SoftwareDevice::make();
            held = device;
            auto queue = device->makeCommandQueue();
            auto buffer = queue->makeCommandBuffer();
            std::promise<void> programEnds;
            buffer->addCompletedHandler([ends = programEnds.get_future().share()](CommandBuffer&) {
                ends.wait();
                // Widens the moment in which an exit that does not wait finds the device held.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            });
            buffer->commit();
            buffer.reset();
            queue.reset();
            device.reset();
            programEnds.set_value();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "device let go");
}

}  // namespace
}  // namespace vorlith::platform::gpu
