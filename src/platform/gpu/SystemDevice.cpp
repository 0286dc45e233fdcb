/*
 * Starts the Vulkan device with the default pipeline cache folder and turns an exception from it
 * into a reason string.
 */
#include "platform/gpu/SystemDevice.h"

#include "platform/gpu/vulkan/PipelineCacheFile.h"
#include "platform/gpu/vulkan/VulkanDevice.h"

namespace vorlith::platform::gpu {

SystemDevice makeSystemDevice() {
    vulkan::VulkanDevice::Options options;
    options.pipelineCacheFolder = vulkan::PipelineCacheFile::defaultFolder();
    // A static local, so the driver's cache folder is set up once per process, on the first call
    // and before that call makes its device.
    static const bool driverCacheKept = [&options] {
        std::string problem;
        if (!options.pipelineCacheFolder) return false;
        return vulkan::PipelineCacheFile::keepDriverShaderCacheIn(*options.pipelineCacheFolder, problem);
    }();
    (void)driverCacheKept;
    SystemDevice made;
    try {
        made.device = vulkan::VulkanDevice::make(options, made.reason);
    } catch (const std::exception& error) {
        made.reason = std::string("the Vulkan device could not start: ") + error.what();
    }
    return made;
}

}  // namespace vorlith::platform::gpu
