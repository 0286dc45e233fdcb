#pragma once

#include "app/systemwallpaper/SystemWallpaperSync.h"

namespace vorlith {

// One capture of one display: what it was started for, and whether it was cancelled.
struct SystemWallpaperSync::Capture {
    DisplayInfo display;
    std::string displayID;
    Signature signature;
    bool provisional = false;
    std::optional<platform::Duration> after;
    std::filesystem::path stillURL;
    std::uint64_t generation = 0;
    bool cancelled = false;
    platform::Timer sleep;

    void cancel() {
        cancelled = true;
        sleep.cancel();
    }
};

}  // namespace vorlith
