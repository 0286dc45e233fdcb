/*
 * Finds the Vulkan entry points at run time and stores them as plain function pointers. Loading
 * goes in three steps, and each step needs the one before: the loader library gives the global
 * functions, these give the functions of an instance, and those give the functions of a device.
 * The global table and its failure text are process-wide statics, while the other two tables
 * belong to the caller. resultName() stands apart and turns result codes into text for messages.
 */
#include "platform/gpu/vulkan/VulkanFunctions.h"

#include <dlfcn.h>

#include <mutex>

namespace vorlith::platform::gpu::vulkan {

// Whatever the first call finds holds for the rest of the process: a failure is kept in its text
// and handed to later callers too, with no second try. On success the reason is left untouched.
const GlobalFunctions* loadGlobalFunctions(std::string& reason) {
    static GlobalFunctions functions;
    static std::string failure;
    static std::once_flag once;
    // Concurrent first callers wait here until one of them has finished, so both statics are
    // complete before they are read below.
    std::call_once(once, [] {
        // The loader stays loaded for the life of the process: drivers it loads keep
        // threads and handlers that outlive any one device.
        void* loader = ::dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!loader) {
            failure = "no Vulkan loader (libvulkan.so.1) is installed";
            return;
        }
        // This one symbol comes from the library itself; the other global functions are then asked
        // for through it.
        functions.vkGetInstanceProcAddr =
            reinterpret_cast<PFN_vkGetInstanceProcAddr>(::dlsym(loader, "vkGetInstanceProcAddr"));
        if (!functions.vkGetInstanceProcAddr) {
            failure = "the Vulkan loader offers no vkGetInstanceProcAddr";
            return;
        }
// A null instance is what Vulkan expects for functions that exist before any instance does.
#define VORLITH_LOAD_GLOBAL(name) \
    functions.name = reinterpret_cast<PFN_##name>(functions.vkGetInstanceProcAddr(nullptr, #name));
        VORLITH_VULKAN_GLOBAL_FUNCTIONS(VORLITH_LOAD_GLOBAL)
#undef VORLITH_LOAD_GLOBAL
        if (!functions.vkCreateInstance || !functions.vkEnumerateInstanceVersion) {
            // vkEnumerateInstanceVersion came with Vulkan 1.1, so a 1.0 loader returns null for
            // it.
            failure = "the Vulkan loader is older than Vulkan 1.1";
        }
    });
    if (!failure.empty()) {
        reason = failure;
        return nullptr;
    }
    return &functions;
}

void loadInstanceFunctions(const GlobalFunctions& global, VkInstance instance, InstanceFunctions& functions) {
#define VORLITH_LOAD_INSTANCE(name) \
    functions.name = reinterpret_cast<PFN_##name>(global.vkGetInstanceProcAddr(instance, #name));
    VORLITH_VULKAN_INSTANCE_FUNCTIONS(VORLITH_LOAD_INSTANCE)
#undef VORLITH_LOAD_INSTANCE
}

// Pointers obtained this way are for this device and the objects made from it, so each device
// needs a table of its own.
void loadDeviceFunctions(const InstanceFunctions& instanceFunctions, VkDevice device, DeviceFunctions& functions) {
#define VORLITH_LOAD_DEVICE(name) \
    functions.name = reinterpret_cast<PFN_##name>(instanceFunctions.vkGetDeviceProcAddr(device, #name));
    VORLITH_VULKAN_DEVICE_FUNCTIONS(VORLITH_LOAD_DEVICE)
    VORLITH_VULKAN_SWAPCHAIN_FUNCTIONS(VORLITH_LOAD_DEVICE)
    VORLITH_VULKAN_HOST_MEMORY_FUNCTIONS(VORLITH_LOAD_DEVICE)
#undef VORLITH_LOAD_DEVICE
}

std::string resultName(VkResult result) {
    switch (result) {
        case VK_SUCCESS: return "VK_SUCCESS";
        case VK_NOT_READY: return "VK_NOT_READY";
        case VK_TIMEOUT: return "VK_TIMEOUT";
        case VK_SUBOPTIMAL_KHR: return "VK_SUBOPTIMAL_KHR";
        case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
        case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
        case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
        case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
        case VK_ERROR_MEMORY_MAP_FAILED: return "VK_ERROR_MEMORY_MAP_FAILED";
        case VK_ERROR_LAYER_NOT_PRESENT: return "VK_ERROR_LAYER_NOT_PRESENT";
        case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
        case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT";
        case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER";
        case VK_ERROR_TOO_MANY_OBJECTS: return "VK_ERROR_TOO_MANY_OBJECTS";
        case VK_ERROR_FORMAT_NOT_SUPPORTED: return "VK_ERROR_FORMAT_NOT_SUPPORTED";
        case VK_ERROR_SURFACE_LOST_KHR: return "VK_ERROR_SURFACE_LOST_KHR";
        case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR: return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR";
        case VK_ERROR_OUT_OF_DATE_KHR: return "VK_ERROR_OUT_OF_DATE_KHR";
        // Codes not listed keep their number: VK_INCOMPLETE, which is 5, becomes "VkResult 5".
        default: return "VkResult " + std::to_string(static_cast<int>(result));
    }
}

}  // namespace vorlith::platform::gpu::vulkan
