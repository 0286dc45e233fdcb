#include "app/model/AppModel.h"

#include <algorithm>

namespace vorlith {

void AppModel::installWEAssets(const std::filesystem::path& chosen) { weAssetsInstaller_.install(chosen); }

void AppModel::removeWEAssets() { weAssetsInstaller_.remove(); }

void AppModel::weAssetsInstalled() {
    // What a scene can show depends on the assets.
    rescanKnownDifferences();
    // Scenes that failed may have failed for want of the new files: each gets another try.
    failedLiveScenes.set({});
    // Every live scene is made anew with the new generation at the recompute; the stills
    // made with the old folder may be beaten by any new one.
    liveScenes_.clear();
    liveStills_.forgetAll();
    recompute();
}

std::int64_t AppModel::scenesWaitingForAssets() const {
    const auto& list = items.get();
    return std::count_if(list.begin(), list.end(),
                         [this](const WallpaperItem& item) { return waitsForWEAssets(item); });
}

bool AppModel::showsAssetsBanner() const {
    return !weAssetsInstaller_.isBannerDismissed() && scenesWaitingForAssets() > 0;
}

void AppModel::dismissAssetsBanner() { weAssetsInstaller_.dismissBanner(); }

}  // namespace vorlith
