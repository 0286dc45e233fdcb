#pragma once

#include "app/model/AppLanguage.h"
#include "app/model/WEAssetsState.h"
#include "app/model/services/SystemWallpaperServices.h"
#include "core/models/AppSettings.h"
#include "platform/wayland/CompositorOffer.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

class AppModel;

// What the settings window shows, apart from any toolkit: the six sections' rows and
// texts for a snapshot of the model. The window reads a new snapshot on every change and
// calls the model's operations itself; nothing here keeps a setting.
class SettingsViewModel {
public:
    // The model's values the window depends on.
    struct Inputs {
        AppSettings settings;
        AppLanguage language;
        // The localization this process shows its texts in.
        std::optional<std::string> runningLocalization;
        bool canRelaunch = true;
        bool isImporting = false;
        // Whether the wallpaper extension can become the system wallpaper here.
        bool lockScreenSupported = false;
        // Why it cannot now, where it could once the person starts their screen locker.
        std::optional<std::string> lockScreenUnavailable;
        LockScreenSelectionService::Status lockScreenStatus = LockScreenSelectionService::Off{};
        bool lockScreenYielded = false;
        bool lockScreenYieldStoppedSync = false;
        bool selectsAutomatically = false;
        // The screen locker the extension is chosen in; empty where it becomes the system
        // wallpaper itself.
        std::string lockerName;
        // The line the person sets for the locker, where no program can choose for them.
        std::string guideSetting;
        // Whether the locker shows one picture, the primary display's still.
        bool showsPictureOnly = false;
        // Whether the sync can restore the system wallpaper through its store.
        bool hasStoreControl = false;
        std::int64_t leftoverStills = 0;
        bool isRemovingLeftoverStills = false;
        // Identifiers of the players that refused now-playing access.
        std::vector<std::string> mediaDenied;
        WEAssetsState weAssets;
        bool isCopyingWEAssets = false;
        // The running version; none in a development build.
        std::optional<std::string> version;
        // Why this build cannot check for updates; none when it can.
        std::optional<std::string> updatesUnsupported;
    };
    static Inputs inputs(AppModel& model);

    struct PauseToggle {
        const char* label;
        // A second line, or nullptr.
        const char* note;
        bool AppSettings::*field;
    };
    static const std::array<PauseToggle, 7>& pauseToggles();
    // The toggle's second line, translated: its own note, or for the rules that read the
    // window list, where the session's list cannot see every window (a Wayland desktop
    // without one, as GNOME's, or KWin withholding its own), that they miss the windows it
    // cannot see, and what to do where something can be done.
    static std::string pauseToggleNote(const PauseToggle& toggle, platform::WindowListReach reach);

    // One entry of a picker: the value it stands for and its text.
    template <typename Value>
    struct Choice {
        Value value;
        std::string title;
        friend bool operator==(const Choice&, const Choice&) = default;
    };
    static std::vector<Choice<int>> idleChoices();
    static std::vector<Choice<AppLanguage::Value>> languageChoices();
    static std::vector<Choice<FrameRate>> frameRateChoices();
    static std::vector<Choice<SceneQuality>> qualityChoices();
    // "%lld 分钟" below an hour, else "%lld 小时".
    static std::string intervalName(std::int64_t seconds);

    // A row with a label, an optional second line and, on its right, what the row offers.
    struct Row {
        enum class Content { nothing, progress, value, button };
        std::string label;
        std::string secondLine;
        Content content = Content::nothing;
        // The value or the button's title.
        std::string contentText;
        friend bool operator==(const Row&, const Row&) = default;
    };

    // Section "通用".
    static bool showsRelaunchRow(const Inputs& inputs);
    static bool offersRelaunch(const Inputs& inputs) { return inputs.canRelaunch; }
    // The tooltip of "立即重新打开"; empty while it is enabled.
    static std::string relaunchTooltip(const Inputs& inputs);
    static std::string syncNote(const Inputs& inputs);
    // "自动检查更新": off and unavailable, saying why, in a build that cannot check; the
    // stored choice is kept for a build that can.
    static bool autoCheckToggleIsOn(const Inputs& inputs);
    static bool autoCheckToggleIsEnabled(const Inputs& inputs) { return !inputs.updatesUnsupported; }
    static std::string autoCheckToggleNote(const Inputs& inputs);

    // Section "锁屏".
    static bool lockScreenToggleIsOn(const Inputs& inputs);
    static bool lockScreenToggleIsEnabled(const Inputs& inputs);
    static std::string lockScreenToggleNote(const Inputs& inputs);
    // The status row; none for `off` and where the lock screen is not supported.
    static std::optional<Row> lockScreenStatusRow(const Inputs& inputs);
    // The status row where a screen locker shows the extension.
    static std::optional<Row> lockerStatusRow(const Inputs& inputs);
    // Whether the status row's button asks the selection to turn on (else it opens the
    // system's wallpaper settings).
    static bool statusButtonTurnsOn(const Inputs& inputs);
    // Empty unless the selection gave way to a wallpaper the user picked.
    static std::string yieldText(const Inputs& inputs);
    static std::string lockScreenNote(const Inputs& inputs);

    // Section "Wallpaper Engine 场景".
    static bool showsMediaPermissionRow(const Inputs& inputs);
    static std::string mediaDeniedStatus(const std::vector<std::string>& denied);
    static std::string weAssetsStatus(const Inputs& inputs);
    static bool offersAssetsRemoval(const Inputs& inputs);

    // Section "关于".
    static std::string versionText(const Inputs& inputs);
};

}  // namespace vorlith
