#include "app/model/AppModel.h"

#include "platform/i18n/Localization.h"

#include <algorithm>

namespace vorlith {

namespace {

constexpr std::string_view kDefaultSceneFile = "scene.json";

bool isSceneItem(const WallpaperItem& item) { return item.staticScene == true && item.kind != WallpaperKind::video; }

bool assetsReady(const WEAssetsState& assets) { return std::holds_alternative<WEAssetsState::Ready>(assets.value); }

}  // namespace

std::string AppModel::summary(StillReason reason) {
    switch (reason) {
        case StillReason::perspectiveScene: return tr("3D 场景只能显示静止画面");
        case StillReason::liveOff: return tr("「动态播放场景壁纸」关着");
        case StillReason::noAssets: return tr("没有 Wallpaper Engine 素材");
        case StillReason::invalidAssets: return tr("素材不完整或无效");
        case StillReason::noGPU: return tr("没有可用的显卡");
        case StillReason::suspected: return tr("上次动态播放时意外退出");
        case StillReason::optionKey: return tr("打开时按住了 ⌥");
        case StillReason::failed: return tr("这次动态播放失败了");
    }
    return {};
}

// ── Which scenes play live ──

std::optional<LiveScene> AppModel::liveScene(const WallpaperItem& item) const {
    if (!isSceneItem(item)) return std::nullopt;
    if (!settings->playScenesLive) return std::nullopt;
    if (!assetsReady(weAssets.get())) return std::nullopt;
    if (failedLiveScenes->contains(item.id)) return std::nullopt;
    if (liveSceneHold(item)) return std::nullopt;
    if (!capabilities_.sceneGPU) return std::nullopt;
    if (isPerspectiveScene(item)) return std::nullopt;

    if (auto cached = liveScenes_.find(item.id); cached != liveScenes_.end()) return cached->second;
    std::optional<LiveScene> scene;
    if (hasPackageOnDisk(item)) {
        // Generation 0 stands for the assets found at launch.
        scene = LiveScene{paths_.itemDirectory(item.id) / "scene", paths_.weAssetsDirectory(), weAssetsGeneration()};
    }
    liveScenes_.emplace(item.id, scene);
    return scene;
}

bool AppModel::playsLive(const WallpaperItem& item) const { return liveScene(item).has_value(); }

std::optional<AppModel::LiveSceneHold> AppModel::liveSceneHold(const WallpaperItem& item) const {
    return liveSceneGuard_.hold(item);
}

bool AppModel::holdsApply(const WallpaperItem& item) const {
    return item.kind != WallpaperKind::video && settings->playScenesLive && assetsReady(weAssets.get());
}

std::optional<AppModel::StillReason> AppModel::stillReason(const WallpaperItem& item) const {
    if (!hasLivePackage(item)) return std::nullopt;
    if (playsLive(item)) return std::nullopt;
    if (isPerspectiveScene(item)) return StillReason::perspectiveScene;
    if (!settings->playScenesLive) return StillReason::liveOff;
    if (std::holds_alternative<WEAssetsState::Missing>(weAssets->value)) return StillReason::noAssets;
    if (std::holds_alternative<WEAssetsState::Invalid>(weAssets->value)) return StillReason::invalidAssets;
    if (!capabilities_.sceneGPU) return StillReason::noGPU;
    if (auto hold = liveSceneHold(item)) {
        return *hold == LiveSceneHold::suspected ? StillReason::suspected : StillReason::optionKey;
    }
    if (failedLiveScenes->contains(item.id)) return StillReason::failed;
    // For example a package that vanished after it was first seen.
    return std::nullopt;
}

bool AppModel::hasLivePackage(const WallpaperItem& item) const {
    if (!isSceneItem(item)) return false;
    if (auto cached = livePackages_.find(item.id); cached != livePackages_.end()) return cached->second;
    const bool exists = hasPackageOnDisk(item);
    livePackages_.emplace(item.id, exists);
    return exists;
}

bool AppModel::isPerspectiveScene(const WallpaperItem& item) const {
    auto found = sceneDifferences->find(item.id);
    if (found == sceneDifferences->end()) return false;
    const auto& differences = found->second;
    return std::find(differences.begin(), differences.end(), WESceneDifference::perspectiveScene) != differences.end();
}

std::optional<std::filesystem::path> AppModel::scenePackagePath(const WallpaperItem& item) const {
    std::string sceneFile(kDefaultSceneFile);
    if (auto project = weProject(item); project && project->file) sceneFile = *project->file;
    // The name comes from the item's project.json, which is imported content: only its last
    // component counts, so "../../x.json" cannot leave the scene folder.
    if (sceneFile.find('\0') != std::string::npos) return std::nullopt;
    auto name = std::filesystem::path(sceneFile).filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    name.replace_extension(".pkg");
    return paths_.itemDirectory(item.id) / "scene" / name;
}

bool AppModel::hasPackageOnDisk(const WallpaperItem& item) const {
    auto package = scenePackagePath(item);
    if (!package) return false;
    std::error_code error;
    return std::filesystem::is_regular_file(*package, error);
}

// ── The held scenes, as the menu bar offers them ──

std::vector<WallpaperItem> AppModel::suspectedLiveScenes() const { return liveSceneGuard_.suspects(items.get()); }

bool AppModel::holdsLiveScenesForOptionKey() const { return liveSceneGuard_.holdsForOptionKey(items.get()); }

bool AppModel::canRetryLiveScenes() const { return liveSceneGuard_.canRetry(items.get()); }

void AppModel::retryLiveScenes(const std::optional<WallpaperItem>& item) {
    std::optional<Uuid> id;
    if (item) id = item->id;
    liveSceneGuard_.retry(id);
    recompute();
}

void AppModel::startLiveSceneGuard() { liveSceneGuard_.start(items.get()); }

}  // namespace vorlith
