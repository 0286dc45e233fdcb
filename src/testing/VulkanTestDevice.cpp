#include "testing/VulkanTestDevice.h"

#include <mutex>
#include <utility>

namespace vorlith::testing {
namespace {

std::mutex messagesMutex;
std::vector<std::string> messages;

}  // namespace

VulkanTestDevice makeVulkanTestDevice() {
    // One device is kept for the life of the process, so the driver stays loaded: the
    // leak checker can then name the driver's own allocations left at exit (which it
    // shows as an unknown module once the driver is unloaded).
    static const auto* const keeper = [] {
        std::string ignored;
        return new std::shared_ptr<platform::gpu::vulkan::VulkanContext>(
            platform::gpu::vulkan::VulkanContext::make({}, ignored));
    }();
    (void)keeper;
    platform::gpu::vulkan::VulkanDevice::Options options;
    options.context.preference = platform::gpu::vulkan::DevicePreference::software;
    options.context.validation = true;
    options.context.onValidationMessage = [](std::string_view message) {
        std::lock_guard lock(messagesMutex);
        messages.emplace_back(message);
    };
    VulkanTestDevice made;
    made.device = platform::gpu::vulkan::VulkanDevice::make(options, made.reason);
    made.noDriver = !made.device && (made.reason.find("no Vulkan driver") != std::string::npos ||
                                     made.reason.find("no Vulkan loader") != std::string::npos ||
                                     made.reason.find("no Vulkan device") != std::string::npos);
    return made;
}

std::vector<std::string> takeValidationMessages() {
    std::lock_guard lock(messagesMutex);
    return std::exchange(messages, {});
}

}  // namespace vorlith::testing
