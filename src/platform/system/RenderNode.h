#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace vorlith::platform {

// Whether the machine has a GPU render node (/dev/dri/renderD*): without one, OpenGL and
// Vulkan run on the CPU.
inline bool hasGpuRenderNode(const std::filesystem::path& folder = "/dev/dri") {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().filename().string().starts_with("renderD")) return true;
    return false;
}

}  // namespace vorlith::platform
