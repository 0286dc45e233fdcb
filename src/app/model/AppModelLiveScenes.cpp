#include "app/model/AppModel.h"

#include "platform/files/AtomicFile.h"
#include "platform/i18n/Localization.h"

#include <algorithm>
#include <exception>

namespace vorlith {

namespace {

constexpr std::string_view kDefaultSceneFile = "scene.json";

bool isSceneItem(const WallpaperItem& item) {
    return item.staticScene == true && item.kind != WallpaperKind::video;
}

bool assetsReady(const WEAssetsState& assets) { return std::holds_alternative<WEAssetsState::Ready>(assets.value); }

}  // namespace

std::string AppModel::summary(StillReason reason) {
    switch (reason) {
        case StillReason::perspectiveScene:
            return tr("3D 场景只能显示静止画面");
        case StillReason::liveOff:
            return tr("「动态播放场景壁纸」关着");
        case StillReason::noAssets:
            return tr("没有 Wallpaper Engine 素材");
        case StillReason::invalidAssets:
            return tr("素材不完整或无效");
        case StillReason::noGPU:
            return tr("没有可用的显卡");
        case StillReason::suspected:
            return tr("上次动态播放时意外退出");
        case StillReason::optionKey:
            return tr("打开时按住了 ⌥");
        case StillReason::failed:
            return tr("这次动态播放失败了");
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
        scene = LiveScene{paths_.itemDirectory(item.id) / "scene", paths_.weAssetsDirectory(), weAssetsGeneration_};
    }
    liveScenes_.emplace(item.id, scene);
    return scene;
}

bool AppModel::playsLive(const WallpaperItem& item) const { return liveScene(item).has_value(); }

std::optional<AppModel::LiveSceneHold> AppModel::liveSceneHold(const WallpaperItem& item) const {
    if (item.kind == WallpaperKind::video || !settings->playScenesLive || !assetsReady(weAssets.get())) {
        return std::nullopt;
    }
    if (trials_->suspected.contains(item.id)) return LiveSceneHold::suspected;
    if (heldLiveScenes->contains(item.id)) return LiveSceneHold::optionKey;
    return std::nullopt;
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

std::vector<WallpaperItem> AppModel::suspectedLiveScenes() const {
    std::vector<WallpaperItem> result;
    for (const auto& item : items.get()) {
        if (liveSceneHold(item) == LiveSceneHold::suspected) result.push_back(item);
    }
    return result;
}

bool AppModel::holdsLiveScenesForOptionKey() const {
    return std::any_of(items->begin(), items->end(), [this](const WallpaperItem& item) {
        return heldLiveScenes->contains(item.id) && liveSceneHold(item).has_value();
    });
}

bool AppModel::canRetryLiveScenes() const {
    return std::any_of(items->begin(), items->end(),
                       [this](const WallpaperItem& item) { return liveSceneHold(item).has_value(); });
}

void AppModel::retryLiveScenes(const std::optional<WallpaperItem>& item) {
    std::optional<Uuid> id;
    if (item) id = item->id;
    auto next = trials_.get();
    if (next.clearSuspicion(id)) {
        trials_.set(std::move(next));
        saveLiveSceneTrials();
    }
    if (id) {
        auto held = heldLiveScenes.get();
        held.erase(*id);
        heldLiveScenes.set(std::move(held));
    } else {
        heldLiveScenes.set({});
    }
    recompute();
}

// ── The crash guard ──

void AppModel::launchLiveSceneGuard() {
    // The launch turns whatever is on trial into suspects; run twice, it would suspect the
    // scenes this run has on trial itself.
    if (liveSceneGuardLaunched_) return;
    liveSceneGuardLaunched_ = true;
    auto launched = launchLiveSceneTrials(liveSceneTrialsFile(), build_, log_);
    trials_.set(std::move(launched.trials));
    newSuspects_ = std::move(launched.newSuspects);
}

void AppModel::startLiveSceneGuard() {
    const ModifierFlags flags = readModifierFlags_ ? readModifierFlags_() : 0;
    if ((flags & kOptionKeyMask) != 0) {
        std::set<Uuid> held;
        for (const auto& item : items.get()) {
            if (item.staticScene == true) held.insert(item.id);
        }
        heldLiveScenes.set(held);
        log_.notice("Opened with ⌥ held: {} scenes show their stills", held.size());
    }

    std::vector<WallpaperItem> suspects;
    for (const auto& item : items.get()) {
        if (newSuspects_.contains(item.id) && liveSceneHold(item) == LiveSceneHold::suspected) {
            suspects.push_back(item);
        }
    }
    newSuspects_.clear();
    if (suspects.empty()) return;

    log_.notice("The last run ended while {} scenes were on trial; they show their stills", suspects.size());
    const auto& first = suspects.front().name;
    const auto message =
        suspects.size() == 1
            ? tr("上次动态播放“%@”时 Vorlith 意外退出了。为免再次退出，先显示它的静止画面。想再试一次，可以在菜单栏的 "
                 "Vorlith 菜单里选「再试一次动态播放」。",
                 first)
            : tr("上次动态播放“%@”等 %lld 个场景时 Vorlith 意外退出了。为免再次退出，先显示它们的静止画面。想再试一次，"
                 "可以在菜单栏的 Vorlith 菜单里选「再试一次动态播放」。",
                 first, static_cast<long long>(suspects.size()));
    showAlert("已改为显示静止画面", message);
}

void AppModel::liveSceneTrialStarted(const Uuid& itemID) {
    auto next = trials_.get();
    const bool changed = next.start(itemID);
    trials_.set(std::move(next));
    // Written at once, so the scene is on disk as on trial before its engine is built.
    if (changed) saveLiveSceneTrials();
}

void AppModel::liveSceneTrialEnded(const Uuid& itemID) {
    auto next = trials_.get();
    const bool changed = next.end(itemID);
    trials_.set(std::move(next));
    if (changed) saveLiveSceneTrials();
}

void AppModel::endLiveSceneTrialsForQuit() {
    // An orderly quit leaves nothing on trial; suspicion stays.
    auto next = trials_.get();
    const bool wasTrying = !next.trying.empty();
    next.trying.clear();
    next.renderers.clear();
    trials_.set(std::move(next));
    if (wasTrying) saveLiveSceneTrials();
}

std::filesystem::path AppModel::liveSceneTrialsFile() const { return paths_.root / LiveSceneTrials::fileName; }

void AppModel::saveLiveSceneTrials() { save(trials_.get(), liveSceneTrialsFile(), log_); }

LiveSceneTrials::Launch AppModel::launchLiveSceneTrials(const std::filesystem::path& file, const std::string& build,
                                                        const platform::Logger& log) {
    std::optional<LiveSceneTrials> stored;
    try {
        stored = LiveSceneTrials::load(file);
    } catch (const LiveSceneTrialsError& error) {
        // The damaged file stays until the first change of the record replaces it.
        log.error("Could not read {}: {}", file.filename().string(), error.what());
    }
    auto launched = LiveSceneTrials::launch(stored, build);
    LiveSceneTrials unchanged;
    unchanged.build = build;
    // A clean start of the same build writes nothing.
    if (launched.trials != stored.value_or(unchanged)) save(launched.trials, file, log);
    return launched;
}

void AppModel::save(const LiveSceneTrials& trials, const std::filesystem::path& file, const platform::Logger& log) {
    try {
        platform::writeFileAtomically(file, trials.encode());
    } catch (const std::exception& error) {
        // The record in memory keeps the change; the next successful write catches up.
        log.error("Could not save {}: {}", file.filename().string(), error.what());
    }
}

}  // namespace vorlith
