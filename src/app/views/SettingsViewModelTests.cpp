/*
 * Checks the settings window's texts, rows and switch states without opening a window. Most tests
 * fill an Inputs by hand, change a field at a time and compare the result with the full text in
 * Chinese or English; two build a model through the harness to check that inputs() carries its
 * values over. Tables of cases cover the lock screen statuses, the update switch and the asset
 * folder. Inputs are reused within a test, so later checks rely on fields set earlier, and the
 * order of the steps matters.
 */
#include "app/views/SettingsViewModel.h"

#include "app/model/AppModelTestSupport.h"
#include "core/we/WEAssetsFolder.h"
#include "platform/i18n/Localization.h"

#include <gtest/gtest.h>

namespace vorlith {

namespace {

using Row = SettingsViewModel::Row;
using Content = Row::Content;
using Selection = LockScreenSelectionService;

// Sets the process-wide language for one test and clears the choice at the end of the scope, also
// when an ASSERT leaves the test early. Without it, the expected texts would depend on the machine
// or on the test that ran before.
struct SettingsLanguage {
    explicit SettingsLanguage(Language language) { Localization::setLanguage(language); }
    // Clears the override instead of putting an earlier one back, so two of these should not be
    // nested.
    ~SettingsLanguage() { Localization::setLanguage(std::nullopt); }
};

// Gives "entry0", "entry1" and so on. The view model uses only the count and the names, so they
// need not be real asset names; a count of zero gives an empty list.
std::vector<std::string> missingEntries(std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t index = 0; index < count; ++index) names.push_back("entry" + std::to_string(index));
    return names;
}

TEST(SettingsViewModel, TheWindowRulesSayWhenTheDesktopHidesItsWindowsFromThem) {
    // The checks below look for English phrases, so the language has to be set before the first
    // note is made.
    SettingsLanguage english(Language::english);
    const auto& toggles = SettingsViewModel::pauseToggles();
    using platform::WindowListReach;
    // Full screen and maximised read the window list; the lock rule has a note of its own.
    for (std::size_t index : {0u, 1u}) {
        // With a complete window list nothing needs explaining, and these two rules have no note
        // of their own.
        EXPECT_EQ(SettingsViewModel::pauseToggleNote(toggles[index], WindowListReach::everyWindow), "");
        // Only key phrases are compared, so the rest of the sentence can be reworded without
        // breaking the test. The message after << prints the whole note on a failure.
        const std::string none = SettingsViewModel::pauseToggleNote(toggles[index], WindowListReach::x11Only);
        EXPECT_NE(none.find("offers no window list"), std::string::npos) << none;
        EXPECT_NE(none.find("native Wayland apps go unseen"), std::string::npos) << none;
        // KWin has a list but shows it only to a program started from its menu entry.
        const std::string withheld =
            SettingsViewModel::pauseToggleNote(toggles[index], WindowListReach::x11OnlyWithheld);
        EXPECT_NE(withheld.find("started from the application menu"), std::string::npos) << withheld;
        EXPECT_NE(withheld.find("native Wayland apps go unseen"), std::string::npos) << withheld;
    }
    // The counterpart of the loop above: the battery rule stays without a note and the lock rule
    // keeps its own, however little of the window list can be read.
    for (auto reach : {WindowListReach::everyWindow, WindowListReach::x11Only, WindowListReach::x11OnlyWithheld}) {
        EXPECT_EQ(SettingsViewModel::pauseToggleNote(toggles[2], reach), "");
        EXPECT_EQ(SettingsViewModel::pauseToggleNote(toggles[3], reach), tr(toggles[3].note));
    }
}

// Pins the order of the rules as well as their settings, because the window lists them in table
// order and these tests address them by index.
TEST(SettingsViewModel, OffersThePauseRulesAndIdleTimes) {
    SettingsLanguage chinese(Language::chinese);
    const auto& toggles = SettingsViewModel::pauseToggles();
    std::vector<bool AppSettings::*> fields;
    // Collects the member pointers so that one comparison covers number, order and target of the
    // entries.
    for (const auto& toggle : toggles) fields.push_back(toggle.field);
    EXPECT_EQ(fields, (std::vector<bool AppSettings::*>{&AppSettings::pauseOnFullscreen, &AppSettings::pauseOnMaximized,
                                                        &AppSettings::pauseOnBattery, &AppSettings::pauseOnLock,
                                                        &AppSettings::pauseOnLowPower, &AppSettings::pauseOnThermal,
                                                        &AppSettings::pauseWhenIdle}));
    EXPECT_STREQ(toggles[3].note, "锁屏界面由系统绘制，关闭此项不会让锁屏播放动态壁纸");
    EXPECT_EQ(toggles[0].note, nullptr);
    using Idle = SettingsViewModel::Choice<int>;
    // The values are minutes, while the names switch to hours at 60: 60 * 60 = 3600 seconds is no
    // longer below an hour.
    EXPECT_EQ(SettingsViewModel::idleChoices(),
              (std::vector<Idle>{{5, "5 分钟"}, {15, "15 分钟"}, {30, "30 分钟"}, {60, "1 小时"}}));
    // Switches the language in the middle of the test; the guard at the top still clears it at the
    // end. The same calls must now give English, which shows that the titles are not cached.
    Localization::setLanguage(Language::english);
    EXPECT_EQ(SettingsViewModel::idleChoices(),
              (std::vector<Idle>{{5, "5 min"}, {15, "15 min"}, {30, "30 min"}, {60, "1 h"}}));
    // A label that comes back unchanged has no English translation. The reference taken at the
    // start is still good, as the table holds keys only.
    for (const auto& toggle : toggles) EXPECT_NE(tr(toggle.label), toggle.label) << toggle.label;
    // Read while English is in force, so the Chinese title proves that a language's own name is
    // not translated.
    const auto languages = SettingsViewModel::languageChoices();
    EXPECT_EQ(languages[1].title, "简体中文");
    EXPECT_EQ(languages[2].title, "English");
    EXPECT_EQ(SettingsViewModel::qualityChoices()[0].title, "High (100%)");
}

TEST(SettingsViewModel, ShowsTheRelaunchRowWhileTheChoiceDiffersFromTheRunningLanguage) {
    // No language guard is needed yet: the row depends on localization codes and not on translated
    // text. The guard comes further down, before the first text is compared.
    SettingsViewModel::Inputs inputs;
    inputs.runningLocalization = "zh-Hans";
    inputs.language = AppLanguage::chinese;
    EXPECT_FALSE(SettingsViewModel::showsRelaunchRow(inputs));
    // Only the choice changes and the running language stays Chinese, as it does in the app until
    // it is opened again.
    inputs.language = AppLanguage::english;
    EXPECT_TRUE(SettingsViewModel::showsRelaunchRow(inputs));
    // An import blocks the relaunch and the tooltip says why; once it ends the tooltip must be
    // empty again.
    inputs.isImporting = true;
    SettingsLanguage chinese(Language::chinese);
    EXPECT_EQ(SettingsViewModel::relaunchTooltip(inputs), "导入完成后再重新打开");
    inputs.isImporting = false;
    EXPECT_EQ(SettingsViewModel::relaunchTooltip(inputs), "");
}

TEST(SettingsViewModel, ExplainsTheSyncByTheLockScreenAndTheStore) {
    SettingsLanguage chinese(Language::chinese);
    // The defaults matter here: the status is Off and there is no locker, so the store alone
    // decides between the first two texts.
    SettingsViewModel::Inputs inputs;
    EXPECT_EQ(SettingsViewModel::syncNote(inputs),
              "锁屏、调度中心显示当前壁纸的静帧；关闭或退出时恢复原来的系统壁纸（航拍等动态壁纸会变成静态）");
    inputs.hasStoreControl = true;
    EXPECT_EQ(SettingsViewModel::syncNote(inputs),
              "锁屏、调度中心显示当前壁纸的静帧；关闭或退出时恢复原来的系统壁纸（包括航拍等动态壁纸）");
    // Runs with both store values because the paused text has to win over either of them.
    for (bool store : {false, true}) {
        inputs.hasStoreControl = store;
        inputs.lockScreenStatus = Selection::Active{};
        EXPECT_EQ(SettingsViewModel::syncNote(inputs),
                  "「锁屏播放动态壁纸」开着时暂停：系统壁纸由 Vorlith 的壁纸扩展显示");
    }
}

// "Check for Updates…" answers a build without update hosts that it cannot update: its
// switch for automatic checks must not claim that it checks.
TEST(SettingsViewModel, AutomaticUpdateChecksShowUnavailableWithTheReasonWhereTheBuildCannotCheck) {
    SettingsLanguage english(Language::english);
    const std::string reason = "This version does not support automatic updates";
    // One row per pairing of "can check" with the stored choice, and what the switch then shows.
    struct Case {
        std::optional<std::string> unsupported;
        bool stored;
        bool on;
        bool enabled;
        std::string note;
    };
    // The third row is the important one: the stored choice is on, yet the switch shows off and
    // disabled. The note is the reason in both rows that have one, whatever is stored.
    const std::vector<Case> cases = {
        {std::nullopt, true, true, true, ""},
        {std::nullopt, false, false, true, ""},
        {reason, true, false, false, reason},
        {reason, false, false, false, reason},
    };
    for (const auto& entry : cases) {
        // Names the case in a failure message; "checks" stands for a build without a reason.
        SCOPED_TRACE(::testing::Message() << entry.unsupported.value_or("checks") << ", stored " << entry.stored);
        SettingsViewModel::Inputs inputs;
        inputs.settings.autoCheckUpdates = entry.stored;
        inputs.updatesUnsupported = entry.unsupported;
        EXPECT_EQ(SettingsViewModel::autoCheckToggleIsOn(inputs), entry.on);
        EXPECT_EQ(SettingsViewModel::autoCheckToggleIsEnabled(inputs), entry.enabled);
        EXPECT_EQ(SettingsViewModel::autoCheckToggleNote(inputs), entry.note);
    }

    // The model's update checker says whether the build can check.
    testing::AppModelHarness harness;
    // Up to here the reason was put in by hand. This part checks that inputs() takes it from the
    // model's update checker.
    auto& model = harness.make();
    EXPECT_EQ(SettingsViewModel::inputs(model).updatesUnsupported, std::nullopt);
    // Changed after the model was made, so the second call to inputs() has to ask the checker
    // again for the comparison to hold.
    harness.services.updateChecker->unsupported = reason;
    EXPECT_EQ(SettingsViewModel::inputs(model).updatesUnsupported, reason);
}

TEST(SettingsViewModel, FollowsTheLockScreenSelection) {
    SettingsLanguage chinese(Language::chinese);
    SettingsViewModel::Inputs inputs;
    // Stays on for the whole test, so the first two checks show that support, and not the stored
    // choice, decides.
    inputs.settings.lockScreenLive = true;
    // Where the extension cannot become the system wallpaper: only the disabled toggle.
    EXPECT_FALSE(SettingsViewModel::lockScreenToggleIsOn(inputs));
    // With neither support nor a reason, the note has to be the one about no locker being found.
    EXPECT_FALSE(SettingsViewModel::lockScreenToggleIsEnabled(inputs));
    EXPECT_EQ(SettingsViewModel::lockScreenToggleNote(inputs),
              "这个系统上不可用：没有找到 Vorlith 支持的锁屏程序（GNOME、KDE Plasma、XScreenSaver、xsecurelock）");
    // Active alone would give a status row; it must not appear while the lock screen is
    // unsupported.
    inputs.lockScreenStatus = Selection::Active{};
    EXPECT_FALSE(SettingsViewModel::lockScreenStatusRow(inputs));
    // The same for the text about giving way: the flag alone isn't enough. It stays set for the
    // checks after the table.
    inputs.lockScreenYielded = true;
    EXPECT_EQ(SettingsViewModel::yieldText(inputs), "");

    // From here on the same Inputs describe a supported system.
    inputs.lockScreenSupported = true;
    EXPECT_TRUE(SettingsViewModel::lockScreenToggleIsOn(inputs));
    const std::string restart = "系统壁纸服务会重启一下，桌面短暂闪烁";
    // Each case has a status, whether the selection can be made automatically, the expected row,
    // and whether the switch can be used. NeedsPick comes three times: automatic without a reason
    // offers the automatic setup, while not automatic, or automatic with a reason, leads to the
    // wallpaper settings.
    const struct {
        Selection::Status status;
        bool automatic;
        std::optional<Row> row;
        bool enabled;
    } cases[] = {
        {Selection::Off{}, true, std::nullopt, true},
        {Selection::Selecting{}, true, Row{"自动设置中…", restart, Content::progress, ""}, false},
        {Selection::Active{}, true, Row{"状态", "", Content::value, "已生效"}, true},
        {Selection::Restoring{}, true, Row{"正在换回原来的系统壁纸…", restart, Content::progress, ""}, false},
        {Selection::NeedsPick{}, true, Row{"Vorlith 还不是系统壁纸", restart, Content::button, "自动设置"}, true},
        {Selection::NeedsPick{}, false, Row{"需要在系统设置里选择 Vorlith", "", Content::button, "打开墙纸设置"}, true},
        {Selection::NeedsPick{"拒绝"}, true,
         Row{"需要在系统设置里选择 Vorlith", "没能自动设置：拒绝", Content::button, "打开墙纸设置"}, true},
    };
    for (const auto& entry : cases) {
        // The index of the status in its variant; the three NeedsPick cases share one, so a
        // failure there has to be told apart by the row it prints.
        SCOPED_TRACE(entry.status.index());
        inputs.lockScreenStatus = entry.status;
        inputs.selectsAutomatically = entry.automatic;
        EXPECT_EQ(SettingsViewModel::lockScreenStatusRow(inputs), entry.row);
        EXPECT_EQ(SettingsViewModel::lockScreenToggleIsEnabled(inputs), entry.enabled);
    }
    // Uses lockScreenYielded from above. The table ended on NeedsPick, which makes no difference,
    // since this text does not look at the status.
    EXPECT_EQ(SettingsViewModel::yieldText(inputs),
              "你在系统设置里换了别的壁纸，所以 Vorlith 关闭了「锁屏播放动态壁纸」。");
    inputs.lockScreenYieldStoppedSync = true;
    EXPECT_EQ(SettingsViewModel::yieldText(inputs),
              "你在系统设置里换了别的壁纸，所以 Vorlith 关闭了「锁屏播放动态壁纸」和「同步到系统壁纸」。");
}

// A screen locker installed whose daemon does not run yet: the switch waits for it, saying why.
TEST(SettingsViewModel, TheSwitchWaitsForAScreenLockerThatDoesNotRunYet) {
    SettingsLanguage english(Language::english);
    testing::AppModelHarness harness;
    auto& model = harness.make();
    // The harness has to offer the capability, or the checks below would pass without the reason
    // having any effect. An ASSERT stops the test at once in that case.
    ASSERT_TRUE(model.capabilities().lockScreenSelection);
    harness.services.lockScreenSelection->unavailable = "XScreenSaver does not run";
    auto inputs = SettingsViewModel::inputs(model);
    // Sets the choice in the copied snapshot only; the model's own settings are untouched, so it
    // has to be set again on each new snapshot.
    inputs.settings.lockScreenLive = true;
    EXPECT_FALSE(SettingsViewModel::lockScreenToggleIsOn(inputs));
    EXPECT_FALSE(SettingsViewModel::lockScreenToggleIsEnabled(inputs));
    // Shows that the reason wins over the text about no locker being found, although
    // lockScreenSupported is false in both situations.
    EXPECT_EQ(SettingsViewModel::lockScreenToggleNote(inputs), "Not available now: XScreenSaver does not run");
    EXPECT_FALSE(SettingsViewModel::lockScreenStatusRow(inputs));

    harness.services.lockScreenSelection->unavailable = std::nullopt;
    // The earlier snapshot keeps the old reason. Only a new one sees that the locker runs, and
    // then the switch is on and usable again.
    inputs = SettingsViewModel::inputs(model);
    inputs.settings.lockScreenLive = true;
    EXPECT_TRUE(SettingsViewModel::lockScreenToggleIsOn(inputs));
    EXPECT_TRUE(SettingsViewModel::lockScreenToggleIsEnabled(inputs));
}

// Where a screen locker shows the extension, the switch names it, the rows speak of its
// settings, and the desktop picture sync goes on while the mode is on.
TEST(SettingsViewModel, NamesTheScreenLockerBesideTheSwitchAndInItsRows) {
    SettingsLanguage english(Language::english);
    SettingsViewModel::Inputs inputs;
    inputs.settings.lockScreenLive = true;
    EXPECT_EQ(
        SettingsViewModel::lockScreenToggleNote(inputs),
        "Not available on this system: no screen locker Vorlith supports (GNOME, KDE Plasma, XScreenSaver, xsecurelock) was found");
    // Support and the locker's name are set together, as the name alone would not bring up the
    // status row.
    inputs.lockScreenSupported = true;
    inputs.lockerName = "XScreenSaver";
    EXPECT_TRUE(SettingsViewModel::lockScreenToggleNote(inputs).starts_with("Shown by XScreenSaver: "));
    // Looks for one phrase with the name in it, enough to show that the locker's version of the
    // note was chosen.
    EXPECT_NE(SettingsViewModel::lockScreenNote(inputs).find("what XScreenSaver shows when it locks"),
              std::string::npos);
    // The same statuses as for the system wallpaper, but the rows name the locker. None has the
    // line about a service restarting, so the second line stays empty unless there is a reason.
    const struct {
        Selection::Status status;
        bool automatic;
        std::optional<Row> row;
    } cases[] = {
        {Selection::Off{}, true, std::nullopt},
        {Selection::Selecting{}, true, Row{"Setting up XScreenSaver…", "", Content::progress, ""}},
        {Selection::Active{}, true, Row{"Status", "", Content::value, "Active"}},
        {Selection::Restoring{}, true, Row{"Putting XScreenSaver's own settings back…", "", Content::progress, ""}},
        {Selection::NeedsPick{}, true,
         Row{"Vorlith is not XScreenSaver's screen saver yet", "", Content::button, "Set Up"}},
        {Selection::NeedsPick{}, false,
         Row{"Vorlith needs to be chosen in XScreenSaver's settings", "", Content::button,
             "Open XScreenSaver Settings"}},
        {Selection::NeedsPick{"XScreenSaver did not take the new settings"}, true,
         Row{"Vorlith needs to be chosen in XScreenSaver's settings",
             "Could not set it up automatically: XScreenSaver did not take the new settings", Content::button,
             "Open XScreenSaver Settings"}},
    };
    // automatic changes the row only for NeedsPick; in the other statuses it has no say.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.status.index());
        inputs.lockScreenStatus = entry.status;
        inputs.selectsAutomatically = entry.automatic;
        EXPECT_EQ(SettingsViewModel::lockScreenStatusRow(inputs), entry.row);
    }
    // Without a locker this status would give the text about the sync being paused, so the missing
    // phrase shows that the name made the difference.
    inputs.lockScreenStatus = Selection::Active{};
    EXPECT_EQ(SettingsViewModel::syncNote(inputs).find("Paused while"), std::string::npos);
    // xsecurelock takes its screen saver from the session: the row offers the guide.
    inputs.lockerName = "xsecurelock";
    // The guide is offered only because selectsAutomatically is false on the next line; with it
    // true and no reason, the row would offer the automatic setup instead.
    inputs.guideSetting = "export XSECURELOCK_SAVER=/opt/VorlithWallpaperExtension";
    inputs.selectsAutomatically = false;
    inputs.lockScreenStatus = Selection::NeedsPick{};
    EXPECT_EQ(SettingsViewModel::lockScreenStatusRow(inputs),
              (Row{"Set xsecurelock's screen saver in your session", "", Content::button, "Show How"}));
    // Back to a locker with settings of its own. The text follows from the name and the yielded
    // flag; the status is still NeedsPick and is not looked at.
    inputs.lockerName = "XScreenSaver";
    inputs.guideSetting.clear();
    inputs.lockScreenYielded = true;
    EXPECT_EQ(SettingsViewModel::yieldText(inputs),
              "You picked another screen saver in XScreenSaver's settings, so Vorlith turned off “Live wallpaper on "
              "the lock screen”.");
}

// Where the desktop's own locker shows one picture, the texts speak of that picture, and a
// picture that could not be set is tried again from the row.
TEST(SettingsViewModel, SpeaksOfThePictureWhereTheDesktopsLockerShowsOnlyOne) {
    SettingsLanguage english(Language::english);
    SettingsViewModel::Inputs inputs;
    inputs.lockScreenSupported = true;
    inputs.settings.lockScreenLive = true;
    // The name is set along with showsPictureOnly, so each check below also proves that the
    // picture's text is chosen before the general one for lockers.
    inputs.lockerName = "GNOME";
    inputs.showsPictureOnly = true;
    // Would select the note about desktop spaces and displays if the locker cases did not come
    // first in lockScreenNote().
    inputs.selectsAutomatically = true;
    EXPECT_EQ(SettingsViewModel::lockScreenToggleNote(inputs),
              "Shown by GNOME: the lock screen shows a still of the main display's wallpaper");
    EXPECT_EQ(SettingsViewModel::lockScreenNote(inputs),
              "When on, GNOME's lock-screen picture is a still of the main display's wallpaper, and turning it off "
              "puts your own picture back; picking another picture in GNOME's settings turns it off.");
    inputs.lockScreenStatus = Selection::Active{};
    // An active picture has the same row as an active screen saver: only the NeedsPick row differs
    // for it.
    EXPECT_EQ(SettingsViewModel::lockScreenStatusRow(inputs), (Row{"Status", "", Content::value, "Active"}));
    EXPECT_EQ(SettingsViewModel::syncNote(inputs).find("Paused while"), std::string::npos)
        << "the desktop's picture stays the sync's";
    // Carries a reason on purpose. For a screen saver that would send the person to the settings,
    // but for a picture the row still offers another try and shows the reason in its second line.
    inputs.lockScreenStatus = Selection::NeedsPick{"GNOME's lock-screen settings refused the picture"};
    EXPECT_EQ(SettingsViewModel::lockScreenStatusRow(inputs),
              (Row{"Could not set GNOME's lock-screen picture",
                   "Could not set it up automatically: GNOME's lock-screen settings refused the picture",
                   Content::button, "Try Again"}));
    // Ties the button's title to its action: "Try Again" has to turn the selection on, not open
    // settings.
    EXPECT_TRUE(SettingsViewModel::statusButtonTurnsOn(inputs));
    inputs.lockScreenYielded = true;
    EXPECT_EQ(SettingsViewModel::yieldText(inputs),
              "You picked another lock-screen picture in GNOME's settings, so Vorlith turned off “Live wallpaper on "
              "the lock screen”.");
}

TEST(SettingsViewModel, DescribesTheScenesAssetsAndMusicPermission) {
    SettingsLanguage chinese(Language::chinese);
    SettingsViewModel::Inputs inputs;
    // The same sum the view model uses, so the limit between "incomplete" and "invalid" is tested
    // correctly when the list of required entries changes.
    const std::size_t required = WEAssetsFolder::requiredFiles.size() + WEAssetsFolder::requiredFolders.size();
    // Covers the edges. Ready without a size leaves out the brackets, 999 is the last count shown
    // in bytes, and 83,456,789 rounds to 83.5 MB. Copying hides the Ready text but keeps removal
    // on offer. With all entries missing the folder is invalid, with one fewer it is incomplete;
    // the list names three entries and adds an ellipsis only when there are more.
    const struct {
        WEAssetsState state;
        bool copying;
        std::string status;
        bool removable;
    } cases[] = {
        {WEAssetsState{WEAssetsState::Missing{}}, false, "未设置", false},
        {WEAssetsState{WEAssetsState::Ready{}}, false, "已就绪", true},
        {WEAssetsState{WEAssetsState::Ready{83'456'789}}, false, "已就绪（83.5 MB）", true},
        {WEAssetsState{WEAssetsState::Ready{999}}, false, "已就绪（999 字节）", true},
        {WEAssetsState{WEAssetsState::Ready{1'000'000}}, true, "正在复制…", true},
        {WEAssetsState{WEAssetsState::Invalid{missingEntries(required)}}, false, "无效，请重新选择", true},
        {WEAssetsState{WEAssetsState::Invalid{missingEntries(required - 1)}}, false,
         "只复制了一部分（缺少 entry0、entry1、entry2…），请重新选择", true},
        {WEAssetsState{WEAssetsState::Invalid{missingEntries(3)}}, false,
         "只复制了一部分（缺少 entry0、entry1、entry2），请重新选择", true},
    };
    // State and copying are both set on each pass, so no case inherits the copying flag from the
    // one before.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.status);
        inputs.weAssets = entry.state;
        inputs.isCopyingWEAssets = entry.copying;
        EXPECT_EQ(SettingsViewModel::weAssetsStatus(inputs), entry.status);
        EXPECT_EQ(SettingsViewModel::offersAssetsRemoval(inputs), entry.removable);
    }

    inputs.mediaDenied = {"com.spotify.client"};
    // A player has refused, but scenes don't use media yet, so the row must stay hidden; turning
    // sceneMedia on is all that changes before the next check.
    EXPECT_FALSE(SettingsViewModel::showsMediaPermissionRow(inputs));
    inputs.settings.sceneMedia = true;
    EXPECT_TRUE(SettingsViewModel::showsMediaPermissionRow(inputs));
    // The status takes its own list, so these calls don't depend on the Inputs above. One refusing
    // player is named alone, and both together share one text.
    EXPECT_EQ(SettingsViewModel::mediaDeniedStatus({"com.spotify.client"}), "没有权限读取 Spotify");
    EXPECT_EQ(SettingsViewModel::mediaDeniedStatus({"com.apple.Music"}), "没有权限读取「音乐」");
    EXPECT_EQ(SettingsViewModel::mediaDeniedStatus({"com.apple.Music", "com.spotify.client"}),
              "没有权限读取「音乐」和 Spotify");

    // No version has been set so far, which stands for a development build; a set version must
    // then appear unchanged.
    EXPECT_EQ(SettingsViewModel::versionText(inputs), "开发版");
    inputs.version = "2.1";
    EXPECT_EQ(SettingsViewModel::versionText(inputs), "2.1");
}

}  // namespace

}  // namespace vorlith
