#include "app/shell/SceneDeviceProbe.h"

#include "platform/gpu/SoftwareDevice.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace vorlith {
namespace {

struct Probed {
    int calls = 0;
    std::thread::id thread;
};

// The probe's answer as the application hears it: on the main loop, after the work ran on a
// worker, with one line in the log.
TEST(SceneDeviceProbeInTheBackground, TheAnswerComesThroughTheLoopAfterTheWorkerRanTheProbe) {
    static const SceneDevice none{
        .device = nullptr, .graphicsDevice = false, .reason = "no graphics device: none here"};
    static const SceneDevice drawing{
        .device = platform::gpu::SoftwareDevice::make({}), .graphicsDevice = true, .reason = {}};
    struct Case {
        const char* name;
        std::function<const SceneDevice&()> probe;
        bool sceneGPU;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"no device", []() -> const SceneDevice& { return none; }, false,
         "Live scenes show their stills: no graphics device: none here"},
        {"a device the engine draws on", []() -> const SceneDevice& { return drawing; }, true,
         "Live scenes draw on " + drawing.device->name()},
        {"a probe that throws", []() -> const SceneDevice& { throw std::runtime_error("the driver fell over"); }, false,
         "Live scenes show their stills: the probe failed: the driver fell over"},
    };
    for (const auto& test : cases) {
        testing::ManualLoop loop;
        testing::ManualWorkers workers;
        testing::CaptureLogSink log;
        Probed probed;
        SceneDeviceProbe probe(loop, workers, platform::Logger("test", "Scenes"),
                               [&probed, &test]() -> const SceneDevice& {
                                   ++probed.calls;
                                   probed.thread = std::this_thread::get_id();
                                   return test.probe();
                               });
        std::vector<bool> early;
        probe.whenSettled([&early](const SceneDevice& device) { early.push_back(device.device != nullptr); });
        loop.runUntilIdle();
        EXPECT_EQ(probed.calls, 0) << test.name << ": the probe waits for a worker";
        EXPECT_EQ(probe.device(), nullptr) << test.name;

        ASSERT_EQ(workers.runAll(), 1U) << test.name;
        EXPECT_EQ(probed.calls, 1) << test.name;
        EXPECT_TRUE(early.empty()) << test.name << ": heard only through the loop";
        loop.runUntilIdle();
        EXPECT_EQ(early, std::vector<bool>{test.sceneGPU}) << test.name;
        ASSERT_NE(probe.device(), nullptr) << test.name;
        EXPECT_EQ(log.messages(), std::vector<std::string>{test.logged}) << test.name;

        // Asked later, it answers at once, without probing again.
        std::vector<bool> late;
        probe.whenSettled([&late](const SceneDevice& device) { late.push_back(device.device != nullptr); });
        EXPECT_EQ(late, std::vector<bool>{test.sceneGPU}) << test.name;
        EXPECT_EQ(probed.calls, 1) << test.name;
        EXPECT_EQ(log.messages().size(), 1U) << test.name << ": said once";
    }
}

TEST(SceneDeviceProbeInTheBackground, AnAnswerThatComesAfterTheProbeIsGoneReachesNobody) {
    static const SceneDevice none{.device = nullptr, .graphicsDevice = false, .reason = "none"};
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    testing::CaptureLogSink log;
    bool heard = false;
    {
        SceneDeviceProbe probe(loop, workers, platform::Logger("test", "Scenes"),
                               []() -> const SceneDevice& { return none; });
        probe.whenSettled([&heard](const SceneDevice&) { heard = true; });
    }
    workers.runAll();
    loop.runUntilIdle();
    EXPECT_FALSE(heard);
    EXPECT_TRUE(log.messages().empty());
}

}  // namespace
}  // namespace vorlith
