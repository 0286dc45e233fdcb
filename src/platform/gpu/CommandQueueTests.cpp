#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/SoftwareDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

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
// buffer's handler, then ends; the handler returns only once the exit has begun. The thread is
// then the device's last holder, and the exit waits until it has let the device go (a driver
// torn down beside the exit handlers crashes them).
TEST(CommandQueueLettingGo, TheProgramEndsOnceTheCompletionThreadHasLetTheDeviceGo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::weak_ptr<Device> held;
            static std::promise<void> exitBegun;
            // Registered before the queue's own exit handler, so it runs after that one.
            std::atexit([] { std::fputs(held.expired() ? "device let go\n" : "device still held\n", stderr); });
            auto device = SoftwareDevice::make();
            held = device;
            auto queue = device->makeCommandQueue();
            // Registered after the queue's, so it runs before that one.
            std::atexit([] { exitBegun.set_value(); });
            auto buffer = queue->makeCommandBuffer();
            buffer->addCompletedHandler([begun = exitBegun.get_future().share()](CommandBuffer&) { begun.wait(); });
            buffer->commit();
            buffer.reset();
            queue.reset();
            device.reset();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "device let go");
}

}  // namespace
}  // namespace vorlith::platform::gpu
