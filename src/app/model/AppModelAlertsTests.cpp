/*
 * Tests the alerts of the model and the lock screen and update events that lead to them, using
 * fake services from a harness. A test fires a service callback or calls the model, runs the loop
 * so that posted work happens, then compares alerts, settings and the fakes' counters. Without a
 * presenter the alerts are read from model.alerts(); with showsAlerts set they arrive in
 * harness.presenter. Table-driven tests build a fresh harness for each case, so alerts and
 * counters start from nothing.
 */
#include "app/model/AppModel.h"

#include "app/model/AppModelTestSupport.h"
#include "core/wallpaperstore/WallpaperStoreError.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::AppModelHarness;

TEST(AppModelAlerts, UndoFailureInBothLanguages) {
    struct Case {
        Language language;
        std::exception_ptr error;
        Alert expected;
    };
    // One error for each branch of showUndoFailure: the unreadable original gets a fixed message,
    // while another error of the same type has its reason inserted in place of %@.
    auto unreadable = std::make_exception_ptr(WallpaperStoreError::originalUnreadable());
    auto other = std::make_exception_ptr(WallpaperStoreError::changed());
    const Case cases[] = {
        {Language::chinese,
         unreadable,
         {"没能换回原来的系统壁纸",
          "Vorlith 保存的原来的壁纸读不出来了，请在「系统设置 → 墙纸」里重新选一次壁纸。",
          {}}},
        {Language::chinese,
         other,
         {"没能换回原来的系统壁纸",
          "可以稍后再打开、关闭一次「锁屏播放动态壁纸」，或者在「系统设置 → 墙纸」里重新选一次壁纸。（原因）",
          {}}},
        {Language::english,
         unreadable,
         {"Could not switch back to the former system wallpaper",
          "The former wallpaper Vorlith saved can no longer be read. Please pick a wallpaper again in System "
          "Settings → Wallpaper.",
          {}}},
        {Language::english,
         other,
         {"Could not switch back to the former system wallpaper",
          "You can turn “Live wallpaper on the lock screen” on and off once more later, or pick a wallpaper again "
          "in System Settings → Wallpaper. (原因)",
          {}}},
    };
    for (const auto& c : cases) {
        AppModelHarness harness;
        // The language must be set before the failure is reported, because the text is translated
        // when the alert is built and not when it is shown.
        Localization::setLanguage(c.language);
        auto& model = harness.make();
        harness.services.lockScreenSelection->onUndoFailure(c.error);
        EXPECT_TRUE(model.alerts().empty());  // shown after the work in progress
        harness.loop.runUntilIdle();
        // Stops the test here if nothing was recorded, since the next line indexes the list.
        ASSERT_EQ(model.alerts().size(), 1U);
        EXPECT_EQ(model.alerts()[0], c.expected);
    }
}

TEST(AppModelAlerts, StillShownOffersTheWallpaperSettings) {
    for (auto [language, expected] :
         {std::pair{Language::chinese,
                    Alert{"Vorlith 仍是系统壁纸",
                          "在「系统设置 → 墙纸」里换一张别的壁纸；有多个桌面空间时，每个空间各换一次。",
                          {"打开墙纸设置", "关闭"}}},
          std::pair{Language::english,
                    Alert{"Vorlith is still the system wallpaper",
                          "Choose another wallpaper in System Settings → Wallpaper. With several desktop spaces, "
                          "change it once in each space.",
                          {"Open Wallpaper Settings", "Close"}}}}) {
        for (bool firstButton : {true, false}) {
            AppModelHarness harness;
            harness.showsAlerts = true;
            // The single scripted answer becomes the result of present(): true stands for the
            // first button, which opens the settings, and false for closing.
            harness.presenter.answers = {firstButton};
            Localization::setLanguage(language);
            harness.make();
            harness.services.lockScreenSelection->onStillShown();
            harness.loop.runUntilIdle();
            ASSERT_EQ(harness.presenter.shown.size(), 1U);
            EXPECT_EQ(harness.presenter.shown[0], expected);
            // Settings are opened once for the first button and not at all for the second, so the
            // presenter's answer alone decides.
            EXPECT_EQ(harness.services.lockScreenSelection->settingsOpened, firstButton ? 1 : 0);
        }
    }
}

// With no presenter, present() records the alert and answers from the number of buttons. This
// alert has two, 2 < 2 is false, and so the wallpaper settings stay closed.
TEST(AppModelAlerts, RecordedAlertsAnswerLikeTheFirstButtonOfOneAndDeclineAChoice) {
    AppModelHarness harness;
    auto& model = harness.make();
    harness.services.lockScreenSelection->onStillShown();
    harness.loop.runUntilIdle();
    EXPECT_EQ(model.alerts().size(), 1U);
    EXPECT_EQ(harness.services.lockScreenSelection->settingsOpened, 0);
}

TEST(AppModelAlerts, UpdateCheckAlertsInBothLanguages) {
    struct Case {
        Language language;
        // An empty version selects the translated development name in the up-to-date message.
        std::optional<std::string> version;
        bool fails;
        Alert expected;
    };
    const Case cases[] = {
        {Language::chinese, "1.2.0", false, {"已是最新版本（1.2.0）", "", {}}},
        {Language::chinese, std::nullopt, false, {"已是最新版本（开发版）", "", {}}},
        {Language::english, "1.2.0", false, {"You’re up to date (1.2.0)", "", {}}},
        {Language::english, std::nullopt, false, {"You’re up to date (development build)", "", {}}},
        {Language::chinese, "1.2.0", true, {"检查更新失败", "offline", {}}},
        {Language::english, "1.2.0", true, {"Update check failed", "offline", {}}},
    };
    for (const auto& c : cases) {
        AppModelHarness harness;
        harness.appVersion = c.version;
        Localization::setLanguage(c.language);
        auto& model = harness.make();
        auto& checker = *harness.services.updateChecker;
        model.checkForUpdates();
        model.checkForUpdates();  // one manual check at a time
        EXPECT_TRUE(model.isCheckingForUpdates.get());
        // checkForUpdates only posts the request, so the fake checker has nothing pending until
        // the loop has run.
        harness.loop.runUntilIdle();
        // Two calls led to one pending check, because the second found isCheckingForUpdates
        // already set.
        ASSERT_EQ(checker.pending.size(), 1U);
        if (c.fails) {
            checker.finish(UpdateCheckError("offline"));
        } else {
            // An empty optional is a successful check that found no newer release, unlike the
            // error in the other branch.
            checker.finish(std::optional<UpdateRelease>());
        }
        // The result callback clears the flag and presents directly instead of posting, so the
        // loop needn't run again after finish().
        EXPECT_FALSE(model.isCheckingForUpdates.get());
        ASSERT_EQ(model.alerts().size(), 1U);
        EXPECT_EQ(model.alerts()[0], c.expected);
    }
}

// Counters add up over the whole test: checks counts requests to the checker, seen counts markSeen
// calls, and windows counts openings of the update window.
TEST(AppModelAlerts, UpdateHandOffsCallTheCheckerOnce) {
    AppModelHarness harness;
    auto& model = harness.make();
    auto& checker = *harness.services.updateChecker;
    int windows = 0;
    model.onShowUpdateWindow = [&] { ++windows; };

    // A release found by a manual check opens the window without an alert.
    model.checkForUpdates();
    harness.loop.runUntilIdle();
    checker.finish(UpdateRelease{"2.0.0", "9", ""});
    EXPECT_EQ(checker.checks(), 1);
    EXPECT_EQ(checker.seen, 1);
    EXPECT_EQ(windows, 1);
    EXPECT_TRUE(model.alerts().empty());

    // From the notification: a release on offer opens the window without a new check ...
    checker.offered = UpdateRelease{"2.0.0", "9", ""};
    model.showUpdateFromNotification();
    harness.loop.runUntilIdle();
    // Still 1, since an offered release goes straight to markSeen and the window.
    EXPECT_EQ(checker.checks(), 1);
    EXPECT_EQ(checker.seen, 2);
    EXPECT_EQ(windows, 2);

    // ... and none on offer runs one check.
    checker.offered.reset();
    model.showUpdateFromNotification();
    model.showUpdateFromNotification();
    harness.loop.runUntilIdle();
    // The first call starts a check and the second stops at the busy flag, so the total goes from
    // 1 to 2 and not to 3.
    EXPECT_EQ(checker.checks(), 2);
}

TEST(AppModelAlerts, YieldAndLockScreenSwitch) {
    AppModelHarness harness;
    auto& model = harness.make();
    auto& selection = *harness.services.lockScreenSelection;
    // The mode has to be on first, or the yield would have nothing to turn off and the saved value
    // would prove nothing.
    model.updateSettings(false, [](AppSettings& next) { next.lockScreenLive = true; });

    selection.onYield();
    EXPECT_TRUE(model.lockScreenYielded.get());
    // This test hasn't touched the sync setting yet, so the expectation also depends on sync being
    // on in the starting settings.
    EXPECT_TRUE(model.lockScreenYieldStoppedSync.get());
    EXPECT_FALSE(harness.savedSettings().lockScreenLive);
    EXPECT_FALSE(harness.savedSettings().syncSystemWallpaper);

    model.setLockScreenLive(true);
    EXPECT_FALSE(model.lockScreenYielded.get());
    EXPECT_TRUE(harness.savedSettings().lockScreenLive);
    // Turning the mode on again clears the yielded flag but doesn't bring back the sync that the
    // yield stopped.
    EXPECT_FALSE(harness.savedSettings().syncSystemWallpaper);
    EXPECT_EQ(selection.turnOns, 1);

    // A pick in a screen locker's settings turns the mode off and leaves the desktop's sync on.
    model.updateSettings(false, [](AppSettings& next) { next.syncSystemWallpaper = true; });
    // With a locker named, the fake selection no longer counts as taking over the system
    // wallpaper, so lockScreenYield leaves the sync setting alone and records that it stopped
    // nothing.
    selection.locker = "XScreenSaver";
    selection.onYield();
    EXPECT_TRUE(model.lockScreenYielded.get());
    EXPECT_FALSE(model.lockScreenYieldStoppedSync.get());
    EXPECT_FALSE(harness.savedSettings().lockScreenLive);
    EXPECT_TRUE(harness.savedSettings().syncSystemWallpaper);
    selection.locker.clear();

    // The guide flag is copied and handed to the shell only when it changes.
    std::vector<bool> guide;
    model.onLockScreenGuideChange = [&](bool shows) { guide.push_back(shows); };
    // The first onChange moves the flag from false to true and calls the shell; the second finds
    // it unchanged, which leaves a single entry.
    selection.guide = true;
    selection.onChange();
    selection.onChange();
    EXPECT_EQ(guide, std::vector<bool>{true});
}

// setLockScreenLive stores the setting and then returns before turnOn or turnOff when the
// capability is missing, so both counters stay at 0.
TEST(AppModelAlerts, WithoutTheSelectionOnlyTheSettingChanges) {
    AppModelHarness harness;
    harness.capabilities.lockScreenSelection = false;
    auto& model = harness.make();
    model.setLockScreenLive(true);
    EXPECT_TRUE(harness.savedSettings().lockScreenLive);
    EXPECT_EQ(harness.services.lockScreenSelection->turnOns, 0);
    model.setLockScreenLive(false);
    EXPECT_EQ(harness.services.lockScreenSelection->turnOffs, 0);
}

}  // namespace
}  // namespace vorlith
