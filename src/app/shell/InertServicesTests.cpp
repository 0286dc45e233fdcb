#include "app/shell/InertServices.h"

#include "app/model/LockScreenPublishCheck.h"
#include "platform/i18n/Localization.h"
#include "scene/WESceneMedia.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorlith {
namespace {

TEST(InertServices, AnUpdateCheckFailsLaterWithTheNoSelfUpdateTextAndNeverSaysUpToDate) {
    testing::ManualLoop loop;
    InertUpdateChecker checker(loop);
    std::optional<UpdateCheckerService::CheckResult> result;
    checker.checkNow([&](UpdateCheckerService::CheckResult answer) { result = std::move(answer); });
    EXPECT_FALSE(result) << "answered on a later turn, as a real check is";
    loop.runUntilIdle();
    ASSERT_TRUE(result);
    const auto* failure = std::get_if<UpdateCheckError>(&*result);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(std::string(failure->what()), tr(InertUpdateChecker::kUnsupportedText));
    EXPECT_FALSE(checker.available());
}

TEST(InertServices, RemovingLeftoverStillsSucceedsLaterWithNothingLeft) {
    testing::ManualLoop loop;
    InertSystemWallpaperSync sync(loop);
    std::optional<bool> removed;
    sync.removeLeftoverStills([&](bool ok) { removed = ok; });
    EXPECT_FALSE(removed);
    loop.runUntilIdle();
    EXPECT_EQ(removed, true);
    EXPECT_EQ(sync.leftoverStillCount(), 0);
}

TEST(InertServices, TheLockScreenIsNeverToldItHasSomethingToShow) {
    testing::TemporaryFolder folder;
    AppPaths paths{folder / "Vorlith"};
    InertLockScreenPublisher publisher(paths);
    EXPECT_EQ(publisher.manifestFile(), paths.wallpaperExtensionDirectory() / "manifest.json");
    // Even with a manifest file left on disk by someone else.
    std::filesystem::create_directories(paths.wallpaperExtensionDirectory());
    std::ofstream(publisher.manifestFile()) << "{}";
    EXPECT_FALSE(isLockScreenPublished(publisher.manifest(), publisher.manifestFile()));
    InertLockScreenSelection selection;
    selection.start(true);
    selection.turnOn();
    EXPECT_EQ(selection.status(), LockScreenSelectionService::Status(LockScreenSelectionService::Off{}));
}

TEST(InertServices, AudioCaptureFailsOnceInTheLog) {
    testing::CaptureLogSink log;
    InertAudioSpectrum audio;
    audio.setActive(true);
    EXPECT_TRUE(audio.isActive());
    audio.startCapture();
    audio.logFailureOnce("again");
    audio.startCapture();
    EXPECT_EQ(log.messages(platform::LogLevel::error).size(), 1U);
}

TEST(InertServices, TheSystemMonitorKeepsTheNeutralConditions) {
    InertSystemMonitor monitor;
    monitor.start();
    monitor.fullscreen().setPollingEnabled(true);
    monitor.idle().setLimit(60);
    EXPECT_EQ(monitor.conditions(), SystemConditions());
}

}  // namespace
}  // namespace vorlith
