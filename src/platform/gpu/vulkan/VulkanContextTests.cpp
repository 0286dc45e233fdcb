#include "platform/gpu/vulkan/VulkanContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vorlith::platform::gpu::vulkan {
namespace {

// A laptop with both kinds of GPU, a virtual machine's device and lavapipe, listed by the
// loader in an order that puts the discrete GPU and the CPU driver first.
TEST(VulkanDeviceRank, TheIntegratedGpuComesFirstAndTheCpuDriverLast) {
    std::vector<VkPhysicalDeviceType> listed = {
        VK_PHYSICAL_DEVICE_TYPE_CPU,         VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,   VK_PHYSICAL_DEVICE_TYPE_OTHER,
        VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU,
    };
    std::ranges::stable_sort(listed, [](auto a, auto b) { return deviceRank(a) < deviceRank(b); });
    const std::vector<VkPhysicalDeviceType> expected = {
        VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU,
        VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
        VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU,
        VK_PHYSICAL_DEVICE_TYPE_OTHER,
        VK_PHYSICAL_DEVICE_TYPE_CPU,
    };
    EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace vorlith::platform::gpu::vulkan
