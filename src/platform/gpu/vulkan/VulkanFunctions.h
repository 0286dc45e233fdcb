/*
 * Declares the tables of Vulkan function pointers and the calls that fill them. VK_NO_PROTOTYPES
 * keeps the Vulkan header from declaring the functions themselves, so nothing here needs linking
 * against the loader. The lists of names are macros that take another macro: one use declares the
 * table members, another in the source file loads them, so a name added to a list gets both. The
 * tables are filled in the order global, instance, device, since each lookup function comes from
 * the table before. Code then calls Vulkan through the table members.
 */
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#include <memory>
#include <string>

// The Vulkan entry points this device calls, loaded from the system's loader (libvulkan)
// when a device is first made, so that a machine without one still runs everything else
// and can say what is missing.
namespace vorlith::platform::gpu::vulkan {

// These can be looked up before an instance exists. Passing VORLITH_VULKAN_MEMBER as X declares
// the pointers; passing the loading macro of loadGlobalFunctions() fills them.
#define VORLITH_VULKAN_GLOBAL_FUNCTIONS(X)    \
    X(vkCreateInstance)                       \
    X(vkEnumerateInstanceExtensionProperties) \
    X(vkEnumerateInstanceLayerProperties)     \
    X(vkEnumerateInstanceVersion)

// Looked up with a created instance. vkGetDeviceProcAddr has to stay in this list because
// loadDeviceFunctions() makes its lookups through it. The names ending in KHR and EXT belong to
// extensions and stay null if the instance was made without them.
#define VORLITH_VULKAN_INSTANCE_FUNCTIONS(X)     \
    X(vkDestroyInstance)                         \
    X(vkEnumeratePhysicalDevices)                \
    X(vkGetPhysicalDeviceProperties)             \
    X(vkGetPhysicalDeviceFeatures)               \
    X(vkGetPhysicalDeviceFeatures2)              \
    X(vkGetPhysicalDeviceQueueFamilyProperties)  \
    X(vkGetPhysicalDeviceMemoryProperties)       \
    X(vkGetPhysicalDeviceFormatProperties)       \
    X(vkEnumerateDeviceExtensionProperties)      \
    X(vkCreateDevice)                            \
    X(vkGetDeviceProcAddr)                       \
    X(vkDestroySurfaceKHR)                       \
    X(vkGetPhysicalDeviceSurfaceSupportKHR)      \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR)      \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR) \
    X(vkCreateDebugUtilsMessengerEXT)            \
    X(vkDestroyDebugUtilsMessengerEXT)

// Core functions that work on a device, its queues or its command buffers. A new call on the
// device needs its name here before DeviceFunctions has a member for it.
#define VORLITH_VULKAN_DEVICE_FUNCTIONS(X) \
    X(vkDestroyDevice)                     \
    X(vkGetDeviceQueue)                    \
    X(vkDeviceWaitIdle)                    \
    X(vkQueueSubmit)                       \
    X(vkCreateCommandPool)                 \
    X(vkDestroyCommandPool)                \
    X(vkResetCommandPool)                  \
    X(vkAllocateCommandBuffers)            \
    X(vkBeginCommandBuffer)                \
    X(vkEndCommandBuffer)                  \
    X(vkCreateFence)                       \
    X(vkDestroyFence)                      \
    X(vkWaitForFences)                     \
    X(vkResetFences)                       \
    X(vkCreateBuffer)                      \
    X(vkDestroyBuffer)                     \
    X(vkGetBufferMemoryRequirements)       \
    X(vkBindBufferMemory)                  \
    X(vkCreateImage)                       \
    X(vkDestroyImage)                      \
    X(vkGetImageMemoryRequirements)        \
    X(vkBindImageMemory)                   \
    X(vkAllocateMemory)                    \
    X(vkFreeMemory)                        \
    X(vkMapMemory)                         \
    X(vkUnmapMemory)                       \
    X(vkCreateImageView)                   \
    X(vkDestroyImageView)                  \
    X(vkCreateSampler)                     \
    X(vkDestroySampler)                    \
    X(vkCreateShaderModule)                \
    X(vkDestroyShaderModule)               \
    X(vkCreatePipelineCache)               \
    X(vkDestroyPipelineCache)              \
    X(vkGetPipelineCacheData)              \
    X(vkCreateGraphicsPipelines)           \
    X(vkDestroyPipeline)                   \
    X(vkCreatePipelineLayout)              \
    X(vkDestroyPipelineLayout)             \
    X(vkCreateDescriptorSetLayout)         \
    X(vkDestroyDescriptorSetLayout)        \
    X(vkCreateDescriptorPool)              \
    X(vkDestroyDescriptorPool)             \
    X(vkResetDescriptorPool)               \
    X(vkAllocateDescriptorSets)            \
    X(vkUpdateDescriptorSets)              \
    X(vkCreateRenderPass)                  \
    X(vkDestroyRenderPass)                 \
    X(vkCreateFramebuffer)                 \
    X(vkDestroyFramebuffer)                \
    X(vkCmdBeginRenderPass)                \
    X(vkCmdEndRenderPass)                  \
    X(vkCmdBindPipeline)                   \
    X(vkCmdSetViewport)                    \
    X(vkCmdSetScissor)                     \
    X(vkCmdBindVertexBuffers)              \
    X(vkCmdBindIndexBuffer)                \
    X(vkCmdBindDescriptorSets)             \
    X(vkCmdDraw)                           \
    X(vkCmdDrawIndexed)                    \
    X(vkCmdPipelineBarrier)                \
    X(vkCmdCopyBufferToImage)              \
    X(vkCmdCopyImageToBuffer)              \
    X(vkCmdCopyImage)                      \
    X(vkCmdBlitImage)                      \
    X(vkCmdClearColorImage)                \
    X(vkCmdFillBuffer)                     \
    X(vkGetImageSubresourceLayout)

// These come from VK_KHR_swapchain, so a device made without that extension has them null, and
// they must not be called there.
#define VORLITH_VULKAN_SWAPCHAIN_FUNCTIONS(X) \
    X(vkCreateSwapchainKHR)                   \
    X(vkDestroySwapchainKHR)                  \
    X(vkGetSwapchainImagesKHR)                \
    X(vkAcquireNextImageKHR)                  \
    X(vkQueuePresentKHR)

// VK_EXT_external_memory_host: images over memory of the process's own.
#define VORLITH_VULKAN_HOST_MEMORY_FUNCTIONS(X) X(vkGetMemoryHostPointerPropertiesEXT)

// X(vkCreateFence) expands to "PFN_vkCreateFence vkCreateFence = nullptr;". The member has to
// carry the exact Vulkan name, since the loading macros use the same token as member, as type and
// as the string to look up.
#define VORLITH_VULKAN_MEMBER(name) PFN_##name name = nullptr;

// One instance of this exists per process, inside loadGlobalFunctions(), which returns a pointer
// to it.
struct GlobalFunctions {
    // Kept out of the list because it is found with dlsym, while the listed functions are found by
    // calling it.
    PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
    VORLITH_VULKAN_GLOBAL_FUNCTIONS(VORLITH_VULKAN_MEMBER)
};

// Filled by loadInstanceFunctions(); the pointers hold for the instance given there and must not
// be used once it is destroyed.
struct InstanceFunctions {
    VORLITH_VULKAN_INSTANCE_FUNCTIONS(VORLITH_VULKAN_MEMBER)
};

// Joins three lists in one table, so a null check on a swapchain or host memory member tells
// whether its extension is there.
struct DeviceFunctions {
    VORLITH_VULKAN_DEVICE_FUNCTIONS(VORLITH_VULKAN_MEMBER)
    VORLITH_VULKAN_SWAPCHAIN_FUNCTIONS(VORLITH_VULKAN_MEMBER)
    VORLITH_VULKAN_HOST_MEMORY_FUNCTIONS(VORLITH_VULKAN_MEMBER)
};

// The loader's global functions, loaded once per process; none with the reason when
// there is no loader.
const GlobalFunctions* loadGlobalFunctions(std::string& reason);

// Null entries stay for functions of extensions the instance or device lacks.
void loadInstanceFunctions(const GlobalFunctions& global, VkInstance instance, InstanceFunctions& functions);
// The instance table must have been loaded first, from the instance that the device was made from,
// because its vkGetDeviceProcAddr does the lookups.
void loadDeviceFunctions(const InstanceFunctions& instanceFunctions, VkDevice device, DeviceFunctions& functions);

// A Vulkan structure of that type with every other field zero.
template <typename T>
T structure(VkStructureType type) {
    // The empty braces zero the whole structure, so pNext ends the chain, flags are 0, and handles
    // and pointers are null until the caller sets them.
    T value{};
    // Nothing ties the type value to T, so the caller has to pass the pair that belongs together,
    // as VkFenceCreateInfo with VK_STRUCTURE_TYPE_FENCE_CREATE_INFO.
    value.sType = type;
    return value;
}

// "VK_ERROR_OUT_OF_DEVICE_MEMORY" and the like, for messages.
std::string resultName(VkResult result);

}  // namespace vorlith::platform::gpu::vulkan
