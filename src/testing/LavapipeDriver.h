#pragma once

#include "testing/ScopedEnvironment.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith::testing {

// Mesa's lavapipe: the Vulkan driver that draws on the processor, installed with the tests'
// dependencies, so every machine that runs them has a device the scene engine draws on.

// The names lavapipe gives its devices start so: "llvmpipe (LLVM 15.0.6, 256 bits)".
inline constexpr std::string_view lavapipeDeviceName = "llvmpipe";

// The manifests (ICD files) of lavapipe the Vulkan loader finds on this machine, one per
// architecture installed; none when lavapipe is not installed.
std::vector<std::filesystem::path> lavapipeManifests();

// While it lives, the Vulkan loader offers lavapipe's devices alone, whatever graphics cards
// the machine has: a device started meanwhile is known before it starts. It must be made
// before the process starts the device it names (`systemSceneDevice` starts one per process).
class OnlyLavapipe {
public:
    explicit OnlyLavapipe(const std::vector<std::filesystem::path>& manifests);

private:
    std::string list_;
    ScopedEnvironment drivers_;
    ScopedEnvironment olderDrivers_;
};

}  // namespace vorlith::testing
