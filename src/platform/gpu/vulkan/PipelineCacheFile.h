#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlith::platform::gpu::vulkan {

// What a driver's pipeline cache blob must start with to be handed to that driver.
struct PipelineCacheIdentity {
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    std::uint8_t pipelineCacheUuid[16] = {};
};

// The driver's pipeline cache kept on disk between runs. The blob goes to the driver, whose
// parser we do not control, so it is read only from a folder of ours that nobody else may
// write (0700, owned by us, not a link), from a regular file of ours opened without
// following links, and only when its SHA-256 matches the digest written beside it and its
// header names this very driver and device. Anything else is ignored (and overwritten on
// the next save); nothing here throws.
class PipelineCacheFile {
public:
    PipelineCacheFile(std::filesystem::path folder, const PipelineCacheIdentity& identity);

    // The folder under the user's cache folder ($XDG_CACHE_HOME, else ~/.cache) where
    // pipeline caches go; none when there is no user cache folder.
    static std::optional<std::filesystem::path> defaultFolder();

    // Has the driver keep its own shader cache in `folder`'s "driver" folder, under the same
    // rules (0700, ours, not a link), unless the person named one: through the environment
    // Mesa reads when it loads, so this runs before any device is made. Where the folder is
    // not safe the driver keeps no shader cache on disk. False (with `problem`) then.
    static bool keepDriverShaderCacheIn(const std::filesystem::path& folder, std::string& problem);

    const std::filesystem::path& path() const { return path_; }
    // The checked blob, or empty (with the reason in `problem`).
    std::vector<std::uint8_t> load(std::string& problem) const;
    // False (with `problem`) when the folder is not safe or the write failed.
    bool save(std::span<const std::uint8_t> blob, std::string& problem) const;

private:
    bool folderSafe(bool create, std::string& problem) const;
    static bool privateFolder(const std::filesystem::path& folder, bool create, std::string& problem);

    std::filesystem::path folder_;
    std::filesystem::path path_;
    PipelineCacheIdentity identity_;
};

}  // namespace vorlith::platform::gpu::vulkan
