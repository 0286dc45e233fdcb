/*
 * Passes on the Vulkan test device alone, dropping the failure reason and the no-driver flag.
 */
#include "testing/ShaderDevice.h"

#include "testing/VulkanTestDevice.h"

namespace vorlith::testing {

std::shared_ptr<platform::gpu::Device> makeShaderDevice() { return makeVulkanTestDevice().device; }

}  // namespace vorlith::testing
