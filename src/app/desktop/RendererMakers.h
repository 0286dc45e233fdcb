#pragma once

#include "app/desktop/WallpaperRenderer.h"
#include "app/model/LiveScene.h"
#include "app/model/services/VideoVariantStoreService.h"
#include "core/models/DisplayInfo.h"
#include "core/models/LibraryStore.h"
#include "platform/runtime/Clock.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace vorlith {

// What the renderer factory hands the renderers that live in their own subsystems: video,
// web pages and live scenes. Each maker returns a renderer newly made and not yet shown.

struct VideoRendererRequest {
    std::filesystem::path url;
    DisplayInfo display;
    // Lighter copies made for the display; none when the application keeps none.
    VideoVariantStoreService* variants = nullptr;
    // How long the renderer waits before each new attempt after its player failed.
    std::vector<platform::Duration> retryDelays;
};

struct WebRendererRequest {
    // A file, a folder or a web address, as the item's entry is.
    LibraryStore::EntryURL url;
    DisplayInfo display;
};

struct SceneRendererRequest {
    LiveScene scene;
    // What the scene renderer shows while it cannot show the scene live.
    std::shared_ptr<WallpaperRenderer> still;
    DisplayInfo display;
    // Makes a fresh fallback renderer by the factory's rule each time it is called (a live
    // still saved in the meantime is used).
    std::function<std::shared_ptr<WallpaperRenderer>()> makeStill;
};

// One maker per kind; an absent maker means this build cannot show that kind yet.
struct RendererMakers {
    std::function<std::shared_ptr<WallpaperRenderer>(const VideoRendererRequest&)> video;
    std::function<std::shared_ptr<WallpaperRenderer>(const WebRendererRequest&)> web;
    // Returns none when the machine offers no graphics device for live scenes; the factory
    // then shows the request's still instead.
    std::function<std::shared_ptr<WallpaperRenderer>(const SceneRendererRequest&)> scene;
};

}  // namespace vorlith
