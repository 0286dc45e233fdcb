/*
 * Decides for each wallpaper whether its scene plays live or shows a still picture, and explains
 * the still to the user and in the log. liveScene applies its gates (setting, assets, failures,
 * holds, device, 3D) on every call and caches only what lies behind them, while stillReason walks
 * the same causes in its own order to name one. Background scans fill sceneDifferences, which
 * marks the 3D scenes, and a changed mark makes the model plan again. Guard holds and device
 * capabilities feed the same gates, so a retry or a late device answer ends in recompute as well.
 */
#include "app/model/AppModel.h"

#include "app/model/SceneDifferences.h"
#include "platform/base/BuildInfo.h"
#include "platform/i18n/Localization.h"

#include <algorithm>

namespace vorlith {

namespace {

// A video stays out even when it carries the scene mark, so it has neither a live scene nor a
// reason for a still.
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
        case StillReason::optionKey: return tr("打开时按住了 Alt 键");
        case StillReason::failed: return tr("这次动态播放失败了");
        case StillReason::ended: return tr("这次动态播放被中止了");
    }
    return {};
}

// ── Which scenes play live ──

std::optional<LiveScene> AppModel::liveScene(const WallpaperItem& item) const {
    // The gates come before the cache, so a setting switched off or a new failure takes effect at
    // once, even for a scene cached as playable. What is left to cache is the package on disk.
    if (!isSceneItem(item)) return std::nullopt;
    if (!settings->playScenesLive) return std::nullopt;
    if (!assetsReady(weAssets.get())) return std::nullopt;
    if (failedLiveScenes->contains(item.id)) return std::nullopt;
    if (liveSceneHold(item)) return std::nullopt;
    if (!capabilities_.sceneGPU) return std::nullopt;
    if (isPerspectiveScene(item)) return std::nullopt;

    // An empty optional is cached too: a scene without a package asks the disk once, until
    // liveScenes_ is cleared.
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

// Broader than liveScene: the scene mark, the package, the device and past failures do not count
// here, so a plain image passes as well.
bool AppModel::holdsApply(const WallpaperItem& item) const {
    return item.kind != WallpaperKind::video && settings->playScenesLive && assetsReady(weAssets.get());
}

std::optional<AppModel::StillReason> AppModel::stillReason(const WallpaperItem& item) const {
    // Without a package there is nothing that could play, hence nothing to explain.
    if (!hasLivePackage(item)) return std::nullopt;
    if (playsLive(item)) return std::nullopt;
    // From here the first match wins, and the order decides which cause the user reads: a 3D scene
    // with the setting off and no assets reports perspectiveScene, and a suspected scene without a
    // device reports noGPU.
    if (isPerspectiveScene(item)) return StillReason::perspectiveScene;
    if (!settings->playScenesLive) return StillReason::liveOff;
    if (std::holds_alternative<WEAssetsState::Missing>(weAssets->value)) return StillReason::noAssets;
    if (std::holds_alternative<WEAssetsState::Invalid>(weAssets->value)) return StillReason::invalidAssets;
    if (!capabilities_.sceneGPU) {
        // Nobody knows yet: the still shows without a reason until the probe says.
        if (isProbingSceneDevice.get()) return std::nullopt;
        return StillReason::noGPU;
    }
    if (auto hold = liveSceneHold(item)) {
        return *hold == LiveSceneHold::suspected ? StillReason::suspected : StillReason::optionKey;
    }
    // endedLiveScenes only refines a failure: an id found there but not in failedLiveScenes gives
    // no reason.
    if (failedLiveScenes->contains(item.id))
        return endedLiveScenes.contains(item.id) ? StillReason::ended : StillReason::failed;
    // For example a package that vanished after it was first seen.
    return std::nullopt;
}

std::optional<std::string> AppModel::stillText(const WallpaperItem& item) const {
    const auto reason = stillReason(item);
    if (!reason) return std::nullopt;
    std::string why;
    switch (*reason) {
        case StillReason::perspectiveScene: why = tr("这是 3D 场景，Vorlith 现在只能动态播放 2D 场景"); break;
        case StillReason::liveOff: why = tr("「设置…」里的「动态播放场景壁纸」关着"); break;
        case StillReason::noAssets: why = tr("还没有 Wallpaper Engine 的素材（assets 文件夹）"); break;
        case StillReason::invalidAssets: {
            const auto* invalid = std::get_if<WEAssetsState::Invalid>(&weAssets->value);
            // The first missing entry names the file to look for; a count says how many more.
            if (invalid && invalid->missing.size() == 1) {
                why = tr("Wallpaper Engine 的素材不完整，缺少 %@", invalid->missing.front());
            } else if (invalid && !invalid->missing.empty()) {
                // The number is the size of the whole list, the named entry included: with 16
                // entries missing the text names the first and says 16.
                why = tr("Wallpaper Engine 的素材不完整，缺少 %@ 等 %lld 项", invalid->missing.front(),
                         static_cast<long long>(invalid->missing.size()));
            } else {
                why = tr("Wallpaper Engine 的素材无效");
            }
            break;
        }
        case StillReason::noGPU:
            // A device the engine cannot draw on yet is not the same as none at all.
            why = capabilities_.graphicsDevice
                      ? tr("场景引擎不能在这台电脑的显卡上绘制：它的着色器在这块显卡上编译不了")
                      : tr("这台电脑没有可用的显卡（Vulkan）");
            break;
        case StillReason::suspected:
            why = tr(
                "上次动态播放时意外中止（Vorlith 退出，或场景崩溃、没有响应、超出限制），为免再次发生先显示静止画面");
            break;
        case StillReason::optionKey: why = tr("打开 Vorlith 时按住了 Alt 键，这次只显示静止画面"); break;
        case StillReason::failed:
            why =
                tr("这次动态播放失败了：加载失败、没有能画出来的内容，或者连续 60 帧每帧超过 50 毫秒（这台电脑太慢）");
            break;
        case StillReason::ended:
            why = tr("这次动态播放被中止了：场景崩溃、没有响应、一帧画得太久或占用的内存太多");
            break;
    }
    return tr("显示静止画面：%@", why);
}

// Compares each shown scene's text with the one from the pass before and logs only a change. The
// new map replaces the old one, so a scene that left the displays or began to play is forgotten,
// and is logged again if its still returns.
void AppModel::logStillReasons() {
    std::map<Uuid, std::string> now;
    for (const auto& display : displays.get()) {
        const auto item = wallpaper(display);
        if (!item || now.contains(item->id)) continue;
        auto text = stillText(*item);
        if (!text) continue;
        auto logged = loggedStills_.find(item->id);
        if (logged == loggedStills_.end() || logged->second != *text)
            log_.notice("Scene \"{}\": {}", item->name, *text);
        now.emplace(item->id, std::move(*text));
    }
    loggedStills_ = std::move(now);
}

bool AppModel::hasLivePackage(const WallpaperItem& item) const {
    if (!isSceneItem(item)) return false;
    // A no is cached as well, and a yes outlives the package: stillReason can then run through its
    // checks without a match.
    if (auto cached = livePackages_.find(item.id); cached != livePackages_.end()) return cached->second;
    const bool exists = hasPackageOnDisk(item);
    livePackages_.emplace(item.id, exists);
    return exists;
}

bool AppModel::isPerspectiveScene(const WallpaperItem& item) const {
    auto found = sceneDifferences->find(item.id);
    // A scene that was not scanned yet counts as 2D, so it may play until its scan says otherwise.
    if (found == sceneDifferences->end()) return false;
    const auto& differences = found->second;
    return std::find(differences.begin(), differences.end(), WESceneDifference::perspectiveScene) != differences.end();
}

std::optional<std::filesystem::path> AppModel::scenePackagePath(const WallpaperItem& item) const {
    // Without a project, or with one that names no file, scenePackage gets no name and falls back
    // to scene.pkg.
    std::optional<std::string> file;
    if (auto project = weProject(item)) file = project->file;
    return scenePackage(paths_.itemDirectory(item.id) / "scene", file);
}

bool AppModel::hasPackageOnDisk(const WallpaperItem& item) const {
    auto package = scenePackagePath(item);
    if (!package) return false;
    // With an error code a failed lookup counts as no package instead of throwing; a folder of
    // that name is refused too.
    std::error_code error;
    return std::filesystem::is_regular_file(*package, error);
}

// ── Known differences ──

void AppModel::scanKnownDifferences(const WallpaperItem& item, bool again, std::function<void()> done) {
    // done is called on each way out, also when no scan starts, because rescanInTurn waits for it
    // to go on. This helper must not run once done has moved into the callback below.
    const auto finish = [&done] {
        if (done) done();
    };
    if (!hasLivePackage(item)) return finish();
    if (!again && sceneDifferences->contains(item.id)) return finish();
    // One scan at a time per item. A repeat asked for meanwhile is only noted and runs after the
    // present scan, but its own done is called now.
    if (!scanningDifferences_.insert(item.id).second) {
        if (again) rescanningDifferences_.insert(item.id);
        return finish();
    }
    auto package = scenePackagePath(item);
    // Without workers or the engine's scan nothing is scanned, and nothing is cached that a
    // later run with them would take for a result.
    if (!package || !workers_ || !scanSceneDifferences_) {
        scanningDifferences_.erase(item.id);
        return finish();
    }
    const auto folder = paths_.itemDirectory(item.id);
    // The background step works on copies and leaves the model alone; the callback stores the
    // result.
    platform::runInBackground(
        *workers_, scheduler_, platform::TaskPriority::utility,
        [sceneFolder = folder / "scene", package = std::move(*package), assets = paths_.weAssetsDirectory(), folder,
         scan = scanSceneDifferences_] {
            const platform::Logger log(buildinfo::bundleIdentifier, "KnownDifferences");
            return KnownDifferencesCache::differences(sceneFolder, package, assets, folder, scan, log);
        },
        weakly([item, done = std::move(done)](AppModel& model,
                                              platform::BackgroundResult<std::vector<WESceneDifference>>& found) {
            // Both marks go first: the repeat below could not start while the item still counted
            // as being scanned.
            model.scanningDifferences_.erase(item.id);
            const bool repeat = model.rescanningDifferences_.erase(item.id) > 0;
            // A deleted item's result is dropped, and no repeat runs for it.
            if (!model.library_.item(item.id)) {
                if (done) done();
                return;
            }
            const bool wasPerspective = model.isPerspectiveScene(item);
            auto all = model.sceneDifferences.get();
            // A failed scan is stored as an empty list, so the item counts as scanned and as 2D
            // until a repeat is asked for.
            all[item.id] = found.hasValue() ? std::move(found.value()) : std::vector<WESceneDifference>{};
            model.sceneDifferences.set(std::move(all));
            // A 3D scene only shows its still: a change either way changes what plays.
            if (model.isPerspectiveScene(item) != wasPerspective) model.recompute();
            if (repeat) {
                model.scanKnownDifferences(item, true, done);
            } else if (done) {
                done();
            }
        }));
}

void AppModel::rescanKnownDifferences() {
    auto scanned = std::make_shared<std::vector<WallpaperItem>>();
    for (const auto& item : items.get()) {
        // Items without a stored result are left out: this repeats old scans and starts no first
        // one.
        if (sceneDifferences->contains(item.id)) scanned->push_back(item);
    }
    if (scanned->empty()) return;
    scheduler_.post(weakly([scanned](AppModel& model) { model.rescanInTurn(scanned, 0); }));
}

void AppModel::rescanInTurn(std::shared_ptr<const std::vector<WallpaperItem>> scanned, std::size_t next) {
    if (next >= scanned->size()) return;
    const auto& item = (*scanned)[next];
    // Each next step goes through the loop, so a long list of items that start no scan
    // does not nest calls.
    scanKnownDifferences(item, true, [this, scanned, next] {
        scheduler_.post(weakly([scanned, next](AppModel& model) { model.rescanInTurn(scanned, next + 1); }));
    });
}

// ── The held scenes, as the menu bar offers them ──

std::vector<WallpaperItem> AppModel::suspectedLiveScenes() const { return liveSceneGuard_.suspects(items.get()); }

bool AppModel::holdsLiveScenesForOptionKey() const { return liveSceneGuard_.holdsForOptionKey(items.get()); }

bool AppModel::canRetryLiveScenes() const { return liveSceneGuard_.canRetry(items.get()); }

void AppModel::retryLiveScenes(const std::optional<WallpaperItem>& item) {
    std::optional<Uuid> id;
    if (item) id = item->id;
    // No id means every hold. Releasing one scene leaves its entry in failedLiveScenes, which then
    // becomes the reason shown.
    liveSceneGuard_.retry(id);
    recompute();
}

void AppModel::startLiveSceneGuard() { liveSceneGuard_.start(items.get()); }

void AppModel::settleSceneDevice(bool sceneGPU, bool graphicsDevice) {
    // Both capabilities are set before the probing flag falls; the other way round, stillReason
    // could give noGPU for a device that works.
    capabilities_.sceneGPU = sceneGPU;
    capabilities_.graphicsDevice = graphicsDevice;
    // Nothing was cached while no scene could play; clear it all the same.
    liveScenes_.clear();
    isProbingSceneDevice.set(false);
    // An answer that arrives before the start needs no plan of its own here.
    if (started_) recompute();
}

}  // namespace vorlith
