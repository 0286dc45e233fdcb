#include "app/desktop/SceneRendererMaker.h"

#include "platform/gpu/SoftwareDevice.h"
#include "testing/VulkanTestDevice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

using ::testing::HasSubstr;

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

// The machine's own device: lavapipe at least, where Mesa is installed. Whether the engine
// draws on it decides the answer, never a constant.
TEST(SceneDeviceProbe, TheSystemDeviceIsTakenOnlyWhenTheEngineDrawsOnIt) {
    auto made = platform::gpu::makeSystemDevice();
    if (!made.device) GTEST_SKIP() << "no Vulkan device here: " << made.reason;
    const auto name = made.device->name();
    const auto language = std::string(platform::gpu::toString(made.device->shaderLanguage()));
    const auto probed = probeSceneDevice(made);
    EXPECT_TRUE(probed.graphicsDevice);
    if (probed.device) {
        EXPECT_TRUE(probed.reason.empty());
    } else {
        EXPECT_THAT(probed.reason, HasSubstr("the scene engine cannot draw on " + name));
        EXPECT_THAT(probed.reason, HasSubstr(language));
        EXPECT_EQ(probed.reason.find('\n'), std::string::npos) << "one line in the log";
    }
    EXPECT_EQ(&systemSceneDevice(), &systemSceneDevice()) << "probed once";
}

}  // namespace
}  // namespace vorlith
