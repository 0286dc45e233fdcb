/*
 * Runs the wallpaper as a screen saver inside a window that another process owns. runScreenSaver
 * reads the manifest and safe mode into a ScreenSaverHost, splits the window into one region per
 * display and gives each region a locked surface that draws into it. From then on the main loop
 * drives everything: a changed manifest, power state or thermal state refreshes all surfaces, and
 * a termination signal quits the loop. The surfaces share the host, the loop and the window, which
 * are declared before them and so are destroyed after them.
 */
#include "extension/ScreenSaver.h"

#include "extension/Agent.h"
#include "extension/ExtensionPaths.h"
#include "extension/ExtensionServices.h"
#include "extension/Stills.h"
#include "lockscreen/WallpaperExtensionState.h"
#include "platform/notify/FileChangeNotifier.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/TerminationSignals.h"
#include "platform/screensaver/ScreenSaverWindow.h"
#include "platform/system/PowerSource.h"
#include "platform/system/ThermalSource.h"
#include "platform/x11/XRandrMonitorSource.h"

#include <vector>

namespace vorlith {

ScreenSaverHost::ScreenSaverHost(std::filesystem::path directory, std::function<LockScreenConditions()> conditions)
    : directory_(std::move(directory)), conditions_(std::move(conditions)) {}

bool ScreenSaverHost::reload() {
    std::optional<LockScreenManifest> manifest;
    try {
        // A failed read is logged and leaves the manifest empty, and that replaces the old one
        // below. A manifest that becomes unreadable therefore counts as a change, and its former
        // entries are no longer shown.
        manifest =
            LockScreenManifest::readConfined(directory_ / LockScreenManifest::fileName, directory_.parent_path());
    } catch (const std::exception& error) {
        Agent::log().notice("No manifest to show: {}", error.what());
    }
    auto state = WallpaperExtensionState::load(directory_ / WallpaperExtensionState::fileName);
    // Without a readable state file, safe mode is off.
    const bool safeMode = state && state->safeMode;
    // Compared before the moves below, which overwrite the old values.
    const bool changed = manifest != manifest_ || safeMode != safeMode_;
    manifest_ = std::move(manifest);
    safeMode_ = safeMode;
    return changed;
}

LockScreenConditions ScreenSaverHost::conditions() const {
    // An empty function is allowed and gives the default conditions.
    return conditions_ ? conditions_() : LockScreenConditions{};
}

void ScreenSaverHost::recordError(const std::string& message) { Agent::log().error("{}", message); }

std::shared_ptr<const platform::RgbaImage> ScreenSaverHost::still(const std::filesystem::path& path,
                                                                  std::int64_t maxPixels) {
    // The pixel limit is part of the key, so one file asked for at two sizes is decoded and kept
    // twice.
    const auto key = Agent::stillKey(path, maxPixels);
    if (auto found = stills_.find(key); found != stills_.end()) return found->second;
    auto decoded = Stills::decode(path, maxPixels);
    // A failure is not cached, so the next request for this still tries the file again. Decoded
    // stills stay in the cache as long as the host lives.
    if (!decoded) {
        recordError("Can't read the still " + path.string());
        return nullptr;
    }
    stills_.emplace(key, decoded);
    return decoded;
}

int runScreenSaver(std::uint32_t windowID) {
    platform::TerminationSignals::block();
    try {
        platform::MainLoop loop;
        platform::ScreenSaverWindow window(windowID);
        const auto directory = extensionDirectory();
        // The conditions function refers to both sources, so they are made before the host that
        // holds it and outlive it.
        auto power = platform::makeLinuxPowerSource(loop);
        auto thermal = platform::makeSysfsThermalSource(loop);
        ScreenSaverHost host(directory, ExtensionServices::conditions(*power, *thermal));
        host.reload();

        // One surface for each display the window covers; a window on no known display is
        // one surface showing the primary display's entry.
        struct Region {
            std::optional<std::uint32_t> displayID;
            std::string key;
            platform::PixelRect rect;  // in the window
        };
        std::vector<Region> regions;
        const auto bounds = window.bounds();
        platform::XRandrMonitorSource monitors;
        for (const auto& monitor : monitors.monitors()) {
            // The overlap of window and monitor in root coordinates. For a window of 3840x1080 at
            // 0,0 and a monitor of 1920x1080 at 1920,0, left is 1920 and right is 3840, which
            // gives the region 1920,0 with size 1920x1080 in the window.
            const int left = std::max(bounds.x, monitor.bounds.x);
            const int top = std::max(bounds.y, monitor.bounds.y);
            const int right = std::min(bounds.x + bounds.width, monitor.bounds.x + monitor.bounds.width);
            const int bottom = std::min(bounds.y + bounds.height, monitor.bounds.y + monitor.bounds.height);
            // Rectangles that merely share an edge have right equal to left and are skipped, so a
            // region is never empty.
            if (right <= left || bottom <= top) continue;
            regions.push_back({monitor.number, ExtensionServices::displayKey(monitor),
                               platform::PixelRect{left - bounds.x, top - bounds.y, right - left, bottom - top}});
        }
        if (regions.empty())
            regions.push_back({std::nullopt, {}, platform::PixelRect{0, 0, bounds.width, bounds.height}});

        std::vector<std::unique_ptr<CompositedSurface>> surfaces;
        std::uint32_t contextId = 1;
        for (const auto& region : regions) {
            AgentRequest request;
            request.size =
                AgentRequest::Size{static_cast<double>(region.rect.width), static_cast<double>(region.rect.height)};
            request.scale = 1;
            request.displayID = region.displayID;
            request.mode = PresentationMode::locked();
            request.activity = ActivityState::active;
            request.isPreview = false;
            // The surface's key function ignores the number it is asked about, since the region
            // has already settled which display this is.
            const std::string key = region.key;
            surfaces.push_back(
                std::make_unique<CompositedSurface>(contextId++, request,
                                                    CompositedSurface::Setup{
                                                        .host = host,
                                                        .queue = loop,
                                                        .makePlayer = ExtensionServices::gstPlayers(loop),
                                                        .probe = ExtensionServices::probeVideo,
                                                        .displayKey = [key](std::uint32_t) { return key; },
                                                    },
                                                    region.rect.width, region.rect.height,
                                                    [&window, rect = region.rect](const platform::RgbaImage& picture) {
                                                        // Surfaces draw from their own origin; the region's
                                                        // offset moves the picture to its place in the
                                                        // window.
                                                        window.draw(picture, rect.x, rect.y);
                                                    }));
        }
        auto refreshAll = [&] {
            for (auto& surface : surfaces) surface->refresh(true);
        };
        refreshAll();

        platform::FileChangeNotifier notifier(directory, loop);
        platform::ChangeObservation observation;
        try {
            observation = notifier.observe(LockScreenManifest::changedNotification, [&] {
                // A notification that leaves manifest and safe mode as they were does not disturb
                // the running surfaces.
                if (host.reload()) refreshAll();
            });
        } catch (const Error& error) {
            // Not fatal: the show goes on with the manifest read at the start.
            Agent::log().error("Can't follow the manifest's changes: {}", error.what());
        }
        // New conditions need no reload, because the surfaces ask the host for them.
        power->watch([&] { refreshAll(); });
        thermal->watch([&] { refreshAll(); });

        platform::TerminationSignals signals([&](int) { loop.quit(); });
        Agent::log().notice("Screen saver in window {}: {} display(s)", windowID, surfaces.size());
        loop.run();
        // Videos are stopped while the loop, window and host still exist.
        for (auto& surface : surfaces) surface->stopVideo();
        Agent::log().notice("Screen saver ends");
    } catch (const std::exception& error) {
        Agent::log().error("Can't run the screen saver: {}", error.what());
        return 1;
    }
    return 0;
}

}  // namespace vorlith
