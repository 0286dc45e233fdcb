#pragma once

#include "platform/gpu/Device.h"

#include <memory>
#include <string>

namespace vorlith::platform::gpu {

// The device scenes draw with on this machine, or why there is none.
struct SystemDevice {
    std::shared_ptr<Device> device;
    // Set when `device` is none: what is missing ("no Vulkan driver (ICD) is installed; …").
    std::string reason;
};

// Makes the Vulkan device: the machine's GPU when it has one, else Mesa's lavapipe, with
// the pipeline cache under the user's cache folder. Slow (it starts a driver): call it
// once, off the main thread where possible.
SystemDevice makeSystemDevice();

}  // namespace vorlith::platform::gpu
