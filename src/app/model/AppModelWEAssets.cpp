#include "app/model/AppModel.h"

#include "core/we/WEAssetsFolder.h"
#include "platform/i18n/Localization.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace vorlith {

namespace {

constexpr std::size_t kListedNames = 3;
constexpr std::size_t kRequiredEntries = WEAssetsFolder::requiredFiles.size() + WEAssetsFolder::requiredFolders.size();

// The failure a background job reported, as something an alert and a log line can show.
std::runtime_error describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return std::runtime_error(failure.what());
    } catch (...) {
        return std::runtime_error("unknown error");
    }
}

}  // namespace

std::optional<std::string> AppModel::bannerKey(const WEAssetsState& state) {
    if (std::holds_alternative<WEAssetsState::Ready>(state.value)) return std::nullopt;
    if (std::holds_alternative<WEAssetsState::Missing>(state.value)) return "missing";
    const auto& invalid = std::get<WEAssetsState::Invalid>(state.value);
    return invalid.missing.size() < kRequiredEntries ? "partial" : "invalid";
}

std::string AppModel::assetsList(const std::vector<std::string>& names) {
    const std::string separator = tr("、");
    std::string text;
    const std::size_t listed = std::min(names.size(), kListedNames);
    for (std::size_t index = 0; index < listed; ++index) {
        if (index > 0) text += separator;
        text += names[index];
    }
    if (names.size() > kListedNames) text += "…";
    return text;
}

// ── Installing and removing ──

void AppModel::installWEAssets(const std::filesystem::path& chosen) {
    if (isCopyingWEAssets.get()) return;

    auto source = WEAssetsFolder::locate(chosen);
    if (!source) {
        if (auto partial = WEAssetsFolder::partialCopy(chosen)) {
            showAlert("这个素材文件夹只复制了一部分",
                      tr("缺少 %@。请把 Windows 上的整个 steamapps\\common\\wallpaper_engine\\assets "
                         "文件夹重新复制一次，再选择它。",
                         assetsList(partial->missing)));
        } else {
            showAlert("这不是 Wallpaper Engine 的素材文件夹",
                      "请选择 Wallpaper Engine 安装目录里的 assets 文件夹（Windows 上在 "
                      "steamapps\\common\\wallpaper_engine\\assets），或包含它的 wallpaper_engine 文件夹。");
        }
        return;
    }
    // The copy walks a whole tree, which never happens on the main thread; a process
    // without background workers is not the application and installs nothing.
    if (!workers_) return;

    isCopyingWEAssets.set(true);
    weAssetsCopy_ = *source;
    platform::runInBackground(
        *workers_, scheduler_, platform::TaskPriority::userInitiated,
        [source = *source, destination = paths_.weAssetsDirectory(), staging = paths_.stagingDirectory()] {
            return WEAssetsFolder::install(source, destination, staging);
        },
        weakly([](AppModel& model, platform::BackgroundResult<std::int64_t>& copied) {
            model.finishWEAssetsCopy(copied);
        }));
}

void AppModel::finishWEAssetsCopy(platform::BackgroundResult<std::int64_t>& copied) {
    isCopyingWEAssets.set(false);
    weAssetsCopy_.reset();
    if (!copied.hasValue()) {
        // The installed folder, if any, is as it was: the copy is swapped in only when whole.
        auto failure = describe(copied.error());
        log_.error("Could not copy the Wallpaper Engine assets: {}", failure.what());
        showAlert("无法复制 Wallpaper Engine 素材", failure);
        return;
    }

    weAssets.set(WEAssetsState{WEAssetsState::Ready{copied.value()}});
    // A dismissal made without assets says nothing about a later state without them.
    if (assetsBannerDismissed.get()) {
        assetsBannerDismissed.set(std::nullopt);
        defaults_.remove(kAssetsBannerDismissedKey);
    }
    // Scenes that failed may have failed for want of the new files: each gets another try.
    failedLiveScenes.set({});
    // A new generation changes every live scene made from now on, so every display that
    // shows one loads it again with the new folder at the recompute.
    ++weAssetsGeneration_;
    liveScenes_.clear();
    liveStills_.forgetAll();
    recompute();
}

void AppModel::removeWEAssets() {
    if (isCopyingWEAssets.get()) return;

    const auto folder = paths_.weAssetsDirectory();
    std::error_code error;
    // Anything at the path goes, a stray file or a link included. A path whose status
    // cannot be read is tried as well, so its failure is told rather than taken for none.
    if (std::filesystem::symlink_status(folder, error).type() != std::filesystem::file_type::not_found) {
        std::filesystem::path moved;
        try {
            moved = WEAssetsFolder::moveAside(folder, paths_.stagingDirectory());
        } catch (const std::exception& failure) {
            showAlert("无法移除 Wallpaper Engine 素材", failure);
            return;
        }
        // The folder is out of the way already; whatever a failed deletion leaves stays
        // in the staging folder.
        if (workers_) {
            platform::runInBackground(
                *workers_, scheduler_, platform::TaskPriority::utility,
                [moved] {
                    std::error_code ignored;
                    std::filesystem::remove_all(moved, ignored);
                },
                [](platform::BackgroundResult<void>&) {});
        }
    }

    weAssets.set(WEAssetsState{WEAssetsState::Missing{}});
    // The live-scene cache and the generation stay: no live scene is made while the
    // assets are missing, and the next install raises the generation anyway.
    recompute();
}

// ── The banner about scenes waiting for the assets ──

std::int64_t AppModel::scenesWaitingForAssets() const {
    const auto& list = items.get();
    return std::count_if(list.begin(), list.end(),
                         [this](const WallpaperItem& item) { return waitsForWEAssets(item); });
}

bool AppModel::showsAssetsBanner() const {
    // A state without a key (ready) differs from any dismissed key, but then nothing waits.
    if (bannerKey(weAssets.get()) == assetsBannerDismissed.get()) return false;
    return scenesWaitingForAssets() > 0;
}

void AppModel::dismissAssetsBanner() {
    auto key = bannerKey(weAssets.get());
    assetsBannerDismissed.set(key);
    // An import that starts after this may bring scenes that bring the banner back.
    assetsBannerDismissedRun_ = importer_->runs();
    if (key) {
        defaults_.set(kAssetsBannerDismissedKey, *key);
    } else {
        defaults_.remove(kAssetsBannerDismissedKey);
    }
}

}  // namespace vorlith
