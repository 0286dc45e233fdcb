#pragma once

#include "platform/gpu/vulkan/VulkanDevice.h"

#include <memory>
#include <string>
#include <vector>

namespace vorlith::testing {

// A Vulkan device on a CPU driver (lavapipe) with the Khronos validation layer on. Every
// message the layer gives is kept until `takeValidationMessages`; a test fails on any.
struct VulkanTestDevice {
    std::shared_ptr<platform::gpu::vulkan::VulkanDevice> device;
    // Set when no device could be made.
    std::string reason;
    // True when the machine has no Vulkan driver at all (or no loader): tests skip then.
    bool noDriver = false;
};

VulkanTestDevice makeVulkanTestDevice();

// The validation messages given since the last call, by every test device of the process.
std::vector<std::string> takeValidationMessages();

// Skips the test when there is no Vulkan driver, fails it when the device could not be made
// for another reason; else gives the device.
#define VORLITH_VULKAN_TEST_DEVICE(variable)                                \
    const auto variable##Made = ::vorlith::testing::makeVulkanTestDevice(); \
    if (variable##Made.noDriver) GTEST_SKIP() << variable##Made.reason;     \
    ASSERT_NE(variable##Made.device, nullptr) << variable##Made.reason;     \
    const auto variable = variable##Made.device

}  // namespace vorlith::testing
