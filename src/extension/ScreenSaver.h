#pragma once

#include "extension/CompositedSurface.h"
#include "extension/Surface.h"
#include "platform/runtime/Scheduler.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vorlith {

// What the surfaces of the screen-saver module ask of their host: the manifest and the
// extension's safe mode as the extension's own runs left them, and a still cache. The
// module keeps no run record of its own: its runs are the locker's, not the agent's.
class ScreenSaverHost final : public SurfaceHost {
public:
    ScreenSaverHost(std::filesystem::path directory, std::function<LockScreenConditions()> conditions);

    // Reads the manifest and the safe mode again; true when either changed.
    bool reload();

    const std::optional<LockScreenManifest>& manifest() const override { return manifest_; }
    bool safeMode() const override { return safeMode_; }
    LockScreenConditions conditions() const override;
    void recordError(const std::string& message) override;
    std::shared_ptr<const platform::RgbaImage> still(const std::filesystem::path& path,
                                                     std::int64_t maxPixels) override;

private:
    std::filesystem::path directory_;
    std::function<LockScreenConditions()> conditions_;
    std::optional<LockScreenManifest> manifest_;
    bool safeMode_ = false;
    std::map<std::string, std::shared_ptr<const platform::RgbaImage>> stills_;
};

// Runs the module in `window` (XSCREENSAVER_WINDOW) until SIGTERM, SIGINT or SIGHUP: one
// locked surface per display the window covers, each playing its display's video or
// showing its still. The exit status.
int runScreenSaver(std::uint32_t window);

}  // namespace vorlith
