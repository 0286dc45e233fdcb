/*
 * Turns one snapshot of the app's model into the texts, rows and switch states of the settings
 * window. inputs() is the one function here that reads the model; the functions that take an
 * Inputs work from that snapshot alone, so a later change in the model shows only after a new
 * snapshot. Chinese source strings double as translation keys, looked up with tr() on each call so
 * that texts follow the current language. The lock screen functions share one order of cases: a
 * locker showing a picture comes before other lockers, and those before the system wallpaper.
 */
#include "app/views/SettingsViewModel.h"

#include "app/model/AppModel.h"
#include "app/model/WEAssetsInstaller.h"
#include "core/we/WEAssetsFolder.h"
#include "platform/i18n/Localization.h"
#include "platform/nowplaying/NowPlayingRecords.h"

#include <algorithm>
#include <set>

namespace vorlith {

namespace {

using Status = LockScreenSelectionService::Status;

// Held untranslated, because a constant is set before a language is known; each row that uses it
// calls tr() when the row is built. Only the rows for the system wallpaper carry it, not those for
// a screen locker.
constexpr const char* kRestartLine = "系统壁纸服务会重启一下，桌面短暂闪烁";

// The byte count the way file managers show it: powers of 1000, one decimal from kB on.
std::string byteCountText(std::int64_t bytes) {
    // Starts at KB because counts below 1000 return early as plain bytes.
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1000) return trCount("%lld 字节", bytes, {bytes});
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    value /= 1000;
    // The bound is 999.95 and not 1000 because one decimal would round such a value up to
    // "1000.0". So 999,950 bytes becomes 999.95, is divided once more and shows as "1 MB", while
    // 999,900 stays "999.9 KB". The unit check ends the loop at TB, where larger values simply
    // keep growing.
    while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
        value /= 1000;
        ++unit;
    }
    // Large enough for the biggest 64-bit count, which comes to about 9223372.0 TB.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string shown = text;
    // snprintf follows the C locale, which GTK sets to the user's: make the mark a point.
    std::replace(shown.begin(), shown.end(), ',', '.');
    // Works only after the comma has become a point. 1,000,000 bytes is "1.0" here and ends as "1
    // MB"; 83,456,789 bytes keeps its decimal as "83.5 MB".
    if (shown.ends_with(".0")) shown.resize(shown.size() - 2);
    return shown + " " + kUnits[unit];
}

}  // namespace

// Copies the values one by one on each call and keeps nothing between calls, so the caller has to
// ask again after a change.
SettingsViewModel::Inputs SettingsViewModel::inputs(AppModel& model) {
    Inputs inputs;
    inputs.settings = model.settings.get();
    inputs.language = model.language.get();
    // Same form as the value AppLanguage::localization() gives, since showsRelaunchRow() compares
    // the two. A running language other than Chinese counts as "en".
    inputs.runningLocalization = Localization::current() == Language::chinese ? "zh-Hans" : "en";
    inputs.canRelaunch = model.canRelaunch();
    inputs.isImporting = model.isImporting();
    // Has to be read before the next line, which depends on it. A reason makes lockScreenSupported
    // false even where the capability exists, and lockScreenToggleNote() later uses the reason to
    // tell "not now" from "not on this system".
    inputs.lockScreenUnavailable = model.lockScreenSelection().unavailableReason();
    inputs.lockScreenSupported = model.capabilities().lockScreenSelection && !inputs.lockScreenUnavailable;
    inputs.lockScreenStatus = model.lockScreenStatus.get();
    inputs.lockScreenYielded = model.lockScreenYielded.get();
    inputs.lockScreenYieldStoppedSync = model.lockScreenYieldStoppedSync.get();
    inputs.selectsAutomatically = model.lockScreenSelection().selectsAutomatically();
    inputs.lockerName = model.lockScreenSelection().lockerName();
    inputs.guideSetting = model.lockScreenSelection().guideSetting();
    inputs.showsPictureOnly = model.lockScreenSelection().showsPictureOnly();
    // A Linux desktop has no system wallpaper store the sync could restore through.
    inputs.hasStoreControl = false;
    inputs.leftoverStills = model.leftoverStills.get();
    inputs.isRemovingLeftoverStills = model.isRemovingLeftoverStills.get();
    inputs.mediaDenied = model.mediaDenied.get();
    inputs.weAssets = model.weAssets.get();
    inputs.isCopyingWEAssets = model.isCopyingWEAssets.get();
    inputs.version = model.appVersion();
    inputs.updatesUnsupported = model.updateChecker().unsupportedReason();
    return inputs;
}

// The table is built on the first call and shared afterwards. It holds keys, not translated text,
// so it stays valid when the language changes. Each entry points at its AppSettings member, which
// lets a caller read or write the setting without a switch over the rules.
const std::array<SettingsViewModel::PauseToggle, 7>& SettingsViewModel::pauseToggles() {
    static const std::array<PauseToggle, 7> toggles{{
        {"全屏应用挡住桌面时", nullptr, &AppSettings::pauseOnFullscreen},
        {"最大化的窗口挡住桌面时", nullptr, &AppSettings::pauseOnMaximized},
        {"使用电池供电时", nullptr, &AppSettings::pauseOnBattery},
        {"锁屏或屏幕休眠时", "锁屏界面由系统绘制，关闭此项不会让锁屏播放动态壁纸", &AppSettings::pauseOnLock},
        {"低电量模式开启时", nullptr, &AppSettings::pauseOnLowPower},
        {"电脑过热时", nullptr, &AppSettings::pauseOnThermal},
        {"一段时间没有操作时",
         "键盘、鼠标、触控板都没有操作，到了下面选的时间就暂停全部壁纸，一有操作就继续；只看着壁纸、不碰电脑也算没有操作",
         &AppSettings::pauseWhenIdle},
    }};
    return toggles;
}

std::string SettingsViewModel::pauseToggleNote(const PauseToggle& toggle, platform::WindowListReach reach) {
    // The rule is recognised by the setting it points at, not by its place in the table, so
    // reordering the rows doesn't break this.
    const bool readsWindowList =
        toggle.field == &AppSettings::pauseOnFullscreen || toggle.field == &AppSettings::pauseOnMaximized;
    // A limited window list outranks the toggle's own note, so a note added to either of these two
    // rules would be hidden in such a session.
    if (readsWindowList && reach == platform::WindowListReach::x11Only)
        return tr("这个 Wayland 桌面不提供窗口列表：Wayland 原生应用的窗口看不到，只对 X11 应用起作用");
    if (readsWindowList && reach == platform::WindowListReach::x11OnlyWithheld)
        return tr(
            "KWin 只把窗口列表给从应用菜单启动的 Vorlith：从菜单启动 Vorlith 之前，Wayland "
            "原生应用的窗口看不到，只对 X11 应用起作用");
    // Reached by the other rules whatever the reach is, and by the two window rules when the list
    // is complete. A rule without a note gives an empty string.
    return toggle.note ? tr(toggle.note) : std::string();
}

// Whole division drops the rest: 300 seconds gives 5 minutes, 3600 gives 1 hour, and 5400 also
// gives 1 hour. Choices should therefore be whole minutes below an hour and whole hours from there
// on.
std::string SettingsViewModel::intervalName(std::int64_t seconds) {
    if (seconds < 3600) return tr("%lld 分钟", seconds / 60);
    return tr("%lld 小时", seconds / 3600);
}

std::vector<SettingsViewModel::Choice<int>> SettingsViewModel::idleChoices() {
    std::vector<Choice<int>> choices;
    // The choice's value stays in minutes; only the name needs seconds. 60 minutes is passed as
    // 3600 and so is named as 1 hour.
    for (int minutes : AppSettings::idlePauseChoices) choices.push_back({minutes, intervalName(minutes * 60)});
    return choices;
}

// The titles of the two languages skip tr() so that a reader can find their own language whatever
// the window is shown in.
std::vector<SettingsViewModel::Choice<AppLanguage::Value>> SettingsViewModel::languageChoices() {
    // The two languages are written in themselves, in every language.
    return {
        {AppLanguage::system, tr("跟随系统")}, {AppLanguage::chinese, "简体中文"}, {AppLanguage::english, "English"}};
}

std::vector<SettingsViewModel::Choice<FrameRate>> SettingsViewModel::frameRateChoices() {
    return {{FrameRate::standard, tr("标准")},
            {FrameRate::fps15, tr("15 帧/秒")},
            {FrameRate::fps30, tr("30 帧/秒")},
            {FrameRate::fps60, tr("60 帧/秒")},
            {FrameRate::display, tr("跟随显示器")}};
}

std::vector<SettingsViewModel::Choice<SceneQuality>> SettingsViewModel::qualityChoices() {
    return {{SceneQuality::high, tr("高（100%）")},
            {SceneQuality::medium, tr("中（75%）")},
            {SceneQuality::low, tr("低（50%）")}};
}

bool SettingsViewModel::showsRelaunchRow(const Inputs& inputs) {
    // Compares the choice with what the process shows now, not with the earlier choice, so going
    // back to the running language hides the row again.
    return inputs.language.localization() != inputs.runningLocalization;
}

std::string SettingsViewModel::relaunchTooltip(const Inputs& inputs) {
    return inputs.isImporting ? tr("导入完成后再重新打开") : std::string();
}

// The locker's name is tested before the status counts: with a locker, the desktop picture stays
// with the sync and the paused text would be untrue. Without one, each status except Off gives the
// paused text, NeedsPick included.
std::string SettingsViewModel::syncNote(const Inputs& inputs) {
    // A screen locker shows the extension only when the screen locks.
    if (inputs.lockerName.empty() && !std::holds_alternative<LockScreenSelectionService::Off>(inputs.lockScreenStatus))
        return tr("「锁屏播放动态壁纸」开着时暂停：系统壁纸由 Vorlith 的壁纸扩展显示");
    // Snapshots made by inputs() have hasStoreControl false and so end here unless the paused text
    // applies.
    if (!inputs.hasStoreControl)
        return tr("锁屏、调度中心显示当前壁纸的静帧；关闭或退出时恢复原来的系统壁纸（航拍等动态壁纸会变成静态）");
    return tr("锁屏、调度中心显示当前壁纸的静帧；关闭或退出时恢复原来的系统壁纸（包括航拍等动态壁纸）");
}

bool SettingsViewModel::autoCheckToggleIsOn(const Inputs& inputs) {
    // The stored setting is only masked, not changed, so a stored true shows as off while a reason
    // is present.
    return !inputs.updatesUnsupported && inputs.settings.autoCheckUpdates;
}

std::string SettingsViewModel::autoCheckToggleNote(const Inputs& inputs) {
    // The reason is shown as it came, without tr().
    return inputs.updatesUnsupported.value_or(std::string());
}

bool SettingsViewModel::lockScreenToggleIsOn(const Inputs& inputs) {
    // A stored choice of on still shows as off where the lock screen is unsupported or
    // unavailable.
    return inputs.lockScreenSupported && inputs.settings.lockScreenLive;
}

bool SettingsViewModel::lockScreenToggleIsEnabled(const Inputs& inputs) {
    if (!inputs.lockScreenSupported) return false;
    // Locked while a change is under way, in either direction. NeedsPick leaves it usable, so the
    // person can turn the mode off instead of picking by hand.
    return !std::holds_alternative<LockScreenSelectionService::Selecting>(inputs.lockScreenStatus) &&
           !std::holds_alternative<LockScreenSelectionService::Restoring>(inputs.lockScreenStatus);
}

std::string SettingsViewModel::lockScreenToggleNote(const Inputs& inputs) {
    // Must come before the test of lockScreenSupported, because inputs() clears that flag when
    // there is a reason. The other order would claim that no locker was found.
    if (inputs.lockScreenUnavailable) return tr("现在不可用：%@", *inputs.lockScreenUnavailable);
    if (!inputs.lockScreenSupported)
        return tr("这个系统上不可用：没有找到 Vorlith 支持的锁屏程序（GNOME、KDE Plasma、XScreenSaver、xsecurelock）");
    // Tested before the locker's name, which is set in this case too; the general locker text
    // would promise video.
    if (inputs.showsPictureOnly) return tr("由 %@ 显示：锁屏显示主显示器当前壁纸的静止画面", inputs.lockerName);
    if (!inputs.lockerName.empty())
        return tr("由 %@ 显示：锁屏播放视频壁纸，其他类型显示静止画面；「自动暂停」里的用电池、低电量、过热同样适用",
                  inputs.lockerName);
    return tr("锁屏播放视频壁纸，其他类型显示静止画面；「自动暂停」里的用电池、低电量、过热同样适用");
}

bool SettingsViewModel::statusButtonTurnsOn(const Inputs& inputs) {
    // Null for every status but NeedsPick, and then both tests below give false.
    const auto* pick = std::get_if<LockScreenSelectionService::NeedsPick>(&inputs.lockScreenStatus);
    // A picture that could not be set is tried again: there is nothing to pick by hand.
    if (pick && inputs.showsPictureOnly) return true;
    // A reason means that setting it up automatically has already failed, so the button leads to
    // the settings instead of trying the same again.
    return pick && !pick->reason && inputs.selectsAutomatically;
}

// Splits by who shows the wallpaper: a named locker gets its own rows, and the rest of this
// function is about the system wallpaper.
std::optional<SettingsViewModel::Row> SettingsViewModel::lockScreenStatusRow(const Inputs& inputs) {
    if (!inputs.lockScreenSupported) return std::nullopt;
    using Content = Row::Content;
    if (!inputs.lockerName.empty()) return lockerStatusRow(inputs);
    // The lambda is compiled once per status type, and the last branch takes what the others
    // leave, which is NeedsPick. A new status type without its own branch would land there and has
    // to have a reason member to compile.
    return std::visit(
        [&](const auto& status) -> std::optional<Row> {
            using S = std::decay_t<decltype(status)>;
            if constexpr (std::is_same_v<S, LockScreenSelectionService::Off>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<S, LockScreenSelectionService::Selecting>) {
                return Row{tr("自动设置中…"), tr(kRestartLine), Content::progress, ""};
            } else if constexpr (std::is_same_v<S, LockScreenSelectionService::Active>) {
                return Row{tr("状态"), "", Content::value, tr("已生效")};
            } else if constexpr (std::is_same_v<S, LockScreenSelectionService::Restoring>) {
                return Row{tr("正在换回原来的系统壁纸…"), tr(kRestartLine), Content::progress, ""};
            } else {
                // Uses the same test that tells what the button does, so its title and its action
                // can't drift apart.
                if (statusButtonTurnsOn(inputs))
                    return Row{tr("Vorlith 还不是系统壁纸"), tr(kRestartLine), Content::button, tr("自动设置")};
                return Row{tr("需要在系统设置里选择 Vorlith"),
                           status.reason ? tr("没能自动设置：%@", *status.reason) : std::string(), Content::button,
                           tr("打开墙纸设置")};
            }
        },
        inputs.lockScreenStatus);
}

// Does not check lockScreenSupported itself; lockScreenStatusRow() does that first and calls this
// only with a locker's name.
std::optional<SettingsViewModel::Row> SettingsViewModel::lockerStatusRow(const Inputs& inputs) {
    using Content = Row::Content;
    const std::string& locker = inputs.lockerName;
    return std::visit(
        [&](const auto& status) -> std::optional<Row> {
            using S = std::decay_t<decltype(status)>;
            if constexpr (std::is_same_v<S, LockScreenSelectionService::Off>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<S, LockScreenSelectionService::Selecting>) {
                return Row{tr("正在设置 %@…", locker), "", Content::progress, ""};
            } else if constexpr (std::is_same_v<S, LockScreenSelectionService::Active>) {
                return Row{tr("状态"), "", Content::value, tr("已生效")};
            } else if constexpr (std::is_same_v<S, LockScreenSelectionService::Restoring>) {
                return Row{tr("正在换回 %@ 原来的设置…", locker), "", Content::progress, ""};
            } else {
                // Has to precede the next test: statusButtonTurnsOn() is true here as well, and
                // would give a text about a screen saver instead of a picture.
                if (inputs.showsPictureOnly)
                    return Row{tr("没能设置 %@ 的锁屏图片", locker),
                               status.reason ? tr("没能自动设置：%@", *status.reason) : std::string(), Content::button,
                               tr("重试")};
                if (statusButtonTurnsOn(inputs))
                    return Row{tr("Vorlith 还不是 %@ 的屏幕保护程序", locker), "", Content::button, tr("自动设置")};
                // The locker reads its screen saver from the session: the guide shows the line.
                if (!inputs.guideSetting.empty())
                    return Row{tr("在会话里设置 %@ 的屏幕保护程序", locker), "", Content::button, tr("查看怎么设置")};
                // Left for a locker whose settings the person opens: nothing chooses for them, or
                // an attempt failed, and there is no guide line to show.
                return Row{tr("需要在 %@ 的设置里选择 Vorlith", locker),
                           status.reason ? tr("没能自动设置：%@", *status.reason) : std::string(), Content::button,
                           tr("打开 %@ 的设置", locker)};
            }
        },
        inputs.lockScreenStatus);
}

// Looks at the yielded flag and not at the status, so the text can show while the status is Off.
std::string SettingsViewModel::yieldText(const Inputs& inputs) {
    if (!inputs.lockScreenSupported || !inputs.lockScreenYielded) return {};
    if (inputs.showsPictureOnly)
        return tr("你在 %@ 的设置里换了别的锁屏图片，所以 Vorlith 关闭了「锁屏播放动态壁纸」。", inputs.lockerName);
    if (!inputs.lockerName.empty())
        return tr("你在 %@ 的设置里选了别的屏幕保护程序，所以 Vorlith 关闭了「锁屏播放动态壁纸」。", inputs.lockerName);
    // Matters only without a locker; both locker texts above return before the stopped sync is
    // looked at.
    if (inputs.lockScreenYieldStoppedSync)
        return tr("你在系统设置里换了别的壁纸，所以 Vorlith 关闭了「锁屏播放动态壁纸」和「同步到系统壁纸」。");
    return tr("你在系统设置里换了别的壁纸，所以 Vorlith 关闭了「锁屏播放动态壁纸」。");
}

// Describes the mode itself and so ignores the status and whether the mode is on. The locker's
// name is passed twice because the sentence has two places for it.
std::string SettingsViewModel::lockScreenNote(const Inputs& inputs) {
    if (inputs.showsPictureOnly)
        return tr(
            "开启后，%@ 的锁屏图片是主显示器当前壁纸的静止画面，关闭时换回你原来的图片；在 %@ "
            "的设置里换了别的图片时自动关闭。",
            inputs.lockerName, inputs.lockerName);
    if (!inputs.lockerName.empty())
        return tr(
            "开启后，Vorlith 的壁纸扩展成为 %@ 锁屏和屏幕保护时显示的内容，关闭时换回你原来的选择；在 %@ "
            "的设置里选了别的时自动关闭。",
            inputs.lockerName, inputs.lockerName);
    if (inputs.selectsAutomatically)
        return tr(
            "开启后，Vorlith 自动成为每个桌面空间、每块显示器的系统壁纸，关闭时换回原来的壁纸；在系统设置里换了别的"
            "壁纸时自动关闭。想让屏幕保护程序也播放，在「屏幕保护程序」设置里选择 Vorlith。");
    return tr(
        "开启后，在「系统设置 → 墙纸」里为每块显示器选择 Vorlith；停用时也在那里换一张别的壁纸。想让屏幕保护程序也"
        "播放，在「屏幕保护程序」设置里也选 Vorlith。");
}

bool SettingsViewModel::showsMediaPermissionRow(const Inputs& inputs) {
    // A refusal is kept quiet while scenes don't use media, since it then has no effect on them.
    return inputs.settings.sceneMedia && !inputs.mediaDenied.empty();
}

std::string SettingsViewModel::mediaDeniedStatus(const std::vector<std::string>& denied) {
    // A set drops repeated names, and names the parser doesn't know are left out, so only the
    // distinct known players decide the text.
    std::set<platform::NowPlayingPlayer> players;
    for (const auto& name : denied)
        if (auto player = platform::nowPlayingPlayerFromString(name)) players.insert(*player);
    if (players == std::set{platform::NowPlayingPlayer::music}) return tr("没有权限读取「音乐」");
    if (players == std::set{platform::NowPlayingPlayer::spotify}) return tr("没有权限读取 Spotify");
    // Also the answer when no name was recognised, for example for an empty list;
    // showsMediaPermissionRow() keeps the row away in that case.
    return tr("没有权限读取「音乐」和 Spotify");
}

std::string SettingsViewModel::weAssetsStatus(const Inputs& inputs) {
    // Comes first because the state may still be that of an earlier copy: a Ready folder being
    // replaced shows as copying.
    if (inputs.isCopyingWEAssets) return tr("正在复制…");
    if (const auto* ready = std::get_if<WEAssetsState::Ready>(&inputs.weAssets.value))
        return ready->size ? tr("已就绪（%@）", byteCountText(*ready->size)) : tr("已就绪");
    if (const auto* invalid = std::get_if<WEAssetsState::Invalid>(&inputs.weAssets.value)) {
        const std::size_t required = WEAssetsFolder::requiredFiles.size() + WEAssetsFolder::requiredFolders.size();
        // Fewer missing entries than required ones means that part of the folder is there, and the
        // missing ones are worth naming. When all are missing, the chosen folder is taken as the
        // wrong one.
        if (invalid->missing.size() < required)
            return tr("只复制了一部分（缺少 %@），请重新选择", WEAssetsInstaller::assetsList(invalid->missing));
        return tr("无效，请重新选择");
    }
    return tr("未设置");
}

bool SettingsViewModel::offersAssetsRemoval(const Inputs& inputs) {
    // An Invalid folder can be removed as well as a Ready one.
    return !std::holds_alternative<WEAssetsState::Missing>(inputs.weAssets.value);
}

std::string SettingsViewModel::versionText(const Inputs& inputs) {
    return inputs.version ? *inputs.version : tr(AppModel::kDevelopmentVersion);
}

}  // namespace vorlith
