#include "app/model/WEAssetsInstaller.h"

#include "core/we/WEAssetsFolder.h"
#include "platform/base/FailureMessage.h"
#include "platform/i18n/Localization.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace vorlith {

namespace {

constexpr std::size_t kListedNames = 3;
constexpr std::size_t kRequiredEntries = WEAssetsFolder::requiredFiles.size() + WEAssetsFolder::requiredFolders.size();

}  // namespace

WEAssetsInstaller::WEAssetsInstaller(Dependencies dependencies)
    : scheduler_(dependencies.scheduler),
      workers_(dependencies.workers),
      paths_(std::move(dependencies.paths)),
      defaults_(dependencies.defaults),
      state_(dependencies.state),
      isCopying_(dependencies.isCopying),
      bannerDismissed_(dependencies.bannerDismissed),
      importRuns_(std::move(dependencies.importRuns)),
      onInstalled_(std::move(dependencies.onInstalled)),
      onRemoved_(std::move(dependencies.onRemoved)),
      showAlert_(std::move(dependencies.showAlert)),
      showError_(std::move(dependencies.showError)),
      log_(std::move(dependencies.log)) {
    bannerDismissed_.set(defaults_.string(kBannerDismissedKey));
}

std::optional<std::string> WEAssetsInstaller::bannerKey(const WEAssetsState& state) {
    if (std::holds_alternative<WEAssetsState::Ready>(state.value)) return std::nullopt;
    if (std::holds_alternative<WEAssetsState::Missing>(state.value)) return "missing";
    const auto& invalid = std::get<WEAssetsState::Invalid>(state.value);
    return invalid.missing.size() < kRequiredEntries ? "partial" : "invalid";
}

std::string WEAssetsInstaller::assetsList(const std::vector<std::string>& names) {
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

// ── The folder found at launch ──

void WEAssetsInstaller::checkFolder() {
    auto folder = paths_.weAssetsDirectory();
    auto missing = WEAssetsFolder::missing(folder);
    if (missing.empty()) {
        state_.set({WEAssetsState::Ready{}});
        return;
    }
    std::error_code error;
    // Anything in the folder's place, a stray file too, is an unusable copy.
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) {
        state_.set({WEAssetsState::Missing{}});
        return;
    }
    state_.set({WEAssetsState::Invalid{std::move(missing)}});
}

void WEAssetsInstaller::measure() {
    const auto* ready = std::get_if<WEAssetsState::Ready>(&state_->value);
    if (!ready || ready->size || !workers_) return;
    platform::runInBackground(
        *workers_, scheduler_, platform::TaskPriority::utility,
        [folder = paths_.weAssetsDirectory()] { return WEAssetsFolder::size(folder); },
        lifetime_.wrap([this](platform::BackgroundResult<std::int64_t>& measured) {
            if (!measured.hasValue()) {
                try {
                    measured.value();
                } catch (const std::exception& error) {
                    log_.error("Could not measure the assets folder: {}", error.what());
                }
                return;
            }
            // A state that changed while the folder was measured is left alone.
            if (state_.get() != WEAssetsState{WEAssetsState::Ready{}}) return;
            state_.set(WEAssetsState{WEAssetsState::Ready{measured.value()}});
        }));
}

// ── Installing and removing ──

void WEAssetsInstaller::install(const std::filesystem::path& chosen) {
    if (isCopying_.get()) return;

    auto source = WEAssetsFolder::locate(chosen);
    if (!source) {
        if (!showAlert_) return;
        if (auto partial = WEAssetsFolder::partialCopy(chosen)) {
            showAlert_("这个素材文件夹只复制了一部分",
                       tr("「%@」缺少 %@。请把 Windows 上的整个 steamapps\\common\\wallpaper_engine\\assets "
                          "文件夹重新复制一次，再选择它。",
                          partial->folder.string(), assetsList(partial->missing)));
        } else {
            showAlert_("这不是 Wallpaper Engine 的素材文件夹",
                       tr("「%@」里没有 Wallpaper Engine 的素材（缺少 %@）。请选择 Wallpaper Engine 安装目录里的 "
                          "assets 文件夹（Windows 上在 steamapps\\common\\wallpaper_engine\\assets），或包含它的 "
                          "wallpaper_engine 文件夹。",
                          chosen.string(), assetsList(WEAssetsFolder::missing(chosen))));
        }
        return;
    }
    // The copy walks a whole tree, which never happens on the main thread; a process
    // without background workers is not the application and installs nothing.
    if (!workers_) return;

    isCopying_.set(true);
    copying_ = *source;
    platform::runInBackground(
        *workers_, scheduler_, platform::TaskPriority::userInitiated,
        [source = *source, destination = paths_.weAssetsDirectory(), staging = paths_.stagingDirectory()] {
            return WEAssetsFolder::install(source, destination, staging);
        },
        lifetime_.wrap([this](platform::BackgroundResult<std::int64_t>& copied) { finishCopy(copied); }));
}

void WEAssetsInstaller::finishCopy(platform::BackgroundResult<std::int64_t>& copied) {
    isCopying_.set(false);
    copying_.reset();
    if (!copied.hasValue()) {
        // The installed folder, if any, is as it was: the copy is swapped in only when whole.
        auto failure = std::runtime_error(failureMessage(copied.error()));
        log_.error("Could not copy the Wallpaper Engine assets: {}", failure.what());
        if (showError_) showError_("无法复制 Wallpaper Engine 素材", failure);
        return;
    }

    state_.set(WEAssetsState{WEAssetsState::Ready{copied.value()}});
    // A dismissal made without assets says nothing about a later state without them.
    if (bannerDismissed_.get()) endDismissal();
    // A new generation changes every live scene made from now on, so every display that
    // shows one loads it again with the new folder.
    ++generation_;
    if (onInstalled_) onInstalled_();
}

void WEAssetsInstaller::remove() {
    if (isCopying_.get()) return;

    const auto folder = paths_.weAssetsDirectory();
    std::error_code error;
    // Anything at the path goes, a stray file or a link included. A path whose status
    // cannot be read is tried as well, so its failure is told rather than taken for none.
    if (std::filesystem::symlink_status(folder, error).type() != std::filesystem::file_type::not_found) {
        std::filesystem::path moved;
        try {
            moved = WEAssetsFolder::moveAside(folder, paths_.stagingDirectory());
        } catch (const std::exception& failure) {
            if (showError_) showError_("无法移除 Wallpaper Engine 素材", failure);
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

    state_.set(WEAssetsState{WEAssetsState::Missing{}});
    // The generation stays: no live scene is made while the assets are missing, and the
    // next install raises it anyway.
    if (onRemoved_) onRemoved_();
}

// ── The banner about scenes waiting for the assets ──

bool WEAssetsInstaller::isBannerDismissed() const {
    // A state without a key (ready) differs from any dismissed key, but then nothing waits.
    return bannerKey(state_.get()) == bannerDismissed_.get();
}

void WEAssetsInstaller::dismissBanner() {
    auto key = bannerKey(state_.get());
    bannerDismissed_.set(key);
    // An import that starts after this may bring scenes that bring the banner back.
    if (importRuns_) dismissedRun_ = importRuns_();
    if (key) {
        defaults_.set(kBannerDismissedKey, *key);
    } else {
        defaults_.remove(kBannerDismissedKey);
    }
}

bool WEAssetsInstaller::dismissalMayEnd() const {
    return bannerDismissed_.get() && (!dismissedRun_ || !importRuns_ || *dismissedRun_ != importRuns_());
}

void WEAssetsInstaller::endDismissal() {
    bannerDismissed_.set(std::nullopt);
    defaults_.remove(kBannerDismissedKey);
}

}  // namespace vorlith
