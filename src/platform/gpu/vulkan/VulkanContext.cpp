/*
 * Brings up one Vulkan instance, device and queue, and offers the helpers built on them: locked
 * queue access, reusable command submissions, memory type choice and host-visible buffers. The
 * start has a fixed order, from loader functions through the instance and the choice of a physical
 * device to the logical device, because the later steps call functions and read results of the
 * earlier ones. Surroundings that do not fit are told through a reason string and a null context,
 * while calls that go through check throw. The queue and the list of spare submissions have a
 * mutex each.
 */
#include "platform/gpu/vulkan/VulkanContext.h"

#include "platform/gpu/GpuError.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vorlith::platform::gpu::vulkan {
namespace {

constexpr const char* validationLayer = "VK_LAYER_KHRONOS_validation";

bool listed(const std::vector<VkExtensionProperties>& extensions, std::string_view name) {
    return std::ranges::any_of(extensions, [&](const VkExtensionProperties& e) { return name == e.extensionName; });
}

}  // namespace

// A wallpaper draws all day: the integrated GPU does it for less power and heat than a
// discrete one, which stays free for the person's games and work.
int deviceRank(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 0;
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 1;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
        case VK_PHYSICAL_DEVICE_TYPE_OTHER: return 3;
        // CPU devices land here: last in the normal order, and first when software is preferred,
        // because start then sorts by the same rank in reverse.
        default: return 4;
    }
}

void check(VkResult result, std::string_view what) {
    // Vulkan's error codes are negative. Results such as VK_TIMEOUT and VK_SUBOPTIMAL_KHR are
    // positive and pass, so a caller that minds them must compare for itself.
    if (result < 0) throw ExecutionError(std::string(what) + " failed: " + resultName(result));
}

std::shared_ptr<VulkanContext> VulkanContext::make(const ContextOptions& options, std::string& reason) {
    std::shared_ptr<VulkanContext> context(new VulkanContext(options));
    // On failure the shared pointer drops the half-started context, and its destructor releases
    // what start had made so far; the same happens when start throws.
    if (!context->start(reason)) return nullptr;
    return context;
}

bool VulkanContext::start(std::string& reason) {
    const GlobalFunctions* global = loadGlobalFunctions(reason);
    if (!global) return false;
    getInstanceProcAddr = global->vkGetInstanceProcAddr;

    // Vulkan lists are fetched in two calls, the first for the count and the second to fill a
    // vector of that size. `count` is reused for several lists below.
    std::uint32_t count = 0;
    global->vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> available(count);
    global->vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());
    std::vector<const char*> extensions;
    // The surfaces windows present through, when the loader offers them.
    for (const char* name :
         {VK_KHR_SURFACE_EXTENSION_NAME, "VK_KHR_xlib_surface", "VK_KHR_xcb_surface", "VK_KHR_wayland_surface"}) {
        // Asking for an extension the loader lacks makes vkCreateInstance fail, so only listed
        // ones are requested; none of the four is required for a start.
        if (listed(available, name)) extensions.push_back(name);
    }
    std::vector<const char*> layers;
    if (options_.validation) {
        global->vkEnumerateInstanceLayerProperties(&count, nullptr);
        std::vector<VkLayerProperties> layerList(count);
        global->vkEnumerateInstanceLayerProperties(&count, layerList.data());
        const bool found = std::ranges::any_of(layerList, [](const VkLayerProperties& layer) {
            return std::strcmp(layer.layerName, validationLayer) == 0;
        });
        if (!found) {
            reason = "the Vulkan validation layer (VK_LAYER_KHRONOS_validation) is not installed";
            return false;
        }
        layers.push_back(validationLayer);
        if (!listed(available, VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
            reason = "the Vulkan loader offers no VK_EXT_debug_utils for validation messages";
            return false;
        }
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }
    // Kept for hasInstanceExtension, which the swapchain decision further down depends on.
    for (const char* name : extensions) instanceExtensions.emplace_back(name);

    VkApplicationInfo application = structure<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    application.pApplicationName = "Vorlith";
    application.pEngineName = "Vorlith";
    application.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo instanceInfo = structure<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    instanceInfo.pApplicationInfo = &application;
    instanceInfo.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    instanceInfo.ppEnabledExtensionNames = extensions.data();
    instanceInfo.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
    instanceInfo.ppEnabledLayerNames = layers.data();
    VkDebugUtilsMessengerCreateInfoEXT messengerInfo =
        structure<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    messengerInfo.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    messengerInfo.pfnUserCallback = &VulkanContext::onMessage;
    // The callback gets the context back through this pointer, so the object must stay at its
    // address for as long as the messenger lives.
    messengerInfo.pUserData = this;
    // Chaining the messenger's settings to the instance covers messages raised while the instance
    // itself is created or destroyed, when no messenger object exists.
    if (options_.validation) instanceInfo.pNext = &messengerInfo;
    const VkResult made = global->vkCreateInstance(&instanceInfo, nullptr, &instance);
    if (made == VK_ERROR_INCOMPATIBLE_DRIVER) {
        reason = "no Vulkan driver (ICD) is installed; Mesa's lavapipe (mesa-vulkan-drivers) runs Vulkan on the CPU";
        return false;
    }
    if (made != VK_SUCCESS) {
        reason = "the Vulkan instance could not be made: " + resultName(made);
        // The destructor tests this handle, so a failed create must leave it null.
        instance = VK_NULL_HANDLE;
        return false;
    }
    loadInstanceFunctions(*global, instance, vki);
    if (options_.validation) {
        check(vki.vkCreateDebugUtilsMessengerEXT(instance, &messengerInfo, nullptr, &messenger_),
              "vkCreateDebugUtilsMessengerEXT");
    }

    vki.vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> candidates(count);
    vki.vkEnumeratePhysicalDevices(instance, &count, candidates.data());
    if (candidates.empty()) {
        reason =
            "no Vulkan device: the installed drivers found none; Mesa's lavapipe (mesa-vulkan-drivers) runs "
            "Vulkan on the CPU";
        return false;
    }
    // A device qualifies with Vulkan 1.1, a graphics queue and robust buffer access.
    struct Candidate {
        VkPhysicalDevice device;
        VkPhysicalDeviceProperties properties;
        std::uint32_t family;
    };
    std::vector<Candidate> qualified;
    std::string refusals;
    for (VkPhysicalDevice candidate : candidates) {
        VkPhysicalDeviceProperties candidateProperties;
        vki.vkGetPhysicalDeviceProperties(candidate, &candidateProperties);
        const std::string name = candidateProperties.deviceName;
        VkPhysicalDeviceFeatures features;
        vki.vkGetPhysicalDeviceFeatures(candidate, &features);
        std::uint32_t familyCount = 0;
        vki.vkGetPhysicalDeviceQueueFamilyProperties(candidate, &familyCount, nullptr);
        std::vector<VkQueueFamilyProperties> families(familyCount);
        vki.vkGetPhysicalDeviceQueueFamilyProperties(candidate, &familyCount, families.data());
        // The first family with graphics is taken, and its index is the distance from the start:
        // in a list of a transfer family and then a graphics one, that is 1.
        const auto graphics = std::ranges::find_if(
            families, [](const VkQueueFamilyProperties& f) { return (f.queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0; });
        // The first test that fails names the refusal. Each text starts with "; " so that it can
        // be joined to the reason as it stands: "no suitable Vulkan device; X has no graphics
        // queue".
        if (candidateProperties.apiVersion < VK_API_VERSION_1_1) {
            refusals += "; " + name + " offers only Vulkan 1.0";
        } else if (graphics == families.end()) {
            refusals += "; " + name + " has no graphics queue";
        } else if (!features.robustBufferAccess) {
            refusals += "; " + name + " has no robust buffer access";
        } else {
            qualified.push_back(
                {candidate, candidateProperties, static_cast<std::uint32_t>(graphics - families.begin())});
        }
    }
    if (qualified.empty()) {
        reason = "no suitable Vulkan device" + refusals;
        return false;
    }
    // The sort is stable, so devices of equal rank stay in the order they were listed and the
    // first one wins. Given a discrete GPU (1), an integrated one (0) and a CPU device (4), the
    // software preference takes the CPU device and otherwise the integrated GPU is taken.
    std::ranges::stable_sort(qualified, [&](const Candidate& a, const Candidate& b) {
        const int rankA = deviceRank(a.properties.deviceType);
        const int rankB = deviceRank(b.properties.deviceType);
        return options_.preference == DevicePreference::software ? rankA > rankB : rankA < rankB;
    });
    physicalDevice = qualified.front().device;
    properties = qualified.front().properties;
    queueFamily = qualified.front().family;
    vki.vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memoryProperties);

    vki.vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> deviceAvailable(count);
    vki.vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, deviceAvailable.data());
    std::vector<const char*> deviceExtensions;
    // The device's swapchain extension depends on the instance's surface extension, so both must
    // be there before it is enabled.
    swapchains = listed(deviceAvailable, VK_KHR_SWAPCHAIN_EXTENSION_NAME) && hasInstanceExtension("VK_KHR_surface");
    if (swapchains) deviceExtensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    mirrorClampToEdge = listed(deviceAvailable, VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME);
    if (mirrorClampToEdge) deviceExtensions.push_back(VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME);
    // Frames drawn straight into shared memory another process shows (a scene host's).
    hostMemoryImport = listed(deviceAvailable, VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME);
    if (hostMemoryImport) deviceExtensions.push_back(VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME);

    VkPhysicalDeviceImageRobustnessFeaturesEXT imageRobustness = structure<VkPhysicalDeviceImageRobustnessFeaturesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_ROBUSTNESS_FEATURES_EXT);
    VkPhysicalDeviceFeatures2 supported =
        structure<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    const bool imageRobustnessListed = listed(deviceAvailable, VK_EXT_IMAGE_ROBUSTNESS_EXTENSION_NAME);
    // An extension's struct may join the query only if the device lists that extension; the flag
    // below therefore needs both the listing and the feature.
    if (imageRobustnessListed) supported.pNext = &imageRobustness;
    vki.vkGetPhysicalDeviceFeatures2(physicalDevice, &supported);
    robustImageAccess = imageRobustnessListed && imageRobustness.robustImageAccess;
    bcCompression = supported.features.textureCompressionBC;

    // A fresh struct, rather than `supported`, turns on just the features used here; handing the
    // queried one back would enable all that the device has. The features travel through pNext, in
    // place of pEnabledFeatures.
    VkPhysicalDeviceFeatures2 enabled =
        structure<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    // Devices without this feature were turned away above, so requesting it here cannot be what
    // fails the creation. It keeps an out-of-range buffer access in a shader from ending the
    // program.
    enabled.features.robustBufferAccess = VK_TRUE;
    enabled.features.textureCompressionBC = bcCompression ? VK_TRUE : VK_FALSE;
    VkPhysicalDeviceImageRobustnessFeaturesEXT enabledImageRobustness =
        structure<VkPhysicalDeviceImageRobustnessFeaturesEXT>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_ROBUSTNESS_FEATURES_EXT);
    if (robustImageAccess) {
        deviceExtensions.push_back(VK_EXT_IMAGE_ROBUSTNESS_EXTENSION_NAME);
        enabledImageRobustness.robustImageAccess = VK_TRUE;
        enabled.pNext = &enabledImageRobustness;
    }
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo = structure<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queueInfo.queueFamilyIndex = queueFamily;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    VkDeviceCreateInfo deviceInfo = structure<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    deviceInfo.pNext = &enabled;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    deviceInfo.enabledExtensionCount = static_cast<std::uint32_t>(deviceExtensions.size());
    deviceInfo.ppEnabledExtensionNames = deviceExtensions.data();
    const VkResult deviceMade = vki.vkCreateDevice(physicalDevice, &deviceInfo, nullptr, &device);
    if (deviceMade != VK_SUCCESS) {
        reason = std::string("the Vulkan device ") + properties.deviceName +
                 " could not be started: " + resultName(deviceMade);
        // As with the instance, the destructor must find null here and go straight on to the
        // messenger and the instance.
        device = VK_NULL_HANDLE;
        return false;
    }
    loadDeviceFunctions(vki, device, vkd);
    vkd.vkGetDeviceQueue(device, queueFamily, 0, &queue);
    return true;
}

VulkanContext::~VulkanContext() {
    // Children go before their parents: fences and pools before the device, the messenger before
    // the instance. Destroying a pool also frees its command buffer. Only submissions that were
    // given back are in this list, and a null handle marks a step that start never completed.
    if (device) {
        vkd.vkDeviceWaitIdle(device);
        for (Submission& submission : submissions_) {
            vkd.vkDestroyFence(device, submission.fence, nullptr);
            vkd.vkDestroyCommandPool(device, submission.pool, nullptr);
        }
        vkd.vkDestroyDevice(device, nullptr);
    }
    if (messenger_) vki.vkDestroyDebugUtilsMessengerEXT(instance, messenger_, nullptr);
    if (instance) vki.vkDestroyInstance(instance, nullptr);
}

VKAPI_ATTR VkBool32 VKAPI_CALL VulkanContext::onMessage(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                        VkDebugUtilsMessageTypeFlagsEXT,
                                                        const VkDebugUtilsMessengerCallbackDataEXT* data, void* self) {
    auto* context = static_cast<VulkanContext*>(self);
    if (context->options_.onValidationMessage && data && data->pMessage) {
        context->options_.onValidationMessage(data->pMessage);
    }
    // VK_TRUE would tell the validation layer to abort the call that raised the message.
    return VK_FALSE;
}

bool VulkanContext::hasInstanceExtension(std::string_view name) const {
    return std::ranges::find(instanceExtensions, name) != instanceExtensions.end();
}

// Among the types allowed by `typeBits` that have all the required flags, the one with the most
// preferred flags wins, and the first one on a tie. If type 0 lacks a preferred HOST_CACHED and
// type 1 has it, they score 0 and 1, so 1 is returned. UINT32_MAX means no type fits, and callers
// must test for it before using the index.
std::uint32_t VulkanContext::memoryType(std::uint32_t typeBits, VkMemoryPropertyFlags required,
                                        VkMemoryPropertyFlags preferred) const {
    std::uint32_t best = UINT32_MAX;
    int bestScore = -1;
    for (std::uint32_t i = 0; i < memoryProperties.memoryTypeCount; ++i) {
        if ((typeBits & (1u << i)) == 0) continue;
        const VkMemoryPropertyFlags flags = memoryProperties.memoryTypes[i].propertyFlags;
        if ((flags & required) != required) continue;
        const int score = std::popcount(flags & preferred);
        if (score > bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

// Vulkan leaves the locking of a queue to the program, so submit, present and waitIdle share one
// mutex. Queue calls made around these methods would break that.
VkResult VulkanContext::submit(const VkSubmitInfo& info, VkFence fence) {
    std::lock_guard lock(queueMutex_);
    return vkd.vkQueueSubmit(queue, 1, &info, fence);
}

VkResult VulkanContext::present(const VkPresentInfoKHR& info) {
    std::lock_guard lock(queueMutex_);
    return vkd.vkQueuePresentKHR(queue, &info);
}

// Waiting for the device counts as using its queues, hence the same lock; a submit from another
// thread is held up until the device is idle.
void VulkanContext::waitIdle() {
    std::lock_guard lock(queueMutex_);
    vkd.vkDeviceWaitIdle(device);
}

// A submission is a command pool, its one command buffer and a fence. Separate pools let several
// threads record at once, since a pool must not be used by two threads at the same time. The
// caller has it to itself until giveBack, and the lock covers only the list, not the creation of a
// new one.
Submission VulkanContext::takeSubmission() {
    {
        std::lock_guard lock(submissionsMutex_);
        if (!submissions_.empty()) {
            Submission submission = submissions_.back();
            submissions_.pop_back();
            return submission;
        }
    }
    Submission submission;
    VkCommandPoolCreateInfo poolInfo = structure<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = queueFamily;
    check(vkd.vkCreateCommandPool(device, &poolInfo, nullptr, &submission.pool), "vkCreateCommandPool");
    VkCommandBufferAllocateInfo allocateInfo =
        structure<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocateInfo.commandPool = submission.pool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    check(vkd.vkAllocateCommandBuffers(device, &allocateInfo, &submission.commands), "vkAllocateCommandBuffers");
    VkFenceCreateInfo fenceInfo = structure<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    check(vkd.vkCreateFence(device, &fenceInfo, nullptr, &submission.fence), "vkCreateFence");
    return submission;
}

// The GPU must have finished with the submission, because neither a pool whose commands are still
// running nor a fence in use may be reset. The resets come before the submission is listed, so
// whoever takes it next finds an empty command buffer and an unsignaled fence.
void VulkanContext::giveBack(Submission submission) {
    vkd.vkResetCommandPool(device, submission.pool, 0);
    vkd.vkResetFences(device, 1, &submission.fence);
    std::lock_guard lock(submissionsMutex_);
    submissions_.push_back(submission);
}

// Blocks until the GPU has run the commands, so what they used can be released once this returns.
// `record` only adds commands; beginning, ending and submitting the buffer are done here.
void VulkanContext::runNow(const std::function<void(VkCommandBuffer)>& record) {
    Submission submission = takeSubmission();
    struct GiveBack {
        VulkanContext& context;
        Submission& submission;
        // Starts out true so that an exception from `record` or a failed submit still returns the
        // submission, which the GPU never got. Only a failed wait clears it.
        bool waited = true;
        ~GiveBack() {
            if (waited) context.giveBack(submission);
        }
    } giveBack{*this, submission};
    VkCommandBufferBeginInfo begin = structure<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    check(vkd.vkBeginCommandBuffer(submission.commands, &begin), "vkBeginCommandBuffer");
    record(submission.commands);
    check(vkd.vkEndCommandBuffer(submission.commands), "vkEndCommandBuffer");
    VkSubmitInfo info = structure<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    info.commandBufferCount = 1;
    info.pCommandBuffers = &submission.commands;
    check(submit(info, submission.fence), "vkQueueSubmit");
    const VkResult waited = vkd.vkWaitForFences(device, 1, &submission.fence, VK_TRUE, UINT64_MAX);
    if (waited != VK_SUCCESS) {
        // A lost device keeps its command buffer; it is never reused.
        giveBack.waited = false;
        check(waited, "vkWaitForFences");
    }
}

OwnedBuffer VulkanContext::makeHostBuffer(VkDeviceSize size, VkBufferUsageFlags usage) {
    OwnedBuffer made;
    VkBufferCreateInfo info = structure<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    // Vulkan does not allow a buffer of size 0, so a request for 0 or 3 bytes makes one of 4,
    // while `size` in the result stays as asked.
    info.size = std::max<VkDeviceSize>(size, 4);
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkd.vkCreateBuffer(device, &info, nullptr, &made.buffer) != VK_SUCCESS) return {};
    VkMemoryRequirements requirements;
    vkd.vkGetBufferMemoryRequirements(device, made.buffer, &requirements);
    // Coherent memory needs no flush or invalidate around CPU access. Cached is only preferred: it
    // speeds up CPU reads, but a device need not offer it together with the other two.
    const std::uint32_t type = memoryType(requirements.memoryTypeBits,
                                          VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                          VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
    VkMemoryAllocateInfo allocate = structure<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = type;
    void* mapped = nullptr;
    // `type` is tested first, so the invalid index never reaches vkAllocateMemory. A failure at
    // any step releases what was made and gives an empty buffer instead of an exception.
    if (type == UINT32_MAX || vkd.vkAllocateMemory(device, &allocate, nullptr, &made.memory) != VK_SUCCESS ||
        vkd.vkBindBufferMemory(device, made.buffer, made.memory, 0) != VK_SUCCESS ||
        vkd.vkMapMemory(device, made.memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) {
        destroy(made);
        return {};
    }
    made.size = size;
    made.allocated = requirements.size;
    made.mapped = static_cast<std::uint8_t*>(mapped);
    // Newly allocated memory has undefined contents, so the requested bytes are cleared; a size of
    // 0 clears nothing.
    std::memset(made.mapped, 0, static_cast<std::size_t>(size));
    return made;
}

void VulkanContext::destroy(OwnedBuffer& buffer) {
    // The buffer goes before the memory bound to it, and freeing mapped memory also unmaps it.
    // Null handles are skipped, which lets makeHostBuffer pass a half-made buffer, and emptying
    // the struct makes a second call do nothing.
    if (buffer.buffer) vkd.vkDestroyBuffer(device, buffer.buffer, nullptr);
    if (buffer.memory) vkd.vkFreeMemory(device, buffer.memory, nullptr);
    buffer = {};
}

}  // namespace vorlith::platform::gpu::vulkan
