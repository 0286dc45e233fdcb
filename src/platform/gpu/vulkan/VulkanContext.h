#pragma once

#include "platform/gpu/vulkan/VulkanFunctions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith::platform::gpu::vulkan {

// Which physical device to take.
enum class DevicePreference { hardware, software };

// Where a device of this type stands among the qualified ones, lowest first: the low-power
// integrated GPU, then a discrete one, a virtual one, any other, and CPU drivers last.
int deviceRank(VkPhysicalDeviceType type);

struct ContextOptions {
    // Hardware takes a GPU when there is one and else Mesa's lavapipe; software takes
    // lavapipe (or another CPU driver) even where a GPU is, as tests and benchmarks do.
    DevicePreference preference = DevicePreference::hardware;
    // The Khronos validation layer, with every message it gives passed on.
    bool validation = false;
    std::function<void(std::string_view)> onValidationMessage;
};

// A command buffer, its pool and fence, for one submission at a time.
struct Submission {
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
};

// A buffer with its own memory, mapped when host visible.
struct OwnedBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    VkDeviceSize allocated = 0;
    std::uint8_t* mapped = nullptr;
};

// The instance, the chosen physical device, its logical device and the one queue all
// work goes to. Shared by the device and every object made on it.
class VulkanContext {
public:
    // None with `reason` when no device can be made.
    static std::shared_ptr<VulkanContext> make(const ContextOptions& options, std::string& reason);
    ~VulkanContext();
    VulkanContext(const VulkanContext&) = delete;
    VulkanContext& operator=(const VulkanContext&) = delete;

    InstanceFunctions vki;
    DeviceFunctions vkd;
    PFN_vkGetInstanceProcAddr getInstanceProcAddr = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    std::uint32_t queueFamily = 0;
    VkPhysicalDeviceProperties properties{};
    VkPhysicalDeviceMemoryProperties memoryProperties{};
    bool robustImageAccess = false;
    bool mirrorClampToEdge = false;
    bool bcCompression = false;
    bool swapchains = false;
    // Images can be laid over memory of the process's own (VK_EXT_external_memory_host).
    bool hostMemoryImport = false;
    std::vector<std::string> instanceExtensions;

    bool hasInstanceExtension(std::string_view name) const;
    // A memory type of `typeBits` with every `required` flag, the most `preferred` ones
    // first; UINT32_MAX when there is none.
    std::uint32_t memoryType(std::uint32_t typeBits, VkMemoryPropertyFlags required,
                             VkMemoryPropertyFlags preferred) const;

    // The queue takes one caller at a time.
    VkResult submit(const VkSubmitInfo& info, VkFence fence);
    VkResult present(const VkPresentInfoKHR& info);
    // Waits until the device has finished everything submitted.
    void waitIdle();

    // Command buffers to record into, reused; give each back once its fence signalled.
    Submission takeSubmission();
    void giveBack(Submission submission);
    // Records with `record`, submits and waits. Throws ExecutionError on failure.
    void runNow(const std::function<void(VkCommandBuffer)>& record);

    // A host-visible, coherent buffer (zero-filled); none when memory runs out.
    OwnedBuffer makeHostBuffer(VkDeviceSize size, VkBufferUsageFlags usage);
    void destroy(OwnedBuffer& buffer);

private:
    explicit VulkanContext(const ContextOptions& options) : options_(options) {}
    bool start(std::string& reason);
    static VKAPI_ATTR VkBool32 VKAPI_CALL onMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                    VkDebugUtilsMessageTypeFlagsEXT types,
                                                    const VkDebugUtilsMessengerCallbackDataEXT* data, void* self);

    ContextOptions options_;
    VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
    std::mutex queueMutex_;
    std::mutex submissionsMutex_;
    std::vector<Submission> submissions_;
};

// Throws ExecutionError naming `what` when `result` is a failure.
void check(VkResult result, std::string_view what);

}  // namespace vorlith::platform::gpu::vulkan
