#include "platform/gpu/SystemDevice.h"

#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith::platform::gpu {
namespace {

TEST(SystemDevice, IsAVulkanDeviceTakingGlslOrSaysWhatIsMissing) {
    testing::TemporaryFolder cache;
    testing::ScopedEnvironment cacheHome("XDG_CACHE_HOME", cache.path().c_str());
    {
        const SystemDevice made = makeSystemDevice();
        if (!made.device && made.reason.find("no Vulkan driver") != std::string::npos) GTEST_SKIP() << made.reason;
        ASSERT_NE(made.device, nullptr) << made.reason;
        EXPECT_EQ(made.device->shaderLanguage(), ShaderLanguage::glsl450);
        EXPECT_FALSE(made.device->name().empty());
    }
    // The pipeline cache went under the user's cache folder when the device went.
    EXPECT_TRUE(std::filesystem::is_directory(cache / "Vorlith"));

    // A machine whose only driver list names no driver.
    testing::ScopedEnvironment drivers("VK_ICD_FILENAMES", (cache / "none.json").c_str());
    testing::ScopedEnvironment newDrivers("VK_DRIVER_FILES", (cache / "none.json").c_str());
    const SystemDevice none = makeSystemDevice();
    EXPECT_EQ(none.device, nullptr);
    EXPECT_NE(none.reason.find("no Vulkan driver (ICD) is installed"), std::string::npos) << none.reason;
}

}  // namespace
}  // namespace vorlith::platform::gpu
