#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorlith::integration {

// A Vulkan driver's manifest the system's loader would read (the ICD files it names through
// VK_DRIVER_FILES or VK_ICD_FILENAMES, else the ones in its search folders), or nothing when
// the machine has no Vulkan driver at all. Where there is one, a live-scene test fails when
// the program refuses the device: only a machine without any may skip.
std::optional<std::filesystem::path> installedVulkanDriver();

// Goes on when the program's start-up line `said` shows that scenes play live; otherwise fails
// the test where the machine has a Vulkan driver, and skips it, saying so, where it has none.
#define VORLITH_REQUIRE_LIVE_SCENES(said)                                                             \
    if (std::string(said).find("Live scenes draw on ") == std::string::npos) {                        \
        if (const auto driver = ::vorlith::integration::installedVulkanDriver())                      \
            FAIL() << "scenes cannot play live, though this machine has a Vulkan driver (" << *driver \
                   << "): " << (said);                                                                \
        GTEST_SKIP() << "no Vulkan driver on this machine, so scenes cannot play live: " << (said);   \
    }

}  // namespace vorlith::integration
