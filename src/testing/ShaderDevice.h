#pragma once

#include "platform/gpu/Device.h"
#include "testing/DevicePasses.h"

#include <memory>

namespace vorlith::testing {

// A device that shades: the Vulkan test device (lavapipe, validation on), or none when the
// machine has no Vulkan driver. Tests that can skip use VORLITH_VULKAN_TEST_DEVICE instead.
std::shared_ptr<platform::gpu::Device> makeShaderDevice();

}  // namespace vorlith::testing
