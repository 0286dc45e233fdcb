#pragma once

#include "app/model/LiveScene.h"
#include "core/models/AppSettings.h"
#include "core/models/DisplayConfig.h"
#include "core/models/DisplayInfo.h"
#include "core/models/LibraryStore.h"
#include "core/models/WallpaperItem.h"
#include "core/we/WEValue.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vorlith {

// How hard a display's wallpaper may work: frame rates and the render scale of live scenes.
struct Performance {
    int framesPerSecond = 30;
    // Absent when videos play at their own rate.
    std::optional<int> videoFramesPerSecond;
    double renderScale = 1.0;

    Performance() = default;
    Performance(const AppSettings& settings, const DisplayInfo& display);

    friend bool operator==(const Performance&, const Performance&) = default;
};

// What one display shows now and how; built by the model's recompute for every connected
// display and handed to the desktop, the system wallpaper sync and the lock-screen
// publisher.
struct DisplayPlayback {
    DisplayInfo display;
    std::optional<WallpaperItem> item;
    std::optional<LibraryStore::EntryURL> entryURL;
    ScaleMode scaleMode = ScaleMode::fill;
    float volume = 1.0F;  // 0…1
    bool muted = false;
    bool paused = false;
    std::map<std::string, WEValue> userProperties;
    std::optional<LiveScene> liveScene;
    std::optional<std::filesystem::path> liveStill;
    bool sceneMedia = false;
    Performance performance;

    friend bool operator==(const DisplayPlayback&, const DisplayPlayback&) = default;
};

}  // namespace vorlith
