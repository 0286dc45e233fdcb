#pragma once

#include "app/model/WEAssetsState.h"
#include "core/models/AppPaths.h"
#include "platform/base/Observed.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Logger.h"
#include "platform/runtime/LifetimeToken.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// The Wallpaper Engine assets folder in the data folder: finds it at launch, copies one in
// from the user's choice and removes it, both in the background, measures it, and keeps
// the dismissal of the library window's banner about scenes that wait for it. Main thread
// only.
class WEAssetsInstaller {
public:
    static constexpr const char* kBannerDismissedKey = "WEAssetsBannerDismissed";

    struct Dependencies {
        platform::Scheduler& scheduler;
        // None: nothing is copied, deleted or measured (a process that is not the
        // application itself).
        platform::Workers* workers = nullptr;
        AppPaths paths;
        // Where the banner's dismissal is remembered across launches.
        platform::UserDefaults& defaults;
        // The installer is the only writer of these three.
        Observed<WEAssetsState>& state;
        Observed<bool>& isCopying;
        Observed<std::optional<std::string>>& bannerDismissed;
        // The import service's run count now.
        std::function<std::int64_t()> importRuns = {};
        // Told after a successful install and after a removal.
        std::function<void()> onInstalled = {};
        std::function<void()> onRemoved = {};
        // Alerts; the titles and messages are translated by whoever shows them.
        std::function<void(std::string_view title, std::string_view message)> showAlert = {};
        std::function<void(std::string_view title, const std::exception& error)> showError = {};
        platform::Logger log;
    };

    explicit WEAssetsInstaller(Dependencies dependencies);
    WEAssetsInstaller(const WEAssetsInstaller&) = delete;
    WEAssetsInstaller& operator=(const WEAssetsInstaller&) = delete;

    // Reads the state of the installed folder (at launch).
    void checkFolder();
    // Measures the folder in the background when it is ready with no size known.
    void measure();

    // Copies the assets folder found at or under `chosen` (the folder itself, its "assets"
    // or its "wallpaper_engine/assets") into the data folder, in the background. A choice
    // that holds no complete assets folder is explained in an alert and copies nothing; a
    // failed copy leaves the installed folder as it was. Ignored while a copy runs.
    void install(const std::filesystem::path& chosen);
    // Moves the installed folder out of the way at once and deletes it in the background.
    // Ignored while a copy runs.
    void remove();
    // Raised by one after each successful install. Every live scene carries the value in
    // force when it was made, so an install makes every live scene load again.
    std::int64_t generation() const { return generation_; }
    // The folder being copied while an install runs.
    const std::optional<std::filesystem::path>& copying() const { return copying_; }

    // Whether the user closed the banner for the assets' state now; otherwise it shows
    // while scenes wait for the assets.
    bool isBannerDismissed() const;
    // The user closed the banner: it stays closed while the assets stay in this state.
    void dismissBanner();
    // Whether an import ran since the banner was dismissed, so that a new scene it brought
    // may bring the banner back.
    bool dismissalMayEnd() const;
    // The banner shows again.
    void endDismissal();
    // The import service's run count when the banner was dismissed in this run; none before.
    std::optional<std::int64_t> dismissedRun() const { return dismissedRun_; }

    // The identity of an assets state for the banner's dismissal: "missing", "partial"
    // (something but not everything required is missing), "invalid" (everything is), none
    // when ready.
    static std::optional<std::string> bannerKey(const WEAssetsState& state);
    // Names for one line of text: the first three joined by the language's list separator,
    // then "…" when there are more.
    static std::string assetsList(const std::vector<std::string>& names);

private:
    // Back on the main thread after a copy: the bytes copied, or why it failed.
    void finishCopy(platform::BackgroundResult<std::int64_t>& copied);

    platform::Scheduler& scheduler_;
    platform::Workers* workers_;
    AppPaths paths_;
    platform::UserDefaults& defaults_;
    Observed<WEAssetsState>& state_;
    Observed<bool>& isCopying_;
    Observed<std::optional<std::string>>& bannerDismissed_;
    std::function<std::int64_t()> importRuns_;
    std::function<void()> onInstalled_;
    std::function<void()> onRemoved_;
    std::function<void(std::string_view, std::string_view)> showAlert_;
    std::function<void(std::string_view, const std::exception&)> showError_;
    platform::Logger log_;

    std::int64_t generation_ = 0;
    // The folder being copied while an install runs. The copy is never cancelled: it ends
    // on its own, and `isCopying` keeps other installs and removals out meanwhile.
    std::optional<std::filesystem::path> copying_;
    std::optional<std::int64_t> dismissedRun_;
    // Reports of background work that ends after the installer is gone find nothing.
    platform::LifetimeToken lifetime_;
};

}  // namespace vorlith
