#include "app/desktop/SceneRendererMaker.h"

#include "platform/gpu/SoftwareDevice.h"
#include "testing/LavapipeDriver.h"
#include "testing/VulkanTestDevice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SceneDeviceProbe, WithoutADeviceScenesShowStillsAndTheReasonIsTheDrivers) {
    const auto probed = probeSceneDevice({nullptr, "no Vulkan driver (ICD) is installed"});
    EXPECT_EQ(probed.device, nullptr);
    EXPECT_FALSE(probed.graphicsDevice);
    EXPECT_EQ(probed.reason, "no graphics device: no Vulkan driver (ICD) is installed");
}

TEST(SceneDeviceProbe, ADeviceTheEnginesShadersCompileOnIsTaken) {
    std::shared_ptr<platform::gpu::Device> device = platform::gpu::SoftwareDevice::make({});
    const auto probed = probeSceneDevice({device, ""});
    EXPECT_EQ(probed.device, device);
    EXPECT_TRUE(probed.graphicsDevice);
    EXPECT_TRUE(probed.reason.empty());
}

// The engine writes its present shader in the device's own language: a Vulkan device gets
// the GLSL library and compiles it, with the validation layer silent.
TEST(SceneDeviceProbe, AVulkanDeviceIsTakenWithItsGlslShaders) {
    VORLITH_VULKAN_TEST_DEVICE(vulkan);
    std::shared_ptr<platform::gpu::Device> device = vulkan;
    const auto probed = probeSceneDevice({device, ""});
    EXPECT_EQ(probed.device, device);
    EXPECT_TRUE(probed.graphicsDevice);
    EXPECT_TRUE(probed.reason.empty()) << probed.reason;
    for (const std::string& message : testing::takeValidationMessages()) ADD_FAILURE() << message;
}

TEST(SceneDeviceProbe, ADeviceThatMakesNoLibraryIsRefusedWithItsNameAndLanguage) {
    const auto device = platform::gpu::SoftwareDevice::make({});
    device->faults().failAlways(platform::gpu::FaultKind::library);
    const auto probed = probeSceneDevice({device, ""});
    EXPECT_EQ(probed.device, nullptr);
    EXPECT_TRUE(probed.graphicsDevice);
    EXPECT_THAT(probed.reason, HasSubstr("the scene engine cannot draw on " + device->name()));
    EXPECT_THAT(probed.reason, HasSubstr("metal"));
    EXPECT_EQ(probed.reason.find('\n'), std::string::npos) << "one line in the log";
}

// The machine's own device, started as the application starts it, on lavapipe alone (the
// tests' dependencies install it): the engine draws on lavapipe, so the device is taken;
// the same device whose shaders do not compile is refused with its name and language.
TEST(SceneDeviceProbe, TheSystemDeviceIsTakenOnlyWhenTheEngineDrawsOnIt) {
    const auto lavapipe = testing::lavapipeManifests();
    ASSERT_FALSE(lavapipe.empty()) << "lavapipe is not installed (scripts/install-deps installs it)";
    testing::OnlyLavapipe onlyLavapipe(lavapipe);

    auto drawn = platform::gpu::makeSystemDevice();
    ASSERT_NE(drawn.device, nullptr) << drawn.reason;
    EXPECT_THAT(drawn.device->name(), StartsWith(std::string(testing::lavapipeDeviceName)));
    const auto device = drawn.device;
    const auto taken = probeSceneDevice(std::move(drawn));
    EXPECT_EQ(taken.device, device);
    EXPECT_TRUE(taken.graphicsDevice);
    EXPECT_EQ(taken.reason, "");

    auto refusing = platform::gpu::makeSystemDevice();
    ASSERT_NE(refusing.device, nullptr) << refusing.reason;
    const auto name = refusing.device->name();
    refusing.device->faults().failAlways(platform::gpu::FaultKind::library);
    const auto refused = probeSceneDevice(std::move(refusing));
    EXPECT_EQ(refused.device, nullptr);
    EXPECT_TRUE(refused.graphicsDevice);
    EXPECT_THAT(refused.reason, HasSubstr("the scene engine cannot draw on " + name));
    EXPECT_THAT(refused.reason, HasSubstr("glsl450"));
    EXPECT_EQ(refused.reason.find('\n'), std::string::npos) << "one line in the log";

    // The process's own is probed once: every call answers with the one device it started.
    const auto& system = systemSceneDevice();
    ASSERT_NE(system.device, nullptr) << system.reason;
    EXPECT_EQ(systemSceneDevice().device, system.device) << "probed again";
}

}  // namespace
}  // namespace vorlith
